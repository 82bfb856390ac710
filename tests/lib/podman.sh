# SPDX-License-Identifier: Apache-2.0
# podman's configuration for the tests that run it. Sourced.

# podman's containers.conf for the tests, with ENGINE_LINES added to its
# [engine] section: the cgroupfs manager, which needs no systemd to ask
# (the tests' namespaces hide the host's); its events and the containers'
# logs in files, not in the host's journal, which is everyone's (and whose
# socket is in the /run the tests replace); and limits that root can set
# where it may not raise its own (no CAP_SYS_RESOURCE, as on our test
# machines), which podman's default open-files limit is not.
containers_conf() {  # ENGINE_LINE...
  echo '[containers]'
  echo 'default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]'
  echo 'log_driver = "k8s-file"'
  echo '[engine]'
  echo 'cgroup_manager = "cgroupfs"'
  echo 'events_logger = "file"'
  printf '%s\n' "$@"
}

# podman's configuration, storage and state in DIR, with vfs storage, for
# the commands run from here on.
podman_storage() {  # DIR
  local dir=$1
  mkdir -p "$dir/tmp"
  {
    containers_conf "events_logfile_path = \"$dir/events.log\"" "tmp_dir = \"$dir/tmp\""
    echo '[network]'
    echo "network_config_dir = \"$dir/net\""
  } >"$dir/containers.conf"
  cat >"$dir/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$dir/graph"
runroot = "$dir/run"
CONF
  export CONTAINERS_CONF=$dir/containers.conf
  export CONTAINERS_STORAGE_CONF=$dir/storage.conf
}

# Rootless podman's configuration in a user's HOME, as a set-up's prepare
# gives it to the runs: containers_conf's settings and ENGINE_LINE..., its
# locks in files there rather than in /dev/shm, and vfs storage, in the
# home's default places.
podman_home() {  # HOME [ENGINE_LINE...]
  local home=$1
  shift
  mkdir -p "$home/.config/containers" &&
    containers_conf 'lock_type = "file"' "$@" >"$home/.config/containers/containers.conf" &&
    printf '[storage]\ndriver = "vfs"\n' >"$home/.config/containers/storage.conf"
}

# The same, as settings of a confinement's commands, from its set-up's
# prepare (tests/confinement/plan.sh).
podman_settings() {  # DIR
  podman_storage "$1" &&
    setting "CONTAINERS_CONF=$CONTAINERS_CONF" "CONTAINERS_STORAGE_CONF=$CONTAINERS_STORAGE_CONF"
}

# For the services of root's unit manager (Quadlet's), which get none of
# the commands' settings: the storage that podman_settings gave WORK, in a
# containers.conf for them at WORK/service.conf, which keeps the host's
# cgroup manager, systemd's, with the test's own events, temporary files
# and locks (files there, not the host's /dev/shm/libpod_lock, which its
# own podman shares). The set-up names the two files in a drop-in of each
# service.
podman_service_conf() {  # WORK
  {
    echo '[engine]'
    echo 'lock_type = "file"'
    echo 'events_logger = "file"'
    echo "events_logfile_path = \"$1/events.log\""
    echo "tmp_dir = \"$1/tmp\""
    echo '[network]'
    echo "network_config_dir = \"$1/net\""
  } >"$1/service.conf"
}
