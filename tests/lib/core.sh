# SPDX-License-Identifier: Apache-2.0
# The assertions of the shell tests: nothing tool-specific. Sourced by a
# test that has set `test_name` and `work` (its own folder); it counts its
# failures in `failures`.
# shellcheck disable=SC2154  # test_name and work are the test's own

failures=0

fail() {
  failures=$((failures + 1))
  printf 'FAIL %s: %s\n' "$test_name" "$*"
}

ok() {
  printf 'ok   %s: %s\n' "$test_name" "$*"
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

# Whether the last run printed one of the WANTED texts (a text is whole
# lines; "{pid}" in it matches any pid) and ended with STATUS.
matches() {  # STATUS WANTED...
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
  if matches "$want_status" "${wants[@]}"; then
    ok "$name ($took_ms ms)"
    return
  fi
  fail "$name: status $seen_status, want $want_status; command: $*"
  report "${wants[@]}"
}
