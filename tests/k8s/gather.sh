#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# examples/kubernetes/job-every-node.sh as a cluster runs it, against the
# stand-in kubectl of tests/k8s (fake-kubectl.py), which answers as an API
# server with Pod Security enforcing "restricted", its controllers and its
# nodes do: no cluster runs here. Its nodes' logs are real records, of the
# runner in bubblewrap with the project's filter and, for a node that
# answers otherwise, without. What it checks: the records (each of the
# record's schema), the summary of them; a node refused at admission, one
# that cannot pull its image, one whose container restarts, each named
# with its reason as soon as it shows; what the run made deleted however
# it ends; --help without a cluster; and the gathering's time at 10, 100
# and 1,000 nodes, which must grow no faster than the nodes.
#
#   gather.sh SOURCE_DIR VERDICT PROBE
set -uo pipefail
src=$1 verdict=$(readlink -f "$2") probe=$(readlink -f "$3")
source "$src/tests/lib/core.sh"
test_name=k8s.gather
work=$(mktemp -d /tmp/confprobe-gather.XXXXXX)
trap 'rm -rf "$work"' EXIT
script=$src/examples/kubernetes/job-every-node.sh
schema=$src/schema/confprobe-record.schema.json
export PATH=$src/tests/k8s/bin:$PATH FAKE_KUBE=$work/cluster
arch=$(uname -m)

# The nodes' records: the runner under the project's filter, and without.
for filter in eperm none; do
  options=(--seccomp 3) file=$src/seccomp/bwrap-eperm.$arch.bpf
  [ "$filter" = eperm ] || options=() file=/dev/null
  NODE_NAME=node timeout 60 bwrap --unshare-all --die-with-parent --new-session --ro-bind / / \
    --proc /proc --dev /dev "${options[@]}" "$verdict" --format json --run "$probe" \
    3<"$file" >"$work/$filter.json" || [ -s "$work/$filter.json" ] || { fail "no record under bwrap ($filter)"; exit 1; }
done

# The probe's own lines, as a pod that runs it alone logs them.
NODE_NAME=node timeout 60 bwrap --unshare-all --die-with-parent --new-session --ro-bind / / \
  --seccomp 3 "$probe" 3<"$src/seccomp/bwrap-eperm.$arch.bpf" >"$work/lines"

# A cluster of COUNT nodes, node-001..., the image imported into each; the
# rest, NODE=WHAT, each node apart (unschedulable, slow, odd). NAMES, where
# set, names the nodes in place of node-001...
cluster() {  # COUNT [NODE=WHAT...]
  rm -rf "$FAKE_KUBE" && mkdir -p "$FAKE_KUBE"
  local count=$1
  shift
  jq -n --argjson count "$count" --slurpfile record "$work/eperm.json" --slurpfile odd "$work/none.json" \
    --rawfile lines "$work/lines" --arg names "${NAMES:-}" --arg apart "$*" '{
      lines: $lines,
      nodes: (if $names != "" then $names | split(" ")
              else [range(1; $count + 1) | "node-\(. | tostring | ("000" + .)[-3:])"] end),
      images: ["localhost/confprobe:1.0.0"], registry: [],
      nodes_apart: ($apart | split(" ") | map(select(. != "") | split("=") | {(.[0]): .[1]}) | add // {}),
      record: $record[0], odd_record: $odd[0]}' >"$FAKE_KUBE/cluster.json"
}
# Runs the gathering as a user would, leaving its records in
# $work/records.jsonl, its words in $work/err and its status in `status`.
gather() {  # [ENV=VALUE...] -- [ARG...]
  local env=()
  while [ "$1" != -- ]; do env+=("$1") && shift; done
  shift
  env CONFPROBE_RUN=run1 CONFPROBE_WAIT=1 CONFPROBE_POLL=0.2 "${env[@]}" \
    timeout 120 sh "$script" "$@" "$work/records.jsonl" >"$work/out" 2>"$work/err"
  status=$?
}
# Whether nothing the run made is left in the cluster.
left_nothing() {
  jq -e '(.objects | length) == 0 and (.pods | length) == 0' "$FAKE_KUBE/state.json" >/dev/null
}
valid() {
  /usr/bin/python3 "$src/tests/lib/validate-records.py" "$schema" "$work/records.jsonl"
}

