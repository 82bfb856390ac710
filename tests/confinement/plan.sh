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
#
# HOST is the booted host the test runs on (tests/hosts/hosts), whose
# rows.HOST replace the rows they name; none here. INVOKER is who runs the
# test (by default whoever runs this); SESSION whether that user's login has
# a user manager and a session bus (by default whether $XDG_RUNTIME_DIR/bus
# is a socket), as a desktop's login or a booted host's has. --label plans
# for a user without root, in the session this has.
#
# The plan, one fact a line, its fields parted by tabs:
#
#   test NAME             folder PATH            setup PATH (or -)
#   host HOST (or -)      invoker root|user      session login|none
#   tool PACKAGE BINARY MEASURED                 kernel PACKAGE (or -)
#   varies ID...          limit SECONDS
#   until-boot VAR=VALUE  a kernel setting the commands leave, which
#                         nothing sets back before the next boot (or -)
#   row ID SETTING WHO BPF KEYCTL PTRACE GETPID STATUS
#   run WHO HOW           a run it makes: root, or user as the invoker or,
#                         under root, as an unused uid
#   skip WHAT WHY         what it does not make, and why (WHAT "test": the
#                         whole test, which then exits 77)
#   root WHAT WHY         what needs root, and why
#   hook NAME             a hook of the set-up that runs
#   fresh DIR, tmpfs DIR, host-folder DIR, top-cgroup NAME,
#   pid-namespace own|shared, session-env login|bus|none, setting VAR=VALUE,
#   path DIR, probe-in-home, home-outside-tmp
#                         what the set-up asks for (below)
#   step N FIRST LAST ID COMMAND
#                         commands.sh's Nth step, its lines FIRST to LAST,
#                         the row it measures (or -), as one line
#
# A folder's setup.sh, the test's own set-up, which users never see, may
# define these hooks:
#
#   plan                   what the runs need, declared with the functions
#                          below; it runs wherever a plan is made (CMake's
#                          configuration, the hosts' test), so it changes
#                          nothing and asks the machine nothing but what a
#                          declaration below says
#   prepare WORK HOME      makes what the runs need, as whoever runs the
#                          test, outside the runs' namespaces: files in WORK
#                          (the run's folder) and HOME (the home the runs
#                          get); it may call setting, on_path and skip
#   namespace_setup UID    run by root in a user's run's namespaces before
#                          the commands (so a user's run needs root)
#   before_commands WORK, after_commands WORK
#                          run around the commands, in their shell
#
# and may use `tests`, the folder of the tests. The declarations:
#
#   fresh_over DIR...      more places the tools write, each empty in a
#                          layer of its own, judged like any other
#   tmpfs_over DIR...      places hidden under a bare tmpfs, judged by nobody
#   host_folder DIR...     the runs see the host's own DIR, under any layer:
#                          a service manager's sockets, which the commands
#                          talk to; what they write there nobody judges
#   home_outside_tmp       the runs' homes are in /var/tmp, not in the run's
#                          folder in /tmp: for a tool that refuses to keep
#                          its files under the system's temporary folder,
#                          as no user's home is
#   probe_in_home          root's runs, too, have the probe in ~/.local/bin
#                          (make install PREFIX=~/.local), as a user's do:
#                          for a command handed to the service manager,
#                          which does not see the /usr/local of a run's own
#   in_top_cgroups NAME... the tools run in the machine's cgroups rather than
#                          the test's own, and make these at the top of each
#                          hierarchy, which are then what the run left
#   no_pid_namespace       the commands run in the host's pid namespace
#   login_session          true where the user's run is in a login's session
#                          (its runtime folder and bus), which it then uses
#   login_bus              the same, but only the login's bus
#   without_hooks NAME...  these hooks do not run
#   setting VAR=VALUE...   the commands of every run get VAR ("UID" in VALUE
#                          is the run's uid)
#   on_path DIR            DIR comes first on their PATH
#   skip WHY               the test does not run here
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The tests' folder, for the set-ups.
# shellcheck disable=SC2034  # read by the set-ups' hooks
tests=$(cd "$here/.." && pwd)
source "$here/../lib/rows.sh"
source "$here/../lib/podman.sh"
source "$here/../lib/fixtures.sh"
source "$here/../lib/debian.sh"

label=""
if [ "$1" = --label ]; then
  label=1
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

# ---- What the set-up declares --------------------------------------------------

fresh=() bare=() host_folders=() top_cgroups=() settings=() paths=()
pid_namespace=own session_env=none skipped="" probe_in_home="" home_outside_tmp=""
declare -A hooks=()
fresh_over() { fresh+=("$@"); }
tmpfs_over() { bare+=("$@"); }
host_folder() { host_folders+=("$@"); }
in_top_cgroups() { top_cgroups+=("$@"); }
no_pid_namespace() { pid_namespace=shared; }
probe_in_home() { probe_in_home=1; }
home_outside_tmp() { home_outside_tmp=1; }
login_session() {
  [ "$invoker" = user ] && [ "$session" = login ] && session_env=login
}
login_bus() {
  [ "$invoker" = user ] && [ "$session" = login ] && session_env=bus
}
without_hooks() {
  local hook
  for hook; do unset "hooks[$hook]"; done
}
setting() { settings+=("$@"); }
on_path() { paths+=("$1"); }
skip() { skipped=$1; }

