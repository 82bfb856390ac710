#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# podman as a user. Its configuration and storage go to the user's
# ~/.config and ~/.local/share, in the test's folder: containers_conf's
# settings, vfs storage, and its locks in files there rather than in
# /dev/shm. podman leaves a pause process, and image files that only its
# user namespace may remove: `podman system reset` takes both away at the
# end.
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
  containers_conf 'lock_type = "file"' >"$work/home/.config/containers/containers.conf"
  printf '[storage]\ndriver = "vfs"\n' >"$work/home/.config/containers/storage.conf"
  epilogue=("podman system reset -f >/dev/null 2>&1")
  run_readme_as_user "rootless podman"
}

run_recipe
