tar -C /usr/local/bin -cf - confprobe confprobe-verdict |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
podman save localhost/confprobe | ctr images import -
# row: none
ctr run --rm localhost/confprobe:latest probe
# row: default
ctr run --rm --seccomp localhost/confprobe:latest probe
# The runner in the same container says whether it armed what ctr
# promises: a filter, and no capability past containerd's default set.
# armed: default
ctr run --rm --seccomp localhost/confprobe:latest probe /confprobe-verdict --format json --expect seccomp=filter \
    --expect cap_eff\<=chown,dac_override,fowner,fsetid,kill,setgid,setuid,setpcap,net_bind_service,net_raw,sys_chroot,mknod,audit_write,setfcap \
    --run /confprobe
# row: eperm
ctr run --rm --seccomp \
    --seccomp-profile /usr/local/share/confprobe/confprobe-eperm.json localhost/confprobe:latest probe
# row: kill-ptrace
ctr run --rm --seccomp \
    --seccomp-profile /usr/local/share/confprobe/confprobe-kill-ptrace.json localhost/confprobe:latest probe
