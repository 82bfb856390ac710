# SPDX-License-Identifier: Apache-2.0
# The booted hosts, as tests/hosts/hosts declares them. Sourced.

hosts_table=$(dirname "${BASH_SOURCE[0]}")/../hosts/hosts

# One line for each host, its fields parted by tabs: name, suite, holds,
# doors, compilers, only there; "-" is an empty field.
list_hosts() {
  local name suite holds doors compilers only field
  while IFS='|' read -r name suite holds doors compilers only; do
    for field in name suite holds doors compilers only; do
      read -r "${field?}" <<<"${!field}"
      [ "${!field}" != - ] || printf -v "$field" ''
    done
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$suite" "$holds" "$doors" "$compilers" "$only"
  done < <(grep -v '^#' "$hosts_table" | grep '|')
}

# The hosts' names, one a line.
host_names() {
  list_hosts | cut -f 1
}

# FIELD (name, suite, holds, doors, compilers or only) of the host whose
# KEY (name or suite) is VALUE; fails where no host has it.
host_field() {  # KEY VALUE FIELD
  local -A column=([name]=1 [suite]=2 [holds]=3 [doors]=4 [compilers]=5 [only]=6)
  list_hosts | awk -F'\t' -v k="${column[$1]}" -v v="$2" -v f="${column[$3]}" '
    $k == v { print $f; found = 1; exit } END { exit !found }'
}
