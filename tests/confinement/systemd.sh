#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# systemd services: the probe as a transient service of a systemd manager,
# under the unit's SystemCallFilter=. Our machines have no systemd as PID 1,
# so the test starts a throwaway user manager of its own, as an unused uid,
# in namespaces of its own: a tmpfs over /run/systemd with the `system`
# folder that tells systemd it booted the machine, and the nodes and
# folders a booted systemd makes there for its sandboxing; /run/user/UID;
# a cgroup of the test's own in every hierarchy, handed to the uid; and a
# log that goes nowhere, not to the machine's console. It needs root for
# all of that.
package=systemd binary=systemd-run measured=252.39-1~deb12u2
rows='
none          | systemd service, no filter                                                  | user | 22 22 0 pid | 0
kill          | systemd service, `SystemCallFilter=~bpf keyctl ptrace` (its default: a kill) | user | — — — — | 255
kill-shell    | systemd service, the same, as a shell in the unit sees it                    | user | — — — — | 159
eperm         | systemd service, `SystemCallFilter=~bpf keyctl ptrace`, `SystemCallErrorNumber=EPERM` | user | 1 1 1 pid | 0
service       | systemd service, `SystemCallFilter=@system-service`                          | user | — — — — | 255
service-eperm | systemd service, `@system-service`, `SystemCallErrorNumber=EPERM`            | user | 1 22 1 pid | 0
'
source "$(dirname "$0")/lib.sh"

# As root, in the recipe's mount namespace, before it drops to the uid.
root_setup() {  # UID
  printf 'mkdir -p /run/systemd/system /run/systemd/inaccessible /run/systemd/unit-root && '
  printf 'touch /run/systemd/inaccessible/reg && mkdir -p /run/systemd/inaccessible/dir && '
  printf 'mkfifo /run/systemd/inaccessible/fifo && mknod -m 0 /run/systemd/inaccessible/chr c 0 0 && '
  printf 'mknod -m 0 /run/systemd/inaccessible/blk b 0 0 && '
  printf 'chmod 0 /run/systemd/inaccessible/reg /run/systemd/inaccessible/dir /run/systemd/inaccessible/fifo && '
  printf 'mkdir -m 700 /run/user/%s && chown %s:%s /run/user/%s && ' "$1" "$1" "$1" "$1"
  # The manager makes its cgroups below its own, which it must own.
  printf 'for d in $(findmnt -rn -t cgroup,cgroup2 -o TARGET); do chown -R %s "$d"; done' "$1"
}

recipe() {
  hide=(/run/systemd /run/user)
  user_env=(XDG_RUNTIME_DIR=/run/user/UID DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/UID/bus)
  # The manager, started and waited for as the recipe's first step, and
  # stopped at its end.
  prelude=('/lib/systemd/systemd --user --log-target=null >/dev/null 2>&1 &
daemons+=($!)
for i in $(seq 100); do
  [ "$(systemctl --user show -p SystemState --value 2>/dev/null)" = running ] && break
  sleep 0.1
done')
  run_readme_as_user systemd
}

run_recipe
