# SPDX-License-Identifier: Apache-2.0
# Judging a confinement's runs: each row's output and status, the test's
# own checks, a run that stopped or hung, the rows that nothing measured,
# and what the runs left. Each function takes what it judges as its
# arguments, reads the plan's named values (plan-file.sh's plan_load, which
# run.sh calls once), and reports in tests/lib/core.sh's lines. Sourced by
# run.sh, after core.sh, rows.sh and machine.sh.
#
# The plan's values come from plan_load, and user_services and doors from
# run.sh.
# shellcheck disable=SC2154

# The version of BINARY that runs: its package's, or where the binary on
# PATH is no package's, what it says of itself. With /usr merged, a
# package may list it under the other name (Debian 12's procps lists
# /sbin/sysctl, which PATH finds as /usr/sbin/sysctl).
installed_version() {  # BINARY
  local path owner
  path=$(readlink -f "$(command -v "$1")")
  if owner=$(dpkg -S "$path" 2>/dev/null) || owner=$(dpkg -S "${path#/usr}" 2>/dev/null); then
    dpkg-query -W -f='${Version}' "${owner%%:*}"
  else
    "$1" --version 2>&1 | head -n 1
  fi
}

# Whether FILE is empty or ends with a line feed: whole lines, as the
# probe writes them.
whole_lines() {  # FILE
  local text=""
  IFS= read -r -d '' text <"$1"
  [ -z "$text" ] || [ "${text: -1}" = $'\n' ]
}

# One row's command, as WHO, printed OUT and ERR and ended with STATUS: it
# must be the lines and status of the plan's row ID for WHO. Where it is
# not, the row is one that may answer otherwise (the rows' "varies"), the
# output is the probe's lines, well formed, the status one of the tool's
# rows', and the tool is of another version than the one the rows were
# measured with (or the kernel another, on a host under test), that is a
# finding about the tool, not a failure of the test. Anything else fails
# under any version: a row of the project's own profile or filter, output
# that is not the probe's lines, a status that no row of the tool's gives
# (126 or 127 among them: a command that could not run), a tool that is
# not installed. Through a 32-bit DOOR, the row answers as it does natively
# unless the rows of that door (rows.DOOR) say otherwise.
# Row ID of WHO, as the plan holds it (through DOOR, as that door's rows
# say where they name it), into the caller's variables found, setting,
# want (the values, an array), want_status and statuses (every status of
# the tool's rows, between spaces).
row_wanted() {  # WHO ID [DOOR]
  local who=$1 id=$2 door=${3:-} i
  found="" setting="" want=() want_status="" statuses=" "
  for i in "${!plan_row_id[@]}"; do
    statuses+="${plan_row_status[i]%%[!0-9]*} "
    if [ "${plan_row_id[i]}" = "$id" ] && [ "${plan_row_who[i]}" = "$who" ]; then
      found=1 setting=${plan_row_setting[i]} want_status=${plan_row_status[i]}
      read -r -a want <<<"${plan_row_values[i]}"
    fi
  done
  for i in "${!plan_door_row_key[@]}"; do
    if [ -n "$door" ] && [ "${plan_door_row_key[i]}" = "$door/$id/$who" ]; then
      want_status=${plan_door_row_status[i]}
      read -r -a want <<<"${plan_door_row_values[i]}"
      statuses+="${want_status%%[!0-9]*} "
    fi
  done
}

