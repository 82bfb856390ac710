#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The CRI's API, as the kubelet speaks it to a container runtime: api.proto
# from Debian 13's package of it (golang-github-kubernetes-cri-api-dev),
# fetched once with apt, in a state of its own, from the archive this
# machine installs from, and kept in CACHE_DIR. Debian 12 has no such
# package; apt checks the package against the archive's signed lists, as
# for any install. The file's options for gogo's Go generator, which
# change nothing on the wire, are left out, and with them its one import.
# Prints the file's path.
#
#   api.sh CACHE_DIR
set -uo pipefail
cache=$1
proto=$cache/api.proto
if [ -f "$proto" ]; then
  echo "$proto"
  exit 0
fi
source "$(dirname "$0")/../lib/debian.sh"
mirror=$(debian_mirror)
[ -n "$mirror" ] || { echo "no Debian archive among apt's sources" >&2; exit 1; }
state=$cache/apt
mkdir -p "$cache"
apt_trixie() {  # apt-get|apt-cache ARGS...
  private_apt "$state" amd64 \
    "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" "$@"
}
echo "fetching the CRI's api.proto from Debian 13's golang-github-kubernetes-cri-api-dev into $cache (once)" >&2
package=golang-github-kubernetes-cri-api-dev
if ! { apt_trixie apt-get update && (cd "$cache" && apt_trixie apt-get download "$package"); } >"$cache/apt.log" 2>&1; then
  tail -n 5 "$cache/apt.log" >&2
  exit 1
fi
deb=$(ls "$cache/${package}"_*_all.deb) || exit 1
dpkg-deb --fsys-tarfile "$deb" |
  tar -x -O --wildcards '*/k8s.io/cri-api/pkg/apis/runtime/v1/api.proto' |
  sed -E '/^import "github.com\/gogo\//d; /^option \(gogoproto\./d' >"$proto.part"
if ! grep -q '^service RuntimeService' "$proto.part" || grep -q gogo "$proto.part"; then
  echo "no api.proto in $deb, or one that needs gogo's options still" >&2
  rm -f "$proto.part"
  exit 1
fi
mv "$proto.part" "$proto"
basename "$deb" .deb >"$cache/version"
rm -rf "$deb" "$state"
echo "$proto"
