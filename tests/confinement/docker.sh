#!/usr/bin/env bash
# docker, with an image imported from a tar that holds only the probe.
package=docker.io binary=dockerd measured=20.10.24+dfsg1-1+deb12u1+b6
rows='
default     | docker, default profile               | root | 1 1 0 1 | 0
eperm       | docker, `PROFILE`                     | root | 1 1 1 1 | 0
kill-ptrace | docker, `PROFILE` with kill at ptrace | root | 1 1 — — | 159
'
source "$(dirname "$0")/lib.sh"

recipe() {
  local sock=$work/docker.sock
  # /usr/bin/docker, Debian's client: another one may stand first on PATH.
  local docker=(timeout 60 /usr/bin/docker --host "unix://$sock")
  # dockerd keeps a key in /etc/docker and state under /run and /var/lib,
  # and the containerd it starts makes /opt/containerd. It turns on the
  # host's IP forwarding unless told not to, even with no bridge.
  start_daemon "$work/dockerd.log" "/run /var/lib /etc/docker /opt" \
    "${docker[@]}" version -- \
    dockerd --host "unix://$sock" --data-root "$work/data" \
    --exec-root "$work/exec" --pidfile "$work/docker.pid" \
    --iptables=false --ip-masq=false --bridge=none --ip-forward=false || return

  mkdir -p "$work/image"
  cp "$probe" "$work/image/probe"
  tar -C "$work/image" -cf "$work/image.tar" probe
  "${docker[@]}" import --change 'ENTRYPOINT ["/probe"]' "$work/image.tar" \
    confprobe-test >/dev/null
  kill_at_ptrace SCMP_ACT_KILL_PROCESS >"$work/kill.json"
  # The default profile allows ptrace on kernels from 4.8 on.
  check default -- "${docker[@]}" run --rm --network none confprobe-test
  check eperm -- "${docker[@]}" run --rm --network none \
    --security-opt "seccomp=$profile" confprobe-test
  check kill-ptrace -- "${docker[@]}" run --rm --network none \
    --security-opt "seccomp=$work/kill.json" confprobe-test
}

run_recipe
