#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The verdicts that the docs show are confprobe-verdict's own words. After
# a line "<!-- verdict: FOLDER/ID [OPTION...] -->" in the README or a page
# of docs/, or '.\" verdict: FOLDER/ID [OPTION...]' in its man page, the
# next block's lines, but for the commands ("$ ..." and their
# continuations), must be what the verdict says of the lines of row ID in
# confinements/FOLDER/rows, given the OPTIONs ("--status" with the row's
# status; "--baseline FOLDER/ID" with the lines of that row). Each of those
# files shows one at least.
#
#   examples.sh SOURCE_DIR VERDICT
set -uo pipefail
src=$1 verdict=$2
test_name=doc.verdict-examples
work=$(mktemp -d /tmp/confprobe-verdict.XXXXXX)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

# Each example in FILE: its marker's words, then its lines, each example
# ended by a NUL.
examples() {  # FILE
  case $1 in
    *.md)
      awk '
        /^<!-- verdict: .* -->$/ { words = $0; sub(/^<!-- verdict: /, "", words); sub(/ -->$/, "", words); want = 1; next }
        want == 1 && /^```/ { want = 2; printf "%s\n", words; next }
        want == 2 && /^```$/ { want = 0; printf "%c", 0; next }
        want == 2 && (/^\$ / || going) { going = /\\$/; next }
        want == 2 { print }' "$1"
      ;;
    *.1)
      awk '
        /^\.\\" verdict: / { words = $0; sub(/^\.\\" verdict: /, "", words); want = 1; next }
        want == 1 && /^\.nf$/ { want = 2; printf "%s\n", words; next }
        want == 2 && /^\.fi$/ { want = 0; printf "%c", 0; next }
        want == 2 { gsub(/\\-/, "-"); gsub(/\\e/, "\\"); print }' "$1"
      ;;
  esac
}

# Row ID of confinements/FOLDER/rows, as list_rows gives it.
row_of() {  # FOLDER ID
  [ -f "$src/confinements/$1/rows" ] || return 1
  # awk reads every row: one that stopped at the first match would leave
  # list_rows writing to a closed pipe.
  list_rows "$src/confinements/$1/rows" | awk -F'\t' -v id="$2" '$1 == id && !found { print; found = 1 } END { exit !found }'
}

files=("$src/README.md" "$src/docs/kubernetes.md" "$src/confprobe-verdict.1")
for file in "${files[@]}"; do
  name=${file#"$src/"}
  shown=0
  while IFS= read -r -d '' example; do
    shown=$((shown + 1))
    read -r -a words <<<"${example%%$'\n'*}"
    lines=${example#*$'\n'}
    folder=${words[0]%/*} id=${words[0]#*/}
    if ! row=$(row_of "$folder" "$id"); then
      fail "$name shows a verdict of $folder/$id, which is no row"
      continue
    fi
    IFS=$'\t' read -r _ _ _ bpf keyctl ptrace getpid status <<<"$row"
    status=${status%%[!0-9]*}
    options=() after=""
    for word in "${words[@]:1}"; do
      if [ "$after" = --baseline ]; then
        if ! row=$(row_of "${word%/*}" "${word#*/}"); then
          fail "$name shows a baseline of $word, which is no row"
          continue 2
        fi
        IFS=$'\t' read -r _ _ _ b k p g _ <<<"$row"
        mkdir -p "$work/baseline"
        options+=("$(lines_file "$work/baseline" "$b" "$k" "$p" "$g")")
      else
        options+=("$word")
        [ "$word" != --status ] || options+=("$status")
      fi
      after=$word
    done
    file_in=$(lines_file "$work" "$bpf" "$keyctl" "$ptrace" "$getpid")
    said=$("$verdict" "${options[@]}" "$file_in" 2>&1)
    if [ "$said"$'\n' = "$lines" ]; then
      ok "$name, $folder/$id ${words[*]:1}"
    else
      fail "$name's verdict of $folder/$id is not the verdict's own:"
      diff <(printf '%s' "$lines") <(printf '%s\n' "$said") | sed 's/^/  /'
    fi
  done < <(examples "$file")
  [ "$shown" -gt 0 ] || fail "$name shows no verdict"
done
[ "$failures" -eq 0 ]
