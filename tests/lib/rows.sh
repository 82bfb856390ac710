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
#   from      "npm" for a package from the npm registry, pinned in
#             tests/agents/package-lock.json, rather than Debian's
#   here-only  why a folder measured here has no rows.HOST: the docs say
#             so
#   order     where the tool comes in the matrix
#   varies    the ids of the rows whose answers are the tool's own choice or
#             the kernel's (a default profile, no filter), which another
#             version of the tool or another kernel may change: only these
#             may answer otherwise as a finding. The rest (the project's own
#             profiles and filters, the kill rows) fail on any mismatch.
#   hosts-only  why the rows are measured on the booted hosts alone (a
#             security module that our machines' kernel does not run, a
#             tool their Debian lacks): the folder has no test here; its
#             rows are what the hosts answer, and a host's rows.HOST holds
#             those that answer otherwise there
#   section   "layers" for a security module's rows beside seccomp
#             (AppArmor, Yama, Landlock), which the matrix shows in a
#             section of their own
#   until-boot  a kernel setting, VAR=VALUE, that the commands leave and
#             nothing can set back before the next boot: the test takes it
#             as the one change they may make to the machine, and a booted
#             host runs the folder after everything else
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
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line == "$2:"* ]] || continue
    line=${line#"$2:"}
    printf '%s\n' "${line#"${line%%[! ]*}"}"
  done <"$1"
}

# Every KEY's value in FILE, in the associative array NAME, read at once:
# for a reader of several, where each `$(rows_field ...)` costs a process.
rows_fields() {  # FILE NAME
  local -n rows_fields_into=$2
  local line key
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^([a-z-]+):\ *(.*)$ ]] || continue
    key=${BASH_REMATCH[1]}
    # shellcheck disable=SC2034  # the caller's array
    rows_fields_into["$key"]=${BASH_REMATCH[2]}
  done <"$1"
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
  done < <(while IFS= read -r line || [ -n "$line" ]; do
    [[ $line == \#* || $line != *'|'* ]] || printf '%s\n' "$line"
  done <"$1")
}

# The probe's lines, in the order it prints them, as printf formats: the
# three probes' error numbers, and getpid's result and error number.
probe_formats=('bpf_errno=%s (want 1=EPERM)' 'keyctl_errno=%s (want 1=EPERM)'
  'ptrace_errno=%s (want 1=EPERM)' 'getpid=%s errno=%s (want pid>0 errno=0)')
# What getpid's result is when it fails: -1, as the probe prints it.
failed_result=18446744073709551615
# The largest error number a call can come back with: the kernel's
# MAX_ERRNO.
max_errno=4095

# The probe's lines as patterns for bash's =~, each value a group: made
# once, here, so that reading lines starts no process.
probe_patterns=()
for format in "${probe_formats[@]}"; do
  pattern=""
  while [ -n "$format" ]; do
    case $format in
      %s*) pattern+='(0|[1-9][0-9]*)' format=${format#%s} ;;
      [][\(\).*+?^\$\|{}\\]*) pattern+=\\${format:0:1} format=${format:1} ;;
      *) pattern+=${format:0:1} format=${format:1} ;;
    esac
  done
  probe_patterns+=("^$pattern$")
done
unset format pattern

