tar -C /usr/local/bin -cf - confprobe |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# row: default
podman run --rm --network none --runtime runc confprobe
# row: cap-sys-admin
podman run --rm --network none --runtime runc --cap-add SYS_ADMIN confprobe
# row: privileged
podman run --rm --network none --runtime runc --privileged confprobe
# row: eperm
podman run --rm --network none --runtime runc \
    --security-opt seccomp=/usr/local/share/confprobe/confprobe-eperm.json confprobe