# ---- A cluster's nodes, each kind of answer ---------------------------------

for form in jobs daemonset; do
  cluster 6 node-003=unschedulable node-004=odd node-005=slow
  args=()
  [ "$form" = jobs ] || args=(--daemonset)
  gather -- "${args[@]}"
  said=$("$verdict" --summary "$work/records.jsonl" 2>&1)
  odd=$(jq -r '"bpf=\(.calls[0].errno) keyctl=\(.calls[1].errno) ptrace=\(.calls[2].errno)"' "$work/none.json")
  usual=$(jq -r '"bpf=\(.calls[0].errno) keyctl=\(.calls[1].errno) ptrace=\(.calls[2].errno)"' "$work/eperm.json")
  wanted=("summary: 6 records from 6 nodes"
    "most (3 of 4) answer: $usual getpid=0"
    "differs: node-004 answers $odd where most answer $usual"
    "no record: node-003: not scheduled: 0/6 nodes are available: 1 node(s) had untolerated taint {node.kubernetes.io/unreachable: }."
    "no record: node-005: did not end in time: Pending, ContainerCreating")
  missing=""
  for line in "${wanted[@]}"; do
    grep -qxF -- "$line" <<<"$said" || missing+=" \"$line\""
  done
  if [ "$status" -ne 0 ] || [ -n "$missing" ]; then
    fail "$form: exit $status; the summary lacks$missing: $said; it said: $(cat "$work/err")"
  elif ! checked=$(valid); then
    fail "$form: records not of the record's schema: $checked"
  elif ! left_nothing; then
    fail "$form: the run left $(jq -c '[.objects | keys[]]' "$FAKE_KUBE/state.json")"
  else
    ok "$form: a record a node, each of the record's schema, judged by the summary; nothing left"
  fi
done
# A Job's record carries its container's exit code.
cluster 2 node-002=odd
gather --
if [ "$(jq -s -c 'map(.container_exit_code)' "$work/records.jsonl")" = "[0,1]" ]; then
  ok "each Job's record carries its container's exit code"
else
  fail "the records' exit codes: $(jq -s -c 'map(.container_exit_code)' "$work/records.jsonl")"
fi

# ---- Nodes that will give no record, named as soon as it shows --------------

# Each fault planted: REASON is what the records and standard error must
# say of every node, long before CONFPROBE_WAIT is up.
planted() {  # WHAT REASON SCRIPT [ENV=VALUE...] -- [ARG...]
  local what=$1 reason=$2 planted_script=$3 start
  shift 3
  cluster 4
  start=$(date +%s%N)
  script=$planted_script gather CONFPROBE_WAIT=60 "$@"
  local took=$((($(date +%s%N) - start) / 1000000))
  local told named
  told=$(jq -r 'select(.error) | .error' "$work/records.jsonl" | grep -cF -- "$reason")
  named=$(grep -cF -- "$reason" "$work/err")
  if [ "$told" -eq 4 ] && [ "$named" -eq 4 ] && [ "$took" -lt 30000 ] && valid >/dev/null && left_nothing; then
    ok "$what: each node named with \"$reason\", after $took ms of a wait of 60 s"
  else
    fail "$what: $told records and $named lines say \"$reason\" after $took ms: $(head -c 600 "$work/records.jsonl"); it said: $(head -c 600 "$work/err")"
  fi
}
sed '/runAsNonRoot: true/d' "$src/examples/kubernetes/job-every-node.sh" >"$work/no-non-root.sh"
planted "a Job without runAsNonRoot" 'refused at admission: violates PodSecurity "restricted:latest": runAsNonRoot != true' \
  "$work/no-non-root.sh" --
planted "a DaemonSet without runAsNonRoot" 'refused at admission: violates PodSecurity "restricted:latest": runAsNonRoot != true' \
  "$work/no-non-root.sh" -- --daemonset
planted "an image no node holds" 'cannot pull its image (ImagePullBackOff): Failed to pull image "localhost/confprobe:2.0.0"' \
  "$script" CONFPROBE_IMAGE=localhost/confprobe:2.0.0 --
