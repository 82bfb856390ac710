#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# podman, with an image imported from a tar that holds only the probe, in
# storage of the test's own.
package=podman binary=podman measured=4.3.1+ds1-8+deb12u1+b3
rows='
default | podman, default profile | root | 1 22 0 1 | 0
eperm   | podman, `PROFILE`       | root | 1 1 1 1  | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  podman_storage
  # podman puts conmon and the container under libpod_parent.
  top_cgroups=(libpod_parent)
  run_readme podman
}

run_recipe
