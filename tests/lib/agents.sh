# SPDX-License-Identifier: Apache-2.0
# The coding agents' sandboxes that confinement folders measure, from the
# npm registry as tests/agents/package-lock.json pins them. Sourced by the
# plan (tests/confinement/plan.sh), for the set-ups' prepare.

# Installs the agents' packages, once, into CONFPROBE_AGENTS (a folder of
# the build tree, which CMake gives the tests), with npm's cache there too
# rather than in the user's ~/.npm; then puts them in WORK/agents (linked
# where the file system allows, else copied), whose commands come first on
# the runs' PATH, as a user's `npm install -g` puts them on theirs.
agents_on_path() {  # WORK
  local cache=${CONFPROBE_AGENTS:-}
  [ -n "$cache" ] || { echo "no folder for the agents' packages (CONFPROBE_AGENTS)" >&2; return 1; }
  command -v npm >/dev/null || { echo "no npm, which installs the agents' packages" >&2; return 1; }
  mkdir -p "$cache" && cp "$tests/agents/package.json" "$tests/agents/package-lock.json" "$cache/" ||
    return 1
  if ! cmp -s "$cache/package-lock.json" "$cache/node_modules/.installed-lock.json" 2>/dev/null; then
    (cd "$cache" && npm_config_cache=$cache/npm-cache npm ci --no-audit --no-fund --loglevel=error >&2) ||
      { echo "npm ci failed for the agents' packages" >&2; return 1; }
    cp "$cache/package-lock.json" "$cache/node_modules/.installed-lock.json"
  fi
  mkdir -p "$1/agents" &&
    { cp -al "$cache/node_modules" "$1/agents/" 2>/dev/null || cp -a "$cache/node_modules" "$1/agents/"; } ||
    return 1
  on_path "$1/agents/node_modules/.bin"
}
