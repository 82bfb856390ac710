# The test's own clean-up: the scope the host had goes back, however the
# commands ended (the test checks the kernel's settings after the run).
before_commands() {
  cat /proc/sys/kernel/yama/ptrace_scope >"$1/ptrace_scope"
}
after_commands() {
  [ ! -s "$1/ptrace_scope" ] || sysctl -q -w "kernel.yama.ptrace_scope=$(cat "$1/ptrace_scope")"
}
