#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every command in the man page's EXAMPLES is one that a confinement's
# commands file holds word for word, and so one that the confinement tests
# run.
#
#   man-examples.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/lib/core.sh"
test_name=doc.man-examples
src=$1

# Commands one to a line: a line that ends in "\" or "|" goes on in the next.
commands() {
  awk '/(\\|[|])$/ { sub(/ *\\$/, ""); held = held $0 " "; next }
       { print held $0; held = "" }' | sed -E 's/^ +//; s/ +/ /g' | sort -u
}

# The man page as man shows it: the examples are the lines set in by .RS.
in_man=$(MANWIDTH=400 LC_ALL=C man -l "$src/confprobe.1" 2>/dev/null |
  awk '/^[A-Z]/ { on = ($0 == "EXAMPLES") } on && /^              / { print substr($0, 15) }' |
  commands)
in_recipes=$(cat "$src"/confinements/*/commands.sh | grep -v '^ *#' | commands)

[ -n "$in_man" ] || { fail "no examples found in the man page"; exit 1; }
missing=$(comm -23 <(printf '%s\n' "$in_man") <(printf '%s\n' "$in_recipes"))
if [ -n "$missing" ]; then
  fail "the man page has examples that no confinement's commands.sh holds:"
  printf '  %s\n' "$missing"
  exit 1
fi
ok "all $(printf '%s\n' "$in_man" | wc -l) of the man page's example commands are in the confinements' commands"
