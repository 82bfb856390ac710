#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The docs' "refused by" cells: which layer `make docs` names for each kind
# of answer, what a rows file's `answered-by` changes, a host that answers
# otherwise, and an `answered-by` that names no row or no layer, which must
# fail. It runs scripts/docs on a tree of one small folder of its own.
#
#   layers.sh SOURCE_DIR
set -uo pipefail
src=$1
test_name=doc.layers
work=$(mktemp -d /tmp/confprobe-doc-layers.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$src/tests/lib/core.sh"

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/tests/lib" "$tree/tests/confinement" "$tree/tests/aarch64" "$tree/docs" \
  "$tree/tests/hosts" "$tree/confinements/demo"
cp "$src/scripts/docs" "$tree/scripts/"
cp "$src"/tests/lib/{rows,podman,fixtures,debian,hosts}.sh "$tree/tests/lib/"
cp "$src/tests/hosts/hosts" "$tree/tests/hosts/"
cp "$src"/tests/confinement/{plan,plan-file,hooks}.sh "$tree/tests/confinement/"
cp "$src/tests/aarch64/rows" "$tree/tests/aarch64/"
for marker in 'matrix: every row of confinements/*/rows' 'hosts: every confinements/*/rows.HOST' \
  'doors: every confinements/*/rows.DOOR' \
  'hosts-only: the tools measured on the hosts alone' \
  'layers: the security modules, measured on the hosts alone' 'arm64 matrix: the rows of tests/aarch64/rows'; do
  printf '<!-- %s -->\n<!-- end -->\n' "$marker"
done >"$tree/docs/matrix.md"
printf '<!-- rows: demo/filter -->\n<!-- end -->\n' >"$tree/README.md"
demo=$tree/confinements/demo
echo 'Demo.' >"$demo/notes.md"
printf '# row: %s\ntrue\n' filter kill lsm yama either none >"$demo/commands.sh"
write_rows() {  # ANSWERED_BY HOST_ANSWERED_BY
  cat >"$demo/rows" <<ROWS
title: Demo
package: demo
binary: demo
measured: 1
order: 1
answered-by: $1
# id | tool and setting | run as | bpf keyctl ptrace getpid | status
filter | a filter's EPERM        | root | 1 1 1 pid    | 0
kill   | a filter's kill        | root | 1 1 — —      | 159
lsm    | EACCES                 | root | 22 22 13 pid | 0
yama   | EPERM, said to be Yama | root | 22 22 1 pid  | 0
either | EPERM or not           | root | 22 22 1/0 pid | 0
none   | nothing refused        | root | 22 22 0 pid  | 0
ROWS
  cat >"$demo/rows.debian12" <<ROWS
host: Debian 12
kernel: linux 6.1
measured: 1
answered-by: $2
# id | tool and setting | run as | bpf keyctl ptrace getpid | status
yama | EPERM, said to be Yama | root | 1 22 1 pid | 0
none | nothing refused        | root | 1 22 0 pid | 0
ROWS
}

# ID | WHAT THE "refused by" CELL OF ITS ROW ON THE RECIPE PAGE SAYS
cells=(
  "filter | seccomp"
  "kill | seccomp"
  "lsm | AppArmor"
  "yama | Yama; Debian 12: capabilities (bpf), Yama (ptrace)"
  "either | the kernel"
  "none | none; Debian 12: capabilities"
)
write_rows 'yama:ptrace=Yama either:*=kernel' 'yama:bpf=capabilities none:bpf=capabilities'
if ! bash "$tree/scripts/docs" >"$work/out" 2>&1; then
  fail "make docs on the demo folder: it failed"
  cat "$work/out"
else
  for case in "${cells[@]}"; do
    id=${case%% | *} want=${case#* | }
    seen=$(awk -F' [|] ' -v id="| \`$id\`" '$1 == id { print $(NF); exit }' "$tree/docs/recipes/demo.md")
    seen=${seen% |}
    if [ "$seen" = "$want" ]; then
      ok "row $id: refused by $want"
    else
      fail "row $id: refused by \"$seen\", want \"$want\""
    fi
  done
fi

# ANSWERED_BY | HOST'S ANSWERED_BY | WHAT THE ERROR SAYS
wrongs=(
  "yama:ptrace=Yama yam:ptrace=Yama | | answered-by: yam:ptrace=Yama names no row"
  "yama:ptrace=Yarna | | answered-by: yama:ptrace=Yarna is not ID:CALL=LAYER"
  "yama:getpid=Yama | | answered-by: yama:getpid=Yama is not ID:CALL=LAYER"
  " | nne:bpf=capabilities | rows.debian12: answered-by: nne:bpf=capabilities names no row"
)
for case in "${wrongs[@]}"; do
  IFS='|' read -r base host want <<<"$case"
  write_rows "$base" "$host"
  base=${base% } host=${host% } want=${want# }
  what="answered-by \"$base\""
  [ -z "${host# }" ] || what+=", on Debian 12 \"${host# }\""
  if bash "$tree/scripts/docs" >"$work/out" 2>&1; then
    fail "$what: make docs passed; want it to fail: $want"
  elif ! grep -qF -- "$want" "$work/out"; then
    fail "$what: make docs failed, but without \"$want\""
    cat "$work/out"
  else
    ok "$what: make docs fails: $want"
  fi
done
passed
