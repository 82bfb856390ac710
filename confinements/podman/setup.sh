# The test's own set-up for podman: storage of the test's own, and podman
# puts conmon and the container under libpod_parent.
prepare() {  # WORK HOME
  podman_storage "$1"
  in_top_cgroups libpod_parent
}
