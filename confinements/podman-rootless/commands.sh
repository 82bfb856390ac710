tar -C ~/.local/bin --owner=0 --group=0 --numeric-owner -cf - confprobe |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# row: default
podman run --rm --network none --runtime runc confprobe
# row: eperm
podman run --rm --network none --runtime runc \
    --security-opt "seccomp=$HOME/.local/share/confprobe/confprobe-eperm.json" confprobe
# row: kill-ptrace
podman run --rm --network none --runtime runc \
    --security-opt "seccomp=$HOME/.local/share/confprobe/confprobe-kill-ptrace.json" confprobe
