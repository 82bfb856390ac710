# row: eperm
bwrap --unshare-all --die-with-parent --new-session --ro-bind /usr/local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"/usr/local/share/confprobe/bwrap-eperm.$(uname -m).bpf"
# row: kill-ptrace
bwrap --unshare-all --die-with-parent --new-session --ro-bind /usr/local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"/usr/local/share/confprobe/bwrap-kill-ptrace.$(uname -m).bpf"
# row: kill-all
bwrap --unshare-all --die-with-parent --new-session --ro-bind /usr/local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"/usr/local/share/confprobe/bwrap-kill-all.$(uname -m).bpf"
# row: no-filter
bwrap --unshare-all --die-with-parent --new-session --ro-bind /usr/local/bin/confprobe /probe /probe
