#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a confinement's commands as a user pastes them into a shell: the
# steps that plan.sh cut commands.sh into, sourced in turn by this one
# shell, which keeps their variables, functions and folder. As under
# `set -e`, a step that fails and measures no row ends the run; a row's
# step has its output, error output and status in files of its own, and
# the run goes on. run.sh starts this inside the test's namespaces, as
# whoever the run is for, from the folder the commands run in, with an
# empty environment: the run's own is in ENV, which this sources first.
#
#   steps.sh [--own-pid-namespace] DIR OUTS ENV
#
# DIR holds the plan, its steps and the set-up (plan.sh). OUTS/log gets a
# line "start N TIME" as step N starts and "end N STATUS TIME" as it ends,
# and the same for the set-up's hooks around the commands ("before",
# "after"), so that a run ended from outside (a hang, ended by timeout)
# shows the step it was in. A row's step N leaves OUTS/N.out, N.err and
# N.status; OUTS/stopped says why a run ended early, and in a pid
# namespace of the commands' own, OUTS/left-processes what they left
# running. The commands run with `set -uo pipefail`, as they always have.
#
# Then, for each 32-bit door into the kernel that the run's environment
# names in confprobe_doors (i386, x32, arm), the commands run again, from
# a new empty folder (OUTS/DOOR/here) and with the set-up's hooks as they are, with
# that door's probe (confprobe-DOOR, installed beside the probe) in the
# probe's place wherever it is installed: what a user does to measure a
# door, every command as it stands, so that an image or a root that a
# command makes holds the door's probe too. Their outputs go to OUTS/DOOR,
# their log lines name the step DOOR:N, and a step that fails and measures
# no row ends that door's pass (OUTS/DOOR/stopped says which), not the run.
# The plan's values come from plan_load, which shellcheck cannot follow.
# shellcheck disable=SC2154
set -uo pipefail
own_pid_namespace=
if [ "$1" = --own-pid-namespace ]; then
  own_pid_namespace=1
  shift
fi
work=$1 outs=$2
# shellcheck source=/dev/null  # the run's environment, from run.sh
source "$3"

# The plan, and what the set-up's hooks may call (hooks.sh), beside this
# file: run.sh copies them into the run's folder, where a user's run can
# read them. The plan's names are long so that no command's own variable
# meets them.
confprobe_harness=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=plan-file.sh
source "$confprobe_harness/plan-file.sh"
plan_load "$work/plan" || exit 1
# shellcheck source=hooks.sh
source "$confprobe_harness/hooks.sh"

# A line of the run's log.
log() {  # WORDS...
  printf '%s\n' "$*" >>"$outs/log"
}

# In a pid namespace of the commands' own, whatever runs now but its first
# process, this script and the ps that lists them was left by them: named
# in OUTS/left-processes. What is on its way out gets a few seconds.
name_what_is_left() {
  local left tries
  for ((tries = 50; tries > 0; tries--)); do
    ps -e -o pid=,ppid=,stat=,args= >"$outs/processes"
    left=$(awk -v me=$$ '$1 != 1 && $1 != me && $3 !~ /^Z/ && !($2 == me && $4 == "ps")' "$outs/processes")
    [ -n "$left" ] || return 0
    [ "$tries" -eq 1 ] || sleep 0.1
  done
  printf '%s\n' "$left" >"$outs/left-processes"
}

