# SPDX-License-Identifier: Apache-2.0
"""A stand-in for kubectl and the cluster behind it, for the tests of the
Kubernetes examples where no cluster runs: it answers the calls that
examples/kubernetes/job-every-node.sh and docs/kubernetes.md make as
kubectl does against an API server, a Job controller, a DaemonSet
controller, Pod Security Admission enforcing "restricted" and nodes whose
kubelets run what they are given. Its cluster is the folder FAKE_KUBE:

  cluster.json  what the test set up: "nodes" (names), "images" (what
                each node's runtime holds), "registry" (what a pull can
                get), "nodes_apart" ({NODE: what is wrong there:
                "unschedulable", "slow", "odd"}), "record" (the log of a
                pod that ran the runner), "odd_record" (that of a node
                that answers otherwise) and "lines" (the log of a pod that
                ran the probe alone, the image's entrypoint)
  state.json    what the calls made: the objects, pods and events
  logs/POD      each pod's log, as a kubelet keeps it
  calls         each call's arguments, one a line

What it makes of a pod follows the rules it stands in for: Pod Security's
restricted level checked as the admission plugin does, each failure in
its words, the Job's object kept and its pods refused ("FailedCreate");
an image pulled where its pull policy says (Always for the tag latest or
none, else IfNotPresent) and refused where no registry holds it, in
containerd's words; a pod held to a node by affinity, or one a node by a
DaemonSet; its container's log the record, and its exit code the
runner's (0 where the run was as wanted, else 1), unless it holds its
end (--hold), as a DaemonSet's pods do.
"""
import hashlib
import json
import os
import re
import sys

import yaml

HOME = os.environ["FAKE_KUBE"]
RESTRICTED = 'violates PodSecurity "restricted:latest"'


