# The test's own set-up for podman: storage of the test's own.
prepare() {  # WORK HOME
  podman_settings "$1"
}
