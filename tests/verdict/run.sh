#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# confprobe-verdict --run: the probe as the runner's child, its record of
# the run's context checked against what the test sees of the same
# context (here, and in bwrap with the project's filter and without, with
# /proc and without; in a user namespace that maps uid 0 to another uid),
# a probe that stops as its tracee let go on, a hundred runs with TRACEME
# allowed, and filters that refuse the runner's own calls. Each format is
# read back by a real reader: jq for JSON Lines, junitparser (as CI test
# reports read JUnit) and xmllint, Prometheus' own text parser. --summary
# finds a node that answers otherwise among many records.
#
#   run.sh SOURCE_DIR VERDICT PROBE EXPORT_FILTER STOPPER
set -uo pipefail
src=$1 export_filter=$(readlink -f "$4")
test_name=verdict.run
source "$src/tests/verdict/lib.sh"
source "$src/tests/lib/user.sh"
for module in junitparser prometheus_client; do
  /usr/bin/python3 -c "import $module" 2>/dev/null ||
    { fail "Debian's python3 has no $module; \`sudo make check\` installs it"; exit 1; }
done
work=$(mktemp -d /tmp/confprobe-verdict-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The programs in the test's own folder, which others may read and run (a
# user's run under root), and where a process left running is the test's.
chmod 755 "$work"
install -m 755 "$2" "$work/verdict"
install -m 755 "$3" "$work/probe"
install -m 755 "$5" "$work/stopper"
verdict=$work/verdict probe=$work/probe
arch=$(uname -m)

# A field of /proc/self/status of the test's shell, which the runner
# started from here inherits.
own() { sed -n "s/^$1:[[:space:]]*//p" /proc/self/status; }
seccomp_mode() { case $1 in 0) echo disabled ;; 1) echo strict ;; 2) echo filter ;; esac; }

# Checks RECORD (a file) with jq's FILTER, which yields the faults it finds
# as strings; NAME says what was run.
check_record() {  # NAME RECORD FILTER [JQ OPTION...]
  local name=$1 record=$2 filter=$3 faults
  shift 3
  if ! faults=$(jq -r "$@" "$filter" "$record" 2>&1); then
    fail "$name: the record is not what jq reads: $faults"
  elif [ -n "$faults" ]; then
    fail "$name: $(tr '\n' ';' <<<"$faults") in $(cat "$record")"
  else
    ok "$name"
  fi
}
# What every record of a whole run holds.
whole_run='(if ([.calls[].line] | all) then empty else "a call without its line" end),
  (if .status == 0 then empty else "status \(.status)" end),
  (if (.unread | type) == "object" then empty else "no unread object" end)'

# ---- The context, here and in bwrap ----------------------------------------

