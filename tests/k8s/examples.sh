#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Kubernetes Jobs under examples/kubernetes/, those that
# job-every-node.sh there makes, and the Sonobuoy plugin under
# examples/sonobuoy/, checked against the API's schema by validate.mjs and
# against Pod Security Admission's "restricted" level by restricted.mjs,
# and each check against the faults it is there to catch, each planted in
# a copy. The first run installs the validator's npm packages
# (package-lock.json) into CACHE_DIR.
#
#   examples.sh SOURCE_DIR CACHE_DIR
set -uo pipefail
src=$1 cache=$2
source "$src/tests/lib/core.sh"
test_name=doc.k8s-examples
export npm_config_cache=$cache/npm-cache  # not the user's ~/.npm
mkdir -p "$cache"
cp "$src"/tests/k8s/{package.json,package-lock.json,validate.mjs,restricted.mjs} "$cache/"
if ! cmp -s "$cache/package-lock.json" "$cache/node_modules/.package-lock.json.installed" 2>/dev/null; then
  (cd "$cache" && npm ci --no-audit --no-fund --loglevel=error) || { fail "npm ci failed"; exit 1; }
  cp "$cache/package-lock.json" "$cache/node_modules/.package-lock.json.installed"
fi
validate() { node "$cache/validate.mjs" "$@"; }
restricted() { node "$cache/restricted.mjs" "$@"; }

