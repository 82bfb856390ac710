// SPDX-License-Identifier: Apache-2.0
// Checks Kubernetes Jobs and DaemonSets as the API server would, as far as a client can:
// kubernetes-models' validate() (types, required fields, enum values such
// as a seccomp profile's type), and checks that it does not make: every
// key is one the API knows at its place (read from the models' type
// declarations, which follow the API's schema), a Localhost seccomp
// profile names its file, relative and without "..", as the API server
// wants it. A Sonobuoy plugin definition (sonobuoy-config, podSpec, spec)
// is checked the same way, its podSpec as a PodSpec and its spec as a
// Container, and its sonobuoy-config as Sonobuoy reads it. Prints each
// fault and exits 1 if there is one.
//
//   node validate.mjs MANIFEST...
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import yaml from "js-yaml";
import { Job } from "kubernetes-models/batch/v1/Job";
import { DaemonSet } from "kubernetes-models/apps/v1/DaemonSet";
import { PodSpec } from "kubernetes-models/v1/PodSpec";
import { Container } from "kubernetes-models/v1/Container";

const modules = path.join(path.dirname(fileURLToPath(import.meta.url)), "node_modules");

// The properties of the one interface a declaration file exports, each
// with the declaration file of its type where that is an interface too.
const interfaces = new Map();
function properties(file) {
  if (interfaces.has(file)) return interfaces.get(file);
  const text = fs.readFileSync(file, "utf8");
  const imports = new Map();
  for (const m of text.matchAll(/^import \{ (\w+) \} from "([^"]+)";$/gm)) {
    const [, name, spec] = m;
    imports.set(name, spec.startsWith(".")
      ? path.resolve(path.dirname(file), spec.replace(/\.js$/, ".d.ts"))
      : path.join(modules, spec + ".d.ts"));
  }
  const body = text.match(/^export interface \w+(?: extends [\w, ]+)? \{\n([\s\S]*?)^\}/m);
  const props = new Map();
  for (const m of (body ? body[1] : "").matchAll(/^ {4}"(\w+)"\??: (.*)$/gm)) {
    const type = m[2].replace(/;$/, "");
    const ref = type.match(/^(?:Array<)?(I\w+)>?$/);
    props.set(m[1], ref && imports.has(ref[1]) ? imports.get(ref[1]) : null);
  }
  interfaces.set(file, props);
  return props;
}

const faults = [];
function walk(value, file, where) {
  if (Array.isArray(value)) {
    value.forEach((item, i) => walk(item, file, `${where}[${i}]`));
    return;
  }
  if (value === null || typeof value !== "object") return;
  const props = properties(file);
  for (const [key, child] of Object.entries(value)) {
    if (!props.has(key)) {
      faults.push(`${where}.${key}: no such field here`);
    } else if (props.get(key)) {
      walk(child, props.get(key), `${where}.${key}`);
    }
  }
  const profile = value.seccompProfile;
  if (profile?.type === "Localhost" && !profile.localhostProfile) {
    faults.push(`${where}.seccompProfile: type Localhost without localhostProfile`);
  }
  if (profile?.localhostProfile &&
      (profile.localhostProfile.startsWith("/") || profile.localhostProfile.split("/").includes(".."))) {
    faults.push(`${where}.seccompProfile.localhostProfile: must be a relative path without ".."`);
  }
}

// A Sonobuoy plugin definition, as `sonobuoy run --plugin` reads it.
const drivers = ["Job", "DaemonSet"];
const formats = ["junit", "raw", "manual", "gojson"];
const configKeys = ["driver", "plugin-name", "result-format", "result-files", "description",
  "source-url", "skip-cleanup"];
function plugin(doc, manifest) {
  const config = doc["sonobuoy-config"];
  for (const key of Object.keys(doc)) {
    if (!["sonobuoy-config", "spec", "podSpec", "extra-volumes", "config-map"].includes(key)) {
      faults.push(`${manifest}.${key}: no such field of a plugin`);
    }
  }
  for (const key of Object.keys(config ?? {})) {
    if (!configKeys.includes(key)) faults.push(`${manifest}.sonobuoy-config.${key}: no such field`);
  }
  if (!drivers.includes(config?.driver)) faults.push(`${manifest}: driver is not one of ${drivers}`);
  if (!config?.["plugin-name"]) faults.push(`${manifest}: no plugin-name`);
  if (!formats.includes(config?.["result-format"])) faults.push(`${manifest}: result-format is not one of ${formats}`);
  for (const [model, value, file, where] of [
    [Container, doc.spec, "v1/Container.d.ts", `${manifest}.spec`],
    [PodSpec, doc.podSpec ?? { containers: [] }, "v1/PodSpec.d.ts", `${manifest}.podSpec`],
  ]) {
    try {
      new model(value).validate();
    } catch (e) {
      faults.push(`${where}: ${e.message}`);
    }
    walk(value, path.join(modules, "kubernetes-models", file), where);
  }
}

for (const manifest of process.argv.slice(2)) {
  const docs = yaml.loadAll(fs.readFileSync(manifest, "utf8"));
  // A file with no Job would pass on nothing checked.
  if (docs.filter(Boolean).length === 0) faults.push(`${manifest}: holds no Job`);
  for (const doc of docs) {
    const before = faults.length;
    if (doc?.["sonobuoy-config"]) {
      plugin(doc, manifest);
      if (faults.length === before) console.log(`ok doc.k8s-examples: ${manifest} is a Sonobuoy plugin that fits the schema`);
      continue;
    }
    const kinds = { "batch/v1 Job": [Job, "batch/v1/Job.d.ts"], "apps/v1 DaemonSet": [DaemonSet, "apps/v1/DaemonSet.d.ts"] };
    const kind = kinds[`${doc?.apiVersion} ${doc?.kind}`];
    if (!kind) {
      faults.push(`${manifest}: not a batch/v1 Job or an apps/v1 DaemonSet`);
      continue;
    }
    try {
      new kind[0](doc).validate();
    } catch (e) {
      faults.push(`${manifest}: ${e.message}`);
    }
    walk(doc, path.join(modules, "kubernetes-models", kind[1]), manifest);
    if (faults.length === before) console.log(`ok doc.k8s-examples: ${manifest} fits the schema`);
  }
}
for (const f of faults) console.log(`not ok doc.k8s-examples: ${f}`);
process.exit(faults.length > 0 ? 1 : 0);