# Here, as the test runs: every field as the test reads it itself.
label=$(tr -d '\0' </proc/self/attr/current 2>/dev/null | sed 's/\n$//') || label=
NODE_NAME='' "$verdict" --format json --run "$probe" >"$work/here.json"
check_record "here: the context as the test sees it" "$work/here.json" "$whole_run,
  (.context | to_entries[] | select(.key as \$k | \$want | has(\$k)) |
    select(.value != \$want[.key]) | \"\(.key) is \(.value), want \(\$want[.key])\"),
  (if .context.lsm_label == null and .unread.lsm_label == null then \"lsm_label null without a reason\" else empty end),
  (if .node == .context.node then empty else \"node \(.node) is not the context's\" end)" \
  --argjson want "$(jq -n --arg kernel "$(uname -r)" --arg machine "$arch" --arg node "$(uname -n)" \
    --arg seccomp "$(seccomp_mode "$(own Seccomp)")" --argjson filters "$(own Seccomp_filters)" \
    --argjson nnp "$(own NoNewPrivs | sed 's/1/true/; s/0/false/')" --arg caps "$(own CapEff)" \
    --arg map "$(awk '{ printf "%s%s %s %s", (NR > 1 ? ", " : ""), $1, $2, $3 }' /proc/self/uid_map)" \
    --argjson uid "$(id -u)" --argjson gid "$(id -g)" --arg lsm "$label" '{kernel: $kernel, machine: $machine, node: $node, node_from: "hostname",
      seccomp: $seccomp, seccomp_filters: $filters, no_new_privs: $nnp, cap_eff: $caps, uid_map: $map,
      uid: $uid, gid: $gid,
      probe_pid_1: false} + (if $lsm == "" then {} else {lsm_label: $lsm} end)')"
# The door the calls came through, read from the probe's ELF header: the
# native probe's, and on x86-64 the i386 door's, built beside it, in the
# record and as the metrics' label.
check_record "the record names the native door" "$work/here.json" \
  "if .abi == \"$arch\" then empty else \"abi \(.abi), want $arch\" end"
i386_probe=$(dirname "$3")/confprobe-i386
if [ "$arch" = x86_64 ]; then
  "$verdict" --format json --run "$i386_probe" >"$work/i386.json"
  check_record "the record names the i386 door, where the i386 probe ran" "$work/i386.json" \
    "$whole_run, (if .abi == \"i386\" then empty else \"abi \(.abi), want i386\" end)"
  metrics=$("$verdict" --format prometheus --run "$i386_probe")
  if grep -q '^confprobe_run_wanted{node=".*",abi="i386"} ' <<<"$metrics"; then
    ok "the metrics carry the i386 door as a label"
  else
    fail "the metrics do not carry the i386 door: $(grep run_wanted <<<"$metrics")"
  fi
fi
NODE_NAME=node-7.example "$verdict" --format json --run "$probe" >"$work/node.json"
check_record "NODE_NAME names the node" "$work/node.json" \
  'if .node == "node-7.example" and .context.node_from == "NODE_NAME" then empty else "node \(.node) from \(.context.node_from)" end'

# In bwrap: its filter is one more than here, and it always sets NoNewPrivs;
# without /proc, what comes from there is unread, and says why.
in_bwrap() {  # FILTER(none, a bwrap filter of seccomp/, or a file) PROC(yes/no) ARG...
  local filter=$1 proc=$2 file=/dev/null options=()
  shift 2
  case $filter in
    none) ;;
    /*) file=$filter options=(--seccomp 3) ;;
    *) file=$src/seccomp/bwrap-$filter.$arch.bpf options=(--seccomp 3) ;;
  esac
  [ "$proc" = no ] || options+=(--proc /proc)
  timeout 60 bwrap --unshare-all --die-with-parent --new-session --ro-bind "$work" /t \
    "${options[@]}" /t/verdict "$@" 3<"$file"
}
filters=$(own Seccomp_filters)
in_bwrap eperm yes --format json --run /t/probe >"$work/eperm.json"
check_record "bwrap with the filter refusing the three" "$work/eperm.json" "$whole_run,
  (if [.calls[0:3][].errno] == [1, 1, 1] then empty else \"errnos \([.calls[].errno])\" end),
  (if .context.seccomp == \"filter\" then empty else \"seccomp \(.context.seccomp)\" end),
  (if .context.seccomp_filters == $filters + 1 then empty else \"\(.context.seccomp_filters) filters, want $((filters + 1))\" end),
  (if .context.no_new_privs then empty else \"no NoNewPrivs\" end)"
in_bwrap none yes --format json --run /t/probe >"$work/no-filter.json"
check_record "bwrap without a filter" "$work/no-filter.json" "$whole_run,
  (if .context.seccomp == \"$(seccomp_mode "$(own Seccomp)")\" and .context.seccomp_filters == $filters then empty
   else \"seccomp \(.context.seccomp) with \(.context.seccomp_filters) filters\" end),
  (if .context.no_new_privs then empty else \"no NoNewPrivs\" end)"
in_bwrap eperm no --format json --run /t/probe >"$work/no-proc.json"
check_record "bwrap without /proc: those fields unread, and why" "$work/no-proc.json" "$whole_run,
  (\"seccomp\", \"seccomp_filters\", \"no_new_privs\", \"cap_eff\", \"uid_map\") as \$f |
  if .context[\$f] == null and (.unread[\$f] | test(\"No such file or directory\")) then empty
  else \"\(\$f) is \(.context[\$f]), unread: \(.unread[\$f])\" end"

# A user namespace that maps uid 0 to the uid that runs it (a user's, or,
# under root, a uid that nothing uses): uid 0 is another uid outside.
if [ "$(id -u)" -eq 0 ]; then
  uid=$(unused_uid 71000) || { fail "no unused uid from 71000 to 71999 for the user namespace"; exit 1; }
  as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
else
  uid=$(id -u) as_user=()
fi
timeout 60 "${as_user[@]}" unshare --user --map-root-user "$verdict" --format json --run "$probe" \
  >"$work/userns.json"
check_record "a user namespace mapping uid 0 to $uid" "$work/userns.json" "$whole_run,
  (if .context.uid0_maps_to == $uid and .context.uid0_elsewhere and .context.uid_map == \"0 $uid 1\"
   then empty else \"uid map \(.context.uid_map), uid 0 to \(.context.uid0_maps_to)\" end)"

# ---- Stops, and a hundred runs ---------------------------------------------

# A probe that stops as the runner's tracee (stopped twice by signals that
# stop, a SIGURG, and its exec's SIGTRAP) goes on, and its lines come.
timeout 60 "$verdict" --format json --run "$work/stopper" "$probe" >"$work/stopper.json"
check_record "a tracee that stops four times is let go on each time" "$work/stopper.json" "$whole_run,
  (if .stops == 4 then empty else \"\(.stops) stops, want 4\" end)"

# With TRACEME allowed (here, where nothing refuses it), the runner is the
# probe's tracer; no run may leave the probe stopped or running.
: >"$work/hundred.jsonl"
for _ in $(seq 100); do
  timeout 10 "$verdict" --format json --run "$probe" >>"$work/hundred.jsonl"
  echo "exit $?" >>"$work/hundred.exits"
done
check_record "a hundred runs with TRACEME allowed" "$work/hundred.jsonl" \
  'if length != 100 then "\(length) records, want 100" else empty end,
   (.[] | select(([.calls[].line] | all | not) or .status != 0 or .calls[2].errno != 0) |
    "a run gave \([.calls[].errno]) status \(.status)")' --slurp
if [ "$(sort -u "$work/hundred.exits")" = "exit 1" ]; then
  ok "each of them exits 1 (the calls went through)"
else
  fail "the hundred runs exited $(sort "$work/hundred.exits" | uniq -c | tr '\n' ' ')"
fi
if left=$(pgrep -a -f "^$work/probe"); then
  fail "probes left behind: $left"
else
  ok "no probe left stopped or running"
fi

# ---- Filters that refuse the runner's own calls ----------------------------

# CASE: the filter (export_filter's arguments), the exit wanted, and what
# its error output must hold (an extended regular expression; empty: none).
# The trap is at pipe2, the runner's first call: Debian 13's C library
# blocks signals around fork's clone, and a trap with SIGSYS blocked kills
# as a filter's kill does.
refusals=(
  "fork refused|allow clone=1 clone3=1|2|own fork failed with EPERM \\(1\\): the confinement refuses a call that the probe itself never makes.* Run the probe alone there"
  "pipe2 trapped|allow pipe2=trap|2|trapped this program's own system call [0-9]+ \\(SIGSYS\\).* Run the probe alone there"
  "killed at its first call|kill execve=allow|159|"
)
for case in "${refusals[@]}"; do
  IFS='|' read -r name rules want shows <<<"$case"
  # shellcheck disable=SC2086  # the rules, one word each
  "$export_filter" $rules >"$work/filter.bpf" || { fail "$name: export_filter $rules failed"; continue; }
  in_bwrap "$work/filter.bpf" no --run /t/probe >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit $status, want $want; said: $(cat "$work/err")"
  elif [ -n "$shows" ] && ! grep -qE "$shows" "$work/err"; then
    fail "$name: it did not say why: $(cat "$work/err")"
  elif [ -z "$shows" ] && [ -s "$work/err" ]; then
    fail "$name: said $(cat "$work/err")"
  else
    ok "$name: exit $status${shows:+, and says why}"
  fi
done

# ---- The formats, read back --------------------------------------------------

# JSON Lines: records appended one after another are a stream jq reads.
cat "$work/eperm.json" "$work/here.json" "$work/node.json" >"$work/stream.jsonl"
if jq -e -s 'length == 3 and all(.calls | length == 4)' "$work/stream.jsonl" >/dev/null; then
  ok "three records appended are three JSON Lines records"
else
  fail "jq does not read three records in $(cat "$work/stream.jsonl")"
fi

# JUnit: one testsuite of one testcase per call, failures where a call is
# not as wanted, as junitparser reads it, with a node name that XML must
# escape; the schema's basics by xmllint.
junit() {  # NAME FILE WANTED_FAILURES NODE
  local said
  if ! xmllint --noout "$2" 2>"$work/xmllint.err"; then
    fail "$1: not well-formed XML: $(cat "$work/xmllint.err")"
    return
  fi
  if said=$(/usr/bin/python3 - "$2" "$3" "$4" <<'PY'
import sys
from junitparser import JUnitXml, Failure
xml = JUnitXml.fromfile(sys.argv[1])
suites = list(xml)
assert len(suites) == 1, f"{len(suites)} testsuites"
suite = suites[0]
cases = [case.name for case in suite]
assert cases == ["bpf", "keyctl", "ptrace", "getpid"], f"testcases {cases}"
failed = [case.name for case in suite if any(isinstance(r, Failure) for r in case.result)]
assert len(failed) == int(sys.argv[2]), f"failures {failed}"
assert suite.failures == len(failed), f"the suite counts {suite.failures} failures"
assert suite.hostname == sys.argv[3], f"hostname {suite.hostname!r}"
print(f"{suite.name}: {len(cases)} testcases, failed: {failed}")
PY
  ); then
    ok "$1: $said"
  else
    fail "$1: junitparser reads otherwise: $said"
  fi
}
odd_node='node <a&"b">'
NODE_NAME=$odd_node "$verdict" --format junit --run "$probe" >"$work/here.xml"
junit "JUnit unconfined" "$work/here.xml" 3 "$odd_node"
in_bwrap eperm yes --format junit --run /t/probe >"$work/eperm.xml"
junit "JUnit under the filter" "$work/eperm.xml" 0 "$(jq -r .node "$work/eperm.json")"

# A run that ended badly after all its lines fails a testcase of its own.
lines 1 1 1 pid | sed "s/{pid}/7/" >"$work/whole.lines"
"$verdict" --status 3 --format junit "$work/whole.lines" >"$work/status.xml"
if [ "$(xmllint --xpath 'count(//testcase[@name="status"]/failure)' "$work/status.xml" 2>&1)" = 1 ] &&
  [ "$(xmllint --xpath 'string(/testsuites/@failures)' "$work/status.xml" 2>&1)" = 1 ]; then
  ok "JUnit: status 3 after the four lines is a failed testcase \"status\""
else
  fail "JUnit of a run that ended with status 3 after its lines: $(cat "$work/status.xml")"
fi

# Prometheus: the text parser of the client library reads each sample back,
# the node label escaped.
label_node='node "q" \ n'
NODE_NAME=$label_node "$verdict" --format prometheus --run "$probe" >"$work/here.prom"
if said=$(/usr/bin/python3 - "$work/here.prom" "$label_node" <<'PY'
import sys
from prometheus_client.parser import text_string_to_metric_families
node = sys.argv[2]
samples = {}
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    for s in family.samples:
        samples[(s.name, s.labels.get("call"))] = (s.labels.get("node"), s.value)
want = {("confprobe_errno", "bpf"): 22, ("confprobe_errno", "ptrace"): 0,
        ("confprobe_wanted", "bpf"): 0, ("confprobe_wanted", "getpid"): 1,
        ("confprobe_line", "keyctl"): 1, ("confprobe_run_wanted", None): 0,
        ("confprobe_exit_status", None): 0}
for key, value in want.items():
    assert key in samples, f"no sample {key}"
    assert samples[key] == (node, value), f"{key}: {samples[key]}, want {(node, value)}"
print(f"{len(samples)} samples")
PY
); then
  ok "Prometheus' parser reads the textfile: $said"
else
  fail "Prometheus' parser reads otherwise: $said"
fi

# ---- The summary --------------------------------------------------------------

# Twenty nodes under the filter, one that answers otherwise (no filter), a
# node that gave no record (as job-every-node.sh writes it), and a node
# with two records.
for n in $(seq -w 1 20); do
  NODE_NAME=node-$n in_bwrap eperm yes --format json --run /t/probe
done >"$work/fleet.jsonl"
NODE_NAME=node-odd in_bwrap none yes --format json --run /t/probe >"$work/odd.jsonl"
# A node where no pod ran, as job-every-node.sh writes it.
echo '{"schema_version":1,"tool_version":null,"time":"2027-01-05T00:00:00Z","error":"no pod ran: 0/3 nodes are available","wanted":false,"node":"node-gone","context":null,"unread":{"context":"no pod of the node'"'"'s ran"},"stops":null}' >"$work/gone.jsonl"
summary() {  # WANTED_EXIT WANTED_LINE... -- ARG...
  local want=$1 wanted=() said status
  shift
  while [ "$1" != -- ]; do wanted+=("$1") && shift; done
  shift
  said=$("$verdict" --summary "$@" 2>&1)
  status=$?
  [ "$status" -eq "$want" ] || { fail "--summary $*: exit $status, want $want: $said"; return; }
  for line in "${wanted[@]}"; do
    grep -qxF -- "$line" <<<"$said" || { fail "--summary $*: no line \"$line\" in: $said"; return; }
  done
  ok "--summary ${*##*/}: exit $status, ${wanted[-1]}"
}
summary 0 "summary: 20 records from 20 nodes" "most (20 of 20) answer: bpf=1 keyctl=1 ptrace=1 getpid=0" \
  "worst: as wanted (exit 0)" -- "$work/fleet.jsonl"
