# The test's own set-up for Quadlet as root. systemctl asks PID 1 through
# the system bus (/run/dbus, /run/systemd), and Quadlet's generator, which
# PID 1 runs, reads the host's /etc/containers/systemd: root's runs see
# those three folders of the host's, under their own /run and /etc. The
# services run outside the test's namespaces, as any service does: they
# see the probe's profile in root's home in the run's folder, and podman's
# storage of the test's own (in the run's folder, as for podman's rows),
# which a drop-in of the test's for each unit names, in /run/systemd/system
# (a unit without one would look for the image in the host's storage, and
# pull it).
units=(confprobe.service confprobe-eperm.service confprobe-armed.service)
plan() {
  machine_folder /run/systemd /run/dbus /etc/containers/systemd
  probe_in_home
  # systemctl asks PID 1 on its private socket, and checks its peer's
  # credentials, whose pid another pid namespace cannot see.
  no_pid_namespace
}
prepare() {  # WORK HOME
  podman_settings "$1" && podman_service_conf "$1"
}
before_commands() {  # WORK
  local unit
  for unit in "${units[@]}"; do
    unit_dropin /run/systemd/system "$unit" \
      "Environment=CONTAINERS_CONF=$1/service.conf CONTAINERS_STORAGE_CONF=$CONTAINERS_STORAGE_CONF" ||
      return 1
  done
}
# However the commands ended: the units and the drop-ins go, and PID 1
# forgets them.
after_commands() {
  local unit
  for unit in "${units[@]}"; do
    rm -f "/etc/containers/systemd/${unit%.service}.container"
    unit_dropin_remove /run/systemd/system "$unit"
  done
  systemctl daemon-reload && systemctl reset-failed "${units[@]}" 2>/dev/null
  return 0
}