planted "the image as latest, which the API server has every pod pull" \
  'connect: connection refused' "$script" CONFPROBE_IMAGE=localhost/confprobe:latest --
# shellcheck disable=SC2016  # the script's own $3, as it stands in it
sed 's/, \\"\$3\\"//' "$src/examples/kubernetes/job-every-node.sh" >"$work/no-hold.sh"
planted "a DaemonSet whose runner does not hold" 'its container exits and is restarted (CrashLoopBackOff' \
  "$work/no-hold.sh" -- --daemonset

# ---- However it ends, what it made is deleted ------------------------------

cluster 3 node-002=slow
CONFPROBE_RUN=run1 CONFPROBE_WAIT=60 CONFPROBE_POLL=0.2 timeout 120 sh "$script" "$work/records.jsonl" \
  >/dev/null 2>"$work/err" &
gathering=$!
for _ in $(seq 100); do
  grep -q '^get pods' "$FAKE_KUBE/calls" 2>/dev/null && break
  sleep 0.1
done
kill -TERM "$gathering"
wait "$gathering"
status=$?
if [ "$status" -eq 143 ] && grep -q '^delete jobs -l app.kubernetes.io/instance=run1' "$FAKE_KUBE/calls" && left_nothing; then
  ok "a gathering ended by a TERM deletes its Jobs, and exits 143"
else
  fail "a gathering ended by a TERM: exit $status, calls: $(tr '\n' ';' <"$FAKE_KUBE/calls"), said $(cat "$work/err")"
fi

# ---- --help, and what is not an option, touch no cluster --------------------

cluster 1
for args in --help -h --bogus "a b"; do
  read -r -a words <<<"$args"
  [ "$args" != "a b" ] || words=(a b)
  sh "$script" "${words[@]}" >"$work/out" 2>&1
  status=$?
  want=0
  [ "$args" = --help ] || [ "$args" = -h ] || want=2
  if [ "$status" -eq "$want" ] && [ ! -e "$FAKE_KUBE/calls" ] &&
    { [ "$want" -ne 0 ] || grep -q 'job-every-node.sh --daemonset' "$work/out"; }; then
    ok "job-every-node.sh $args: exit $status, no call to the cluster"
  else
    fail "job-every-node.sh $args: exit $status, calls $(cat "$FAKE_KUBE/calls" 2>/dev/null): $(head -n 3 "$work/out")"
  fi
done

# ---- Its cost grows with the nodes, not with their square -------------------

# Every node ends at once: the gathering reads the pods once, the logs once
# a node. The time of each size, and that of ten times as many nodes
# against ten times its own, with room for a machine busy with others.
times=()
for count in 10 100 1000; do
  cluster "$count" node-002=odd
  start=$(date +%s%N)
  gather --
  times+=($((($(date +%s%N) - start) / 1000000)))
  lines=$(wc -l <"$work/records.jsonl")
  polls=$(grep -c '^get pods' "$FAKE_KUBE/calls")
  if [ "$status" -ne 0 ] || [ "$lines" -ne "$count" ] || [ "$polls" -ne 1 ]; then
    fail "$count nodes: exit $status, $lines records, $polls reads of the pods: $(tail -n 3 "$work/err")"
  fi
done
if [ "${times[2]}" -le $((times[1] * 10 * 3 / 2 + 2000)) ] && [ "${times[1]}" -le $((times[0] * 10 * 3 / 2 + 2000)) ]; then
  ok "the gathering took ${times[0]} ms for 10 nodes, ${times[1]} ms for 100, ${times[2]} ms for 1,000"
else
  fail "the gathering grows faster than its nodes: ${times[0]} ms for 10, ${times[1]} ms for 100, ${times[2]} ms for 1,000"
fi

# ---- The commands of docs/kubernetes.md ------------------------------------

