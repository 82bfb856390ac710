# The test's own set-up for rootless docker: it needs a subordinate id
# range for the user, which an unused uid run by root is given. In a
# login with a user manager (systemd's hosts), the daemon asks that
# manager for each container's cgroup, by the login's session bus; its
# socket, pid file and state stay in the test's runtime folder, apart from
# a rootless docker the login may run already.
plan() {
  login_bus || true
}
prepare() {
  if [ "$(id -u)" -ne 0 ] && ! grep -qs "^$(id -un):" /etc/subuid; then
    skip "rootless docker needs a subordinate id range for $(id -un) in /etc/subuid"
  fi
}

# A user with no manager to ask for cgroups (an unused uid's run under
# root, or a login without systemd): the daemon makes none, as a user's
# daemon does where no systemd runs.
before_commands() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    mkdir -p ~/.config/docker
    echo '{"exec-opts": ["native.cgroupdriver=cgroupfs"]}' >~/.config/docker/daemon.json
  fi
}
