#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The plan of a confinement's test, written before anything runs: its rows
# (merged with the host's), which runs it makes and as whom, what needs
# root and why, which of the set-up's hooks run and what the set-up asks
# for, and commands.sh split into the steps one shell sources in turn. The
# rule of who needs root lives here and nowhere else: the run (run.sh)
# follows the plan, CTest's labels and the booted hosts' allowed skips read
# it.
#
#   plan.sh FOLDER DIR [--host HOST] [--invoker root|user] [--session login|none]
#           [--prepare HOME]
#       writes DIR/plan and DIR/steps/N.sh; with --prepare, then calls the
#       set-up's prepare with DIR and HOME, and adds the settings it gives
#   plan.sh --label FOLDER
#       prints the CTest labels of the folder's test
#   plan.sh --recipe FOLDER
#       prints commands.sh as users read it: without the test's own checks
#       (each "# check: NAME" and the command after it), with the commands
#       that check a sandbox armed ("# armed: ID")
#
# HOST is the booted host the test runs on (tests/hosts/hosts), whose
# rows.HOST replace the rows they name; none here. INVOKER is who runs the
# test (by default whoever runs this); SESSION whether that user's login has
# a user manager and a session bus (by default whether $XDG_RUNTIME_DIR/bus
# is a socket), as a desktop's login or a booted host's has. --label plans
# for a user without root, in the session this has.
#
# The plan's file and the values it holds are tests/confinement/plan-file.sh's.
#
# A folder's setup.sh, the test's own set-up, defines hooks that run in
# the phases of a run; tests/confinement/hooks.sh says which run where, as
# whom, and what each may call.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../lib/rows.sh"
source "$here/plan-file.sh"
label="" recipe=""
if [ "$1" = --label ] || [ "$1" = --recipe ]; then
  label=1
  [ "$1" = --label ] || recipe=1
  folder=$(cd "$2" && pwd) dir=""
  shift 2
else
  folder=$(cd "$1" && pwd) dir=$2
  shift 2
fi
host="" invoker=user session=none prepare_home=""
[ "$EUID" -ne 0 ] || invoker=root
[ "$invoker" = root ] || [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] || session=login
[ -z "$label" ] || invoker=user
while [ $# -gt 0 ]; do
  case $1 in
    --host) host=$2 ;;
    --invoker) invoker=$2 ;;
    --session) session=$2 ;;
    --prepare) prepare_home=$2 ;;
    *) echo "plan.sh: no option $1" >&2 && exit 2 ;;
  esac
  shift 2
done
name=${folder##*/}

# ---- What the set-up declares ----------------------------------------------------

source "$here/hooks.sh"

setup=""
if [ -f "$folder/setup.sh" ]; then
  setup=$folder/setup.sh
  mapfile -t before_setup < <(declare -F | cut -d ' ' -f 3)
  # shellcheck source=/dev/null  # a confinement's own set-up
  source "$setup"
  # The set-up's own functions, and its hooks held to their phases' helpers.
  declare -A setup_functions=()
  while read -r function; do setup_functions[$function]=1; done < <(
    declare -F | cut -d ' ' -f 3 | grep -vxF -f <(printf '%s\n' "${before_setup[@]}"))
  check_hooks "$name" || exit 1
  # The runs read it from the plan's folder, which a user's run can read
  # wherever the source tree is.
  if [ -z "$label" ]; then cp "$setup" "$dir/setup.sh" && setup=$dir/setup.sh; fi
  for hook in prepare namespace_setup before_commands after_commands; do
    if declare -F "$hook" >/dev/null; then hooks[$hook]=1; fi
  done
  if declare -F plan >/dev/null; then plan; fi
fi

# ---- Who runs what, and what needs root ----------------------------------------

host_rows=""
if [ -n "$host" ] && [ -f "$folder/rows.$host" ]; then host_rows=$folder/rows.$host; fi
rows_here=$(list_rows "$folder/rows" ${host_rows:+"$host_rows"}) || exit 1
has_rows_of() {  # WHO
  local who found=1
  while IFS=$'\t' read -r _ _ who _; do
    [ "$who" != "$1" ] || found=0
  done <<<"$rows_here"
  return "$found"
}
runs=() skips=() root=()
if has_rows_of root; then
  if [ "$invoker" = root ]; then
    runs+=("root"$'\t'"as root, in namespaces of the test's own")
    root+=("root's run: its rows are root's")
  else
    while IFS=$'\t' read -r id _ who _; do
      [ "$who" != root ] || skips+=("row $id: run as root; sudo make check measures it")
    done <<<"$rows_here"
  fi
fi
if has_rows_of user; then
  if [ -n "${hooks[namespace_setup]:-}" ]; then
    root+=("the user's run: its set-up's namespace_setup makes what the user's run needs in its namespaces, as root")
  fi
  if [ "$invoker" = root ]; then
    runs+=("user"$'\t'"as an unused uid, in namespaces of the test's own")
  elif [ -n "${hooks[namespace_setup]:-}" ]; then
    skipped=${skipped:-"$name's set-up needs root, which makes its user's run; sudo make check runs it"}
  else
    runs+=("user"$'\t'"as the user who runs the test")
  fi
elif [ "$invoker" != root ]; then
  skipped=${skipped:-"running $name needs root: its rows are root's; sudo make check runs it"}
fi

# ---- The steps ------------------------------------------------------------------

# Whether TEXT is whole commands to bash, which defines, not runs, a function
# of it.
whole() {  # TEXT
  eval "confprobe_whole_commands() {
$1
}" 2>/dev/null
}

