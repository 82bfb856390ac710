# SPDX-License-Identifier: Apache-2.0
# Keeping the host as it was: the test's own cgroups, the namespaces its
# tools run in, and what it compares before and after. Sourced.

# Container runtimes make cgroups of their own the first time they run on a
# machine (podman's libpod_parent, dockerd's docker, nspawn's payload and
# supervisor, each in every hierarchy) and leave them there, empty. So the
# tools run below a cgroup of the test's own, one in every hierarchy, named
# NAME, made under the test's cgroup there. One line for each: the
# hierarchy's mount point, its file system type, its super-block options
# and the own cgroup's folder.
make_own_cgroups() {  # NAME
  local target fstype options current dir
  while read -r target fstype options _; do
    if [ "$fstype" = cgroup2 ]; then
      current=$(sed -n 's/^0:://p' /proc/self/cgroup)
    else
      # A v1 hierarchy's line names its controllers, or name=NAME.
      current=$(awk -F: -v o=",$options," '
        { n = split($2, c, ",")
          for (i = 1; i <= n; i++) if (index(o, "," c[i] ",")) { print $3; exit } }' /proc/self/cgroup)
    fi
    dir=$target${current%/}/$1
    mkdir "$dir" || return
    # A v1 cpuset cgroup takes no process until it has CPUs and memory nodes.
    if [ -f "$dir/cpuset.cpus" ]; then
      cat "$dir/../cpuset.cpus" >"$dir/cpuset.cpus"
      cat "$dir/../cpuset.mems" >"$dir/cpuset.mems"
    fi
    echo "$target $fstype $options $dir"
  done < <(findmnt -rn -t cgroup,cgroup2 -o TARGET,FSTYPE,FS-OPTIONS,FSROOT | awk '$4 == "/"')
}

# Removes the own cgroups that FILE lists, with whatever the tools made
# below them. A cgroup that still holds a process stays, and the check
# after the run reports it.
remove_own_cgroups() {  # FILE
  local dir
  while read -r _ _ _ dir; do
    find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null
  done <"$1"
  : >"$1"
}

# The arguments of enter.sh that join the own cgroups FILE lists and mount
# every hierarchy afresh in a cgroup namespace rooted there, so that a
# runtime's cgroups ("/docker" to it) go below them.
own_cgroup_options() {  # FILE
  local target fstype options dir
  echo --cgroup-namespace
  while read -r target fstype options dir; do
    printf '%s\n' --join "$dir/cgroup.procs" --remount "$target" "$fstype" "$options"
  done <"$1"
}

# Removes the cgroups NAME... at the top of each hierarchy that BEFORE (a
# snapshot) did not list, if nothing is left in them: for tools that run in
# the machine's cgroups rather than in the test's own.
remove_top_cgroups() {  # BEFORE NAME...
  local before=$1 name top
  shift
  for name; do
    for top in $(findmnt -rn -t cgroup,cgroup2 -o TARGET); do
      if [ -d "$top/$name" ] && ! grep -qxF "$top/$name" <<<"$before"; then
        find "$top/$name" -depth -type d -exec rmdir {} + 2>/dev/null
      fi
    done
  done
}

# What a run must leave as it found: mounts, the entries of /run, /var/lib,
# /etc, /opt, /tmp, /var/tmp, /dev/shm and HOME (and /etc/docker, where
# dockerd keeps its key), the cgroup hierarchies, and the kernel's settings
# (dockerd turns on IP forwarding unless told not to), less the counters
# that move with any activity.
snapshot() {  # HOME
  findmnt -rn -o TARGET | sort
  ls -A /run /var/lib /etc /etc/docker /opt /tmp /var/tmp /dev/shm "$1" 2>/dev/null
  find /sys/fs/cgroup -mindepth 1 -maxdepth 3 -type d 2>/dev/null | sort
  sysctl -a 2>/dev/null | grep -Ev '^(fs\.(dentry-state|inode-nr|inode-state|file-nr|aio-nr|quota\.)|kernel\.(ns_last_pid|pty\.nr|random\.)|net\.netfilter\.nf_conntrack_count)'
}

# Fails the test for what differs from BEFORE, a snapshot taken with HOME,
# and for any process whose command line names one of the test's FOLDERS:
# daemons, shims and containers all name them somewhere.
check_left_behind() {  # BEFORE HOME FOLDER...
  local before=$1 home=$2 after left pattern
  shift 2
  after=$(snapshot "$home")
  if [ "$before" != "$after" ]; then
    fail "the run left something behind:"
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after")
  fi
  pattern=$(IFS='|'; echo "$*")
  if left=$(pgrep -af -- "$pattern"); then
    fail "the run left processes behind:"
    printf '%s\n' "$left"
  fi
}
