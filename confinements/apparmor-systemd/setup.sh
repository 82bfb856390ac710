# The test's own set-up for a system service under AppArmor. systemd-run
# asks PID 1 through the system bus (/run/dbus), and checks that systemd
# booted the machine (/run/systemd); root's runs have a /run of their own,
# so they see the host's two folders. The service runs outside the test's
# namespaces and cgroups, and --collect takes its unit away when it ends;
# it runs the probe from root's home in the run's folder, which it sees,
# not from the run's own /usr/local, which it does not.
plan() {
  machine_folder /run/systemd /run/dbus
  probe_in_home
}
# The test's own clean-up: the profile goes again, however the commands
# ended, so that the kernel holds none of ours after the run (which the
# test checks).
after_commands() {
  if grep -q '^confprobe-noptrace ' /sys/kernel/security/apparmor/profiles; then
    printf '%s' confprobe-noptrace >/sys/kernel/security/apparmor/.remove
  fi
}
