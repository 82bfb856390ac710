#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# confprobe-verdict on what is not a row of the matrix: input that is not
# the probe's output, lines missing for other reasons than a kill, the
# options, a baseline, and the JSON form, which must give the same verdict
# as the text for every case here.
#
#   inputs.sh VERDICT PROBE
set -uo pipefail
verdict=$1 probe=$2
test_name=verdict.inputs
work=$(mktemp -d /tmp/confprobe-verdict.XXXXXX)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

# A file for an input or an argument: "lines V V V V", the probe's lines
# for a row's values; "bytes TEXT", TEXT as printf's %b writes it;
# "none", nothing; "long", 5000 bytes of the probe's first line.
file_of() {  # SPEC
  local file
  file=$(mktemp "$work/file.XXXXXX")
  case $1 in
    lines\ *)
      # shellcheck disable=SC2086  # the four values, one word each
      cp "$(lines_file "$work" ${1#lines })" "$file"
      ;;
    bytes\ *) printf '%b' "${1#bytes }" >"$file" ;;
    none) : >"$file" ;;
    long) yes 'bpf_errno=1 (want 1=EPERM)' | head -c 5000 >"$file" ;;
    *) echo "no input spec $1" >&2 && return 1 ;;
  esac
  echo "$file"
}

B='bpf_errno=1 (want 1=EPERM)\n' K='keyctl_errno=1 (want 1=EPERM)\n'
P='ptrace_errno=1 (want 1=EPERM)\n' G='getpid=7 errno=0 (want pid>0 errno=0)\n'
# WHAT | ARGUMENTS (a word {SPEC} is a file made from SPEC) | INPUT | EXIT | WHAT THE OUTPUT HOLDS
cases=(
  # Not the probe's output.
  "a line cut in the middle|--status 0|bytes ${B}keyctl_errno=1 (wa|2|line 2 is not one of the probe's: \"keyctl_errno=1 (wa\""
  "lines out of order|--status 0|bytes ${K}${B}${P}${G}|2|line 2, bpf's, comes after keyctl's"
  "a line twice|--status 0|bytes ${B}${B}${K}${P}${G}|2|line 2, bpf's, comes after bpf's"
  "an extra line|--status 0|bytes ${B}${K}${P}${G}done\n|2|line 5 is not one of the probe's: \"done\""
  "an empty line|--status 0|bytes ${B}\n${K}${P}${G}|2|line 2 is empty"
  "CRLF endings|--status 0|bytes ${B//\\n/\\r\\n}${K//\\n/\\r\\n}|2|line 1 holds a carriage return"
  "a number past 2^64-1|--status 0|bytes ${B}${K}${P}getpid=18446744073709551616 errno=0 (want pid>0 errno=0)\n|2|line 4 holds a number past 2^64-1"
  "an error number past 4095|--status 0|bytes bpf_errno=4096 (want 1=EPERM)\n|2|line 1: bpf's error number 4096 is past the kernel's largest, 4095"
  "a leading zero|--status 0|bytes bpf_errno=01 (want 1=EPERM)\n|2|line 1 is not one of the probe's"
  "a sign|--status 0|bytes bpf_errno=-1 (want 1=EPERM)\n|2|line 1 is not one of the probe's"
  "getpid's pid 0|--status 0|bytes ${B}${K}${P}getpid=0 errno=0 (want pid>0 errno=0)\n|2|line 4: getpid succeeded with 0, which is no pid"
  "a failed getpid with a result|--status 0|bytes ${B}${K}${P}getpid=7 errno=1 (want pid>0 errno=0)\n|2|line 4: getpid failed, but its result is 7"
  "an empty input|--status 0|none|2|holds no line of the probe's"
  "an empty input, no status||none|2|holds no line of the probe's"
  "garbage||bytes \x7fELF\x02\x01\x01\x00|2|line 1 is not one of the probe's: \"\\x7fELF\\x02\\x01\\x01\\x00\""
  "more than the probe ever writes||long|2|is longer than 4096 bytes"
  # The probe's output, or a baseline that is not a whole run of it.
  "a last line without its line feed|--status 0|bytes ${B}${K}${P}getpid=7 errno=0 (want pid>0 errno=0)|0|as wanted: bpf, keyctl, ptrace and getpid"
  "standard input named -|--status 0 -|lines 1 1 1 pid|0|as wanted: bpf, keyctl, ptrace and getpid"
  "a line dropped, the run went on|--status 0|bytes ${B}${P}${G}|1|keyctl: no line: its write failed, and the run went on: NOT as wanted"
  "the last line dropped|--status 0|bytes ${B}${K}${P}|1|getpid: no line, though the run exited 0: its write failed"
  "cut short, no status||lines 1 — — —|1|keyctl: no line: the run ended before it (--status tells how)"
  "ended by SIGPIPE|--status 141|lines 1 1 — —|1|ptrace: no line: the run ended by SIGPIPE (status 141) as it wrote this line, its reader gone"
  "ended by SIGKILL|--status 137|lines 1 1 — —|1|ptrace: no line: the run ended by SIGKILL (status 137) at this call or as it wrote its line"
  "after SIGPIPE, never called|--status 141|lines 1 1 — —|1|getpid: no line: never called, the run had ended"
  "a failed status after the four lines|--status 3|lines 1 1 1 pid|1|NOT as wanted: the run ended with status 3 after its lines"
  "a refused getpid|--status 0|lines 1 1 1 -1|1|getpid: refused with EPERM (1): NOT as wanted, want a pid"
  "--want, met|--status 0 --want keyctl=1,38|lines 1 38 1 pid|0|keyctl: refused with ENOSYS (38), as a profile answers the calls it does not list, or a kernel that lacks the call: as wanted"
  "--want, not met|--status 0 --want=keyctl=1,38|lines 1 22 1 pid|1|NOT as wanted, want EPERM (1) or ENOSYS (38)"
  "--want twice, the last holds|--want ptrace=0 --want ptrace=1|lines 1 1 0 pid|1|ptrace: went through (0): NOT as wanted, want EPERM (1)"
  "--want of getpid|--want getpid=0,1|lines 1 1 1 -1|0|getpid: refused with EPERM (1): as wanted"
  "an LSM's refusal|--status 0|lines 1 1 13 pid|1|ptrace: refused with EACCES (13), as a security module such as AppArmor refuses (a filter's refusal is EPERM): NOT as wanted, want EPERM (1)"
  "--want by name|--want ptrace=EPERM,EACCES|lines 1 1 13 pid|0|ptrace: refused with EACCES (13), as a security module such as AppArmor refuses (a filter's refusal is EPERM): as wanted"
  "--want by names and numbers, not met|--want keyctl=ENOSYS,1 --want ptrace=EWOULDBLOCK|lines 1 22 1 pid|1|NOT as wanted, want ENOSYS (38) or EPERM (1)"
  "--want by a name an error also goes by|--want ptrace=EWOULDBLOCK|lines 1 1 1 pid|1|ptrace: refused with EPERM (1): NOT as wanted, want EAGAIN (11)"
  # A baseline: Debian 12's bwrap as a user without a filter (1 22 0 2),
  # and on 6.18 (22 22 0 2).
  "Debian 12's bwrap, no filter, no baseline|--status 0|lines 1 22 0 2|1|bpf: refused with EPERM (1): as wanted"
  "Debian 12's bwrap, no filter, its baseline|--status 0 --baseline {lines 1 22 0 2}|lines 1 22 0 2|1|bpf: refused with EPERM (1), as without the confinement: NOT as wanted: the kernel's own refusal, not the confinement's"
  "Debian 12's bwrap, the filter, its baseline|--status 0 --baseline {lines 1 22 0 2}|lines 1 1 1 2|1|keyctl: refused with EPERM (1), where without the confinement it reached the kernel (EINVAL, 22): as wanted"
  "Debian 12's bwrap, the filter, summed up|--status 0 --baseline {lines 1 22 0 2}|lines 1 1 1 2|1|NOT as wanted: bpf"
  "6.18's bwrap, the filter, its baseline|--status 0 --baseline={lines 22 22 0 2}|lines 1 1 1 2|0|ptrace: refused with EPERM (1), where without the confinement it went through (0): as wanted"
  "a baseline cut short|--baseline {lines 1 22 — —}|lines 1 1 1 2|2|the baseline FILE has no line for ptrace; it must be a whole run, without the confinement"
  "a baseline that is not the probe's|--baseline {bytes hello\n}|lines 1 1 1 2|2|the baseline FILE is not the probe's output: line 1 is not one of the probe's"
  "a baseline that is not there|--baseline /nonexistent/baseline|lines 1 1 1 2|2|the baseline, /nonexistent/baseline: No such file or directory"
  # Wrong options.
  "--status out of range|--status 256|lines 1 1 1 pid|2|--status takes the probe's exit status, 0 to 255"
  "--status not a number|--status x|lines 1 1 1 pid|2|--status takes the probe's exit status, 0 to 255"
  "--status without a value|--status|lines 1 1 1 pid|2|--status needs a value"
  "--json with a value|--json=yes|lines 1 1 1 pid|2|--json takes no value"
  "--want of no call|--want read=1|lines 1 1 1 pid|2|--want takes CALL=E[,E...], CALL one of bpf, keyctl, ptrace or getpid"
  "--want with no number|--want keyctl=|lines 1 1 1 pid|2|--want keyctl= takes error numbers from 0 to 4095"
  "--want past 4095|--want keyctl=1,4096|lines 1 1 1 pid|2|--want keyctl= takes error numbers from 0 to 4095"
  "--want of no such name|--want ptrace=EPERM,EPRM|lines 1 1 1 pid|2|--want ptrace=: no error is named \"EPRM\""
  "--want of a name in small letters|--want ptrace=eperm|lines 1 1 1 pid|2|--want ptrace= takes error numbers from 0 to 4095 or their names (EPERM)"
  "no such option|--statuss 0|lines 1 1 1 pid|2|no option \"--statuss\""
  "two inputs|FILE FILE|lines 1 1 1 pid|2|one input at most"
  "--format of no such form|--format xml|lines 1 1 1 pid|2|--format takes text, json, junit or prometheus: \"xml\""
  "--run without a probe|--run|none|2|--run needs a value"
  "--run and an input|FILE --run /bin/true|lines 1 1 1 pid|2|--run reads the probe's lines from the probe it starts"
  "--run and --status|--status 0 --run /bin/true|none|2|--run takes the probe's status from the probe it starts"
  "--run of no such program|--run /nonexistent/confprobe|none|2|cannot run \"/nonexistent/confprobe\": No such file or directory"
  "--run of a program that is not the probe|--run /bin/echo hello|none|2|the output of \"/bin/echo\" is not the probe's output: line 1 is not one of the probe's: \"hello\""
  "--results-dir without --run|--results-dir /tmp FILE|lines 1 1 1 pid|2|--results-dir goes with --run"
  "--summary and --format junit|--summary --format junit|none|2|--summary reads records and writes text or json; it takes no --run, --status or --abi, and no other --format"
  "--summary and --status|--summary --status 0|none|2|--summary reads records and writes text or json"
  "--hold without --run|--hold FILE|lines 1 1 1 pid|2|--hold goes with --run"
  "--names without --summary|--names 3 FILE|lines 1 1 1 pid|2|--names goes with --summary"
  "--names of no number|--summary --names -1|none|2|--names takes how many nodes a line of the summary names, 0 or more: \"-1\""
  "an input that is not there|/nonexistent/probe.out|none|2|/nonexistent/probe.out: No such file or directory"
  "an input that is a folder|/|none|2|/: Is a directory"
  "--help|--help|none|0|usage: confprobe-verdict [--status N]"
)