def load(name, default):
    try:
        with open(os.path.join(HOME, name), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return default


def save(name, value):
    path = os.path.join(HOME, name)
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.replace(path + ".new", path)


def fail(message, status=1):
    print(message, file=sys.stderr)
    sys.exit(status)


def suffix(name):
    return hashlib.sha256(name.encode()).hexdigest()[:5]


def restricted_faults(spec):
    """What Pod Security's restricted level finds in a pod's SPEC, in the
    admission plugin's words."""
    pod = spec.get("securityContext") or {}
    faults = []
    for c in spec.get("containers", []):
        sc = c.get("securityContext") or {}
        name = c.get("name")
        if not sc.get("runAsNonRoot", pod.get("runAsNonRoot")):
            faults.append('runAsNonRoot != true (pod or container "%s" must set '
                          'securityContext.runAsNonRoot=true)' % name)
        if sc.get("allowPrivilegeEscalation") is not False:
            faults.append('allowPrivilegeEscalation != false (container "%s" must set '
                          'securityContext.allowPrivilegeEscalation=false)' % name)
        if "ALL" not in ((sc.get("capabilities") or {}).get("drop") or []):
            faults.append('unrestricted capabilities (container "%s" must set '
                          'securityContext.capabilities.drop=["ALL"])' % name)
        profile = (sc.get("seccompProfile") or pod.get("seccompProfile") or {}).get("type")
        if profile not in ("RuntimeDefault", "Localhost"):
            faults.append('seccompProfile (pod or container "%s" must set '
                          'securityContext.seccompProfile.type to "RuntimeDefault" or '
                          '"Localhost")' % name)
    return faults


def pull_policy(container):
    image = container["image"]
    tag = image.rsplit("/", 1)[-1].partition(":")[2]
    return container.get("imagePullPolicy") or ("Always" if tag in ("", "latest") else "IfNotPresent")


def make_pod(state, cluster, owner, template, node):
    meta = template.get("metadata") or {}
    spec = template["spec"]
    name = "%s-%s" % (owner["metadata"]["name"], suffix(owner["metadata"]["name"] + node))
    container = spec["containers"][0]
    labels = dict(meta.get("labels") or {})
    if owner["kind"] == "Job":
        labels["job-name"] = owner["metadata"]["name"]
    pod = {"metadata": {"name": name, "labels": labels,
                        "annotations": dict(meta.get("annotations") or {})},
           "spec": {"nodeName": node}, "status": {"phase": "Pending"}}
    if owner["kind"] == "DaemonSet":
        # The DaemonSet controller holds each pod to its node by affinity,
        # and the scheduler binds it.
        pod["spec"]["affinity"] = {"nodeAffinity": {"requiredDuringSchedulingIgnoredDuringExecution": {
            "nodeSelectorTerms": [{"matchFields": [
                {"key": "metadata.name", "operator": "In", "values": [node]}]}]}}}
    apart = cluster.get("nodes_apart", {}).get(node)
    waiting = None
    image = container["image"]
    if apart == "unschedulable":
        del pod["spec"]["nodeName"]
        pod["status"]["conditions"] = [{
            "type": "PodScheduled", "status": "False", "reason": "Unschedulable",
            "message": "0/%d nodes are available: 1 node(s) had untolerated taint "
                       "{node.kubernetes.io/unreachable: }." % len(cluster["nodes"])}]
    elif (pull_policy(container) == "Always" or image not in cluster.get("images", [])) \
            and image not in cluster.get("registry", []):
        reference = image.split("/", 1)
        waiting = {"reason": "ImagePullBackOff",
                   "message": 'Back-off pulling image "%s"' % image}
        state["events"].append({
            "involvedObject": {"kind": "Pod", "name": name}, "reason": "Failed",
            "message": 'Failed to pull image "%s": rpc error: code = Unknown desc = failed to '
                       'pull and unpack image "%s": failed to resolve reference "%s": failed '
                       'to do request: Head "https://%s/v2/%s/manifests/%s": dial tcp '
                       '127.0.0.1:443: connect: connection refused'
                       % (image, image, image, reference[0], reference[-1].split(":")[0],
                          image.rpartition(":")[2])})
    elif apart == "slow":
        waiting = {"reason": "ContainerCreating"}
    if waiting is not None:
        pod["status"]["containerStatuses"] = [{"name": container["name"],
                                               "state": {"waiting": waiting}}]
        return pod
    if "nodeName" not in pod["spec"]:
        return pod
    record = dict(cluster["odd_record" if apart == "odd" else "record"])
    record["node"] = node
    record["context"] = dict(record["context"], node=node, node_from="NODE_NAME")
    command = container.get("command", []) + container.get("args", [])
    os.makedirs(os.path.join(HOME, "logs"), exist_ok=True)
    with open(os.path.join(HOME, "logs", name), "w", encoding="utf-8") as f:
        if command:
            f.write(json.dumps(record, separators=(",", ":")) + "\n")
        else:
            # The image's entrypoint, the probe alone: its lines, and its
            # status, 0.
            f.write(cluster["lines"])
    pod["status"]["phase"] = "Running"
    if "--hold" in command:
        state_of = {"running": {"startedAt": "2027-01-05T00:00:00Z"}}
    elif spec.get("restartPolicy", "Always") == "Always":
        # A container that exits where it is always restarted: its kubelet
        # backs off restarting it.
        pod["status"]["containerStatuses"] = [{
            "name": container["name"], "restartCount": 3,
            "state": {"waiting": {"reason": "CrashLoopBackOff", "message": "back-off 40s restarting "
                                  "failed container=%s pod=%s" % (container["name"], name)}}}]
        return pod
    else:
        code = 0 if not command or record.get("wanted") else 1
        state_of = {"terminated": {"exitCode": code, "reason": "Completed" if code == 0 else "Error"}}
        pod["status"]["phase"] = "Succeeded" if code == 0 else "Failed"
    pod["status"]["containerStatuses"] = [{"name": container["name"], "state": state_of}]
    return pod


def node_of(template, nodes):
    terms = (((template["spec"].get("affinity") or {}).get("nodeAffinity") or {})
             .get("requiredDuringSchedulingIgnoredDuringExecution") or {}).get("nodeSelectorTerms")
    if terms:
        return terms[0]["matchFields"][0]["values"][0]
    return nodes[0]


def apply(args, state, cluster):
    path = args[args.index("-f") + 1]
    text = sys.stdin.read() if path == "-" else open(path, encoding="utf-8").read()
    for doc in yaml.load_all(text, Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader)):
        if not doc:
            continue
        kind, name = doc["kind"], doc["metadata"]["name"]
        template = doc["spec"]["template"]
        faults = restricted_faults(template["spec"])
        if faults:
            print('Warning: would violate PodSecurity "restricted:latest": ' + ", ".join(faults),
                  file=sys.stderr)
        state["objects"][kind + "/" + name] = doc
        print("%s/%s created" % ({"Job": "job.batch", "DaemonSet": "daemonset.apps"}[kind], name))
        nodes = [node_of(template, cluster["nodes"])] if kind == "Job" else cluster["nodes"]
        for node in nodes:
            if faults:
                pod = "%s-%s" % (name, suffix(name + node))
                state["events"].append({
                    "involvedObject": {"kind": kind, "name": name}, "reason": "FailedCreate",
                    "message": 'Error creating: pods "%s" is forbidden: %s: %s'
                               % (pod, RESTRICTED, ", ".join(faults))})
                continue
            pod = make_pod(state, cluster, doc, template, node)
            state["pods"].append(pod)


def selected(pod, selector):
    key, _, value = selector.partition("=")
    return pod["metadata"]["labels"].get(key) == value


