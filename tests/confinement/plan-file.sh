# SPDX-License-Identifier: Apache-2.0
# The plan's file: its writer (plan.sh calls write_plan) and its one loader
# (plan_load), which every reader calls and which fills the named values
# below; no reader reads the file itself. The file is bash, a declaration
# a value, so that loading it starts no process. Sourced.
#
#   plan_test               confinement.NAME
#   plan_folder             the folder under test
#   plan_setup              its set-up, as the runs read it (or -)
#   plan_host               the booted host it runs on (or -)
#   plan_invoker            who runs the test: root or user
#   plan_session            whether that user's login has a user manager and
#                           a session bus: login or none
#   plan_package, plan_binary, plan_measured
#                           the tool: its package, the binary the commands
#                           run, the version the rows were measured with
#   plan_kernel             the host's kernel package the rows were
#                           measured with (or -)
#   plan_varies             the ids of the rows that may answer otherwise
#                           as a finding, each between spaces
#   plan_limit              how long a run may take, in seconds
#   plan_until_boot         a kernel setting VAR=VALUE the commands leave,
#                           which nothing sets back before the next boot
#                           (or -)
#   plan_row_id[i], plan_row_setting[i], plan_row_who[i],
#   plan_row_values[i] (the four, parted by spaces), plan_row_status[i]
#   plan_door_row_key[i]    DOOR/ID/WHO: a row that answers otherwise
#                           through the 32-bit door DOOR (rows.DOOR), with
#   plan_door_row_values[i], plan_door_row_status[i]; through a door, every
#                           other row answers as it does natively
#                           the rows, merged with the host's
#   plan_run_who[i], plan_run_how[i]
#                           the runs it makes: root, or user as the invoker
#                           or, under root, as an unused uid
#   plan_skip_test          why the whole test does not run (or empty); it
#                           then exits 77
#   plan_skips[i]           what else it does not make, and why
#   plan_root[i]            what needs root, and why
#   plan_hooks[NAME]        1 for each hook of the set-up that runs
#   plan_fresh[i], plan_tmpfs[i], plan_machine_folders[i],
#   plan_top_cgroups[i], plan_pid_namespace (own or shared),
#   plan_session_env (login, bus or none), plan_settings[i] (VAR=VALUE),
#   plan_paths[i], plan_probe_in_home, plan_home_outside_tmp (1 or empty)
#                           what the set-up asks for (hooks.sh)
#   plan_step_first[N], plan_step_last[N], plan_step_row[N],
#   plan_step_check[N], plan_step_command[N], plan_step_armed[N] (1 where
#   the step checks row plan_step_row[N]'s sandbox armed, else -)
#                           commands.sh's Nth step: its lines, the row it
#                           measures or the test's own check it is (or -),
#                           and its command as one line
#
# plan_load also gives plan_steps, the step numbers in order.

# A declaration of the plan's NAME from this shell's variable VAR (NAME
# where none is given): a value, an array or an associative array.
plan_declare() {  # NAME [VAR]
  local text
  text=$(declare -p "${2:-$1}") || return 1
  text=${text#declare -}
  local kind=${text%% *}
  text=${text#* }
  text=${text#*=}
  [ "$kind" != - ] || kind=""
  printf 'declare -g%s plan_%s=%s\n' "$kind" "$1" "$text"
}

# Appends the values of this shell's array VAR to the plan's array NAME.
plan_append() {  # NAME VAR
  local -n plan_append_from=$2
  [ ${#plan_append_from[@]} -eq 0 ] || {
    printf 'plan_%s+=(' "$1"
    printf ' %q' "${plan_append_from[@]}"
    echo ' )'
  }
}

# Writes the plan to FILE from plan.sh's variables, each read by name.
# shellcheck disable=SC2034,SC2154
write_plan() {  # FILE
  local test=confinement.$name varies=" ${field[varies]:-} " until_boot=${field[until-boot]:--}
  local package=${field[package]:-} binary=${field[binary]:-} skip_test=$skipped
  local host=${host:--} setup=${setup:--}
  {
    echo "# The plan of $test, written by tests/confinement/plan.sh; read it with plan_load."
    local var
    for var in test folder setup host invoker session package binary measured kernel varies \
      limit until_boot skip_test pid_namespace session_env probe_in_home home_outside_tmp; do
      plan_declare "$var"
    done
    for var in row_id row_setting row_who row_values row_status door_row_key door_row_values \
      door_row_status run_who run_how skips root \
      fresh machine_folders top_cgroups settings paths step_first step_last step_row step_check \
      step_command step_armed; do
      plan_declare "$var"
    done
    plan_declare tmpfs bare
    plan_declare hooks
  } >"$1"
}

# Loads the plan at FILE into the named values above.
plan_load() {  # FILE
  # shellcheck source=/dev/null  # a plan, as write_plan writes it
  source "$1" || return 1
  [ -n "${plan_test:-}" ] || { echo "plan_load: $1 is no plan" >&2; return 1; }
  # shellcheck disable=SC2034  # the readers'
  plan_steps=("${!plan_step_row[@]}")
}
