# The test's own set-up for Codex's sandbox: codex as tests/agents pins it,
# on PATH as `npm install -g @openai/codex` puts it (tests/lib/fixtures.sh),
# and the runs' homes outside /tmp: codex keeps the helpers it starts its
# sandbox with in ~/.codex, and refuses to where that is under the system's
# temporary folder, as no user's home is.
plan() {
  home_outside_tmp
}
prepare() {  # WORK HOME
  agents_on_path "$1"
}
