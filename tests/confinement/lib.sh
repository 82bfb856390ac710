# SPDX-License-Identifier: Apache-2.0
# What every confinement test shares: sourced by tests/confinement/TOOL.sh
# (and tests/image.sh), which first declares its rows of the README's matrix
# and then defines `recipe` and calls `run_recipe`. A recipe runs the
# README's own command blocks for the tool, as a user would paste them, and
# checks what each command prints against the row the README names for it.
# The script is run as
#
#   TOOL.sh PROBE SOURCE_DIR    runs the recipe
#   TOOL.sh --rows              lists the rows, runs nothing
#
# A recipe of a tool run as root needs root, and exits 77 (skipped, to
# CTest) without it. The tools run in a private mount namespace with fresh
# tmpfs over the places they write, and run_recipe checks that the host is
# left as it was found. A recipe of a tool that users run without root
# (`as_user=1` before sourcing this) runs as a user: see run_readme_as_user.
#
# The rows are declared as tests/rows.sh describes.
set -uo pipefail

tool=$(basename "$0" .sh)

source "$(dirname "${BASH_SOURCE[0]}")/../rows.sh" "$@"
source "$(dirname "${BASH_SOURCE[0]}")/../readme.sh"

probe=$1
source_dir=$2

# A tool that users run without root (`as_user` set) runs as the user who
# runs the test, or, when that is root, as a uid that nothing uses.
if [ "$(id -u)" -ne 0 ] && [ -z "${as_user:-}" ]; then
  echo "skipped: running $tool needs root; sudo make check runs it"
  exit 77
fi

work=$(mktemp -d "/tmp/confprobe-$tool.XXXXXX")
# A user's runtime folder, which a login has at /run/user/UID. It is not in
# $work: podman refuses a runroot path longer than 50 characters in the
# cleanup it runs when a container ends, and then waits 20 s for it.
runtime_dir=
[ -z "${as_user:-}" ] || runtime_dir=$(mktemp -d /tmp/confprobe-run.XXXXXX)
failures=0
# Where a recipe notes that a row answered otherwise under another version
# of its tool; `make check` lists these notes at its end.
findings=${CONFPROBE_FINDINGS:+$CONFPROBE_FINDINGS/$tool}
[ -z "$findings" ] || rm -f "$findings"
checked=" "

cleanup() {
  remove_own_cgroups
  rm -rf "$work" ${runtime_dir:+"$runtime_dir"}
}
trap cleanup EXIT

# ---- Expected output --------------------------------------------------------

fail() {
  failures=$((failures + 1))
  printf 'FAIL %s: %s\n' "$tool" "$*"
}

# run_command COMMAND...
# Runs COMMAND, leaving its output in $work/out and $work/err, its status
# in `seen_status` and the time it took in `took_ms`.
run_command() {
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out" 2>"$work/err"
  seen_status=$?
  end=$(date +%s%N)
  took_ms=$(((end - start) / 1000000))
}

# matches STATUS WANTED...
# Whether the last run printed one of the WANTED texts (a text is whole
# lines; "{pid}" in it matches any pid) and ended with STATUS.
matches() {
  local want_status=$1 want
  shift
  sed -E 's/^getpid=[1-9][0-9]* /getpid={pid} /' "$work/out" >"$work/out.any"
  for want in "$@"; do
    if [ -z "$want" ]; then : >"$work/want"; else printf '%s\n' "$want" >"$work/want"; fi
    if cmp -s "$work/want" "$work/out" || { [[ $want == *'{pid}'* ]] && cmp -s "$work/want" "$work/out.any"; }; then
      [ "$seen_status" = "$want_status" ]
      return
    fi
  done
  return 1
}

# What a run printed and what was wanted, after a mismatch.
report() {  # WANTED...
  printf -- '--- stdout:\n%s\n--- wanted:\n' "$(cat "$work/out")"
  printf '%s\n--- or\n' "$@"
  printf -- '--- stderr:\n%s\n' "$(tail -n 20 "$work/err")"
}

# expect NAME STATUS WANTED... -- COMMAND...
# A run that is no row of the matrix: COMMAND must print one of the WANTED
# texts and end with STATUS.
expect() {
  local name=$1 want_status=$2
  shift 2
  local wants=()
  while [ "$1" != "--" ]; do
    wants+=("$1")
    shift
  done
  shift
  run_command "$@"
  if matches "$want_status" "${wants[@]}"; then
    printf 'ok   %s: %s (%d ms)\n' "$tool" "$name" "$took_ms"
    return
  fi
  fail "$name: status $seen_status, want $want_status; command: $*"
  report "${wants[@]}"
}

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

