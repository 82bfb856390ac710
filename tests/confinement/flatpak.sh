#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Flatpak, offline: a runtime of nothing but its metadata and an app around
# the probe, from a local repository, installed for the user (in the
# user's home, the test's folder) and run, as root and as a user. Where
# there is no system bus, a user's install wants its helper on the session.
as_user=1
package=flatpak binary=flatpak measured=1.14.10-1~deb12u2
rows='
run-root   | Flatpak, `flatpak run`         | root | 22 1 1 2 | 0
devel-root | Flatpak, `flatpak run --devel` | root | 22 1 1 2 | 0
run        | Flatpak, `flatpak run`         | user | 22 1 1 2 | 0
devel      | Flatpak, `flatpak run --devel` | user | 22 1 0 2 | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  user_env=(FLATPAK_SYSTEM_HELPER_ON_SESSION=1)
  if [ "$(id -u)" -eq 0 ]; then
    prelude=("export HOME=$work/home")
    run_readme flatpak
    prelude=()
    rm -rf "$work/home" "$work/outs"
  fi
  run_readme_as_user flatpak
}

run_recipe
