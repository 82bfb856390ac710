tar -C /usr/local/bin -cf - confprobe confprobe-verdict |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# row: default
podman run --rm --network none --runtime runc confprobe
# The runner in the same container says whether it armed what it
# promises: a filter, and no capability past docker's default set, which
# podman gives too.
# armed: default
podman run --rm --network none --runtime runc --entrypoint /confprobe-verdict confprobe --format json \
    --expect seccomp=filter --expect cap_eff\<=chown,dac_override,fowner,fsetid,kill,setgid,setuid,setpcap,net_bind_service,net_raw,sys_chroot,mknod,audit_write,setfcap \
    --run /confprobe
# row: cap-sys-admin
podman run --rm --network none --runtime runc --cap-add SYS_ADMIN confprobe
# row: privileged
podman run --rm --network none --runtime runc --privileged confprobe
# row: eperm
podman run --rm --network none --runtime runc \
    --security-opt seccomp=/usr/local/share/confprobe/confprobe-eperm.json confprobe
