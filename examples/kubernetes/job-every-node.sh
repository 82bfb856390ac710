#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs confprobe once on every node of the cluster, with confprobe-verdict
# as its parent, and gathers one record per node into one JSON Lines file.
# Each pod tolerates every taint, so that control-plane nodes and nodes
# that take no new work are probed too, runs under RuntimeDefault and
# passes Pod Security Admission's "restricted" level.
#
#   job-every-node.sh [RECORDS]              one Job per node, held to it by
#                                            node affinity, so that where the
#                                            node cannot take it the scheduler
#                                            says why
#   job-every-node.sh --daemonset [RECORDS]  one DaemonSet, for a cluster where
#                                            a Job per node is too many objects;
#                                            its pods stay up (--hold) until
#                                            their records are read
#   job-every-node.sh --print NODE...        print the Jobs for these nodes
#   job-every-node.sh --print-daemonset      print the DaemonSet
#   job-every-node.sh --help
#
# RECORDS is confprobe-RUN.jsonl unless given. It waits CONFPROBE_WAIT
# seconds (300 unless given), reading the run's pods once a poll
# (CONFPROBE_POLL seconds, 5) with the events of what it made, and names on
# standard error, as soon as it shows, a node whose pod was refused at
# admission, cannot pull its image or whose container cannot be made. The
# image is CONFPROBE_IMAGE (localhost/confprobe:1.0.0, which `make image`
# tags: import it into each node's runtime, or push it to a registry).
#
# Each record is the pod's log, confprobe-verdict's JSON record, with
# "container_exit_code" from the pod's status added (kubectl logs drops it);
# a node that gave none gets a record of the same schema with "error"
# saying why (refused at admission, no image, not scheduled, ...). Judge
# them all with
#   confprobe-verdict --summary RECORDS
# However it ends, it deletes what it made. A run cut short before it could
# (a KILL) leaves it; delete that with
#   kubectl delete jobs,daemonsets -l app.kubernetes.io/instance=RUN
set -eu
image=${CONFPROBE_IMAGE:-localhost/confprobe:1.0.0}
run=${CONFPROBE_RUN:-confprobe-$(date -u +%Y%m%d%H%M%S)}
wait_for=${CONFPROBE_WAIT:-300}
poll=${CONFPROBE_POLL:-5}
selector=app.kubernetes.io/instance=$run

usage() {
  sed -n '/^#   job-every-node.sh/,/^#   kubectl delete/s/^# \{0,1\}//p' "$0"
}

# The pod's spec, the same in both forms; Jobs add their node affinity and
# end, a DaemonSet's pods stay up.
pod_spec() {  # INDENT RESTART [--hold]
  hold=""
  [ -z "${3:-}" ] || hold=", \"$3\""
  sed "s/^/$1/" <<POD
restartPolicy: $2
tolerations:
  - operator: Exists
securityContext:
  runAsNonRoot: true
  runAsUser: 65534
  runAsGroup: 65534
  seccompProfile:
    type: RuntimeDefault
containers:
  - name: confprobe
    image: $image
    imagePullPolicy: IfNotPresent
    command: ["/confprobe-verdict", "--format", "json"$hold, "--run", "/confprobe"]
    env:
      - name: NODE_NAME
        valueFrom:
          fieldRef:
            fieldPath: spec.nodeName
    securityContext:
      allowPrivilegeEscalation: false
      capabilities:
        drop: ["ALL"]
    resources:
      requests:
        cpu: 10m
        memory: 16Mi
      limits:
        cpu: 100m
        memory: 32Mi
POD
}

labels() {  # INDENT
  sed "s/^/$1/" <<LABELS
labels:
  app.kubernetes.io/name: confprobe
  app.kubernetes.io/instance: $run
LABELS
}

job() {  # NODE NUMBER
  cat <<JOB
apiVersion: batch/v1
kind: Job
metadata:
  name: $run-$2
$(labels "  ")
  annotations:
    confprobe/node: "$1"
spec:
  backoffLimit: 0
  ttlSecondsAfterFinished: 3600
  template:
    metadata:
$(labels "      ")
      annotations:
        confprobe/node: "$1"
    spec:
      affinity:
        nodeAffinity:
          requiredDuringSchedulingIgnoredDuringExecution:
            nodeSelectorTerms:
              - matchFields:
                  - key: metadata.name
                    operator: In
                    values: ["$1"]
$(pod_spec "      " Never)
JOB
}

# A Job for each node named on standard input, one a line: the Job made
# once, each node's put in by awk (a node's name is a DNS subdomain: no
# character there that awk's gsub takes for its own).
jobs_of() {
  TEMPLATE=$(job @NODE@ @NUMBER@) awk 'NF { one = ENVIRON["TEMPLATE"]; n++
    gsub(/@NODE@/, $1, one); gsub(/@NUMBER@/, n, one); printf "---\n%s\n", one }'
}