# The values in FILE, the probe's output, as a row gives them ("-E" for a
# getpid that failed with E), on one line, or in the variable NAME; fails
# where FILE is anything but the probe's lines, in order, whole and well
# formed, each value in range (an error number up to max_errno, a pid above
# 0 and below 2^64): then no version of a tool explains it. A last line
# without its line feed counts as whole, as `$(...)` leaves it.
probe_values() {  # FILE [NAME]
  local i=0 line values=() result error
  while IFS= read -r line || [ -n "$line" ]; do
    [ "$i" -lt 4 ] && [[ $line =~ ${probe_patterns[i]} ]] || return 1
    if [ "$i" -lt 3 ]; then
      [ "${#BASH_REMATCH[1]}" -le 4 ] && [ "${BASH_REMATCH[1]}" -le "$max_errno" ] || return 1
      values+=("${BASH_REMATCH[1]}")
    else
      result=${BASH_REMATCH[1]} error=${BASH_REMATCH[2]}
      [ "${#error}" -le 4 ] && [ "$error" -le "$max_errno" ] || return 1
      if [ "$error" -eq 0 ]; then
        # A pid: above 0, below 2^64: 20 digits at most, and 20-digit ones
        # compared in two halves, which fit a shell's numbers.
        [ "$result" != 0 ] || return 1
        [ "${#result}" -lt 20 ] || { [ "${#result}" -eq 20 ] &&
          ((10#${result:0:10} < 10#${failed_result:0:10} ||
            (10#${result:0:10} == 10#${failed_result:0:10} && 10#${result:10} <= 10#${failed_result:10}))); } ||
          return 1
        values+=("$result")
      else
        [ "$result" = "$failed_result" ] || return 1
        values+=("-$error")
      fi
    fi
    i=$((i + 1))
  done <"$1"
  if [ $# -gt 1 ]; then
    local -n probe_values_into=$2
    # shellcheck disable=SC2034  # the caller's variable
    probe_values_into="${values[*]}"
  else
    echo "${values[*]}"
  fi
}

# Whether SEEN (values as probe_values gives them) are what a row's VALUES
# allow: a number itself, "pid" any pid, "a/b" either, "—" no line (and
# none after it).
values_match() {  # SEEN BPF KEYCTL PTRACE GETPID
  local seen=() i want got choice
  read -r -a seen <<<"$1"
  shift
  for i in 0 1 2 3; do
    want=${*:i+1:1} got=${seen[i]:-}
    if [ "$want" = — ]; then
      [ -z "$got" ]
      return
    fi
    [ -n "$got" ] || return 1
    local -a choices
    IFS=/ read -r -a choices <<<"$want"
    for choice in "${choices[@]}"; do
      [ "$choice" = "$got" ] && continue 2
      [ "$choice" = pid ] && [ "$i" = 3 ] && [ "${got#-}" = "$got" ] && continue 2
    done
    return 1
  done
  [ ${#seen[@]} -le 4 ]
}

# The whole of FILE, to its last byte, in the variable NAME, with the pid
# of a getpid that succeeded as "{pid}" (as row_texts writes a row's "pid").
any_pid() {  # FILE NAME
  local -n any_pid_text=$2
  local rest="" line end
  any_pid_text=""
  IFS= read -r -d '' rest <"$1" || true
  while [ -n "$rest" ]; do
    if [[ $rest == *$'\n'* ]]; then
      line=${rest%%$'\n'*} end=$'\n' rest=${rest#*$'\n'}
    else
      line=$rest end="" rest=""
    fi
    if [[ $line =~ ${probe_patterns[3]} ]] && [ "${BASH_REMATCH[2]}" = 0 ] &&
      [ "${BASH_REMATCH[1]}" != 0 ]; then
      # shellcheck disable=SC2059  # the format is the probe's own line
      printf -v line "${probe_formats[3]}" '{pid}' 0
    fi
    any_pid_text+=$line$end
  done
}

# Whether row ID of the rows file FILE may answer otherwise under another
# version or kernel (its "varies" line names it).
row_varies() {  # FILE ID
  local id
  for id in $(rows_field "$1" varies); do
    [ "$id" = "$2" ] && return 0
  done
  return 1
}

# The texts a row's values allow, one for each choice where a value is
# "a/b", each ended by a NUL; the lines stop at the first "—".
row_texts() {  # BPF KEYCTL PTRACE GETPID
  local texts=("") values
  local i value text choice next choices
  for i in 0 1 2 3; do
    value=${*:i+1:1}
    [ "$value" = — ] && break
    [ "$value" = pid ] && value='{pid}'
    next=()
    IFS=/ read -r -a choices <<<"$value"
    for text in "${texts[@]}"; do
      for choice in "${choices[@]}"; do
        # getpid's line has two values: its result and errno.
        values=("$choice")
        if [ "$i" = 3 ] && [ "${choice#-}" != "$choice" ]; then
          values=("$failed_result" "${choice#-}")
        elif [ "$i" = 3 ]; then
          values+=(0)
        fi
        # shellcheck disable=SC2059  # the formats are the probe's own lines
        next+=("$text$(printf "${probe_formats[i]}" "${values[@]}")"$'\n')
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
