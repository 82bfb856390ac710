#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# gVisor's runsc: an OCI runtime with a kernel of its own, so that without a
# profile the answers are its kernel's, not Linux's. The default platform:
# KVM's may hang where nested virtualisation is half there.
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
  run_readme bundle gvisor
}

run_recipe
