mkdir -p root/proc && cp /usr/local/bin/confprobe root/probe && cp /usr/local/bin/confprobe-verdict root/verdict
printf '%s\n' 'lxc.uts.name = probe' "lxc.rootfs.path = dir:$PWD/root" 'lxc.net.0.type = empty' >probe.conf
# row: none
lxc-execute --name probe --rcfile probe.conf -- /probe
# row: common
lxc-execute --name probe --rcfile probe.conf \
    -s lxc.seccomp.profile=/usr/share/lxc/config/common.seccomp -- /probe
# Its common policy refuses none of the four: only the runner, in the same
# container with /proc to read its context from, tells that it is on.
# armed: common
lxc-execute --name probe --rcfile probe.conf \
    -s lxc.seccomp.profile=/usr/share/lxc/config/common.seccomp -s lxc.mount.auto=proc:mixed -- \
    /verdict --format json --expect seccomp=filter --run /probe
# row: eperm
lxc-execute --name probe --rcfile probe.conf \
    -s lxc.seccomp.profile=/usr/local/share/confprobe/lxc-eperm.seccomp -- /probe
# armed: eperm
lxc-execute --name probe --rcfile probe.conf \
    -s lxc.seccomp.profile=/usr/local/share/confprobe/lxc-eperm.seccomp -s lxc.mount.auto=proc:mixed -- \
    /verdict --format json --expect seccomp=filter --run /probe
# row: kill-ptrace
lxc-execute --name probe --rcfile probe.conf \
    -s lxc.seccomp.profile=/usr/local/share/confprobe/lxc-kill-ptrace.seccomp -- /probe
