#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the probe and confprobe-verdict with every compiler that users
# build them with, for x86-64 and for aarch64, and runs the probe's
# behaviour cases (tests/cases, as probe_test runs them) and the verdict's
# expectations (tests/verdict/expected, as verdict.rows holds the rows to
# them) on each build.
#
#   compilers.sh machine SOURCE_DIR PROBE_TEST
#       this machine's compilers: those that scripts/install-test-deps
#       installs for its release (GCC 12 and Clang 14, 15, 16 and 19 on
#       Debian 12; GCC 13 and 14 and Clang 17, 18, 19 and 22 on Debian 13)
#   compilers.sh debian13 SOURCE_DIR PROBE_TEST
#       Debian 13's compilers, the same list, in a Debian 13 root made
#       with mmdebstrap from this machine's Debian archive. The root is kept
#       in the user's cache folder, keyed by what it holds, and is only used
#       through an overlay in a mount namespace of this test's own, so no run
#       changes it. `make run` and `CXX=clang++ make run` are run there as a
#       Debian 13 user runs them. Needs root.
set -uo pipefail
what=$1 src=$(cd "$2" && pwd) probe_test=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/core.sh"
source "$here/lib/rows.sh"
source "$here/lib/debian.sh"
test_name=compilers.$what
work=$(mktemp -d /tmp/confprobe-compilers.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
qemu_aarch64=$(command -v qemu-aarch64-static) || qemu_aarch64=qemu-aarch64-static

# The cases a build must pass: those of the harness that run the probe, for
# the build's architecture.
declare -A cases=(
  [x86_64]='Confinements/*:Syscalls.*:Builds/Executable.*/X86_64-Syscalls.Aarch64*:Syscalls.Arm*'
  [aarch64]='Aarch64UnderQemu/*:Syscalls.Aarch64*:Builds/Executable.*/Aarch64'
)

# Runs the cases on the build at $work/bin/NAME, and the expectations on
# the verdict built with it, $work/bin/NAME-verdict (under qemu's
# user-mode emulation for aarch64, as the probe's cases run there).
judge() {  # NAME ARCH
  local name=$1 arch=$2 log=$work/$1.cases verdict=$work/bin/$1-verdict
  local variable=CONFPROBE_BINARY
  [ "$arch" = aarch64 ] && variable=CONFPROBE_BINARY_AARCH64
  if env "$variable=$work/bin/$name" bash "$here/lib/gtest-filter.sh" "$probe_test" \
    "${cases[$arch]}" --gtest_brief=1 >"$log" 2>&1; then
    ok "$(printf '%-28s %s bytes, %s' "$name" "$(stat -c %s "$work/bin/$name")" \
      "$(grep -Eo '[0-9]+ tests?, listed below|[0-9]+ tests? from [0-9]+ test suites? ran' "$log" | tail -n 1)")"
  else
    fail "$name: the probe's cases fail on its build:"
    grep -E '^not ok|^\[  FAILED|Failure|Expected|Which is|actual|ended by' "$log" | head -n 30
  fi
  if [ "$arch" = aarch64 ]; then
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$qemu_aarch64" "$verdict" >"$verdict.run"
    chmod +x "$verdict.run"
    verdict=$verdict.run
  fi
  if bash "$here/verdict/rows.sh" --expectations "$src" "$verdict" >"$log.verdict" 2>&1; then
    ok "$(printf '%-28s %s bytes, %s' "$name-verdict" "$(stat -c %s "$work/bin/$name-verdict")" \
      "$(sed -n 's/^ok verdict.rows: //p' "$log.verdict")")"
  else
    fail "$name: the verdict's expectations fail on its build:"
    head -n 30 "$log.verdict"
  fi
}

# Debian's GCC cross-builds as a compiler of its own; Clang takes the
# toolchain file's target.
compiler_for() {  # CXX ARCH
  case $2-$1 in
    aarch64-g++*) echo "aarch64-linux-gnu-$1" ;;
    *) echo "$1" ;;
  esac
}

