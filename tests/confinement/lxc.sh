#!/usr/bin/env bash
# LXC's lxc-execute: an application container whose root file system holds
# only the probe, under LXC's own seccomp policies.
source "$(dirname "$0")/lib.sh"

recipe() {
  mkdir -p "$work/root"
  cp "$probe" "$work/root/probe"
  # LXC's policy format, version 2: a denylist of calls and their actions.
  printf '2\ndenylist\nbpf errno 1\nkeyctl errno 1\nptrace errno 1\n' >"$work/eperm.seccomp"
  printf '2\ndenylist\nbpf errno 1\nkeyctl errno 1\nptrace kill\n' >"$work/kill.seccomp"
  local policy
  for policy in none common eperm kill; do
    {
      echo "lxc.uts.name = probe"
      echo "lxc.rootfs.path = dir:$work/root"
      echo "lxc.net.0.type = empty"
      echo "lxc.log.file = $work/lxc.log"
      case $policy in
        none) ;;
        common) echo "lxc.seccomp.profile = /usr/share/lxc/config/common.seccomp" ;;
        *) echo "lxc.seccomp.profile = $work/$policy.seccomp" ;;
      esac
    } >"$work/$policy.conf"
  done
  # LXC keeps locks under /run/lxc and moves itself into an lxc.pivot
  # cgroup in every hierarchy; with a bare tmpfs over /sys/fs/cgroup it
  # finds no hierarchy and makes no cgroup. The probe is not pid 1: LXC's
  # own init is.
  local lxc=(private_mounts /run /sys/fs/cgroup --
    timeout 60 lxc-execute --name probe --lxcpath "$work")
  expect "no policy" 0 "$(lines 22 22 0 2)" -- \
    "${lxc[@]}" --rcfile "$work/none.conf" -- /probe
  # common.seccomp refuses module loading and kexec, not the probes.
  expect "common.seccomp" 0 "$(lines 22 22 0 2)" -- \
    "${lxc[@]}" --rcfile "$work/common.conf" -- /probe
  expect "EPERM denylist" 0 "$(lines 1 1 1 2)" -- \
    "${lxc[@]}" --rcfile "$work/eperm.conf" -- /probe
  expect "kill at ptrace keeps the earlier lines" 159 \
    "$(lines 1 1 1 2 | first 2)" -- \
    "${lxc[@]}" --rcfile "$work/kill.conf" -- /probe
}

run_recipe