# The set-up's hook after the commands, and its daemons stopped, however
# the run ends but by a signal. What else the commands left running is
# theirs, and the judge's: this waits for the daemons alone.
finish() {
  local status=$? hook=0
  [ -z "${plan_hooks[after_commands]:-}" ] && [ ${#daemons[@]} -eq 0 ] && hook=""
  [ -z "$hook" ] || log "start after $EPOCHREALTIME"
  if [ -n "${plan_hooks[after_commands]:-}" ]; then
    after_commands "$work"
    hook=$?
  fi
  if [ ${#daemons[@]} -gt 0 ]; then
    kill "${daemons[@]}"
    wait "${daemons[@]}"
  fi
  [ -z "$hook" ] || log "end after $hook $EPOCHREALTIME"
  [ -z "$own_pid_namespace" ] || name_what_is_left
  [ -z "${confprobe_fifo:-}" ] || rm -f "$confprobe_fifo"
  exit "$status"
}
trap finish EXIT

# ---- The commands ---------------------------------------------------------------

# The places the probe is installed in for the commands: root's
# /usr/local (the run's own), and the home's (make install PREFIX=~/.local).
confprobe_installed=()
[ "$EUID" -ne 0 ] || [ ! -f /usr/local/bin/confprobe ] || confprobe_installed+=(/usr/local/bin/confprobe)
[ ! -f "$HOME/.local/bin/confprobe" ] || confprobe_installed+=("$HOME/.local/bin/confprobe")
# The door's probe in the probe's place, or the probe back: over a file of
# the run's own (the home's) by a copy; over /usr/local's, a layer that the
# judge reads, by a bind mount in the run's own mount namespace, which the
# commands' daemons share, and which ends with the run.
confprobe_native=$outs/confprobe.native
door_in_place() {  # DOOR | -
  local place
  for place in "${confprobe_installed[@]}"; do
    if [ "$place" = /usr/local/bin/confprobe ]; then
      ! mountpoint -q "$place" || umount -n "$place" || return 1
      [ "$1" = - ] || mount -n --bind "$place-$1" "$place" || return 1
    elif [ "$1" = - ]; then
      cp "$confprobe_native" "$place" || return 1
    else
      [ -f "$confprobe_native" ] || cp "$place" "$confprobe_native" || return 1
      cp "$place-$1" "$place" || return 1
    fi
  done
}

# How long each row's step took in the commands' own pass, in seconds.
declare -A confprobe_took=()
# The processes that hang from PID, PID among them.
confprobe_tree() {  # PID...
  ps -e -o pid=,ppid= | awk -v roots="$*" '
    BEGIN { n = split(roots, r, " "); for (i = 1; i <= n; i++) keep[r[i]] = 1 }
    { parent[$1] = $2 }
    END {
      do {
        more = 0
        for (p in parent) if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; more = 1 }
      } while (more)
      for (p in keep) print p
    }'
}
# A row's step of a door's pass that hangs costs that row alone: after
# SECONDS, what the step started (the shell's children since BEFORE, and
# theirs) is ended, and STEP.hung says after how long. The watch ends with
# the step. It waits in read, on a FIFO that nothing writes, so that it
# starts no process: a sleep of its own, started just as the step ended
# and the watch with it, outlived them.
confprobe_fifo=$outs/watch.fifo
confprobe_watch() {  # SECONDS STEP BEFORE
  local roots=() pid
  trap 'exit 0' TERM
  exec 3<>"$confprobe_fifo" || exit 0
  ! read -r -t "$1" -u 3 _ || exit 0
  trap '' TERM
  echo "$1" >"$confprobe_outs/$2.hung"
  for pid in $(ps -o pid= --ppid $$); do
    [ "$pid" = "$BASHPID" ] || [[ " $3 " == *" $pid "* ]] || roots+=("$pid")
  done
  [ ${#roots[@]} -gt 0 ] || exit 0
  mapfile -t roots < <(confprobe_tree "${roots[@]}")
  kill -TERM "${roots[@]}" 2>/dev/null
  # Five seconds for them to end, polled in read as above; then a kill.
  local tries
  for ((tries = 50; tries > 0; tries--)); do
    kill -0 "${roots[@]}" 2>/dev/null || exit 0
    ! read -r -t 0.1 -u 3 _ || exit 0
  done
  kill -KILL "${roots[@]}" 2>/dev/null
  exit 0
}

if [ "$plan_setup" != - ]; then
  # shellcheck source=/dev/null  # a confinement's own set-up
  source "$plan_setup"
fi
if [ -n "${plan_hooks[before_commands]:-}" ]; then
  log "start before $EPOCHREALTIME"
  before_commands "$work"
  confprobe_status=$?
  log "end before $confprobe_status $EPOCHREALTIME"
  [ "$confprobe_status" -eq 0 ] || exit "$confprobe_status"
fi
# A row's step and a check of the test's own keep their output, error
# output and status, and the run goes on; any other step that fails ends
# the run, or a door's pass. The steps are sourced at the top level, as
# commands pasted into a shell are, never in a function.
[ -z "${confprobe_doors:-}" ] || mkfifo "$confprobe_fifo" || exit
for confprobe_pass in - ${confprobe_doors:-}; do
  confprobe_outs=$outs confprobe_prefix=""
  if [ "$confprobe_pass" != - ]; then
    confprobe_outs=$outs/$confprobe_pass confprobe_prefix=$confprobe_pass:
    mkdir -p "$confprobe_outs/here"
    if ! door_in_place "$confprobe_pass"; then
      echo "the door's probe could not be put in the probe's place" >"$confprobe_outs/stopped"
      break
    fi
    cd "$confprobe_outs/here" || exit
  fi
  for confprobe_step in "${plan_steps[@]}"; do
    # A step that checks a sandbox armed runs in the commands' own pass
    # alone: what it checks is the runner's context, which is the same
    # whichever door the probe's calls come through.
    [ "$confprobe_pass" = - ] || [ "${plan_step_armed[confprobe_step]}" = - ] || continue
    log "start $confprobe_prefix$confprobe_step $EPOCHREALTIME"
    if [ "${plan_step_row[confprobe_step]}" != - ] || [ "${plan_step_check[confprobe_step]}" != - ]; then
      confprobe_watcher="" confprobe_start=${EPOCHREALTIME%.*}
      if [ "$confprobe_pass" != - ] && [ "${plan_step_row[confprobe_step]}" != - ]; then
        # Four times as long as through the native door, and a minute. The
        # shell's children are read here: a background command's words are
        # expanded after its fork, while the step may have begun.
        confprobe_before=$(ps -o pid= --ppid $$ | tr '\n' ' ')
        confprobe_watch $((4 * ${confprobe_took[$confprobe_step]:-$plan_limit} + ${confprobe_door_grace:-60})) \
          "$confprobe_step" "$confprobe_before" &
        confprobe_watcher=$!
      fi
      # shellcheck source=/dev/null  # a step of the commands file under test
      source "$work/steps/$confprobe_step.sh" >"$confprobe_outs/$confprobe_step.out" \
        2>"$confprobe_outs/$confprobe_step.err"
      confprobe_status=$?
      if [ -n "$confprobe_watcher" ]; then
        kill "$confprobe_watcher" 2>/dev/null
        wait "$confprobe_watcher"
      fi
      [ "$confprobe_pass" != - ] || confprobe_took[$confprobe_step]=$((${EPOCHREALTIME%.*} - confprobe_start))
      echo "$confprobe_status" >"$confprobe_outs/$confprobe_step.status"
    else
      # shellcheck source=/dev/null
      source "$work/steps/$confprobe_step.sh"
      confprobe_status=$?
    fi
    log "end $confprobe_prefix$confprobe_step $confprobe_status $EPOCHREALTIME"
    if [ "$confprobe_status" -ne 0 ] && [ "${plan_step_row[confprobe_step]}" = - ] &&
      [ "${plan_step_check[confprobe_step]}" = - ]; then
      printf 'line %s of commands.sh failed with status %s\n' \
        "${plan_step_first[confprobe_step]}" "$confprobe_status" >"$confprobe_outs/stopped"
      [ "$confprobe_pass" != - ] || exit "$confprobe_status"
      break
    fi
  done
done
[ -z "${confprobe_doors:-}" ] || door_in_place - || exit
exit 0