odd=$(jq -r '"bpf=\(.calls[0].errno) keyctl=\(.calls[1].errno) ptrace=\(.calls[2].errno)"' "$work/odd.jsonl")
summary 1 "summary: 21 records from 21 nodes" "differs: node-odd answers $odd where most answer bpf=1 keyctl=1 ptrace=1" \
  "worst: NOT as wanted (exit 1): node-odd" -- "$work/fleet.jsonl" "$work/odd.jsonl"
summary 2 "no record: node-gone: no pod ran: 0/3 nodes are available" "more than one record: node-03 (2)" \
  "worst: no verdict (exit 2): node-gone" -- "$work/fleet.jsonl" "$work/odd.jsonl" "$work/gone.jsonl" \
  <(sed -n 3p "$work/fleet.jsonl")
# Read from a stream, against a baseline record: the odd node is the one
# that matches it, and the twenty differ.
summary 1 "the baseline answers: bpf=1 keyctl=1 ptrace=1 getpid=0" "differs: node-odd answers $odd where the baseline answers bpf=1 keyctl=1 ptrace=1" \
  "summary: 21 records from 21 nodes" -- --baseline <(head -n 1 "$work/fleet.jsonl") - \
  < <(cat "$work/fleet.jsonl" "$work/odd.jsonl")