# Each command of the page, as a user runs them one after another in a
# clone of the project, against the stand-in: a sh block's commands must
# end with 0 or 1 (a verdict); a console block's "$ " commands must print
# what the block shows, but where the block is a verdict's example (the
# lines of a row, which doc.verdict-examples checks). A block marked "not
# run here" must say where it is run, or why it is not. What a command
# installs goes to folders of the test's own over /var/lib and
# /usr/local/share, in bwrap.
page=$src/docs/kubernetes.md
doc=$work/doc
mkdir -p "$doc/want" "$doc/got"
awk -v out="$doc" '
  function flush_command() {
    if (command == "") return
    n++
    printf "%s\n", command >(out "/command." n)
    close(out "/command." n)
    if (kind == "console" && !verdict) { printf "%s", want >(out "/want/" n); close(out "/want/" n) }
    printf "%s %s\n", n, kind >>(out "/commands")
    command = ""; want = ""
  }
  /^<!-- not run here: .* -->$/ { skipped = 1; next }
  /^<!-- verdict: / { verdict = 1; next }
  /^ *```(sh|console)$/ && !inside { inside = 1; kind = $0; sub(/^ *```/, "", kind); indent = index($0, "`") - 1
    if (skipped) { inside = 2 }; next }
  inside && /^ *```$/ { if (inside == 1) flush_command(); inside = 0; skipped = 0; verdict = 0; next }
  inside == 2 { next }
  inside == 1 {
    line = substr($0, indent + 1)
    if (kind == "sh") {
      command = command (going ? "\n" : "") line
      going = line ~ /\\$/
      if (!going) flush_command()
    } else if (line ~ /^\$ /) {
      flush_command()
      command = substr(line, 3); going = line ~ /\\$/
    } else if (going) {
      command = command "\n" line; going = line ~ /\\$/
    } else {
      want = want line "\n"
    }
  }' "$page"
skipped=$(grep -c '^<!-- not run here: ' "$page")
mkdir -p "$doc/clone" && cp -r "$src/examples" "$doc/clone/"
NAMES="$(printf 'node-%03d ' $(seq 19))node-odd node-021" cluster 21 node-odd=odd node-021=unschedulable
# The commands, one shell for them all (a later one reads what an earlier
# one set), in namespaces of the test's own.
{
  echo 'set -o pipefail'
  echo "cd $doc/clone"
  while read -r n kind; do
    printf '{ %s\n} >%q 2>&1 </dev/null; echo $? >%q\n' "$(cat "$doc/command.$n")" "$doc/got/$n" "$doc/got/$n.status"
  done <"$doc/commands"
} >"$doc/run.sh"
# (bwrap's own mounts, which write nothing of the machine's: mount(8)
# would make /run/mount for its table.)
PATH=$(dirname "$verdict"):$PATH CONFPROBE_WAIT=1 CONFPROBE_POLL=0.2 CONFPROBE_RUN=confprobe-run \
  timeout 120 bwrap --dev-bind / / --tmpfs /var/lib --dir /var/lib/kubelet --tmpfs /usr/local/share \
  --ro-bind "$src/seccomp" /usr/local/share/confprobe --die-with-parent bash "$doc/run.sh" >"$doc/run.out" 2>&1
ran=0
while read -r n kind; do
  ran=$((ran + 1))
  command=$(head -n 1 "$doc/command.$n")
  status=$(cat "$doc/got/$n.status" 2>/dev/null || echo none)
  if [ "$kind" = sh ] && [ "$status" != 0 ] && [ "$status" != 1 ]; then
    fail "docs/kubernetes.md: $command: exit $status: $(head -c 400 "$doc/got/$n" 2>/dev/null)"
  elif [ -f "$doc/want/$n" ] && ! diff <(cat "$doc/want/$n") "$doc/got/$n" >"$doc/diff"; then
    fail "docs/kubernetes.md: $command: exit $status, and it prints otherwise than the page:"
    cat "$doc/diff"
  fi
done <"$doc/commands"
if [ "$ran" -gt 0 ] && ! grep -q '^not ok' <(passed || echo "not ok"); then
  ok "docs/kubernetes.md: its $ran commands run as it shows them ($skipped blocks run elsewhere: $(sed -n 's/^<!-- not run here: \(.\{0,60\}\).*/\1.../p' "$page" | paste -sd';'))"
fi
passed
