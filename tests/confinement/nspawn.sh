#!/usr/bin/env bash
# systemd-nspawn, with its own system call filter.
package=systemd-container binary=systemd-nspawn measured=252.39-1~deb12u2
rows='
filter | systemd-nspawn, `--system-call-filter='"'"'~bpf keyctl ptrace'"'"'` | root | 1 1 1 1 | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  mkdir -p "$work/root/usr"
  cp "$probe" "$work/root/probe"
  # nspawn keeps locks and propagation mounts under /run/systemd/nspawn.
  check filter -- \
    private_mounts /run -- \
    timeout 60 systemd-nspawn -q --register=no --keep-unit -D "$work/root" --pipe \
    '--system-call-filter=~bpf keyctl ptrace' /probe
}

run_recipe
