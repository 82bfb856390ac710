# SPDX-License-Identifier: Apache-2.0
# Where the tests get Debian from. Sourced.

# The Debian archive this machine installs from, for roots and images of
# Debian's releases made with mmdebstrap.
debian_mirror() {
  local codename
  codename=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
  apt-get indextargets --format "\$(REPO_URI) \$(RELEASE) \$(ORIGIN)" 'Identifier: Packages' |
    awk -v c="$codename" '$2 == c && $3 == "Debian" { print $1; exit }'
}

# In the caller's own mount namespace: ROOT under an overlay at WORK/merged,
# whose writes go to WORK, with /proc and /dev. ROOT itself never changes.
# -n: util-linux's mount would record these in the host's /run/mount.
overlay_root() {  # ROOT WORK
  local merged=$2/merged
  mkdir -p "$2/upper" "$2/overlay" "$merged"
  mount -n -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/overlay" "$merged" &&
    mount -n -t proc proc "$merged/proc" && mount -n --rbind /dev "$merged/dev"
}

# apt with a state of its own in STATE (lists, status, cache), for the
# architecture ARCH, from the archive SOURCE (a sources.list line; with
# none, the machine's own sources): for a package's files, fetched and
# unpacked by hand, never installed, so that the machine's dpkg never
# hears of it. apt checks what it fetches against the archive's signed
# lists, as for any install.
private_apt() {  # STATE ARCH SOURCE apt-get|apt-cache ARGS...
  local state=$1 arch=$2 source=$3 tool=$4 sources=()
  shift 4
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/parts"
  touch "$state/status"
  if [ -n "$source" ]; then
    echo "$source" >"$state/sources.list"
    sources=(-o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts="$state/parts")
  fi
  "$tool" -q -o APT::Architecture="$arch" -o APT::Architectures::="$arch" "${sources[@]}" \
    -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status" \
    -o Dir::Cache="$state/cache" -o Debug::NoLocking=1 \
    -o APT::Sandbox::User="$(id -un)" "$@"
}
