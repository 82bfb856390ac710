#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# rootless docker: dockerd-rootless.sh under rootlesskit, as a user with a
# subordinate id range; its data goes to ~/.local/share/docker and its
# sockets to $XDG_RUNTIME_DIR, both the test's own.
as_user=1
package=docker.io binary=dockerd measured=20.10.24+dfsg1-1+deb12u1+b6
rows='
default | docker, rootless, default profile | user | 1 1 0 1 | 0
eperm   | docker, rootless, `PROFILE`       | user | 1 1 1 1 | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  if [ "$(id -u)" -ne 0 ] && ! grep -qs "^$(id -un):" /etc/subuid; then
    echo "skipped: rootless docker needs a subordinate id range for $(id -un) in /etc/subuid"
    exit 77
  fi
  run_readme_as_user "rootless docker"
}

run_recipe
