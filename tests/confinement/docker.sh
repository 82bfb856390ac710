#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# docker, with an image imported from a tar that holds only the probe, and
# a dockerd of the test's own at the usual socket. dockerd keeps a key in
# /etc/docker and state under /run and /var/lib, and the containerd it
# starts makes /opt/containerd. It turns on the host's IP forwarding unless
# told not to, even with no bridge.
package=docker.io binary=dockerd measured=20.10.24+dfsg1-1+deb12u1+b6
rows='
default     | docker, default profile               | root | 1 1 0 1 | 0
eperm       | docker, `PROFILE`                     | root | 1 1 1 1 | 0
kill-ptrace | docker, `PROFILE` with kill at ptrace | root | 1 1 — — | 159
'
source "$(dirname "$0")/lib.sh"

recipe() {
  hide=(/etc/docker /opt)
  daemon "dockerd --iptables=false --ip-masq=false --bridge=none --ip-forward=false" \
    "docker version"
  run_readme docker
}

run_recipe
