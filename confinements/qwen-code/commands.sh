# The settings a user gives Qwen Code, here in a folder of its own for
# each (QWEN_HOME, where it also keeps its history and its sandbox's
# state) so that ~/.qwen stays as it was: an OpenAI-compatible API's
# sign-in, and the sandbox that runs its tools, by bubblewrap or by
# Landlock, or none. It runs in a folder apart from these, its workspace,
# which it refuses to share with its state.
qwen_homes=$PWD/qwen-homes
mkdir -p workspace "$qwen_homes"/bwrap "$qwen_homes"/landlock "$qwen_homes"/unsandboxed
cd "$qwen_homes" || exit
sandboxed() {  # BACKEND
  printf '{ "security": { "auth": { "selectedType": "openai" } },
  "tools": { "executionSandbox": { "backend": "%s", "filesystem": "read-only", "network": "closed" } },
  "privacy": { "usageStatisticsEnabled": false }, "general": { "enableAutoUpdate": false } }\n' "$1"
}
sandboxed bwrap >bwrap/settings.json
sandboxed landlock >landlock/settings.json
cat >unsandboxed/settings.json <<'JSON'
{ "security": { "auth": { "selectedType": "openai" } },
  "privacy": { "usageStatisticsEnabled": false }, "general": { "enableAutoUpdate": false } }
JSON
cd ../workspace || exit
# Each prompt names the command; exec, so that the shell's own words on a
# probe that was killed do not mix with its lines. The agent's answer is
# its JSON's result.
# row: bwrap
QWEN_HOME=$qwen_homes/bwrap qwen --yolo -o json -p 'Run `exec ~/.local/bin/confprobe` and show me what it printed.' |
    jq -r '.[] | select(.type == "result") | .result | select(test("\\S"))'
# No filter: ptrace's refusal, where it comes, is the kernel's, as for
# bubblewrap with none. The context tells that the sandbox armed.
# armed: bwrap
QWEN_HOME=$qwen_homes/bwrap qwen --yolo -o json \
    -p 'Run `exec ~/.local/bin/confprobe-verdict --format json --expect seccomp=disabled --expect no_new_privs=true --expect "runner_pid<=2" --run ~/.local/bin/confprobe` and show me what it printed.' |
    jq -r '.[] | select(.type == "result") | .result | select(test("\\S"))'
# row: landlock
QWEN_HOME=$qwen_homes/landlock qwen --yolo -o json -p 'Run `exec ~/.local/bin/confprobe` and show me what it printed.' |
    jq -r '.[] | select(.type == "result") | .result | select(test("\\S"))'
# row: off
QWEN_HOME=$qwen_homes/unsandboxed qwen --yolo -o json -p 'Run `exec ~/.local/bin/confprobe` and show me what it printed.' |
    jq -r '.[] | select(.type == "result") | .result | select(test("\\S"))'
