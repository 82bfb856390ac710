#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The confinements' tests on a host as users run it: Debian booted with its
# own kernel, systemd as PID 1, cgroup v2 only and AppArmor, with a login
# user who has subordinate ids and a user manager of its own. qemu boots
# the host from a disk image made from Debian's archive and kept in the
# user's cache folder; guest.sh runs each confinement's test there, as root
# under sudo and as the login user, and reports on a serial port. The
# confinements that run there are those with a rows.HOST file, which says
# what answers otherwise there and the versions measured. The hosts, their
# suites and what their images hold are tests/hosts/hosts.
#
#   host.sh image HOST SOURCE_DIR
#   host.sh HOST SOURCE_DIR BUILD_DIR
#   host.sh quick HOST SOURCE_DIR
#
# The first makes the host's image, if it is not made yet, and no more: the
# test fixture host.HOST.image, so that making it is timed and reported
# apart from the run. The second boots the host and runs the tests there
# (making the image first, if it has to). The third is `make check` as a
# contributor on that release runs it, in a root of the image's files: see
# quick below. BUILD_DIR holds the probe and probe_test. qemu uses KVM where
# /dev/kvm is there and this user may open it, and emulates the processor
# (TCG) otherwise; the output says which.
# CONFPROBE_HOST_FOLDERS, if set, names the confinements to run there (all
# by default); the image is the same. CONFPROBE_HOST_DOORS names the 32-bit
# doors whose passes each confinement's test makes there after the
# commands' own ("none" for none; by default the host's DOORS in
# tests/hosts/hosts, which says why x32 alone, and on one host).
# CONFPROBE_KEEP=1 keeps this run's folder (the
# guest's console and report, and each confinement run's folder, but for
# its layers, brought back from the guest) and names it.
# The image is made once for each set of packages, each version of the
# set-up below (with the coding agents' npm packages as tests/agents pins
# them, which it carries) and each release of the archive's suite (a point
# release makes it anew), keyed by the three; an image whose making did not finish
# is made anew, and images of other keys are removed. Where the archive
# does not answer (no network), the cached image of the same packages and
# set-up serves, whatever its release, and the output says so. A run never
# writes to it: the host boots from a layer over it. A TERM or an INT ends
# the test at once, and the machine or whatever else it was waiting for.
set -uo pipefail
mode=run
case $1 in
  image | quick | quick-inside)
    mode=$1
    shift
    ;;
esac
host=$1 src=$2 build=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/core.sh"
source "$here/../lib/rows.sh"
source "$here/../lib/debian.sh"
source "$here/../lib/hosts.sh"
source "$here/../confinement/plan-file.sh"
source "$here/../lib/fixtures.sh"
test_name=host.$host

declare -A suite=()
suite[$host]=$(host_field name "$host" suite) || { echo "no host $host in $hosts_table"; exit 2; }
[ "$(id -u)" -eq 0 ] || skip_test "making a host's disk image needs root; sudo make check-hosts runs it"

# The confinements whose tests run there, and what the host has: Debian's
# kernel, systemd and AppArmor, a login user's session, what the tests use,
# and the confinements' tools.
folders=() agents=""
packages=(linux-image-amd64 systemd-sysv udev dbus dbus-user-session libpam-systemd
  apparmor sudo procps kmod iproute2 jq python3-jsonschema uidmap rootlesskit strace)
for rows in "$src"/confinements/*/rows."$host"; do
  folder=${rows%/rows.*}
  folders+=("${folder##*/}")
  # The tool's package, and what else the commands need there.
  read -r -a more <<<"$(rows_field "$rows" packages)"
  packages+=("${more[@]}")
  # A tool from the npm registry is in the image as tests/agents pins it.
  if [ "$(rows_field "$folder/rows" from)" = npm ]; then
    agents=$(cat "$src/tests/agents/package-lock.json")
  else
    packages+=("$(rows_field "$folder/rows" package)")
  fi
