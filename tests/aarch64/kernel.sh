#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The aarch64 probe under Debian's own arm64 kernel: qemu-system-aarch64
# boots it with an initramfs of ours, whose /init (init.cpp) runs the probe,
# and the 32-bit ARM door's probe built beside it (confprobe-arm), which
# the kernel runs by its compat ABI on a processor with AArch32 at EL0
# (qemu's cortex-a57), through its cases under real seccomp filters for
# each one's architecture and writes each case's
# output and ending on the console. This compares them with what each case
# must give. Nothing here needs root.
#
#   kernel.sh AARCH64_PROBE AARCH64_INIT QEMU CACHE_DIR
#
# CACHE_DIR keeps the kernel between runs: the first run fetches Debian
# 12's linux-image-arm64 with apt into it, in an apt state of its own, so
# that the host's dpkg never hears of arm64.
#
# The cases are those of the tests' case list (tests/cases) that run on
# arm64; the list goes into the initramfs for init. What a case must give
# is in the list, or, for the cases that are rows of the matrix, in the
# rows file beside this (as tests/lib/rows.sh describes it). Through the ARM
# door ("arm/NAME") a case gives the same, unless rows.arm beside it says
# otherwise for a row.
source "$(dirname "$0")/../lib/core.sh"
source "$(dirname "$0")/../lib/rows.sh"
source "$(dirname "$0")/../lib/debian.sh"
test_name=aarch64.kernel
rows=$(dirname "$0")/rows
case_list=$(dirname "$0")/../cases
package=$(rows_field "$rows" package)
measured=$(rows_field "$rows" measured)

probe=$1 init=$2 qemu=$3 cache=$4
probe_arm=$(dirname "$probe")/confprobe-arm
work=$(mktemp -d /tmp/confprobe-aarch64.XXXXXX)
trap 'rm -rf "$work"' EXIT

# ---- The kernel -------------------------------------------------------------

# apt for arm64 with lists, status and cache of its own; the host's sources.
apt_arm64() {  # apt-get|apt-cache ARGS...
  private_apt "$cache/apt" arm64 "" "$@"
}

fetch_kernel() {
  [ -f "$cache/vmlinuz" ] && return 0
  mkdir -p "$cache"
  echo "fetching Debian's arm64 kernel into $cache (once per build tree)"
  apt_arm64 apt-get update >"$cache/apt.log" 2>&1 || { tail -n 5 "$cache/apt.log"; return 1; }
  # linux-image-arm64 only depends on the kernel of the day; take that.
  local image
  image=$(apt_arm64 apt-cache depends linux-image-arm64 2>>"$cache/apt.log" |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-arm64\)$/\1/p' | head -n 1)
  [ -n "$image" ] || { echo "no arm64 kernel named by linux-image-arm64"; return 1; }
  (cd "$cache" && apt_arm64 apt-get download "$image" >>"$cache/apt.log" 2>&1) ||
    { tail -n 5 "$cache/apt.log"; return 1; }
  local deb
  deb=$(ls "$cache"/"$image"_*_arm64.deb)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$cache" --wildcards './boot/vmlinuz-*' &&
    mv "$cache"/boot/vmlinuz-* "$cache/vmlinuz" && rmdir "$cache/boot" &&
    basename "$deb" .deb >"$cache/version" && rm -f "$deb"
}

# ---- The initramfs ------------------------------------------------------------

