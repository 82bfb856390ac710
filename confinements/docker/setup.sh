# The test's own set-up for docker: a dockerd of the test's own at the usual
# socket (start_dockerd, in tests/confinement/steps.sh). dockerd keeps a key
# in /etc/docker and state under /run and /var/lib, and the containerd it
# starts makes /opt/containerd.
plan() {
  fresh_over /etc/docker /opt
}
before_commands() {
  start_dockerd
}
