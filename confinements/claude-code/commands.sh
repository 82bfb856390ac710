# Each prompt names the command; exec, so that the shell's own words on a
# probe that was killed do not mix with its lines. The agent's answer is
# its JSON's result, which is empty where the command printed nothing.
# row: default
claude -p 'Run `exec ~/.local/bin/confprobe` and show me what it printed.' --output-format json --allowedTools Bash \
    --settings '{"sandbox": {"enabled": true}}' | jq -r 'select(.result != "") | .result'
# Only the context tells that the sandbox armed: its filter refuses none
# of the four.
# armed: default
claude -p 'Run `~/.local/bin/confprobe-verdict --format json --expect seccomp=filter --expect no_new_privs=true --run ~/.local/bin/confprobe` and show me what it printed.' \
    --output-format json --allowedTools Bash --settings '{"sandbox": {"enabled": true}}' | jq -r 'select(.result != "") | .result'
# row: unix-sockets
claude -p 'Run `exec ~/.local/bin/confprobe` and show me what it printed.' --output-format json --allowedTools Bash \
    --settings '{"sandbox": {"enabled": true, "network": {"allowAllUnixSockets": true}}}' |
    jq -r 'select(.result != "") | .result'
# armed: unix-sockets
claude -p 'Run `~/.local/bin/confprobe-verdict --format json --expect no_new_privs=true --expect cap_eff=none --run ~/.local/bin/confprobe` and show me what it printed.' \
    --output-format json --allowedTools Bash --settings '{"sandbox": {"enabled": true, "network": {"allowAllUnixSockets": true}}}' |
    jq -r 'select(.result != "") | .result'
# row: off
claude -p 'Run `exec ~/.local/bin/confprobe` and show me what it printed.' --output-format json --allowedTools Bash \
    --settings '{"sandbox": {"enabled": false}}' | jq -r 'select(.result != "") | .result'
# What off looks like: no NoNewPrivs.
# armed: off
claude -p 'Run `~/.local/bin/confprobe-verdict --format json --expect no_new_privs=false --run ~/.local/bin/confprobe` and show me what it printed.' \
    --output-format json --allowedTools Bash --settings '{"sandbox": {"enabled": false}}' | jq -r 'select(.result != "") | .result'
