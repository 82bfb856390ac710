mkdir -p probe/rootfs && cp ~/.local/bin/confprobe probe/rootfs/probe && cd probe
runc spec --rootless
jq '.process.args = ["/probe"] | .process.terminal = false | .root.readonly = true' \
    config.json >config.new && mv config.new config.json
# row: none
GODEBUG=asyncpreemptoff=1 runc run probe
jq --slurpfile p ~/.local/share/confprobe/confprobe-eperm.json '.linux.seccomp = $p[0]' \
    config.json >config.new && mv config.new config.json
# row: eperm
runc run probe
# The runner in the same container, as a bundle of its own on the same
# root, says whether it armed what the spec asks: a filter, and root that
# is the user outside.
cp ~/.local/bin/confprobe-verdict rootfs/verdict && mkdir -p ../armed
jq --arg root "$PWD/rootfs" '.root.path = $root | .process.args = ["/verdict", "--format", "json",
    "--expect", "seccomp=filter", "--expect", "uid0_elsewhere=true", "--run", "/probe"]' config.json >../armed/config.json
# armed: eperm
runc run --bundle ../armed armed
