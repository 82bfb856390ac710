#!/usr/bin/env bash
# Runs confprobe inside a real confinement tool and checks the whole output
# and the exit status of each run.
#
#   confinement.sh TOOL PROBE EXPORT_FILTER SOURCE_DIR
#
# TOOL is one of bwrap, runc, crun, podman, docker, firejail, nspawn, unshare.
# Tools that leave mounts or files behind (firejail, nspawn, podman, docker)
# run in a private mount namespace with fresh tmpfs over the places they
# write, so a run leaves nothing on the host; the script checks that.
set -uo pipefail

tool=$1
probe=$2
export_filter=$3
source_dir=$4

work=$(mktemp -d "/tmp/confprobe-$tool.XXXXXX")
failures=0
daemon_pid=

cleanup() {
  if [ -n "$daemon_pid" ]; then stop_daemon; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- Expected output --------------------------------------------------------

# The four lines for bpf, keyctl and ptrace error numbers and getpid's result;
# "{pid}" stands for any pid, where a namespace makes it unpredictable.
lines() {
  printf 'bpf_errno=%s (want 1=EPERM)\n' "$1"
  printf 'keyctl_errno=%s (want 1=EPERM)\n' "$2"
  printf 'ptrace_errno=%s (want 1=EPERM)\n' "$3"
  printf 'getpid=%s errno=0 (want pid>0 errno=0)\n' "$4"
}

# The first N lines only: what is out before a kill.
first() {
  head -n "$1"
}

# expect NAME STATUS WANTED... -- COMMAND...
# Runs COMMAND; its stdout must be one of the WANTED texts (a text is whole
# lines; "{pid}" in it matches any pid) and its exit status STATUS.
expect() {
  local name=$1 want_status=$2
  shift 2
  local wants=()
  while [ "$1" != "--" ]; do
    wants+=("$1")
    shift
  done
  shift
  local start end status
  start=$(date +%s%N)
  "$@" >"$work/out" 2>"$work/err"
  status=$?
  end=$(date +%s%N)
  sed -E 's/^getpid=[1-9][0-9]* /getpid={pid} /' "$work/out" >"$work/out.any"
  local want matched=
  for want in "${wants[@]}"; do
    if [ -z "$want" ]; then : >"$work/want"; else printf '%s\n' "$want" >"$work/want"; fi
    if cmp -s "$work/want" "$work/out" || { [[ $want == *'{pid}'* ]] && cmp -s "$work/want" "$work/out.any"; }; then
      matched=1
    fi
  done
  local ms=$(((end - start) / 1000000))
  if [ -n "$matched" ] && [ "$status" = "$want_status" ]; then
    printf 'ok   %s: %s (%d ms)\n' "$tool" "$name" "$ms"
    return
  fi
  failures=$((failures + 1))
  printf 'FAIL %s: %s: status %s, want %s; command: %s\n' \
    "$tool" "$name" "$status" "$want_status" "$*"
  printf -- '--- stdout:\n%s\n--- wanted:\n' "$(cat "$work/out")"
  printf '%s\n--- or\n' "${wants[@]}"
  printf -- '--- stderr:\n%s\n' "$(tail -n 20 "$work/err")"
}

# ---- Shared pieces ------------------------------------------------------------

# Refuses the three probes with EPERM, and with a kill at ptrace, in the form
# runc, crun, podman and docker take.
profile() {  # ACTION_FOR_PTRACE
  local ptrace_rule='{"names":["ptrace"],"action":"SCMP_ACT_ERRNO","errnoRet":1}'
  if [ "$1" = kill ]; then
    ptrace_rule='{"names":["ptrace"],"action":"SCMP_ACT_KILL_PROCESS"}'
  fi
  printf '{"defaultAction":"SCMP_ACT_ALLOW","architectures":["SCMP_ARCH_X86_64"],"syscalls":[%s,%s]}\n' \
    '{"names":["bpf","keyctl"],"action":"SCMP_ACT_ERRNO","errnoRet":1}' "$ptrace_rule"
}

# An OCI bundle whose root file system holds nothing but the probe.
make_bundle() {  # DIR ACTION_FOR_PTRACE|none
  local dir=$1
  mkdir -p "$dir/rootfs"
  cp "$probe" "$dir/rootfs/probe"
  (cd "$dir" && runc spec)
  local seccomp=null
  [ "$2" != none ] && seccomp=$(profile "$2")
  jq --argjson seccomp "$seccomp" '
    .process.args = ["/probe"] | .process.terminal = false |
    .root.readonly = true |
    if $seccomp then .linux.seccomp = $seccomp else . end' \
    "$dir/config.json" >"$dir/config.new" && mv "$dir/config.new" "$dir/config.json"
}

# The sh script that mounts a fresh tmpfs over each given directory and then
# runs its arguments in place of itself. util-linux's mount records its
# mounts under /run/mount unless given -n, and the first record would create
# that directory on the host's /run before the tmpfs hides it.
tmpfs_over() {
  local script= dir
  for dir in "$@"; do script+="mount -n -t tmpfs tmpfs $dir && "; done
  printf '%sexec "$@"' "$script"
}

# Runs a command in a private mount namespace with fresh tmpfs over each
# given directory, so whatever the command mounts or writes there is gone
# with the namespace.
private_mounts() {  # DIR... -- COMMAND...
  local dirs=()
  while [ "$1" != "--" ]; do
    dirs+=("$1")
    shift
  done
  shift
  unshare -m --propagation private sh -c "$(tmpfs_over "${dirs[@]}")" sh "$@"
}

# What a run must leave as it found: mounts, the entries of /run, /var/lib
# and /etc (and /etc/docker, where dockerd keeps its key), and the cgroup
# hierarchies.
snapshot() {
  findmnt -rn -o TARGET | sort
  ls -A /run /var/lib /etc /etc/docker 2>/dev/null
  find /sys/fs/cgroup -mindepth 1 -maxdepth 3 -type d 2>/dev/null | sort
}

stop_daemon() {
  kill -TERM "$daemon_pid" 2>/dev/null
  local i
  for i in $(seq 300); do
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$daemon_pid" 2>/dev/null; then
    echo "daemon $daemon_pid ignored SIGTERM for 30 s; killing it"
    kill -KILL "$daemon_pid"
    failures=$((failures + 1))
  fi
  wait "$daemon_pid" 2>/dev/null
  daemon_pid=
}

# ---- The tools ----------------------------------------------------------------

test_bwrap() {
  local bw=(bwrap --unshare-all --die-with-parent --new-session
    --ro-bind "$probe" /probe)
  "$export_filter" allow bpf=1 keyctl=1 ptrace=1 >"$work/eperm.bpf"
  "$export_filter" allow bpf=1 keyctl=1 ptrace=kill >"$work/kill-ptrace.bpf"
  "$export_filter" kill execve=allow >"$work/kill-all.bpf"
  expect "EPERM filter" 0 "$(lines 1 1 1 '{pid}')" -- \
    "${bw[@]}" --seccomp 3 /probe 3<"$work/eperm.bpf"
  expect "kill at ptrace keeps the earlier lines" 159 \
    "$(lines 1 1 1 '{pid}' | first 2)" -- \
    "${bw[@]}" --seccomp 3 /probe 3<"$work/kill-ptrace.bpf"
  expect "kill at the first probe" 159 "" -- \
    "${bw[@]}" --seccomp 3 /probe 3<"$work/kill-all.bpf"
  # No filter: bpf and keyctl reach the kernel; bwrap's process has no
  # capabilities, so the kernel refuses ptrace itself.
  expect "no filter" 0 "$(lines 22 22 1 '{pid}')" -- "${bw[@]}" /probe
}

test_runc() {
  make_bundle "$work/eperm" errno
  make_bundle "$work/kill" kill
  expect "EPERM profile" 0 "$(lines 1 1 1 1)" -- \
    runc --root "$work/state" --log "$work/runc.log" run --bundle "$work/eperm" "confprobe-$$"
  expect "kill at ptrace keeps the earlier lines" 159 \
    "$(lines 1 1 1 1 | first 2)" -- \
    runc --root "$work/state" --log "$work/runc.log" run --bundle "$work/kill" "confprobe-$$"
}

# crun refuses a cgroup v2 mount that lists controllers while v1 is in use
# ("cgroups in hybrid mode not supported"); without that mount, in a private
# mount namespace, it runs.
test_crun() {
  make_bundle "$work/eperm" errno
  expect "EPERM profile" 0 "$(lines 1 1 1 1)" -- \
    unshare -m --propagation private sh -c \
    'umount -n /sys/fs/cgroup/unified 2>/dev/null; exec "$@"' sh \
    crun --root "$work/state" run --bundle "$work/eperm" "confprobe-$$"
}

test_podman() {
  mkdir -p "$work/ctx/build" "$work/tmp"
  cp "$probe" "$work/ctx/build/confprobe"
  profile errno >"$work/profile.json"
  cat >"$work/containers.conf" <<EOF
[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]
[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$work/events.log"
runtime = "runc"
tmp_dir = "$work/tmp"
[network]
network_config_dir = "$work/net"
EOF
  cat >"$work/storage.conf" <<EOF
[storage]
driver = "vfs"
graphroot = "$work/graph"
runroot = "$work/run"
EOF
  export CONTAINERS_CONF=$work/containers.conf
  export CONTAINERS_STORAGE_CONF=$work/storage.conf
  # podman and runc keep caches and state under /var/lib and /run.
  local podman=(private_mounts /run /var/lib -- podman)
  if ! "${podman[@]}" build --quiet --network none -t confprobe-test \
    -f "$source_dir/Containerfile" "$work/ctx" >"$work/build.log" 2>&1; then
    echo "FAIL podman: building the image from the Containerfile:"
    tail -n 20 "$work/build.log"
    failures=$((failures + 1))
    return
  fi
  # Its default profile lets keyctl and ptrace through.
  expect "default profile" 0 "$(lines 1 22 0 1)" -- \
    "${podman[@]}" run --rm --network none confprobe-test
  expect "EPERM profile" 0 "$(lines 1 1 1 1)" -- \
    "${podman[@]}" run --rm --network none \
    --security-opt "seccomp=$work/profile.json" confprobe-test
  "${podman[@]}" rmi -f confprobe-test >/dev/null 2>&1
}

test_docker() {
  local sock=$work/docker.sock
  # dockerd keeps a key in /etc/docker and state under /run and /var/lib.
  # unshare and sh exec, so $! is dockerd's own pid.
  unshare -m --propagation private \
    sh -c "$(tmpfs_over /run /var/lib /etc/docker)" sh \
    dockerd --host "unix://$sock" --data-root "$work/data" \
    --exec-root "$work/exec" --pidfile "$work/docker.pid" \
    --iptables=false --ip-masq=false --bridge=none \
    >"$work/dockerd.log" 2>&1 &
  daemon_pid=$!
  local docker=(/usr/bin/docker --host "unix://$sock") i
  for i in $(seq 300); do
    "${docker[@]}" version >/dev/null 2>&1 && break
    if ! kill -0 "$daemon_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if ! "${docker[@]}" version >/dev/null 2>&1; then
    echo "FAIL docker: dockerd did not come up; its log:"
    tail -n 20 "$work/dockerd.log"
    failures=$((failures + 1))
    return
  fi

  mkdir -p "$work/image"
  cp "$probe" "$work/image/probe"
  tar -C "$work/image" -cf "$work/image.tar" probe
  "${docker[@]}" import --change 'ENTRYPOINT ["/probe"]' "$work/image.tar" \
    confprobe-test >/dev/null
  profile errno >"$work/profile.json"
  profile kill >"$work/kill.json"
  # The default profile allows ptrace on kernels from 4.8 on.
  expect "default profile" 0 "$(lines 1 1 0 1)" -- \
    "${docker[@]}" run --rm --network none confprobe-test
  expect "EPERM profile" 0 "$(lines 1 1 1 1)" -- \
    "${docker[@]}" run --rm --network none \
    --security-opt "seccomp=$work/profile.json" confprobe-test
  expect "kill at ptrace keeps the earlier lines" 159 \
    "$(lines 1 1 1 1 | first 2)" -- \
    "${docker[@]}" run --rm --network none \
    --security-opt "seccomp=$work/kill.json" confprobe-test
  stop_daemon
}

test_firejail() {
  # firejail leaves bind mounts under /run/firejail.
  expect "drop list" 0 "$(lines 1 1 1 '{pid}')" -- \
    private_mounts /run -- \
    firejail --quiet --noprofile --seccomp.drop=bpf,keyctl,ptrace "$probe"
}

test_nspawn() {
  mkdir -p "$work/root/usr"
  cp "$probe" "$work/root/probe"
  # nspawn keeps locks and propagation mounts under /run/systemd/nspawn.
  expect "system call filter" 0 "$(lines 1 1 1 1)" -- \
    private_mounts /run -- \
    systemd-nspawn -q --register=no --keep-unit -D "$work/root" --pipe \
    '--system-call-filter=~bpf keyctl ptrace' /probe
}

test_unshare() {
  # No filter: the kernel's own answers. PTRACE_TRACEME succeeds unless
  # something forbids tracing by the parent; getpid is 1 in the new pid
  # namespace.
  expect "user and pid namespaces" 0 "$(lines 22 22 0 1)" "$(lines 22 22 1 1)" -- \
    unshare --user --map-root-user --pid --fork --mount-proc "$probe"
}

# ---- Main ----------------------------------------------------------------------

if ! declare -F "test_$tool" >/dev/null; then
  echo "confinement.sh: unknown tool $tool" >&2
  exit 2
fi
# Exit status 77 tells CTest the test was skipped.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: running $tool needs root; sudo make check runs it"
  exit 77
fi
before=$(snapshot)
"test_$tool"
after=$(snapshot)
if [ "$before" != "$after" ]; then
  echo "FAIL $tool: the run left something behind:"
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after")
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