judge_row() {  # WHO ID COMMAND OUT ERR STATUS [DOOR]
  local who=$1 id=$2 command=$3 out=$4 err=$5 status=$6 door=${7:-}
  local found setting want want_status statuses
  [ -z "$door" ] || through=" through $door"
  local varies=$plan_varies binary=$plan_binary package=$plan_package measured=$plan_measured
  local kernel=$plan_kernel
  row_wanted "$who" "$id" "$door"
  if [ -z "$found" ]; then
    fail "commands.sh measures a row $id, run as $who, that the rows do not declare"
    return
  fi
  local seen="" well_formed=yes
  probe_values "$out" seen || well_formed=""
  if [ -n "$well_formed" ] && whole_lines "$out" && [ "$status" = "${want_status%%[!0-9]*}" ] &&
    values_match "$seen" "${want[@]}"; then
    ok "$id ($who)$through: $setting"
    return
  fi
  local differs="" version
  if [ -n "$well_formed" ] && [[ $varies == *" $id "* ]] && command -v "$binary" >/dev/null &&
    [[ $statuses == *" $status "* ]]; then
    version=$(installed_version "$binary")
    [ "$version" = "$measured" ] ||
      differs="$binary here is \"$version\", the rows were measured with $package $measured"
    if [ "$kernel" != - ] && [ "linux-image-$(uname -r)" != "$kernel" ]; then
      differs="${differs:+$differs; }the kernel here is linux-image-$(uname -r), the rows were measured with $kernel"
    fi
  fi
  if [ -n "$differs" ]; then
    finding "row $id ($who)$through gave $seen status $status, the rows say ${want[*]} status $want_status; $differs"
    return
  fi
  local why="" wants=()
  [ -n "$well_formed" ] || why="; the output is not the probe's lines"
  [[ $varies == *" $id "* ]] || why+="; the row's answer is the project's own, the same under any version"
  [ -n "$seen" ] || seen="none of the probe's lines"
  fail "$id ($who)$through: gave $seen status $status, want ${want[*]} status ${want_status%%[!0-9]*}$why; command: $command"
  mapfile -d '' wants < <(row_texts "${want[@]}")
  report "$out" "$err" "${wants[@]}"
}

# VALUES (as probe_values gives them) with getpid's pid, where it has one,
# as "pid": two runs' pids differ.
any_getpid() {  # VALUES
  local values=()
  read -r -a values <<<"$1"
  [ "${#values[@]}" -lt 4 ] || [ "${values[3]#-}" != "${values[3]}" ] || values[3]=pid
  echo "${values[*]}"
}

# A step that checks row ID's sandbox armed, as WHO, in the commands' own
# pass: the runner, started in the same confinement with what the sandbox
# promises as --expect, printed OUT and ERR, ended with STATUS. Every
# expectation must be met, so that a sandbox that stops arming fails here
# even where the four answers stay the same; and the record must answer as
# the row says, or as the row's probe did in the same pass (PROBE_OUT,
# PROBE_STATUS), where the row's own judgement names a difference.
judge_armed() {  # WHO ID COMMAND OUT ERR STATUS PROBE_OUT PROBE_STATUS
  local who=$1 id=$2 command=$3 out=$4 err=$5 status=$6 probe_out=$7 probe_status=$8
  local found setting want want_status statuses
  local record seen seen_status answers="" unmet count
  row_wanted "$who" "$id"
  if [ -z "$found" ]; then
    fail "$id ($who) armed: the rows declare no row $id run as $who; command: $command"
    return
  fi
  if ! record=$(jq -ce 'select(.calls | length == 4)' "$out" 2>/dev/null) || [ -z "$record" ] ||
    [ "$(wc -l <<<"$record")" -ne 1 ]; then
    fail "$id ($who) armed: status $status, and the output is not one record of the runner's; command: $command"
    report "$out" "$err" "one record of confprobe-verdict --format json"
    return
  fi
  # From the record, one line each: its answers as probe_values gives
  # them, its status, how many expectations it was given, those it met
  # and those it did not, with what was read.
  local fields expected
  mapfile -t fields < <(jq -r '([.calls[] | select(.line) | if .call == "getpid" then
      (if .errno == 0 then .pid else "-\(.errno)" end) else .errno end] | join(" ")),
    .status, (.expect | length), ([.expect[].expect] | join(", ")),
    ([.expect[] | select(.met | not) | "\(.expect) (\(.judgement))"] | join("; "))' <<<"$record")
  seen=${fields[0]} seen_status=${fields[1]} count=${fields[2]} expected=${fields[3]} unmet=${fields[4]}
  probe_values "$probe_out" answers || answers=""
  if [ "$count" -eq 0 ]; then
    fail "$id ($who) armed: the runner was given no expectation; command: $command"
  elif [ -n "$unmet" ]; then
    fail "$id ($who) armed: NOT as expected: $unmet; command: $command"
  elif ! { [ "$seen_status" = "${want_status%%[!0-9]*}" ] && values_match "$seen" "${want[@]}"; } &&
    ! { [ "$seen_status" = "$probe_status" ] && [ "$(any_getpid "$seen")" = "$(any_getpid "$answers")" ]; }; then
    fail "$id ($who) armed: the runner's record answers ${seen:-no line} status $seen_status, want ${want[*]} status ${want_status%%[!0-9]*} as the row's probe answers; command: $command"
  else
    ok "$id ($who) armed: $expected"
  fi
}