daemonset() {
  cat <<DAEMONSET
apiVersion: apps/v1
kind: DaemonSet
metadata:
  name: $run
$(labels "  ")
spec:
  selector:
    matchLabels:
      app.kubernetes.io/instance: $run
  template:
    metadata:
$(labels "      ")
    spec:
$(pod_spec "      " Always --hold)
DAEMONSET
}

form="jobs"
case ${1:-} in
  --help | -h)
    usage
    exit 0
    ;;
  --print)
    shift
    printf '%s\n' "$@" | jobs_of
    exit 0
    ;;
  --print-daemonset)
    daemonset
    exit 0
    ;;
  --daemonset)
    form=daemonset
    shift
    ;;
  -*)
    echo "job-every-node.sh: no option $1 (--help says which there are)" >&2
    exit 2
    ;;
esac
[ $# -le 1 ] || { echo "job-every-node.sh: one RECORDS file at most (--help)" >&2; exit 2; }
records=${1:-$run.jsonl}
kind="jobs"
[ "$form" = jobs ] || kind=daemonsets

tmp=$(mktemp -d)
made=""
finish() {
  status=$?
  if [ -n "$made" ] && ! kubectl delete "$kind" -l "$selector" --ignore-not-found --wait=false >/dev/null 2>&1; then
    echo "job-every-node.sh: could not delete the run's $kind; delete them with: kubectl delete $kind -l $selector" >&2
    status=1
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

kubectl get nodes -o jsonpath='{range .items[*]}{.metadata.name}{"\n"}{end}' >"$tmp/nodes"
[ -s "$tmp/nodes" ] || { echo "job-every-node.sh: the cluster lists no node" >&2; exit 1; }
made=yes
if [ "$form" = jobs ]; then
  jobs_of <"$tmp/nodes" | kubectl apply -f - >/dev/null
else
  daemonset | kubectl apply -f - >/dev/null
fi

# Each node's state, from one read of the pods and of the events of what
# was made (a refusal at admission; a pull that failed, in the runtime's
# words): "NODE<TAB>STATE<TAB>WHAT", STATE one of ended (WHAT: the exit
# code and the pod), running (a DaemonSet's pod, which stays up; WHAT: the
# pod), refused, pull, create, crash (WHAT: why, which will not change by
# waiting) and waiting (WHAT: why it has not ended, for the end).
# shellcheck disable=SC2016  # jq's variables, not the shell's
state='($names | split("\n") | map(select(. != ""))) as $nodes
  | (reduce ($pods[0].items[]) as $p ({};
      .[$p.metadata.annotations["confprobe/node"] // $p.spec.nodeName
        // ($p.spec.affinity.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution
             .nodeSelectorTerms[0].matchFields[0].values[0]) // ""] //= $p)) as $pod
  | (reduce ($events[0].items[] | select(.involvedObject.name | startswith($run)))
      as $e ({}; .[$e.involvedObject.name] = ($e.message
        | sub("^Error creating: pods \"[^\"]*\" is forbidden: "; "")))) as $refused
  | (reduce ($failed[0].items[] | select(.involvedObject.name | startswith($run)))
      as $e ({}; .[$e.involvedObject.name] = ($e.message
        | sub("rpc error: code = [A-Za-z]+ desc = "; "")))) as $pod_failed
  | range(0; $nodes | length) as $i
  | $nodes[$i] as $node
  | $pod[$node] as $p
  | (if $form == "jobs" then $refused["\($run)-\($i + 1)"] else $refused[$run] end) as $why
  | (($p.status.containerStatuses // [])[0] // {}) as $c
  | ($c.state.waiting.reason // "") as $waiting
  | [$node] + if $p == null then
      if $why then ["refused", "refused at admission: \($why)"]
      else ["waiting", "no pod was made for it"] end
    elif $c.state.terminated then
      ["ended", "\($c.state.terminated.exitCode) \($p.metadata.name)"]
    elif $waiting | test("^(ErrImagePull|ImagePullBackOff|InvalidImageName|ErrImageNeverPull)$") then
      ["pull", "cannot pull its image (\($waiting)): \($pod_failed[$p.metadata.name]
        // $c.state.waiting.message // "")"]
    elif $waiting | test("^(CreateContainerError|CreateContainerConfigError|RunContainerError)$") then
      ["create", "its container cannot be made (\($waiting)): \($c.state.waiting.message // "")"]
    elif $waiting == "CrashLoopBackOff" then
      ["crash", "its container exits and is restarted (CrashLoopBackOff, \($c.restartCount // 0) restarts)"]
    elif $c.state.running and $form == "daemonset" then
      ["running", $p.metadata.name]
    else
      ((($p.status.conditions // []) | map(select(.type == "PodScheduled" and .status == "False")))[0]) as $s
      | if $s then ["waiting", "not scheduled: \($s.message // $s.reason)"]
        else ["waiting", "did not end in time: \($p.status.phase // "no phase")\(
          if $waiting == "" then "" else ", \($waiting)" end)"] end
    end
  | map(gsub("[\t\n]"; " ")) | @tsv'

# The logs of the pods listed, each's record kept.
read_logs() {  # LIST (pod names, one a line) -> each log into $tmp/logs/POD
  mkdir -p "$tmp/logs"
  # The pods' logs, a few at a time; a name is a DNS label, safe in a path.
  # shellcheck disable=SC2016  # the inner shell's arguments
  xargs -r -P 8 -n 1 sh -c 'kubectl logs "$1" 2>/dev/null | grep "^{" | tail -n 1 >"$0/$1" || true' "$tmp/logs" <"$1"
}

: >"$tmp/named"
: >"$tmp/read"
deadline=$(($(date +%s) + wait_for))
while :; do
  kubectl get pods -l "$selector" -o json >"$tmp/pods.json"
  kubectl get events --field-selector reason=FailedCreate -o json >"$tmp/events.json"
  kubectl get events --field-selector involvedObject.kind=Pod,reason=Failed -o json >"$tmp/failed.json"
  jq -r -n --rawfile names "$tmp/nodes" --slurpfile pods "$tmp/pods.json" \
    --slurpfile events "$tmp/events.json" --slurpfile failed "$tmp/failed.json" \
    --arg run "$run" --arg form "$form" "$state" >"$tmp/state"
  # What will not change by waiting is said at once, once.
  awk -F '\t' 'FILENAME == ARGV[1] { said[$1] = 1; next }
    ($2 == "refused" || $2 == "pull" || $2 == "create" || $2 == "crash") && !($1 in said)' "$tmp/named" "$tmp/state" >"$tmp/new"
  if [ -s "$tmp/new" ]; then
    awk -F '\t' '{ printf "%s: %s\n", $1, $3 }' "$tmp/new" >&2
    cat "$tmp/new" >>"$tmp/named"
  fi
  # A DaemonSet's running pods whose records have not been read yet.
  if [ "$form" = daemonset ]; then
    awk -F '\t' 'FILENAME == ARGV[1] { read[$1] = 1; next } $2 == "running" && !($3 in read) { print $3 }' \
      "$tmp/read" "$tmp/state" >"$tmp/unread"
    read_logs "$tmp/unread"
    while read -r pod; do
      [ ! -s "$tmp/logs/$pod" ] || echo "$pod" >>"$tmp/read"
    done <"$tmp/unread"
  fi
  left=$(awk -F '\t' 'FILENAME == ARGV[1] { read[$1] = 1; next }
    $2 == "waiting" || ($2 == "running" && !($3 in read)) { n++ } END { print n + 0 }' "$tmp/read" "$tmp/state")
  if [ "$left" -eq 0 ] || [ "$(date +%s)" -ge "$deadline" ]; then
    break
  fi
  sleep "$poll"
done

# The ended pods' logs (a pod's log stays once it has ended).
awk -F '\t' '$2 == "ended" { split($3, w, " "); print w[2] }' "$tmp/state" >"$tmp/ended"
read_logs "$tmp/ended"

# One record a node: the log's record with its exit code, or why there is
# none, in the record's own schema.
awk -F '\t' -v logs="$tmp/logs" '{
    record = ""
    split($3, w, " ")
    pod = $2 == "ended" ? w[2] : $2 == "running" ? $3 : ""
    if (pod != "" && (getline record <(logs "/" pod)) <= 0) record = ""
    if (pod != "") close(logs "/" pod)
    printf "%s\t%s\t%s\t%s\n", $1, $2, $3, record
  }' "$tmp/state" >"$tmp/joined"
# shellcheck disable=SC2016  # jq's variables, not the shell's
jq -c -R --arg time "$(date -u +%Y-%m-%dT%H:%M:%SZ)" '
  split("\t") as [$node, $state, $what, $log]
  | (try ($log | fromjson) catch null) as $record
  | if ($record | type) == "object" and ($record | has("calls")) then
      $record + {node: ($record.node // $node)}
      + (if $state == "ended" then {container_exit_code: ($what | split(" ")[0] | tonumber)} else {} end)
    else
      {schema_version: 1, tool_version: null, time: $time,
       error: (if $state == "ended" then
                 "its container ended with exit code \($what | split(" ")[0]) and no record in its log"
               elif $state == "running" then "its pod runs, and its log holds no record"
               else $what end),
       wanted: false, node: $node, context: null,
       unread: {context: "no record of a run on the node was read"}, stops: null}
    end' "$tmp/joined" >"$records"
echo "$records: $(wc -l <"$records") records; confprobe-verdict --summary $records judges them" >&2
