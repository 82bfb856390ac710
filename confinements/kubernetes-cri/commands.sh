tar -C /usr/local/bin -cf - confprobe |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
podman save localhost/confprobe | ctr -n k8s.io images import -
install -D -m 644 /usr/local/share/confprobe/confprobe-eperm.json \
    /var/lib/kubelet/seccomp/confprobe-eperm.json
install -D -m 644 /usr/local/share/confprobe/confprobe-kill-ptrace.json \
    /var/lib/kubelet/seccomp/confprobe-kill-ptrace.json
# row: runtime-default
cri-pod --seccomp RuntimeDefault localhost/confprobe:latest
# row: localhost
cri-pod --seccomp Localhost=confprobe-eperm.json localhost/confprobe:latest
# row: kill-ptrace
cri-pod --seccomp Localhost=confprobe-kill-ptrace.json localhost/confprobe:latest
# row: localhost-missing
cri-pod --seccomp Localhost=no-such-profile.json localhost/confprobe:latest
# row: unconfined
cri-pod --seccomp Unconfined localhost/confprobe:latest
# row: no-profile
cri-pod localhost/confprobe:latest
# row: privileged
cri-pod --seccomp RuntimeDefault --privileged localhost/confprobe:latest
# row: sys-admin
cri-pod --seccomp RuntimeDefault --add-capability SYS_ADMIN localhost/confprobe:latest
