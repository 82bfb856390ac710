#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# runc as a user, with a bundle from `runc spec --rootless`; its state goes
# to $XDG_RUNTIME_DIR/runc, the test's own.
as_user=1
package=runc binary=runc measured=1.1.5+ds1-1+deb12u1
rows='
none  | runc, `runc spec --rootless`, no seccomp | user | 22 22 0 1 | 0
eperm | runc, `runc spec --rootless`, `PROFILE`  | user | 1 1 1 1   | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  run_readme_as_user "rootless runc"
}

run_recipe