done
# A contributor's machine of the current release: what scripts/install-test-deps
# asks for there, so that a name the release lacks fails the image, and git,
# which cloned the project. Its image keeps the root it was made from, for
# `make check` in it (quick below).
contributor=()
if [[ " $(host_field name "$host" holds) " == *" contributor "* ]]; then
  mapfile -t contributor < <(bash "$src/scripts/install-test-deps" --list "${suite[$host]}")
  [ ${#contributor[@]} -gt 0 ] || { echo "install-test-deps lists nothing for ${suite[$host]}"; exit 1; }
  packages+=("${contributor[@]}" git)
fi
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/confprobe
work=$(mktemp -d "/tmp/confprobe-$host.XXXXXX")

# What this waits for runs in the background, so that a TERM or an INT is
# taken at once, wherever it comes (bash takes a signal only once a command
# in the foreground has ended), and ends what it was waiting for.
child=""
in_background() {  # COMMAND...
  local status
  "$@" &
  child=$!
  wait "$child"
  status=$?
  child=""
  return "$status"
}
stop() {  # STATUS
  [ -z "$child" ] || kill "$child" 2>/dev/null
  exit "$1"
}
finish() {
  [ -z "$child" ] || kill "$child" 2>/dev/null
  if [ "${CONFPROBE_KEEP:-}" = 1 ] && [ "$mode" = run ]; then
    echo "kept, as CONFPROBE_KEEP asks: $work (the guest's console and report; kept/, each confinement run's folder but its layers)"
  else
    rm -rf "$work"
  fi
}
trap finish EXIT
trap 'stop 143' TERM
trap 'stop 130' INT

# The release of the suite that the archive MIRROR offers now: its date.
archive_release() {  # MIRROR
  mkdir -p "$work/release" && chmod 777 "$work/release"
  /usr/lib/apt/apt-helper download-file "${1%/}/dists/${suite[$host]}/Release" \
    "$work/release/Release" >/dev/null 2>&1 &&
    sed -n 's/^Date: //p' "$work/release/Release"
}

# Makes the host's root in ROOT: a login user, who may use sudo, with
# subordinate ids and lingering (so that its user manager runs from boot);
# no getty on the serial console; and the unit that mounts the input disk
# and runs guest.sh, then powers off.
set_up_root() {  # ROOT
  local root=$1
  chroot "$root" useradd -m -s /bin/bash -u 1000 tester
  grep -q '^tester:' "$root/etc/subuid" || echo 'tester:100000:65536' >>"$root/etc/subuid"
  grep -q '^tester:' "$root/etc/subgid" || echo 'tester:100000:65536' >>"$root/etc/subgid"
  mkdir -p "$root/var/lib/systemd/linger"
  touch "$root/var/lib/systemd/linger/tester"
  echo 'tester ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/tester"
  chmod 440 "$root/etc/sudoers.d/tester"
  echo "$host" >"$root/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$host" >"$root/etc/hosts"
  echo '/dev/vda / ext4 defaults 0 1' >"$root/etc/fstab"
  chroot "$root" systemctl mask serial-getty@ttyS0.service getty@tty1.service >/dev/null 2>&1
  cat >"$root/etc/systemd/system/confprobe-host-test.service" <<'UNIT'
[Unit]
Description=confprobe's host test
After=multi-user.target user@1000.service
[Service]
Type=oneshot
ExecStart=/bin/sh -c 'mount -o ro /dev/vdb /mnt && bash /mnt/tests/hosts/guest.sh'
ExecStopPost=/bin/systemctl --no-block poweroff
[Install]
WantedBy=multi-user.target
UNIT
  chroot "$root" systemctl enable confprobe-host-test.service >/dev/null 2>&1
  # The coding agents' npm packages, where the guest's tests find them
  # (CONFPROBE_AGENTS): a folder that no run's layer hides.
  if [ -n "$agents" ]; then
    mkdir -p "$root/usr/lib/confprobe-agents" &&
      cp -a "$cache/agents/node_modules" "$cache/agents/package.json" "$cache/agents/package-lock.json" \
        "$root/usr/lib/confprobe-agents/"
  fi
}

# The cached image's folder, with disk.img, vmlinuz and initrd.img, in
# `image_dir`.
image() {
  local key dir mirror release="" root start recipe
  # What the image holds but for the release: which image serves when the
  # archive cannot say what its release is now.
  recipe=$(printf '%s\n' "${suite[$host]}" "${packages[@]}" "$(declare -f set_up_root)" "$agents" |
    sha256sum | cut -c 1-16)
  mirror=$(debian_mirror)
  if [ -n "$mirror" ] && in_background archive_release "$mirror" >"$work/release-date"; then
    release=$(cat "$work/release-date")
  fi
  if [ -z "$release" ]; then
    for dir in "$cache/host-$host-"*; do
      if [ -f "$dir/.complete" ] && [ "$(cat "$dir/recipe" 2>/dev/null)" = "$recipe" ]; then
        echo "the archive did not say which release of ${suite[$host]} it offers:" \
          "using the image made for the release of $(cat "$dir/release")"
        image_dir=$dir
        return
      fi
    done
    echo "could not ask the archive which release of ${suite[$host]} it offers," \
      "and no image of this set-up is cached"
    return 1
  fi
  key=$(printf '%s\n' "${suite[$host]}" "$release" "${packages[@]}" "$(declare -f set_up_root)" "$agents" |
    sha256sum | cut -c 1-16)
  dir=$cache/host-$host-$key
  image_dir=$dir
  if [ -f "$dir/.complete" ]; then
    # Images made before these files were kept get them now.
    [ -f "$dir/recipe" ] || echo "$recipe" >"$dir/recipe"
    [ -f "$dir/release" ] || echo "$release" >"$dir/release"
    return
  fi
  rm -rf "$cache/host-$host-"*
  mkdir -p "$dir"
  # The agents' packages that the image carries, installed in the cache by
  # one host's image at a time (the hosts' images are made at once).
  if [ -n "$agents" ]; then
    local lock status=0
    exec {lock}>"$cache/agents.lock"
    while ! flock -n "$lock"; do in_background sleep 1; done
    in_background agents_install "$cache/agents" >"$dir/agents.log" 2>&1 || status=1
    exec {lock}>&-
    [ "$status" -eq 0 ] || { tail -n 20 "$dir/agents.log"; return 1; }
  fi
  echo "$recipe" >"$dir/recipe"
  echo "$release" >"$dir/release"
  root=$work/root
  start=$SECONDS
  echo "making $host's image in $dir (once)"
  # mmdebstrap mounts /proc, /sys and /dev in the root while it works: in
  # a mount namespace of its own, with a /run of its own, nobody else sees
  # them.
  if ! in_background bash "$here/../confinement/enter.sh" --tmpfs /run -- mmdebstrap --variant=minbase \
    --include="$(IFS=,; echo "${packages[*]}")" "${suite[$host]}" "$root" "$mirror" \
    >"$dir/make.log" 2>&1; then
    tail -n 20 "$dir/make.log"
    return 1
  fi
  set_up_root "$root"
  cp "$root"/boot/vmlinuz-* "$dir/vmlinuz" && cp "$root"/boot/initrd.img-* "$dir/initrd.img" &&
    chroot "$root" dpkg-query -W >"$dir/packages" &&
    in_background mkfs.ext4 -q -L root -d "$root" "$dir/disk.img" 16G >>"$dir/make.log" 2>&1 || return 1
  if [ ${#contributor[@]} -gt 0 ]; then
    mv "$root" "$dir/root"
  else
    rm -rf "$root"
  fi
  touch "$dir/.complete"
  echo "made in $((SECONDS - start)) s"
}

# ---- Main ---------------------------------------------------------------------

# `make check` as a contributor on the host's release runs it, but for the
# tests that need the network (the arm64 kernel's download, the examples'
# npm packages), a machine's own runtimes and daemons (the confinements),
# or root: in the image's root, through an overlay whose writes go to this
# run's folder, in mount, pid and network namespaces of its own, as a uid
# that nothing uses, from a copy of the source (the files git knows of, and
# its history for make dist). Its install-test-deps must find all it asks
# for there; ctest must run some tests, and pass them all.
quick_inside() {  # ROOT SOURCE_DIR WORK UID
  local root=$1 src=$2 work=$3 uid=$4 merged=$3/merged home=/home/contributor
  overlay_root "$root" "$work" && mount -n -t sysfs -o ro sysfs "$merged/sys" &&
    mount -n -t tmpfs tmpfs "$merged/dev/shm" && mount -n -t tmpfs tmpfs "$merged/tmp" &&
    mount -n -t tmpfs tmpfs "$merged/run" || return 1
  ip link set lo up
  echo "contributor:x:$uid:$uid::$home:/bin/bash" >>"$merged/etc/passwd"
  echo "contributor:x:$uid:" >>"$merged/etc/group"
  mkdir -p "$merged$home/confprobe"
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    tar -C "$src" --null -T - -cf - | tar -C "$merged$home/confprobe" -xf - &&
    cp -a "$src/.git" "$merged$home/confprobe/" && chown -R "$uid:$uid" "$merged$home" || return 1
  # The root becomes this namespace's root, not a chroot, so that the probe's
  # cases may make user namespaces as on a machine of that release.
  mkdir "$merged/.old-root" && cd "$merged" && pivot_root . .old-root && cd / &&
    umount -l /.old-root || return 1
  # compilers.machine would build with Debian 13's compilers, which
  # compilers.debian13 builds with already, in a Debian 13 root of its own.
  setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all \
    env -i HOME="$home" USER=contributor LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin bash -c '
      cd ~/confprobe && bash scripts/install-test-deps && cmake --preset check >/dev/null &&
        cmake --build --preset check >/dev/null &&
        ctest --preset check --output-on-failure --no-tests=error -LE "^(host|root|confinement|network)$" \
          -E "^(aarch64[.]kernel|compilers[.]machine)$"'
}

if [ "$mode" = quick-inside ]; then
  trap - EXIT
  rm -rf "$work"
  quick_inside "$3" "$src" "$4" "$5"
  exit
fi
image_dir=""
image || { fail "could not make $host's image"; exit 1; }
dir=$image_dir
if [ "$mode" = image ]; then
  ok "$host's image is $dir"
  exit 0
fi
if [ "$mode" = quick ]; then
  [ -d "$dir/root" ] || { fail "$host's image keeps no root to run make check in"; exit 1; }
  source "$here/../lib/user.sh"
  uid=$(unused_uid 73000) || { fail "no unused uid from 73000 to 73999"; exit 1; }
  echo "make check in $host's root (Debian $(cat "$dir/root/etc/debian_version")), as uid $uid"
  if in_background unshare --mount --propagation private --pid --fork --kill-child --net -- \
    bash "$0" quick-inside "$host" "$src" "$dir/root" "$work" "$uid"; then
    ok "make check on $host as a contributor runs it"
  else
    fail "make check fails on $host as a contributor runs it"
  fi
  passed
  exit
fi

# The input disk: the tests, the confinements, the scripts, the record's
# schema, CMakeLists.txt (the version the image is tagged with) and the
# installed probe; probe_test, and the aarch64 probe and runner for the
# image test.
input=$work/input
mkdir -p "$input"
cp -r "$src/tests" "$src/confinements" "$src/scripts" "$src/schema" "$src/Containerfile" "$src/CMakeLists.txt" "$input/"
cmake --install "$build" --prefix "$input/installed" >/dev/null || exit 1
cp "$build/tests/probe_test" "$input/" || exit 1
mkdir -p "$input/aarch64" &&
  cp "$build/tests/aarch64/confprobe" "$build/tests/aarch64/confprobe-verdict" \
    "$build/tests/aarch64/confprobe-arm" "$input/aarch64/" || exit 1
if [ -n "${CONFPROBE_HOST_FOLDERS:-}" ]; then
  read -r -a folders <<<"$CONFPROBE_HOST_FOLDERS"
fi
# The tests' pause program (the CRI's pods', Incus's and LXD's init), and
# the CRI's api.proto, which the booted host cannot fetch: it has no
# network.
cp "$build/tests/cri-pause" "$input/" || exit 1
if [[ " ${folders[*]} " == *" kubernetes-cri "* ]]; then
  in_background bash "$src/tests/cri/api.sh" "$cache/cri-api" >"$work/api" &&
    cp "$(cat "$work/api")" "$input/cri-api.proto" || exit 1
fi
# A folder whose commands leave a setting until the next boot (Yama's
# ptrace scope at 3, which changes every later ptrace) runs after
# everything else.
# Each as whom it runs: root and the login user, but a folder whose rows
# are all a user's as the login user alone. Root's run would measure those
# rows again under an unused uid and with no login, as `make check` as root
# does on our machines; here it doubled the cost of a coding agent's folder
# (each of its runs about a minute under TCG).
first=() last=()
for name in "${folders[@]}"; do
  who="user"
  while IFS=$'\t' read -r _ _ row_who _; do
    [ "$row_who" != root ] || who="root user"
  done < <(list_rows "$src/confinements/$name/rows" "$src/confinements/$name/rows.$host")
  if [ -n "$(rows_field "$src/confinements/$name/rows" until-boot)" ]; then
    last+=("$name $who")
  else
    first+=("$name $who")
  fi
done
[ ${#first[@]} -eq 0 ] || printf '%s\n' "${first[@]}" >"$input/folders"
[ ${#last[@]} -eq 0 ] || printf '%s\n' "${last[@]}" >"$input/folders-last"
touch "$input/folders" "$input/folders-last"
echo "$host" >"$input/host"
[ "${CONFPROBE_KEEP:-}" != 1 ] || touch "$input/keep"
echo "${CONFPROBE_HOST_DOORS-$(host_field name "$host" doors)}" >"$input/doors"
in_background mkfs.ext4 -q -d "$input" "$work/input.img" 64M >/dev/null || exit 1

# How long qemu with ACCEL takes to run a boot sector that ends the machine
# at once (its first instructions write 0x2a to the isa-debug-exit port,
# which makes qemu exit with (0x2a << 1) | 1), in ms, in `boot_ms`; nothing
# if it fails.
boot_sector() {  # ACCEL
  local start status
  boot_ms=""
  [ -f "$work/exit.img" ] || {
    printf '\xb0\x2a\xe6\xf4\xf4\xeb\xfe' # mov al,0x2a; out 0xf4,al; hlt; jmp $
    head -c 503 /dev/zero
    printf '\x55\xaa' # the boot signature
  } >"$work/exit.img"
  start=$(date +%s%N)
  in_background timeout 20 qemu-system-x86_64 -accel "$1" -M pc -nodefaults -display none \
    -device isa-debug-exit,iobase=0xf4,iosize=4 \
    -drive "file=$work/exit.img,format=raw,if=ide" >/dev/null 2>&1
  status=$?
  [ "$status" -ne 85 ] || boot_ms=$((($(date +%s%N) - start) / 1000000))
}

# KVM where /dev/kvm is there, may be opened and runs a guest about as fast
# as emulation at least; TCG otherwise. A KVM nested in a virtual machine
# can be far slower than TCG: on ours, the boot sector takes 3.5 s under
# KVM and 0.1 s under TCG, and Debian did not reach its console in 16
# minutes under KVM.
# Under TCG a guest's second processor buys it little, while the emulator's
# threads for it take more of the host's: alone, a guest of two keeps 1.3
# to 1.9 of our two cores busy and runs a test no faster than a guest of
# one, which keeps one busy. The hosts run at once, so each gets its share
# of the host's cores for its processors, at least one and at most two.
cpus=$(($(nproc) / $(host_names | grep -c .)))
[ "$cpus" -ge 1 ] || cpus=1
[ "$cpus" -le 2 ] || cpus=2
accel=(-accel tcg -cpu max)
how="TCG, the processor emulated: no /dev/kvm that $(id -un) may open"
if { : <>/dev/kvm; } 2>/dev/null; then
  boot_sector kvm
  kvm_ms=$boot_ms
  boot_sector tcg
  tcg_ms=$boot_ms
  if [ -z "$kvm_ms" ]; then
    how="TCG, the processor emulated: KVM failed to run a boot sector"
  elif [ -n "$tcg_ms" ] && [ "$kvm_ms" -gt $((2 * tcg_ms + 500)) ]; then
    how="TCG, the processor emulated: KVM ran a boot sector in $kvm_ms ms, TCG in $tcg_ms ms"
  else
    accel=(-accel kvm -cpu host)
    cpus=2
    how="KVM (a boot sector in $kvm_ms ms; TCG: ${tcg_ms:-failed} ms)"
  fi
fi
echo "booting $host with $how; processors: $cpus"
# Under TCG, the guest kernel sometimes oopses while it patches its own code
# at boot (an int3 left in the idle loop): an emulator fault before any test
# ran. An oops ends the machine at once (oops=panic, panic=-1, -no-reboot),
# and such a machine is booted again from a fresh disk, at most twice more;
# a panic after a test began fails the host. syscall.x32=y turns on the x32
# ABI, which Debian's kernels build in and leave off, so that the probe's
# x32 door is measured there.
boot() {
  rm -f "$work/layer.qcow2" "$work/console" "$work/results"
  qemu-img create -q -f qcow2 -b "$dir/disk.img" -F raw "$work/layer.qcow2" || exit 1
  in_background timeout 2400 qemu-system-x86_64 "${accel[@]}" -m 3G -smp "$cpus" -nic none -no-reboot \
    -display none -monitor none -serial "file:$work/console" -serial "file:$work/results" \
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
    -append 'root=/dev/vda rw console=ttyS0 quiet oops=panic panic=-1 syscall.x32=y' \
    -drive "file=$work/layer.qcow2,if=virtio,format=qcow2" \
    -drive "file=$work/input.img,if=virtio,format=raw,readonly=on" </dev/null
}
for attempt in 1 2 3; do
  start=$SECONDS
  boot
  echo "booted $host, ran and powered off in $((SECONDS - start)) s"
  if ! grep -q 'Kernel panic' "$work/console" || grep -q '^run ' "$work/results" ||
    [ "$attempt" -eq 3 ]; then
    break
  fi
  echo "$host's kernel panicked before any test ran, booting it again; its words:"
  grep -m 4 -E 'Oops|RIP: 0010|Kernel panic' "$work/console"
done

tr -d '\r' <"$work/results" >"$work/report"
sed -n 's/^machine /the host: /p' "$work/report"
if ! grep -qx 'guest: done' "$work/report"; then
  fail "the host did not finish; its console's end:"
  tail -n 30 "$work/console"
fi
# What guest.sh runs: each folder's test as whom /mnt/folders says (root
# and the user, or the user alone), probe_test as both, the image test as
# root, then the folders that must come last.
# Nothing may skip there but what the plan of a folder's test says skips
# for that user in a login with a user manager, as the host's is (as a
# rule, a user's run of a folder whose rows are all root's or whose set-up
# needs root in the user's namespaces); a skip elsewhere would pass as
# measured.
runs=()
for entry in "${first[@]}" "probe_test root user" "image root" "${last[@]}"; do
  read -r name whom <<<"$entry"
  for as in $whom; do runs+=("$name $as"); done
done
# Why the plan of NAME's test, made as AS in a login on this host, skips
# it; fails where it does not, or NAME is no confinement. After a tab,
# "nothing" where the folder has no rows of AS's (root's rows, where a
# user's run skips; a user's, where root's does), which the other run
# measures: nothing that AS would run was skipped. Else "rows".
may_skip() {  # NAME AS
  local plan=$work/plans/$1-$2
  [ -d "$src/confinements/$1" ] || return 1
  mkdir -p "$plan"
  bash "$src/tests/confinement/plan.sh" "$src/confinements/$1" "$plan" --host "$host" \
    --invoker "$2" --session login >/dev/null || return 1
  (
    plan_load "$plan/plan" && [ -n "$plan_skip_test" ] || exit 1
    what=nothing
    # shellcheck disable=SC2154  # plan_load's
    [[ " ${plan_row_who[*]} " != *" $2 "* ]] || what=rows
    printf '%s\t%s\n' "$plan_skip_test" "$what"
  )
}
for run in "${runs[@]}"; do
  read -r name as <<<"$run"
  took=$(sed -n "s/^took $name $as: //p" "$work/report")
  echo "--- $name, as $as${took:+ ($took)}"
  # The guest's report lines are details here: this test's own line below
  # says what the run came to, once. Its failures and findings stay report
  # lines, for the summary to name.
  sed -n "/^run $name $as\$/,/^ended $name $as: /p" "$work/report" | sed '1d;$d' |
    grep -v '^kept-folder ' | sed 's/^skip /  skipped: /'
  # A kept run's folder, brought back from the guest.
  kept=$(sed -n "/^run $name $as\$/,/^ended $name $as: /s/^kept-folder //p" "$work/report")
  if [ -n "$kept" ]; then
    mkdir -p "$work/kept/$name-$as"
    base64 -d <<<"$kept" | tar -C "$work/kept/$name-$as" -xzf - || fail "could not bring back the kept folder of $name as $as"
  fi
  status=$(sed -n "s/^ended $name $as: //p" "$work/report")
  if [ "$status" = 77 ] && said=$(may_skip "$name" "$as"); then
    IFS=$'\t' read -r why what <<<"$said"
    if [ "$what" = nothing ]; then
      ok "$name as $as: nothing of its rows is $as's ($why)"
    else
      skip "$name as $as: $why"
    fi
  elif [ "$status" = 77 ]; then
    fail "$name as $as skipped, where its plan says it runs"
  elif [ "$status" != 0 ]; then
    fail "$name as $as: status ${status:-none}"
  else
    ok "$name as $as${took:+ ($took)}"
  fi
done
passed
