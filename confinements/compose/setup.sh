# The test's own set-up for Compose: a dockerd of the test's own at the
# usual socket, as for docker's rows (its key in /etc/docker, state under
# /run and /var/lib, and /opt/containerd).
plan() {
  fresh_over /etc/docker /opt
}
before_commands() {
  start_dockerd
}
