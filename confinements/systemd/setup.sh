# The test's own set-up for systemd services. A user whose login has a
# user manager (a host booted with systemd) runs the units in it, as users
# do. Elsewhere (our machines have no systemd as PID 1, and root's runs
# are an unused uid's), a throwaway user manager (`systemd --user`) runs
# as the user, in the test's namespaces: a tmpfs over /run/systemd holding the
# `system` folder, which tells systemd it booted the machine, and the
# `inaccessible` nodes a booted systemd makes there for its sandboxing;
# /run/user/UID; and the test's own cgroups, handed to the user, below which
# the manager makes its own. It is stopped after the commands, and the pid
# namespace ends whatever is left.
plan() {
  if login_session; then
    without_hooks namespace_setup before_commands
    return
  fi
  fresh_over /run/systemd /run/user
  setting XDG_RUNTIME_DIR=/run/user/UID DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/UID/bus
}

# As root, in the namespaces, before the commands run as UID.
namespace_setup() {  # UID
  local uid=$1 node=/run/systemd/inaccessible d
  mkdir -p /run/systemd/system "$node" /run/systemd/unit-root "$node/dir"
  touch "$node/reg"
  mkfifo "$node/fifo"
  mknod -m 0 "$node/chr" c 0 0
  mknod -m 0 "$node/blk" b 0 0
  chmod 0 "$node/reg" "$node/dir" "$node/fifo"
  mkdir -m 700 "/run/user/$uid"
  chown "$uid:$uid" "/run/user/$uid"
  # The manager makes its cgroups below its own, which it must own.
  for d in $(findmnt -rn -t cgroup,cgroup2 -o TARGET); do chown -R "$uid" "$d"; done
}

before_commands() {
  start_daemon systemd.log manager_ready -- /lib/systemd/systemd --user --log-target=null
}
manager_ready() {
  [ "$(systemctl --user show -p SystemState --value)" = running ]
}
