# The test's own set-up for toolbox: rootless podman with its configuration
# and storage in the test's home, as for distrobox, and the same box image,
# localhost/confprobe-box, from the Debian root tests/lib/fixtures.sh makes
# once (it holds capsh, which `toolbox run` starts the command with).
# toolbox hands the system bus's socket into every box and creates none
# without it. A booted machine's login has one; elsewhere (our machines,
# and root's runs, whose /run is their own) the user's run gets a bus of
# the test's own at that socket, its folder made by root in the run's
# namespaces, its daemon the user's, stopped with the run.
plan() {
  if login_session; then
    without_hooks namespace_setup
  fi
}
prepare() {  # WORK HOME
  local engine=()
  # crun refuses a container where the cgroup layout is hybrid, as on our
  # machines; a user's box there needs runc, which a user's containers.conf
  # can name as well.
  [ "$(stat -f -c %T /sys/fs/cgroup)" = cgroup2fs ] || engine=('runtime = "runc"')
  podman_home "$2" "${engine[@]}" && box_root "$1/box-root.tar" && system_bus_conf >"$1/system-bus.conf"
}
# The stand-in bus's configuration: the system bus's socket, and a
# session bus's policy, which allows every message, but nothing else of a
# session bus's (no service files, no folder in the runtime folder).
system_bus_conf() {
  cat <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
CONF
}
# As root, in the user's run's namespaces, before its commands.
namespace_setup() {  # UID
  mkdir -p /run/dbus && chown "$1" /run/dbus
}
before_commands() {  # WORK
  if [ ! -S /run/dbus/system_bus_socket ]; then
    start_daemon dbus.log system_bus_ready -- \
      dbus-daemon --config-file="$1/system-bus.conf" --nofork --nopidfile || return 1
  fi
  podman import --change 'CMD ["/bin/bash"]' "$1/box-root.tar" localhost/confprobe-box >/dev/null
}
system_bus_ready() {
  [ -S /run/dbus/system_bus_socket ]
}
after_commands() {
  podman system reset -f >/dev/null 2>&1
}
