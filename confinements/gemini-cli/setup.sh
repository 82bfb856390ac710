# The test's own set-up for Gemini CLI's tool sandbox: gemini as
# tests/agents pins it, on PATH as `npm install -g @google/gemini-cli` puts
# it (tests/lib/fixtures.sh), and the test's own model API on 127.0.0.1 in
# place of Gemini's, which needs an account and the network.
plan() {
  # Its sandbox puts a tmpfs of its own on /tmp, which would hide a home
  # there and the probe in it.
  home_outside_tmp
}
prepare() {  # WORK HOME
  agents_on_path "$1"
}
# shellcheck disable=SC2154  # model_api is start_model_api's
before_commands() {  # WORK
  start_model_api || return
  # Not a secret: the model API takes any key.
  export GOOGLE_GEMINI_BASE_URL=$model_api GEMINI_API_KEY=confprobe-test-key
  # It starts a second node of itself with a larger heap, where it was not
  # started so; not here, which costs the booted hosts' emulated processor
  # a third of each run. The sandbox is the same.
  export GEMINI_CLI_NO_RELAUNCH=true
}
