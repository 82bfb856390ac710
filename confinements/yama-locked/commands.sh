# Yama's last scope: no process may trace another, until the next boot.
sysctl -q -w kernel.yama.ptrace_scope=3
# row: scope3-root
confprobe
# row: scope3-user
setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c 'confprobe; exit $?'
