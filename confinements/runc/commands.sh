mkdir -p probe/rootfs && cp /usr/local/bin/confprobe probe/rootfs/probe && cd probe
runc spec
jq '.process.args = ["/probe"] | .process.terminal = false | .root.readonly = true' \
    config.json >config.new && mv config.new config.json
seccomp() { jq --slurpfile p "$1" '.linux.seccomp = $p[0]' config.json >config.new && mv config.new config.json; }
seccomp /usr/local/share/confprobe/confprobe-eperm.json
# row: eperm
runc run probe
seccomp /usr/local/share/confprobe/confprobe-kill-ptrace.json
# row: kill-ptrace
runc run probe
