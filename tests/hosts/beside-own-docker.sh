#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs COMMAND, the docker-rootless test as the login user, while that
# user's own rootless docker runs as users run it: a service of the login's
# user manager, its socket and pid file in the login's runtime folder. The
# test must use a daemon of its own: the user's has, after the test, the
# images and containers it had before (none), and still answers.
#
#   beside-own-docker.sh COMMAND...
set -u
source "$(dirname "$0")/../lib/core.sh"
test_name=confinement.docker-rootless
unit=confprobe-own-docker
own() { DOCKER_HOST=unix://$XDG_RUNTIME_DIR/docker.sock docker "$@"; }
state() { own images -aq --no-trunc && own ps -aq --no-trunc; }
systemd-run --user --quiet --unit "$unit" -E PATH="$PATH:/usr/sbin" \
  -E DOCKERD_ROOTLESS_ROOTLESSKIT_NET=host -E DOCKERD_ROOTLESS_ROOTLESSKIT_PORT_DRIVER=none \
  /usr/share/docker.io/contrib/dockerd-rootless.sh --iptables=false --bridge=none --ip-forward=false ||
  exit 1
for _ in $(seq 300); do
  own version >/dev/null 2>&1 && break
  sleep 1
done
if ! before=$(state); then
  fail "the user's own rootless docker did not start"
  systemctl --user status "$unit" --no-pager
  exit 1
fi
"$@"
status=$?
if ! after=$(state); then
  fail "the user's own rootless docker no longer answers after the test"
  status=1
elif [ "$before" != "$after" ]; then
  fail "the test's images or containers went to the user's own rootless docker:"
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after")
  status=1
else
  ok "the user's own rootless docker, running throughout, has what it had before"
fi
systemctl --user stop "$unit"
exit "$status"
