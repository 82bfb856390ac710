#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `sudo make install`, then the user's own `make install PREFIX=~/.local`,
# in a clone of the commit that an unused uid owns and builds: the second
# must find the build tree the user's again. Needs root, to be both.
#
#   install-sudo.sh SOURCE_DIR
set -uo pipefail
src=$1
source "$(dirname "$0")/lib/core.sh"
source "$(dirname "$0")/lib/user.sh"
test_name=install.after-sudo
[ "$(id -u)" -eq 0 ] || skip_test "being root and a user needs root; sudo make check runs it"
uid=$(unused_uid 72000) || { fail "no unused uid from 72000 to 72999"; exit 1; }
work=$(mktemp -d /tmp/confprobe-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
as_user() {  # COMMAND...
  setpriv --reuid "$uid" --regid "$uid" --clear-groups \
    env HOME="$work/home" PATH=/usr/local/bin:/usr/bin:/bin "$@"
}
git clone -q "$src" "$work/src" &&
  git -C "$work/src" checkout -q "$(git -C "$src" rev-parse HEAD)" &&
  mkdir "$work/home" && chown -R "$uid:$uid" "$work" || exit 1
cd "$work/src" || exit 1
as_user make >"$work/log" 2>&1 || { fail "make as the user:"; cat "$work/log"; exit 1; }
if ! SUDO_UID=$uid SUDO_GID=$uid make install PREFIX="$work/system" >"$work/log" 2>&1; then
  fail "make install under sudo:"
  cat "$work/log"
  exit 1
fi
if as_user make install PREFIX="$work/home/.local" >"$work/log" 2>&1 &&
  [ -x "$work/home/.local/bin/confprobe" ]; then
  ok "make install as the user after sudo make install"
else
  fail "make install as the user after sudo make install:"
  cat "$work/log"
  exit 1
fi
