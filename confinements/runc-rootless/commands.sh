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
