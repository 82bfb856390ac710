#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The harness's own checks, each shown to catch its fault: a small folder
# of the test's own (bwrap with the project's filter, rows for root and for
# a user, and the runner's check that the sandbox armed) passes as it is,
# and fails with each fault planted in a copy of it, naming the fault. As root, root's and the user's runs; as a user, the
# user's, and the plants that need root are skipped, and say so.
#
#   plants.sh SOURCE_DIR PROBE EXPORT_FILTER
set -uo pipefail
src=$1 probe=$(readlink -f "$2") export_filter=$3
source "$src/tests/lib/core.sh"
test_name=confinement.harness-plants
work=$(mktemp -d /tmp/confprobe-plants.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
who=user
[ "$EUID" -ne 0 ] || who=root

# The folder every plant starts from: one row, of whoever runs the test,
# so that each plant costs one run; a plant that needs a user's run under
# root adds the user's row.
base=$work/base
mkdir "$base"
cat >"$base/rows" <<ROWS
title: the harness's own folder
package: bubblewrap
binary: bwrap
measured: any
order: 99
# id | tool and setting | run as | bpf keyctl ptrace getpid | status
eperm | bwrap, the project's filter | $who | 1 1 1 pid | 0
ROWS
user_row="echo 'eperm | bwrap, the project'\''s filter | user | 1 1 1 pid | 0' >>rows"
cat >"$base/commands.sh" <<'COMMANDS'
probe=$(command -v confprobe) verdict=$(command -v confprobe-verdict)
filters=$(sed -n 's/^Seccomp_filters:[[:space:]]*//p' /proc/self/status)
filter=${probe%/bin/*}/share/confprobe/bwrap-eperm.$(uname -m).bpf
# row: eperm
bwrap --unshare-all --die-with-parent --new-session --ro-bind "$probe" /probe \
    --seccomp 3 /probe 3<"$filter"
# armed: eperm
bwrap --unshare-all --die-with-parent --new-session --ro-bind "$probe" /probe \
    --ro-bind "$verdict" /verdict --proc /proc --seccomp 3 /verdict --format json \
    --expect "seccomp_filters>=$((filters + 1))" --expect no_new_privs=true --run /probe 3<"$filter"
COMMANDS
# A filter that refuses none of the four, for a plant whose answers stay
# the same without it.
"$export_filter" allow >"$work/allow.bpf" || { fail "export_filter allow failed"; exit 1; }
chmod 644 "$work/allow.bpf"
: >"$base/leaves"

# Plants, four words each: what, whose run it needs (any, or root), the
# plant (a command run in the copy's folder), and what the test's output
# must then hold.
pidfile=$work/left.pid
# A user's run without root has no pid namespace of its own: what it
# leaves running is ended here, by the pid it wrote down.
left_pid=""
[ "$who" = root ] || left_pid=" echo \\\$! >$pidfile"
plants=(
  "a row's value" any "sed -i 's/| 1 1 1 pid | 0/| 1 1 22 pid | 0/' rows"
  "eperm ($who): gave 1 1 1"
  "a misspelt varies id" any "echo 'varies: epem' >>rows"
  "varies names epem, which is no row"
  "a leftover in /etc" root "echo 'touch /etc/confprobe-planted' >>commands.sh"
  "left, not declared: /etc/confprobe-planted"
  "a leftover in the home" any "echo 'touch ~/planted' >>commands.sh"
  "left, not declared: ~/planted"
  "a leftover in /tmp" root "echo 'touch /tmp/confprobe-planted' >>commands.sh"
  "left, not declared: /tmp/confprobe-planted"
  "a process left" any "echo 'sleep 299 >/dev/null 2>&1 </dev/null &$left_pid' >>commands.sh"
  "left processes"
  "a hang, named by its line, its time the commands'" any "echo 'sleep 60' >>commands.sh"
  "s, and was ended in commands.sh's line 11: sleep 60"
  "output that is not the probe's, from a row that varies" any
  "sed -i 's/^measured: any/measured: other/; \$a varies: eperm' rows && sed -i 's|^bwrap |echo hello; : |' commands.sh"
  "the output is not the probe's lines"
  "a command that fails" any "echo false >>commands.sh"
  "line 11 of commands.sh failed with status 1"
  "a sandbox whose filter is gone, by the runner's expectation" any
  "sed -i '/^# armed:/,\$ s/--proc \\/proc --seccomp 3 /--proc \\/proc /' commands.sh"
  "eperm ($who) armed: NOT as expected: seccomp_filters>="
  "a filter that refuses none of the four gone, the answers the same" any
  "sed -i 's/| 1 1 1 pid | 0/| 22 22 1\\/0 pid | 0/' rows && sed -i 's|^filter=.*|filter=$work/allow.bpf|; s/--seccomp 3 //' commands.sh"
  "eperm ($who) armed: NOT as expected: seccomp_filters>="
  "an armed step's record without its schema version" any
  "sed -i '\$ s/\$/ | jq -c \"del(.schema_version)\"/' commands.sh"
  "'schema_version' is a required property (at the record)"
  "a check of the test's own that fails" any "printf '# check: planted\\nfalse\\n' >>commands.sh"
  "check planted ($who): status 1"
  "a hook that calls another phase's helper" any "printf 'before_commands() {\\n  setting X=1\\n}\\n' >>setup.sh"
  "calls setting, a helper of the phases plan and prepare alone"
  "a namespace_setup that fails" root "$user_row && printf 'namespace_setup() {\\n  false\\n}\\n' >>setup.sh"
  "stopped with status 1 before its commands began: enter.sh: the set-up's namespace_setup failed with status 1"
)
# Through the i386 door, which an x86-64 kernel runs: the row as the door
# answers it (the project's filter covers the door: as natively), wrong.
if [ "$(uname -m)" = x86_64 ]; then
  plants+=(
    "a value of a row through the i386 door" any "echo 'eperm | bwrap, the project'\''s filter | $who | 1 1 22 pid | 0' >rows.i386"
    "eperm ($who) through i386: gave 1 1 1"
    "a row of the i386 door's that is no row" any "echo 'epem | bwrap | $who | 1 1 1 pid | 0' >rows.i386"
    "rows.i386: epem ($who) is no row"
    "a row that hangs through a door alone" any
    "sed -i 's|^bwrap |cmp -s \"\$probe\" \"\$probe-i386\" \&\& sleep 100; bwrap |' commands.sh"
    "eperm ($who) through i386: hung, and its processes were ended after"
  )
fi

# Runs the harness on FOLDER into OUT; returns its status.
harness() {  # FOLDER OUT [VAR=VALUE...]
  local folder=$1 out=$2
  shift 2
  env "$@" timeout 120 bash "$src/tests/confinement/run.sh" "$folder" "$probe" >"$out" 2>&1
}

harness "$base" "$work/base.out"
status=$?
if [ "$status" -eq 0 ] && grep -qF "ok confinement.base: eperm ($who)" "$work/base.out" &&
  { [ "$(uname -m)" != x86_64 ] || grep -qF "ok confinement.base: eperm ($who) through i386" "$work/base.out"; }; then
  ok "the folder as it is passes, natively and through each door"
else
  fail "the folder as it is: status $status"
  sed 's/^/  /' "$work/base.out"
fi

n=0
for ((i = 0; i < ${#plants[@]}; i += 4)); do
  what=${plants[i]} needs=${plants[i + 1]} change=${plants[i + 2]} shows=${plants[i + 3]}
  if [ "$needs" = root ] && [ "$who" != root ]; then
    skip "$what: planting it needs root's run; sudo make check plants it"
    continue
  fi
  n=$((n + 1))
  copy=$work/plant-$n
  cp -r "$base" "$copy"
  (cd "$copy" && eval "$change") || { fail "$what: the plant did not apply"; continue; }
  rm -f "$pidfile"
  # A short bound for the hang; the others have time for what the run
  # does after its commands (naming what they left waits 5 s for it).
  # A door's row that hangs is ended after four times its native time and
  # a short grace; the others have the whole minute.
  limit=20 grace=60
  [[ $what != "a hang"* ]] || limit=3
  [[ $what != *"hangs through a door"* ]] || grace=5
  harness "$copy" "$work/plant.out" CONFPROBE_LIMIT=$limit CONFPROBE_DOOR_GRACE=$grace
  status=$?
  if [ -s "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null; fi
  # A hung step's time is the commands', not the harness's own.
  commands=$(sed -n 's/^took: .* of which the commands \([0-9]*\)\.[0-9] s .*/\1/p' "$work/plant.out")
  if [[ $what == "a hang"* ]] && [ "${commands:-0}" -lt 2 ]; then
    fail "$what: its time is not the commands': $(grep '^took:' "$work/plant.out")"
  elif [[ $what == *"the answers the same"* ]] && ! grep -qF "ok confinement.plant-$n: eperm ($who): " "$work/plant.out"; then
    fail "$what: the row's own answers changed too:"
    sed 's/^/  /' "$work/plant.out"
  elif [ "$status" -ne 0 ] && grep -qF -- "$shows" "$work/plant.out"; then
    ok "$what: caught ($shows)"
  else
    fail "$what: status $status, and the output lacks \"$shows\":"
    sed 's/^/  /' "$work/plant.out"
  fi
done

# The keep switch keeps the run's folders, and names them.
harness "$base" "$work/keep.out" CONFPROBE_KEEP=1
kept=$(sed -n "s/^kept, as CONFPROBE_KEEP asks: the run's folder \\([^ ]*\\) .* its runtime folder \\([^ ]*\\).*/\\1 \\2/p" "$work/keep.out")
read -r kept_run kept_runtime <<<"$kept"
if [ -n "$kept_run" ] && [ -f "$kept_run/plan" ] && [ -d "$kept_runtime" ]; then
  ok "CONFPROBE_KEEP=1 keeps the run's folder, and names it"
else
  fail "CONFPROBE_KEEP=1: $(cat "$work/keep.out")"
fi
[ -z "$kept_run" ] || rm -rf "$kept_run" "$kept_runtime"
passed
