# The test's own set-up for rootless podman. Its configuration and storage
# go to the user's ~/.config and ~/.local/share, in the test's folder:
# containers_conf's settings, vfs storage, and its locks in files there
# rather than in /dev/shm. podman leaves a pause process, and image files
# that only its user namespace may remove: `podman system reset` takes both
# away at the end.
prepare() {  # WORK HOME
  podman_home "$2"
}
after_commands() {
  podman system reset -f >/dev/null 2>&1
}
