# SPDX-License-Identifier: Apache-2.0
# What some confinements' set-ups need beyond Debian's packages, made once
# and kept: the coding agents' npm packages, and the Debian root a box's
# image is made from; and what the system container managers' set-ups
# prepare alike. Sourced by the plan (tests/confinement/plan.sh), for
# the set-ups' prepare, and by the hosts' test, whose images carry the
# agents' packages.

# The tests' folder, which holds the agents' pins.
fixtures_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# SOURCE, which the runs only read, at DEST in a run's folder: hard-linked
# where both are on one file system; else a link to it where any user may
# reach it (a host's image, under /usr/lib); else a copy.
share_into() {  # SOURCE DEST
  local dir=${1%/*} mode
  cp -al "$1" "$2" 2>/dev/null && return 0
  rm -rf "$2"
  mode=$(stat -c %A "$1")
  if [ "${mode:7:1}" = r ]; then
    while [ -n "$dir" ] && [[ $(stat -c %A "$dir") == *[xt] ]]; do dir=${dir%/*}; done
  fi
  if [ "${mode:7:1}" = r ] && [ -z "$dir" ]; then
    ln -s "$1" "$2"
  else
    cp -a "$1" "$2"
  fi
}

# Installs the agents' packages that tests/agents pins (package-lock.json)
# into CACHE, unless they are there already, with npm's cache there too
# rather than in the user's ~/.npm.
agents_install() {  # CACHE
  local pinned=$fixtures_tests/agents cache=$1
  cmp -s "$pinned/package-lock.json" "$cache/node_modules/.installed-lock.json" 2>/dev/null &&
    return 0
  command -v npm >/dev/null || { echo "no npm, which installs the agents' packages" >&2; return 1; }
  mkdir -p "$cache" && cp "$pinned/package.json" "$pinned/package-lock.json" "$cache/" || return 1
  (cd "$cache" && npm_config_cache=$cache/npm-cache npm ci --no-audit --no-fund --loglevel=error >&2) ||
    { echo "npm ci failed for the agents' packages" >&2; return 1; }
  cp "$cache/package-lock.json" "$cache/node_modules/.installed-lock.json"
}

# The agents' packages, installed once into CONFPROBE_AGENTS (a folder of
# the build tree, which CMake gives the tests; in a booted host, the copy
# its image carries), in WORK/agents, whose commands come first on the
# runs' PATH, as a user's `npm install -g` puts them on theirs.
agents_on_path() {  # WORK
  local cache=${CONFPROBE_AGENTS:-}
  [ -n "$cache" ] || { echo "no folder for the agents' packages (CONFPROBE_AGENTS)" >&2; return 1; }
  agents_install "$cache" && mkdir -p "$1/agents" &&
    share_into "$cache/node_modules" "$1/agents/node_modules" || return 1
  on_path "$1/agents/node_modules/.bin"
}

# Debian 12's minimal base, and what distrobox's first start looks for in
# a box and installs from the network where it is missing, and capsh, which
# `toolbox run` starts each command with.
box_packages=(sudo passwd diffutils findutils util-linux procps pinentry-curses wget curl less bc
  time lsof libcap2-bin)

# Makes the box's root, from the archive this machine's apt uses, as a tar
# at CACHE/box-root.tar, unless it is there with these packages; in a user
# namespace of its own (mmdebstrap's unshare mode), as root or as a user
# with subordinate ids.
box_make() {  # CACHE
  local cache=$1 mirror
  [ -f "$cache/box-root.tar" ] && [ "$(cat "$cache/box-root.packages" 2>/dev/null)" = "${box_packages[*]}" ] &&
    return 0
  command -v mmdebstrap >/dev/null || { echo "no mmdebstrap, which makes the box's root" >&2; return 1; }
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || { echo "no Debian archive in apt's sources, for the box's root" >&2; return 1; }
  mkdir -p "$cache" || return 1
  if ! mmdebstrap --quiet --mode=unshare --format=tar --variant=minbase \
    --include="$(IFS=,; echo "${box_packages[*]}")" bookworm "$cache/box-root.tar.part" "$mirror" >&2; then
    rm -f "$cache/box-root.tar.part"
    echo "mmdebstrap could not make the box's root" >&2
    return 1
  fi
  mv "$cache/box-root.tar.part" "$cache/box-root.tar" && echo "${box_packages[*]}" >"$cache/box-root.packages"
}

# The box's root, made once into CONFPROBE_BOX (a folder of the build tree,
# which CMake gives the tests; in a booted host, the copy its image
# carries), at DEST.
box_root() {  # DEST
  local cache=${CONFPROBE_BOX:-}
  [ -n "$cache" ] || { echo "no folder for the box's root (CONFPROBE_BOX)" >&2; return 1; }
  box_make "$cache" && share_into "$cache/box-root.tar" "$1"
}

# What a system container manager's set-up (Incus's, LXD's) prepares in
# WORK: the tests' pause program (CONFPROBE_PAUSE), which the image the
# commands make takes as its init, on the runs' PATH as confprobe-pause;
# and WORK/preseed.yaml, for `init --preseed`: a storage pool of the dir
# driver and a default profile of the root disk alone, no network.
system_containers_prepare() {  # WORK
  [ -x "${CONFPROBE_PAUSE:-}" ] || { echo "no pause program (CONFPROBE_PAUSE)" >&2; return 1; }
  mkdir -p "$1/bin" && cp "$CONFPROBE_PAUSE" "$1/bin/confprobe-pause" || return 1
  on_path "$1/bin"
  cat >"$1/preseed.yaml" <<'YAML'
storage_pools:
- name: default
  driver: dir
profiles:
- name: default
  devices:
    root:
      path: /
      pool: default
      type: disk
YAML
}