# The step that was running when the run was ended from outside: the first
# that its log shows starting and not ending, or "before" or "after" for
# the set-up's hooks; nothing if none. The hook after the commands runs
# however they end, so a step that hung is followed by its start and end.
step_running() {  # LOG
  local word step running=""
  while read -r word step _; do
    case $word in
      start) [ -n "$running" ] || running=$step ;;
      end) [ "$step" != "$running" ] || running="" ;;
    esac
  done <"$1"
  echo "$running"
}

# A check of the test's own, NAME, as WHO (and through a door), which
# printed OUT and ERR and ended with STATUS: it passes with status 0.
judge_check() {  # WHO NAME COMMAND OUT ERR STATUS [DOOR]
  local through=${7:+ through $7}
  if [ "$6" -eq 0 ]; then
    ok "check $2 ($1)$through"
    return
  fi
  fail "check $2 ($1)$through: status $6; command: $3"
  printf -- '--- stdout:\n%s\n--- stderr:\n%s\n' "$(tail -n 20 "$4")" "$(tail -n 20 "$5")"
}

# What a run's log shows, for a failure: each step's status, the reason it
# stopped, and the end of what it printed but its rows' commands. A run
# that stopped before its commands began (its namespaces' set-up failed)
# has no log of steps: the end of what it printed says why.
show_run() {  # DIR
  local dir=$1 word step status
  if [ -f "$dir/outs/log" ]; then
    echo "--- steps (N: status):"
    while read -r word step status _; do
      [ "$word" = end ] && printf '%s: %s  ' "$step" "$status"
    done <"$dir/outs/log"
    echo
  fi
  [ ! -f "$dir/outs/stopped" ] || { echo "--- why it stopped:"; cat "$dir/outs/stopped"; }
  echo "--- the end of its log:"
  tail -n 40 "$dir/log"
}

