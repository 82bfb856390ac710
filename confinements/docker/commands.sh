tar -C /usr/local/bin -cf - confprobe confprobe-verdict |
    docker import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# row: default
docker run --rm --network none confprobe
# The runner in the same container says whether it armed what it
# promises: a filter, and no capability past docker's default set.
# armed: default
docker run --rm --network none --entrypoint /confprobe-verdict confprobe --format json \
    --expect seccomp=filter --expect cap_eff\<=chown,dac_override,fowner,fsetid,kill,setgid,setuid,setpcap,net_bind_service,net_raw,sys_chroot,mknod,audit_write,setfcap --run /confprobe
# row: cap-sys-admin
docker run --rm --network none --cap-add SYS_ADMIN confprobe
# row: eperm
docker run --rm --network none \
    --security-opt seccomp=/usr/local/share/confprobe/confprobe-eperm.json confprobe
# armed: eperm
docker run --rm --network none --entrypoint /confprobe-verdict \
    --security-opt seccomp=/usr/local/share/confprobe/confprobe-eperm.json confprobe --format json \
    --expect seccomp=filter --expect cap_eff\<=chown,dac_override,fowner,fsetid,kill,setgid,setuid,setpcap,net_bind_service,net_raw,sys_chroot,mknod,audit_write,setfcap --run /confprobe
# row: kill-ptrace
docker run --rm --network none \
    --security-opt seccomp=/usr/local/share/confprobe/confprobe-kill-ptrace.json confprobe
