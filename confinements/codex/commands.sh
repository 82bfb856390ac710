# row: read-only
codex sandbox -P :read-only -- ~/.local/bin/confprobe
# row: workspace
codex sandbox -P :workspace -- ~/.local/bin/confprobe
# The runner in the same sandbox says whether it armed what it promises.
# armed: read-only
codex sandbox -P :read-only -- ~/.local/bin/confprobe-verdict --format json \
    --expect seccomp=filter --expect no_new_privs=true --run ~/.local/bin/confprobe
# armed: workspace
codex sandbox -P :workspace -- ~/.local/bin/confprobe-verdict --format json \
    --expect seccomp=filter --expect no_new_privs=true --run ~/.local/bin/confprobe
mkdir -p ~/.codex
grep -qxF '[permissions.workspace-network]' ~/.codex/config.toml 2>/dev/null ||
    cat >>~/.codex/config.toml <<'TOML'
[permissions.workspace-network]
extends = ":workspace"

[permissions.workspace-network.network]
enabled = true
TOML
# row: network
codex sandbox -P workspace-network -- ~/.local/bin/confprobe
# row: full-access
codex sandbox -P :danger-full-access -- ~/.local/bin/confprobe
