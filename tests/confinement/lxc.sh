#!/usr/bin/env bash
# LXC's lxc-execute: an application container whose root file system holds
# only the probe, under LXC's own seccomp policies.
package=lxc binary=lxc-execute measured=1:5.0.2-1+deb12u4
rows='
none        | LXC (lxc-execute), no policy       | root | 22 22 0 2 | 0
common      | LXC, its `common.seccomp`          | root | 22 22 0 2 | 0
eperm       | LXC, denylist refusing the three   | root | 1 1 1 2   | 0
kill-ptrace | LXC, denylist with kill at ptrace  | root | 1 1 — —   | 159
'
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
  # common.seccomp refuses module loading and kexec, not the probes.
  for policy in none common eperm; do
    check $policy -- "${lxc[@]}" --rcfile "$work/$policy.conf" -- /probe
  done
  check kill-ptrace -- "${lxc[@]}" --rcfile "$work/kill.conf" -- /probe
}

run_recipe
