# The test's own set-up for Claude Code's sandbox: claude as tests/agents
# pins it, on PATH as `npm install -g @anthropic-ai/claude-code` puts it
# (tests/lib/fixtures.sh), and, since the real model needs an account and
# the network, a model API of the test's own on 127.0.0.1
# (tests/agents/model-api.py), which answers the prompt "Run `COMMAND`"
# with one call of the agent's shell tool and then shows its output.
prepare() {  # WORK HOME
  agents_on_path "$1"
}
# shellcheck disable=SC2154  # model_api is start_model_api's
before_commands() {  # WORK
  start_model_api || return
  # Not a secret: the model API takes any key.
  export ANTHROPIC_BASE_URL=$model_api ANTHROPIC_API_KEY=confprobe-test-key
  # No traffic of its own beside the model's: no telemetry, no update
  # checks, no error reports.
  export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1
}
