#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs COMMAND in namespaces of its own, set up as the options say, so that
# what the tools write lands where the test alone sees it: in a layer of
# the test's over each place they may write, whose upper folder, after the
# run, holds exactly what the run wrote there. COMMAND keeps this script's
# pid: it joins the cgroups first, and unshare and this script each exec
# what comes next.
#
#   enter.sh [OPTION]... -- COMMAND...
#
#   --join FILE                    write our pid to the cgroup.procs FILE first
#   --cgroup-namespace             and root a new cgroup namespace there
#   --network-namespace            a network namespace of its own, loopback up
#   --remount TARGET FSTYPE OPTS   mount a cgroup hierarchy afresh
#   --layer DIR LAYERS             an overlay over DIR, its writes in LAYERS
#   --fresh DIR LAYERS             DIR starts empty, and its folder in LAYERS is it
#   --over DIR LOWER LAYERS        the same, over what LOWER holds
#   --tmpfs DIR                    a bare tmpfs over DIR, judged by nobody
#   --keep DIR                     DIR as it is, under any layer: the test's own
#                                  folders, or the host's that the set-up names
#                                  (its mount point made where a fresh place
#                                  lacks it; run.sh takes it away again)
#   --bind SOURCE TARGET           a bind mount, after the layers
#   --hook FILE ARG                source FILE (a set-up, after hooks.sh) and
#                                  call namespace_setup ARG
#
# Layers, fresh layers and tmpfs are mounted in the order given, so a
# place inside another is given after it. A layer's upper and work folders
# are LAYERS/NAME/upper and LAYERS/NAME/work, NAME being DIR with "/" as
# "_" (see layer_options in tests/lib/machine.sh). util-linux's mount records its
# mounts under /run/mount unless given -n, and the first record would
# create that folder on the host's /run.
set -euo pipefail

# How many words OPTION takes, itself included, in `width`: set, not
# printed, as a subshell for each option costs a process, and where the
# processor is emulated a tenth of a second.
width() {  # OPTION
  case $1 in
    --cgroup-namespace | --network-namespace) width=1 ;;
    --join | --tmpfs | --keep) width=2 ;;
    --layer | --fresh | --bind | --hook) width=3 ;;
    --remount | --over) width=4 ;;
    *) echo "enter.sh: unknown option $1" >&2; return 2 ;;
  esac
}

if [ "${1:-}" != --inside ]; then
  args=("$@") unshare_options=()
  while [ "$1" != -- ]; do
    width "$1" || exit 2
    case $1 in
      --join) echo $$ >"$2" ;;
      --cgroup-namespace) unshare_options+=(-C) ;;
      --network-namespace) unshare_options+=(-n) ;;
    esac
    shift "$width"
  done
  exec unshare -m "${unshare_options[@]}" --propagation private bash "$0" --inside "${args[@]}"
fi
shift

