# dockerd is in /usr/sbin, off a user's PATH on Debian.
export PATH="$PATH:/usr/sbin"
DOCKERD_ROOTLESS_ROOTLESSKIT_NET=host DOCKERD_ROOTLESS_ROOTLESSKIT_PORT_DRIVER=none \
    /usr/share/docker.io/contrib/dockerd-rootless.sh \
    --iptables=false --bridge=none --ip-forward=false >dockerd-rootless.log 2>&1 &
dockerd=$!
export DOCKER_HOST=unix://$XDG_RUNTIME_DIR/docker.sock
# The daemon answers within seconds, or minutes on an emulated machine.
# (`docker ps`, not `docker version`: docker 26's rootless daemon with
# rootlesskit's host network answers /version with a panic.)
for _ in $(seq 300); do docker ps >/dev/null 2>&1 && break; sleep 1; done
tar -C ~/.local/bin --owner=0 --group=0 --numeric-owner -cf - confprobe confprobe-verdict |
    docker import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# row: default
docker run --rm --network none --security-opt apparmor=unconfined confprobe
# The runner in the same container says whether it armed what rootless
# docker promises: a filter, and root that is the user outside.
# armed: default
docker run --rm --network none --security-opt apparmor=unconfined --entrypoint /confprobe-verdict confprobe \
    --format json --expect seccomp=filter --expect uid0_elsewhere=true --run /confprobe
# row: eperm
docker run --rm --network none --security-opt apparmor=unconfined \
    --security-opt "seccomp=$HOME/.local/share/confprobe/confprobe-eperm.json" confprobe
kill "$dockerd" && wait "$dockerd"
