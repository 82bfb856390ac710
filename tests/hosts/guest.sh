#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs in a booted host under test, as root, started by the unit that
# host.sh puts in its image once the machine is up; /mnt holds the tests,
# the confinements and the installed probe (host.sh's input disk). For
# each confinement named in /mnt/folders (a line each: the folder, and
# root, user or both), its test runs as the host's users run it: as root
# under sudo from the login user's shell, and as that login user, in a
# login with the user manager systemd gives it; then
# the probe's own tests (probe_test), the same two ways, the image test as
# root, and last those named in /mnt/folders-last. All that is
# written goes to the second serial port, which host.sh reads:
#
#   machine KERNEL | SYSTEMD VERSION | CGROUP FILESYSTEM | LSMS | USERNS SETTING
#   run NAME AS
#   <the test's output>
#   kept-folder BASE64      where /mnt/keep asks to keep the runs' folders:
#                           the run's, but its layers, as a gzipped tar
#   ended NAME AS: STATUS
#   took NAME AS: SECONDS s
#   guest: done
set -u
exec >/dev/ttyS1 2>&1
user=tester
host=$(cat /mnt/host)
keep=""
[ ! -f /mnt/keep ] || keep=1
doors=$(cat /mnt/doors)
[ -n "$doors" ] || doors=none
# The setting that, where a kernel has it (Ubuntu's), keeps unprivileged
# user namespaces to the programs AppArmor allows them.
userns=$(cat /proc/sys/kernel/apparmor_restrict_unprivileged_userns 2>/dev/null) || userns="no such setting"
echo "machine $(uname -r) | $(systemctl --version | head -n 1) | $(stat -f -c %T /sys/fs/cgroup) | $(cat /sys/kernel/security/lsm 2>/dev/null) | kernel.apparmor_restrict_unprivileged_userns: $userns"
# A login's user manager is up before its commands run.
for _ in $(seq 60); do
  systemctl is-active --quiet "user@$(id -u "$user").service" && break
  sleep 1
done
# Runs COMMAND in a login of the user's, as AS: root under sudo, or the
# user; reported as NAME. Each word reaches the command as it is given
# here: quoted for the login's shell, which runs the line.
run_as() {  # NAME AS COMMAND...
  local name=$1 as=$2 line status start=$SECONDS
  shift 2
  line=$(printf ' %q' "$@")
  [ "$as" = root ] && line=" sudo -n$line"
  echo "run $name $as"
  # Its standard input is not the list of folders.
  if [ -z "$keep" ]; then
    runuser -l "$user" -c "cd &&$line" </dev/null
    status=$?
  else
    # The run's folder, which it names, goes to host.sh, and from here: but
    # for its layers, and for the agents' packages that the image carries
    # for the set-ups, hundreds of MB on a serial port.
    runuser -l "$user" -c "cd &&$line" </dev/null | tee /tmp/run.out
    status=${PIPESTATUS[0]}
    local kept
    kept=$(sed -n "s/^kept, as CONFPROBE_KEEP asks: the run's folder \([^ ]*\) .*/\1/p" /tmp/run.out)
    if [ -n "$kept" ]; then
      echo "kept-folder $(tar -C "$kept" --exclude=./layers --exclude=./agents -czf - . | base64 -w 0)"
      rm -rf "$kept"
    fi
  fi
  echo "ended $name $as: $status"
  echo "took $name $as: $((SECONDS - start)) s"
}
# Each confinement's test, as root and as the user, or as the user alone
# where /mnt/folders says so (its rows are all a user's). On Debian 12, the
# user's run of rootless docker's test runs beside a rootless docker of the
# user's own (a daemon start more costs a minute there), which it must
# leave alone.
confinement() {  # FOLDER AS...
  local folder=$1 as beside
  shift
  for as; do
    beside=()
    if [ "$folder $as $host" = "docker-rootless user debian12" ]; then
      beside=(bash /mnt/tests/hosts/beside-own-docker.sh)
    fi
    # The doors' passes that /mnt/doors names (host.sh's
    # CONFPROBE_HOST_DOORS), each door failing the run where it does not
    # start; "none" for the commands' own pass alone.
    run_as "$folder" "$as" "${beside[@]}" env CONFPROBE_HOST="$host" CONFPROBE_INSTALLED=/mnt/installed \
      CONFPROBE_DOORS="$doors" \
      CONFPROBE_KEEP="$keep" \
      CONFPROBE_PAUSE=/mnt/cri-pause CONFPROBE_CRI_API=/mnt/cri-api.proto \
      CONFPROBE_AGENTS=/usr/lib/confprobe-agents \
      bash /mnt/tests/confinement/run.sh "/mnt/confinements/$folder" /mnt/installed/bin/confprobe
  done
}
while read -r -a entry; do
  confinement "${entry[@]}"
done </mnt/folders
# The probe's own tests that need neither qemu nor the source tree: every
# case of the list, and the calls it makes, on this host's kernel, through
# each door: x86-64, i386 and x32, which this kernel runs (syscall.x32=y),
# so that none may skip.
for as in root user; do
  run_as probe_test "$as" env CONFPROBE_BINARY=/mnt/installed/bin/confprobe \
    CONFPROBE_BINARY_I386=/mnt/installed/bin/confprobe-i386 \
    CONFPROBE_BINARY_X32=/mnt/installed/bin/confprobe-x32 CONFPROBE_EVERY_DOOR=1 \
    CONFPROBE_CASES=/mnt/tests/cases bash /mnt/tests/lib/gtest-filter.sh /mnt/probe_test \
    'CaseList.*:Confinements/*:I386/*:X32/*:Doors/*:Syscalls.SuccessPath*:Syscalls.BrokenPipePath*:Syscalls.FullOutput*' \
    --gtest_brief=1
done
# make image's build with podman, as root.
run_as image root bash /mnt/tests/image.sh /mnt/installed/bin/confprobe /mnt /mnt/aarch64/confprobe
# Last, what leaves a setting until the next boot (Yama's ptrace scope at
# 3), which would change the answers of everything after it.
while read -r -a entry; do
  confinement "${entry[@]}"
done </mnt/folders-last
echo "guest: done"
