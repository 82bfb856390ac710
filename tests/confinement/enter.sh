#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs COMMAND in a private mount namespace (and, with --cgroup-namespace,
# a cgroup namespace), set up as the options say, so that whatever the
# tools mount or write in the places given a tmpfs is gone with the
# namespace. COMMAND keeps this script's pid: it joins the cgroups first,
# and unshare and this script each exec what comes next.
#
#   enter.sh [OPTION]... -- COMMAND...
#
#   --join FILE                    write our pid to the cgroup.procs FILE first
#   --cgroup-namespace             and root a new cgroup namespace there
#   --remount TARGET FSTYPE OPTS   mount a cgroup hierarchy afresh
#   --tmpfs DIR                    a fresh tmpfs over DIR
#   --bind SOURCE TARGET           a bind mount
#   --install BUILD PREFIX         cmake --install BUILD into PREFIX
#   --hook FILE ARG                source FILE and call namespace_setup ARG
#
# util-linux's mount records its mounts under /run/mount unless given -n,
# and the first record would create that folder on the host's /run before
# the tmpfs hides it.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  args=("$@") unshare_options=()
  while [ "$1" != -- ]; do
    case $1 in
      --join) echo $$ >"$2"; shift 2 ;;
      --cgroup-namespace) unshare_options+=(-C); shift ;;
      --remount) shift 4 ;;
      --tmpfs) shift 2 ;;
      --bind | --install | --hook) shift 3 ;;
      *) echo "enter.sh: unknown option $1" >&2; exit 2 ;;
    esac
  done
  exec unshare -m "${unshare_options[@]}" --propagation private bash "$0" --inside "${args[@]}"
fi

shift
while [ "$1" != -- ]; do
  case $1 in
    --join) shift 2 ;;
    --cgroup-namespace) shift ;;
    --remount)
      umount -n "$2"
      mount -n -t "$3" -o "$4" "$3" "$2"
      shift 4
      ;;
    --tmpfs) mount -n -t tmpfs tmpfs "$2"; shift 2 ;;
    --bind) mount -n --bind "$2" "$3"; shift 3 ;;
    --install) cmake --install "$2" --prefix "$3" >/dev/null; shift 3 ;;
    --hook)
      # shellcheck source=/dev/null  # a confinement's own set-up
      source "$2"
      namespace_setup "$3"
      shift 3
      ;;
  esac
done
shift
exec "$@"
