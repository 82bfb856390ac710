#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-tidy over the sources, one process a file, as many at once as there
# are processors. A file that clang-tidy found clean is remembered in
# CACHE_DIR by what clang-tidy read: the file as its compile command
# preprocesses it (every header it includes), that command, the checks
# (.clang-tidy) and clang-tidy's version; it is read again when any of
# those changes, so a warm run lints what changed.
#
#   lint-tidy.sh CLANG_TIDY BUILD_DIR CACHE_DIR FILE...
set -uo pipefail
if [ "${1:-}" = --one ]; then
  tidy=$2 build=$3 cache=$4 file=$5
  src=$(cd "$(dirname "$0")/.." && pwd)
  entry=$(jq -r --arg f "$file" 'map(select(.file == $f)) | first | "\(.directory)\t\(.command)"' \
    "$build/compile_commands.json")
  directory=${entry%%$'\t'*} command=${entry#*$'\t'}
  key=""
  if [ -n "$directory" ] && [ "$directory" != null ]; then
    # The compile command, made to preprocess to standard output.
    # shellcheck disable=SC2086  # the command's words, as the build runs them
    key=$(cd "$directory" && { "$tidy" --version; cat "$src/.clang-tidy"; echo "$command"
      eval "$(sed -E 's/ -o [^ ]+ / -o - /' <<<"$command") -E"; } 2>/dev/null | sha256sum | cut -c 1-32)
  fi
  [ -n "$key" ] && [ -e "$cache/$key" ] && exit 0
  "$tidy" --quiet -p "$build" "$file" || exit
  [ -z "$key" ] || : >"$cache/$key"
  exit 0
fi
tidy=$1 build=$2 cache=$3
shift 3
mkdir -p "$cache"
printf '%s\n' "$@" | xargs -P "$(nproc)" -n 1 bash "$0" --one "$tidy" "$build" "$cache"
