# row: eperm
bwrap --unshare-all --die-with-parent --new-session --ro-bind /usr/local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"/usr/local/share/confprobe/bwrap-eperm.$(uname -m).bpf"
# The runner in the same sandbox, with /proc to read its context from,
# says whether the sandbox armed what it promises: a filter, NoNewPrivs.
# armed: eperm
bwrap --unshare-all --die-with-parent --new-session --ro-bind /usr/local/bin/confprobe /probe \
    --ro-bind /usr/local/bin/confprobe-verdict /verdict --proc /proc --seccomp 3 \
    /verdict --format json --expect seccomp=filter --expect no_new_privs=true --run /probe \
    3<"/usr/local/share/confprobe/bwrap-eperm.$(uname -m).bpf"
# row: kill-ptrace
bwrap --unshare-all --die-with-parent --new-session --ro-bind /usr/local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"/usr/local/share/confprobe/bwrap-kill-ptrace.$(uname -m).bpf"
# row: kill-all
bwrap --unshare-all --die-with-parent --new-session --ro-bind /usr/local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"/usr/local/share/confprobe/bwrap-kill-all.$(uname -m).bpf"
# row: no-filter
bwrap --unshare-all --die-with-parent --new-session --ro-bind /usr/local/bin/confprobe /probe /probe
