#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs in a booted host under test, as root, started by the unit that
# host.sh puts in its image once the machine is up; /mnt holds the tests,
# the confinements and the installed probe (host.sh's input disk). For
# each confinement named in /mnt/folders, its test runs as the host's
# users run it: as root under sudo from the login user's shell, and as
# that login user, in a login with the user manager systemd gives it. All
# that is written goes to the second serial port, which host.sh reads:
#
#   machine KERNEL | SYSTEMD VERSION | CGROUP FILESYSTEM | LSMS
#   run FOLDER AS
#   <the test's output>
#   ended FOLDER AS: STATUS
#   guest: done
set -u
exec >/dev/ttyS1 2>&1
user=tester
host=$(cat /mnt/host)
echo "machine $(uname -r) | $(systemctl --version | head -n 1) | $(stat -f -c %T /sys/fs/cgroup) | $(cat /sys/kernel/security/lsm 2>/dev/null)"
# A login's user manager is up before its commands run.
for _ in $(seq 60); do
  systemctl is-active --quiet "user@$(id -u "$user").service" && break
  sleep 1
done
while read -r folder; do
  for as in root user; do
    echo "run $folder $as"
    command=(env CONFPROBE_HOST="$host" CONFPROBE_INSTALLED=/mnt/installed
      bash /mnt/tests/confinement/run.sh "/mnt/confinements/$folder" /mnt/installed/bin/confprobe)
    # Their standard input is not the list of folders.
    if [ "$as" = root ]; then
      runuser -l "$user" -c "cd && sudo -n ${command[*]}" </dev/null
    else
      runuser -l "$user" -c "cd && ${command[*]}" </dev/null
    fi
    echo "ended $folder $as: $?"
  done
done </mnt/folders
echo "guest: done"
