tar -C /usr/local/bin -cf - confprobe |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
podman save localhost/confprobe | ctr images import -
# row: none
ctr run --rm localhost/confprobe:latest probe
# row: default
ctr run --rm --seccomp localhost/confprobe:latest probe
# row: eperm
ctr run --rm --seccomp \
    --seccomp-profile /usr/local/share/confprobe/confprobe-eperm.json localhost/confprobe:latest probe
# row: kill-ptrace
ctr run --rm --seccomp \
    --seccomp-profile /usr/local/share/confprobe/confprobe-kill-ptrace.json localhost/confprobe:latest probe
