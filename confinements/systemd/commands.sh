# row: none
systemd-run --user --pipe --wait --collect --quiet ~/.local/bin/confprobe </dev/null
# row: kill
systemd-run --user --pipe --wait --collect --quiet -p 'SystemCallFilter=~bpf keyctl ptrace' \
    ~/.local/bin/confprobe </dev/null
# row: kill-shell
systemd-run --user --pipe --wait --collect --quiet -p 'SystemCallFilter=~bpf keyctl ptrace' \
    sh -c '"$0"; exit $?' ~/.local/bin/confprobe </dev/null
# row: eperm
systemd-run --user --pipe --wait --collect --quiet -p 'SystemCallFilter=~bpf keyctl ptrace' \
    -p SystemCallErrorNumber=EPERM ~/.local/bin/confprobe </dev/null
# The runner in the same unit says whether it armed what it promises: a
# user's unit gets NoNewPrivs with its filter.
# armed: eperm
systemd-run --user --pipe --wait --collect --quiet -p 'SystemCallFilter=~bpf keyctl ptrace' \
    -p SystemCallErrorNumber=EPERM ~/.local/bin/confprobe-verdict --format json \
    --expect seccomp=filter --expect no_new_privs=true --run ~/.local/bin/confprobe </dev/null
# row: service
systemd-run --user --pipe --wait --collect --quiet -p SystemCallFilter=@system-service \
    ~/.local/bin/confprobe </dev/null
# row: service-eperm
systemd-run --user --pipe --wait --collect --quiet -p SystemCallFilter=@system-service \
    -p SystemCallErrorNumber=EPERM ~/.local/bin/confprobe </dev/null
# armed: service-eperm
systemd-run --user --pipe --wait --collect --quiet -p SystemCallFilter=@system-service \
    -p SystemCallErrorNumber=EPERM ~/.local/bin/confprobe-verdict --format json \
    --expect seccomp=filter --expect no_new_privs=true --run ~/.local/bin/confprobe </dev/null
