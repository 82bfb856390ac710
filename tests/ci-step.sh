#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's pipeline step (the block after "<!-- ci-step -->"), run as
# written, under bash -e as a CI runner runs a step, but for how it starts
# the probe: with bwrap and this project's filters in place of docker and
# its profile, and confprobe-verdict from the build. It must pass under the
# filter that refuses the three calls with EPERM, and fail, saying why,
# with no filter (the calls reach the kernel) and under the filter that
# kills at ptrace. The man page of confprobe-verdict shows the same step.
# And the pipeline the README warns of hands the verdict the status of the
# command before it, not the probe's. The README's step that states what
# a bwrap sandbox promises (--expect) passes with its filter and fails
# without, by the expectation.
#
#   ci-step.sh SOURCE_DIR PROBE VERDICT
set -uo pipefail
src=$(cd "$1" && pwd) probe=$(readlink -f "$2") verdict=$(readlink -f "$3")
source "$src/tests/lib/core.sh"
test_name=doc.ci-step
work=$(mktemp -d /tmp/confprobe-ci-step.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/here"
ln -s "$verdict" "$work/bin/confprobe-verdict"
export PATH="$work/bin:$PATH"

# The block, and the same with the probe's command replaced: the lines from
# "probe=(" to the one that closes it.
sed -n '/^<!-- ci-step -->$/,/^```$/p' "$src/README.md" | sed '1,2d;$d' >"$work/step"
if ! grep -q '^probe=(docker run .*$' "$work/step" ||
  ! grep -q 'seccomp=/usr/local/share/confprobe/confprobe-eperm.json' "$work/step" ||
  ! grep -q '^confprobe-verdict ' "$work/step"; then
  fail "the README's block does not start the probe with docker and the installed profile, and judge it with confprobe-verdict:"
  cat "$work/step"
  exit 1
fi
# The man page's step, set in by .nf and .fi after "EXAMPLES", as roff
# writes it.
sed -n '/^\.SH EXAMPLES/,/^\.fi/p' "$src/confprobe-verdict.1" | sed -n '/^\.nf/,/^\.fi/p' | sed '1d;$d' |
  sed 's/\\-/-/g; s/\\e/\\/g' >"$work/man-step"
if ! cmp -s "$work/step" "$work/man-step"; then
  fail "confprobe-verdict.1's example differs from the README's step:"
  diff "$work/step" "$work/man-step"
fi
awk -v probe="$probe" '
  /^probe=\(/ { skipping = 1
    print "probe=(bwrap --unshare-all --die-with-parent --new-session --ro-bind " probe " /probe ${filter:+--seccomp 3} /probe)" }
  !skipping { print }
  skipping && /\)$/ { skipping = 0 }' "$work/step" >"$work/step.bwrap"

# FILTER (a bwrap filter of seccomp/, or none), the step's status wanted,
# and what its words must show.
cases=(
  "eperm 0 as wanted: bpf, keyctl, ptrace and getpid"
  "none 1 bpf: reached the kernel, which rejected its zero arguments (EINVAL, 22): NOT as wanted"
  "kill-ptrace 1 ptrace: no line: killed at this call by SIGSYS (status 159)"
)
# A step's run, named WHAT, ended with STATUS and said SAID: it must end
# with WANT and its words show SHOWS.
judge_step() {  # WHAT STATUS SAID WANT SHOWS
  if [ "$2" -ne "$4" ]; then
    fail "$1: the step ended with $2, want $4: $3"
  elif [[ $3 != *"$5"* ]]; then
    fail "$1: the step's words do not show '$5': $3"
  else
    ok "$1: status $2, $5"
  fi
}
arch=$(uname -m)
for case in "${cases[@]}"; do
  read -r filter want shows <<<"$case"
  file=/dev/null
  [ "$filter" = none ] || file=$src/seccomp/bwrap-$filter.$arch.bpf
  said=$(cd "$work/here" && filter=${filter#none} bash -e "$work/step.bwrap" 3<"$file" 2>&1)
  judge_step "filter $filter" $? "$said" "$want" "$shows"
done

# The README's step that states what the sandbox promises (the block
# after "<!-- ci-expect -->"), as written but for the filter's path (the
# build's) and the probe's: it passes under the filter, and without one
# (the --seccomp option taken out) fails by the expectation, saying so.
sed -n '/^<!-- ci-expect -->$/,/^```$/p' "$src/README.md" | sed '1,2d;$d' >"$work/expect-step"
ln -s "$probe" "$work/bin/confprobe"
# shellcheck disable=SC2016  # the block's own $(uname -m), as written
if ! grep -q -- '--seccomp 3 3<"/usr/local/share/confprobe/bwrap-eperm.$(uname -m).bpf"' "$work/expect-step" ||
  ! grep -q -- '--expect seccomp=filter' "$work/expect-step"; then
  fail "the README's ci-expect block does not give bwrap the installed filter and --expect seccomp=filter:"
  cat "$work/expect-step"
fi
sed "s|/usr/local/share/confprobe/|$src/seccomp/|" "$work/expect-step" >"$work/expect-step.eperm"
sed 's|--seccomp 3 3<"[^"]*"||' "$work/expect-step" >"$work/expect-step.none"
for case in "eperm 0 the context as expected: seccomp=filter, no_new_privs=true and cap_eff=none" \
  "none 1 expect seccomp=filter: NOT as expected: seccomp is"; do
  read -r filter want shows <<<"$case"
  said=$(cd "$work/here" && bash -e "$work/expect-step.$filter" 2>&1)
  judge_step "ci-expect, filter $filter" $? "$said" "$want" "$shows"
done

# The pipeline the README warns of, under the filter that kills at
# ptrace: the status it hands over is that of the command before it.
said=$(bash -c 'true
  bwrap --unshare-all --die-with-parent --new-session --ro-bind "$1" /probe --seccomp 3 /probe 3<"$2" |
    confprobe-verdict --status "${PIPESTATUS[0]}"' sh "$probe" "$src/seccomp/bwrap-kill-ptrace.$arch.bpf" 2>&1)
if [[ $said == *"though the run exited 0"* ]]; then
  ok "\${PIPESTATUS[0]} in the pipeline hands over the status before it"
else
  fail "\${PIPESTATUS[0]} in the pipeline: the verdict was not handed 0: $said"
fi
passed
