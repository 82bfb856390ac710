#!/usr/bin/env bash
# gVisor's runsc: an OCI runtime with a kernel of its own, so that without a
# profile the answers are its kernel's, not Linux's.
source "$(dirname "$0")/lib.sh"

recipe() {
  jq '.syscalls[0].errnoRet = 38' "$profile" >"$work/enosys.json"
  kill_at_ptrace SCMP_ACT_KILL >"$work/kill.json"
  kill_at_ptrace SCMP_ACT_KILL_PROCESS >"$work/kill-process.json"
  kill_at_ptrace SCMP_ACT_KILL_THREAD >"$work/kill-thread.json"
  make_bundle "$work/none" none
  make_bundle "$work/eperm" "$profile"
  local p
  for p in enosys kill kill-process kill-thread; do
    make_bundle "$work/$p" "$work/$p.json"
  done
  # The default platform: KVM's may hang where nested virtualisation is
  # half there. runsc wants a pipe or a file of its own as stdout, which
  # expect gives it.
  local runsc=(timeout 60 runsc --root "$work/state" --network=none --ignore-cgroups)
  expect "no profile" 0 "$(lines 1 13 0 1)" -- \
    "${runsc[@]}" run --bundle "$work/none" "confprobe-$$"
  # Without --oci-seccomp the profile is ignored, in silence.
  expect "EPERM profile, ignored" 0 "$(lines 1 13 0 1)" -- \
    "${runsc[@]}" run --bundle "$work/eperm" "confprobe-$$"
  runsc+=(--oci-seccomp)
  expect "EPERM profile" 0 "$(lines 1 1 1 1)" -- \
    "${runsc[@]}" run --bundle "$work/eperm" "confprobe-$$"
  # SCMP_ACT_ERRNO answers EPERM whatever errnoRet says.
  expect "errnoRet 38 answered as EPERM" 0 "$(lines 1 1 1 1)" -- \
    "${runsc[@]}" run --bundle "$work/enosys" "confprobe-$$"
  expect "kill at ptrace keeps the earlier lines" 159 \
    "$(lines 1 1 1 1 | first 2)" -- \
    "${runsc[@]}" run --bundle "$work/kill" "confprobe-$$"
  # SCMP_ACT_KILL_PROCESS and SCMP_ACT_KILL_THREAD are refused: the
  # sandbox does not start.
  for p in process thread; do
    expect "SCMP_ACT_KILL_${p^^} refused" 128 "" -- \
      "${runsc[@]}" run --bundle "$work/kill-$p" "confprobe-$$"
  done
}

run_recipe
