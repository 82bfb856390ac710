#!/usr/bin/env bash
# gVisor's runsc: an OCI runtime with a kernel of its own, so that without a
# profile the answers are its kernel's, not Linux's.
package=runsc binary=runsc measured=0.0~20221219.0-2+b3
rows='
none         | gVisor (runsc), no profile                                 | root | 1 13 0 1 | 0
ignored      | gVisor, `PROFILE` without `--oci-seccomp`                  | root | 1 13 0 1 | 0
eperm        | gVisor, `--oci-seccomp`, `PROFILE`                         | root | 1 1 1 1  | 0
enosys       | gVisor, `--oci-seccomp`, `PROFILE` with `errnoRet` 38      | root | 1 1 1 1  | 0
kill-ptrace  | gVisor, `--oci-seccomp`, kill (`SCMP_ACT_KILL`) at ptrace  | root | 1 1 — —  | 159
kill-refused | gVisor, `--oci-seccomp`, `SCMP_ACT_KILL_PROCESS` or `SCMP_ACT_KILL_THREAD` at ptrace | root | — — — — | 128, refused
'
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
  # check gives it.
  local runsc=(timeout 60 runsc --root "$work/state" --network=none --ignore-cgroups)
  check none -- "${runsc[@]}" run --bundle "$work/none" "confprobe-$$"
  # Without --oci-seccomp the profile is ignored, in silence.
  check ignored -- "${runsc[@]}" run --bundle "$work/eperm" "confprobe-$$"
  runsc+=(--oci-seccomp)
  check eperm -- "${runsc[@]}" run --bundle "$work/eperm" "confprobe-$$"
  # SCMP_ACT_ERRNO answers EPERM whatever errnoRet says.
  check enosys -- "${runsc[@]}" run --bundle "$work/enosys" "confprobe-$$"
  check kill-ptrace -- "${runsc[@]}" run --bundle "$work/kill" "confprobe-$$"
  # SCMP_ACT_KILL_PROCESS and SCMP_ACT_KILL_THREAD are refused: the
  # sandbox does not start.
  for p in process thread; do
    check kill-refused -- "${runsc[@]}" run --bundle "$work/kill-$p" "confprobe-$$"
  done
}

run_recipe