summary 1 "no one answer is most nodes':" -- <(head -n 1 "$work/fleet.jsonl") <(head -n 1 "$work/odd.jsonl")
printf 'garbage\n' >"$work/garbage.jsonl"
summary 2 "no record: $work/garbage.jsonl:1: not JSON: no value at byte 1" -- "$work/garbage.jsonl"
# A node's name from a record reaches the terminal as printable text alone.
printf '{"node":"evil\\u001b]0;owned\\u0007","error":"gone\\u001b[2J"}\n' >"$work/escapes.jsonl"
summary 2 'no record: evil\x1b]0;owned\x07: gone\x1b[2J' -- "$work/escapes.jsonl"
# A line of any length is read, but not held: past the bound of a record,
# it is no record, and says so; the records around it are read.
{
  head -n 1 "$work/fleet.jsonl"
  printf '{"node":"%s"}\n' "$(head -c 200000 /dev/zero | tr '\0' n)"
  sed -n 2p "$work/fleet.jsonl"
} >"$work/long.jsonl"
summary 2 "no record: $work/long.jsonl:2: the line is longer than 65536 bytes, which a record never is" \
  "summary: 3 records from 2 nodes" -- "$work/long.jsonl"
# A fleet: 100,000 records, 1% of them odd in two ways, ten that are no
# record, and one node twice. The text stays short: each answer once with
# its count and its first nodes; the JSON form names every node.
# Each record is cut once where its node's name goes, and put together
# around each name.
awk -v good="$(head -n 1 "$work/fleet.jsonl")" -v odd="$(cat "$work/odd.jsonl")" '
function cut(line, part,   at, rest) {
  at = index(line, "\"node\":\""); rest = substr(line, at + 8)
  part[1] = substr(line, 1, at - 1); part[2] = substr(rest, index(rest, "\"") + 1)
}
BEGIN {
  cut(good, g); cut(odd, o)
  sub(/"errno":[0-9]+/, "\"errno\":38", odd); cut(odd, o2)
  for (n = 0; n < 100000; n++) {
    if (n % 200 == 107) { a = o2[1]; b = o2[2] } else if (n % 100 == 7) { a = o[1]; b = o[2] } else { a = g[1]; b = g[2] }
    printf "%s\"node\":\"big-%06d\"%s\n", a, n, b
    if (n % 10000 == 5) printf "{\"node\":\"gone-%d\",\"error\":\"no pod ran\"}\n", n
  }
  printf "%s\"node\":\"big-%06d\"%s\n", a, n - 1, b
}' >"$work/big.jsonl"
"$verdict" --summary "$work/big.jsonl" >"$work/big.txt" 2>"$work/err"
status=$?
said=$(cat "$work/big.txt")
for want in "summary: 100011 records from 100010 nodes" \
  "most (99001 of 100001) answer: bpf=1 keyctl=1 ptrace=1 getpid=0" \
  "differs: 500 nodes answer $odd where most answer bpf=1 keyctl=1 ptrace=1: big-000007, big-000207, big-000407, big-000607, big-000807, big-001007, big-001207, big-001407, big-001607, big-001807 and 490 more" \
  "no record: 10 nodes: no pod ran: gone-5, gone-10005, gone-20005, gone-30005, gone-40005, gone-50005, gone-60005, gone-70005, gone-80005 and gone-90005" \
  "more than one record: big-099999 (2)" \
  "worst: no verdict (exit 2): 10 records: gone-5, gone-10005, gone-20005, gone-30005, gone-40005, gone-50005, gone-60005, gone-70005, gone-80005 and gone-90005"; do
  grep -qxF -- "$want" <<<"$said" || { fail "--summary of 100,000 records: no line \"$want\" in: $said"; break; }
