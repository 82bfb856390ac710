#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# crun, in the bundle of the runc recipe. The README has one command for a
# pure cgroup v2 host and one for a hybrid one; this runs the one for this
# machine.
package=crun binary=crun measured=1.8.1-1+deb12u1
rows='
eperm | crun, `PROFILE` | root | 1 1 1 1 | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  # crun makes a cgroup named after the container and removes it again.
  top_cgroups=(probe)
  if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
    run_readme bundle "crun on cgroup v2"
  else
    run_readme bundle "crun on hybrid cgroups"
  fi
}

run_recipe
