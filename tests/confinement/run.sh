#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures a confinement's rows: runs the folder's commands.sh as it
# stands, as root and as a user as its rows say, and judges what each
# command after a line "# row: ID" printed by that row of the folder's
# rows file. The folder's setup.sh, if any, is the test's own set-up,
# which users never see; it may define
#
#   prepare WORK HOME    run first, here: may call fresh_over,
#                        tmpfs_over, in_top_cgroups, no_pid_namespace,
#                        user_environment, login_session, login_bus, without_hooks,
#                        or skip
#   namespace_setup UID  run by root in a user's run's namespaces
#   before_commands, after_commands
#                        run around the commands, where they run
#
#   run.sh FOLDER PROBE
#
# Under root the commands run in mount, network, cgroup and pid namespaces
# of the test's own, with a layer over every place they may write, below
# cgroups of the test's own; what they leave there must be what the
# folder's leaves file declares (see judge_leaves), and what stays global
# must be as it was. A run as root needs root; a user's run is the user's
# who runs the test, or, under root, an unused uid's. Without root, root's
# rows are skipped, a folder with no user's rows exits 77 (skipped, to
# CTest), and the host is compared before and after.
set -uo pipefail
folder=$(cd "$1" && pwd) probe=$2
test_name=${folder##*/}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/rows.sh"
source "$here/../lib/core.sh"
source "$here/../lib/host.sh"
source "$here/../lib/user.sh"
source "$here/../lib/podman.sh"
in_delegated_scope bash "$0" "$@"

rows=$folder/rows
package=$(rows_field "$rows" package)
binary=$(rows_field "$rows" binary)
measured=$(rows_field "$rows" measured)
# On a host under test (tests/hosts), the rows that answer otherwise there,
# and the version measured there, are in rows.HOST beside the rows.
# There, a row that answers otherwise under another kernel than the one
# measured is a finding too.
host_rows="" kernel=""
if [ -n "${CONFPROBE_HOST:-}" ] && [ -f "$rows.$CONFPROBE_HOST" ]; then
  host_rows=$rows.$CONFPROBE_HOST
  measured=$(rows_field "$host_rows" measured)
  kernel=$(rows_field "$host_rows" kernel | cut -d ' ' -f 1)
fi
# The rows, as list_rows gives them, where this host runs: read once, as
# each command costs its time where the processor is emulated.
rows_here=$(list_rows "$rows" ${host_rows:+"$host_rows"}) || exit 1
all_rows() {
  [ -z "$rows_here" ] || printf '%s\n' "$rows_here"
}
# A row that "varies" names must be one, or a misspelt id would pass for
# a mark.
row_ids=" $(all_rows | cut -f 1 | tr '\n' ' ')"
for id in $(rows_field "$rows" varies); do
  [[ $row_ids == *" $id "* ]] ||
    { echo "FAIL $test_name: varies names $id, which is no row of $rows"; exit 1; }
done

skip() {  # REASON
  echo "skipped: $1"
  exit 77
}
# It reads all the rows: one that stopped at the first would leave
# all_rows writing to a closed pipe.
has_rows_of() {  # WHO
  local who found=1
  while IFS=$'\t' read -r _ _ who _; do
    [ "$who" != "$1" ] || found=0
  done < <(all_rows)
  return "$found"
}
if [ "$(id -u)" -ne 0 ] && ! has_rows_of user; then
  skip "running $test_name needs root; sudo make check runs it"
fi

work=$(mktemp -d "/tmp/confprobe-$test_name.XXXXXX")
home=$work/home
outs=$work/outs
# A user's runtime folder, which a login has at /run/user/UID. It is not in
# $work: podman refuses a runroot path longer than 50 characters in the
# cleanup it runs when a container ends, and then waits 20 s for it.
runtime_dir=$(mktemp -d /tmp/confprobe-run.XXXXXX)
own_cgroups=$work/own-cgroups
: >"$own_cgroups"
forget_findings "$test_name"
checked=" "

cleanup() {
  remove_own_cgroups "$own_cgroups"
  rm -rf "$work" "$runtime_dir"
}
trap cleanup EXIT

# What setup.sh's prepare may ask for, with these functions.
fresh=()
bare=()
top_cgroups=()
pid_namespace=(unshare -p -f --kill-child --mount-proc)
user_env=()
# More places that the tools write to, each to start empty in a layer of
# its own, whose writes are judged like any other.
fresh_over() {  # DIR...
  fresh+=("$@")
}
# Places to hide under a bare tmpfs, whose contents nobody judges.
tmpfs_over() {  # DIR...
  bare+=("$@")
}
# The tools run in the machine's cgroups rather than the test's own, and
# make these at the top of each hierarchy; those the run made are what it
# left, and are removed at its end, if nothing is left in them.
in_top_cgroups() {  # NAME...
  top_cgroups+=("$@")
}
# The commands run in the host's pid namespace, not one whose end ends
# whatever they started.
no_pid_namespace() {
  pid_namespace=()
}
# More of a user's environment; "UID" in a value is the user's uid.
user_environment() {  # VAR=VALUE...
  user_env+=("$@")
}
# The set-up's hooks that this run leaves out: here, and in drive.sh, which
# sources the set-up anew where the commands run and reads the list from
# the test's folder.
without_hooks() {  # NAME...
  unset -f "$@"
  printf '%s\n' "$@" >>"$work/hooks-off"
}
# A user's commands run in the session of the login that runs the test,
# where it has one with a user manager (a desktop's, or ssh's): with its
# XDG_RUNTIME_DIR and session bus, which the tools reach the manager by,
# instead of the test's own runtime folder. True if there is one.
login_session() {
  local bus=${XDG_RUNTIME_DIR:-/nonexistent}/bus
  [ "$(id -u)" -ne 0 ] && [ -S "$bus" ] || return 1
  user_environment "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "DBUS_SESSION_BUS_ADDRESS=unix:path=$bus"
}
# The same session bus, but the test's own runtime folder: for tools that
# keep a daemon's socket and pid file there, which would otherwise be
# those of a daemon the login already runs. True if there is one.
login_bus() {
  local bus=${XDG_RUNTIME_DIR:-/nonexistent}/bus
  [ "$(id -u)" -ne 0 ] && [ -S "$bus" ] || return 1
  user_environment "DBUS_SESSION_BUS_ADDRESS=unix:path=$bus"
}
setup=
if [ -f "$folder/setup.sh" ]; then
  setup=$folder/setup.sh
  # shellcheck source=/dev/null  # a confinement's own set-up
  source "$setup"
fi

# ---- Judging ----------------------------------------------------------------------

# The version of the tool that runs: its package's, or where the binary
# on PATH is no package's, what it says of itself.
installed_version() {
  local path owner
  path=$(readlink -f "$(command -v "$binary")")
  if owner=$(dpkg -S "$path" 2>/dev/null); then
    dpkg-query -W -f='${Version}' "${owner%%:*}"
  else
    "$binary" --version 2>&1 | head -n 1
  fi
}

# The last run, of COMMAND, must have printed the lines of row ID as WHO
# and ended with its status. Where it did not, the row is one that may
# answer otherwise (the rows' "varies"), and the tool is of another version
# than the one the rows were measured with (or the kernel another, on a
# host under test), that is a finding about the tool, reported and noted,
# not a failure of the test. Anything else is a failure under any version:
# a row of the project's own profile or filter, output that is not the
# probe's lines, well formed, a status that no row of the tool's gives
# (126 or 127 among them: a command that could not run), a tool that is
# not installed.
judge() {  # ID WHO COMMAND
  local id=$1 who=$2 command=$3 row=()
  IFS=$'\t' read -r -a row < <(all_rows | awk -F'\t' -v id="$id" -v who="$who" '$1 == id && $3 == who')
  if [ ${#row[@]} -eq 0 ]; then
    fail "commands.sh measures a row $id, run as $who, that the rows do not declare"
    return
  fi
  local setting=${row[1]} four="${row[*]:3:4}" status=${row[7]}
  checked+="$id/$who "
  local wants=()
  # shellcheck disable=SC2086  # the four values, one word each
  mapfile -d '' wants < <(row_texts $four)
  if matches "${status%%[!0-9]*}" "${wants[@]}"; then
    ok "$setting ($who)"
    return
  fi
  local version differs="" seen well_formed=yes
  seen=$(probe_values "$work/out") || well_formed=""
  if [ -n "$well_formed" ] && row_varies "$rows" "$id" && command -v "$binary" >/dev/null &&
    all_rows | cut -f 8 | sed 's/[^0-9].*//' | grep -qx "$seen_status"; then
    version=$(installed_version)
    [ "$version" = "$measured" ] ||
      differs="$binary here is \"$version\", the rows were measured with $package $measured"
    if [ -n "$kernel" ] && [ "linux-image-$(uname -r)" != "$kernel" ]; then
      differs="${differs:+$differs; }the kernel here is linux-image-$(uname -r), the rows were measured with $kernel"
    fi
  fi
  if [ -n "$differs" ]; then
    finding "$test_name" "$differs; row $id ($who) gave $seen status $seen_status, the rows say $four status $status"
    return
  fi
  local why=
  [ -n "$well_formed" ] || why="; the output is not the probe's lines"
  row_varies "$rows" "$id" || why+="; the row's answer is the project's own, the same under any version"
  fail "$id ($who): status $seen_status, want ${status%%[!0-9]*}$why; command: $command"
  report "${wants[@]}"
}

# Judges each command that the run marked with a row, as WHO; STATUS is
# the run's own.
judge_run() {  # WHO STATUS
  local n id command
  while IFS=$'\t' read -r n id command; do
    if [ ! -f "$outs/$n.status" ]; then
      fail "$id: the run stopped in it; command: $command"
      continue
    fi
    cp "$outs/$n.out" "$work/out"
    cp "$outs/$n.err" "$work/err"
    seen_status=$(cat "$outs/$n.status")
    judge "$id" "$1" "$command"
  done <"$outs/labels"
  if [ -f "$outs/left-processes" ]; then
    fail "the run as $1 left processes behind:"
    cat "$outs/left-processes"
  fi
  if [ -f "$outs/stopped" ] || [ "$2" -ne 0 ]; then
    if [ "$2" -eq 124 ] && [ -f "$outs/at" ]; then
      local at
      at=$(cat "$outs/at")
      fail "the run as $1 took longer than $limit s, and was ended at line $at of commands.sh: $(sed -n "${at}p" "$folder/commands.sh")"
    else
      fail "the run as $1 stopped with status $2: $(cat "$outs/stopped" 2>/dev/null)"
    fi
    tail -n 20 "$work/run.log"
  fi
  rm -rf "$outs"
}

# ---- Running ----------------------------------------------------------------------

# make install's files, in PREFIX: from the build tree, or, on a host under
# test, which has no build tree, from those installed for it.
install_probe() {  # BUILD PREFIX
  if [ -n "${CONFPROBE_INSTALLED:-}" ]; then
    mkdir -p "$2" && cp -R "$CONFPROBE_INSTALLED/." "$2/"
  else
    cmake --install "$1" --prefix "$2" >/dev/null
  fi
}

layers=$work/layers
# The uid of the user's run under root, for what it leaves.
user_uid=
# The commands run in a folder of their own, not in the home they are
# given: what they make where they run is theirs, what they make in the
# home is what a user's own run would keep in theirs.
here_dir=$work/here

# The entries below DIR, one a line.
tree_of() {  # DIR
  [ -d "$1" ] || return 0
  (cd "$1" && find . -mindepth 1 -printf '%P\n') | sort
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
# The home a run gets: its folders for configuration, caches, data and
# state there already, as in a user's, so that what a tool adds is named
# by its own folder in them.
make_home() {
  mkdir -p "$home/.config" "$home/.cache" "$home/.local/share" "$home/.local/state"
}
in_folder() {  # DIR COMMAND...
  (cd "$1" && shift && "$@")
}
# What COMMAND's run added to the home and to the runtime folder RUNTIME,
# appended to $work/home-left.
judging_home() {  # RUNTIME COMMAND...
  local runtime=$1 home_before runtime_before status
  shift
  home_before=$(tree_of "$home") runtime_before=$(tree_of "$runtime")
  "$@"
  status=$?
  # shellcheck disable=SC2088,SC2016  # the names as the leaves file writes them
  {
    added "$home_before" "$home" '~/'
    [ -z "$runtime" ] || added "$runtime_before" "$runtime" '$XDG_RUNTIME_DIR/'
  } >>"$work/home-left"
  return $status
}

# What runs the commands where they run: timeout and drive.sh, which, in a
# pid namespace of the commands' own, names what they left running. Set
# once prepare has said whether there is one. drive.sh, the commands and
# the set-up run from copies in the test's folder, which a user's run can
# read wherever the source tree is.
drive=()
isolated_drive=()
set_drive() {
  local copies=$work/run
  mkdir -p "$copies"
  cp "$here/drive.sh" "$folder/commands.sh" ${setup:+"$setup"} "$copies/"
  local arguments=("$copies/commands.sh" "$outs" "$work" ${setup:+"$copies/setup.sh"})
  # A hung command ends the run. In a booted host the processor is
  # emulated, and a daemon's start alone (rootless docker on Debian 13)
  # takes minutes there: the bound is three times as long.
  limit=240
  [ -z "${CONFPROBE_HOST:-}" ] || limit=720
  drive=(timeout "$limit" bash "$copies/drive.sh" "${arguments[@]}")
  isolated_drive=("${drive[@]}")
  if [ ${#pid_namespace[@]} -gt 0 ]; then
    isolated_drive=(timeout "$limit" bash "$copies/drive.sh" --own-pid-namespace "${arguments[@]}")
  fi
}

# The options of enter.sh that root's runs share: the test's own cgroups
# (unless the tools run in the machine's) and network, a layer over every
# place the tools may write (WHO's), bare tmpfs where asked, and the test's
# own folders kept as they are.
isolation_options() {  # WHO
  [ ${#top_cgroups[@]} -gt 0 ] || own_cgroups_entry "$own_cgroups" "${work##*/}"
  echo --network-namespace
  layer_options "$layers" "$1" "$work/installed" "${fresh[@]}"
  local dir
  for dir in "${bare[@]}"; do printf '%s\n' --tmpfs "$dir"; done
  printf '%s\n' --keep "$work" --keep "$runtime_dir"
}

# As root, as the commands show it: from a folder of their own, after
# `make install` into /usr/local. A root login's XDG_RUNTIME_DIR
# (/run/user/0) is in the /run the run does not see; where the test has
# one, the run gets a runtime folder of its own in its place.
run_as_root() {
  local build options runtime=()
  build=$(cd "$(dirname "$probe")" && pwd)
  mkdir -p "$outs" "$here_dir" && make_home
  install_probe "$build" "$work/installed"
  if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -m 700 "$work/runtime-root"
    runtime=("XDG_RUNTIME_DIR=$work/runtime-root")
  fi
  mapfile -t options < <(isolation_options root)
  judging_home "${runtime[0]:+$work/runtime-root}" in_folder "$here_dir" bash "$here/enter.sh" "${options[@]}" -- \
    "${pid_namespace[@]}" env HOME="$home" "${runtime[@]}" "${isolated_drive[@]}" >"$work/run.log" 2>&1
  judge_run root $?
}

# As a user: after `make install PREFIX=~/.local`, in a login's
# environment, with HOME and the tools' own files in the test's folder
# and XDG_RUNTIME_DIR beside it.
run_as_user() {
  local build uid name login
  build=$(cd "$(dirname "$probe")" && pwd)
  mkdir -p "$outs" "$here_dir" && make_home
  chmod 700 "$runtime_dir"
  install_probe "$build" "$home/.local"
  if [ "$(id -u)" -ne 0 ]; then
    uid=$(id -u) name=$(id -un)
    mapfile -t login < <(login_env "$name" "$home" "$runtime_dir" "${user_env[@]//UID/$uid}")
    local before left
    before=$(user_processes "$uid" $$ "${user_services[@]}")
    judging_home "$runtime_dir" in_folder "$here_dir" "${login[@]}" "${drive[@]}" >"$work/run.log" 2>&1
    judge_run user $?
    left=$(comm -13 <(sort <<<"$before") <(user_processes "$uid" $$ "${user_services[@]}" | sort))
    if [ -n "$left" ]; then
      fail "the run left processes of $name behind:"
      printf '%s\n' "$left"
    fi
    return
  fi
  uid=$(unused_uid) || { fail "no unused uid from 70000 to 70999"; return; }
  user_uid=$uid
  name=confprobe-user
  local options=()
  mapfile -t options < <(isolation_options user)
  mapfile -t -O ${#options[@]} options < <(account_files "$work/etc" "$name" "$uid" "$home")
  if declare -F namespace_setup >/dev/null; then options+=(--hook "$setup" "$uid"); fi
  chmod 755 "$work"
  chown -R "$uid:$uid" "$home" "$outs" "$runtime_dir" "$here_dir"
  mapfile -t login < <(login_env "$name" "$home" "$runtime_dir" "${user_env[@]//UID/$uid}")
  judging_home "$runtime_dir" in_folder "$here_dir" bash "$here/enter.sh" "${options[@]}" -- "${pid_namespace[@]}" \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups "${login[@]}" "${isolated_drive[@]}" \
    >"$work/run.log" 2>&1
  judge_run user $?
  local left
  if left=$(pgrep -a -u "$uid"); then
    fail "the run left processes of uid $uid behind:"
    printf '%s\n' "$left"
  fi
}

# What the runs left, by construction: what any run added to the home and
# the runtime folder it was given (judging_home), and what root's runs
# wrote in the layers and the cgroups they left in the test's own or made
# at the top; and the processes still in the test's cgroups. It must be
# what the folder's leaves file declares (one line a path, "~/PATH" in the
# home, "$XDG_RUNTIME_DIR/PATH" in the runtime folder, or "cgroup NAME";
# "#" starting a note, "UID" for the uid of a user's run), which is what a
# user's host keeps of the recipe. A line starting with "?" may be left or
# not: what a run makes only where the host has none yet (a record a tool
# makes on first use), or only in some runs (where the run has no runtime
# folder, say). Lines "user-service NAME" are a
# login's (user_services). Without BEFORE_TOP_CGROUPS (a user's run without
# root), only the home and the runtime folder are judged here; the rest a
# user may change is compared before and after (user_snapshot).
judge_leaves() {  # UID [BEFORE_TOP_CGROUPS]
  local left declared
  left=$(
    cat "$work/home-left" 2>/dev/null
    if [ $# -gt 1 ]; then
      written "$layers"
      left_in_own_cgroups "$own_cgroups"
      top_cgroups_made "$2" "${top_cgroups[@]}" | sed 's|.*/|cgroup |'
    fi
  )
  declared=$(sed -e 's/ *#.*//' -e '/^$/d' -e '/^user-service /d' -e "s/UID/$1/g" "$folder/leaves" 2>/dev/null | sort -u)
  [ $# -gt 1 ] || declared=$(grep -E '^([?] *)?(~/|[$]XDG_RUNTIME_DIR/)' <<<"$declared" || true)
  declared=$(grep -v '^?' <<<"$declared")
  left=$(sort -u <<<"$left" | sed '/^$/d' | grep -vxE -f <(maybe_left "$1") || true)
  if [ "$left" != "$declared" ]; then
    fail "what the run left is not what $test_name/leaves declares:"
    comm -13 <(printf '%s\n' "$declared") <(printf '%s\n' "$left") | sed '/^$/d; s/^/  left, not declared: /'
    comm -23 <(printf '%s\n' "$declared") <(printf '%s\n' "$left") | sed '/^$/d; s/^/  declared, not left: /'
  else
    ok "it left what its leaves file declares ($(wc -l <<<"${left:-}" | tr -d ' ') lines)"
  fi
  if left=$(processes_in_own_cgroups "$own_cgroups") && [ -n "$left" ]; then
    fail "the run left processes in the test's cgroups:"
    printf '%s\n' "$left"
  fi
}

# What the leaves file's "?" lines say a run may leave, as patterns for
# grep -E, one a line: a "*" stands for any characters but "/", for what a
# tool names after a pid; every other character for itself.
maybe_left() {  # UID
  sed -e 's/ *#.*//' -e "s/UID/$1/g" "$folder/leaves" 2>/dev/null | sed -n 's/^? *//p' |
    sed '/^$/d; s/[][\.^$+?(){}|]/\\&/g; s|\*|[^/]*|g'
}

# A user's run without root writes in the host's own /tmp, /var/tmp and
# /dev/shm, not in a layer: what it made there that the leaves file says a
# run may leave (containerd's dump, asked for by a dockerd that found it
# slow) is removed again, said so, and the host compared as it was found.
remove_maybe_left() {  # BEFORE
  local path
  comm -13 <(printf '%s\n' "$1" | sort) <(user_snapshot | sort) | grep '^/' |
    { grep -xE -f <(maybe_left "$(id -u)") || true; } |
    while IFS= read -r path; do
      rm -rf -- "$path" && echo "removed what its leaves file says a run may leave: $path"
    done
}

# The services of a login's user manager that the commands may start and
# leave running for the session (Flatpak's session helper): the folder's
# leaves file names each on a line "user-service NAME". A user's run
# without root, in a login's session, is judged on all but these.
mapfile -t user_services < <(sed -n 's/^user-service  *\([^ #]*\).*/\1/p' "$folder/leaves" 2>/dev/null)
user_snapshot() {
  snapshot "$HOME" | grep -vxF -f <(printf 'user service %s\n' "${user_services[@]}")
}

# ---- Main -----------------------------------------------------------------------

if declare -F prepare >/dev/null; then prepare "$work" "$home"; fi
if [ "$(id -u)" -ne 0 ] && declare -F namespace_setup >/dev/null; then
  skip "$test_name's set-up needs root, which makes its users' runs; sudo make check runs it"
fi
set_drive
if [ "$(id -u)" -eq 0 ]; then
  # Root's runs are judged by what they wrote where only they write; what
  # stays global is compared.
  before=$(global_snapshot)
  top_before=$(find /sys/fs/cgroup -mindepth 1 -maxdepth 2 -type d 2>/dev/null)
  if has_rows_of root; then run_as_root; fi
  rm -rf "$home" "$here_dir"
  if has_rows_of user; then run_as_user; fi
  judge_leaves "$user_uid" "$top_before"
  remove_own_cgroups "$own_cgroups"
  remove_top_cgroups "$top_before" "${top_cgroups[@]}"
  check_left_behind "$before" global_snapshot -- "$work" "$runtime_dir"
else
  before=$(user_snapshot)
  run_as_user
  judge_leaves "$(id -u)"
  remove_maybe_left "$before"
  check_left_behind "$before" user_snapshot -- "$work" "$runtime_dir"
fi
# Every row must have been measured; a user measures only a user's rows.
while IFS=$'\t' read -r id _ who _; do
  if [ "$who" = root ] && [ "$(id -u)" -ne 0 ]; then
    echo "skipped: row $id, run as root; sudo make check measures it"
  elif [[ $checked != *" $id/$who "* ]]; then
    fail "row $id ($who) is declared but no command measures it"
  fi
done < <(all_rows)
[ "$failures" -eq 0 ]
