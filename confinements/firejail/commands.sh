# row: drop
firejail --quiet --noprofile --seccomp.drop=bpf,keyctl,ptrace confprobe
# The runner in the same sandbox says whether it armed what it promises.
# armed: drop
firejail --quiet --noprofile --seccomp.drop=bpf,keyctl,ptrace \
    confprobe-verdict --format json --expect seccomp=filter --expect no_new_privs=true --run confprobe
# row: nested
unshare --pid --fork --mount-proc \
    firejail --quiet --noprofile --seccomp.drop=bpf,keyctl,ptrace confprobe
