# SPDX-License-Identifier: Apache-2.0
# Keeping the machine as it was: the test's own cgroups, the namespaces its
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
      [ -z "${CONFPROBE_SCOPE:-}" ] || hand_down_controllers "$target$current" || return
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

# On a machine whose cgroups systemd manages (cgroup v2 alone, systemd as
# PID 1), only a unit whose cgroup systemd delegates may have cgroups made
# below it, with controllers. A script run as root there calls this first
# with its command line, which then runs again in a transient scope that
# systemd delegates to it, and which goes when it ends.
in_delegated_scope() {  # COMMAND...
  [ "$EUID" -eq 0 ] && [ -d /run/systemd/system ] && [ -z "${CONFPROBE_SCOPE:-}" ] &&
    [ "$(stat -f -c %T /sys/fs/cgroup)" = cgroup2fs ] || return 0
  exec env CONFPROBE_SCOPE=1 systemd-run --scope --quiet --collect -p Delegate=yes -- "$@"
}

# A cgroup v2 cgroup that holds processes hands no controllers down: the
# processes of the delegated scope DIR (the test itself) move to a leaf of
# its own, and the scope hands its controllers to the cgroups below.
hand_down_controllers() {  # DIR
  local dir=$1 pid pids
  mkdir -p "$dir/confprobe-test"
  # Read before moving: cgroup.procs read while its processes leave skips
  # some. A process the moved ones fork lands in the leaf; one forked by
  # one not yet moved is in the next reading.
  for _ in 1 2 3 4 5; do
    mapfile -t pids <"$dir/cgroup.procs"
    [ ${#pids[@]} -gt 0 ] || break
    for pid in "${pids[@]}"; do
      echo "$pid" >"$dir/confprobe-test/cgroup.procs" 2>/dev/null
    done
  done
  sed 's/\([^ ]*\)/+\1/g' "$dir/cgroup.controllers" >"$dir/cgroup.subtree_control"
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

# The arguments of enter.sh for one entry into cgroups of the test's own:
# a set of its own (NAME-N), made now and added to FILE. Where the tools
# hand controllers down (cgroup v2 alone), a cgroup that did so takes no
# process any more, so no two entries share one. Where they cannot be
# made, an option enter.sh does not know, at which it stops.
own_cgroups_entry() {  # FILE NAME
  local made
  if ! made=$(make_own_cgroups "$2-$(grep -c . "$1")"); then
    echo --no-own-cgroups-could-be-made
    return 1
  fi
  printf '%s\n' "$made" >>"$1"
  own_cgroup_options <(printf '%s\n' "$made")
}

# The cgroups NAME... at the top of each hierarchy that BEFORE (a list of
# cgroup folders) did not hold: those a run of tools that use the machine's
# cgroups rather than the test's own made.
top_cgroups_made() {  # BEFORE NAME...
  local before=$1 name top
  shift
  for name; do
    for top in $(findmnt -rn -t cgroup,cgroup2 -o TARGET); do
      if [ -d "$top/$name" ] && ! grep -qxF "$top/$name" <<<"$before"; then
        echo "$top/$name"
      fi
    done
  done
}

# Removes them, if nothing is left in them.
remove_top_cgroups() {  # BEFORE NAME...
  local made
  for made in $(top_cgroups_made "$@"); do
    find "$made" -depth -type d -exec rmdir {} + 2>/dev/null
  done
}

# ---- Layers ---------------------------------------------------------------------

# Where a run's tools may write: each place gets a layer of the test's own
# (tests/confinement/enter.sh), whose upper folder holds what the run wrote
# there. As root the tools start with /run, /var/lib, /usr/local and
# /dev/shm empty, as on a machine where none of them ran before, with
# their own sockets; a user's tools see the machine's, but for /dev/shm.
# FRESH... are more places to start empty. As root, /usr/local starts with
# what INSTALLED holds, the probe as `make install` puts it there, and a
# user's run has it in its home. The enter.sh options, in order.
layer_options() {  # LAYERS root|user INSTALLED FRESH...
  local layers=$1 who=$2 installed=$3 dir
  shift 3
  local fresh=" $* /dev/shm " places=(/etc /var /tmp /opt /home /root /dev/shm)
  if [ "$who" = root ]; then
    places+=(/var/lib /run)
    fresh+=" /var/lib /run "
  else
    places+=(/run)
  fi
  declare -A seen=()
  for dir in "${places[@]}" "$@"; do
    [ -z "${seen[$dir]:-}" ] || continue
    seen[$dir]=1
    if [[ $fresh == *" $dir "* ]]; then
      printf '%s\n' --fresh "$dir" "$layers"
    else
      printf '%s\n' --layer "$dir" "$layers"
    fi
  done
  [ "$who" != root ] || printf '%s\n' --over /usr/local "$installed" "$layers"
}

# What a run wrote in LAYERS, one line an entry: in a place that started
# empty, the entry below the place ("/var/lib/docker", "/run/runc"); in a
# layer over the machine's, the path down to two steps below the place
# ("/var/cache/containers", "/etc/planted"), the same on any machine, with
# "deleted " before what it took away. A folder that a layer holds only
# because something was made and removed in it again is no change.
written() {  # LAYERS
  local uppers=() layer name dir type path top
  for layer in "$1"/*/upper; do
    [ -d "$layer" ] && uppers+=("$layer")
  done
  [ ${#uppers[@]} -gt 0 ] || return 0
  # One find for every layer, which cost a second each where the processor
  # is emulated: each entry as its type, its layer and its path there.
  find "${uppers[@]}" -mindepth 1 \( -type d -empty -o ! -type d \) -printf '%y %H %P\n' 2>/dev/null |
    while read -r type layer path; do
      name=${layer%/upper}
      name=${name##*/}
      dir=${name//_//}
      if [ -e "$1/$name/fresh" ]; then
        echo "$dir/${path%%/*}"
        continue
      fi
      # The path's first two steps, with no command for each of what may
      # be thousands of entries.
      top=$path
      if [[ $path == */*/* ]]; then
        top=${path#*/}
        top=${path%%/*}/${top%%/*}
      fi
      if [ "$type" = c ] && [ "$(stat -c %t:%T "$layer/$path")" = 0:0 ]; then
        echo "deleted $dir/$top"
      elif [ "$type" != d ] || [ ! -d "$dir/$path" ]; then
        echo "$dir/$top"
      fi
    done | sort -u
}

# The cgroups that a run left below the own cgroups FILE lists, by name,
# as "cgroup NAME", and the processes still in them. Where the commands ran
# in a leaf of the own cgroup (see enter.sh), what they made below their
# own cgroup is in the leaf.
left_in_own_cgroups() {  # FILE
  local dir
  while read -r _ _ _ dir; do
    find "$dir" "$dir/confprobe-test" -mindepth 1 -maxdepth 1 -type d ! -name confprobe-test \
      -printf 'cgroup %f\n' 2>/dev/null
  done <"$1" | sort -u
}
processes_in_own_cgroups() {  # FILE
  local dir pid
  while read -r _ _ _ dir; do
    find "$dir" -name cgroup.procs -exec cat {} + 2>/dev/null
  done <"$1" | sort -u | while read -r pid; do
    ps -o pid=,args= -p "$pid"
  done
}

# What root's runs may still change of the whole machine: the kernel's
# settings, less the network's and the counters that move with any
# activity. The runs are in mount and network namespaces of the test's
# own, so the machine's mounts and network devices are out of their reach,
# and other programs' (a system docker starting a container) are none of
# the test's doing. The settings are not made read-only there: anything
# mounted over a part of /proc keeps a user namespace from mounting a
# /proc of its own, which most of the confinements do. They are read past /proc/sys/fs/binfmt_misc, which systemd mounts on first use:
# reading it, as sysctl -a does, would mount it.
global_snapshot() {
  find /proc/sys -path /proc/sys/fs/binfmt_misc -prune -o -path /proc/sys/net -prune -o \
    -type f -readable -print0 |
    sort -z | xargs -0 grep -s -H '' | sed -E 's|^/proc/sys/||; :a; s|^([^:/]*)/|\1.|; ta' |
    grep -Ev '^(fs\.(dentry-state|inode-nr|inode-state|file-nr|aio-nr|quota\.)|kernel\.(ns_last_pid|pty\.nr|random\.))'
  # The AppArmor profiles of the project's own name, which a test loads and
  # must remove; a runtime's own (docker-default), loaded on its daemon's
  # first start and kept until the next boot, as on any machine, are not the
  # test's to judge.
  if [ -r /sys/kernel/security/apparmor/profiles ]; then
    grep '^confprobe-' /sys/kernel/security/apparmor/profiles | sort | sed 's/^/apparmor profile /'
  fi
}

# What a run by a user without root, which gets no namespaces of its own,
# must leave as it found, of what a user can change: the entries the user
# owns in /run, /var/lib, /etc, /opt, /tmp, /var/tmp and /dev/shm, those
# of HOME, the FUSE mounts the user made (a document portal's), the
# cgroups the user may make or remove (those in a folder the user may
# write): a system service's cgroup, which comes and goes with the service,
# is none of its doing; and the units of the user's manager.
# The user's other programs coming and going in those places show too; only
# root's runs are judged by construction.
snapshot() {  # HOME
  local cgroup uid
  uid=$EUID
  find /run /var/lib /etc /opt /tmp /var/tmp /dev/shm -mindepth 1 -maxdepth 1 -user "$uid" 2>/dev/null | sort
  ls -A "$1" 2>/dev/null
  findmnt -rn -o TARGET,FS-OPTIONS | awk -v own="user_id=$uid" '
    { n = split($2, option, ","); for (i = 1; i <= n; i++) if (option[i] == own) print "mount", $1 }'
  find /sys/fs/cgroup -mindepth 1 -maxdepth 3 -type d 2>/dev/null | sort |
    while read -r cgroup; do
      [ ! -w "${cgroup%/*}" ] || echo "$cgroup"
    done
  # Where the login has a user manager: its failed units, and the services
  # it runs but the session's bus, which the first program to ask starts.
  systemctl --user list-units --all --state=failed --plain --no-legend 2>/dev/null |
    awk '{ print "failed unit", $1 }'
  systemctl --user list-units --type=service --state=running --plain --no-legend 2>/dev/null |
    awk '$1 != "dbus.service" { print "user service", $1 }'
}

# Fails the test for what differs from BEFORE, a snapshot taken with
# SNAPSHOT (and its arguments), and for any process whose command line
# names one of the test's FOLDERS.
check_left_behind() {  # BEFORE SNAPSHOT... -- FOLDER...
  local before=$1 after left pattern snap=()
  shift
  while [ "$1" != -- ]; do
    snap+=("$1")
    shift
  done
  shift
  after=$("${snap[@]}")
  if [ "$before" != "$after" ]; then
    fail "the run changed the machine:"
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after")
  fi
  pattern=$(IFS='|'; echo "$*")
  if left=$(pgrep -af -- "$pattern"); then
    fail "the run left processes behind:"
    printf '%s\n' "$left"
  fi
}
