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
