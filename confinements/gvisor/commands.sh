mkdir -p probe/rootfs && cp /usr/local/bin/confprobe probe/rootfs/probe && cd probe
runc spec
jq '.process.args = ["/probe"] | .process.terminal = false | .root.readonly = true' \
    config.json >config.new && mv config.new config.json
seccomp() { jq --slurpfile p "$1" '.linux.seccomp = $p[0]' config.json >config.new && mv config.new config.json; }
set -o pipefail
jq 'del(.linux.seccomp)' config.json >config.new && mv config.new config.json
# row: none
runsc --network=none --ignore-cgroups run probe | cat
seccomp /usr/local/share/confprobe/confprobe-eperm.json
# row: ignored
runsc --network=none --ignore-cgroups run probe | cat
# row: eperm
runsc --network=none --ignore-cgroups --oci-seccomp run probe | cat
# The runner in the same sandbox, as a bundle of its own on the same root,
# says whether gVisor armed the spec's filter: with `--oci-seccomp` it does,
# and without it, not.
cp /usr/local/bin/confprobe-verdict rootfs/verdict && mkdir -p ../armed
armed() {  # EXPECTATION...
    jq --arg root "$PWD/rootfs" --args '.root.path = $root |
        .process.args = ["/verdict", "--format", "json"] + ($ARGS.positional | map("--expect", .)) + ["--run", "/probe"]' \
        "$@" <config.json >../armed/config.json
}
armed seccomp=filter
# armed: eperm
runsc --network=none --ignore-cgroups --oci-seccomp run --bundle ../armed armed | cat
armed seccomp=disabled
# armed: ignored
runsc --network=none --ignore-cgroups run --bundle ../armed armed | cat
jq '.linux.seccomp.syscalls[0].errnoRet = 38' config.json >config.new && mv config.new config.json
# row: enosys
runsc --network=none --ignore-cgroups --oci-seccomp run probe | cat
seccomp /usr/local/share/confprobe/confprobe-kill-ptrace.json
# row: kill-ptrace
runsc --network=none --ignore-cgroups --oci-seccomp run probe | cat
jq '.linux.seccomp.syscalls[1].action = "SCMP_ACT_KILL_PROCESS"' config.json >config.new && mv config.new config.json
# row: kill-refused
runsc --network=none --ignore-cgroups --oci-seccomp run probe | cat
jq '.linux.seccomp.syscalls[1].action = "SCMP_ACT_KILL_THREAD"' config.json >config.new && mv config.new config.json
# row: kill-refused
runsc --network=none --ignore-cgroups --oci-seccomp run probe | cat
