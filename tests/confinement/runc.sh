#!/usr/bin/env bash
# runc, with an OCI bundle whose root file system holds only the probe.
source "$(dirname "$0")/lib.sh"

recipe() {
  kill_at_ptrace SCMP_ACT_KILL_PROCESS >"$work/kill.json"
  make_bundle "$work/eperm" "$profile"
  make_bundle "$work/kill" "$work/kill.json"
  local runc=(timeout 60 runc --root "$work/state" --log "$work/runc.log")
  expect "EPERM profile" 0 "$(lines 1 1 1 1)" -- \
    "${runc[@]}" run --bundle "$work/eperm" "confprobe-$$"
  expect "kill at ptrace keeps the earlier lines" 159 \
    "$(lines 1 1 1 1 | first 2)" -- \
    "${runc[@]}" run --bundle "$work/kill" "confprobe-$$"
}

run_recipe
