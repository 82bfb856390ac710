#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A confinement's test: measures the rows of a folder of confinements/ by
# running its commands.sh as it stands, as root and as a user as its rows
# say, and judges what each row's command printed. One run goes:
#
#   plan    plan.sh reads the folder and the host and writes the plan:
#           the rows, the runs and who makes them, what needs root and why,
#           the set-up's hooks and what it asks for, and commands.sh cut
#           into steps; then the set-up's prepare makes its files
#           (hooks.sh says which hook runs in which phase)
#   steps   runs.sh makes each run of the plan: steps.sh sources the steps
#           in one shell as the user the run is for: under root, in
#           namespaces of the test's own with a layer over every place the
#           tools may write (enter.sh), below cgroups of the test's own
#   judge   judge.sh's functions judge each row and check, and what the
#           runs left: in the layers, the home and the runtime folder, the
#           cgroups, processes, and the machine's settings
#
#   run.sh FOLDER PROBE
#
# It reports in tests/lib/core.sh's lines, and ends with what its parts
# took (laps.sh). Without root, root's rows are skipped, a test with
# nothing for a user exits 77, and the machine is compared before and
# after. Its folder, in /tmp, holds the plan, each run's outputs and log,
# and the layers; it is removed at the end, unless CONFPROBE_KEEP is 1, and
# then it is named.
# The plan's values come from plan_load, which shellcheck cannot follow.
# shellcheck disable=SC2154
set -uo pipefail
folder=$(cd "$1" && pwd) probe=$2
here=$(cd "$(dirname "$0")" && pwd)
# A part of the harness that does not load, or a command it lacks (below),
# is its own fault, and fails the test.
broken() {  # FILE
  echo "not ok confinement.${folder##*/}: the harness's $1 does not load"
  exit 1
}
source "$here/../lib/core.sh" || broken core.sh
source "$here/../lib/rows.sh" || broken rows.sh
source "$here/../lib/machine.sh" || broken machine.sh
source "$here/../lib/user.sh" || broken user.sh
source "$here/plan-file.sh" || broken plan-file.sh
source "$here/runs.sh" || broken runs.sh
source "$here/judge.sh" || broken judge.sh
source "$here/laps.sh" || broken laps.sh
in_delegated_scope bash "$0" "$@"
started=$EPOCHREALTIME
name=${folder##*/}
test_name=confinement.$name
laps_start "$started"

run=$(mktemp -d "/tmp/confprobe-$name.XXXXXX")
# bash runs this handler in a subshell, so it leaves a mark that the end
# reads.
harness_fault=$run/harness-fault
command_not_found_handle() {
  fail "the harness runs $1, which is no command here"
  : >"$harness_fault"
  return 127
}
# A user's runtime folder, which a login has at /run/user/UID. It is not in
# the run's folder: podman refuses a runroot path longer than 50
# characters in the cleanup it runs when a container ends, and then waits
# 20 s for it.
runtime_dir=$(mktemp -d /tmp/confprobe-run.XXXXXX)
own_cgroups=$run/own-cgroups
: >"$own_cgroups"
homes=$run
finish() {
  remove_own_cgroups "$own_cgroups"
  local homes_too=""
  [ "$homes" = "$run" ] || homes_too=" and the runs' homes $homes"
  if [ "${CONFPROBE_KEEP:-}" = 1 ]; then
    echo "kept, as CONFPROBE_KEEP asks: the run's folder $run (its plan, each run's outputs and log in root/ and user/, the layers) and its runtime folder $runtime_dir$homes_too"
  else
    rm -rf "$run" "$runtime_dir"
    [ "$homes" = "$run" ] || rm -rf "$homes"
  fi
}
trap finish EXIT

# ---- Plan -----------------------------------------------------------------------

# The home the runs get, before each starts: prepare's files, and the
# folders for configuration, caches, data and state there already, as in a
# user's, so that what a tool adds is named by its own folder in them.
mkdir -p "$run/home/.config" "$run/home/.cache" "$run/home/.local/share" "$run/home/.local/state"
if ! bash "$here/plan.sh" "$folder" "$run" --host "${CONFPROBE_HOST:-}" --prepare "$run/home" \
  >"$run/plan.log" 2>&1; then
  fail "its plan could not be made: $(tail -n 1 "$run/plan.log")"
  cat "$run/plan.log"
  exit 1
fi
plan_load "$run/plan" || broken "plan"
[ -z "$plan_skip_test" ] || skip_test "$plan_skip_test"
for skipped in "${plan_skips[@]}"; do skip "$skipped"; done
pid_namespace=()
[ "$plan_pid_namespace" = shared ] || pid_namespace=(unshare -p -f --kill-child --mount-proc)
own_pid=()
[ ${#pid_namespace[@]} -eq 0 ] || own_pid=(--own-pid-namespace)
# What the runs read of the harness, in the run's folder, which a user's
# run can read wherever the source tree is.
mkdir -p "$run/harness/confinement" "$run/harness/lib" "$run/harness/agents"
cp "$here"/{steps.sh,hooks.sh,plan-file.sh} "$run/harness/confinement/"
cp "$here"/../lib/{podman.sh,fixtures.sh,debian.sh} "$run/harness/lib/"
cp "$here"/../agents/model-api.py "$run/harness/agents/"
layers=$run/layers
# The runs' homes: in the run's folder, or where the plan wants them outside
# /tmp, in a folder of their own in /var/tmp, which goes with the run's.
if [ -n "$plan_home_outside_tmp" ]; then
  homes=$(mktemp -d /var/tmp/confprobe-home.XXXXXX) && chmod 755 "$homes" || exit 1
fi
mapfile -t user_services < <(user_services_of "$folder/leaves")
# The 32-bit doors into this kernel that the runs measure after the
# commands' own pass (steps.sh), each door's probe installed beside the
# probe. One this kernel does not start is said, and left out; where
# CONFPROBE_DOORS names the doors to measure (the booted hosts' test does,
# "none" for none), one of those that does not start fails the test.
doors=()
case $(uname -m) in
  x86_64) door_names=(i386 x32) ;;
  aarch64) door_names=(arm) ;;
  *) door_names=() ;;
