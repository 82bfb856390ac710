mkdir -p probe/rootfs && cp /usr/local/bin/confprobe probe/rootfs/probe && cd probe
runc spec
jq '.process.args = ["/probe"] | .process.terminal = false | .root.readonly = true' \
    config.json >config.new && mv config.new config.json
seccomp() { jq --slurpfile p "$1" '.linux.seccomp = $p[0]' config.json >config.new && mv config.new config.json; }
seccomp /usr/local/share/confprobe/confprobe-eperm.json
# On pure cgroup v2, crun as it is; on hybrid cgroups, where it refuses the
# cgroup2 mount that lists controllers, with that mount out of its sight.
# row: eperm
if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
    crun run probe
else
    unshare -m --propagation private sh -c 'umount /sys/fs/cgroup/unified && exec crun run probe'
fi
# The runner in the same container, as a bundle of its own on the same
# root, says whether it armed what the spec asks: a filter, NoNewPrivs, and
# no capability past the spec's default set.
cp /usr/local/bin/confprobe-verdict rootfs/verdict && mkdir -p ../armed
jq --arg root "$PWD/rootfs" '.root.path = $root | .process.args = ["/verdict", "--format", "json",
    "--expect", "seccomp=filter", "--expect", "no_new_privs=true",
    "--expect", "cap_eff<=audit_write,kill,net_bind_service", "--run", "/probe"]' config.json >../armed/config.json
# armed: eperm
if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
    crun run --bundle ../armed armed
else
    unshare -m --propagation private sh -c 'umount /sys/fs/cgroup/unified && exec crun run --bundle ../armed armed'
fi
