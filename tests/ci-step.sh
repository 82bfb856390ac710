#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's pipeline step (the block after "<!-- ci-step -->"), run as
# written but for how it starts the probe: with bwrap and this project's
# filters in place of docker and its profile. It must pass under the filter
# that refuses the three calls with EPERM, and fail, saying what the probe
# said, with no filter (the calls reach the kernel) and under the filter
# that kills at ptrace.
#
#   ci-step.sh SOURCE_DIR PROBE
set -uo pipefail
src=$1 probe=$2
failures=0
fail() {
  failures=$((failures + 1))
  printf 'FAIL doc.ci-step: %s\n' "$*"
}
work=$(mktemp -d /tmp/confprobe-ci-step.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The block, and the same with the probe's command replaced: the lines from
# "probe=(" to the one that closes it.
sed -n '/^<!-- ci-step -->$/,/^```$/p' "$src/README.md" | sed '1,2d;$d' >"$work/step"
if ! grep -q '^probe=(docker run .*$' "$work/step" ||
  ! grep -q 'seccomp=/usr/local/share/confprobe/confprobe-eperm.json' "$work/step"; then
  fail "the README's block does not start the probe with docker and the installed profile:"
  cat "$work/step"
  exit 1
fi
awk -v probe="$probe" '
  /^probe=\(/ { skipping = 1
    print "probe=(bwrap --unshare-all --die-with-parent --new-session --ro-bind " probe " /probe ${filter:+--seccomp 3} /probe)" }
  !skipping { print }
  skipping && /\)$/ { skipping = 0 }' "$work/step" >"$work/step.bwrap"

# FILTER (a bwrap filter of seccomp/, or none), the step's status wanted,
# and what its message must show.
cases=(
  "eperm 0 "
  "none 1 bpf_errno=22"
  "kill-ptrace 1 status 159"
)
arch=$(uname -m)
for case in "${cases[@]}"; do
  read -r filter want shows <<<"$case"
  file=/dev/null
  [ "$filter" = none ] || file=$src/seccomp/bwrap-$filter.$arch.bpf
  said=$(filter=${filter#none} bash "$work/step.bwrap" 3<"$file" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ]; then
    fail "filter $filter: the step ended with $status, want $want: $said"
  elif [ -n "$shows" ] && [[ $said != *"$shows"* ]]; then
    fail "filter $filter: the step's message does not show '$shows': $said"
  else
    printf 'ok   doc.ci-step: filter %s: status %s\n' "$filter" "$status"
  fi
done
[ "$failures" -eq 0 ]
