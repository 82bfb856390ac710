#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# podman as a user. Its configuration and storage go to the user's
# ~/.config and ~/.local/share, in the test's folder: vfs storage, the
# cgroupfs manager and a file events log where there is no systemd, and
# limits that root without CAP_SYS_RESOURCE can set. Its locks go to files
# there too rather than to /dev/shm. podman leaves a pause process, and
# image files that only its user namespace may remove: `podman system
# reset` takes both away at the end.
as_user=1
package=podman binary=podman measured=4.3.1+ds1-8+deb12u1+b3
rows='
default     | podman, rootless, default profile               | user | 1 22 0 1 | 0
eperm       | podman, rootless, `PROFILE`                     | user | 1 1 1 1  | 0
kill-ptrace | podman, rootless, `PROFILE` with kill at ptrace | user | 1 1 — —  | 159
'
source "$(dirname "$0")/lib.sh"

recipe() {
  mkdir -p "$work/home/.config/containers"
  cat >"$work/home/.config/containers/containers.conf" <<CONF
[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]
[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"
lock_type = "file"
CONF
  printf '[storage]\ndriver = "vfs"\n' >"$work/home/.config/containers/storage.conf"
  epilogue=("podman system reset -f >/dev/null 2>&1")
  run_readme_as_user "rootless podman"
}

run_recipe
