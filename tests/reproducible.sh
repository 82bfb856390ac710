#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the probe twice with a CMake preset, from copies of the source in
# two different folders, and checks that the two binaries are byte for byte
# the same: no build id, no embedded path, no timestamp.
#
#   reproducible.sh SOURCE_DIR PRESET BINARY_DIR_OF_PRESET
set -euo pipefail
src=$1
preset=$2
out=$3
a=$(mktemp -d /tmp/confprobe-a.XXXXXX)
b=$(mktemp -d /tmp/confprobe-bb.XXXXXX)
trap 'rm -rf "$a" "$b"' EXIT

for dir in "$a" "$b"; do
  cp -r "$src/CMakeLists.txt" "$src/CMakePresets.json" "$src/main.cpp" \
    "$src/bench" "$src/cmake" "$dir/"
  (cd "$dir" && cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" --target confprobe >/dev/null)
  sleep 1  # a timestamp would now differ between the two
done

if cmp "$a/$out/confprobe" "$b/$out/confprobe"; then
  echo "identical: $(stat -c %s "$a/$out/confprobe") bytes"
else
  exit 1
fi
