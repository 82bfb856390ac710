#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bubblewrap, with the ready BPF filters that make install ships, handed
# over on a descriptor.
package=bubblewrap binary=bwrap measured=0.8.0-2+deb12u1
rows='
eperm       | bwrap, BPF filter refusing the three | root | 1 1 1 pid   | 0
kill-ptrace | bwrap, filter killing at ptrace      | root | 1 1 — —     | 159
kill-all    | bwrap, filter killing by default     | root | — — — —     | 159
no-filter   | bwrap, no filter                     | root | 22 22 1 pid | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  run_readme bwrap
}

run_recipe
