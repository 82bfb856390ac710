#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The two-architecture image: scripts/build-image, as `make image` runs it,
# in private podman storage. Each architecture's image must hold a binary of
# that architecture, as a push would send it, and the one for this machine
# must run and print the four lines.
#
#   image.sh PROBE SOURCE_DIR AARCH64_PROBE
#
# Needs root; podman runs in mount, cgroup and network namespaces of the
# test's own, with a layer over each place it may write, below cgroups of
# the test's own, and what it wrote there must be what `leaves` below says.
set -uo pipefail
probe=$1 source_dir=$2 aarch64_probe=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/core.sh"
source "$here/lib/rows.sh"
source "$here/lib/machine.sh"
source "$here/lib/podman.sh"
source "$here/oci.sh"
in_delegated_scope bash "$0" "$@"
test_name=image
[ "$(id -u)" -eq 0 ] || skip_test "building the image with podman needs root; sudo make check runs it"
work=$(mktemp -d /tmp/confprobe-image.XXXXXX)
own_cgroups=$work/own-cgroups
trap 'remove_own_cgroups "$own_cgroups"; rm -rf "$work"' EXIT

# What podman leaves on a host, with its storage in the test's folder.
leaves='/dev/shm/libpod_lock
/run/runc
/var/lib/containers
cgroup libpod_parent'

# COMMAND, in the test's namespaces, below cgroups of the test's own.
isolated() {  # COMMAND...
  local isolate
  mapfile -t isolate < <(own_cgroups_entry "$own_cgroups" "${work##*/}"
    echo --network-namespace
    layer_options "$work/layers" root "$work/installed"; printf '%s\n' --keep "$work")
  bash "$here/confinement/enter.sh" "${isolate[@]}" -- timeout 120 "$@"
}

build_and_run() {
  podman_storage "$work"
  local podman=(isolated)
  mkdir -p "$work/installed"
  local name=localhost/confprobe:latest
  if ! "${podman[@]}" bash "$source_dir/scripts/build-image" "$probe" \
    "$aarch64_probe" >"$work/build.log" 2>&1; then
    fail "make image's build failed:"
    tail -n 20 "$work/build.log"
    return
  fi
  # What `podman manifest push --all` would send, written to a folder.
  "${podman[@]}" podman manifest push --all --quiet "$name" "oci:$work/pushed" \
    >"$work/push.log" 2>&1 || fail "pushing the list: $(tail -n 5 "$work/push.log")"
  local arch got program
  for arch in amd64 arm64; do
    for program in confprobe confprobe-verdict; do
      got=$(oci_machine "$work/pushed" "$arch" "$work/layer-$arch" "$program")
      if [ "$got" = "$(elf_machine_of "$arch")" ]; then
        ok "linux/$arch holds /$program of ELF machine $got"
      else
        fail "linux/$arch holds /$program of ELF machine '$got', want $(elf_machine_of "$arch")"
      fi
    done
    for program in $(doors_of "$arch"); do
      oci_machine "$work/pushed" "$arch" "$work/layer-$arch" "$program" >/dev/null &&
        got=$(elf_class_machine "$work/layer-$arch/$program") || got=none
      if [ "$got" = "$(elf_class_machine_of_door "$program")" ]; then
        ok "linux/$arch holds /$program of ELF class and machine $got"
      else
        fail "linux/$arch holds /$program of ELF class and machine '$got', want $(elf_class_machine_of_door "$program")"
      fi
    done
  done
  # This machine's image, under podman's default profile, as in its recipe.
  expect "this machine's image runs" 0 "$(lines 1 22 0 1)" -- \
    "${podman[@]}" podman run --rm --network none --runtime runc "$name"
  # Its runner, as the Jobs and the Sonobuoy plugin start it: a record of
  # the run in the container.
  local record
  record=$("${podman[@]}" podman run --rm --network none --runtime runc \
    --entrypoint /confprobe-verdict "$name" --format json --run /confprobe)
  local schema_said
  printf '%s\n' "$record" >"$work/record.json"
  schema_said=$(/usr/bin/python3 "$source_dir/tests/lib/validate-records.py" \
    "$source_dir/schema/confprobe-record.schema.json" "$work/record.json" 2>&1) ||
    fail "the image's runner's record is not of the record's schema: $schema_said"
  if jq -e '([.calls[].line] | all) and .context.seccomp == "filter" and .status == 0' \
    <<<"$record" >/dev/null; then
    ok "this machine's image runs its runner: a record of four lines, under podman's filter"
  else
    fail "this machine's image's runner: $record"
  fi
  # The Kubernetes examples' name for it: the same list, tagged with the
  # version, not "latest".
  local version tagged
  version=$(sed -n 's/^project(confprobe VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
  tagged=$("${podman[@]}" podman manifest inspect "localhost/confprobe:$version" 2>&1 | jq -c '[.manifests[].digest]' 2>&1)
  if [ "$tagged" = "$("${podman[@]}" podman manifest inspect "$name" | jq -c '[.manifests[].digest]')" ]; then
    ok "the list is tagged localhost/confprobe:$version too"
  else
    fail "localhost/confprobe:$version is not the list: $tagged"
  fi
  # A second build replaces the list rather than adding to it.
  "${podman[@]}" bash "$source_dir/scripts/build-image" "$probe" \
    "$aarch64_probe" >"$work/build.log" 2>&1 || fail "second build failed"
  local count
  count=$("${podman[@]}" podman manifest inspect "$name" | jq '.manifests | length')
  [ "$count" = 2 ] || fail "after a second build the list has $count images, want 2"
}

before=$(global_snapshot)
: >"$own_cgroups"
build_and_run
left=$(written "$work/layers"; left_in_own_cgroups "$own_cgroups")
# podman 5 (Debian 13) also makes these, which may or may not be left.
left=$(grep -vxE '/run/(containers|lock)' <<<"$left")
if [ "$(sort <<<"$left")" != "$leaves" ]; then
  fail "podman left what the test does not expect:"
  diff <(echo "$leaves") <(sort <<<"$left")
fi
remove_own_cgroups "$own_cgroups"
check_left_behind "$before" global_snapshot -- "$work"
passed
