# SPDX-License-Identifier: Apache-2.0
# Rows of the matrix, as data. Sourced. A rows file (confinements/*/rows,
# tests/aarch64/rows; and confinements/*/rows.HOST, the rows that answer
# otherwise on a host of tests/hosts, with the version measured there)
# holds lines "KEY: VALUE" for the whole file:
#
#   title     the tool as the docs name it
#   package   the Debian package whose `binary` the commands run
#   binary
#   measured  the package's version when the rows were measured
#   order     where the tool comes in the matrix
#
# and a rows.HOST file, besides package and measured:
#
#   host      the host as the docs name it
#   kernel    its kernel's package and version
#   packages  what else the commands need there, if anything
#
# and one row a line, its fields parted by "|":
#
#   ID | TOOL AND SETTING | RUN AS | BPF KEYCTL PTRACE GETPID | STATUS
#
# RUN AS is root or user; an ID and RUN AS name one row. A value is a
# number, "pid" for any pid, "a/b" for either, or "—" for a line that never
# comes (the run was killed before); a getpid of "-E" failed with error E. STATUS starts with the exit status a
# shell shows; any words after it are the docs'. Lines starting with "#"
# are comments.

# A KEY's value in FILE.
rows_field() {  # FILE KEY
  sed -n "s/^$2: *//p" "$1"
}

# Each row of FILE as one tab-separated line: its id, setting, who, the
# four values and the status; where OVER (a host's rows) has a row of the
# same id and who, that row instead, in FILE's order.
list_rows() {  # FILE [OVER]
  local id setting who values status line
  local -A over=()
  if [ -n "${2:-}" ]; then
    while IFS= read -r line; do
      IFS=$'\t' read -r id _ who _ <<<"$line"
      over[$id/$who]=$line
    done < <(list_rows "$2")
  fi
  while IFS='|' read -r id setting who values status; do
    read -r id <<<"$id"
    read -r setting <<<"$setting"
    read -r who <<<"$who"
    read -r -a values <<<"$values"
    read -r status <<<"$status"
    if [ -n "${over[$id/$who]:-}" ]; then
      printf '%s\n' "${over[$id/$who]}"
      continue
    fi
    printf '%s\t' "$id" "$setting" "$who" "${values[@]}"
    printf '%s\n' "$status"
  done < <(grep -v '^#' "$1" | grep '|')
}

# The texts a row's values allow, one for each choice where a value is
# "a/b", each ended by a NUL; the lines stop at the first "—".
row_texts() {  # BPF KEYCTL PTRACE GETPID
  local texts=("") formats=(
    'bpf_errno=%s (want 1=EPERM)\n' 'keyctl_errno=%s (want 1=EPERM)\n'
    'ptrace_errno=%s (want 1=EPERM)\n' 'getpid=%s errno=0 (want pid>0 errno=0)\n')
  local i value text choice next choices
  for i in 0 1 2 3; do
    value=${*:i+1:1}
    [ "$value" = — ] && break
    [ "$value" = pid ] && value='{pid}'
    next=()
    IFS=/ read -r -a choices <<<"$value"
    for text in "${texts[@]}"; do
      for choice in "${choices[@]}"; do
        if [ "$i" = 3 ] && [ "${choice#-}" != "$choice" ]; then
          # -1, as the probe prints it, and the error
          next+=("${text}getpid=18446744073709551615 errno=${choice#-} (want pid>0 errno=0)"$'\n')
          continue
        fi
        # shellcheck disable=SC2059  # the formats are the probe's own lines
        next+=("$text$(printf "${formats[i]}" "$choice")"$'\n')
      done
    done
    texts=("${next[@]}")
  done
  printf '%s\0' "${texts[@]%$'\n'}"
}

# The lines of values that allow one text only, as one text: for a run that
# is no row of the matrix.
lines() {  # BPF KEYCTL PTRACE GETPID
  row_texts "$@" | tr -d '\0'
}

# Reports that a run answered otherwise under another version of its tool
# (or kernel) than the one its rows were measured with: a finding about
# the tool, printed, and noted for make check to list at its end, never a
# failure of the test's own.
finding() {  # TEST NOTE
  printf 'FINDING %s: %s\n' "$1" "$2"
  [ -z "${CONFPROBE_FINDINGS:-}" ] || printf '%s: %s\n' "$1" "$2" >>"$CONFPROBE_FINDINGS/$1"
}

# Forgets TEST's findings of an earlier run.
forget_findings() {  # TEST
  [ -z "${CONFPROBE_FINDINGS:-}" ] || rm -f "$CONFPROBE_FINDINGS/$1"
}
