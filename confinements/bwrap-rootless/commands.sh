# row: no-filter
bwrap --unshare-all --die-with-parent --new-session --ro-bind ~/.local/bin/confprobe /probe /probe
# row: eperm
bwrap --unshare-all --die-with-parent --new-session --ro-bind ~/.local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"$HOME/.local/share/confprobe/bwrap-eperm.$(uname -m).bpf"
# The runner in the same sandbox, with /proc to read its context from,
# says whether it armed what it promises: a filter, NoNewPrivs, and no
# capabilities, as root of a user namespace whose uid 0 is no one here.
# armed: eperm
bwrap --unshare-all --die-with-parent --new-session --ro-bind ~/.local/bin/confprobe /probe \
    --ro-bind ~/.local/bin/confprobe-verdict /verdict --proc /proc --seccomp 3 \
    /verdict --format json --expect seccomp=filter --expect no_new_privs=true --expect cap_eff=none \
    --run /probe 3<"$HOME/.local/share/confprobe/bwrap-eperm.$(uname -m).bpf"
# row: kill-ptrace
bwrap --unshare-all --die-with-parent --new-session --ro-bind ~/.local/bin/confprobe /probe \
    --seccomp 3 /probe 3<"$HOME/.local/share/confprobe/bwrap-kill-ptrace.$(uname -m).bpf"
