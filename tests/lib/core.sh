# SPDX-License-Identifier: Apache-2.0
# The shell tests' report and assertions: nothing tool-specific. Sourced by
# a test that has set `test_name` (and `work`, its own folder, for the
# assertions); it counts its failures in `failures`.
#
# Every shell test reports in these lines, and so do the booted hosts'
# guests and `make check`'s closing summary:
#
#   ok TEST: WHAT                  a check that passed
#   not ok TEST: WHAT: WHY         one that failed, and why
#   skip TEST: WHY                 what was not checked, and why; a test
#                                  that checks nothing at all exits 77
#   finding TEST: WHAT, VERSIONS   an answer of a tool or kernel that differs
#                                  under other versions than those measured:
#                                  not a failure, and listed at the end of
#                                  `make check`
#
# Any other line is a detail of the report line before it (a command's
# output, a difference). A finding travels in its line alone: `make check`
# reads the findings, as the skips, from the tests' output.
# shellcheck disable=SC2154  # test_name and work are the test's own

failures=0

ok() {  # WHAT
  printf 'ok %s: %s\n' "$test_name" "$*"
}

fail() {  # WHAT: WHY
  failures=$((failures + 1))
  printf 'not ok %s: %s\n' "$test_name" "$*"
}

skip() {  # WHY
  printf 'skip %s: %s\n' "$test_name" "$*"
}

# The whole test is skipped: nothing of it ran.
skip_test() {  # WHY
  skip "$@"
  exit 77
}

finding() {  # WHAT, VERSIONS
  printf 'finding %s: %s\n' "$test_name" "$*"
}

# The test's status: whether it reported no failure.
passed() {
  [ "$failures" -eq 0 ]
}

# Runs COMMAND, leaving its output in $work/out and $work/err, its status
# in `seen_status` and the time it took in `took_ms`.
run_command() {  # COMMAND...
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out" 2>"$work/err"
  seen_status=$?
  end=$(date +%s%N)
  took_ms=$(((end - start) / 1000000))
}

# Whether FILE holds one of the WANTED texts of the probe's lines: whole
# lines, "{pid}" in one matching any pid, as any_pid reads it.
holds_lines() {  # FILE WANTED...
  local file=$1 text="" any want
  shift
  IFS= read -r -d '' text <"$file"
  any_pid "$file" any
  for want in "$@"; do
    [ -n "$want" ] && want+=$'\n'
    [ "$text" = "$want" ] || { [[ $want == *'{pid}'* ]] && [ "$any" = "$want" ]; } && return 0
  done
  return 1
}

# What a run printed and what was wanted, after a mismatch.
report() {  # OUT ERR WANTED...
  local out=$1 err=$2
  shift 2
  printf -- '--- stdout:\n%s\n--- wanted:\n' "$(cat "$out")"
  printf '%s\n--- or\n' "$@"
  printf -- '--- stderr:\n%s\n' "$(tail -n 20 "$err")"
}

# A run that is no row of the matrix: COMMAND must print one of the WANTED
# texts and end with STATUS.
expect() {  # NAME STATUS WANTED... -- COMMAND...
  local name=$1 want_status=$2
  shift 2
  local wants=()
  while [ "$1" != "--" ]; do
    wants+=("$1")
    shift
  done
  shift
  run_command "$@"
  if [ "$seen_status" = "$want_status" ] && holds_lines "$work/out" "${wants[@]}"; then
    ok "$name ($took_ms ms)"
    return
  fi
  fail "$name: status $seen_status, want $want_status; command: $*"
  report "$work/out" "$work/err" "${wants[@]}"
}
