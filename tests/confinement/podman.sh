#!/usr/bin/env bash
# podman, with the image built from the repository's Containerfile.
package=podman binary=podman measured=4.3.1+ds1-8+deb12u1+b3
rows='
default | podman, default profile | root | 1 22 0 1 | 0
eperm   | podman, `PROFILE`       | root | 1 1 1 1  | 0
'
source "$(dirname "$0")/lib.sh"

recipe() {
  local arch
  arch=$(dpkg --print-architecture)
  mkdir -p "$work/ctx/$arch"
  cp "$probe" "$work/ctx/$arch/confprobe"
  podman_storage
  # podman and runc keep caches and state under /var/lib and /run, and
  # podman its locks in /dev/shm/libpod_lock.
  local podman=(private_mounts /run /var/lib /dev/shm -- timeout 60 podman)
  if ! "${podman[@]}" build --quiet --network none -t confprobe-test \
    -f "$source_dir/Containerfile" "$work/ctx" >"$work/build.log" 2>&1; then
    fail "building the image from the Containerfile:"
    tail -n 20 "$work/build.log"
    return
  fi
  # Its default profile lets keyctl and ptrace through.
  check default -- "${podman[@]}" run --rm --network none confprobe-test
  check eperm -- \
    "${podman[@]}" run --rm --network none \
    --security-opt "seccomp=$profile" confprobe-test
  "${podman[@]}" rmi -f confprobe-test >/dev/null 2>&1
}

run_recipe
