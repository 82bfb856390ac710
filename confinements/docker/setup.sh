# The test's own set-up for docker: a dockerd of the test's own at the usual
# socket. dockerd keeps a key in /etc/docker and state under /run and
# /var/lib, and the containerd it starts makes /opt/containerd. It turns on
# the host's IP forwarding unless told not to, even with no bridge.
plan() {
  fresh_over /etc/docker /opt
}
before_commands() {
  start_daemon dockerd.log docker_ready -- \
    dockerd --iptables=false --ip-masq=false --bridge=none --ip-forward=false
}
docker_ready() {
  docker version
}