# Configures SOURCE into BUILD_DIR with CXX for ARCH, and builds the probe
# and the verdict; the output goes to LOG. A compiler's warning fails the
# build too. Any command before the arguments (chroot ROOT ...) runs each
# step.
build() {  # LOG SOURCE BUILD_DIR CXX ARCH [RUNNER...]
  local log=$1 source=$2 dir=$3 cxx=$4 arch=$5
  shift 5
  # The doors' probes are built by their own cross compilers whatever
  # CXX is; this test is of CXX's.
  local args=(-S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCONFPROBE_DOORS=OFF
    -DCMAKE_CXX_COMPILER="$(compiler_for "$cxx" "$arch")")
  [ "$arch" = aarch64 ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/aarch64-linux-gnu.cmake")
  if ! { "$@" cmake "${args[@]}" && "$@" cmake --build "$dir" --target confprobe confprobe-verdict; } >"$log" 2>&1; then
    fail "$cxx for $arch does not build:"
    tail -n 20 "$log"
    return 1
  fi
  if grep -q 'warning:' "$log"; then
    fail "$cxx for $arch warns:"
    grep 'warning:' "$log"
    return 1
  fi
  # CMake's own warning: a compiler of the list that CMakeLists.txt calls
  # untested.
  if grep -q 'CMake Warning' "$log"; then
    fail "CMake warns of $cxx for $arch:"
    grep -A 3 'CMake Warning' "$log"
    return 1
  fi
}

# What a build reads of the source tree, as one hash: a build of the same
# files by the same compiler gives the same binaries and the same warnings.
sources_hash=$(cd "$src" && find CMakeLists.txt CMakePresets.json main.cpp verdict cmake scripts \
  tests/lib/rows.sh bench -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -c 1-16)
# Builds that passed (built, without a warning), kept beside the test's
# build tree by what they were built from: a warm run reuses a build of the
# same sources by the same compiler, for the same architecture, rather than
# making it again; the cases and expectations run on it all the same.
built_cache=$(dirname "$(readlink -f "$probe_test")")/compilers-built

# Builds with build, and copies the probe and the verdict to $work/bin/NAME
# and $work/bin/NAME-verdict from OUT, the build folder as seen from here;
# or takes them from the cache of builds.
build_into_bin() {  # NAME OUT SOURCE BUILD_DIR CXX ARCH [RUNNER...]
  local name=$1 out=$2 key kept
  shift 2
  # The compiler as the build runs it (in a root, where there is one), by
  # what it says of its version.
  key=$({ echo "$sources_hash $4"; "${@:5}" "$(compiler_for "$3" "$4")" --version 2>&1; } |
    sha256sum | cut -c 1-16)
  kept=$built_cache/$name-$key
  if [ -f "$kept/confprobe-verdict" ]; then
    cp "$kept/confprobe" "$work/bin/$name" && cp "$kept/confprobe-verdict" "$work/bin/$name-verdict" &&
      echo "$name: the same sources built by the same compiler before, without a warning; that build reused"
    return
  fi
  build "$work/$name.log" "$@" && cp "$out/confprobe" "$work/bin/$name" &&
    cp "$out/confprobe-verdict" "$work/bin/$name-verdict" || return 1
  rm -rf "${built_cache:?}/$name"-* && mkdir -p "$kept" &&
    cp "$work/bin/$name" "$kept/confprobe" && cp "$work/bin/$name-verdict" "$kept/confprobe-verdict"
}

# Runs build_into_bin for each JOB (its arguments, as words) at once, in
# the background: each compiler takes seconds over the verdict, and none
# need wait for another. Then prints what each said, in turn, and counts
# each that failed.
builds_at_once() {  # JOB...
  local job args pids=() n
  for job in "$@"; do
    read -r -a args <<<"$job"
    build_into_bin "${args[@]}" >"$work/build.${#pids[@]}.out" 2>&1 &
    pids+=($!)
  done
  for n in "${!pids[@]}"; do
    wait "${pids[n]}" || failures=$((failures + 1))
    cat "$work/build.$n.out"
  done
}

# The compilers that install-test-deps lists for CODENAME (this machine's
# release by default) into the array compilers, and the packages that give
# them into compiler_packages; fails where it lists none.
compilers_of() {  # [CODENAME]
  local list cxx more
  compilers=() compiler_packages=()
  list=$(bash "$src/scripts/install-test-deps" --compilers "$@") || return 1
  while read -r cxx more; do
    [ -n "$cxx" ] || continue
    compilers+=("$cxx")
    read -r -a more <<<"$more"
    compiler_packages+=("${more[@]}")
  done <<<"$list"
  [ ${#compilers[@]} -gt 0 ]
}

# ---- This machine's compilers -------------------------------------------------

machine() {
  local cxx arch jobs=() name
  compilers_of || {
    fail "no list of compilers for this machine's release"
    return
  }
  for cxx in "${compilers[@]}"; do
    if ! command -v "$cxx" >/dev/null; then
      fail "$cxx is not installed ('sudo make check' installs it)"
      continue
    fi
    for arch in x86_64 aarch64; do
      jobs+=("$cxx-$arch $work/build-$cxx-$arch $src $work/build-$cxx-$arch $cxx $arch")
    done
  done
  builds_at_once "${jobs[@]}"
  for cxx in "${compilers[@]}"; do
    for arch in x86_64 aarch64; do
      name=$cxx-$arch
      [ ! -f "$work/bin/$name-verdict" ] || judge "$name" "$arch"
    done
  done
}

# ---- Debian 13's compilers, in a Debian 13 root -----------------------------------

# What `make run` needs, and the compilers with their cross-compilers.
debian13_listed=yes
compilers_of trixie || debian13_listed=
debian13_compilers=("${compilers[@]}")
root_packages=(g++ clang cmake make nlohmann-json3-dev g++-aarch64-linux-gnu "${compiler_packages[@]}")

# The cached root, made once for each set of packages: a root that is not
# complete (its last step writes .complete) is made anew, and roots of
# other package sets are removed.
debian13_root() {  # -> prints its path
  local cache=${XDG_CACHE_HOME:-$HOME/.cache}/confprobe key root mirror
  key=$(printf '%s\n' trixie "${root_packages[@]}" | sha256sum | cut -c 1-16)
  root=$cache/debian13-compilers-$key
  if [ ! -f "$root/.complete" ]; then
    mirror=$(debian_mirror)
    if [ -z "$mirror" ]; then
      echo "this machine installs from no Debian archive to make a Debian 13 root from" >&2
      return 1
    fi
    rm -rf "$cache"/debian13-compilers-*
    mkdir -p "$cache"
    echo "making a Debian 13 root with ${root_packages[*]} in $root (once)" >&2
    local start=$SECONDS
    # mmdebstrap mounts /proc, /sys and /dev in the root while it works: in
    # a mount namespace of its own, with a /run of its own, where
    # util-linux's mount keeps its records, nobody else sees them.
    if ! bash "$here/confinement/enter.sh" --tmpfs /run -- mmdebstrap --variant=apt \
      --include="$(
        IFS=,
        echo "${root_packages[*]}"
      )" trixie "$root.new" "$mirror" >"$cache/debian13-compilers.log" 2>&1; then
      tail -n 20 "$cache/debian13-compilers.log" >&2
      rm -rf "$root.new"
      return 1
    fi
    chroot "$root.new" dpkg-query -W "${root_packages[@]}" >"$root.new/.complete"
    mv "$root.new" "$root"
    echo "made in $((SECONDS - start)) s, $(du -sh "$root" | cut -f 1)" >&2
  fi
  echo "$root"
}

# The root as this run sees it, inside the mount namespace.
merged=$work/merged
in_root() {  # COMMAND...
  chroot "$merged" env -i PATH=/usr/bin:/bin HOME=/root "$@"
}

# `make run` with g++ and then with clang++ in the same tree, which must be
# configured anew for it; fails if either fails.
make_runs() {
  local cxx used configured passed=0
  in_root rm -rf /src/build
  for cxx in g++ clang++; do
    used=$(in_root sh -c "readlink -f \$(command -v $cxx)")
    if ! in_root env CXX="$cxx" make -C /src run >"$work/make-run-$cxx.log" 2>&1; then
      fail "'CXX=$cxx make run' fails on Debian 13:"
      tail -n 20 "$work/make-run-$cxx.log"
    elif ! grep -A 4 -x './build/confprobe' "$work/make-run-$cxx.log" | tail -n 4 >"$work/make-run-$cxx.lines" ||
      ! probe_values "$work/make-run-$cxx.lines" >/dev/null; then
      fail "'CXX=$cxx make run' on Debian 13 prints no probe lines:"
      tail -n 20 "$work/make-run-$cxx.log"
    elif configured=$(in_root readlink -f \
      "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$merged/src/build/CMakeCache.txt")")
      [ "$configured" != "$used" ]; then
      fail "'CXX=$cxx make run' on Debian 13 built with $configured, not $used"
    else
      ok "CXX=$cxx make run on Debian 13"
      passed=$((passed + 1))
    fi
  done
  [ "$passed" -eq 2 ]
}

# Inside a mount namespace of this test's own: the root under an overlay
# whose writes go to this run's folder, with /proc and /dev. Builds the probe
# as a Debian 13 user does, and with each compiler; copies the builds out.
debian13_inside() {  # ROOT
  overlay_root "$1" "$work" || return 1
  mkdir "$merged/src"
  cp -r "$src/CMakeLists.txt" "$src/CMakePresets.json" "$src/Makefile" "$src/main.cpp" \
    "$src/verdict" "$src/bench" "$src/cmake" "$src/scripts" "$merged/src/" &&
    mkdir -p "$merged/src/tests/lib" && cp "$src/tests/lib/rows.sh" "$merged/src/tests/lib/"

  local cxx arch name kept
  # The README's first command, with the default compiler and then with
  # Clang in the same tree. Both read what the builds read and the
  # Makefile, in a root made of its packages alone: where both passed on
  # the same files in the same root, a warm run says so and reuses that, as
  # it reuses the builds.
  kept=$built_cache/debian13-make-run-$({ echo "$sources_hash $(basename "$1")"; cat "$src/Makefile"; } |
    sha256sum | cut -c 1-16)
  if [ -f "$kept" ]; then
    for cxx in g++ clang++; do
      ok "CXX=$cxx make run on Debian 13 (passed on the same files in the same root before; reused)"
    done
  elif make_runs; then
    rm -f "${built_cache:?}"/debian13-make-run-* && mkdir -p "$built_cache" && : >"$kept"
  fi
  local jobs=()
  for cxx in "${debian13_compilers[@]}"; do
    for arch in x86_64 aarch64; do
      name=debian13-$cxx-$arch
      jobs+=("$name $merged/$name /src /$name $cxx $arch in_root")
    done
  done
  builds_at_once "${jobs[@]}"
  for cxx in "${debian13_compilers[@]}"; do
    for arch in x86_64 aarch64; do
      name=debian13-$cxx-$arch
      [ ! -f "$work/bin/$name-verdict" ] || echo "$arch" >"$work/bin/$name.arch"
    done
  done
  [ "$failures" -eq 0 ]
}

debian13() {
  [ "$(id -u)" -eq 0 ] || skip_test "making and entering a Debian 13 root needs root"
  local root name
  [ -n "$debian13_listed" ] || { fail "install-test-deps lists no compilers for Debian 13"; return; }
  root=$(debian13_root) || { fail "no Debian 13 root"; return; }
  echo "Debian 13 root: $(tr '\n' ' ' <"$root/.complete")"
  unshare --mount --propagation private -- bash "$0" debian13-inside "$src" "$probe_test" "$root" "$work" ||
    failures=$((failures + 1))
  for name in "$work"/bin/*.arch; do
    [ -e "$name" ] || continue
    judge "$(basename "$name" .arch)" "$(cat "$name")"
  done
}

case $what in
  machine) machine ;;
  debian13) debian13 ;;
  debian13-inside)
    rm -rf "$work"
    trap - EXIT
    what=debian13 work=$5 merged=$5/merged test_name=compilers.debian13
    debian13_inside "$4"
    exit
    ;;
  *)
    echo "usage: compilers.sh machine|debian13 SOURCE_DIR PROBE_TEST" >&2
    exit 2
    ;;
esac
passed
