# The test's own set-up for distrobox: rootless podman with its
# configuration and storage in the test's home, as for podman's rootless
# rows, and the box's image, localhost/confprobe-box, made from a Debian 12
# root with what distrobox's first start would otherwise install from the
# network (tests/lib/fixtures.sh makes it once, in the build tree). podman's
# pause process and the image files go with `podman system reset`.
prepare() {  # WORK HOME
  podman_home "$2" || return 1
  box_root "$1/box-root.tar"
}
before_commands() {  # WORK
  podman import --change 'CMD ["/bin/bash"]' "$1/box-root.tar" localhost/confprobe-box >/dev/null
}
after_commands() {
  podman system reset -f >/dev/null 2>&1
  # distrobox's init waits in a `sleep 15` between its checks; in the
  # host's pid namespace that sleep outlives the box's stop by up to 15 s,
  # and its conmon with it. The runs' own (their runtime folder's) end.
  local tries
  for ((tries = 200; tries > 0; tries--)); do
    pgrep -u "$(id -u)" -f "conmon .*$XDG_RUNTIME_DIR/" >/dev/null || return 0
    sleep 0.1
  done
}
