#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every row of the matrix through confprobe-verdict: each rows file's rows
# (confinements/*/rows, the hosts' rows.HOST, tests/aarch64/rows), each
# choice of a value "a/b" apart, as the probe's lines with the row's
# status. What the verdict must say of each, its exit status and its
# lines, is in tests/verdict/expected, once for each set of values and
# status; a change in how one answer is read shows as a changed line
# there. A row whose values have no expectation fails, and so does an
# expectation that no row has.
#
#   rows.sh SOURCE_DIR VERDICT
#   rows.sh --expectations SOURCE_DIR VERDICT
#       each expectation once, without the rows: for another build of the
#       verdict, as the compilers test has
set -uo pipefail
mode=rows
[ "$1" != --expectations ] || { mode=expectations && shift; }
src=$1 verdict=$2
test_name=verdict.rows
work=$(mktemp -d /tmp/confprobe-verdict.XXXXXX)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

# The expectations: after a line "VALUES | STATUS", the verdict's exit
# status ("exit N") and its lines, each set in by two spaces.
declare -A expected=() used=()
keys=()
key=
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    '#'* | '') ;;
    '  '*) expected[$key]+="${line#  }"$'\n' ;;
    *)
      key=$line
      expected[$key]=''
      keys+=("$key")
      ;;
  esac
done <"$here/expected"

# Whether the verdict says of the case KEY ("VALUES | STATUS") what its
# expectation says; WHERE names what has the case.
check() {  # KEY WHERE
  local key=$1 values status got
  values=${key% | *} status=${key##* | }
  if [ -z "${expected[$key]+set}" ]; then
    fail "$2: no expectation for \"$key\" in tests/verdict/expected; the verdict says:"
    # shellcheck disable=SC2086  # the four values, one word each
    verdict_of "$work" "$verdict" "$status" $values | sed 's/^/  /'
    return
  fi
  used[$key]=1
  # shellcheck disable=SC2086  # the four values, one word each
  got=$(verdict_of "$work" "$verdict" "$status" $values)
  if [ "$got"$'\n' != "${expected[$key]}" ]; then
    fail "$2, \"$key\": the verdict differs from its expectation:"
    diff <(printf '%s' "${expected[$key]}") <(printf '%s\n' "$got") | sed 's/^/  /'
  fi
}

if [ "$mode" = expectations ]; then
  for key in "${keys[@]}"; do check "$key" "tests/verdict/expected"; done
  [ "$failures" -eq 0 ] && ok "${#keys[@]} expectations"
  [ "$failures" -eq 0 ]
  exit
fi

# Each choice of VALUES, one a line: "1/0" gives one with 1 and one with 0.
choices() {  # BPF KEYCTL PTRACE GETPID
  local done=("") next value choice text
  for value in "$@"; do
    next=()
    for text in "${done[@]}"; do
      IFS=/ read -r -a value <<<"$value"
      for choice in "${value[@]}"; do next+=("${text:+$text }$choice"); done
    done
    done=("${next[@]}")
  done
  printf '%s\n' "${done[@]}"
}

rows_files=("$src"/confinements/*/rows "$src"/confinements/*/rows.* "$src/tests/aarch64/rows")
cases=0
for file in "${rows_files[@]}"; do
  while IFS=$'\t' read -r id _ who bpf keyctl ptrace getpid status; do
    while read -r values; do
      cases=$((cases + 1))
      check "$values | ${status%%[!0-9]*}" "${file#"$src/"}, row $id ($who)"
    done < <(choices "$bpf" "$keyctl" "$ptrace" "$getpid")
  done < <(list_rows "$file")
done
for key in "${keys[@]}"; do
  [ -n "${used[$key]:-}" ] || fail "tests/verdict/expected has \"$key\", which no row of the matrix has"
done
[ "$cases" -gt 0 ] || fail "no rows found"
[ "$failures" -eq 0 ] && ok "$cases cases from ${#rows_files[@]} rows files, ${#keys[@]} expectations"
[ "$failures" -eq 0 ]