esac
if [ -n "${CONFPROBE_DOORS:-}" ]; then
  read -r -a door_names <<<"${CONFPROBE_DOORS/none/}"
fi
for door in "${door_names[@]}"; do
  door_probe=$(dirname "$probe")/confprobe-$door
  if [ ! -x "$door_probe" ]; then
    fail "the $door door's probe, $door_probe, is not there: the build makes it beside the probe"
  elif "$door_probe" >/dev/null 2>"$run/door.err"; then
    doors+=("$door")
  elif [ -n "${CONFPROBE_DOORS:-}" ]; then
    fail "the $door door, which CONFPROBE_DOORS names, does not start here: $(tail -n 1 "$run/door.err")"
  else
    echo "not measured here: the $door door, whose probe this kernel does not start ($(tail -n 1 "$run/door.err"))"
  fi
done
# Each door's pass runs the commands again: the run's bound grows by the
# commands' own for each.
plan_limit=$((plan_limit * (1 + ${#doors[@]})))
user_uid=
lap plan

# ---- Steps and judge --------------------------------------------------------------

if [ "$EUID" -eq 0 ]; then
  # Root's runs are judged by what they wrote where only they write; what
  # stays global is compared.
  before=$(global_snapshot)
  top_before=$(find /sys/fs/cgroup -mindepth 1 -maxdepth 2 -type d 2>/dev/null)
  lap "the machine's settings"
  for who in "${plan_run_who[@]}"; do
    "run_as_$who"
    status=$?
    ended=$EPOCHREALTIME
    judge_run "$who" "$run/$who" "$status"
    run_parts "$run/$who/outs/log" "$ended"
    lap "$who's run"
  done
  remove_mount_points
  judge_leaves "$folder/leaves" "$user_uid" "$(cat "$run"/*/left 2>/dev/null
    written "$layers"
    left_in_own_cgroups "$own_cgroups"
    top_cgroups_made "$top_before" "${plan_top_cgroups[@]}" | sed 's|.*/|cgroup |')"
  judge_own_cgroups_empty "$own_cgroups"
  remove_own_cgroups "$own_cgroups"
  remove_top_cgroups "$top_before" "${plan_top_cgroups[@]}"
  lap "what they left"
  judge_machine_as_found "$before" "$plan_until_boot" global_snapshot -- "$run" "$runtime_dir" "$homes"
  lap "the machine's settings again"
elif [ ${#plan_run_who[@]} -gt 0 ]; then
  before=$(user_snapshot)
  lap "what the user has"
  run_as_user
  status=$?
  ended=$EPOCHREALTIME
  judge_run user "$run/user" "$status"
  run_parts "$run/user/outs/log" "$ended"
  lap "user's run"
  judge_leaves "$folder/leaves" "$EUID" "$(cat "$run/user/left")" --home-only
  remove_maybe_left "$folder/leaves" "$before"
  check_left_behind "$before" user_snapshot -- "$run" "$runtime_dir" "$homes"
  lap "what it left"
fi
judge_measured
[ ! -e "$harness_fault" ] || failures=$((failures + 1))
took
passed
