# row: no-filter
bwrap --unshare-all --die-with-parent --new-session --ro-bind ~/.local/bin/confprobe /probe /probe
# row: eperm
bwrap --unshare-all --die-with-parent --new-session --ro-bind ~/.local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"$HOME/.local/share/confprobe/bwrap-eperm.$(uname -m).bpf"
# row: kill-ptrace
bwrap --unshare-all --die-with-parent --new-session --ro-bind ~/.local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"$HOME/.local/share/confprobe/bwrap-kill-ptrace.$(uname -m).bpf"
