# The test's own set-up for firejail: no pid namespace around the commands,
# which firejail would take for a sandbox (one of its rows shows what it
# then does).
plan() {
  no_pid_namespace
}
