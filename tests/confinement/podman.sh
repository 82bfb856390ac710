#!/usr/bin/env bash
# podman, with the image built from the repository's Containerfile.
source "$(dirname "$0")/lib.sh"

recipe() {
  mkdir -p "$work/ctx/build" "$work/tmp"
  cp "$probe" "$work/ctx/build/confprobe"
  cat >"$work/containers.conf" <<CONF
[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]
[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$work/events.log"
runtime = "runc"
tmp_dir = "$work/tmp"
[network]
network_config_dir = "$work/net"
CONF
  cat >"$work/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$work/graph"
runroot = "$work/run"
CONF
  export CONTAINERS_CONF=$work/containers.conf
  export CONTAINERS_STORAGE_CONF=$work/storage.conf
  # podman and runc keep caches and state under /var/lib and /run.
  local podman=(private_mounts /run /var/lib -- timeout 60 podman)
  if ! "${podman[@]}" build --quiet --network none -t confprobe-test \
    -f "$source_dir/Containerfile" "$work/ctx" >"$work/build.log" 2>&1; then
    fail "building the image from the Containerfile:"
    tail -n 20 "$work/build.log"
    return
  fi
  # Its default profile lets keyctl and ptrace through.
  expect "default profile" 0 "$(lines 1 22 0 1)" -- \
    "${podman[@]}" run --rm --network none confprobe-test
  expect "EPERM profile" 0 "$(lines 1 1 1 1)" -- \
    "${podman[@]}" run --rm --network none \
    --security-opt "seccomp=$profile" confprobe-test
  "${podman[@]}" rmi -f confprobe-test >/dev/null 2>&1
}

run_recipe
