# The test's own set-up for Qwen Code's execution sandbox: qwen as
# tests/agents pins it, on PATH as `npm install -g @qwen-code/qwen-code`
# puts it (tests/lib/fixtures.sh), and the test's own model API on
# 127.0.0.1 in place of an OpenAI-compatible one, which needs an account
# and the network.
plan() {
  # Its sandbox's folders are its own under the system's temporary
  # folder, apart from the workspace.
  home_outside_tmp
}
prepare() {  # WORK HOME
  agents_on_path "$1"
}
# shellcheck disable=SC2154  # model_api is start_model_api's
before_commands() {  # WORK
  start_model_api || return
  # Not a secret: the model API takes any key.
  export OPENAI_BASE_URL=$model_api/v1 OPENAI_API_KEY=confprobe-test-key OPENAI_MODEL=confprobe-test
  # As for Gemini CLI, whose code it starts from: no second node of itself
  # with a larger heap, which costs an emulated processor a fifth of a run.
  # The sandbox is the same.
  export QWEN_CODE_NO_RELAUNCH=true
}
