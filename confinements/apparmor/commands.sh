# Two profiles of our own: they let a process read, write and run files,
# and nothing else (no capability, no ptrace); the second allows ptrace too.
printf '%s\n' 'abi <abi/3.0>,' 'profile confprobe-noptrace {' '  /** rwlkmix,' '  signal,' '  unix,' '}' >confprobe-noptrace
printf '%s\n' 'abi <abi/3.0>,' 'profile confprobe-ptrace {' '  /** rwlkmix,' '  signal,' '  unix,' '  ptrace,' '}' >confprobe-ptrace
apparmor_parser --replace --skip-cache confprobe-noptrace confprobe-ptrace
# row: parent-confined
aa-exec -p confprobe-noptrace -- sh -c 'confprobe; exit $?'
# row: probe-alone
aa-exec -p confprobe-noptrace -- confprobe
# row: ptrace-rule
aa-exec -p confprobe-ptrace -- sh -c 'confprobe; exit $?'
# row: eperm-filter
bwrap --dev-bind / / --die-with-parent --new-session \
    --seccomp 3 aa-exec -p confprobe-noptrace -- sh -c 'confprobe; exit $?' \
    3<"/usr/local/share/confprobe/bwrap-eperm.$(uname -m).bpf"
# In a container: the probe is its first process, whose parent is the
# runtime's shim, outside the container and unconfined.
tar -C /usr/local/bin -cf - confprobe |
    docker import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# row: docker-default
docker run --rm --network none --security-opt apparmor=docker-default confprobe
# row: docker-profile
docker run --rm --network none --security-opt apparmor=confprobe-noptrace confprobe
# row: docker-no-seccomp
docker run --rm --network none --security-opt seccomp=unconfined \
    --security-opt apparmor=confprobe-noptrace confprobe
tar -C /usr/local/bin -cf - confprobe |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# row: podman-profile
podman run --rm --network none --runtime runc \
    --security-opt apparmor=confprobe-noptrace confprobe
# row: podman-default
podman run --rm --network none --runtime runc confprobe
