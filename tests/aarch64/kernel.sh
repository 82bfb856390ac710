#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The aarch64 probe under Debian's own arm64 kernel: qemu-system-aarch64
# boots it with an initramfs of ours, whose /init (init.cpp) runs the probe
# through its cases under real arm64 seccomp filters and writes each case's
# output and ending on the console. This compares them with what each case
# must give. Nothing here needs root.
#
#   kernel.sh AARCH64_PROBE AARCH64_INIT QEMU CACHE_DIR
#
# CACHE_DIR keeps the kernel between runs: the first run fetches Debian
# 12's linux-image-arm64 with apt into it, in an apt state of its own, so
# that the host's dpkg never hears of arm64.
#
# The cases that are rows of the matrix are in the rows file beside this
# (as tests/lib/rows.sh describes it); the rest, the standard-output
# corners, are checked below. The ids are init.cpp's case names.
source "$(dirname "$0")/../lib/rows.sh"
rows=$(dirname "$0")/rows
package=$(rows_field "$rows" package)
measured=$(rows_field "$rows" measured)

probe=$1 init=$2 qemu=$3 cache=$4
work=$(mktemp -d /tmp/confprobe-aarch64.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  failures=$((failures + 1))
  printf 'FAIL aarch64.kernel: %s\n' "$*"
}

# ---- The kernel -------------------------------------------------------------

# apt for arm64 with lists, status and cache of its own; the host's sources.
apt_arm64() {  # apt-get|apt-cache ARGS...
  local tool=$1 state=$cache/apt
  shift
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  touch "$state/status"
  "$tool" -q -o APT::Architecture=arm64 -o APT::Architectures::=arm64 \
    -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status" \
    -o Dir::Cache="$state/cache" -o Debug::NoLocking=1 \
    -o APT::Sandbox::User="$(id -un)" "$@"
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
    cpio_entry init $((0100755)) 0 0 "$init"
    cpio_entry probe $((0100755)) 0 0 "$probe"
    cpio_entry TRAILER!!! 0 0 0
  } >"$work/initrd"
}

# ---- What each case must give -------------------------------------------------

# The probe's lines ("{pid}" for any pid) and how the child ended: the rows',
# and the cases that are no row, as the native case table has them.
declare -A want ending
while IFS=$'\t' read -r id _ _ bpf keyctl ptrace getpid status; do
  want[$id]=$(lines "$bpf" "$keyctl" "$ptrace" "$getpid")
  ending[$id]="exit $status"
  [ "$status" -gt 128 ] && ending[$id]="signal $((status - 128))"
done < <(list_rows "$rows")
want[getpid-refused]=$(lines 1 1 1 —; echo
  echo 'getpid=18446744073709551615 errno=13 (want pid>0 errno=0)')
ending[getpid-refused]="exit 0"
want[full-nonblocking-output]=${want[eperm]}
ending[full-nonblocking-output]="exit 0"
# A probe that went on after the broken pipe would die at keyctl, of SIGSYS;
# one that signalled the bystander beside it would show the bystander's line.
for state in default ignored blocked; do
  for name in broken-pipe-$state broken-pipe-getpid-eperm-$state broken-pipe-getpid-enoent-$state; do
    want[$name]=
    ending[$name]="signal 13"
  done
  # As its pid namespace's first process, the probe cannot die by SIGPIPE.
  want[broken-pipe-as-pid1-$state]=
  ending[broken-pipe-as-pid1-$state]="exit 141"
done
cases=(plain eperm kill-keyctl kill-ptrace strictest-allowlist getpid-refused
  broken-pipe-{default,ignored,blocked} broken-pipe-getpid-{eperm,enoent}-{default,ignored,blocked}
  broken-pipe-as-pid1-{default,ignored,blocked} full-nonblocking-output unprivileged)

# ---- Main -----------------------------------------------------------------------

[ -z "${CONFPROBE_FINDINGS:-}" ] || rm -f "$CONFPROBE_FINDINGS/aarch64.kernel"
fetch_kernel || { echo "could not fetch the arm64 kernel"; exit 1; }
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
  got=$(awk -v n="$name" '$0 == "case " n { on = 1; next } on && /^ended / { exit } on' "$work/console" |
    sed -E 's/^getpid=[1-9][0-9]* errno=0 /getpid={pid} errno=0 /')
  how=$(sed -n "s/^ended $name: //p" "$work/console")
  if [ "$got" = "${want[$name]}" ] && [ "$how" = "${ending[$name]}" ]; then
    printf 'ok   %s (%s)\n' "$name" "$how"
  elif [ "$(cat "$cache/version")" != "${package}_${measured}_arm64" ]; then
    # Another kernel than the rows were measured with: its answer, not a
    # fault of the probe.
    note="the arm64 kernel here is $(cat "$cache/version"), the rows were measured with ${package}_${measured}; case $name gave '${got//$'\n'/ }' and $how"
    printf 'FINDING aarch64.kernel: %s\n' "$note"
    [ -z "${CONFPROBE_FINDINGS:-}" ] || printf 'aarch64.kernel: %s\n' "$note" >>"$CONFPROBE_FINDINGS/aarch64.kernel"
  else
    fail "$name: ended by '${how:-nothing}', want '${ending[$name]}'"
    printf -- '--- got:\n%s\n--- wanted:\n%s\n' "$got" "${want[$name]}"
  fi
done
[ "$failures" -eq 0 ]
