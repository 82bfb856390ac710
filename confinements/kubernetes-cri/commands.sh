tar -C /usr/local/bin -cf - confprobe confprobe-verdict |
    podman import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
podman save localhost/confprobe | ctr -n k8s.io images import -
install -D -m 644 /usr/local/share/confprobe/confprobe-eperm.json \
    /var/lib/kubelet/seccomp/confprobe-eperm.json
install -D -m 644 /usr/local/share/confprobe/confprobe-kill-ptrace.json \
    /var/lib/kubelet/seccomp/confprobe-kill-ptrace.json
# The Sonobuoy plugin's container (examples/sonobuoy/confprobe-plugin.yaml)
# as its restricted pod runs it, with the results folder that Sonobuoy
# mounts: the runner writes its JUnit result there, then the "done" file
# that names it, where Sonobuoy's worker looks, and stays up until it is
# ended (as Sonobuoy ends its pod), so that nothing restarts it. It exits
# 1 here, since RuntimeDefault lets ptrace through.
results=$(mktemp -d) && chmod 777 "$results"
status=0
cri-pod --seccomp RuntimeDefault --restricted --env NODE_NAME=node-1 \
    --mount "$results:/tmp/sonobuoy/results" --end-after "$results/done" localhost/confprobe:latest \
    /confprobe-verdict --format junit --results-dir /tmp/sonobuoy/results --hold --run /confprobe \
    >/dev/null 2>"$results/cri-pod.err" || status=$?
# check: verdict-and-done
[ "$status" -le 1 ] && [ "$(cat "$results/done")" = /tmp/sonobuoy/results/confprobe-junit.xml ]
# check: stays-up
grep -q 'still up' "$results/cri-pod.err"
# check: a-testcase-a-call
grep -c '<testcase classname="confprobe.node-1"' "$results/confprobe-junit.xml" | grep -qx 4
# check: ptrace-failed
grep -q 'testsuite name="confprobe on node-1" tests="4" failures="1"' "$results/confprobe-junit.xml"
# check: restricted-context
[ "$(grep -c -e '<property name="uid" value="65534"/>' -e '<property name="no_new_privs" value="true"/>' \
    -e '<property name="cap_eff" value="0000000000000000"/>' "$results/confprobe-junit.xml")" = 3 ]
rm -rf "$results"
# row: runtime-default
cri-pod --seccomp RuntimeDefault localhost/confprobe:latest
# The runner in the same pod says whether containerd armed the profile the
# pod asks for: a filter, and no capability past its default set.
# armed: runtime-default
cri-pod --seccomp RuntimeDefault localhost/confprobe:latest /confprobe-verdict --format json --expect seccomp=filter \
    --expect cap_eff\<=chown,dac_override,fowner,fsetid,kill,setgid,setuid,setpcap,net_bind_service,net_raw,sys_chroot,mknod,audit_write,setfcap \
    --run /confprobe
# row: localhost
cri-pod --seccomp Localhost=confprobe-eperm.json localhost/confprobe:latest
# row: kill-ptrace
cri-pod --seccomp Localhost=confprobe-kill-ptrace.json localhost/confprobe:latest
# row: localhost-missing
cri-pod --seccomp Localhost=no-such-profile.json localhost/confprobe:latest
# As a kubelet's pod: the sandbox starts (it is RuntimeDefault's whatever
# the pod says), and the container is refused (CreateContainerError).
# check: missing-profile-fails-the-container
{ cri-pod --seccomp Localhost=no-such-profile.json localhost/confprobe:latest 2>&1 >/dev/null || true; } |
    grep 'cri-pod: CreateContainer: .*seccomp profile.*no such file or directory'
# row: localhost-absolute
cri-pod --seccomp Localhost=/var/lib/kubelet/seccomp/confprobe-eperm.json localhost/confprobe:latest
# row: localhost-dot-dot
cri-pod --seccomp Localhost=../seccomp/confprobe-eperm.json localhost/confprobe:latest
# row: restricted
cri-pod --seccomp RuntimeDefault --restricted localhost/confprobe:latest
# row: unconfined
cri-pod --seccomp Unconfined localhost/confprobe:latest
# row: no-profile
cri-pod localhost/confprobe:latest
# row: privileged
cri-pod --seccomp RuntimeDefault --privileged localhost/confprobe:latest
# row: sys-admin
cri-pod --seccomp RuntimeDefault --add-capability SYS_ADMIN localhost/confprobe:latest
