# The settings a user gives Gemini CLI, here in a home of its own for each
# (GEMINI_CLI_HOME, where it also keeps its history) so that ~/.gemini
# stays as it was: the API key's sign-in, and the tool sandbox on or off.
# A headless run in CI trusts the folder it runs in.
mkdir -p sandboxed/.gemini unsandboxed/.gemini
cat >sandboxed/.gemini/settings.json <<'JSON'
{ "security": { "auth": { "selectedType": "gemini-api-key" }, "toolSandboxing": true },
  "privacy": { "usageStatisticsEnabled": false }, "general": { "enableAutoUpdate": false } }
JSON
cat >unsandboxed/.gemini/settings.json <<'JSON'
{ "security": { "auth": { "selectedType": "gemini-api-key" }, "toolSandboxing": false },
  "privacy": { "usageStatisticsEnabled": false }, "general": { "enableAutoUpdate": false } }
JSON
export GEMINI_CLI_TRUST_WORKSPACE=true
# Each prompt names the command; exec, so that the shell's own words on a
# probe that was killed do not mix with its lines. The agent's answer is
# its JSON's response, which is blank where the command printed nothing.
# row: tool-sandbox
GEMINI_CLI_HOME=$PWD/sandboxed gemini --yolo -o json \
    -p 'Run `exec ~/.local/bin/confprobe` and show me what it printed.' | jq -r '.response | select(test("\\S"))'
# The filter refuses ptrace alone; the context tells that it armed. bpf
# and keyctl are wanted as they answer: where a command fails and its
# output names EPERM, the agent takes it for the sandbox's refusal and
# brings the model a request to widen the sandbox in place of the output.
# armed: tool-sandbox
GEMINI_CLI_HOME=$PWD/sandboxed gemini --yolo -o json \
    -p 'Run `exec ~/.local/bin/confprobe-verdict --format json --want bpf=22 --want keyctl=22 --expect seccomp=filter --expect no_new_privs=true --expect cap_eff=none --run ~/.local/bin/confprobe` and show me what it printed.' |
    jq -r '.response | select(test("\\S"))'
# row: off
GEMINI_CLI_HOME=$PWD/unsandboxed gemini --yolo -o json \
    -p 'Run `exec ~/.local/bin/confprobe` and show me what it printed.' | jq -r '.response | select(test("\\S"))'