work=$(mktemp -d /tmp/confprobe-k8s.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The Jobs that job-every-node.sh makes, for nodes named as clusters name
# them.
every_node=$src/examples/kubernetes/job-every-node.sh
nodes=(control-plane-1 ip-10-0-1-23.ec2.internal worker-b)
mkdir "$work/every-node"
sh "$every_node" --print "${nodes[@]}" >"$work/every-node/jobs.yaml" || exit 1
sh "$every_node" --print-daemonset >"$work/every-node/daemonset.yaml" || exit 1
shipped=("$src"/examples/kubernetes/*.yaml "$work/every-node/jobs.yaml" "$work/every-node/daemonset.yaml"
  "$src"/examples/sonobuoy/*.yaml)
validate "${shipped[@]}" || exit 1
restricted "${shipped[@]}" || exit 1
# Every container runs the image by the version make image tags, pulled
# only where a node lacks it: with the tag latest (or none) the API server
# makes every pod pull it, and an image imported into the nodes is never
# found.
version=$(sed -n 's/^project(confprobe VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
images() {  # MANIFEST... -> "FILE: IMAGE POLICY", one a container
  # shellcheck disable=SC2016  # JavaScript's own ${...}
  (cd "$cache" && node --input-type=module -e '
    import fs from "node:fs"; import path from "node:path"; import yaml from "js-yaml";
    for (const file of process.argv.slice(1)) {
      for (const doc of yaml.loadAll(fs.readFileSync(file, "utf8")).filter(Boolean)) {
        const spec = doc.spec?.template?.spec ?? doc.podSpec;
        for (const c of [...(spec?.containers ?? []), ...(doc.spec?.image ? [doc.spec] : [])]) {
          console.log(`${path.basename(file)}: ${c.image} ${c.imagePullPolicy ?? "(none)"}`);
        }
      }
    }' "$@")
}
wrong=$(images "${shipped[@]}" | grep -vx ".*: localhost/confprobe:$version IfNotPresent")
if [ -z "$wrong" ] && [ -n "$(images "${shipped[@]}")" ]; then
  ok "every container runs localhost/confprobe:$version, IfNotPresent"
else
  fail "containers that run another image or pull it otherwise: $wrong"
fi
sed 's/:1\.0\.0$/:latest/' "$src/examples/kubernetes/job-localhost.yaml" >"$work/every-node/latest.yaml"
if images "$work/every-node/latest.yaml" | grep -qx ".*: localhost/confprobe:$version IfNotPresent"; then
  fail "the image check passes a Job of the image as latest"
else
  ok "the image check catches a Job of the image as latest"
fi
# Each is held to its node, tolerates every taint, and is the only one
# there: what a Job per node is for, which the schema cannot say.
per_node() {  # MANIFEST NODE...
  # shellcheck disable=SC2016  # JavaScript's own ${...}
  (cd "$cache" && node --input-type=module -e '
    import fs from "node:fs"; import yaml from "js-yaml";
    const [file, ...nodes] = process.argv.slice(1);
    const jobs = yaml.loadAll(fs.readFileSync(file, "utf8")).filter(Boolean);
    const bound = jobs.map((job) => {
      const terms = job.spec.template.spec.affinity?.nodeAffinity
        ?.requiredDuringSchedulingIgnoredDuringExecution?.nodeSelectorTerms ?? [];
      const fields = terms.length === 1 ? terms[0].matchFields ?? [] : [];
      return fields.length === 1 && fields[0].key === "metadata.name" && fields[0].operator === "In" &&
        fields[0].values.length === 1 ? fields[0].values[0] : "(none)";
    });
    if (new Set(jobs.map((job) => job.metadata.name)).size !== jobs.length) {
      console.log("not ok doc.k8s-examples: two Jobs have one name");
      faults++;
    }
    let faults = 0;
    if (bound.join(" ") !== nodes.join(" ")) {
      console.log(`not ok doc.k8s-examples: the Jobs are bound to [${bound}], not to the nodes [${nodes}]`);
      faults++;
    }
    for (const job of jobs) {
      const spec = job.spec.template.spec;
      if (!(spec.tolerations ?? []).some((t) => t.operator === "Exists" && !t.key && !t.effect)) {
        console.log(`not ok doc.k8s-examples: ${job.metadata.name} does not tolerate every taint`);
        faults++;
      }
    }
    if (faults === 0) console.log(`ok doc.k8s-examples: one Job on each of ${nodes.length} nodes, tolerating every taint`);
    process.exit(faults > 0 ? 1 : 0);' "$@")
}
per_node "$work/every-node/jobs.yaml" "${nodes[@]}" || exit 1
# Its faults, planted in copies of the script.
sed '/- key: metadata.name/s/metadata.name/metadata.uid/' "$every_node" >"$work/every-node/unbound.sh"
# shellcheck disable=SC2016  # the script's own $run, as it stands in it
sed 's/name: \$run-\$2/name: $run/' "$every_node" >"$work/every-node/one-name.sh"
sed '/- operator: Exists/s/Exists/Equal/' "$every_node" >"$work/every-node/no-toleration.sh"
for planted in "$work"/every-node/*.sh; do
  sh "$planted" --print "${nodes[@]}" >"$work/every-node/planted.yaml"
  if per_node "$work/every-node/planted.yaml" "${nodes[@]}" >/dev/null; then
    fail "the per-node check passes $(basename "$planted" .sh)"
    exit 1
  fi
  ok "caught $(basename "$planted" .sh)"
done
# The plugin's container is the one the CRI test runs (in
# confinements/kubernetes-cri/commands.sh), and writes where Sonobuoy
# mounts its results folder.
plugin=$src/examples/sonobuoy/confprobe-plugin.yaml
# shellcheck disable=SC2016  # JavaScript's own ${...}
plugin_command=$(cd "$cache" && node --input-type=module -e '
  import fs from "node:fs"; import yaml from "js-yaml";
  const spec = yaml.load(fs.readFileSync(process.argv[1], "utf8")).spec;
  const args = [...spec.command, ...spec.args];
  const dir = args[args.indexOf("--results-dir") + 1];
  const mount = (spec.volumeMounts ?? []).find((m) => m.name === "results")?.mountPath;
  if (dir !== mount) { console.error(`it writes to ${dir}, where the results folder is ${mount}`); process.exit(1); }
  console.log(args.join(" "));' "$plugin") || { fail "the plugin's results folder"; exit 1; }
if grep -qF -- "$plugin_command" "$src/confinements/kubernetes-cri/commands.sh"; then
  ok "the plugin's container runs as the CRI test runs it: $plugin_command"
else
  fail "the CRI test does not run the plugin's command: $plugin_command"
fi
# What "restricted" forbids, each planted in a copy of a Job or of the
# plugin.
mkdir "$work/restricted"
job=$src/examples/kubernetes/job-runtime-default.yaml
grep -v 'runAsNonRoot:' "$job" >"$work/restricted/without-runAsNonRoot.yaml"
sed 's/allowPrivilegeEscalation: false/allowPrivilegeEscalation: true/' "$job" >"$work/restricted/privilege-escalation.yaml"
sed 's/drop: \["ALL"\]/drop: ["NET_RAW"]/' "$job" >"$work/restricted/drops-less.yaml"
sed 's/type: RuntimeDefault/type: Unconfined/' "$job" >"$work/restricted/unconfined.yaml"
sed 's/runAsUser: 65534/runAsUser: 0/' "$job" >"$work/restricted/root.yaml"
sed 's/^  serviceAccountName:/  hostPID: true\n&/' "$plugin" >"$work/restricted/plugin-host-pid.yaml"
for planted in "$work"/restricted/*.yaml; do
  cmp -s "$planted" "$job" && { fail "$(basename "$planted" .yaml) was not planted"; continue; }
  if said=$(restricted "$planted"); then
    fail "the restricted check passes $(basename "$planted" .yaml)"
  else
    ok "restricted caught $(basename "$planted" .yaml): $(echo "$said" | sed -n 's/^not ok [^ ]*: .*is not "restricted": //p' | head -n 1)"
  fi
done
job=$src/examples/kubernetes/job-localhost.yaml
# Each fault, planted in a copy of the Localhost Job.
sed 's/type: Localhost/type: Localhsot/' "$job" >"$work/misspelled-type.yaml"
grep -v 'localhostProfile:' "$job" >"$work/localhost-without-profile.yaml"
sed 's|localhostProfile: |localhostProfile: /var/lib/kubelet/seccomp/|' "$job" >"$work/localhost-absolute.yaml"
sed 's|localhostProfile: |localhostProfile: ../|' "$job" >"$work/localhost-dot-dot.yaml"
sed 's/result-format: junit/result-format: xml/' "$plugin" >"$work/plugin-result-format.yaml"
sed 's/^  volumeMounts:/  volumeMountz:/' "$plugin" >"$work/plugin-misspelled-key.yaml"
sed 's/restartPolicy:/restartPolicyy:/' "$job" >"$work/misspelled-key.yaml"
(cd "$cache" && node --input-type=module -e '
  import fs from "node:fs"; import yaml from "js-yaml";
  const job = yaml.load(fs.readFileSync(process.argv[1], "utf8"));
  const context = job.spec.template.spec.securityContext;
  job.spec.seccompProfile = context.seccompProfile;
  delete context.seccompProfile;
  process.stdout.write(yaml.dump(job));' "$job") >"$work/profile-on-the-job.yaml"
for planted in "$work"/*.yaml; do
  if said=$(validate "$planted"); then
    fail "the check passes $(basename "$planted" .yaml)"
  else
    ok "caught $(basename "$planted" .yaml): $(echo "$said" | sed -n 's/^not ok [^ ]*: //p' | head -n 1)"
  fi
done
passed
