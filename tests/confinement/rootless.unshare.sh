#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# unshare as a user: a user namespace and no filter, so the kernel's own
# answers to an unprivileged process.
as_user=1
package=util-linux binary=unshare measured=2.38.1-5+deb12u3
rows='
pid  | unshare, `--user --map-root-user --pid --fork --mount-proc` | user | 22 22 0 1   | 0
user | unshare, `--user` alone                                      | user | 22 22 0 pid | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  run_readme_as_user "rootless unshare"
}

run_recipe