# The folders of every layer are made, and LAYERS and the kept folders held
# open, before the first layer is mounted: they may lie in a place that a
# layer covers (the test's folder in /tmp), and an upper folder must not
# lie in a layer.
declare -A layers_fd=()
hold_layers() {  # OPTION...
  local dir layers places=() uppers=() made=() marks=() owner mode fd i
  local -A owners=() modes=()
  while [ "$1" != -- ]; do
    dir="" layers=""
    case $1 in
      --layer) dir=$2 layers=$3 ;;
      --fresh)
        dir=$2 layers=$3
        marks+=("$layers/${dir//\//_}/fresh")
        ;;
      --over) dir=$2 layers=$4 ;;
      --keep)
        # Held open before any layer hides it, and bound back over it after.
        exec {fd}<"$2"
        kept+=("$2") kept_fds+=("$fd")
        ;;
    esac
    width "$1"
    shift "$width"
    [ -n "$dir" ] || continue
    places+=("$dir") uppers+=("$layers/${dir//\//_}/upper")
    made+=("$layers/${dir//\//_}/upper" "$layers/${dir//\//_}/work")
    layers_fd[$layers]=""
  done
  [ ${#places[@]} -gt 0 ] || return 0
  # The top of a layer is its upper folder, which takes the place's owner
  # and mode (/tmp's 1777, say): one command for each owner and for each
  # mode, not three for each layer, which cost seconds where the processor
  # is emulated.
  mkdir -p "${made[@]}"
  [ ${#marks[@]} -eq 0 ] || touch -- "${marks[@]}"
  for layers in "${!layers_fd[@]}"; do
    exec {fd}<"$layers"
    layers_fd[$layers]=$fd
  done
  i=0
  while read -r owner mode; do
    owners[$owner]+=" $i" modes[$mode]+=" $i"
    i=$((i + 1))
  done < <(stat -c '%u:%g %a' -- "${places[@]}")
  [ "$i" -eq ${#places[@]} ] || { echo "enter.sh: cannot stat ${places[*]}" >&2; return 1; }
  for owner in "${!owners[@]}"; do
    # shellcheck disable=SC2086  # the indexes, one word each
    on_uppers chown "$owner" ${owners[$owner]}
  done
  for mode in "${!modes[@]}"; do
    # shellcheck disable=SC2086
    on_uppers chmod "$mode" ${modes[$mode]}
  done
}
# COMMAND ARGUMENT on the upper folders of hold_layers' INDEXES.
on_uppers() {  # COMMAND ARGUMENT INDEX...
  local command=$1 argument=$2 i targets=()
  shift 2
  for i; do targets+=("${uppers[i]}"); done
  "$command" "$argument" -- "${targets[@]}"
}
kept=() kept_fds=()
hold_layers "$@"

# An overlay over DIR whose lower is LOWER; with no LOWER, DIR starts empty
# and is the upper folder itself, so that what the tools write there is on
# the test's own file system (containerd's snapshots are overlays, whose
# upper folder may not lie in an overlay).
overlay() {  # DIR LOWER LAYERS
  local held=/proc/self/fd/${layers_fd[$3]}
  local name=${1//\//_}
  if [ -z "$2" ]; then
    mount -n --no-canonicalize --bind "$held/$name/upper" "$1"
  else
    mount -n -t overlay overlay \
      -o "lowerdir=$2,upperdir=$held/$name/upper,workdir=$held/$name/work" "$1"
  fi
}

later=()
while [ "$1" != -- ]; do
  case $1 in
    --network-namespace) ip link set lo up ;;
    --remount)
      umount -n "$2"
      mount -n -t "$3" -o "$4" "$3" "$2"
      # Where cgroup v2 has controllers (cgroup v2 alone), the namespace's
      # root cgroup, the test's own, holds no process, so that the tools
      # may hand controllers down below it: the commands run in a leaf.
      if [ "$3" = cgroup2 ] && [ -n "$(cat "$2/cgroup.controllers")" ]; then
        mkdir -p "$2/confprobe-test"
        echo $$ >"$2/confprobe-test/cgroup.procs"
      fi
      ;;
    --layer) overlay "$2" "$2" "$3" ;;
    --fresh) overlay "$2" "" "$3" ;;
    --over) overlay "$2" "$3" "$4" ;;
    --tmpfs) mount -n -t tmpfs tmpfs "$2" ;;
    --bind | --hook) later+=("$1" "$2" "$3") ;;
  esac
  width "$1"
  shift "$width"
done
shift
for fd in "${layers_fd[@]}"; do exec {fd}<&-; done
for i in "${!kept[@]}"; do
  fd=${kept_fds[i]}
  [ -d "${kept[i]}" ] || mkdir -p "${kept[i]}"
  mount -n --no-canonicalize --bind "/proc/self/fd/$fd" "${kept[i]}"
  exec {fd}<&-
done
set -- "${later[@]}" -- "$@"
while [ "$1" != -- ]; do
  case $1 in
    --bind) mount -n --bind "$2" "$3" ;;
    --hook)
      # The set-up's namespace_setup, with the helpers every phase has
      # (hooks.sh). Where it fails, the run's log says so, since no step
      # of the commands will.
      # shellcheck source=hooks.sh
      source "$(dirname "${BASH_SOURCE[0]}")/hooks.sh"
      # shellcheck source=/dev/null  # a confinement's own set-up
      source "$2"
      # Under set -e, as it always ran: its first command that fails ends
      # it, and this script, whose EXIT trap then says so.
      trap 'echo "enter.sh: the set-up'"'"'s namespace_setup failed with status $?" >&2' EXIT
      namespace_setup "$3"
      trap - EXIT
      ;;
  esac
  shift 3
done
shift
exec "$@"
