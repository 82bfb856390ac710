# SPDX-License-Identifier: Apache-2.0
# Running a user's commands: as the user who runs the test, or, when that
# is root, as a uid that nothing uses, which gets an account and a
# subordinate id range only inside the test's namespaces. Sourced.

# A uid that no account and no process has, of the thousand from FIRST
# (70000 unless given). Tests that may run at the same time take their uids
# from thousands of their own, so that neither takes the other's uid for
# unused before its first process starts, or judges the other's processes
# as its own.
unused_uid() {  # [FIRST]
  local uid first=${1:-70000}
  for uid in $(seq "$first" $((first + 999))); do
    getent passwd "$uid" >/dev/null || pgrep -u "$uid" >/dev/null || { echo "$uid"; return; }
  done
  return 1
}

# The processes of uid UID (pid, parent, uid and command line) but those
# below process TOP (the test itself),
# zombies, which are their parent's to reap, and those of the user's
# manager's services SERVICE... and its session bus, which the manager
# starts for the first program that asks (podman does) and keeps for the
# whole session, as on any desktop.
user_processes() {  # UID TOP SERVICE...
  local line pid uid=$1 services cgroup=""
  services=$(printf '%s|' dbus.service "${@:3}" | sed 's/\./\\./g; s/|$//')
  ps -e -o pid=,ppid=,uid=,stat=,args= | awk -v me="$2" -v uid="$1" '
    # A line names the process by all but its state, which changes while
    # it runs (a user manager that was busy as the list was taken is R).
    {
      pids[NR] = $1; parent[$1] = $2; owner[$1] = $3; state[$1] = $4
      l = $1 " " $2 " " $3
      for (f = 5; f <= NF; f++) l = l " " $f
      line[$1] = l
    }
    END {
      for (i = 1; i <= NR; i++) {
        p = pids[i]
        if (owner[p] != uid || state[p] ~ /^Z/) continue
        for (q = p; q > 1 && q != me; q = parent[q]) {}
        if (q != me) print line[p]
      }
    }' | while IFS= read -r line; do
    read -r pid _ <<<"$line"
    # Its cgroups, read with no process of its own for each.
    IFS= read -r -d '' cgroup 2>/dev/null <"/proc/$pid/cgroup"
    [[ $cgroup =~ /user@$uid\.service/(.+/)?($services)($'\n'|$) ]] || printf '%s\n' "$line"
  done
}

# Copies of /etc/passwd, /etc/group, /etc/subuid and /etc/subgid in DIR
# that name NAME with UID and HOME and give it a subordinate id range; the
# arguments of enter.sh that bind them over the host's files, which stay
# as they are.
account_files() {  # DIR NAME UID HOME
  local dir=$1 name=$2 uid=$3 home=$4 ids
  mkdir -p "$dir"
  { cat /etc/passwd; echo "$name:x:$uid:$uid::$home:/bin/sh"; } >"$dir/passwd"
  { cat /etc/group; echo "$name:x:$uid:"; } >"$dir/group"
  for ids in subuid subgid; do
    { cat "/etc/$ids" 2>/dev/null; echo "$name:2000000000:65536"; } >"$dir/$ids"
  done
  chmod 644 "$dir"/*
  for ids in passwd group subuid subgid; do
    printf '%s\n' --bind "$dir/$ids" "/etc/$ids"
  done
}
