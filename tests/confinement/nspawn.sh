#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# systemd-nspawn, with its own system call filter. It keeps locks and
# propagation mounts under /run/systemd/nspawn.
package=systemd-container binary=systemd-nspawn measured=252.39-1~deb12u2
rows='
filter | systemd-nspawn, `--system-call-filter='"'"'~bpf keyctl ptrace'"'"'` | root | 1 1 1 1 | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  run_readme nspawn
}

run_recipe
