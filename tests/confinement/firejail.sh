#!/usr/bin/env bash
# firejail, with the three probes in its drop list.
source "$(dirname "$0")/lib.sh"

recipe() {
  # firejail leaves bind mounts under /run/firejail.
  expect "drop list" 0 "$(lines 1 1 1 '{pid}')" -- \
    private_mounts /run -- \
    timeout 60 firejail --quiet --noprofile --seccomp.drop=bpf,keyctl,ptrace "$probe"
}

run_recipe
