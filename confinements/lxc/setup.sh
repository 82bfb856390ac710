# The test's own set-up for LXC: a bare tmpfs over /sys/fs/cgroup, where it
# finds no hierarchy to use (seccomp does not depend on cgroups), and the
# package's own /var/lib/lxc, which the tmpfs over /var/lib hides.
plan() {
  tmpfs_over /sys/fs/cgroup
}
before_commands() {
  mkdir -p /var/lib/lxc
}
