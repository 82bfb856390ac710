#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the probe and confprobe-verdict twice with a CMake preset, from
# copies of the source in two different folders, and checks that the two
# builds of each are byte for byte the same: no build id, no embedded
# path, no timestamp.
#
#   reproducible.sh SOURCE_DIR PRESET BINARY_DIR_OF_PRESET
set -euo pipefail
src=$1
preset=$2
out=$3
a=$(mktemp -d /tmp/confprobe-a.XXXXXX)
b=$(mktemp -d /tmp/confprobe-bb.XXXXXX)
trap 'rm -rf "$a" "$b"' EXIT

# The two builds at once, the second two seconds after the first, so that a
# timestamp would differ between them.
building=()
for dir in "$a" "$b"; do
  cp -r "$src/CMakeLists.txt" "$src/CMakePresets.json" "$src/main.cpp" "$src/verdict.cpp" \
    "$src/bench" "$src/cmake" "$src/scripts" "$dir/"
  mkdir -p "$dir/tests/lib" && cp "$src/tests/lib/rows.sh" "$dir/tests/lib/"
  (cd "$dir" && cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" --target confprobe confprobe-verdict >/dev/null) &
  building+=($!)
  sleep 2
done
for pid in "${building[@]}"; do wait "$pid"; done

for binary in confprobe confprobe-verdict; do
  cmp "$a/$out/$binary" "$b/$out/$binary"
  echo "identical: $binary, $(stat -c %s "$a/$out/$binary") bytes"
done