done
lines=$(wc -l <"$work/big.txt")
if [ "$status" -eq 2 ] && [ "$lines" -lt 100 ] && grep -q "^differs: 500 nodes answer bpf=38 " "$work/big.txt"; then
  ok "--summary of 100,000 records: $lines lines, each answer counted"
else
  fail "--summary of 100,000 records: exit $status, $lines lines: $said"
fi
# The bound a user sets: none named (of the first 20,000), or three.
said=$(head -n 20000 "$work/big.jsonl" | "$verdict" --summary --names 0 2>/dev/null | grep '^differs: ' | head -n 1)
if [ "$said" = "differs: 100 nodes answer $odd where most answer bpf=1 keyctl=1 ptrace=1" ]; then
  ok "--names 0: $said"
else
  fail "--names 0: $said"
fi
said=$("$verdict" --summary --names 3 "$work/big.jsonl" 2>/dev/null | grep '^worst: ')
if [ "$said" = "worst: no verdict (exit 2): 10 records: gone-5, gone-10005, gone-20005 and 7 more" ]; then
  ok "--names 3: $said"
else
  fail "--names 3: $said"
fi
# The JSON form: one document, every node in one group or another, the
# counts those of the groups' nodes, the odd ones apart from the usual.
"$verdict" --summary --format json "$work/big.jsonl" >"$work/big-summary.json" 2>/dev/null
status=$?
if said=$(jq -er '
    [.doors[].groups[]] as $groups
    | ([$groups[].nodes[]] + [.no_record[].nodes[]]) as $nodes
    | select(.records == 100011 and .nodes == 100010 and ($nodes | unique | length) == 100010
        and all($groups[]; .count == (.nodes | length))
        and ([$groups[] | select(.usual | not) | .count] | sort) == [500, 500]
        and .more_than_one_record == [{"node": "big-099999", "records": 2}]
        and .worst.exit == 2 and .worst.count == 10)
    | "\($groups | length) groups, \($nodes | length) nodes named"' "$work/big-summary.json") &&
  [ "$status" -eq 2 ] && [ "$(wc -l <"$work/big-summary.json")" -eq 1 ]; then
  ok "--summary --format json: one document, $said"
else
  fail "--summary --format json: exit $status: $(head -c 600 "$work/big-summary.json")"
fi
rm -f "$work/big.jsonl" "$work/big-summary.json"
# Every exit 2 says why on standard error; the report stays on standard
# output.
"$verdict" --summary "$work/garbage.jsonl" >"$work/out" 2>"$work/err"
if [ "$(head -n 1 "$work/out")" = "summary: 1 records from 0 nodes" ] &&
  grep -qx "confprobe-verdict: 1 of 1 records are no run's record; the summary on standard output names them" "$work/err"; then
  ok "--summary's exit 2 says why on standard error, its report on standard output"
else
  fail "--summary of garbage: out $(cat "$work/out"), err $(cat "$work/err")"
fi

# ---- Expectations of the context --------------------------------------------

# What a sandbox promises, as --expect states it: a filter more than the
# test's own, and NoNewPrivs. In bwrap with the project's filter they are
# met; without a filter the calls' answers alone would not tell, and the
# expectation of the filter fails, in every format. (Where the test itself
# runs under a filter, seccomp=filter holds either way; the count does not.)
promised=(--expect seccomp=filter --expect "seccomp_filters>=$((filters + 1))" --expect no_new_privs=true)
unmet_unfiltered="seccomp_filters>=$((filters + 1))"
[ "$(own Seccomp)" != 0 ] || unmet_unfiltered="seccomp=filter $unmet_unfiltered"
# Checks one format's result FILE of a run whose expectations UNMET (words
# parted by spaces) failed, the rest met.
expect_read() {  # FORMAT FILE UNMET
  /usr/bin/python3 - "$@" <<'PY'
import json, sys
form, path, unmet = sys.argv[1], sys.argv[2], set(sys.argv[3].split())
text = open(path).read()
if form == "json":
    record = json.loads(text)
    got = {e["expect"]: e["met"] for e in record["expect"]}
    wanted = record["wanted"]
elif form == "junit":
    from junitparser import JUnitXml, Failure
    suite = list(JUnitXml.fromfile(path))[0]
    got = {c.name[len("expect "):]: not any(isinstance(r, Failure) for r in c.result)
           for c in suite if c.name.startswith("expect ")}
    wanted = suite.failures == 0
elif form == "prometheus":
    from prometheus_client.parser import text_string_to_metric_families
    got, wanted = {}, None
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            if s.name == "confprobe_expect_met":
                got[s.labels["expect"]] = s.value == 1
            if s.name == "confprobe_run_wanted":
                wanted = s.value == 1
else:
    got = {}
    for line in text.splitlines():
        if line.startswith("expect "):
            name, _, rest = line[len("expect "):].partition(": ")
            got[name] = rest.startswith("as expected: ")
    wanted = any(line.startswith("as wanted: ") for line in text.splitlines())
assert len(got) == 3, f"expectations {got}"
failed = {name for name, met in got.items() if not met}
assert failed == unmet, f"unmet {sorted(failed)}, want {sorted(unmet)}"
assert wanted == (not unmet), f"the run wanted: {wanted}"
print(f"{len(got)} expectations, unmet: {sorted(failed) or 'none'}")
PY
}
for format in text json junit prometheus; do
  for filter in eperm none; do
    unmet=
    [ "$filter" = eperm ] || unmet=$unmet_unfiltered
    in_bwrap "$filter" yes --format "$format" "${promised[@]}" --run /t/probe >"$work/expect.$format"
    status=$?
    what="--expect in bwrap, $([ "$filter" = eperm ] && echo "the project's filter" || echo "no filter"), as $format"
    if [ "$status" -ne "$([ -z "$unmet" ] && echo 0 || echo 1)" ]; then
      fail "$what: exit $status; it said $(cat "$work/expect.$format")"
    elif said=$(expect_read "$format" "$work/expect.$format" "$unmet" 2>&1); then
      ok "$what: exit $status, $said"
    else
      fail "$what: $said in $(cat "$work/expect.$format")"
    fi
  done
done
# The text says what was read, and what was wanted.
if grep -qx "expect seccomp_filters>=$((filters + 1)): NOT as expected: seccomp_filters is $filters, want $((filters + 1)) or more" \
  "$work/expect.text"; then
  ok "--expect as text says what was read and what was wanted"
else
  fail "--expect as text: $(grep '^expect' "$work/expect.text")"
fi

# Where the answers are the same with a filter and without (one that lets
# the four through), the expectation alone tells the two apart.
"$export_filter" allow >"$work/allow.bpf"
through=(--want bpf=22 --want keyctl=22 --want ptrace=0 --expect "seccomp_filters>=$((filters + 1))")
in_bwrap "$work/allow.bpf" yes "${through[@]}" --run /t/probe >"$work/allow.text"
allowed=$?
in_bwrap none yes "${through[@]}" --run /t/probe >"$work/unfiltered.text"
unfiltered=$?
if [ "$allowed" -eq 0 ] && [ "$unfiltered" -eq 1 ] &&
  grep -qx "NOT as wanted: every call as wanted, but the context NOT as expected: seccomp_filters>=$((filters + 1))" \
    "$work/unfiltered.text"; then
  ok "a filter that lets the four through passes the expectation of it, and no filter fails it alone"
else
  fail "with a filter allowing all: exit $allowed: $(cat "$work/allow.text"); without: exit $unfiltered: $(cat "$work/unfiltered.text")"
fi

# A fact that could not be read fails the expectation of it, with why:
# without /proc, the seccomp mode; a user namespace's uid 0 elsewhere and
# the probe as pid 1, met in bwrap's new namespaces.
in_bwrap eperm no --expect seccomp=filter --expect uid0_elsewhere=false --expect probe_pid_1=false \
  --run /t/probe >"$work/expect-unread" 2>&1
status=$?
if [ "$status" -eq 1 ] &&
  grep -qx 'expect seccomp=filter: NOT as expected: seccomp unread: /proc/self/status: No such file or directory' "$work/expect-unread" &&
  grep -qx 'expect probe_pid_1=false: as expected: probe_pid_1 is false' "$work/expect-unread"; then
  ok "an expectation of a fact that could not be read fails, saying why"
else
  fail "--expect without /proc: exit $status: $(cat "$work/expect-unread")"
fi

# A record given in place of the lines is judged again with the context it
# was run in; lines alone carry none, and an expectation of them fails.
expect_file() {  # WANTED_EXIT WANTED_LINE FILE [OPTION...]
  local want=$1 line=$2 file=$3 said status
  shift 3
  said=$("$verdict" "$@" "$file" 2>&1)
  status=$?
  if [ "$status" -eq "$want" ] && grep -qxF -- "$line" <<<"$said"; then
    ok "--expect of ${file##*/}: exit $status, $line"
  else
    fail "--expect of ${file##*/} $*: exit $status, want $want and \"$line\": $said"
  fi
}
expect_file 0 "expect seccomp=filter: as expected: seccomp is filter" "$work/eperm.json" --expect seccomp=filter
expect_file 1 "expect no_new_privs=false: NOT as expected: no_new_privs is true, want false" "$work/eperm.json" \
  --expect no_new_privs=false
expect_file 1 "expect seccomp_filters>=$((filters + 1)): NOT as expected: seccomp_filters is $filters, want $((filters + 1)) or more" \
  "$work/no-filter.json" --format text --expect "seccomp_filters>=$((filters + 1))"
expect_file 1 "expect seccomp=filter: NOT as expected: seccomp unread: lines read from $work/whole.lines carry no context; give the record that --run wrote (--format json) in their place" \
  "$work/whole.lines" --status 0 --expect seccomp=filter
"$verdict" --status 0 --format json "$work/whole.lines" >"$work/from-file.json"
expect_file 1 "expect seccomp=filter: NOT as expected: seccomp unread: $work/from-file.json carries no context: its lines were read from a file, not run by --run" \
  "$work/from-file.json" --expect seccomp=filter
# A record is judged as the lines were: the same verdict, by any --want.
expect_file 0 "keyctl: refused with EPERM (1): as wanted" "$work/eperm.json"
expect_file 1 "keyctl: refused with EPERM (1): NOT as wanted, want ENOSYS (38)" "$work/eperm.json" --want keyctl=38
expect_file 2 "confprobe-verdict: $work/gone.jsonl is no record of a run: no pod ran: 0/3 nodes are available" \
  "$work/gone.jsonl"
expect_file 2 "confprobe-verdict: $work/fleet.jsonl holds more than one record, one a line: a verdict judges one run; --summary reads many" \
  "$work/fleet.jsonl"

# The summary names each node whose context is not as expected: by the
# expectations its run was given, and by those given to the summary.
NODE_NAME=node-unarmed in_bwrap none yes --format json --expect seccomp=filter --expect "seccomp_filters>=$((filters + 1))" \
  --run /t/probe >"$work/unarmed.jsonl"
summary 1 "not as expected: node-unarmed: $(jq -r '[.expect[] | select(.met | not) | "\(.expect) (\(.judgement))"] | join("; ")' "$work/unarmed.jsonl")" \
  "worst: NOT as wanted (exit 1): node-unarmed" -- "$work/fleet.jsonl" "$work/unarmed.jsonl"
# Given again to the summary, an expectation the run was given is named
# once.
summary 1 "not as expected: node-unarmed: $(jq -r '[.expect[] | select(.met | not) | "\(.expect) (\(.judgement))"] | join("; ")' "$work/unarmed.jsonl")" \
  -- --expect seccomp=filter "$work/unarmed.jsonl"
summary 1 "not as expected: node-odd: seccomp_filters>=$((filters + 1)) (seccomp_filters is $filters, want $((filters + 1)) or more)" \
  "worst: NOT as wanted (exit 1): node-odd" -- --expect "seccomp_filters>=$((filters + 1))" "$work/fleet.jsonl" "$work/odd.jsonl"
summary 0 "worst: as wanted (exit 0)" -- --expect seccomp=filter --expect no_new_privs=true "$work/fleet.jsonl"

# ---- The runner's failure paths -------------------------------------------------

# A run that gives no verdict still leaves, with --results-dir, a result in
# the format asked for and the done file that names it; the result says
# why. CASE: what, the command after --run, the exit, what its message holds.
mkdir "$work/ran"
"$export_filter" allow bpf=kill >"$work/kill-bpf.bpf"
failed_runs=(
  "a program that writes nothing and exits 0|/bin/true|2|the output of \"/bin/true\" holds no line of the probe's, and it exited with status 0: it is not the probe, or it could not start it"
  "a program that writes nothing and exits 1|/bin/false|2|the output of \"/bin/false\" holds no line of the probe's, and it exited with status 1: it is not the probe, or it could not start it"
  "a program that is not there|$work/nosuchprobe|2|cannot run \"$work/nosuchprobe\": No such file or directory"
  "a program that never ends its output|yes|2|the output of \"yes\" is longer than 4096 bytes, which the probe's output never is"
)
for case in "${failed_runs[@]}"; do
  IFS='|' read -r what command want shows <<<"$case"
  rm -rf "$work/results" && mkdir "$work/results"
  # shellcheck disable=SC2086  # the command, one word each
  timeout 20 "$verdict" --format junit --results-dir "$work/results" --run $command >"$work/out" 2>"$work/err"
  status=$?
  result=$(cat "$work/results/done" 2>/dev/null)
  if [ "$status" -ne "$want" ]; then
    fail "$what: exit $status, want $want: $(cat "$work/err")"
  elif ! grep -qxF "confprobe-verdict: $shows" "$work/err"; then
    fail "$what: it said $(cat "$work/err"), not $shows"
  elif [ "$result" != "$work/results/confprobe-junit.xml" ]; then
    fail "$what: done names ${result:-nothing}; the folder holds $(ls "$work/results")"
  elif ! said=$(/usr/bin/python3 - "$result" "$shows" <<'PY'
import sys
from junitparser import JUnitXml, Error
suite = list(JUnitXml.fromfile(sys.argv[1]))[0]
cases = list(suite)
assert [c.name for c in cases] == ["run"], f"testcases {[c.name for c in cases]}"
errors = [r for r in cases[0].result if isinstance(r, Error)]
assert errors and errors[0].message == sys.argv[2], f"error {errors and errors[0].message!r}"
assert suite.errors == 1, f"the suite counts {suite.errors} errors"
print("a testcase run in error, saying why")
PY
  ); then
    fail "$what: its result does not read as a failed run: $said"
  else
    ok "$what: exit $status, says why, and leaves $said"
  fi
done
# The other formats' forms of no verdict: a record --summary reads as the
# node's, a text, a textfile.
for format in json text prometheus; do
  rm -rf "$work/results" && mkdir "$work/results"
  NODE_NAME=node-gone "$verdict" --format "$format" --results-dir "$work/results" --run /bin/true 2>/dev/null
  file=$(cat "$work/results/done" 2>/dev/null) || file=/nonexistent
  case $format in
    json)
      said=$("$verdict" --summary "$file" 2>/dev/null | grep '^no record:')
      cp "$file" "$work/failed.json"
      ;;
    text) said=$(grep '^no verdict:' "$file") ;;
    prometheus) said=$(grep '^confprobe_run_wanted{node="node-gone"} 0$' "$file") ;;
  esac
  if [ -n "$said" ]; then
    ok "no verdict as $format: $said"
  else
    fail "no verdict as $format: $(cat "$file" 2>&1)"
  fi
