#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Kubernetes Jobs under examples/kubernetes/, checked against the API's
# schema by validate.mjs, and the check itself against the faults it is
# there to catch, each planted in a copy of a Job. The first run installs
# the validator's npm packages (package-lock.json) into CACHE_DIR.
#
#   examples.sh SOURCE_DIR CACHE_DIR
set -uo pipefail
src=$1 cache=$2
export npm_config_cache=$cache/npm-cache  # not the user's ~/.npm
mkdir -p "$cache"
cp "$src"/tests/k8s/{package.json,package-lock.json,validate.mjs} "$cache/"
if ! cmp -s "$cache/package-lock.json" "$cache/node_modules/.package-lock.json.installed" 2>/dev/null; then
  (cd "$cache" && npm ci --no-audit --no-fund --loglevel=error) || { echo "npm ci failed"; exit 1; }
  cp "$cache/package-lock.json" "$cache/node_modules/.package-lock.json.installed"
fi
validate() { node "$cache/validate.mjs" "$@"; }

validate "$src"/examples/kubernetes/*.yaml || exit 1

work=$(mktemp -d /tmp/confprobe-k8s.XXXXXX)
trap 'rm -rf "$work"' EXIT
job=$src/examples/kubernetes/job-localhost.yaml
# Each fault, planted in a copy of the Localhost Job.
sed 's/type: Localhost/type: Localhsot/' "$job" >"$work/misspelled-type.yaml"
grep -v 'localhostProfile:' "$job" >"$work/localhost-without-profile.yaml"
sed 's/restartPolicy:/restartPolicyy:/' "$job" >"$work/misspelled-key.yaml"
(cd "$cache" && node --input-type=module -e '
  import fs from "node:fs"; import yaml from "js-yaml";
  const job = yaml.load(fs.readFileSync(process.argv[1], "utf8"));
  const context = job.spec.template.spec.securityContext;
  job.spec.seccompProfile = context.seccompProfile;
  delete context.seccompProfile;
  process.stdout.write(yaml.dump(job));' "$job") >"$work/profile-on-the-job.yaml"
failures=0
for planted in "$work"/*.yaml; do
  if said=$(validate "$planted"); then
    echo "FAIL the check passes $(basename "$planted" .yaml)"
    failures=$((failures + 1))
  else
    echo "ok   caught $(basename "$planted" .yaml): $(echo "$said" | grep FAIL | head -n 1)"
  fi
done
[ "$failures" -eq 0 ]
