// SPDX-License-Identifier: Apache-2.0
// Checks the pods of Jobs, DaemonSets and Sonobuoy plugin definitions against the
// Pod Security Standards' "restricted" level, which Pod Security Admission
// enforces: every control of the baseline level and of the restricted one,
// as the standard states them, over the pod's security context and every
// container's (init and ephemeral ones too). A plugin's pod is its podSpec
// with its spec as a container. Prints each pod's faults, or that it
// passes, and exits 1 if one fails.
//
//   node restricted.mjs MANIFEST...
import fs from "node:fs";
import yaml from "js-yaml";

const baselineCapabilities = ["AUDIT_WRITE", "CHOWN", "DAC_OVERRIDE", "FOWNER", "FSETID", "KILL",
  "MKNOD", "NET_BIND_SERVICE", "SETFCAP", "SETGID", "SETPCAP", "SETUID", "SYS_CHROOT"];
const safeSysctls = ["kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range",
  "net.ipv4.ip_unprivileged_port_start", "net.ipv4.tcp_syncookies", "net.ipv4.ping_group_range",
  "net.ipv4.ip_local_reserved_ports", "net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout",
  "net.ipv4.tcp_keepalive_intvl", "net.ipv4.tcp_keepalive_probes"];
const seLinuxTypes = ["", "container_t", "container_init_t", "container_kvm_t", "container_engine_t"];
const volumeTypes = ["configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
  "persistentVolumeClaim", "projected", "secret"];
const profileTypes = ["RuntimeDefault", "Localhost"];

// The faults of POD (a PodSpec) and of METADATA's annotations.
function faultsOf(pod, metadata) {
  const faults = [];
  const context = pod.securityContext ?? {};
  const containers = ["containers", "initContainers", "ephemeralContainers"]
    .flatMap((kind) => (pod[kind] ?? []).map((c) => [`${kind}[${c.name}]`, c, c.securityContext ?? {}]));
  const contexts = [["the pod", context], ...containers.map(([where, , sc]) => [where, sc])];

  // Baseline.
  for (const [where, sc] of contexts) {
    if (sc.windowsOptions?.hostProcess) faults.push(`${where}: hostProcess`);
    const se = sc.seLinuxOptions;
    if (se && (!seLinuxTypes.includes(se.type ?? "") || se.user || se.role)) {
      faults.push(`${where}: seLinuxOptions ${JSON.stringify(se)}`);
    }
    if (sc.appArmorProfile && !profileTypes.includes(sc.appArmorProfile.type)) {
      faults.push(`${where}: appArmorProfile ${sc.appArmorProfile.type}`);
    }
    if (sc.seccompProfile && !profileTypes.includes(sc.seccompProfile.type)) {
      faults.push(`${where}: seccompProfile ${sc.seccompProfile.type}`);
    }
    if (sc.runAsUser === 0) faults.push(`${where}: runAsUser 0`);
    if (sc.runAsNonRoot === false) faults.push(`${where}: runAsNonRoot false`);
  }
  for (const key of ["hostNetwork", "hostPID", "hostIPC"]) {
    if (pod[key]) faults.push(`the pod: ${key}`);
  }
  for (const sysctl of context.sysctls ?? []) {
    if (!safeSysctls.includes(sysctl.name)) faults.push(`the pod: sysctl ${sysctl.name}`);
  }
  for (const [key, value] of Object.entries(metadata?.annotations ?? {})) {
    if (key.startsWith("container.apparmor.security.beta.kubernetes.io/") &&
        !(value === "runtime/default" || value.startsWith("localhost/"))) {
      faults.push(`the pod: AppArmor annotation ${key}: ${value}`);
    }
  }
  for (const volume of pod.volumes ?? []) {
    const type = Object.keys(volume).find((key) => key !== "name");
    if (!volumeTypes.includes(type)) faults.push(`the pod: volume ${volume.name} of type ${type}`);
  }

  // Restricted, for each container.
  for (const [where, container, sc] of containers) {
    if (sc.privileged) faults.push(`${where}: privileged`);
    if (sc.procMount && sc.procMount !== "Default") faults.push(`${where}: procMount ${sc.procMount}`);
    for (const port of container.ports ?? []) {
      if (port.hostPort) faults.push(`${where}: hostPort ${port.hostPort}`);
    }
    if (sc.allowPrivilegeEscalation !== false) {
      faults.push(`${where}: allowPrivilegeEscalation is not false`);
    }
    if (!(sc.runAsNonRoot === true || (context.runAsNonRoot === true && sc.runAsNonRoot !== false))) {
      faults.push(`${where}: runAsNonRoot is not true, for it or for the pod`);
    }
    if (!sc.seccompProfile && !profileTypes.includes(context.seccompProfile?.type)) {
      faults.push(`${where}: no seccompProfile RuntimeDefault or Localhost, for it or for the pod`);
    }
    const caps = sc.capabilities ?? {};
    if (!(caps.drop ?? []).includes("ALL")) faults.push(`${where}: capabilities do not drop ALL`);
    for (const cap of caps.add ?? []) {
      if (cap !== "NET_BIND_SERVICE") {
        faults.push(`${where}: adds capability ${cap}${baselineCapabilities.includes(cap) ? "" : " (not even baseline)"}`);
      }
    }
  }
  return faults;
}

let failed = 0;
for (const manifest of process.argv.slice(2)) {
  const docs = yaml.loadAll(fs.readFileSync(manifest, "utf8")).filter(Boolean);
  if (docs.length === 0) {
    console.log(`not ok doc.k8s-examples: ${manifest} holds no pod to check`);
    failed++;
  }
  for (const doc of docs) {
    let name, pod, metadata;
    if (doc["sonobuoy-config"]) {
      name = `plugin ${doc["sonobuoy-config"]["plugin-name"]}`;
      pod = { ...(doc.podSpec ?? {}), containers: [doc.spec, ...(doc.podSpec?.containers ?? [])] };
    } else if (doc.kind === "Job" || doc.kind === "DaemonSet") {
      name = `${doc.kind} ${doc.metadata?.name}`;
      pod = doc.spec?.template?.spec ?? {};
      metadata = doc.spec?.template?.metadata;
    } else {
      console.log(`not ok doc.k8s-examples: ${manifest}: ${doc.kind ?? "a document"} is neither a Job, a DaemonSet nor a plugin`);
      failed++;
      continue;
    }
    const faults = faultsOf(pod, metadata);
    if (faults.length === 0) {
      console.log(`ok doc.k8s-examples: ${manifest}: ${name} passes Pod Security "restricted"`);
    } else {
      failed++;
      for (const f of faults) console.log(`not ok doc.k8s-examples: ${manifest}: ${name} is not "restricted": ${f}`);
    }
  }
}
process.exit(failed > 0 ? 1 : 0);
