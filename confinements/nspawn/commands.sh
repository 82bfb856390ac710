mkdir -p root/usr && cp /usr/local/bin/confprobe root/probe && cp /usr/local/bin/confprobe-verdict root/verdict
# row: filter
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 \
    systemd-nspawn -q --register=no --keep-unit -D root --pipe \
    --system-call-filter='~bpf keyctl ptrace' /probe
# The runner in the same container says whether it armed what it promises.
# armed: filter
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 \
    systemd-nspawn -q --register=no --keep-unit -D root --pipe \
    --system-call-filter='~bpf keyctl ptrace' /verdict --format json --expect seccomp=filter --run /probe
