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
#   steps   for each run of the plan, steps.sh sources the steps in one
#           shell as the user the run is for: under root, in namespaces of
#           the test's own with a layer over every place the tools may
#           write (enter.sh), below cgroups of the test's own
#   judge   judge.sh's functions judge each row, and what the runs left:
#           in the layers, the home and the runtime folder, the cgroups,
#           processes, and the machine's settings
#
#   run.sh FOLDER PROBE
#
# It reports in tests/lib/core.sh's lines, and ends with what its parts
# took. Without root, root's rows are skipped, a test with nothing for a
# user exits 77, and the host is compared before and after. Its folder, in
# /tmp, holds the plan, each run's outputs and log, and the layers; it is
# removed at the end, unless CONFPROBE_KEEP is 1, and then it is named.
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
source "$here/../lib/host.sh" || broken host.sh
source "$here/../lib/user.sh" || broken user.sh
source "$here/judge.sh" || broken judge.sh
in_delegated_scope bash "$0" "$@"
started=$EPOCHREALTIME
name=${folder##*/}
test_name=confinement.$name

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
plan=$run/plan
declare -A planned=()
runs=() fresh=() bare=() host_folders=() top_cgroups=() settings=() paths=()
while IFS=$'\t' read -r key a b; do
  case $key in
    run) runs+=("$a") ;;
    skip) [ "$a" = test ] && skip_test "$b"; skip "$a: $b" ;;
    fresh) fresh+=("$a") ;;
    tmpfs) bare+=("$a") ;;
    host-folder) host_folders+=("$a") ;;
    top-cgroup) top_cgroups+=("$a") ;;
    setting) settings+=("$a") ;;
    path) paths+=("$a") ;;
    limit | pid-namespace | session-env | until-boot) planned[$key]=$a ;;
    probe-in-home | home-outside-tmp) planned[$key]=1 ;;
    hook) planned[hook $a]=1 ;;
  esac
