#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# runc, with an OCI bundle whose root file system holds only the probe.
package=runc binary=runc measured=1.1.5+ds1-1+deb12u1
rows='
eperm       | runc, `PROFILE`                     | root | 1 1 1 1 | 0
kill-ptrace | runc, `PROFILE` with kill at ptrace | root | 1 1 — — | 159
'
source "$(dirname "$0")/lib.sh"

recipe() {
  run_readme bundle runc
}

run_recipe
