mkdir -p root/usr && cp /usr/local/bin/confprobe root/probe
# row: filter
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 \
    systemd-nspawn -q --register=no --keep-unit -D root --pipe \
    --system-call-filter='~bpf keyctl ptrace' /probe
