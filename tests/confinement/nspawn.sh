#!/usr/bin/env bash
# systemd-nspawn, with its own system call filter.
source "$(dirname "$0")/lib.sh"

recipe() {
  mkdir -p "$work/root/usr"
  cp "$probe" "$work/root/probe"
  # nspawn keeps locks and propagation mounts under /run/systemd/nspawn.
  expect "system call filter" 0 "$(lines 1 1 1 1)" -- \
    private_mounts /run -- \
    timeout 60 systemd-nspawn -q --register=no --keep-unit -D "$work/root" --pipe \
    '--system-call-filter=~bpf keyctl ptrace' /probe
}

run_recipe
