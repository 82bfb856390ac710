# An image of the probe's own: the probe, and a program that waits as the
# container's init (any static one serves; confprobe-pause is the test's).
mkdir -p image/rootfs/sbin image/rootfs/dev image/rootfs/proc image/rootfs/sys
cp /usr/local/bin/confprobe /usr/local/bin/confprobe-verdict image/rootfs/
cp "$(command -v confprobe-pause)" image/rootfs/sbin/init
printf 'architecture: x86_64\ncreation_date: %s\nproperties:\n  description: confprobe\n' \
    "$(date +%s)" >image/metadata.yaml
tar -C image -czf confprobe-image.tar.gz metadata.yaml rootfs
incus image import confprobe-image.tar.gz --alias confprobe
incus launch confprobe probe
# row: default
incus exec probe -- /confprobe
# The runner in the same container says whether it armed what the default
# profile promises: LXC's filter, and root that is another uid outside.
# armed: default
incus exec probe -- /confprobe-verdict --format json --expect seccomp=filter --expect uid0_elsewhere=true \
    --run /confprobe
# security.syscalls.deny takes one call a line; LXC's policy for such a
# line, with no answer named, is a kill.
incus launch confprobe probe-deny -c security.syscalls.deny="$(printf 'bpf\nkeyctl\nptrace')"
# row: deny
incus exec probe-deny -- /confprobe
incus launch confprobe probe-privileged -c security.privileged=true
# row: privileged
incus exec probe-privileged -- /confprobe
# An LXC seccomp policy of one's own, in raw.seccomp, whose lines name the
# answer: here EPERM.
incus launch confprobe probe-raw -c raw.seccomp="$(printf '2\ndenylist\n[all]\nbpf errno 1\nkeyctl errno 1\nptrace errno 1')"
# row: raw-seccomp
incus exec probe-raw -- /confprobe
incus delete --force probe probe-deny probe-privileged probe-raw
incus image delete confprobe
