#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bubblewrap as a user, with the ready BPF filters that make install ships.
# bwrap's own pid namespace makes the probe pid 2.
as_user=1
package=bubblewrap binary=bwrap measured=0.8.0-2+deb12u1
rows='
no-filter   | bwrap, no filter                     | user | 22 22 0 2 | 0
eperm       | bwrap, BPF filter refusing the three | user | 1 1 1 2   | 0
kill-ptrace | bwrap, filter killing at ptrace      | user | 1 1 — —   | 159
'
source "$(dirname "$0")/lib.sh"

recipe() {
  run_readme_as_user "rootless bwrap"
}

run_recipe