# commands.sh, cut into whole commands, each a step: lines that end with
# "\", "|", "&&" or "||", or that are no whole command yet, go on into the
# next; comment and blank lines between commands belong to none. A step
# after a line "# row: ID" measures that row; one after a line
# "# check: NAME" is the test's own check, which the recipe users read
# leaves out; one after a line "# armed: ID" runs the runner in row ID's
# confinement, with what that sandbox promises as --expect, and its record
# must answer as the row's probe did, every expectation met. Each step goes to DIR/steps/N.sh, and its lines, row, check
# and command (as one line, for the report) into the plan's arrays.
# shellcheck disable=SC2034  # written into the plan by write_plan
step_first=() step_last=() step_row=() step_check=() step_command=() step_armed=()
# shellcheck disable=SC2034  # the step_ arrays, for write_plan
split_steps() {  # COMMANDS DIR
  local n=0 step=0 line first=0 text="" id="" check="" command="" part marker=0 armed=""
  mkdir -p "$2/steps"
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    if [ -z "$text" ]; then
      if [[ $line =~ ^#\ (row|check|armed):\ ([a-z0-9-]+)$ ]]; then
        if [ -n "$id$check" ]; then
          echo "plan.sh: commands.sh's line $n is a second marker for one command" >&2
          return 1
        fi
        case ${BASH_REMATCH[1]} in
          row) id=${BASH_REMATCH[2]} ;;
          armed) id=${BASH_REMATCH[2]} armed=1 ;;
          check) check=${BASH_REMATCH[2]} ;;
        esac
        marker=$n
        continue
      fi
      [[ $line =~ ^[[:space:]]*(#.*)?$ ]] && continue
      first=$n
    fi
    text+=$line$'\n'
    # The command as one line, for the report: no "\" at a line's end, and
    # each run of blanks one space.
    part=${line%\\}
    read -r -a part <<<"$part"
    command+=" ${part[*]}"
    [[ $line =~ (\\|\||&&)$ ]] && continue
    whole "$text" || continue
    step=$((step + 1))
    printf '%s' "$text" >"$2/steps/$step.sh"
    step_first[step]=$first step_last[step]=$n step_row[step]=${id:--}
    step_check[step]=${check:--} step_command[step]=${command# } step_marker[step]=$marker
    step_armed[step]=${armed:--}
    text="" id="" check="" command="" marker=0 armed=""
  done <"$1"
  if [ -n "$text" ]; then
    echo "plan.sh: commands.sh ends inside the command of its line $first" >&2
    return 1
  fi
  if [ -n "$id$check" ]; then
    echo "plan.sh: commands.sh ends with a marker (${id:+row $id}${check:+check $check}), and no command after it" >&2
    return 1
  fi
}

# ---- The plan -------------------------------------------------------------------

if [ -n "$recipe" ]; then
  steps_dir=$(mktemp -d) && trap 'rm -rf "$steps_dir"' EXIT
  split_steps "$folder/commands.sh" "$steps_dir" || exit 1
  declare -A checks_line=()
  for step in "${!step_check[@]}"; do
    [ "${step_check[step]}" != - ] || continue
    for ((n = step_marker[step]; n <= step_last[step]; n++)); do checks_line[$n]=1; done
  done
  n=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [ -n "${checks_line[$n]:-}" ] || printf '%s\n' "$line"
  done <"$folder/commands.sh"
  exit 0
fi
if [ -n "$label" ]; then
  if [ -n "$skipped" ]; then echo "confinement;root"; else echo confinement; fi
  exit 0
fi

rows=$folder/rows
declare -A field=() host_field=()
rows_fields "$rows" field
measured=${field[measured]:-}
kernel=-
if [ -n "$host_rows" ]; then
  rows_fields "$host_rows" host_field
  measured=${host_field[measured]:-}
  kernel=${host_field[kernel]%% *}
fi
limit=240
# In a booted host the processor is emulated, and a daemon's start alone
# (rootless docker on Debian 13) takes minutes there: the bound is three
# times as long. The harness's own test of its checks (plants.sh) sets a
# short one.
[ -z "$host" ] || limit=720
# shellcheck disable=SC2034  # for write_plan
limit=${CONFPROBE_LIMIT:-$limit}
split_steps "$folder/commands.sh" "$dir" || exit 1
# A row that "varies" names must be one, or a misspelt id would pass for a
# mark.
for id in ${field[varies]:-}; do
  [[ $'\n'$rows_here == *$'\n'"$id"$'\t'* ]] ||
    { echo "plan.sh: $rows: varies names $id, which is no row" >&2; exit 1; }
done
row_id=() row_setting=() row_who=() row_values=() row_status=()
while IFS=$'\t' read -r id setting who bpf keyctl ptrace getpid status; do
  row_id+=("$id") row_setting+=("$setting") row_who+=("$who")
  row_values+=("$bpf $keyctl $ptrace $getpid") row_status+=("$status")
done <<<"$rows_here"
# The rows that answer otherwise through a 32-bit door into the kernel
# (rows.i386, rows.x32, rows.arm: the same lines as rows, for those rows
# alone; on a booted host, rows.HOST.DOOR over them); each must be a row of
# the folder's.
door_row_key=() door_row_values=() door_row_status=()
declare -A door_row=()
for door in i386 x32 arm; do
  for door_file in "$folder/rows.$door" ${host:+"$folder/rows.$host.$door"}; do
    [ -f "$door_file" ] || continue
    door_rows=$(list_rows "$door_file") || exit 1
    while IFS=$'\t' read -r id _ who bpf keyctl ptrace getpid status; do
      [ -n "$id" ] || continue
      awk -F '\t' -v id="$id" -v who="$who" '$1 == id && $3 == who { found = 1 } END { exit !found }' \
        <<<"$rows_here" || { echo "plan.sh: $door_file: $id ($who) is no row" >&2; exit 1; }
      door_row[$door/$id/$who]="$bpf $keyctl $ptrace $getpid"$'\t'"$status"
    done <<<"$door_rows"
  done
done
for key in "${!door_row[@]}"; do
  door_row_key+=("$key") door_row_values+=("${door_row[$key]%%$'\t'*}")
  door_row_status+=("${door_row[$key]#*$'\t'}")
done
run_who=() run_how=()
for run in "${runs[@]}"; do run_who+=("${run%%$'\t'*}") run_how+=("${run#*$'\t'}"); done
write_plan "$dir/plan.part" || exit 1
mv "$dir/plan.part" "$dir/plan"

# ---- Prepare --------------------------------------------------------------------

# The set-up's prepare, where the test runs, with what it may call: its
# settings reach every run's commands.
if [ -n "$prepare_home" ] && [ -z "$skipped" ] && [ -n "${hooks[prepare]:-}" ]; then
  settings=() paths=()
  # What prepare says goes on, and its last words, where it fails, into
  # this script's own last line.
  prepare "$dir" "$prepare_home" 2>"$dir/prepare.err"
  status=$?
  cat "$dir/prepare.err" >&2
  if [ "$status" -ne 0 ]; then
    echo "plan.sh: $name's prepare failed: $(tail -n 1 "$dir/prepare.err")" >&2
    exit 1
  fi
  {
    [ -z "$skipped" ] || plan_declare skip_test skipped
    plan_append settings settings
    plan_append paths paths
  } >>"$dir/plan"
fi
exit 0
