#!/usr/bin/env bash
# bubblewrap, with filters exported as BPF by libseccomp and handed over on
# a descriptor.
package=bubblewrap binary=bwrap measured=0.8.0-2+deb12u1
rows='
eperm       | bwrap, BPF filter refusing the three | root | 1 1 1 pid   | 0
kill-ptrace | bwrap, filter killing at ptrace      | root | 1 1 — —     | 159
kill-all    | bwrap, filter killing by default     | root | — — — —     | 159
no-filter   | bwrap, no filter                     | root | 22 22 1 pid | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  local bw=(timeout 60 bwrap --unshare-all --die-with-parent --new-session
    --ro-bind "$probe" /probe)
  "$export_filter" allow bpf=1 keyctl=1 ptrace=1 >"$work/eperm.bpf"
  "$export_filter" allow bpf=1 keyctl=1 ptrace=kill >"$work/kill-ptrace.bpf"
  "$export_filter" kill execve=allow >"$work/kill-all.bpf"
  check eperm -- "${bw[@]}" --seccomp 3 /probe 3<"$work/eperm.bpf"
  check kill-ptrace -- "${bw[@]}" --seccomp 3 /probe 3<"$work/kill-ptrace.bpf"
  check kill-all -- "${bw[@]}" --seccomp 3 /probe 3<"$work/kill-all.bpf"
  # No filter: bpf and keyctl reach the kernel; bwrap's process has no
  # capabilities, so the kernel refuses ptrace itself.
  check no-filter -- "${bw[@]}" /probe
}

run_recipe
