#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The example unit under examples/systemd/ is one that systemd takes as it
# stands: `systemd-analyze verify` finds nothing to say of it, not even an
# unknown key, which it would only warn of. It runs the probe from where
# `make install` puts it; here that is the build's, so that no install and
# no root are needed.
#
#   systemd-unit.sh SOURCE_DIR PROBE
set -uo pipefail
source "$(dirname "$0")/lib/core.sh"
test_name=doc.systemd-unit
unit=$1/examples/systemd/confprobe.service
work=$(mktemp -d /tmp/confprobe-unit.XXXXXX)
trap 'rm -rf "$work"' EXIT
grep -qx 'ExecStart=/usr/local/bin/confprobe' "$unit" ||
  { fail "$unit does not run /usr/local/bin/confprobe"; exit 1; }
sed "s|^ExecStart=/usr/local/bin/confprobe$|ExecStart=$2|" "$unit" >"$work/confprobe.service"
said=$(systemd-analyze verify "$work/confprobe.service" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$said" ]; then
  fail "systemd-analyze verify (status $status) on $unit:"
  echo "$said"
  exit 1
fi
ok "systemd-analyze verify has nothing to say of $unit"
