# What every confinement test shares: sourced by tests/confinement/TOOL.sh
# (and tests/image.sh), which first declares its rows of the README's matrix
# and then defines `recipe` (the runs, each checked against its row) and
# calls `run_recipe`. The script is run as
#
#   TOOL.sh PROBE EXPORT_FILTER SOURCE_DIR    runs the recipe
#   TOOL.sh --rows                            lists the rows, runs nothing
#
# A recipe needs root, and exits 77 (skipped, to CTest) without it. Tools
# that leave mounts or files behind run in a private mount namespace with
# fresh tmpfs over the places they write, and run_recipe checks that the
# host is left as it was found.
#
# The rows: `package` is the Debian package whose `binary` the recipe runs,
# `measured` its version when the rows were measured, and `rows` one line a
# row, its fields parted by "|":
#
#   ID | TOOL AND SETTING | WHO | BPF KEYCTL PTRACE GETPID | STATUS
#
# WHO is root or user. A value is a number, "pid" for any pid, "a/b" for
# either, or "—" for a line that never comes (the run was killed before).
# STATUS starts with the exit status a shell shows; any words after it are
# the README's.
set -uo pipefail

tool=$(basename "$0" .sh)

# Each row as one tab-separated line: setting, who, the four values, the
# status, the package and its measured version.
list_rows() {
  local id setting who values status
  while IFS='|' read -r id setting who values status; do
    read -r id <<<"$id"
    [ -n "$id" ] || continue
    read -r setting <<<"$setting"
    read -r who <<<"$who"
    read -r -a values <<<"$values"
    read -r status <<<"$status"
    printf '%s\t' "$id" "$setting" "$who" "${values[@]}" "$status" "${package:-}"
    printf '%s\n' "${measured:-}"
  done <<<"${rows:-}"
}

if [ "${1:-}" = --rows ]; then
  list_rows | cut -f 2-
  exit 0
fi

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
# Where a recipe notes that a row answered otherwise under another version
# of its tool; `make check` lists these notes at its end.
findings=${CONFPROBE_FINDINGS:+$CONFPROBE_FINDINGS/$tool}
[ -z "$findings" ] || rm -f "$findings"
checked=" "

cleanup() {
  if [ -n "$daemon_pid" ]; then stop_daemon; fi
  remove_own_cgroups
  rm -rf "$work"
}
trap cleanup EXIT

# ---- Expected output --------------------------------------------------------

fail() {
  failures=$((failures + 1))
  printf 'FAIL %s: %s\n' "$tool" "$*"
}

# attempt STATUS WANTED... -- COMMAND...
# Runs COMMAND and succeeds if its stdout is one of the WANTED texts (a text
# is whole lines; "{pid}" in it matches any pid) and its exit status STATUS.
# Leaves the output in $work/out and $work/err, the status in
# `seen_status` and the time it took in `took_ms`.
attempt() {
  local want_status=$1
  shift
  local wants=()
  while [ "$1" != "--" ]; do
    wants+=("$1")
    shift
  done
  shift
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out" 2>"$work/err"
  seen_status=$?
  end=$(date +%s%N)
  took_ms=$(((end - start) / 1000000))
  sed -E 's/^getpid=[1-9][0-9]* /getpid={pid} /' "$work/out" >"$work/out.any"
  local want matched=
  for want in "${wants[@]}"; do
    if [ -z "$want" ]; then : >"$work/want"; else printf '%s\n' "$want" >"$work/want"; fi
    if cmp -s "$work/want" "$work/out" || { [[ $want == *'{pid}'* ]] && cmp -s "$work/want" "$work/out.any"; }; then
      matched=1
    fi
  done
  [ -n "$matched" ] && [ "$seen_status" = "$want_status" ]
}

# What a run printed and what was wanted, after a mismatch.
report() {  # WANTED...
  printf -- '--- stdout:\n%s\n--- wanted:\n' "$(cat "$work/out")"
  printf '%s\n--- or\n' "$@"
  printf -- '--- stderr:\n%s\n' "$(tail -n 20 "$work/err")"
}

