#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the probe, the probes of the 32-bit doors into the preset's
# kernel, and confprobe-verdict twice with a CMake preset, from
# copies of the source in two different folders, and checks that the two
# builds of each are byte for byte the same: no build id, no embedded
# path, no timestamp.
#
#   reproducible.sh SOURCE_DIR PRESET BINARY_DIR_OF_PRESET
set -euo pipefail
source "$(dirname "$0")/lib/core.sh"
src=$1
preset=$2
out=$3
test_name=reproducible-build
[ "$preset" = release ] || test_name+=.$preset
a=$(mktemp -d /tmp/confprobe-a.XXXXXX)
b=$(mktemp -d /tmp/confprobe-bb.XXXXXX)
trap 'rm -rf "$a" "$b"' EXIT

# The two builds at once, the second two seconds after the first, so that a
# timestamp would differ between them.
doors=(probe-i386 probe-x32)
[ "$preset" != aarch64 ] || doors=(probe-arm)
building=()
for dir in "$a" "$b"; do
  cp -r "$src/CMakeLists.txt" "$src/CMakePresets.json" "$src/main.cpp" "$src/verdict" \
    "$src/bench" "$src/cmake" "$src/scripts" "$dir/"
  mkdir -p "$dir/tests/lib" && cp "$src/tests/lib/rows.sh" "$dir/tests/lib/"
  (cd "$dir" && cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" --target confprobe confprobe-verdict "${doors[@]}" >/dev/null) &
  building+=($!)
  sleep 2
done
for pid in "${building[@]}"; do wait "$pid"; done

for binary in confprobe confprobe-verdict "${doors[@]/#probe-/confprobe-}"; do
  if cmp "$a/$out/$binary" "$b/$out/$binary"; then
    ok "$binary identical in two builds, $(stat -c %s "$a/$out/$binary") bytes"
  else
    fail "$binary differs between two builds"
  fi
done
passed
