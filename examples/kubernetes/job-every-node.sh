#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs confprobe once on every node of the cluster: one Job per node, bound
# to it by name and tolerating every taint, so that control-plane nodes and
# nodes that take no new work are probed too, each under RuntimeDefault.
# Read a node's lines with
#   kubectl logs job/confprobe-NODE
# and delete them all with
#   kubectl delete jobs -l app.kubernetes.io/name=confprobe
# The image is the one `make image` builds: push it to a registry the nodes
# can pull from and give its name in CONFPROBE_IMAGE.
#
#   job-every-node.sh                  create the Jobs with kubectl
#   job-every-node.sh --print NODE...  print the Jobs for these nodes only
set -eu
image=${CONFPROBE_IMAGE:-localhost/confprobe:latest}

job() {  # NODE
  cat <<JOB
apiVersion: batch/v1
kind: Job
metadata:
  name: confprobe-$1
  labels:
    app.kubernetes.io/name: confprobe
spec:
  backoffLimit: 0
  template:
    spec:
      restartPolicy: Never
      nodeName: $1
      tolerations:
        - operator: Exists
      securityContext:
        seccompProfile:
          type: RuntimeDefault
      containers:
        - name: confprobe
          image: $image
JOB
}

if [ "${1:-}" = --print ]; then
  shift
  for node in "$@"; do
    echo ---
    job "$node"
  done
  exit 0
fi
for node in $(kubectl get nodes -o jsonpath='{.items[*].metadata.name}'); do
  job "$node" | kubectl apply -f -
done