# expect NAME STATUS WANTED... -- COMMAND...
# A run that is no row of the matrix: COMMAND must print one of the WANTED
# texts and end with STATUS.
expect() {
  local name=$1 want_status=$2
  shift 2
  local wants=()
  while [ "$1" != "--" ]; do
    wants+=("$1")
    shift
  done
  shift
  if attempt "$want_status" "${wants[@]}" -- "$@"; then
    printf 'ok   %s: %s (%d ms)\n' "$tool" "$name" "$took_ms"
    return
  fi
  fail "$name: status $seen_status, want $want_status; command: $*"
  report "${wants[@]}"
}

# The four lines, for a run that is no row of the matrix.
lines() {  # BPF KEYCTL PTRACE GETPID
  row_texts "$@" | tr -d '\0'
}

# The texts a row's values allow, one for each choice where a value is
# "a/b"; the lines stop at the first "—".
row_texts() {  # BPF KEYCTL PTRACE GETPID
  local texts=("") formats=(
    'bpf_errno=%s (want 1=EPERM)\n' 'keyctl_errno=%s (want 1=EPERM)\n'
    'ptrace_errno=%s (want 1=EPERM)\n' 'getpid=%s errno=0 (want pid>0 errno=0)\n')
  local i value text choice next
  for i in 0 1 2 3; do
    value=${*:i+1:1}
    [ "$value" = — ] && break
    [ "$value" = pid ] && value={pid}
    next=()
    for text in "${texts[@]}"; do
      for choice in ${value//\// }; do
        # shellcheck disable=SC2059  # the formats are the probe's own lines
        next+=("$text$(printf "${formats[i]}" "$choice")"$'\n')
      done
    done
    texts=("${next[@]}")
  done
  printf '%s\0' "${texts[@]%$'\n'}"
}

# The version of the tool that runs: its package's, or where the binary
# on PATH is no package's, what it says of itself.
installed_version() {
  local path owner
  path=$(readlink -f "$(command -v "$binary")")
  if owner=$(dpkg -S "$path" 2>/dev/null); then
    dpkg-query -W -f='${Version}' "${owner%%:*}"
  else
    "$binary" --version 2>&1 | head -n 1
  fi
}

# check ID -- COMMAND...
# Runs COMMAND, which must print the lines of row ID and end with its status.
# Where it does not, and the tool is of another version than the one the
# rows were measured with, that is a finding about the tool, reported and
# noted, not a failure of the test.
check() {
  local id=$1 setting who values status
  shift 2
  IFS=$'\t' read -r _ setting who values status _ < <(list_rows | awk -F'\t' -v id="$id" '
    $1 == id { print $1 "\t" $2 "\t" $3 "\t" $4 " " $5 " " $6 " " $7 "\t" $8 }')
  if [ -z "$setting" ]; then
    fail "no row $id is declared"
    return
  fi
  checked+="$id "
  local wants=()
  mapfile -d '' wants < <(row_texts $values)
  if attempt "${status%%[!0-9]*}" "${wants[@]}" -- "$@"; then
    printf 'ok   %s: %s (%d ms)\n' "$tool" "$setting" "$took_ms"
    return
  fi
  local version
  version=$(installed_version)
  if [ "$version" != "$measured" ]; then
    local seen
    seen="$(sed -E 's/^[a-z]+_errno=([0-9]+) .*/\1/; s/^getpid=([0-9]+) .*/\1/' "$work/out" | tr '\n' ' ')status $seen_status"
    local note="$binary here is \"$version\", the rows were measured with $package $measured; row \"$setting\" gave $seen, the README says $values status $status"
    printf 'FINDING %s: %s\n' "$tool" "$note"
    [ -z "$findings" ] || printf '%s: %s\n' "$tool" "$note" >>"$findings"
    return
  fi
  fail "$setting: status $seen_status, want ${status%%[!0-9]*}; command: $*"
  report "${wants[@]}"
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
  # Every row the README shows must have been measured.
  local id
  for id in $(list_rows | cut -f 1); do
    [[ $checked == *" $id "* ]] || fail "row $id is declared but no run checks it"
  done
  [ "$failures" -eq 0 ]
  exit
}
