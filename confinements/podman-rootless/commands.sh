tar -C ~/.local/bin --owner=0 --group=0 --numeric-owner -cf - confprobe confprobe-verdict |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# row: default
podman run --rm --network none --runtime runc confprobe
# The runner in the container says whether it armed what it promises:
# podman's filter, and uid 0 there the user's own uid here.
# armed: default
podman run --rm --network none --runtime runc --entrypoint /confprobe-verdict confprobe --format json \
    --expect seccomp=filter --expect uid0_elsewhere=true --expect "uid0_maps_to=$(id -u)" --run /confprobe
# row: eperm
podman run --rm --network none --runtime runc \
    --security-opt "seccomp=$HOME/.local/share/confprobe/confprobe-eperm.json" confprobe
# armed: eperm
podman run --rm --network none --runtime runc \
    --security-opt "seccomp=$HOME/.local/share/confprobe/confprobe-eperm.json" \
    --entrypoint /confprobe-verdict confprobe --format json \
    --expect seccomp=filter --expect uid0_elsewhere=true --expect "uid0_maps_to=$(id -u)" --run /confprobe
# row: kill-ptrace
podman run --rm --network none --runtime runc \
    --security-opt "seccomp=$HOME/.local/share/confprobe/confprobe-kill-ptrace.json" confprobe
