# The test's own set-up for srt: the sandbox runtime as tests/agents pins
# it, on PATH as `npm install -g @anthropic-ai/sandbox-runtime` puts it
# (tests/lib/fixtures.sh).
prepare() {  # WORK HOME
  agents_on_path "$1"
}