def jsonpath(value, template):
    """The few JSONPath templates the examples use: {.a.b[0].c},
    {.items[*].x} and {range .items[*]}{.x}{"\\n"}{end}."""
    ranged = re.fullmatch(r'\{range \.items\[\*\]\}\{([^}]*)\}\{"\\n"\}\{end\}', template)
    if ranged:
        return "".join(str(walk(item, ranged.group(1))) + "\n" for item in value["items"])
    every = re.fullmatch(r"\{\.items\[\*\](\.[^}]*)\}", template)
    if every:
        return " ".join(str(walk(item, every.group(1))) for item in value["items"])
    one = re.fullmatch(r"\{(\.[^}]*)\}", template)
    if one:
        found = walk(value, one.group(1))
        return "" if found is None else str(found)
    fail("error: the fake kubectl reads no JSONPath template %s" % template)
    return ""


def walk(value, path):
    for part in re.findall(r"\.([A-Za-z0-9_-]+)|\[(\d+)\]", path):
        if value is None:
            return None
        key, index = part
        if key:
            value = value.get(key) if isinstance(value, dict) else None
        else:
            value = value[int(index)] if isinstance(value, list) and int(index) < len(value) else None
    return value


def output(args, value):
    form = next((a.split("=", 1)[1] for a in args if a.startswith("-o=")), None)
    if "-o" in args:
        form = args[args.index("-o") + 1]
    if form == "json":
        print(json.dumps(value))
    elif form and form.startswith("jsonpath="):
        sys.stdout.write(jsonpath(value, form[len("jsonpath="):]))
    else:
        fail("error: the fake kubectl prints -o json and -o jsonpath only")


def option(args, name):
    return args[args.index(name) + 1] if name in args else None


def main(args):
    cluster = load("cluster.json", None)
    state = load("state.json", {"objects": {}, "pods": [], "events": []})
    with open(os.path.join(HOME, "calls"), "a", encoding="utf-8") as f:
        f.write(" ".join(args) + "\n")
    verb = args[0] if args else ""
    if verb == "get" and args[1] == "nodes":
        output(args, {"items": [{"metadata": {"name": n}} for n in cluster["nodes"]]})
    elif verb == "apply":
        apply(args, state, cluster)
        save("state.json", state)
    elif verb == "get" and args[1] == "pods":
        selector = option(args, "-l")
        output(args, {"kind": "PodList", "items": [p for p in state["pods"]
                                                    if not selector or selected(p, selector)]})
    elif verb == "get" and args[1] == "events":
        fields = dict(f.split("=", 1) for f in (option(args, "--field-selector") or "").split(",") if f)
        output(args, {"kind": "EventList", "items": [
            e for e in state["events"]
            if e["reason"] == fields.get("reason", e["reason"])
            and e["involvedObject"]["kind"] == fields.get("involvedObject.kind", e["involvedObject"]["kind"])]})
    elif verb == "logs":
        name = args[1]
        if name.startswith("job/"):
            pods = [p for p in state["pods"] if p["metadata"]["labels"].get("job-name") == name[4:]]
            if not pods:
                fail('error: timed out waiting for the condition')
            name = pods[0]["metadata"]["name"]
        pod = next((p for p in state["pods"] if p["metadata"]["name"] == name), None)
        if pod is None:
            fail('Error from server (NotFound): pods "%s" not found' % name)
        try:
            with open(os.path.join(HOME, "logs", name), encoding="utf-8") as f:
                sys.stdout.write(f.read())
        except FileNotFoundError:
            reason = pod["status"].get("containerStatuses", [{}])[0].get("state", {}) \
                .get("waiting", {}).get("reason", "ContainerCreating")
            fail('Error from server (BadRequest): container "confprobe" in pod "%s" is '
                 'waiting to start: %s' % (name, reason))
    elif verb == "delete":
        kinds = {{"jobs": "Job", "daemonsets": "DaemonSet", "job": "Job"}[k]
                 for k in args[1].split(",")}
        selector = option(args, "-l")
        for key, doc in list(state["objects"].items()):
            labels = doc["metadata"].get("labels") or {}
            if doc["kind"] in kinds and (not selector or selected({"metadata": {"labels": labels}},
                                                                  selector)):
                del state["objects"][key]
                state["pods"] = [p for p in state["pods"]
                                 if not p["metadata"]["name"].startswith(doc["metadata"]["name"] + "-")]
                print('%s "%s" deleted' % (doc["kind"].lower(), doc["metadata"]["name"]))
        save("state.json", state)
    else:
        fail("error: the fake kubectl does not answer: kubectl %s" % " ".join(args))


if __name__ == "__main__":
    main(sys.argv[1:])
