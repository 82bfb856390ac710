#!/usr/bin/env bash
# containerd, driven with ctr: a private daemon, an image that holds only
# the probe, and the seccomp settings that Kubernetes nodes use.
package=containerd binary=containerd measured=1.6.20~ds1-1+deb12u3
rows='
none        | containerd (ctr), no seccomp | root | 22 22 0 1 | 0
default     | containerd (ctr), `--seccomp`: its default profile, Kubernetes'"'"' RuntimeDefault | root | 1 1 0 1 | 0
eperm       | containerd (ctr), `PROFILE`                     | root | 1 1 1 1 | 0
kill-ptrace | containerd (ctr), `PROFILE` with kill at ptrace | root | 1 1 — — | 159
'
source "$(dirname "$0")/lib.sh"

# An OCI image archive whose one layer holds the probe as /probe.
oci_archive() {  # DIR -> DIR/image.tar
  local dir=$1
  mkdir -p "$dir/layer" "$dir/oci/blobs/sha256"
  cp "$probe" "$dir/layer/probe"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
    -C "$dir/layer" -cf "$dir/layer.tar" probe
  blob() {  # FILE -> its descriptor fields; stores it under blobs/
    local digest
    digest=$(sha256sum "$1" | cut -d' ' -f1)
    cp "$1" "$dir/oci/blobs/sha256/$digest"
    printf '"digest":"sha256:%s","size":%s' "$digest" "$(stat -c %s "$1")"
  }
  local layer config manifest
  layer=$(blob "$dir/layer.tar")
  printf '{"architecture":"%s","os":"linux","config":{"Entrypoint":["/probe"]},"rootfs":{"type":"layers","diff_ids":["sha256:%s"]}}' \
    "$(dpkg --print-architecture)" "$(sha256sum "$dir/layer.tar" | cut -d' ' -f1)" >"$dir/config.json"
  config=$(blob "$dir/config.json")
  printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json",%s},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar",%s}]}' \
    "$config" "$layer" >"$dir/manifest.json"
  manifest=$(blob "$dir/manifest.json")
  printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json",%s,"annotations":{"io.containerd.image.name":"localhost/confprobe:test"}}]}' \
    "$manifest" >"$dir/oci/index.json"
  echo '{"imageLayoutVersion":"1.0.0"}' >"$dir/oci/oci-layout"
  tar -C "$dir/oci" -cf "$dir/image.tar" .
}

recipe() {
  # Root, state, socket and the opt plugin's folder in the test's folder;
  # no CRI plugin, which would want a whole node's set-up.
  cat >"$work/config.toml" <<CONF
version = 2
root = "$work/root"
state = "$work/state"
disabled_plugins = ["io.containerd.grpc.v1.cri"]
[grpc]
  address = "$work/containerd.sock"
[plugins."io.containerd.internal.v1.opt"]
  path = "$work/opt"
CONF
  local ctr=(timeout 60 ctr --address "$work/containerd.sock" --namespace confprobe)
  # Shim sockets and runc's state go under /run/containerd whatever the
  # config says.
  start_daemon "$work/containerd.log" /run "${ctr[@]}" version -- \
    containerd --config "$work/config.toml" || return

  oci_archive "$work/image"
  "${ctr[@]}" images import "$work/image/image.tar" >/dev/null
  kill_at_ptrace SCMP_ACT_KILL_PROCESS >"$work/kill.json"
  # ctr's FIFOs must be where the shim, in the daemon's mount namespace,
  # sees them.
  mkdir -p "$work/fifo"
  local run=("${ctr[@]}" run --rm --fifo-dir "$work/fifo")
  local image=localhost/confprobe:test
  check none -- "${run[@]}" "$image" probe
  # containerd's default profile: what CRI applies for RuntimeDefault.
  check default -- "${run[@]}" --seccomp "$image" probe
  check eperm -- "${run[@]}" --seccomp --seccomp-profile "$profile" "$image" probe
  check kill-ptrace -- \
    "${run[@]}" --seccomp --seccomp-profile "$work/kill.json" "$image" probe
}

run_recipe
