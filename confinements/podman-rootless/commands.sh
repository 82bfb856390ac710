tar -C ~/.local/bin --owner=0 --group=0 --numeric-owner -cf - confprobe confprobe-verdict |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# The runner in the container, as its record tells: uid 0 there is the
# user's own uid here, and podman's filter is on.
podman run --rm --network none --runtime runc \
    --security-opt "seccomp=$HOME/.local/share/confprobe/confprobe-eperm.json" \
    --entrypoint /confprobe-verdict confprobe --format json --run /confprobe |
    jq -e --argjson uid "$(id -u)" \
        '.wanted and .context.uid0_maps_to == $uid and .context.uid0_elsewhere and .context.seccomp == "filter"'
# row: default
podman run --rm --network none --runtime runc confprobe
# row: eperm
podman run --rm --network none --runtime runc \
    --security-opt "seccomp=$HOME/.local/share/confprobe/confprobe-eperm.json" confprobe
# row: kill-ptrace
podman run --rm --network none --runtime runc \
    --security-opt "seccomp=$HOME/.local/share/confprobe/confprobe-kill-ptrace.json" confprobe
