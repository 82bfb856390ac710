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
