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
set -uo pipefail
own_pid_namespace=
if [ "$1" = --own-pid-namespace ]; then
  own_pid_namespace=1
  shift
fi
work=$1 outs=$2
# shellcheck source=/dev/null  # the run's environment, from run.sh
source "$3"

# The plan's steps, the rows they measure and their first lines, and the
# set-up's hooks that run. The names are long so that no command's own
# variable meets them.
declare -A confprobe_hooks=()
confprobe_steps=() confprobe_rows=() confprobe_lines=() confprobe_setup=-
while IFS=$'\t' read -r key a b _ d _; do
  case $key in
    setup) confprobe_setup=$a ;;
    hook) confprobe_hooks[$a]=1 ;;
    step) confprobe_steps+=("$a") confprobe_lines[a]=$b confprobe_rows[a]=$d ;;
  esac
done <"$work/plan"
unset key a b d

# A line of the run's log.
log() {  # WORDS...
  printf '%s\n' "$*" >>"$outs/log"
}

# ---- Daemons the commands take as running ---------------------------------------

daemons=()

# Starts COMMAND in the background and waits up to 300 tries of READY,
# a tenth of a second apart, for READY to succeed, and no longer than the
# daemon lives; the daemon is stopped when the run ends.
start_daemon() {  # LOG READY -- COMMAND...
  local daemon_log=$1 ready=$2 tries why="did not come up"
  shift 3
  "$@" >"$outs/$daemon_log" 2>&1 &
  daemons+=($!)
  for ((tries = 300; tries > 0; tries--)); do
    "$ready" >/dev/null 2>&1 && return 0
    if ! kill -0 "${daemons[-1]}" 2>/dev/null; then
      why="ended before it answered"
      break
    fi
    [ "$tries" -eq 1 ] || sleep 0.1
  done
  echo "the daemon $why: $*" >"$outs/stopped"
  tail -n 20 "$outs/$daemon_log" >>"$outs/stopped"
  return 1
}

# A dockerd of the test's own at the usual socket, for a set-up's
# before_commands: off the network, with no bridge, no rules in iptables and
# no IP forwarding, which it would otherwise turn on for the whole host. Its
# set-up's plan gives it a fresh /etc/docker and /opt.
start_dockerd() {
  start_daemon dockerd.log dockerd_ready -- \
    dockerd --iptables=false --ip-masq=false --bridge=none --ip-forward=false
}
dockerd_ready() {
  docker version
}

# A drop-in of the test's own for the unit UNIT of a service manager, in
# DIR, the manager's runtime folder of units (/run/systemd/system, or a
# user's $XDG_RUNTIME_DIR/systemd/user): its [Service] lines LINE..., for
# what the test gives the service that the commands cannot (their
# settings), and which unit_dropin_remove takes away again.
unit_dropin() {  # DIR UNIT LINE...
  local dir=$1/$2.d
  shift 2
  mkdir -p "$dir" && printf '%s\n' '[Service]' "$@" >"$dir/confprobe-test.conf"
}
unit_dropin_remove() {  # DIR UNIT
  rm -f "$1/$2.d/confprobe-test.conf"
  rmdir "$1/$2.d" 2>/dev/null
  return 0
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
  [ -z "${confprobe_hooks[after_commands]:-}" ] && [ ${#daemons[@]} -eq 0 ] && hook=""
  [ -z "$hook" ] || log "start after $EPOCHREALTIME"
  if [ -n "${confprobe_hooks[after_commands]:-}" ]; then
    after_commands "$work"
    hook=$?
  fi
  if [ ${#daemons[@]} -gt 0 ]; then
    kill "${daemons[@]}"
    wait "${daemons[@]}"
  fi
  [ -z "$hook" ] || log "end after $hook $EPOCHREALTIME"
  [ -z "$own_pid_namespace" ] || name_what_is_left
  exit "$status"
}
trap finish EXIT

# ---- The commands ---------------------------------------------------------------

if [ "$confprobe_setup" != - ]; then
  # shellcheck source=/dev/null  # a confinement's own set-up
  source "$confprobe_setup"
fi
if [ -n "${confprobe_hooks[before_commands]:-}" ]; then
  log "start before $EPOCHREALTIME"
  before_commands "$work"
  confprobe_status=$?
  log "end before $confprobe_status $EPOCHREALTIME"
  [ "$confprobe_status" -eq 0 ] || exit "$confprobe_status"
fi
for confprobe_step in "${confprobe_steps[@]}"; do
  log "start $confprobe_step $EPOCHREALTIME"
  if [ "${confprobe_rows[confprobe_step]}" != - ]; then
    # shellcheck source=/dev/null  # a step of the commands file under test
    source "$work/steps/$confprobe_step.sh" >"$outs/$confprobe_step.out" 2>"$outs/$confprobe_step.err"
    confprobe_status=$?
    echo "$confprobe_status" >"$outs/$confprobe_step.status"
  else
    # shellcheck source=/dev/null
    source "$work/steps/$confprobe_step.sh"
    confprobe_status=$?
  fi
  log "end $confprobe_step $confprobe_status $EPOCHREALTIME"
  if [ "$confprobe_status" -ne 0 ] && [ "${confprobe_rows[confprobe_step]}" = - ]; then
    printf 'line %s of commands.sh failed with status %s\n' \
      "${confprobe_lines[confprobe_step]}" "$confprobe_status" >"$outs/stopped"
    exit "$confprobe_status"
  fi
done
exit 0
