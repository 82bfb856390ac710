# The probe's image, as for podman's rows.
tar -C /usr/local/bin -cf - confprobe |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# Two units: the probe's container with podman's default profile, and with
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
systemctl daemon-reload
# row: default
systemctl start confprobe.service && cat confprobe.out
# row: eperm
systemctl start confprobe-eperm.service && cat confprobe-eperm.out
rm /etc/containers/systemd/confprobe.container /etc/containers/systemd/confprobe-eperm.container
systemctl daemon-reload
podman rmi confprobe
