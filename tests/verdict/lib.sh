# SPDX-License-Identifier: Apache-2.0
# What the verdict tests share, with the rows' definitions and the tests'
# assertions. Sourced by a test that has set test_name and work.
# shellcheck source=../lib/rows.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/rows.sh"
# shellcheck source=../lib/core.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/core.sh"

# The pid that a value "pid" of a row stands for in the lines given to the
# verdict; its words show "{pid}" in its place.
verdict_pid=4242

# The probe's lines for the four VALUES of a row (as rows.sh has them, one
# choice each) in a file in WORK, one a line, nothing where none comes.
lines_file() {  # WORK BPF KEYCTL PTRACE GETPID
  local work=$1 text
  shift
  text=$(lines "$@")
  text=${text//\{pid\}/$verdict_pid}
  if [ -n "$text" ]; then printf '%s\n' "$text"; else printf ''; fi >"$work/lines"
  echo "$work/lines"
}

# What VERDICT says of the lines of VALUES and STATUS, with OPTIONS: its
# exit status as "exit N", then its standard output and error, the file of
# the lines named "{lines}".
verdict_of() {  # WORK VERDICT STATUS BPF KEYCTL PTRACE GETPID [OPTION...]
  local work=$1 verdict=$2 status=$3 file said
  file=$(lines_file "$work" "$4" "$5" "$6" "$7")
  said=$("$verdict" --status "$status" "${@:8}" "$file" 2>&1)
  echo "exit $?"
  said=${said//pid $verdict_pid/pid \{pid\}}
  printf '%s\n' "${said//$file/\{lines\}}"
}