setup=""
if [ -f "$folder/setup.sh" ]; then
  setup=$folder/setup.sh
  # shellcheck source=/dev/null  # a confinement's own set-up
  source "$setup"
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
    root+=("root's run"$'\t'"its rows are root's")
  else
    while IFS=$'\t' read -r id _ who _; do
      [ "$who" != root ] || skips+=("row $id"$'\t'"run as root; sudo make check measures it")
    done <<<"$rows_here"
  fi
fi
if has_rows_of user; then
  if [ -n "${hooks[namespace_setup]:-}" ]; then
    root+=("the user's run"$'\t'"its set-up's namespace_setup makes what the user's run needs in its namespaces, as root")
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
# after a line "# row: ID" measures that row.
split_steps() {  # COMMANDS DIR
  local n=0 step=0 line first=0 text="" id="" command="" part
  mkdir -p "$2/steps"
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    if [ -z "$text" ]; then
      if [[ $line =~ ^#\ row:\ ([a-z0-9-]+)$ ]]; then
        id=${BASH_REMATCH[1]}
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
    printf 'step\t%s\t%s\t%s\t%s\t%s\n' "$step" "$first" "$n" "${id:--}" "${command# }"
    text="" id="" command=""
  done <"$1"
  if [ -n "$text" ]; then
    echo "plan.sh: commands.sh ends inside the command of its line $first" >&2
    return 1
  fi
  if [ -n "$id" ]; then
    echo "plan.sh: commands.sh ends with a marker of row $id, and no command after it" >&2
    return 1
  fi
}

# ---- The plan -------------------------------------------------------------------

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
# times as long.
[ -z "$host" ] || limit=720
{
  printf 'test\tconfinement.%s\nfolder\t%s\nsetup\t%s\n' "$name" "$folder" "${setup:--}"
  printf 'host\t%s\ninvoker\t%s\nsession\t%s\n' "${host:--}" "$invoker" "$session"
  printf 'tool\t%s\t%s\t%s\n' "${field[package]:-}" "${field[binary]:-}" "$measured"
  printf 'kernel\t%s\nvaries\t%s\nlimit\t%s\n' "$kernel" "${field[varies]:-}" "$limit"
  printf 'until-boot\t%s\n' "${field[until-boot]:--}"
  # shellcheck disable=SC2001  # a prefix on each line
  sed 's/^/row\t/' <<<"$rows_here"
  [ ${#runs[@]} -eq 0 ] || printf 'run\t%s\n' "${runs[@]}"
  if [ -n "$skipped" ]; then
    printf 'skip\ttest\t%s\n' "$skipped"
  elif [ ${#skips[@]} -gt 0 ]; then
    printf 'skip\t%s\n' "${skips[@]}"
  fi
  [ ${#root[@]} -eq 0 ] || printf 'root\t%s\n' "${root[@]}"
  for hook in prepare namespace_setup before_commands after_commands; do
    [ -z "${hooks[$hook]:-}" ] || printf 'hook\t%s\n' "$hook"
  done
  [ ${#fresh[@]} -eq 0 ] || printf 'fresh\t%s\n' "${fresh[@]}"
  [ ${#bare[@]} -eq 0 ] || printf 'tmpfs\t%s\n' "${bare[@]}"
  [ ${#host_folders[@]} -eq 0 ] || printf 'host-folder\t%s\n' "${host_folders[@]}"
  [ ${#top_cgroups[@]} -eq 0 ] || printf 'top-cgroup\t%s\n' "${top_cgroups[@]}"
  printf 'pid-namespace\t%s\nsession-env\t%s\n' "$pid_namespace" "$session_env"
  [ -z "$probe_in_home" ] || printf 'probe-in-home\n'
  [ -z "$home_outside_tmp" ] || printf 'home-outside-tmp\n'
  [ ${#settings[@]} -eq 0 ] || printf 'setting\t%s\n' "${settings[@]}"
  split_steps "$folder/commands.sh" "$dir"
} >"$dir/plan.part" || exit 1
# A row that "varies" names must be one, or a misspelt id would pass for a
# mark.
for id in ${field[varies]:-}; do
  [[ $'\n'$rows_here == *$'\n'"$id"$'\t'* ]] ||
    { echo "plan.sh: $rows: varies names $id, which is no row" >&2; exit 1; }
done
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
    [ -z "$skipped" ] || printf 'skip\ttest\t%s\n' "$skipped"
    [ ${#settings[@]} -eq 0 ] || printf 'setting\t%s\n' "${settings[@]}"
    [ ${#paths[@]} -eq 0 ] || printf 'path\t%s\n' "${paths[@]}"
  } >>"$dir/plan"
fi
exit 0
