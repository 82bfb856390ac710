# The test's own set-up for AppArmor: a dockerd of the test's own at the
# usual socket, as for docker's rows (its key in /etc/docker, state under
# /run and /var/lib, and /opt/containerd), and podman's storage of the
# test's own, as for podman's.
prepare() {  # WORK HOME
  podman_settings "$1"
}
plan() {
  fresh_over /etc/docker /opt
}
before_commands() {
  start_dockerd
}
# The test's own clean-up: the profiles that the commands loaded go again,
# however the commands ended, so that the kernel holds none of ours after
# the run (which the test checks). dockerd's own docker-default stays
# loaded until the next boot, as on any host where dockerd ran.
after_commands() {
  local profile status=0
  for profile in confprobe-noptrace confprobe-ptrace; do
    if grep -q "^$profile " /sys/kernel/security/apparmor/profiles; then
      printf '%s' "$profile" >/sys/kernel/security/apparmor/.remove || status=1
    fi
  done
  return "$status"
}