done
# A probe killed before its first line has a verdict, and its result.
rm -rf "$work/results" && mkdir "$work/results"
timeout 60 bwrap --unshare-all --die-with-parent --new-session --ro-bind "$work" /t --bind "$work/results" /r \
  --seccomp 3 /t/verdict --format junit --results-dir /r --run /t/probe 3<"$work/kill-bpf.bpf" >/dev/null 2>"$work/err"
status=$?
if [ "$status" -eq 1 ] && [ "$(cat "$work/results/done" 2>/dev/null)" = /r/confprobe-junit.xml ] &&
  grep -q 'killed at this call by SIGSYS' "$work/results/confprobe-junit.xml"; then
  ok "a probe killed at bpf: exit 1, and its result written"
else
  fail "a probe killed at bpf: exit $status, $(cat "$work/err"); the folder holds $(ls "$work/results")"
fi
# --hold: the runner as a container's first process that must stay up (a
# DaemonSet's, Sonobuoy's plugin's): its record and its result are out and
# it is still there; a TERM ends it, with the verdict's status. As the
# first process of a pid namespace, which a signal does not end by default.
rm -rf "$work/results" && mkdir "$work/results"
timeout 60 bwrap --unshare-all --die-with-parent --new-session --as-pid-1 --ro-bind "$work" /t \
  --bind "$work/results" /r --proc /proc --seccomp 3 /t/verdict --format json --results-dir /r --hold --run /t/probe \
  3<"$src/seccomp/bwrap-eperm.$arch.bpf" >"$work/held.json" 2>"$work/err" &
