#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# unshare: namespaces and no filter, so the kernel's own answers.
package=util-linux binary=unshare measured=2.38.1-5+deb12u3
rows='
userns | unshare, user and pid namespaces, no filter | root | 22 22 0/1 1 | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  run_readme unshare
}

run_recipe
