#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# containerd, driven with ctr: the image from the podman recipe, and the
# seccomp settings that Kubernetes nodes use. The test's containerd runs at
# the usual socket, with no CRI plugin, which would want a whole node's
# set-up; it makes /opt/containerd.
package=containerd binary=containerd measured=1.6.20~ds1-1+deb12u3
rows='
none        | containerd (ctr), no seccomp | root | 22 22 0 1 | 0
default     | containerd (ctr), `--seccomp`: its default profile, Kubernetes'"'"' RuntimeDefault | root | 1 1 0 1 | 0
eperm       | containerd (ctr), `PROFILE`                     | root | 1 1 1 1 | 0
kill-ptrace | containerd (ctr), `PROFILE` with kill at ptrace | root | 1 1 — — | 159
'
source "$(dirname "$0")/lib.sh"

recipe() {
  podman_storage
  hide=(/opt)
  printf 'version = 2\ndisabled_plugins = ["io.containerd.grpc.v1.cri"]\n' >"$work/containerd.toml"
  daemon "containerd --config $work/containerd.toml" "ctr version"
  run_readme containerd
}

run_recipe
