tar -C /usr/local/bin -cf - confprobe |
    docker import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# row: default
docker run --rm --network none confprobe
# row: cap-sys-admin
docker run --rm --network none --cap-add SYS_ADMIN confprobe
# row: eperm
docker run --rm --network none \
    --security-opt seccomp=/usr/local/share/confprobe/confprobe-eperm.json confprobe
# row: kill-ptrace
docker run --rm --network none \
    --security-opt seccomp=/usr/local/share/confprobe/confprobe-kill-ptrace.json confprobe
