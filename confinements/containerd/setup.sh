# The test's own set-up for containerd: podman's storage of the test's own
# for the import, and a containerd of the test's own at the usual socket,
# without its CRI plugin, which would look for a network. Its containers
# go to /opt/containerd.
plan() {
  fresh_over /opt
}
prepare() {  # WORK HOME
  podman_settings "$1"
  printf 'version = 2\ndisabled_plugins = ["io.containerd.grpc.v1.cri"]\n' >"$1/containerd.toml"
}
before_commands() {  # WORK
  start_daemon containerd.log containerd_ready -- containerd --config "$1/containerd.toml"
}
containerd_ready() {
  ctr version
}
