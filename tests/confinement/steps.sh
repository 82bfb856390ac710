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
  exit "$status"
}
trap finish EXIT

# ---- The commands ---------------------------------------------------------------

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
# it.
for confprobe_step in "${plan_steps[@]}"; do
  log "start $confprobe_step $EPOCHREALTIME"
  if [ "${plan_step_row[confprobe_step]}" != - ] || [ "${plan_step_check[confprobe_step]}" != - ]; then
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
  if [ "$confprobe_status" -ne 0 ] && [ "${plan_step_row[confprobe_step]}" = - ] &&
    [ "${plan_step_check[confprobe_step]}" = - ]; then
    printf 'line %s of commands.sh failed with status %s\n' \
      "${plan_step_first[confprobe_step]}" "$confprobe_status" >"$outs/stopped"
    exit "$confprobe_status"
  fi
done
exit 0
