#!/usr/bin/env bash
# runc, with an OCI bundle whose root file system holds only the probe.
package=runc binary=runc measured=1.1.5+ds1-1+deb12u1
rows='
eperm       | runc, `PROFILE`                     | root | 1 1 1 1 | 0
kill-ptrace | runc, `PROFILE` with kill at ptrace | root | 1 1 — — | 159
'
source "$(dirname "$0")/lib.sh"

recipe() {
  kill_at_ptrace SCMP_ACT_KILL_PROCESS >"$work/kill.json"
  make_bundle "$work/eperm" "$profile"
  make_bundle "$work/kill" "$work/kill.json"
  local runc=(timeout 60 runc --root "$work/state" --log "$work/runc.log")
  check eperm -- "${runc[@]}" run --bundle "$work/eperm" "confprobe-$$"
  check kill-ptrace -- "${runc[@]}" run --bundle "$work/kill" "confprobe-$$"
}

run_recipe
