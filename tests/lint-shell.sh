#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs shellcheck on every shell file of the tree: those named *.sh and
# those whose first line asks for bash or sh. The tree's .shellcheckrc
# holds the few settings for all of them. The confinements' commands files
# are for pasting into an interactive shell, where `cd DIR || exit` would
# close it, and hand other programs ($-words in single quotes: jq filters,
# `sh -c`) text of theirs: for those, two more checks are off.
#
#   lint-shell.sh SOURCE_DIR
set -euo pipefail
cd "$1"
files=() commands=()
while IFS= read -r file; do
  case $file in
    confinements/*/commands.sh) commands+=("$file") ;;
    *.sh) files+=("$file") ;;
    *) head -n 1 "$file" | grep -Eq '^#!.*\b(ba)?sh\b' && files+=("$file") ;;
  esac
done < <(git ls-files 2>/dev/null || find . -path ./build -prune -o -type f -print)
shellcheck "${files[@]}"
shellcheck --exclude=SC2164,SC2016 "${commands[@]}"
echo "shellcheck has nothing to say of $((${#files[@]} + ${#commands[@]})) shell files"
