mkdir -p root && cp /usr/local/bin/confprobe root/probe
printf '%s\n' 'lxc.uts.name = probe' "lxc.rootfs.path = dir:$PWD/root" 'lxc.net.0.type = empty' >probe.conf
# row: none
lxc-execute --name probe --rcfile probe.conf -- /probe
# row: common
lxc-execute --name probe --rcfile probe.conf \
    -s lxc.seccomp.profile=/usr/share/lxc/config/common.seccomp -- /probe
# row: eperm
lxc-execute --name probe --rcfile probe.conf \
    -s lxc.seccomp.profile=/usr/local/share/confprobe/lxc-eperm.seccomp -- /probe
# row: kill-ptrace
lxc-execute --name probe --rcfile probe.conf \
    -s lxc.seccomp.profile=/usr/local/share/confprobe/lxc-kill-ptrace.seccomp -- /probe