held=$!
for _ in $(seq 100); do
  [ ! -s "$work/results/done" ] || break
  sleep 0.1
done
sleep 0.5
if kill -0 "$held" 2>/dev/null && [ -s "$work/results/done" ] && jq -e '.wanted' "$work/held.json" >/dev/null; then
  # bwrap is the runner's parent outside; the runner is pid 1 inside, the
  # probe's parent, whose pid the record gives.
  runner=$(pgrep -P "$held" -x bwrap | head -n 1)
  runner=$(pgrep -P "${runner:-$held}" | head -n 1)
  kill -TERM "${runner:-none}" 2>/dev/null
  wait "$held"
  status=$?
  if [ "$status" -eq 0 ]; then
    ok "--hold: the record and the result out, the runner stays up; a TERM ends it with its verdict's status"
  else
    fail "--hold: after the TERM, exit $status, want 0: $(cat "$work/err")"
  fi
else
  fail "--hold: still running: $(kill -0 "$held" 2>/dev/null && echo yes || echo no), done $(cat "$work/results/done" 2>&1), record $(cat "$work/held.json")"
  kill "$held" 2>/dev/null
  wait "$held"
fi

# A results folder that cannot take the result is refused before the
# probe runs: the program below would leave a file if it ran.
for dir in "$work/no-such-folder" /proc; do
  "$verdict" --results-dir "$dir" --run touch "$work/ran/it" >/dev/null 2>"$work/err"
  status=$?
  if [ "$status" -eq 2 ] && [ ! -e "$work/ran/it" ] && grep -q "^confprobe-verdict: --results-dir $dir: " "$work/err"; then
    ok "--results-dir $dir, which cannot be written, refused before the run: $(cat "$work/err")"
  else
    fail "--results-dir $dir: exit $status, ran: $(ls "$work/ran"), said $(cat "$work/err")"
  fi
