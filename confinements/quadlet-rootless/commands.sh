# The probe's image, as for rootless podman's rows.
tar -C ~/.local/bin --owner=0 --group=0 --numeric-owner -cf - confprobe confprobe-verdict |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# Units for the user's manager, as for root's rows, in the runtime
# folder's Quadlet folder, which goes at logout (~/.config/containers/systemd
# keeps them).
mkdir -p "$XDG_RUNTIME_DIR/containers/systemd"
printf '%s\n' '[Container]' 'Image=localhost/confprobe' 'Network=none' \
    '[Service]' 'Type=oneshot' "StandardOutput=append:$PWD/confprobe.out" 'StandardError=journal' \
    >"$XDG_RUNTIME_DIR/containers/systemd/confprobe.container"
printf '%s\n' '[Container]' 'Image=localhost/confprobe' 'Network=none' \
    "SeccompProfile=$HOME/.local/share/confprobe/confprobe-eperm.json" \
    '[Service]' 'Type=oneshot' "StandardOutput=append:$PWD/confprobe-eperm.out" 'StandardError=journal' \
    >"$XDG_RUNTIME_DIR/containers/systemd/confprobe-eperm.container"
# A third, the runner in the default unit's container, which says whether
# it armed a filter, and root that is the user outside. It fails where a
# call is not as wanted, and so does the service: its output is read
# whatever the service's status.
printf '%s\n' '[Container]' 'Image=localhost/confprobe' 'Network=none' 'Entrypoint=/confprobe-verdict' \
    'Exec=--format json --expect seccomp=filter --expect uid0_elsewhere=true --run /confprobe' \
    '[Service]' 'Type=oneshot' "StandardOutput=append:$PWD/confprobe-armed.out" 'StandardError=journal' \
    >"$XDG_RUNTIME_DIR/containers/systemd/confprobe-armed.container"
systemctl --user daemon-reload
# row: default
systemctl --user start confprobe.service && cat confprobe.out
# armed: default
systemctl --user start confprobe-armed.service; cat confprobe-armed.out
# row: eperm
systemctl --user start confprobe-eperm.service && cat confprobe-eperm.out
rm "$XDG_RUNTIME_DIR/containers/systemd/confprobe.container" \
    "$XDG_RUNTIME_DIR/containers/systemd/confprobe-eperm.container" \
    "$XDG_RUNTIME_DIR/containers/systemd/confprobe-armed.container"
systemctl --user daemon-reload
# The runner's unit failed where a call was not as wanted: forgotten too.
systemctl --user reset-failed confprobe-armed.service
podman rmi confprobe