# judge SETTING COMMAND
# The last run, of COMMAND, must have printed the lines of the row whose
# setting is SETTING (as the README writes it, backquotes or not) and whose
# "run as" is `who`, and ended with its status. Where it did not, and the
# tool is of another version than the one the rows were measured with, that
# is a finding about the tool, reported and noted, not a failure of the
# test.
judge() {
  local want=${1//\`/} command=$2 id setting row_who values status
  while IFS=$'\t' read -r id setting row_who values status; do
    [ "${setting//\`/}" = "$want" ] && [ "$row_who" = "$who" ] && break
    setting=
  done < <(list_rows | awk -F'\t' '{ print $1 "\t" $2 "\t" $3 "\t" $4 " " $5 " " $6 " " $7 "\t" $8 }')
  if [ -z "$setting" ]; then
    fail "the README names a row \"$1\", run as $who, that $tool.sh does not declare"
    return
  fi
  checked+="$id "
  local wants=()
  mapfile -d '' wants < <(row_texts $values)
  if matches "${status%%[!0-9]*}" "${wants[@]}"; then
    printf 'ok   %s: %s\n' "$tool" "$setting"
    return
  fi
  local version
  version=$(installed_version)
  if [ "$version" != "$measured" ]; then
    local seen
    seen="$(sed -E 's/^[a-z]+_errno=([0-9]+) .*/\1/; s/^getpid=([0-9]+) .*/\1/' "$work/out" | tr '\n' ' ')status $seen_status"
    local note="$binary here is \"$version\", the rows were measured with $package $measured; row \"$setting\" gave $seen, the README says $values status $status"
    printf 'FINDING %s: %s\n' "$tool" "$note"
    [ -z "$findings" ] || printf '%s: %s\n' "$tool" "$note" >>"$findings"
    return
  fi
  fail "$setting: status $seen_status, want ${status%%[!0-9]*}; command: $command"
  report "${wants[@]}"
}

# ---- The README's recipes ---------------------------------------------------

# Turns recipe text into a script that keeps, for each command after a line
# "# row: SETTING", its output and status as $outs/N.out, N.err and N.status,
# and writes "N<tab>SETTING<tab>COMMAND" to LABELS. A command goes on over
# lines that end in "\", "|" or "&&".
wrap_rows() {  # LABELS
  awk -v labels="$1" '
    /^# row: / { n++; setting = substr($0, 8); command = ""; print "{"; next }
    setting != "" {
      print
      command = command (command == "" ? "" : " ") $0
      if ($0 !~ /(\\|[|]|&&)$/) {
        printf "} >\"$outs/%d.out\" 2>\"$outs/%d.err\" && echo 0 >\"$outs/%d.status\" || echo $? >\"$outs/%d.status\"\n", n, n, n, n
        printf "%d\t%s\t%s\n", n, setting, command > labels
        setting = ""
      }
      next
    }
    { print }'
}

# Set-up that the recipe's script runs first: commands as text. A daemon
# that the README takes as running (dockerd, containerd) is started here.
prelude=()
# More places that the tools write to and that get a tmpfs of their own.
hide=()
# The recipe's own pid namespace, whose end ends whatever it started.
pid_namespace=(unshare -p -f --kill-child --mount-proc)

# daemon COMMAND READY: starts COMMAND in the background before the recipe,
# waits up to 30 s for READY to succeed, and stops it after the recipe.
daemon() {
  prelude+=("$1 >\"\$outs/daemon.log\" 2>&1 &
daemons+=(\$!)
for i in \$(seq 300); do $2 >/dev/null 2>&1 && break; sleep 0.1; done
$2 >/dev/null || { echo 'the daemon did not come up:'; tail -n 20 \"\$outs/daemon.log\"; exit 1; }")
}

# Who the recipe's commands run as: root, or user.
who=root
# Commands the script runs at its end, whatever happened, before it stops
# the daemons: the test's own tidying, not the README's.
epilogue=()

# recipe_script NAME...: the script for the README's blocks for each NAME,
# in order, run with `set -e`, after the prelude and with the epilogue.
recipe_script() {
  local name
  echo 'set -eo pipefail'
  echo "outs=$work/outs"
  echo 'daemons=()'
  echo 'finish() {'
  echo '  status=$?'
  printf '  %s\n' "${epilogue[@]}" ':'
  echo '  [ ${#daemons[@]} -eq 0 ] || kill "${daemons[@]}"; wait; exit $status'
  echo '}'
  echo 'trap finish EXIT'
  printf '%s\n' "${prelude[@]}"
  for name; do readme_block "$source_dir/README.md" "$name"; done | wrap_rows "$work/labels"
}

# Judges each command that the README marks with a row, by what the last
# recipe kept of it; STATUS is the recipe's own.
judge_rows() {  # STATUS
  local n setting command outs=$work/outs
  while IFS=$'\t' read -r n setting command; do
    if [ ! -f "$outs/$n.status" ]; then
      fail "$setting: the recipe stopped before it; command: $command"
      continue
    fi
    cp "$outs/$n.out" "$work/out"
    cp "$outs/$n.err" "$work/err"
    seen_status=$(cat "$outs/$n.status")
    judge "$setting" "$command"
  done <"$work/labels"
  if [ "$1" -ne 0 ]; then
    fail "the recipe stopped with status $1; its output:"
    tail -n 20 "$work/recipe.log"
  fi
  rm -rf "$outs"
}

# run_readme NAME...
# Runs the README's blocks for each NAME as root, as the README shows them:
# from a folder of their own, after `make install` into /usr/local. They
# run in private mount, cgroup and pid namespaces (`pid_namespace`), with
# tmpfs over /run, /var/lib, /usr/local, /dev/shm and `hide`, so whatever
# they start ends with them. Then each command that the README marks with a
# row is judged against that row.
run_readme() {
  local build
  build=$(cd "$(dirname "$probe")" && pwd)
  who=root
  mkdir -p "$work/outs" "$work/home"
  : >"$work/labels"
  {
    echo "cmake --install '$build' --prefix /usr/local >/dev/null"
    recipe_script "$@"
  } >"$work/recipe.sh"
  private_namespace /run /var/lib /usr/local /dev/shm "${hide[@]}"
  (cd "$work/home" && "${private[@]}" "${pid_namespace[@]}" \
    timeout 240 bash "$work/recipe.sh") >"$work/recipe.log" 2>&1
  judge_rows $?
}

# The environment of a user's recipe: only what a login gives, with HOME
# in the test's folder, XDG_RUNTIME_DIR beside it, and `user_env` ("UID"
# in it is the uid the recipe runs as).
user_env=()

# A uid that no account and no process has, for root to run a user's
# recipe as.
unused_uid() {
  local uid
  for uid in $(seq 70000 70999); do
    getent passwd "$uid" >/dev/null || pgrep -u "$uid" >/dev/null || { echo "$uid"; return; }
  done
  return 1
}

# A user's processes but this test's own (its shell and what runs below
# it), and zombies, which are their parent's to reap.
user_processes() {  # UID
  ps -e -o pid=,ppid=,uid=,stat=,args= | awk -v me="$$" -v uid="$1" '
    { pids[NR] = $1; parent[$1] = $2; owner[$1] = $3; state[$1] = $4; line[$1] = $0 }
    END {
      for (i = 1; i <= NR; i++) {
        p = pids[i]
        if (owner[p] != uid || state[p] ~ /^Z/) continue
        for (q = p; q > 1 && q != me; q = parent[q]) {}
        if (q != me) print line[p]
      }
    }'
}

# run_readme_as_user NAME...
# Runs the README's blocks for each NAME as a user would: after
# `make install PREFIX=~/.local`, with HOME and the tools' own files in
# the test's folder and XDG_RUNTIME_DIR beside it. Run by a user, it runs
# as that user; run by root, as an unused uid, which gets an account and a
# subordinate id range from copies of /etc/passwd, /etc/group, /etc/subuid
# and /etc/subgid bind-mounted in a private mount namespace, never from
# the host's files, and in a pid namespace that ends whatever it starts.
run_readme_as_user() {
  local build home=$work/home uid name
  build=$(cd "$(dirname "$probe")" && pwd)
  who=user
  mkdir -p "$work/outs"
  chmod 700 "$runtime_dir"
  : >"$work/labels"
  cmake --install "$build" --prefix "$home/.local" >/dev/null
  recipe_script "$@" >"$work/recipe.sh"
  # The recipe, run in a login's environment, once uid and name are known.
  local login
  set_login() {
    login=(env -i HOME="$home" USER="$name" LOGNAME="$name" LANG=C.UTF-8
      XDG_RUNTIME_DIR="$runtime_dir" PATH="$home/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
      "${user_env[@]//UID/$uid}" timeout 240 bash "$work/recipe.sh")
  }
  if [ "$(id -u)" -ne 0 ]; then
    uid=$(id -u)
    name=$(id -un)
    set_login
    local before
    before=$(user_processes "$uid")
    (cd "$home" && "${login[@]}") >"$work/recipe.log" 2>&1
    judge_rows $?
    local left
    left=$(comm -13 <(sort <<<"$before") <(user_processes "$uid" | sort))
    if [ -n "$left" ]; then
      fail "the recipe left processes of $name behind:"
      printf '%s\n' "$left"
    fi
    return
  fi
  uid=$(unused_uid) || { fail "no unused uid from 70000 to 70999"; return; }
  name=confprobe-user
  mkdir -p "$work/etc"
  {
    cat /etc/passwd
    echo "$name:x:$uid:$uid::$home:/bin/sh"
  } >"$work/etc/passwd"
  {
    cat /etc/group
    echo "$name:x:$uid:"
  } >"$work/etc/group"
  local ids
  for ids in subuid subgid; do
    { cat "/etc/$ids" 2>/dev/null; echo "$name:2000000000:65536"; } >"$work/etc/$ids"
  done
  chmod 755 "$work"
  chmod 644 "$work"/etc/*
  chown -R "$uid:$uid" "$home" "$work/outs" "$runtime_dir"
  local binds=
  for ids in passwd group subuid subgid; do
    binds+="mount -n --bind $work/etc/$ids /etc/$ids && "
  done
  # A recipe may want more set up by root in its namespaces first.
  if declare -F root_setup >/dev/null; then binds+="$(root_setup "$uid") && "; fi
  private_namespace /dev/shm "${hide[@]}"
  set_login
  (cd "$home" && "${private[@]}" sh -c "${binds}exec \"\$@\"" sh \
    "${pid_namespace[@]}" setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    "${login[@]}") >"$work/recipe.log" 2>&1
  judge_rows $?
  local left
  if left=$(pgrep -a -u "$uid"); then
    fail "the recipe left processes of uid $uid behind:"
    printf '%s\n' "$left"
  fi
}

# podman's containers.conf for machines like ours, with ENGINE_LINES added
# to its [engine] section: the cgroupfs manager and a file events log where
# there is no systemd, and limits that root can set where it may not raise
# its own (no CAP_SYS_RESOURCE, as on our test machines), which podman's
# default open-files limit is not.
containers_conf() {  # ENGINE_LINE...
  echo '[containers]'
  echo 'default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]'
  echo '[engine]'
  echo 'cgroup_manager = "cgroupfs"'
  echo 'events_logger = "file"'
  printf '%s\n' "$@"
}

# podman's configuration, storage and state in the test's folder, with vfs
# storage.
podman_storage() {
  mkdir -p "$work/tmp"
  {
    containers_conf "events_logfile_path = \"$work/events.log\"" "tmp_dir = \"$work/tmp\""
    echo '[network]'
    echo "network_config_dir = \"$work/net\""
  } >"$work/containers.conf"
  cat >"$work/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$work/graph"
runroot = "$work/run"
CONF
  export CONTAINERS_CONF=$work/containers.conf
  export CONTAINERS_STORAGE_CONF=$work/storage.conf
}

# ---- Keeping the host as it was -----------------------------------------------

# Container runtimes make cgroups of their own the first time they run on a
# machine (podman's libpod_parent, dockerd's docker, nspawn's payload and
# supervisor, each in every hierarchy) and leave them there, empty. So the
# tools run below a cgroup of the test's own, one in every hierarchy, made
# under the test's cgroup there and removed whole when the test ends. Each
# line of `own_cgroups` is a hierarchy's mount point, its file system type,
# its super-block options and the own cgroup's folder in it.
own_cgroups=()
make_own_cgroups() {
  local target fstype options current dir
  while read -r target fstype options _; do
    if [ "$fstype" = cgroup2 ]; then
      current=$(sed -n 's/^0:://p' /proc/self/cgroup)
    else
      # A v1 hierarchy's line names its controllers, or name=NAME.
      current=$(awk -F: -v o=",$options," '
        { n = split($2, c, ",")
          for (i = 1; i <= n; i++) if (index(o, "," c[i] ",")) { print $3; exit } }' /proc/self/cgroup)
    fi
    dir=$target${current%/}/${work##*/}
    mkdir "$dir" || return
    # A v1 cpuset cgroup takes no process until it has CPUs and memory nodes.
    if [ -f "$dir/cpuset.cpus" ]; then
      cat "$dir/../cpuset.cpus" >"$dir/cpuset.cpus"
      cat "$dir/../cpuset.mems" >"$dir/cpuset.mems"
    fi
    own_cgroups+=("$target $fstype $options $dir")
  done < <(findmnt -rn -t cgroup,cgroup2 -o TARGET,FSTYPE,FS-OPTIONS,FSROOT | awk '$4 == "/"')
}

# Removes them with whatever the tools made below them. A cgroup that still
# holds a process stays, and the check after the run reports it.
remove_own_cgroups() {
  local line
  for line in "${own_cgroups[@]}"; do
    find "${line##* }" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  own_cgroups=()
}

# Sets `private` to the command that runs its arguments in a private mount
# namespace with a fresh tmpfs over each DIR, so that whatever they mount or
# write there is gone with the namespace. It also joins the test's own
# cgroups and starts a cgroup namespace rooted there, with every hierarchy
# mounted afresh, so that a runtime's cgroups ("/docker" to it) go below
# them. unshare execs sh, which execs the arguments, so they keep unshare's
# pid. util-linux's mount records its mounts under /run/mount unless given
# -n, and the first record would create that directory on the host's /run
# before the tmpfs hides it.
private_namespace() {  # DIR...
  local join= script= line target fstype options dir cgroupns=
  if [ -z "${top_cgroups[*]}" ]; then
    for line in "${own_cgroups[@]}"; do
      read -r target fstype options dir <<<"$line"
      join+="echo \$\$ >$dir/cgroup.procs && "
      script+="umount -n $target && mount -n -t $fstype -o $options $fstype $target && "
    done
    cgroupns=-C
  fi
  for dir in "$@"; do script+="mount -n -t tmpfs tmpfs $dir && "; done
  private=(sh -c "${join}exec unshare -m $cgroupns --propagation private sh -c '${script}exec \"\$@\"' sh \"\$@\"" sh)
}

# Where the cgroup namespace would hide what a recipe shows (crun's refusal
# of a hybrid layout looks at the controllers of the root of the cgroup2
# hierarchy, which a namespace's root does not have), the tools run in the
# machine's cgroups instead, and `top_cgroups` names the cgroups that they
# make at the top of each hierarchy: the ones of these that the run made
# are removed at its end, if nothing is left in them.
top_cgroups=()
remove_top_cgroups() {
  local name top
  for name in "${top_cgroups[@]}"; do
    for top in $(findmnt -rn -t cgroup,cgroup2 -o TARGET); do
      if [ -d "$top/$name" ] && ! grep -qxF "$top/$name" <<<"$before"; then
        find "$top/$name" -depth -type d -exec rmdir {} + 2>/dev/null
      fi
    done
  done
}

# Runs a command in such a namespace.
private_mounts() {  # DIR... -- COMMAND...
  local dirs=() private
  while [ "$1" != "--" ]; do
    dirs+=("$1")
    shift
  done
  shift
  private_namespace "${dirs[@]}"
  "${private[@]}" "$@"
}

# What a run must leave as it found: mounts, the entries of /run, /var/lib,
# /etc, /opt, /tmp, /var/tmp, /dev/shm and the home of who runs the test
# (and /etc/docker, where dockerd keeps its key), the cgroup hierarchies,
# and the kernel's settings (dockerd turns on IP forwarding unless told not
# to), less the counters that move with any activity. The test's own
# folders in /tmp are there before and after.
snapshot() {
  findmnt -rn -o TARGET | sort
  ls -A /run /var/lib /etc /etc/docker /opt /tmp /var/tmp /dev/shm "$HOME" 2>/dev/null
  find /sys/fs/cgroup -mindepth 1 -maxdepth 3 -type d 2>/dev/null | sort
  sysctl -a 2>/dev/null | grep -Ev '^(fs\.(dentry-state|inode-nr|inode-state|file-nr|aio-nr|quota\.)|kernel\.(ns_last_pid|pty\.nr|random\.)|net\.netfilter\.nf_conntrack_count)'
}

# ---- Main -----------------------------------------------------------------------

run_recipe() {
  local before after
  before=$(snapshot)
  if [ "$(id -u)" -eq 0 ]; then
    make_own_cgroups || fail "could not make the test's own cgroups"
  fi
  recipe
  remove_own_cgroups
  remove_top_cgroups
  after=$(snapshot)
  if [ "$before" != "$after" ]; then
    fail "the run left something behind:"
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after")
  fi
  # Daemons, shims and containers all name the test's folder somewhere in
  # their command lines.
  local left
  if left=$(pgrep -af -- "$work"); then
    fail "the run left processes behind:"
    printf '%s\n' "$left"
  fi
  # Every row the README shows must have been measured; a user measures
  # only the rows run as a user.
  local id row_who
  while IFS=$'\t' read -r id _ row_who _; do
    if [ "$row_who" = root ] && [ "$(id -u)" -ne 0 ]; then
      echo "skipped: row $id, run as root; sudo make check measures it"
    elif [[ $checked != *" $id "* ]]; then
      fail "row $id is declared but no run checks it"
    fi
  done < <(list_rows)
  [ "$failures" -eq 0 ]
  exit
}
