#!/usr/bin/env bash
# Builds the probe twice, from copies of the source in two different folders,
# and checks that the two binaries are byte for byte the same: no build id,
# no embedded path, no timestamp.
set -euo pipefail
src=$1
a=$(mktemp -d /tmp/confprobe-a.XXXXXX)
b=$(mktemp -d /tmp/confprobe-bb.XXXXXX)
trap 'rm -rf "$a" "$b"' EXIT

for dir in "$a" "$b"; do
  cp -r "$src/CMakeLists.txt" "$src/CMakePresets.json" "$src/main.cpp" \
    "$src/bench" "$src/tests" "$dir/"
  (cd "$dir" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target confprobe >/dev/null)
  sleep 1  # a timestamp would now differ between the two
done

if cmp "$a/build/confprobe" "$b/build/confprobe"; then
  echo "identical: $(stat -c %s "$a/build/confprobe") bytes"
else
  exit 1
fi