done <"$plan"
limit=${planned[limit]}
pid_namespace=()
[ "${planned[pid-namespace]}" = shared ] || pid_namespace=(unshare -p -f --kill-child --mount-proc)
own_pid=()
[ ${#pid_namespace[@]} -eq 0 ] || own_pid=(--own-pid-namespace)
cp "$here/steps.sh" "$run/steps.sh"
layers=$run/layers
# The runs' homes: in the run's folder, or where the plan wants them outside
# /tmp, in a folder of their own in /var/tmp, which goes with the run's.
if [ -n "${planned[home-outside-tmp]:-}" ]; then
  homes=$(mktemp -d /var/tmp/confprobe-home.XXXXXX) && chmod 755 "$homes" || exit 1
fi

# ---- Steps: the runs --------------------------------------------------------------

# The environment of a run's commands, as steps.sh sources it: a login's
# of NAME with HOME and the runtime folder RUNTIME (none: no variable), the
# PATH of a Debian login (a user's: /etc/profile's, and ~/.local/bin,
# which ~/.profile adds; no /usr/sbin, where Debian keeps runc and
# dockerd), the login shell of UID's account (an unused uid's, which has
# its account in the run's namespaces alone: /bin/sh, as there), a login's
# session where the plan uses one, and the set-up's settings, "UID" in
# them UID.
run_environment() {  # NAME UID HOME RUNTIME
  local name=$1 uid=$2 home=$3 runtime=$4 path setting value dir id shell=""
  path=$home/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games
  [ "$uid" -ne 0 ] || path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  for dir in "${paths[@]}"; do path=$dir:$path; done
  while IFS=: read -r _ _ id _ _ _ shell; do
    [ "$id" != "$uid" ] || break
    shell=""
  done </etc/passwd
  printf 'export %s=%q\n' HOME "$home" USER "$name" LOGNAME "$name" LANG C.UTF-8 PATH "$path" \
    SHELL "${shell:-/bin/sh}"
  [ -z "$runtime" ] || printf 'export XDG_RUNTIME_DIR=%q\n' "$runtime"
  case ${planned[session-env]} in
    login) printf 'export %s=%q\n' XDG_RUNTIME_DIR "$XDG_RUNTIME_DIR" \
      DBUS_SESSION_BUS_ADDRESS "unix:path=$XDG_RUNTIME_DIR/bus" ;;
    bus) printf 'export DBUS_SESSION_BUS_ADDRESS=%q\n' "unix:path=$XDG_RUNTIME_DIR/bus" ;;
  esac
  for setting in "${settings[@]}"; do
    value=${setting#*=}
    printf 'export %s=%q\n' "${setting%%=*}" "${value//UID/$uid}"
  done
}

# make install's files, in PREFIX: from the build tree, or, on a host under
# test, which has no build tree, from those installed for it.
install_probe() {  # PREFIX
  if [ -n "${CONFPROBE_INSTALLED:-}" ]; then
    mkdir -p "$1" && cp -R "$CONFPROBE_INSTALLED/." "$1/"
  else
    cmake --install "$(dirname "$probe")" --prefix "$1" >/dev/null
  fi
}

# The entries below DIR, one a line.
tree_of() {  # DIR
  [ -d "$1" ] || return 0
  find "$1" -mindepth 1 -printf '%P\n' | sort
}
# What a run added below DIR to the entries BEFORE listed, each by its
# first new folder, after PREFIX: "~/.config/docker" for all of
# ~/.config/docker/daemon.json.
added() {  # BEFORE DIR PREFIX
  comm -13 <(printf '%s\n' "$1") <(tree_of "$2") | awk -v prefix="$3" '
    { added[$0] = 1; order[NR] = $0 }
    END {
      for (i = 1; i <= NR; i++) {
        n = split(order[i], part, "/")
        path = part[1]
        for (j = 2; j <= n && !(path in added); j++) path = path "/" part[j]
        print prefix path
      }
    }' | sort -u
}
# Runs COMMAND from the folder DIR/here, its output in DIR/log, and writes
# what it added to the home HOME and the runtime folder RUNTIME (if any)
# to DIR/left, as the leaves file names them.
run_judging_home() {  # DIR HOME RUNTIME COMMAND...
  local dir=$1 home=$2 runtime=$3 home_before runtime_before status
  shift 3
  home_before=$(tree_of "$home") runtime_before=$(tree_of "$runtime")
  (cd "$dir/here" && "$@") >"$dir/log" 2>&1
  status=$?
  # shellcheck disable=SC2088,SC2016  # the names as the leaves file writes them
  {
    added "$home_before" "$home" '~/'
    [ -z "$runtime" ] || added "$runtime_before" "$runtime" '$XDG_RUNTIME_DIR/'
  } >"$dir/left"
  return $status
}

# A run's folder, DIR: its home (a copy of the one prepare made, at
# home_of DIR), the folder its commands run in (not the home: what they make
# where they run is theirs, what they make in the home is what a user's own
# run would keep in theirs) and its outputs.
run_folder() {  # DIR
  mkdir -p "$1/outs" "$1/here" "$homes/${1##*/}" && cp -a "$run/home" "$(home_of "$1")"
}
home_of() {  # DIR
  printf '%s/%s/home\n' "$homes" "${1##*/}"
}

# The options of enter.sh that root's runs share: the test's own cgroups
# (unless the tools run in the machine's) and network, a layer over every
# place the tools may write (WHO's), bare tmpfs where asked, and the test's
# own folders and the host's that the set-up names kept as they are.
isolation_options() {  # WHO
  [ ${#top_cgroups[@]} -gt 0 ] || own_cgroups_entry "$own_cgroups" "${run##*/}"
  echo --network-namespace
  layer_options "$layers" "$1" "$run/installed" "${fresh[@]}"
  local dir
  for dir in "${bare[@]}"; do printf '%s\n' --tmpfs "$dir"; done
  for dir in "${host_folders[@]}"; do printf '%s\n' --keep "$dir"; done
  printf '%s\n' --keep "$run" --keep "$runtime_dir"
  [ "$homes" = "$run" ] || printf '%s\n' --keep "$homes"
}

# As root, as the commands show it: from a folder of their own, after
# `make install` into /usr/local (and into ~/.local where the plan says
# so). A root login's XDG_RUNTIME_DIR (/run/user/0) is in the /run the run
# does not see; where the test has one, the run gets a runtime folder of
# its own in its place.
run_as_root() {  # -> its status
  local dir=$run/root options runtime="" home
  home=$(home_of "$dir")
  run_folder "$dir" && install_probe "$run/installed"
  [ -z "${planned[probe-in-home]:-}" ] || install_probe "$home/.local"
  if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    runtime=$dir/runtime
    mkdir -m 700 "$runtime"
  fi
  run_environment root 0 "$home" "$runtime" >"$dir/env"
  mapfile -t options < <(isolation_options root)
  run_judging_home "$dir" "$home" "$runtime" bash "$here/enter.sh" "${options[@]}" -- \
    "${pid_namespace[@]}" env -i timeout "$limit" bash "$run/steps.sh" "${own_pid[@]}" \
    "$run" "$dir/outs" "$dir/env"
}

# As a user, after `make install PREFIX=~/.local`, in a login's
# environment: as an unused uid under root, with an account and
# subordinate ids in the test's namespaces; else as the user who runs the
# test, whose processes must be as they were.
run_as_user() {  # -> its status
  local dir=$run/user uid options=() status before left home
  home=$(home_of "$dir")
  run_folder "$dir" && chmod 700 "$runtime_dir" && install_probe "$home/.local"
  if [ "$EUID" -ne 0 ]; then
    uid=$EUID
    run_environment "$(id -un)" "$uid" "$home" "$runtime_dir" >"$dir/env"
    before=$(user_processes "$uid" $$ "${user_services[@]}")
    run_judging_home "$dir" "$home" "$runtime_dir" \
      env -i timeout "$limit" bash "$run/steps.sh" "$run" "$dir/outs" "$dir/env"
    status=$?
    left=$(comm -13 <(sort <<<"$before") <(user_processes "$uid" $$ "${user_services[@]}" | sort))
    if [ -n "$left" ]; then
      fail "the run left processes of $(id -un) behind:"
      printf '%s\n' "$left"
    fi
    return "$status"
  fi
  uid=$(unused_uid) || { fail "no unused uid from 70000 to 70999"; return 1; }
  user_uid=$uid
  mapfile -t options < <(isolation_options user)
  mapfile -t -O ${#options[@]} options < <(account_files "$run/etc" confprobe-user "$uid" "$home")
  [ -z "${planned[hook namespace_setup]+set}" ] || options+=(--hook "$run/setup.sh" "$uid")
  run_environment confprobe-user "$uid" "$home" "$runtime_dir" >"$dir/env"
  chmod 755 "$run"
  chown -R "$uid:$uid" "$home" "$dir/outs" "$dir/here" "$runtime_dir"
  run_judging_home "$dir" "$home" "$runtime_dir" bash "$here/enter.sh" "${options[@]}" -- \
    "${pid_namespace[@]}" setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -i timeout "$limit" bash "$run/steps.sh" "${own_pid[@]}" "$run" "$dir/outs" "$dir/env"
  status=$?
  if left=$(pgrep -a -u "$uid"); then
    fail "the run left processes of uid $uid behind:"
    printf '%s\n' "$left"
  fi
  return "$status"
}

# ---- Judge ----------------------------------------------------------------------

# The services of a login's user manager that the commands may start and
# leave running for the session (Flatpak's session helper): the folder's
# leaves file names each on a line "user-service NAME". A user's run
# without root, in a login's session, is judged on all but these.
mapfile -t user_services < <(sed -n 's/^user-service  *\([^ #]*\).*/\1/p' "$folder/leaves" 2>/dev/null)
user_snapshot() {
  snapshot "$HOME" | grep -vxF -f <(printf 'user service %s\n' "${user_services[@]}")
}

# A user's run without root writes in the host's own /tmp, /var/tmp and
# /dev/shm, not in a layer: what it made there that the leaves file says a
# run may leave (containerd's dump, asked for by a dockerd that found it
# slow) is removed again, said so, and the host compared as it was found.
remove_maybe_left() {  # BEFORE
  local path
  comm -13 <(printf '%s\n' "$1" | sort) <(user_snapshot | sort) | grep '^/' |
    { grep -xE -f <(declared_leaves "$folder/leaves" "$EUID" --maybe) || true; } |
    while IFS= read -r path; do
      rm -rf -- "$path" && echo "removed what its leaves file says a run may leave: $path"
    done
}

# What the test's parts took, in microseconds: each lap of the harness
# (its name and time, in `laps`), and the commands and the set-up's hooks
# within the runs (in `commands_us` and `hooks_us`), from the runs' logs.
laps=() lap_at=${started//[.,]/} commands_us=0 hooks_us=0
lap() {  # NAME
  local now=${EPOCHREALTIME//[.,]/}
  laps+=("$1 $((10#$now - 10#$lap_at))")
  lap_at=$now
}
run_parts() {  # LOG
  local word step rest at
  local -A from=()
  while read -r word step rest; do
    at=${rest##* } && at=${at//[.,]/}
    case $word in
      start) from[$step]=$at ;;
      end)
        [ -n "${from[$step]:-}" ] || continue
        if [ "$step" = before ] || [ "$step" = after ]; then
          hooks_us=$((hooks_us + 10#$at - 10#${from[$step]}))
        else
          commands_us=$((commands_us + 10#$at - 10#${from[$step]}))
        fi
        ;;
    esac
  done <"$1"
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

# enter.sh makes a mount point for a host folder where a place that starts
# empty (root's /run) lacks it: the harness's, not what the tools wrote.
remove_mount_points() {
  local dir place
  for dir in "${host_folders[@]}"; do
    for place in /run /var/lib "${fresh[@]}"; do
      [[ $dir == "$place"/* ]] || continue
      rmdir -- "$layers/${place//\//_}/upper/${dir#"$place"/}" 2>/dev/null || true
    done
  done
}

# ---- Main -----------------------------------------------------------------------

user_uid=
lap plan
if [ "$EUID" -eq 0 ]; then
  # Root's runs are judged by what they wrote where only they write; what
  # stays global is compared.
  before=$(global_snapshot)
  top_before=$(find /sys/fs/cgroup -mindepth 1 -maxdepth 2 -type d 2>/dev/null)
  lap "the machine's settings"
  for who in "${runs[@]}"; do
    "run_as_$who"
    judge_run "$plan" "$who" "$run/$who" $?
    run_parts "$run/$who/outs/log"
    lap "$who's run"
  done
  remove_mount_points
  judge_leaves "$folder/leaves" "$user_uid" "$(cat "$run"/*/left 2>/dev/null
    written "$layers"
    left_in_own_cgroups "$own_cgroups"
    top_cgroups_made "$top_before" "${top_cgroups[@]}" | sed 's|.*/|cgroup |')"
  judge_own_cgroups_empty "$own_cgroups"
  remove_own_cgroups "$own_cgroups"
  remove_top_cgroups "$top_before" "${top_cgroups[@]}"
  lap "what they left"
  # The one setting the commands may leave, where nothing sets it back
  # before the next boot: the machine as found, but for that.
  if [ "${planned[until-boot]}" != - ]; then
    until_boot=${planned[until-boot]}
    # shellcheck disable=SC2001  # one line of many, by its start
    before=$(sed "s|^${until_boot%%=*}:.*|${until_boot%%=*}:${until_boot#*=}|" <<<"$before")
  fi
  check_left_behind "$before" global_snapshot -- "$run" "$runtime_dir" "$homes"
  lap "the machine's settings again"
elif [ ${#runs[@]} -gt 0 ]; then
  before=$(user_snapshot)
  lap "what the user has"
  run_as_user
  judge_run "$plan" user "$run/user" $?
  run_parts "$run/user/outs/log"
  lap "user's run"
  judge_leaves "$folder/leaves" "$EUID" "$(cat "$run/user/left")" --home-only
  remove_maybe_left "$before"
  check_left_behind "$before" user_snapshot -- "$run" "$runtime_dir" "$homes"
  lap "what it left"
fi
judge_measured "$plan"
[ ! -e "$harness_fault" ] || failures=$((failures + 1))
took
passed
