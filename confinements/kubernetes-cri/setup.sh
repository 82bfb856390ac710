# The test's own set-up for pods through the CRI: a containerd of the
# test's own at the usual socket, with its CRI plugin, as a node runs it
# for the kubelet: the cgroupfs driver, no network plugin (the pods are in
# the node's network), and a pause image of the project's own under the
# name its configuration gives. cri-pod, the tests' CRI client, is on PATH,
# with the CRI's api.proto: the booted hosts, which cannot fetch it, are
# given it in CONFPROBE_CRI_API, and the pause program in CONFPROBE_PAUSE.
# podman's storage is the test's own, for the imports.
plan() {
  fresh_over /opt
}
prepare() {  # WORK HOME
  local work=$1 api
  podman_settings "$work"
  api=${CONFPROBE_CRI_API:-$(bash "$tests/cri/api.sh" "${XDG_CACHE_HOME:-$HOME/.cache}/confprobe/cri-api")} ||
    { echo "no api.proto for the CRI" >&2; return 1; }
  [ -x "${CONFPROBE_PAUSE:-}" ] || { echo "no pause program (CONFPROBE_PAUSE)" >&2; return 1; }
  mkdir -p "$work/bin" "$work/cni/bin" "$work/cni/net.d" "$work/pause"
  cp "$tests/cri/cri-pod" "$work/bin/" && cp "$api" "$work/api.proto" &&
    cp "$CONFPROBE_PAUSE" "$work/pause/pause" || return 1
  # Compiled once here, not at each of cri-pod's starts: on an emulated
  # host, each compile costs seconds.
  protoc -I "$work" --descriptor_set_out="$work/api.pb" api.proto ||
    { echo "protoc cannot compile the CRI's api.proto" >&2; return 1; }
  on_path "$work/bin"
  setting "CONFPROBE_CRI_API=$work/api.pb"
  # A node's root may lower a pod's OOM score below its own; one without
  # CAP_SYS_RESOURCE (ours) may not, and the plugin keeps to its own then,
  # as on a node in a user namespace.
  local restrict=false
  (((0x$(sed -n 's/^CapEff:\t//p' /proc/self/status) >> 24) & 1)) || restrict=true
  cat >"$work/containerd.toml" <<TOML
version = 2
[plugins."io.containerd.grpc.v1.cri"]
  sandbox_image = "localhost/confprobe-pause:1"
  restrict_oom_score_adj = $restrict
  [plugins."io.containerd.grpc.v1.cri".cni]
    bin_dir = "$work/cni/bin"
    conf_dir = "$work/cni/net.d"
  [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.runc]
    runtime_type = "io.containerd.runc.v2"
TOML
}
before_commands() {  # WORK
  start_daemon containerd.log containerd_ready -- containerd --config "$1/containerd.toml" &&
    tar -C "$1/pause" -cf - pause |
    podman import --change 'ENTRYPOINT ["/pause"]' - localhost/confprobe-pause:1 >/dev/null &&
    podman save localhost/confprobe-pause:1 | ctr -n k8s.io images import - >/dev/null
}
containerd_ready() {
  ctr version
}
