#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a confinement's commands file as it stands, as a user would paste it
# into a shell, and keeps what each command after a line "# row: ID" prints
# and how it ends. Run by run.sh inside the test's namespaces, as whoever
# the rows are measured as, from the folder the commands are to run in.
#
#   drive.sh [--own-pid-namespace] COMMANDS OUTS WORK [SETUP]
#
# For the Nth such command, OUTS/N.out, N.err and N.status, and a line
# "N<tab>ID<tab>COMMAND" in OUTS/labels; OUTS/at holds the number of the
# line that runs. As under `set -e`, a failing
# command that is no row's stops the run, and OUTS/stopped says where. SETUP,
# the test's own set-up, may define before_commands and after_commands, run
# around the commands with the test's folder WORK; daemons started with
# start_daemon are stopped after.
set -uo pipefail
own_pid_namespace=
if [ "$1" = --own-pid-namespace ]; then
  own_pid_namespace=1
  shift
fi
commands=$1 outs=$2 work=$3 setup=${4:-}

# ---- Where each row's command is --------------------------------------------

# A row's command runs from the line after its marker to the first line at
# which it is a whole command to bash and does not go on with "\", "|",
# "&&" or "||". One line "START END ID" for each marker.
row_extents() {
  local n=0 line id="" start=0 text=""
  while IFS= read -r line; do
    n=$((n + 1))
    if [[ $line =~ ^#\ row:\ ([a-z0-9-]+)$ ]]; then
      id=${BASH_REMATCH[1]} start=$((n + 1)) text=
      continue
    fi
    [ -n "$id" ] || continue
    # Comments and blank lines before the command are not part of it.
    if [ -z "$text" ] && [[ $line =~ ^[[:space:]]*(#.*)?$ ]]; then
      start=$((n + 1))
      continue
    fi
    text+=$line$'\n'
    if ! [[ $line =~ (\\|\||&&)$ ]] && bash -n <<<"$text" 2>/dev/null; then
      echo "$start $n $id"
      id=
    fi
  done <"$commands"
}

starts=() ends=() ids=()
while read -r start end id; do
  starts+=("$start") ends+=("$end") ids+=("$id")
done < <(row_extents)

# ---- Keeping each row's output apart -------------------------------------------

exec {saved_out}>&1 {saved_err}>&2
at_command= # the command of the commands file that runs, its line in OUTS/at
current=-1  # the row whose command is running, by its index
next=0      # the next row to come

close_row() {  # STATUS
  echo "$1" >"$outs/$((current + 1)).status"
  exec 1>&"$saved_out" 2>&"$saved_err"
  current=-1
}

# Before each command at the top of the commands file: a row's command
# starts, or the one that ran has ended, with status STATUS.
on_debug() {  # STATUS LINE
  [ "${FUNCNAME[1]}" = source ] && [ "$BASH_SUBSHELL" -eq 0 ] || return 0
  # Where the commands are, for a run that is ended from outside (timeout).
  # The exit trap that such an end runs comes here again with the command
  # that was running, as at line 1: the same command keeps its line.
  if [ "$BASH_COMMAND" != "$at_command" ]; then
    at_command=$BASH_COMMAND
    echo "$2" >"$outs/at"
  fi
  if [ "$current" -ge 0 ] && [ "$2" -gt "${ends[current]}" ]; then
    close_row "$1"
  fi
  if [ "$current" -lt 0 ] && [ "$next" -lt "${#starts[@]}" ] &&
    [ "$2" -ge "${starts[next]}" ] && [ "$2" -le "${ends[next]}" ]; then
    current=$next
    next=$((next + 1))
    printf '%s\t%s\t%s\n' "$next" "${ids[current]}" \
      "$(sed -n "${starts[current]},${ends[current]}{s/ *\\\\$//;p}" "$commands" | tr -s ' \n' ' ')" >>"$outs/labels"
    exec 1>"$outs/$next.out" 2>"$outs/$next.err"
  fi
}

# A command failed where `set -e` would stop: a row's command is judged
# by its status; any other ends the run.
on_error() {  # STATUS LINE
  [ "$current" -lt 0 ] || return 0
  [ "$BASH_SUBSHELL" -eq 0 ] || exit "$1"
  printf 'line %s of %s failed with status %s\n' "$2" "${commands##*/}" "$1" >"$outs/stopped"
  exit "$1"
}

# ---- Daemons the commands take as running ---------------------------------------

daemons=()

# Starts COMMAND in the background and waits up to 30 s for the command
# READY to succeed; the daemon is stopped when the run ends.
start_daemon() {  # LOG READY -- COMMAND...
  local log=$1 ready=$2 tries
  shift 3
  "$@" >"$outs/$log" 2>&1 &
  daemons+=($!)
  for tries in $(seq 300 -1 1); do
    "$ready" >/dev/null 2>&1 && return 0
    [ "$tries" -eq 1 ] || sleep 0.1
  done
  echo "the daemon did not come up: $*" >"$outs/stopped"
  tail -n 20 "$outs/$log" >>"$outs/stopped"
  return 1
}

finish() {
  local status=$?
  trap - DEBUG ERR
  [ "$current" -lt 0 ] || close_row "$status"
  if declare -F after_commands >/dev/null; then after_commands "$work"; fi
  [ ${#daemons[@]} -eq 0 ] || kill "${daemons[@]}"
  wait
  [ -z "$own_pid_namespace" ] || name_what_is_left
  exit "$status"
}

# In a pid namespace of the commands' own, whatever runs now but its first
# process, this script and what this script runs was left by them: named
# in OUTS/left-processes. What is on its way out gets a few seconds.
name_what_is_left() {
  local left tries
  for tries in $(seq 50 -1 1); do
    ps -e -o pid=,ppid=,stat=,args= >"$outs/processes"
    left=$(awk -v me=$$ '$1 != 1 && $1 != me && $2 != me && $3 !~ /^Z/' "$outs/processes")
    [ -n "$left" ] || return 0
    [ "$tries" -eq 1 ] || sleep 0.1
  done
  printf '%s\n' "$left" >"$outs/left-processes"
}
trap finish EXIT

: >"$outs/labels"
if [ -n "$setup" ]; then
  # shellcheck source=/dev/null  # a confinement's own set-up
  source "$setup"
  # The hooks that the run left out (without_hooks in run.sh).
  if [ -f "$work/hooks-off" ]; then
    while read -r hook; do unset -f "$hook"; done <"$work/hooks-off"
  fi
fi
if declare -F before_commands >/dev/null; then before_commands "$work" || exit; fi
set -o functrace -o errtrace
trap 'on_debug $? "$LINENO"' DEBUG
trap 'on_error $? "$LINENO"' ERR
# shellcheck source=/dev/null  # the commands file under test
source "$commands"
# The last command may be a row's, whose status is judged, not the run's.
status=$?
if [ "$current" -ge 0 ]; then
  close_row "$status"
  status=0
fi
exit "$status"
