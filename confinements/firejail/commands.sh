# row: drop
firejail --quiet --noprofile --seccomp.drop=bpf,keyctl,ptrace confprobe
# row: nested
unshare --pid --fork --mount-proc \
    firejail --quiet --noprofile --seccomp.drop=bpf,keyctl,ptrace confprobe