# Runs a case; OUTPUT gets what it wrote, and it returns its exit status.
run_case() {  # ARGUMENTS INPUT [MORE...]
  local arguments=$1 words=() word input
  input=$(file_of "$2") || return 125
  # A spec in the arguments is one word: its spaces as "_".
  while [[ $arguments =~ \{([^}]*\ [^}]*)\} ]]; do
    arguments=${arguments/"${BASH_REMATCH[0]}"/"{${BASH_REMATCH[1]// /_}}"}
  done
  read -r -a words <<<"$arguments"
  local args=()
  for word in "${words[@]}"; do
    case $word in
      FILE) args+=("$input") ;;
      *"{"*"}"*)
        local spec=${word#*\{} prefix=${word%%\{*}
        spec=${spec%\}}
        args+=("$prefix$(file_of "${spec//_/ }")")
        ;;
      *) args+=("$word") ;;
    esac
  done
  output=$("$verdict" "${args[@]}" "${@:3}" <"$input" 2>&1)
}

for case in "${cases[@]}"; do
  IFS='|' read -r what arguments input want shows <<<"$case"
  run_case "$arguments" "$input"
  status=$?
  # shellcheck disable=SC2001  # a pattern that ${output//...} cannot match
  shown=$(sed "s|$work/file\.[A-Za-z0-9]*|FILE|g" <<<"$output")
  if [ "$status" -ne "$want" ]; then
    fail "$what: exit $status, want $want; it said: $output"
    continue
  elif [[ $shown != *"$shows"* ]]; then
    fail "$what: its output lacks \"$shows\"; it said: $output"
    continue
  fi
  # The JSON form: the same exit status, and the same verdict, word for
  # word, as the text gives it.
  if [ "$want" -eq 2 ] || [ "$what" = --help ]; then
    ok "$what"
    continue
  fi
  text=$output
  run_case "$arguments" "$input" --json
  status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$what: with --json, exit $status, want $want: $output"
  elif ! from_json=$(jq -er --argjson wanted "$([ "$want" -eq 0 ] && echo true || echo false)" '
      if .wanted == $wanted and (.calls | length) == 4 then
        (.calls[] | "\(.call): \(.meaning): \(.judgement)"), .summary
      else error("wanted is \(.wanted), or not four calls") end' <<<"$output"); then
    fail "$what: its JSON does not read: $output"
  elif [ "$from_json" != "$text" ]; then
    fail "$what: its JSON says otherwise than its text:"
    diff <(printf '%s\n' "$text") <(printf '%s\n' "$from_json") | sed 's/^/  /'
  else
    ok "$what"
  fi
done

# The JSON form's values, beyond its words.
# WHAT | ARGUMENTS | INPUT | A jq test that must be true
json_cases=(
  "the values|--status 0|lines 1 1 1 pid|.status == 0 and [.calls[].errno] == [1, 1, 1, 0] and .calls[3].pid == $verdict_pid and [.calls[].errno_name] == [\"EPERM\", \"EPERM\", \"EPERM\", null] and [.calls[].want] == [[1], [1], [1], [0]] and [.calls[].refused_by] == [null, null, null, null] and (.calls[0] | has(\"pid\") | not)"
  "lines missing|--status 159|lines 1 1 — —|[.calls[].line] == [true, true, false, false] and .calls[2].errno == null and .calls[3].pid == null and .wanted == false"
  "no status|--want keyctl=38,1|lines 1 38 1 pid|.status == null and .calls[1].want == [38, 1] and .calls[1].errno_name == \"ENOSYS\" and .wanted == true"
  "an LSM's refusal|--want ptrace=EACCES|lines 1 1 13 pid|[.calls[].lsm_refusal] == [false, false, true, false] and .calls[2].want == [13] and .wanted == true"
  "no line, no reading|--status 159|lines 1 — — —|[.calls[].lsm_refusal] == [false, null, null, null]"
  "gVisor's keyctl, no LSM's|--status 0|lines 13 13 1 pid|[.calls[].lsm_refusal] == [true, false, false, false]"
  "a refused getpid|--status 0|lines 1 1 1 -13|.calls[3].pid == null and .calls[3].errno == 13 and .calls[3].errno_name == \"EACCES\""
  "a baseline|--status 0 --baseline {lines 1 22 0 2}|lines 1 1 1 2|[.calls[].refused_by] == [\"kernel\", \"confinement\", \"confinement\", null] and [.calls[].baseline_errno] == [1, 22, 0, 0]"
)
for case in "${json_cases[@]}"; do
  IFS='|' read -r what arguments input test <<<"$case"
  run_case "$arguments" "$input" --json
  if jq -e "$test" <<<"$output" >/dev/null; then
    ok "JSON, $what"
  else
    fail "JSON, $what: not $test: $output"
  fi
done

# The real probe's lines, here, with nothing in the way: whatever this
# kernel answers, the verdict reads them (exit 0 or 1, not 2) as the
# tests read them (probe_values).
"$probe" >"$work/real"
status=$?
output=$("$verdict" --json --status "$status" "$work/real" 2>&1)
status=$?
read -r -a values < <(probe_values "$work/real")
read_as=$(jq -r '[.calls[] | if .pid then .pid elif .call == "getpid" then -.errno else .errno end] | join(" ")' <<<"$output" 2>&1)
if [ "$status" -le 1 ] && [ "$read_as" = "${values[*]}" ]; then
  ok "the probe's own lines, here, read as ${values[*]}"
else
  fail "the probe's own lines, here ($(tr '\n' ' ' <"$work/real")): exit $status, read as $read_as: $output"
fi

# What the verdict says of its input and its command line is printable
# text: control bytes as \xNN, in the messages as in the summary. CASE:
# what, the arguments (a NUL-free word each), what standard error holds.
esc=$'\e'
printable_cases=(
  "an option with an escape|--x${esc}[2J|no option \"--x\\x1b[2J\""
  "an input's name|$work/no${esc}]0;x|$work/no\\x1b]0;x: No such file or directory"
  "an option's value|--status=1${esc}|--status takes the probe's exit status, 0 to 255: \"1\\x1b\""
)
for case in "${printable_cases[@]}"; do
  IFS='|' read -r what argument shows <<<"$case"
  "$verdict" "$argument" >/dev/null 2>"$work/err" </dev/null
  status=$?
  if [ "$status" -eq 2 ] && grep -qF -- "$shows" "$work/err" && ! grep -q "$esc" "$work/err"; then
    ok "$what, shown printable"
  else
    fail "$what: exit $status, said: $(od -c "$work/err" | head -n 3)"
  fi
done
# A baseline record's error, from outside, whole and printable: its
# escapes and its NUL shown, nothing cut at the NUL.
printf '{"node":"n","error":"cut\\u0000here \\u001b[2J"}\n' >"$work/baseline.jsonl"
"$verdict" --summary --baseline "$work/baseline.jsonl" </dev/null >/dev/null 2>"$work/err"
if grep -qF 'is no record: cut\x00here \x1b[2J' "$work/err" && ! grep -q "$esc" "$work/err"; then
  ok "a baseline record's error, whole and printable"
else
  fail "a baseline record's error: $(od -c "$work/err" | head -n 4)"
fi

# A usage error says why first, then the usage.
"$verdict" --bogus >/dev/null 2>"$work/err"
if [ "$(head -n 1 "$work/err")" = 'confprobe-verdict: no option "--bogus"' ] &&
  [ "$(sed -n 2p "$work/err" | cut -c 1-24)" = "usage: confprobe-verdict" ]; then
  ok "a usage error: the reason, then the usage"
else
  fail "a usage error said: $(cat "$work/err")"
fi

# --help and --version that cannot be written say so, and exit 2.
for option in --help --version; do
  "$verdict" "$option" >/dev/full 2>"$work/err"
  status=$?
  if [ "$status" -eq 2 ] && grep -q 'standard output: No space left on device' "$work/err"; then
    ok "$option to a full disk: exit 2, and says why"
  else
    fail "$option to a full disk: exit $status: $(cat "$work/err")"
  fi
done

# A verdict that cannot be written is no verdict: exit 2, never 0.
"$verdict" --status 0 "$(file_of 'lines 1 1 1 pid')" >/dev/full 2>"$work/err"
status=$?
if [ "$status" -eq 2 ] && grep -q 'standard output: No space left on device' "$work/err"; then
  ok "a verdict that cannot be written"
else
  fail "a verdict that cannot be written: exit $status: $(cat "$work/err")"
fi
[ "$failures" -eq 0 ]
