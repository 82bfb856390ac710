# The test's own set-up for LXD: an lxd of the test's own, in the
# test's namespaces (its state in /var/lib/lxd, its logs and cache under
# /var), with a storage pool of the dir driver and no network: the default
# profile holds the root disk alone. The image's init is the tests' pause
# program, on PATH as confprobe-pause.
prepare() {  # WORK HOME
  system_containers_prepare "$1"
}
before_commands() {  # WORK
  start_daemon lxd.log lxd_ready -- lxd --group root || return 1
  lxd init --preseed <"$1/preseed.yaml"
}
lxd_ready() {
  lxd waitready --timeout 1
}
