#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# firejail, with the three probes in its drop list. It leaves bind mounts
# under /run/firejail. Started in a pid namespace other than the machine's,
# it takes itself to be inside a sandbox already and runs the program with
# no sandbox at all: the second row.
package=firejail binary=firejail measured=0.9.72-2
rows='
drop   | firejail, `--seccomp.drop=bpf,keyctl,ptrace` | root | 1 1 1 pid | 0
nested | firejail, the same, inside a container or another pid namespace | root | 22 22 0 pid | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  pid_namespace=()
  run_readme firejail
}

run_recipe
