#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# LXC's lxc-execute: an application container whose root file system holds
# only the probe, under LXC's own seccomp policies. LXC moves itself into
# an lxc.pivot cgroup in every hierarchy; with a bare tmpfs over
# /sys/fs/cgroup it finds no hierarchy and makes no cgroup.
package=lxc binary=lxc-execute measured=1:5.0.2-1+deb12u4
rows='
none        | LXC (lxc-execute), no policy       | root | 22 22 0 2 | 0
common      | LXC, its `common.seccomp`          | root | 22 22 0 2 | 0
eperm       | LXC, denylist refusing the three   | root | 1 1 1 2   | 0
kill-ptrace | LXC, denylist with kill at ptrace  | root | 1 1 — —   | 159
'
source "$(dirname "$0")/lib.sh"

recipe() {
  hide=(/sys/fs/cgroup)
  # The package's own /var/lib/lxc, which the tmpfs over /var/lib hides.
  prelude+=("mkdir -p /var/lib/lxc")
  run_readme lxc
}

run_recipe
