# The test's own clean-up: the profiles that the commands loaded go again,
# however the commands ended, so that the kernel holds none of ours after
# the run (which the test checks).
after_commands() {
  local profile status=0
  for profile in confprobe-noptrace confprobe-ptrace; do
    if grep -q "^$profile " /sys/kernel/security/apparmor/profiles; then
      printf '%s' "$profile" >/sys/kernel/security/apparmor/.remove || status=1
    fi
  done
  return "$status"
}
