#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `make dist`, as a release would run it: twice, from two clones of the
# commit in different folders, under different settings (see below), which
# must give the same bytes; then the
# files themselves: their checksums, both Debian packages under lintian,
# the package for this machine installed into a throwaway root with a dpkg
# database of its own (the host's is never touched), run and removed, the
# other one's contents and architecture, and the image archive's platforms,
# binaries and labels. As root, also as a user takes them: the package
# installed with apt, the archive loaded by podman, in namespaces of the
# test's own; as anyone, the archive inspected by skopeo.
#
#   dist.sh SOURCE_DIR
#
# As root, the test runs in a mount namespace of its own with a layer over
# /tmp and /var/tmp, and what the tools wrote there must be nothing but
# what lintian (2.116) leaves at each run whatever TMPDIR says, a cache
# file /tmp/mldbm-elf-*, which goes with the layer. Without root, /tmp is
# compared before and after, and lintian's file is taken away.
set -uo pipefail
src=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/oci.sh"
source "$here/lib/machine.sh"
source "$here/lib/rows.sh"
source "$here/lib/podman.sh"
source "$here/lib/core.sh"
test_name=dist

if [ "${2:-}" = --inside ]; then
  work=$3
elif [ "$(id -u)" -eq 0 ]; then
  work=$(mktemp -d /tmp/confprobe-disttest.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  bash "$here/confinement/enter.sh" --layer /tmp "$work/layers" --layer /var/tmp "$work/layers" \
    --keep "$work" -- bash "$0" "$src" --inside "$work"
  status=$?
  left=$(written "$work/layers" | grep -v '^/tmp/mldbm-elf-')
  if [ -n "$left" ]; then
    fail "left in /tmp or /var/tmp:"
    printf '%s\n' "$left"
    status=1
  fi
  exit $status
else
  work=$(mktemp -d /tmp/confprobe-disttest.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  tmp_before=$(ls -A /tmp)
fi

# Whether COMMAND printed the probe's four lines, whole and well formed.
prints_lines() {  # COMMAND...
  local out values
  out=$("$@") && values=$(probe_values <(printf '%s\n' "$out")) && [ "$(wc -w <<<"$values")" = 4 ]
}

# Whether confprobe-verdict in BIN reads what confprobe in BIN prints: a
# verdict, exit 0 or 1, not 2 (not the probe's lines). RUNNER, if any,
# runs the pipeline.
verdict_reads() {  # BIN [RUNNER...]
  local bin=$1
  shift
  # shellcheck disable=SC2016  # sh's words, for sh to expand
  "$@" sh -c '"$1/confprobe" | "$1/confprobe-verdict"; [ $? -le 1 ]' sh "$bin" >/dev/null
}

# lintian, and without a layer, away with the cache file it left.
lintian_run() {
  local before status
  [ -z "${tmp_before:-}" ] || before=$(ls /tmp)
  lintian "$@"
  status=$?
  if [ -n "${tmp_before:-}" ]; then
    comm -13 <(echo "$before") <(ls /tmp) | grep '^mldbm-elf-' | sed 's|^|/tmp/|' | xargs -r rm -f
  fi
  return $status
}

version=$(sed -n 's/^project(confprobe VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
# The second run differs from the first in what differs between machines:
# the folder, the time zone, the locale, the umask and, as root, in a UTS
# namespace of its own, the host name. (The date is the commit's, from
# SOURCE_DATE_EPOCH, which no clock changes.)
elsewhere=(env TZ=Pacific/Kiritimati LANG=C.UTF-8 LC_ALL=C.UTF-8 LC_TIME=POSIX)
if [ "$(id -u)" -eq 0 ]; then
  elsewhere=(unshare -u sh -c 'hostname confprobe-elsewhere && exec "$@"' sh "${elsewhere[@]}")
fi
# The two runs at once: each spends its time in the compilers.
declare -A making=()
for copy in a bb; do
  run=(bash)
  [ "$copy" = a ] || run=("${elsewhere[@]}" sh -c 'umask 077 && exec bash "$@"' sh)
  { git clone -q "$src" "$work/$copy" &&
    git -C "$work/$copy" checkout -q "$(git -C "$src" rev-parse HEAD)" &&
    "${run[@]}" "$work/$copy/scripts/dist"; } >"$work/$copy.log" 2>&1 &
  making[$copy]=$!
done
for copy in a bb; do
  if ! wait "${making[$copy]}"; then
    fail "make dist in $copy:"
    tail -n 20 "$work/$copy.log"
    exit 1
  fi
done
dist=$work/a/dist
if cmp -s "$dist/SHA256SUMS" "$work/bb/dist/SHA256SUMS"; then
  ok "two runs in two folders, time zones, locales, umasks and host names give the same files"
else
  fail "two runs differ:"
  diff "$dist/SHA256SUMS" "$work/bb/dist/SHA256SUMS"
fi
if (cd "$dist" && sha256sum --quiet -c SHA256SUMS); then ok "SHA256SUMS holds"; else fail "SHA256SUMS does not hold"; fi
cat "$dist/SHA256SUMS"

# ---- The packages -----------------------------------------------------------------

for arch in amd64 arm64; do
  deb=$dist/confprobe_${version}-1_$arch.deb
  if said=$(lintian_run --fail-on error,warning "$deb" 2>&1); then
    ok "lintian has no error or warning for $(basename "$deb")"
  else
    fail "lintian on $(basename "$deb"):"
    echo "$said"
  fi
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
  # The listing is read whole: a grep that stops at the first match would
  # leave dpkg-deb writing into a closed pipe.
  listing=$(dpkg-deb -c "$deb")
  for path in ./usr/bin/confprobe ./usr/share/man/man1/confprobe.1.gz \
    ./usr/bin/confprobe-verdict ./usr/share/man/man1/confprobe-verdict.1.gz \
    ./usr/share/doc/confprobe/copyright ./usr/share/confprobe/confprobe-eperm.json \
    ./usr/share/confprobe/confprobe-record.schema.json; do
    grep -q " $path$" <<<"$listing" || fail "$(basename "$deb") lacks $path"
  done
  # The binaries in it, and the release's own, are those for its
  # architecture.
  for program in confprobe confprobe-verdict; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/bin/$program" >"$work/elf"
    got="$(elf_machine "$work/elf") $(elf_machine "$dist/$program-$version-$(uname_of "$arch")")"
    if [ "$got" = "$(elf_machine_of "$arch") $(elf_machine_of "$arch")" ]; then
      ok "$(basename "$deb")'s $program, and the release's, are ELFs for $arch"
    else
      fail "$(basename "$deb")'s $program and the release's have ELF machines $got, not $(elf_machine_of "$arch")"
    fi
  done
  # ... and the probes of the 32-bit doors into its kernel, with their man
  # page, the probe's.
  for program in $(doors_of "$arch"); do
    want=$(elf_class_machine_of_door "$program")
    grep -q " ./usr/share/man/man1/$program.1.gz -> confprobe.1.gz$" <<<"$listing" ||
      fail "$(basename "$deb") lacks the page ./usr/share/man/man1/$program.1.gz"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/bin/$program" >"$work/elf"
    got="$(elf_class_machine "$work/elf"), $(elf_class_machine "$dist/$program-$version-$(uname_of "$arch")")"
    if [ "$got" = "$want, $want" ]; then
      ok "$(basename "$deb")'s $program, and the release's, are ELFs of class and machine $want"
    else
      fail "$(basename "$deb")'s $program and the release's have ELF class and machine $got, not $want"
    fi
  done
done
# The release's binaries for this machine, as downloaded: the verdict
# reads the probe's lines.
release=$work/release
mkdir -p "$release"
for program in confprobe confprobe-verdict; do
  cp "$dist/$program-$version-$(uname -m)" "$release/$program"
done
if verdict_reads "$release"; then
  ok "the release's confprobe-verdict reads the release's confprobe"
else
  fail "the release's confprobe-verdict does not read the release's confprobe: $("$release/confprobe" | "$release/confprobe-verdict" 2>&1)"
fi

# This machine's package, in a root and a dpkg database of their own.
host_dpkg=$(md5sum /var/lib/dpkg/status)
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
deb=$dist/confprobe_${version}-1_$(dpkg --print-architecture).deb
nonroot=()
[ "$(id -u)" -eq 0 ] || nonroot=(--force-not-root)
# dpkg will not start without ldconfig and start-stop-daemon on the PATH,
# and a user's PATH on Debian has no /usr/sbin and /sbin, where they are.
dpkg() { PATH="$PATH:/usr/sbin:/sbin" command dpkg "$@"; }
if dpkg "${nonroot[@]}" --root="$root" --log="$root/dpkg.log" -i "$deb" >"$work/dpkg.log" 2>&1; then
  if prints_lines "$root/usr/bin/confprobe" && verdict_reads "$root/usr/bin" &&
    { [ "$(uname -m)" != x86_64 ] || prints_lines "$root/usr/bin/confprobe-i386"; }; then
    ok "the installed probe runs (and on x86-64 its i386 door's), and the installed verdict reads it"
  else
    fail "the installed probe, through the installed verdict: $("$root/usr/bin/confprobe" | "$root/usr/bin/confprobe-verdict" 2>&1)"
  fi
  dpkg "${nonroot[@]}" --root="$root" --log="$root/dpkg.log" -r confprobe >>"$work/dpkg.log" 2>&1 || fail "dpkg -r failed"
  if [ ! -e "$root/usr/bin/confprobe" ]; then ok "removed again"; else fail "dpkg -r left /usr/bin/confprobe"; fi
else
  fail "dpkg -i into a root of its own:"
  tail -n 20 "$work/dpkg.log"
fi

# As a user takes the release files: the package with apt, the image
# archive with podman, as root, each command in namespaces of the test's own
# with no network (a local package needs none), over a layer of /usr, /etc
# and /var that the next command finds as this one left it: what apt and
# podman write goes there, and the host's dpkg database, its apt state and
# its containers' storage stay as they were.
as_a_user_would() {  # COMMAND...
  bash "$here/confinement/enter.sh" --network-namespace --layer /usr "$work/taken" \
    --layer /etc "$work/taken" --layer /var "$work/taken" --fresh /run "$work/taken" \
    --fresh /dev/shm "$work/taken" --keep "$work" -- "$@"
}
if [ "$(id -u)" -ne 0 ]; then
  echo "not run as a user: apt install and podman load, which need root (sudo make check runs them)"
elif as_a_user_would apt-get install -y "$deb" >"$work/apt.log" 2>&1; then
  if prints_lines as_a_user_would /usr/bin/confprobe && verdict_reads /usr/bin as_a_user_would &&
    [ "$(as_a_user_would man -M /usr/share/man -w confprobe)" = /usr/share/man/man1/confprobe.1.gz ] &&
    [ "$(as_a_user_would man -M /usr/share/man -w confprobe-verdict)" = /usr/share/man/man1/confprobe-verdict.1.gz ]; then
    ok "apt installs the package: confprobe and confprobe-verdict run, and man finds their pages"
  else
    fail "after apt install, confprobe or its man page is missing: $(as_a_user_would /usr/bin/confprobe 2>&1)"
  fi
  if as_a_user_would apt-get remove -y confprobe >>"$work/apt.log" 2>&1 &&
    ! as_a_user_would test -e /usr/bin/confprobe; then
    ok "apt removes it again"
  else
    fail "apt remove:"
    tail -n 20 "$work/apt.log"
  fi
else
  fail "apt install of the package:"
  tail -n 20 "$work/apt.log"
fi
[ "$(md5sum /var/lib/dpkg/status)" = "$host_dpkg" ] || fail "the host's dpkg status changed"

# ---- The image ----------------------------------------------------------------------

mkdir -p "$work/oci"
tar -xf "$dist/confprobe-$version-oci.tar" -C "$work/oci"
for arch in amd64 arm64; do
  for program in confprobe confprobe-verdict; do
    got=$(oci_machine "$work/oci" "$arch" "$work/layer-$arch" "$program")
    [ "$got" = "$(elf_machine_of "$arch")" ] || fail "the $arch image's /$program is of ELF machine $got"
  done
  for program in $(doors_of "$arch"); do
    oci_machine "$work/oci" "$arch" "$work/layer-$arch" "$program" >/dev/null &&
      got=$(elf_class_machine "$work/layer-$arch/$program") || got=none
    [ "$got" = "$(elf_class_machine_of_door "$program")" ] ||
      fail "the $arch image's /$program is of ELF class and machine $got"
  done
  config=$(oci_blob "$work/oci" "$(jq -r '.config.digest' "$(oci_manifest "$work/oci" "$arch")")")
  labels=$(jq -c '.config.Labels | [."org.opencontainers.image.version", ."org.opencontainers.image.licenses",
    (."org.opencontainers.image.source" | length > 0), (."org.opencontainers.image.description" | length > 0)]' \
    "$config")
  if [ "$labels" = "[\"$version\",\"Apache-2.0\",true,true]" ]; then
    ok "the $arch image: its binary and labels"
  else
    fail "the $arch image's labels: $labels"
  fi
done

# The archive as the usual tools read it: skopeo sees each platform's image
# with its labels; podman loads this machine's, named by the version.
oci=$dist/confprobe-$version-oci.tar
for arch in amd64 arm64; do
  shown=$(TMPDIR=$work skopeo inspect --override-os linux --override-arch "$arch" "oci-archive:$oci" |
    jq -r '[.Os, .Architecture, .Labels."org.opencontainers.image.version"] | join(" ")')
  if [ "$shown" = "linux $arch $version" ]; then
    ok "skopeo inspects oci-archive:$(basename "$oci") for $arch"
  else
    fail "skopeo inspect for $arch saw '$shown'"
  fi
done
if [ "$(id -u)" -eq 0 ]; then
  podman_storage "$work/podman"
  if as_a_user_would podman load -q -i "$oci" >"$work/podman.log" 2>&1; then
    shown=$(as_a_user_would podman image inspect --format \
      '{{.Os}} {{.Architecture}} {{index .Labels "org.opencontainers.image.version"}}' "localhost/$version" 2>&1)
    if [ "$shown" = "linux $(dpkg --print-architecture) $version" ]; then
      ok "podman loads the archive as localhost/$version, this machine's image"
    else
      fail "podman's image localhost/$version: $shown"
    fi
  else
    fail "podman load: $(tail -n 5 "$work/podman.log")"
  fi
fi

if [ -n "${tmp_before:-}" ] && [ "$(ls -A /tmp)" != "$tmp_before" ]; then
  fail "left something in /tmp:"
  diff <(echo "$tmp_before") <(ls -A /tmp)
fi
passed
