# The test's own set-up for Quadlet as a user: the login's user manager
# runs the units, as for systemd's rows, so the run keeps the login's
# session; a run without one (root's, as an unused uid) has no manager to
# ask. The manager's services have the login's home, where the commands
# have the run's, in which the test keeps podman's configuration and
# storage, as for rootless podman's rows: a drop-in of the test's for each
# unit, in the runtime folder's systemd/user, gives them the run's home.
units=(confprobe.service confprobe-eperm.service confprobe-armed.service)
plan() {
  login_session || skip "Quadlet's units need the user's manager, which a login with one has"
}
prepare() {  # WORK HOME
  podman_home "$2"
}
before_commands() {
  local unit
  for unit in "${units[@]}"; do
    unit_dropin "$XDG_RUNTIME_DIR/systemd/user" "$unit" "Environment=HOME=$HOME" || return 1
  done
}
# However the commands ended: the units and the drop-ins go, the manager
# forgets them, and podman's pause process and storage go too.
after_commands() {
  local unit
  for unit in "${units[@]}"; do
    rm -f "$XDG_RUNTIME_DIR/containers/systemd/${unit%.service}.container"
    unit_dropin_remove "$XDG_RUNTIME_DIR/systemd/user" "$unit"
  done
  systemctl --user daemon-reload && systemctl --user reset-failed "${units[@]}" 2>/dev/null
  podman system reset -f >/dev/null 2>&1
  return 0
}
