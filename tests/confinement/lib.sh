# What every confinement test shares: sourced by tests/confinement/TOOL.sh
# (and tests/image.sh), which then defines `recipe` (the runs and the lines
# each must print) and calls `run_recipe`. The script is run as
#
#   TOOL.sh PROBE EXPORT_FILTER SOURCE_DIR
#
# It needs root, and exits 77 (skipped, to CTest) without it. Tools that
# leave mounts or files behind run in a private mount namespace with fresh
# tmpfs over the places they write, and run_recipe checks that the host is
# left as it was found.
set -uo pipefail

tool=$(basename "$0" .sh)
probe=$1
export_filter=$2
source_dir=$3
# The OCI seccomp profile that refuses the three probes with EPERM.
profile=$source_dir/seccomp/confprobe-eperm.json

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: running $tool needs root; sudo make check runs it"
  exit 77
fi

work=$(mktemp -d "/tmp/confprobe-$tool.XXXXXX")
failures=0
daemon_pid=

cleanup() {
  if [ -n "$daemon_pid" ]; then stop_daemon; fi
  remove_own_cgroups
  rm -rf "$work"
}
trap cleanup EXIT

# ---- Expected output --------------------------------------------------------

# The four lines for bpf, keyctl and ptrace error numbers and getpid's result;
# "{pid}" stands for any pid, where a namespace makes it unpredictable.
lines() {
  printf 'bpf_errno=%s (want 1=EPERM)\n' "$1"
  printf 'keyctl_errno=%s (want 1=EPERM)\n' "$2"
  printf 'ptrace_errno=%s (want 1=EPERM)\n' "$3"
  printf 'getpid=%s errno=0 (want pid>0 errno=0)\n' "$4"
}

# The first N lines only: what is out before a kill.
first() {
  head -n "$1"
}

fail() {
  failures=$((failures + 1))
  printf 'FAIL %s: %s\n' "$tool" "$*"
}

# expect NAME STATUS WANTED... -- COMMAND...
# Runs COMMAND; its stdout must be one of the WANTED texts (a text is whole
# lines; "{pid}" in it matches any pid) and its exit status STATUS.
expect() {
  local name=$1 want_status=$2
  shift 2
  local wants=()
  while [ "$1" != "--" ]; do
    wants+=("$1")
    shift
  done
  shift
  local start end status
  start=$(date +%s%N)
  "$@" >"$work/out" 2>"$work/err"
  status=$?
  end=$(date +%s%N)
  sed -E 's/^getpid=[1-9][0-9]* /getpid={pid} /' "$work/out" >"$work/out.any"
  local want matched=
  for want in "${wants[@]}"; do
    if [ -z "$want" ]; then : >"$work/want"; else printf '%s\n' "$want" >"$work/want"; fi
    if cmp -s "$work/want" "$work/out" || { [[ $want == *'{pid}'* ]] && cmp -s "$work/want" "$work/out.any"; }; then
      matched=1
    fi
  done
  local ms=$(((end - start) / 1000000))
  if [ -n "$matched" ] && [ "$status" = "$want_status" ]; then
    printf 'ok   %s: %s (%d ms)\n' "$tool" "$name" "$ms"
    return
  fi
  fail "$name: status $status, want $want_status; command: $*"
  printf -- '--- stdout:\n%s\n--- wanted:\n' "$(cat "$work/out")"
  printf '%s\n--- or\n' "${wants[@]}"
  printf -- '--- stderr:\n%s\n' "$(tail -n 20 "$work/err")"
}

# ---- Profiles and bundles -----------------------------------------------------

# The profile with ptrace moved to a rule of its own with ACTION, a kill.
kill_at_ptrace() {  # ACTION
  jq --arg action "$1" '
    .syscalls[0].names -= ["ptrace"] |
    .syscalls += [{"names": ["ptrace"], "action": $action}]' "$profile"
}

# An OCI bundle whose root file system holds nothing but the probe, as
# /probe, with PROFILE as its seccomp section, or none.
make_bundle() {  # DIR PROFILE|none
  local dir=$1
  mkdir -p "$dir/rootfs"
  cp "$probe" "$dir/rootfs/probe"
  (cd "$dir" && runc spec)
  local seccomp=null
  [ "$2" != none ] && seccomp=$(cat "$2")
  jq --argjson seccomp "$seccomp" '
    .process.args = ["/probe"] | .process.terminal = false |
    .root.readonly = true |
    if $seccomp then .linux.seccomp = $seccomp else . end' \
    "$dir/config.json" >"$dir/config.new" && mv "$dir/config.new" "$dir/config.json"
}

