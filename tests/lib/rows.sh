# SPDX-License-Identifier: Apache-2.0
# A matrix row's declaration, shared by the recipes that measure rows and
# by `make matrix`, which lists them (SCRIPT --rows runs nothing else).
# Sourced, with the script's arguments, after the script has set:
#
# `package` is the Debian package whose `binary` the recipe runs,
# `measured` its version when the rows were measured, and `rows` one line a
# row, its fields parted by "|":
#
#   ID | TOOL AND SETTING | WHO | BPF KEYCTL PTRACE GETPID | STATUS
#
# WHO is root or user. A value is a number, "pid" for any pid, "a/b" for
# either, or "—" for a line that never comes (the run was killed before).
# STATUS starts with the exit status a shell shows; any words after it are
# the README's.

# Each row as one tab-separated line: its id, setting, who, the four
# values, the status, the package and its measured version.
list_rows() {
  local id setting who values status
  while IFS='|' read -r id setting who values status; do
    read -r id <<<"$id"
    [ -n "$id" ] || continue
    read -r setting <<<"$setting"
    read -r who <<<"$who"
    read -r -a values <<<"$values"
    read -r status <<<"$status"
    printf '%s\t' "$id" "$setting" "$who" "${values[@]}" "$status" "${package:-}"
    printf '%s\n' "${measured:-}"
  done <<<"${rows:-}"
}

if [ "${1:-}" = --rows ]; then
  list_rows | cut -f 2-
  exit 0
fi

# The texts a row's values allow, one for each choice where a value is
# "a/b"; the lines stop at the first "—".
row_texts() {  # BPF KEYCTL PTRACE GETPID
  local texts=("") formats=(
    'bpf_errno=%s (want 1=EPERM)\n' 'keyctl_errno=%s (want 1=EPERM)\n'
    'ptrace_errno=%s (want 1=EPERM)\n' 'getpid=%s errno=0 (want pid>0 errno=0)\n')
  local i value text choice next
  for i in 0 1 2 3; do
    value=${*:i+1:1}
    [ "$value" = — ] && break
    [ "$value" = pid ] && value={pid}
    next=()
    for text in "${texts[@]}"; do
      for choice in ${value//\// }; do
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
