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
# row: service
systemd-run --user --pipe --wait --collect --quiet -p SystemCallFilter=@system-service \
    ~/.local/bin/confprobe </dev/null
# row: service-eperm
systemd-run --user --pipe --wait --collect --quiet -p SystemCallFilter=@system-service \
    -p SystemCallErrorNumber=EPERM ~/.local/bin/confprobe </dev/null
