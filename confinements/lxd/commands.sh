# An image of the probe's own: the probe, and a program that waits as the
# container's init (any static one serves; confprobe-pause is the test's).
mkdir -p image/rootfs/sbin image/rootfs/dev image/rootfs/proc image/rootfs/sys
cp /usr/local/bin/confprobe /usr/local/bin/confprobe-verdict image/rootfs/
cp "$(command -v confprobe-pause)" image/rootfs/sbin/init
printf 'architecture: x86_64\ncreation_date: %s\nproperties:\n  description: confprobe\n' \
    "$(date +%s)" >image/metadata.yaml
tar -C image -czf confprobe-image.tar.gz metadata.yaml rootfs
lxc image import confprobe-image.tar.gz --alias confprobe
lxc launch confprobe probe
# row: default
lxc exec probe -- /confprobe
# The runner in the same container says whether it armed what the default
# profile promises: LXC's filter, and root that is another uid outside.
# armed: default
lxc exec probe -- /confprobe-verdict --format json --expect seccomp=filter --expect uid0_elsewhere=true \
    --run /confprobe
# security.syscalls.deny takes one call a line; LXC's policy for such a
# line, with no answer named, is a kill.
lxc launch confprobe probe-deny -c security.syscalls.deny="$(printf 'bpf\nkeyctl\nptrace')"
# row: deny
lxc exec probe-deny -- /confprobe
lxc launch confprobe probe-privileged -c security.privileged=true
# row: privileged
lxc exec probe-privileged -- /confprobe
# An LXC seccomp policy of one's own, in raw.seccomp, whose lines name the
# answer: here EPERM.
lxc launch confprobe probe-raw -c raw.seccomp="$(printf '2\ndenylist\n[all]\nbpf errno 1\nkeyctl errno 1\nptrace errno 1')"
# row: raw-seccomp
lxc exec probe-raw -- /confprobe
lxc delete --force probe probe-deny probe-privileged probe-raw
lxc image delete confprobe