# podman's configuration, storage and state in the test's folder: vfs
# storage, the cgroupfs manager, a file events log, runc.
podman_storage() {
  mkdir -p "$work/tmp"
  cat >"$work/containers.conf" <<CONF
[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]
[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$work/events.log"
runtime = "runc"
tmp_dir = "$work/tmp"
[network]
network_config_dir = "$work/net"
CONF
  cat >"$work/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$work/graph"
runroot = "$work/run"
CONF
  export CONTAINERS_CONF=$work/containers.conf
  export CONTAINERS_STORAGE_CONF=$work/storage.conf
}

# ---- Keeping the host as it was -----------------------------------------------

# Container runtimes make cgroups of their own the first time they run on a
# machine (podman's libpod_parent, dockerd's docker, nspawn's payload and
# supervisor, each in every hierarchy) and leave them there, empty. So the
# tools run below a cgroup of the test's own, one in every hierarchy, made
# under the test's cgroup there and removed whole when the test ends. Each
# line of `own_cgroups` is a hierarchy's mount point, its file system type,
# its super-block options and the own cgroup's folder in it.
own_cgroups=()
make_own_cgroups() {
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
    dir=$target${current%/}/${work##*/}
    mkdir "$dir" || return
    # A v1 cpuset cgroup takes no process until it has CPUs and memory nodes.
    if [ -f "$dir/cpuset.cpus" ]; then
      cat "$dir/../cpuset.cpus" >"$dir/cpuset.cpus"
      cat "$dir/../cpuset.mems" >"$dir/cpuset.mems"
    fi
    own_cgroups+=("$target $fstype $options $dir")
  done < <(findmnt -rn -t cgroup,cgroup2 -o TARGET,FSTYPE,FS-OPTIONS,FSROOT | awk '$4 == "/"')
}

# Removes them with whatever the tools made below them. A cgroup that still
# holds a process stays, and the check after the run reports it.
remove_own_cgroups() {
  local line
  for line in "${own_cgroups[@]}"; do
    find "${line##* }" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  own_cgroups=()
}

# Sets `private` to the command that runs its arguments in a private mount
# namespace with a fresh tmpfs over each DIR, so that whatever they mount or
# write there is gone with the namespace. It also joins the test's own
# cgroups and starts a cgroup namespace rooted there, with every hierarchy
# mounted afresh, so that a runtime's cgroups ("/docker" to it) go below
# them. unshare execs sh, which execs the arguments, so they keep unshare's
# pid. util-linux's mount records its mounts under /run/mount unless given
# -n, and the first record would create that directory on the host's /run
# before the tmpfs hides it.
private_namespace() {  # DIR...
  local join= script= line target fstype options dir
  for line in "${own_cgroups[@]}"; do
    read -r target fstype options dir <<<"$line"
    join+="echo \$\$ >$dir/cgroup.procs && "
    script+="umount -n $target && mount -n -t $fstype -o $options $fstype $target && "
  done
  for dir in "$@"; do script+="mount -n -t tmpfs tmpfs $dir && "; done
  private=(sh -c "${join}exec unshare -m -C --propagation private sh -c '${script}exec \"\$@\"' sh \"\$@\"" sh)
}

# Runs a command in such a namespace.
private_mounts() {  # DIR... -- COMMAND...
  local dirs=() private
  while [ "$1" != "--" ]; do
    dirs+=("$1")
    shift
  done
  shift
  private_namespace "${dirs[@]}"
  "${private[@]}" "$@"
}

# What a run must leave as it found: mounts, the entries of /run, /var/lib,
# /etc, /opt, /tmp, /var/tmp and /dev/shm (and /etc/docker, where dockerd
# keeps its key), the cgroup hierarchies, and the kernel's settings (dockerd
# turns on IP forwarding unless told not to), less the counters that move
# with any activity. The test's own folder in /tmp is there before and after.
snapshot() {
  findmnt -rn -o TARGET | sort
  ls -A /run /var/lib /etc /etc/docker /opt /tmp /var/tmp /dev/shm 2>/dev/null
  find /sys/fs/cgroup -mindepth 1 -maxdepth 3 -type d 2>/dev/null | sort
  sysctl -a 2>/dev/null | grep -Ev '^(fs\.(dentry-state|inode-nr|inode-state|file-nr|aio-nr|quota\.)|kernel\.(ns_last_pid|pty\.nr|random\.)|net\.netfilter\.nf_conntrack_count)'
}

# ---- Daemons ------------------------------------------------------------------

# How long a daemon may live: under CTest's limit for the test, so that a
# test killed for its time leaves no daemon behind.
daemon_limit=250

# start_daemon LOG "DIR..." READY_COMMAND... -- DAEMON_COMMAND...
# Starts the daemon in the background, logging to LOG, in a private mount
# namespace with fresh tmpfs over each DIR and under timeout, and waits up
# to 30 s for READY_COMMAND to succeed; gives up early if the daemon exits.
# $! is timeout's pid, and timeout hands stop_daemon's SIGTERM on to the
# daemon.
start_daemon() {
  local log=$1 dirs private
  read -r -a dirs <<<"$2"
  shift 2
  local ready=()
  while [ "$1" != "--" ]; do
    ready+=("$1")
    shift
  done
  shift
  private_namespace "${dirs[@]}"
  "${private[@]}" timeout "$daemon_limit" "$@" >"$log" 2>&1 &
  daemon_pid=$!
  local i
  for i in $(seq 300); do
    "${ready[@]}" >/dev/null 2>&1 && return 0
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "$1 did not come up; its log:"
  tail -n 20 "$log"
  return 1
}

stop_daemon() {
  kill -TERM "$daemon_pid" 2>/dev/null
  local i
  for i in $(seq 300); do
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$daemon_pid" 2>/dev/null; then
    fail "the daemon under timeout $daemon_pid ignored SIGTERM for 30 s; killing it"
    pkill -KILL -P "$daemon_pid"  # the daemon, timeout's one child
    kill -KILL "$daemon_pid" 2>/dev/null
  fi
  wait "$daemon_pid" 2>/dev/null
  daemon_pid=
}

# ---- Main -----------------------------------------------------------------------

run_recipe() {
  local before after
  before=$(snapshot)
  make_own_cgroups || fail "could not make the test's own cgroups"
  recipe
  if [ -n "$daemon_pid" ]; then stop_daemon; fi
  remove_own_cgroups
  after=$(snapshot)
  if [ "$before" != "$after" ]; then
    fail "the run left something behind:"
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after")
  fi
  # Daemons, shims and containers all name the test's folder somewhere in
  # their command lines.
  local left
  if left=$(pgrep -af -- "$work"); then
    fail "the run left processes behind:"
    printf '%s\n' "$left"
  fi
  [ "$failures" -eq 0 ]
  exit
}