# A run as WHO, whose folder DIR holds its outputs (DIR/outs, as steps.sh
# leaves them) and log, and which ended with STATUS: each row its steps
# measured and each check of the test's own, what it left running in its
# pid namespace, and whether it ran to its end.
# The rows and checks of one pass of the steps as WHO, whose outputs are in
# OUTS: the commands' own, or through DOOR.
judge_steps() {  # WHO OUTS [DOOR]
  local who=$1 outs=$2 door=${3:-} n command status through="" ended armed_records=() said
  ended="the run as $who ended before this command ended"
  if [ -n "$door" ]; then
    through=" through $door" ended="the pass through $door ended before this command"
  fi
  for n in "${plan_steps[@]}"; do
    [ "${plan_step_row[n]}" != - ] || [ "${plan_step_check[n]}" != - ] || continue
    # An armed step runs in the commands' own pass alone (steps.sh).
    [ -z "$door" ] || [ "${plan_step_armed[n]}" = - ] || continue
    command=${plan_step_command[n]}
    if [ -f "$outs/$n.hung" ]; then
      fail "${plan_step_row[n]} ($who)$through: hung, and its processes were ended after $(cat "$outs/$n.hung") s; command: $command"
    elif ! read -r status 2>/dev/null <"$outs/$n.status"; then
      fail "${plan_step_row[n]/#-/check ${plan_step_check[n]}} ($who)$through: $ended; command: $command"
    elif [ "${plan_step_armed[n]}" != - ]; then
      # The row's own step, the probe alone, in the same pass.
      local m probe_step=""
      for m in "${plan_steps[@]}"; do
        [ "${plan_step_row[m]}" != "${plan_step_row[n]}" ] || [ "${plan_step_armed[m]}" != - ] || probe_step=$m
      done
      local probe_status=""
      [ -z "$probe_step" ] || read -r probe_status 2>/dev/null <"$outs/$probe_step.status"
      judge_armed "$who" "${plan_step_row[n]}" "$command" "$outs/$n.out" "$outs/$n.err" "$status" \
        "$outs/${probe_step:-none}.out" "$probe_status"
      ! grep -q '^{' "$outs/$n.out" 2>/dev/null || armed_records+=("$outs/$n.out")
    elif [ "${plan_step_row[n]}" != - ]; then
      judge_row "$who" "${plan_step_row[n]}" "$command" "$outs/$n.out" "$outs/$n.err" "$status" ${door:+"$door"}
    else
      judge_check "$who" "${plan_step_check[n]}" "$command" "$outs/$n.out" "$outs/$n.err" "$status" ${door:+"$door"}
    fi
  done
  # The runner's records, each of the record's schema, as a JSON Schema
  # validator reads it: one run of it for all of the pass's.
  [ ${#armed_records[@]} -gt 0 ] || return 0
  if said=$(/usr/bin/python3 "$here/../lib/validate-records.py" "$here/../../schema/confprobe-record.schema.json" \
    "${armed_records[@]}" 2>&1); then
    ok "the armed steps' records ($who) are of the record's schema: ${#armed_records[@]}"
  else
    fail "the armed steps' records ($who) are not all of the record's schema: ${said//"$outs/"/}"
  fi
}

judge_run() {  # WHO DIR STATUS
  local who=$1 dir=$2 run_status=$3 outs=$2/outs
  local running="" why
  judge_steps "$who" "$outs"
  # Each door's pass, where the commands' own came to their end.
  local door
  for door in "${doors[@]}"; do
    [ -f "$outs/stopped" ] || [ "$run_status" -ne 0 ] && break
    if [ ! -d "$outs/$door" ]; then
      fail "the run as $who made no pass through the $door door"
      continue
    fi
    judge_steps "$who" "$outs/$door" "$door"
    if [ -f "$outs/$door/stopped" ]; then
      fail "the pass through the $door door as $who stopped: $(cat "$outs/$door/stopped")"
    fi
  done
  if [ -f "$outs/left-processes" ]; then
    fail "the run as $who left processes behind:"
    cat "$outs/left-processes"
  fi
  if [ -f "$outs/stopped" ] || [ "$run_status" -ne 0 ]; then
    running=""
    [ ! -f "$outs/log" ] || running=$(step_running "$outs/log")
    if [ "$run_status" -eq 124 ] && [ -n "$running" ]; then
      # A door's pass names its steps DOOR:N.
      local pass=""
      if [[ $running == *:* ]]; then
        pass=" (through the ${running%%:*} door)" running=${running#*:}
      fi
      case $running in
        before | after) running="its set-up's ${running}_commands" ;;
        *) running="commands.sh's line ${plan_step_first[running]}: ${plan_step_command[running]}$pass" ;;
      esac
      fail "the run as $who took longer than $plan_limit s, and was ended in $running"
    elif [ ! -f "$outs/log" ]; then
      why=$(grep -v '^$' "$dir/log" | tail -n 1)
      fail "the run as $who stopped with status $run_status before its commands began: ${why:-it said nothing}"
    else
      why=$(cat "$outs/stopped" 2>/dev/null)
      fail "the run as $who stopped with status $run_status: ${why:-it said nothing of why}"
    fi
    show_run "$dir"
  fi
}

# Every row of a run that the plan makes is measured by some step.
judge_measured() {
  local i steps=" ${plan_step_row[*]} " runs=" ${plan_run_who[*]} "
  for i in "${!plan_row_id[@]}"; do
    if [[ $runs == *" ${plan_row_who[i]} "* ]] && [[ $steps != *" ${plan_row_id[i]} "* ]]; then
      fail "row ${plan_row_id[i]} (${plan_row_who[i]}) is declared but no command measures it"
    fi
  done
}

# What the leaves file LEAVES declares that a run may leave, with UID for
# "UID": its lines, or with --maybe, those that may be left or not ("?"
# lines), as patterns for grep -E, one a line: a "*" stands for any
# characters but "/", every other character for itself.
declared_leaves() {  # LEAVES UID [--maybe]
  local lines
  lines=$(sed -e 's/ *#.*//' -e "s/UID/$2/g" -e '/^$/d' -e '/^user-service /d' "$1" 2>/dev/null)
  if [ "${3:-}" = --maybe ]; then
    sed -n 's/^? *//p' <<<"$lines" | sed 's/[][\.^$+?(){}|]/\\&/g; s|\*|[^/]*|g'
  else
    grep -v '^?' <<<"$lines" | sort -u
  fi
}

# What the runs LEFT (one a line, as judge_leaves' caller gathers it: the
# home and runtime folders, and as root the layers and cgroups) must be
# what the leaves file LEAVES declares, with UID the uid of the user's run.
# A line "?" may be left or not: what a tool makes only on first use, or
# only in some runs. With --home-only (a user's run without root), only
# the home's and the runtime folder's lines are judged; the rest a user
# may change is compared before and after instead.
judge_leaves() {  # LEAVES UID LEFT [--home-only]
  local declared left
  declared=$(declared_leaves "$1" "$2")
  if [ "${4:-}" = --home-only ]; then
    declared=$(grep -E '^(~/|[$]XDG_RUNTIME_DIR/)' <<<"$declared" || true)
  fi
  left=$(sort -u <<<"$3" | sed '/^$/d' | { grep -vxE -f <(declared_leaves "$1" "$2" --maybe) || true; })
  if [ "$left" != "$declared" ]; then
    fail "what the run left is not what ${1#"${1%/*/*}/"} declares:"
    comm -13 <(printf '%s\n' "$declared") <(printf '%s\n' "$left") | sed '/^$/d; s/^/  left, not declared: /'
    comm -23 <(printf '%s\n' "$declared") <(printf '%s\n' "$left") | sed '/^$/d; s/^/  declared, not left: /'
  else
    ok "it left what its leaves file declares ($(grep -c . <<<"$left") lines)"
  fi
}

# No process is left in the test's own cgroups, which FILE lists.
judge_own_cgroups_empty() {  # FILE
  local left
  if left=$(processes_in_own_cgroups "$1") && [ -n "$left" ]; then
    fail "the run left processes in the test's cgroups:"
    printf '%s\n' "$left"
  fi
}

# The services of a login's user manager that the commands may start and
# leave running for the session (Flatpak's session helper), one a line: the
# folder's leaves file names each on a line "user-service NAME". A user's
# run without root, in a login's session, is judged on all but these
# (user_snapshot, and run_as_user's processes, read `user_services`).
user_services_of() {  # LEAVES
  sed -n 's/^user-service  *\([^ #]*\).*/\1/p' "$1" 2>/dev/null
}
user_snapshot() {
  snapshot "$HOME" | grep -vxF -f <(printf 'user service %s\n' "${user_services[@]}")
}

# A user's run without root writes in the machine's own /tmp, /var/tmp and
# /dev/shm, not in a layer: what it made there that the leaves file LEAVES
# says a run may leave (containerd's dump, asked for by a dockerd that found
# it slow) is removed again, said so, and the machine compared with BEFORE
# as it was found.
remove_maybe_left() {  # LEAVES BEFORE
  local path
  comm -13 <(printf '%s\n' "$2" | sort) <(user_snapshot | sort) | grep '^/' |
    { grep -xE -f <(declared_leaves "$1" "$EUID" --maybe) || true; } |
    while IFS= read -r path; do
      rm -rf -- "$path" && echo "removed what its leaves file says a run may leave: $path"
    done
}

# The machine as BEFORE found it, after root's runs: but for the one
# setting UNTIL_BOOT (VAR=VALUE, or -) that the commands may leave, where
# nothing sets it back before the next boot. The rest as check_left_behind.
judge_machine_as_found() {  # BEFORE UNTIL_BOOT SNAPSHOT... -- FOLDER...
  local before=$1 until_boot=$2
  shift 2
  if [ "$until_boot" != - ]; then
    # shellcheck disable=SC2001  # one line of many, by its start
    before=$(sed "s|^${until_boot%%=*}:.*|${until_boot%%=*}:${until_boot#*=}|" <<<"$before")
  fi
  check_left_behind "$before" "$@"
}
