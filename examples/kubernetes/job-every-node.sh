#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs confprobe once on every node of the cluster, with confprobe-verdict
# as its parent, and gathers one record per node into one JSON Lines file:
# one Job per node, held to it by node affinity (so that where the node
# cannot take it, the scheduler says why) and tolerating every taint, so
# that control-plane nodes and nodes that take no new work are probed too,
# each under RuntimeDefault, each pod passing Pod Security Admission's
# "restricted" level. The image is the one `make image` builds: push it to
# a registry the nodes can pull from and give its name in CONFPROBE_IMAGE.
#
#   job-every-node.sh [RECORDS]          create the Jobs, wait for them
#                                        (CONFPROBE_WAIT seconds, 300 unless
#                                        given), write the records to RECORDS
#                                        (confprobe-RUN.jsonl unless given)
#   job-every-node.sh --print NODE...    print the Jobs for these nodes only
#
# Each record is the pod's log, confprobe-verdict's JSON record, with
# "container_exit_code" from the pod's status added (kubectl logs drops
# it); a node where no pod ran gets {"node": NODE, "error": WHY} instead,
# with the scheduler's words (a taint not tolerated, no room). Judge them
# all with
#   confprobe-verdict --summary RECORDS
# and delete the run's Jobs (their ttlSecondsAfterFinished does too) with
#   kubectl delete jobs -l app.kubernetes.io/instance=RUN
set -eu
image=${CONFPROBE_IMAGE:-localhost/confprobe:latest}
run=${CONFPROBE_RUN:-confprobe-$(date -u +%Y%m%d%H%M%S)}

job() {  # NODE NUMBER
  cat <<JOB
apiVersion: batch/v1
kind: Job
metadata:
  name: $run-$2
  labels:
    app.kubernetes.io/name: confprobe
    app.kubernetes.io/instance: $run
  annotations:
    confprobe/node: "$1"
spec:
  backoffLimit: 0
  ttlSecondsAfterFinished: 3600
  template:
    metadata:
      labels:
        app.kubernetes.io/name: confprobe
        app.kubernetes.io/instance: $run
      annotations:
        confprobe/node: "$1"
    spec:
      restartPolicy: Never
      affinity:
        nodeAffinity:
          requiredDuringSchedulingIgnoredDuringExecution:
            nodeSelectorTerms:
              - matchFields:
                  - key: metadata.name
                    operator: In
                    values: ["$1"]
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
          command: ["/confprobe-verdict", "--format", "json", "--run", "/confprobe"]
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
JOB
}

if [ "${1:-}" = --print ]; then
  shift
  number=0
  for node in "$@"; do
    number=$((number + 1))
    echo ---
    job "$node" "$number"
  done
  exit 0
fi

records=${1:-$run.jsonl}
selector=app.kubernetes.io/instance=$run
nodes=$(kubectl get nodes -o jsonpath='{.items[*].metadata.name}')
number=0
for node in $nodes; do
  number=$((number + 1))
  job "$node" "$number"
  echo ---
done | kubectl apply -f - >&2

# Wait until every Job has ended, or the time is up.
deadline=$(($(date +%s) + ${CONFPROBE_WAIT:-300}))
while [ "$(date +%s)" -lt "$deadline" ]; do
  running=$(kubectl get jobs -l "$selector" -o json |
    jq '[.items[] | select((.status.succeeded // 0) + (.status.failed // 0) == 0)] | length')
  [ "$running" -eq 0 ] && break
  sleep 5
done

# One record per node: the log of its pod where the pod's container ended,
# with its exit code; else why there is none.
pods=$(kubectl get pods -l "$selector" -o json)
: >"$records"
for node in $nodes; do
  pod=$(printf '%s' "$pods" | jq -c --arg node "$node" '
    [.items[] | select(.metadata.annotations["confprobe/node"] == $node)] | first // {}')
  name=$(printf '%s' "$pod" | jq -r '.metadata.name // ""')
  code=$(printf '%s' "$pod" | jq -r '.status.containerStatuses[0].state.terminated.exitCode // ""')
  if [ -z "$name" ]; then
    why="no pod was made for its Job"
  elif [ -z "$code" ]; then
    why=$(printf '%s' "$pod" | jq -r '
      (.status.conditions // [] | map(select(.type == "PodScheduled" and .status == "False")) | first) as $c
      | if $c then "not scheduled: \($c.message // $c.reason)"
        else "did not end in time: \(.status.phase // "no phase")\(
          .status.containerStatuses[0].state.waiting.reason // "" | if . == "" then "" else ", \(.)" end)"
        end')
  else
    record=$(kubectl logs "$name" | grep '^{' | tail -n 1 || true)
    if printf '%s' "$record" | jq -e 'has("calls")' >/dev/null 2>&1; then
      printf '%s' "$record" | jq -c --argjson code "$code" --arg node "$node" \
        '. + {container_exit_code: $code, node: (.node // $node)}' >>"$records"
      continue
    fi
    why="its container ended with exit code $code and no record in its log"
  fi
  jq -cn --arg node "$node" --arg why "$why" '{node: $node, error: $why}' >>"$records"
done
echo "$records: $(wc -l <"$records") records; confprobe-verdict --summary $records judges them" >&2
