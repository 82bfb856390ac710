# SPDX-License-Identifier: Apache-2.0
# The README's recipe blocks, which the confinement tests run and the man
# page's examples are checked against. Sourced.

# Each ```sh block of README that follows a line "<!-- recipe: NAME -->",
# without the indent of its fence; every recipe's blocks without a NAME.
readme_block() {  # README [NAME]
  awk -v name="${2:-}" '
    { line = $0; sub(/^ +/, "", line) }
    name == "" && line ~ /^<!-- recipe: .* -->$/ { next_block = 1; next }
    name != "" && line == "<!-- recipe: " name " -->" { next_block = 1; next }
    next_block && /^ *```sh$/ { indent = index($0, "`") - 1; inside = 1; next_block = 0; next }
    inside && /^ *```$/ { inside = 0; next }
    inside { print substr($0, indent + 1) }' "$1"
}