done
# ---- The record's schema -----------------------------------------------------

# Every record written above, of every kind (a run's, here and confined, as
# a user and through a door; of lines read from a file; of a record judged
# again; against a baseline; given expectations; a run that gave no
# verdict; a node where the gathering found no pod), is of the record's
# schema, as a JSON Schema validator (python3-jsonschema) reads it.
schema=$src/schema/confprobe-record.schema.json
"$verdict" --format json "$work/node.json" >"$work/again.json"
"$verdict" --format json --baseline <(lines 22 22 0 pid | sed "s/{pid}/7/") --run "$probe" >"$work/against.json"
records=()
for name in here eperm node no-filter no-proc userns stopper from-file again against failed; do
  records+=("$work/$name.json")
done
[ ! -f "$work/i386.json" ] || records+=("$work/i386.json")
records+=("$work/hundred.jsonl" "$work/fleet.jsonl" "$work/odd.jsonl" "$work/unarmed.jsonl" "$work/gone.jsonl")
if said=$(/usr/bin/python3 "$src/tests/lib/validate-records.py" "$schema" "${records[@]}" 2>&1); then
  ok "the records are of the record's schema: $(cat "${records[@]}" | grep -c '^{') records of ${#records[@]} files"
else
  fail "records not of the record's schema: $said"
fi
# What the schema catches: a record without its schema version, one of
# another version, a member the schema has not, a call out of its place,
# a context fact of the wrong kind.
for plant in 'del(.schema_version)' '.schema_version = 2' '.extra = 1' \
  '.calls |= reverse' '.context.uid = "0"'; do
  jq -c "$plant" "$work/node.json" >"$work/planted.json"
  if said=$(/usr/bin/python3 "$src/tests/lib/validate-records.py" "$schema" "$work/planted.json" 2>&1); then
    fail "a record planted with $plant passes the record's schema"
  else
    ok "a record planted with $plant fails the schema: ${said#"$work"/}"
  fi
done
# The verdict itself reads no record of a version it does not know.
jq -c '.schema_version = 2' "$work/node.json" >"$work/planted.json"
expect_file 2 "confprobe-verdict: $work/planted.json is no record of a run: a record of schema version 2, where this confprobe-verdict reads version 1" \
  "$work/planted.json"
passed
