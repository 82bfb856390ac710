# PTRACE_TRACEME under each of Yama's ptrace scopes, with no filter: as
# root, and as a user (uid 65534) whose shell is the probe's parent, as a
# user's login shell is. Setting the scope needs root.
sysctl -q -w kernel.yama.ptrace_scope=0
# row: scope0-root
confprobe
# row: scope0-user
setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c 'confprobe; exit $?'
sysctl -q -w kernel.yama.ptrace_scope=1
# row: scope1-root
confprobe
# row: scope1-user
setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c 'confprobe; exit $?'
sysctl -q -w kernel.yama.ptrace_scope=2
# row: scope2-root
confprobe
# row: scope2-user
setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c 'confprobe; exit $?'
# row: scope2-no-cap
setpriv --bounding-set=-sys_ptrace -- sh -c 'confprobe; exit $?'
