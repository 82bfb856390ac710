#!/usr/bin/env bash
# unshare: namespaces and no filter, so the kernel's own answers.
source "$(dirname "$0")/lib.sh"

recipe() {
  # PTRACE_TRACEME succeeds unless something forbids tracing by the parent;
  # getpid is 1 in the new pid namespace.
  expect "user and pid namespaces" 0 "$(lines 22 22 0 1)" "$(lines 22 22 1 1)" -- \
    timeout 60 unshare --user --map-root-user --pid --fork --mount-proc "$probe"
}

run_recipe
