# The probe's image, as for podman's rows.
tar -C /usr/local/bin -cf - confprobe confprobe-verdict |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# Units: the probe's container with podman's default profile, and with
# the project's. Type=oneshot: the service is the container's run, and
# systemctl start waits for its end. The probe's lines go to a file in the
# folder the commands run in (each of the service's commands adds its
# output there); its status is the service's.
printf '%s\n' '[Container]' 'Image=localhost/confprobe' 'Network=none' \
    '[Service]' 'Type=oneshot' "StandardOutput=append:$PWD/confprobe.out" 'StandardError=journal' \
    >/etc/containers/systemd/confprobe.container
printf '%s\n' '[Container]' 'Image=localhost/confprobe' 'Network=none' \
    "SeccompProfile=$HOME/.local/share/confprobe/confprobe-eperm.json" \
    '[Service]' 'Type=oneshot' "StandardOutput=append:$PWD/confprobe-eperm.out" 'StandardError=journal' \
    >/etc/containers/systemd/confprobe-eperm.container
# A third, the runner in the default unit's container, which says whether
# it armed a filter and no capability past the default set. It fails
# where a call is not as wanted, and so does the service: its output is
# read whatever the service's status.
printf '%s\n' '[Container]' 'Image=localhost/confprobe' 'Network=none' 'Entrypoint=/confprobe-verdict' \
    'Exec=--format json --expect seccomp=filter --expect cap_eff<=chown,dac_override,fowner,fsetid,kill,setgid,setuid,setpcap,net_bind_service,net_raw,sys_chroot,mknod,audit_write,setfcap --run /confprobe' \
    '[Service]' 'Type=oneshot' "StandardOutput=append:$PWD/confprobe-armed.out" 'StandardError=journal' \
    >/etc/containers/systemd/confprobe-armed.container
systemctl daemon-reload
# row: default
systemctl start confprobe.service && cat confprobe.out
# armed: default
systemctl start confprobe-armed.service; cat confprobe-armed.out
# row: eperm
systemctl start confprobe-eperm.service && cat confprobe-eperm.out
rm /etc/containers/systemd/confprobe.container /etc/containers/systemd/confprobe-eperm.container \
    /etc/containers/systemd/confprobe-armed.container
systemctl daemon-reload
# The runner's unit failed where a call was not as wanted: forgotten too.
systemctl reset-failed confprobe-armed.service
podman rmi confprobe
