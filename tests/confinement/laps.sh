# SPDX-License-Identifier: Apache-2.0
# What a confinement's test took, part by part: the harness's laps, and
# within the runs the commands and the set-up's hooks, from the runs' logs.
# Sourced by run.sh, which starts the first lap with laps_start.

# What the test's parts took, in microseconds: each lap of the harness
# (its name and time, in `laps`), and the commands and the set-up's hooks
# within the runs (in `commands_us` and `hooks_us`), from the runs' logs.
laps=() lap_at=0 commands_us=0 hooks_us=0
# The first lap starts at START, an EPOCHREALTIME.
laps_start() {  # START
  lap_at=${1//[.,]/}
}
lap() {  # NAME
  local now=${EPOCHREALTIME//[.,]/}
  laps+=("$1 $((10#$now - 10#$lap_at))")
  lap_at=$now
}
# The parts of a run from its LOG (steps.sh's). A step that started and
# never ended (one that hung, and the run was ended by timeout) ran until
# the next thing the log shows starting (the set-up's hook after the
# commands), or else until ENDED, the time the run was over: its time is
# the commands', not the harness's.
run_parts() {  # LOG ENDED
  local word step rest at open=""
  local -A from=()
  # Adds the time of STEP, from its start to AT, to the commands' or the
  # hooks'.
  part_took() {  # STEP AT
    if [ "$1" = before ] || [ "$1" = after ]; then
      hooks_us=$((hooks_us + 10#$2 - 10#${from[$1]}))
    else
      commands_us=$((commands_us + 10#$2 - 10#${from[$1]}))
    fi
  }
  while read -r word step rest; do
    at=${rest##* } && at=${at//[.,]/}
    case $word in
      start)
        [ -z "$open" ] || part_took "$open" "$at"
        from[$step]=$at open=$step
        ;;
      end)
        [ -n "${from[$step]:-}" ] || continue
        [ "$open" = "$step" ] || continue
        part_took "$step" "$at"
        open=""
        ;;
    esac
  done <"$1"
  [ -z "$open" ] || part_took "$open" "${2//[.,]/}"
}
# Microseconds as seconds, to a tenth, in the variable NAME.
seconds() {  # US NAME
  printf -v "$2" '%d.%d s' $(($1 / 1000000)) $(($1 % 1000000 / 100000))
}
# What the parts took, on one line.
took() {
  local total=0 part line all
  for part in "${laps[@]}"; do total=$((total + ${part##* })); done
  seconds "$total" all
  line="took: $all in all:"
  for part in "${laps[@]}"; do
    seconds "${part##* }" all
    line+=" ${part% *} $all,"
  done
  seconds "$commands_us" all
  line+=" of which the commands $all"
  seconds "$hooks_us" all
  line+=" and the set-up's hooks $all"
  seconds $((total - commands_us - hooks_us)) all
  echo "$line; the harness's own $all"
}
