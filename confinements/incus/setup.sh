# The test's own set-up for Incus: an incusd of the test's own, in the
# test's namespaces (its state in /var/lib/incus, its logs and cache under
# /var), with a storage pool of the dir driver and no network: the default
# profile holds the root disk alone. The image's init is the tests' pause
# program, on PATH as confprobe-pause.
prepare() {  # WORK HOME
  system_containers_prepare "$1"
}
before_commands() {  # WORK
  start_daemon incusd.log incus_ready -- /usr/libexec/incus/incusd --group root || return 1
  incus admin init --preseed <"$1/preseed.yaml"
}
incus_ready() {
  incus admin waitready --timeout 1
}
