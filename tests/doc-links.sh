#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every relative link of the docs resolves: in the README, docs/, the
# examples' pages and the confinements' notes (which docs/recipes/ shows
# as they stand, from a folder as deep), the file it names exists, and
# the section it names, "#..." in a page of ours, is one of that page's
# headings (as GitHub makes a heading's anchor: lower case, punctuation
# but "-" and "_" dropped, each space a "-").
#
#   doc-links.sh SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/lib/core.sh"
test_name=doc.links
cd "$1" || exit 2
links=0

anchors() {  # FILE
  sed -n 's/^#\{1,6\} \+//p' "$1" | tr '[:upper:]' '[:lower:]' |
    sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

mapfile -t pages < <({ find README.md docs examples -name '*.md'; find confinements -name notes.md; } | sort)
for page in "${pages[@]}"; do
  dir=$(dirname "$page")
  # The targets of the page's inline links, [text](target), but for the
  # web's and mail's.
  while read -r target; do
    links=$((links + 1))
    file=${target%%#*} anchor=
    [[ $target == *'#'* ]] && anchor=${target#*#}
    path=$page
    if [ -n "$file" ]; then
      path=$dir/$file
      if [ ! -e "$path" ]; then
        fail "$page: $target: no $path"
        continue
      fi
    fi
    if [ -n "$anchor" ] && [[ $path == *.md ]] && ! anchors "$path" | grep -qxF -- "$anchor"; then
      fail "$page: $target: $path has no heading whose anchor is #$anchor"
    fi
  done < <(grep -o '\]([^)]*)' "$page" | sed 's/^](//; s/)$//; s/ .*//' | grep -Ev '^(https?|mailto):')
done
[ "$links" -gt 0 ] || { fail "no links found in ${#pages[@]} pages"; exit 1; }
passed && ok "$links links in ${#pages[@]} pages"
