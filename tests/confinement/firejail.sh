#!/usr/bin/env bash
# firejail, with the three probes in its drop list.
package=firejail binary=firejail measured=0.9.72-2
rows='
drop | firejail, `--seccomp.drop=bpf,keyctl,ptrace` | root | 1 1 1 pid | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  # firejail leaves bind mounts under /run/firejail.
  check drop -- \
    private_mounts /run -- \
    timeout 60 firejail --quiet --noprofile --seccomp.drop=bpf,keyctl,ptrace "$probe"
}

run_recipe