# A newc cpio archive, written here so that no cpio and no root (for the
# console's device node) are needed. Each entry: 110 bytes of header, the
# name and its NUL padded to 4 bytes, the data padded to 4 bytes.
cpio_entry() {  # NAME MODE RDEV_MAJOR RDEV_MINOR [FILE]
  local name=$1 mode=$2 size=0
  [ -n "${5:-}" ] && size=$(stat -c %s "$5")
  printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X' \
    "$((++ino))" "$mode" 0 0 1 0 "$size" 0 0 "$3" "$4" $((${#name} + 1)) 0
  printf '%s\0' "$name"
  head -c $(((4 - (110 + ${#name} + 1) % 4) % 4)) /dev/zero
  if [ -n "${5:-}" ]; then
    cat "$5"
    head -c $(((4 - size % 4) % 4)) /dev/zero
  fi
}

initramfs() {  # -> $work/initrd
  ino=0
  {
    cpio_entry dev $((0040755)) 0 0
    cpio_entry dev/console $((0020600)) 5 1
    cpio_entry dev/full $((0020666)) 1 7
    cpio_entry cases $((0100644)) 0 0 "$case_list"
    cpio_entry init $((0100755)) 0 0 "$init"
    cpio_entry probe $((0100755)) 0 0 "$probe"
    cpio_entry probe-arm $((0100755)) 0 0 "$probe_arm"
    cpio_entry TRAILER!!! 0 0 0
  } >"$work/initrd"
}

# ---- What each case must give -------------------------------------------------

# The probe's lines ("{pid}" for any pid) and how the child ended, for each
# case that runs on arm64, in the list's order; from_row[NAME] is set where
# the case is a row, whose answers are the kernel's measured ones.
declare -A want ending from_row
cases=()
while IFS='|' read -r name where _ _ values end; do
  read -r name <<<"$name"
  # A case of the doors' alone runs here through the ARM door alone.
  doors_only=""
  if [[ " $where " != *" arm64 "* ]]; then
    [[ " $where " == *" doors "* ]] || continue
    doors_only=1
  fi
  [ -n "$doors_only" ] || cases+=("$name")
  read -r values <<<"$values"
  read -r end <<<"$end"
  if [ "$values" = row ]; then
    from_row[$name]=1
    status=
    IFS=$'\t' read -r _ _ _ bpf keyctl ptrace getpid status < <(list_rows "$rows" | awk -F'\t' -v id="$name" '$1 == id')
    [ -n "$status" ] || fail "case $name takes what it gives from a row $name, which $rows does not have"
    values="$bpf $keyctl $ptrace $getpid"
    end="exit $status"
    [ "${status:-0}" -gt 128 ] && end="signal $((status - 128))"
  fi
  # shellcheck disable=SC2086  # the four values, one word each
  want[$name]=$(lines $values)
  ending[$name]=$end
  # Through the ARM door: the same, or the door's row.
  cases+=("arm/$name")
  want[arm/$name]=${want[$name]} ending[arm/$name]=$end
  if [ -n "${from_row[$name]:-}" ] && [ -f "$rows.arm" ]; then
    from_row[arm/$name]=1 status=
    IFS=$'\t' read -r _ _ _ bpf keyctl ptrace getpid status < <(list_rows "$rows.arm" | awk -F'\t' -v id="$name" '$1 == id')
    if [ -n "$status" ]; then
      # shellcheck disable=SC2086
      want[arm/$name]=$(lines $bpf $keyctl $ptrace $getpid)
      ending[arm/$name]="exit $status"
      [ "$status" -gt 128 ] && ending[arm/$name]="signal $((status - 128))"
    fi
  fi
done < <(grep -v '^#' "$case_list" | grep '|')
while IFS=$'\t' read -r id _; do
  [ -n "${from_row[$id]:-}" ] || fail "row $id is no case of $case_list: nothing measures it"
done < <(list_rows "$rows")

# ---- Main -----------------------------------------------------------------------

fetch_kernel || { fail "could not fetch the arm64 kernel"; exit 1; }
initramfs
# qemu's status is 0 even when the kernel panics: only the console counts.
start=$(date +%s%N)
timeout 120 "$qemu" -M virt -cpu cortex-a57 -m 512M -smp 1 -nographic \
  -no-reboot -nic none -kernel "$cache/vmlinuz" -initrd "$work/initrd" \
  -append 'console=ttyAMA0 rdinit=/init panic=-1 quiet' </dev/null |
  tr -d '\r' >"$work/console"
echo "booted $(cat "$cache/version") and powered off in $((($(date +%s%N) - start) / 1000000)) ms"

# The kernel's own lines ("[    1.45] reboot: Power down") may follow.
if [ "$(grep -Ev '^(\[ *[0-9.]+\] .*)?$' "$work/console" | tail -n 1)" != "init: done" ]; then
  fail "the console does not end with init's last line; its end:"
  tail -n 20 "$work/console"
fi
for name in "${cases[@]}"; do
  awk -v n="$name" '$0 == "case " n { on = 1; next } on && /^ended / { exit } on' "$work/console" \
    >"$work/got"
  any_pid "$work/got" got
  got=${got%$'\n'}
  how=$(sed -n "s|^ended $name: ||p" "$work/console")
  if [ "$got" = "${want[$name]}" ] && [ "$how" = "${ending[$name]}" ]; then
    ok "$name ($how)"
  elif [ -n "${from_row[$name]:-}" ] && row_varies "$rows" "$name" && probe_values "$work/got" >/dev/null &&
    [ "$(cat "$cache/version")" != "${package}_${measured}_arm64" ]; then
    # A row that is the kernel's own answer, under another kernel than it
    # was measured with, in the probe's lines: that kernel's answer, not a
    # fault of the probe. A row of the case's own filter answers the same
    # under any kernel.
    finding "row $name gave '${got//$'\n'/ }' and $how; the arm64 kernel here is $(cat "$cache/version"), the rows were measured with ${package}_${measured}"
  else
    fail "$name: ended by '${how:-nothing}', want '${ending[$name]}'"
    printf -- '--- got:\n%s\n--- wanted:\n%s\n' "$got" "${want[$name]}"
  fi
done
passed
