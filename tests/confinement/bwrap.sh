#!/usr/bin/env bash
# bubblewrap, with filters exported as BPF by libseccomp and handed over on
# a descriptor.
source "$(dirname "$0")/lib.sh"

recipe() {
  local bw=(timeout 60 bwrap --unshare-all --die-with-parent --new-session
    --ro-bind "$probe" /probe)
  "$export_filter" allow bpf=1 keyctl=1 ptrace=1 >"$work/eperm.bpf"
  "$export_filter" allow bpf=1 keyctl=1 ptrace=kill >"$work/kill-ptrace.bpf"
  "$export_filter" kill execve=allow >"$work/kill-all.bpf"
  expect "EPERM filter" 0 "$(lines 1 1 1 '{pid}')" -- \
    "${bw[@]}" --seccomp 3 /probe 3<"$work/eperm.bpf"
  expect "kill at ptrace keeps the earlier lines" 159 \
    "$(lines 1 1 1 '{pid}' | first 2)" -- \
    "${bw[@]}" --seccomp 3 /probe 3<"$work/kill-ptrace.bpf"
  expect "kill at the first probe" 159 "" -- \
    "${bw[@]}" --seccomp 3 /probe 3<"$work/kill-all.bpf"
  # No filter: bpf and keyctl reach the kernel; bwrap's process has no
  # capabilities, so the kernel refuses ptrace itself.
  expect "no filter" 0 "$(lines 22 22 1 '{pid}')" -- "${bw[@]}" /probe
}

run_recipe
