#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage -b -us -uc into build/packages/.
# The source tree (the files git knows of, committed or not) is copied to
# build/packages/orbiscape-VERSION/ and built there, so the checkout stays clean and
# dpkg-buildpackage's results land in build/packages/. The compiler runs through ccache
# (CCACHE_DIR, default ~/.cache/orbiscape-ccache), and the data's downloaded sources are kept
# in build/packages/data-cache between builds.
#
# usage: scripts/package.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/packages"
version="$(cd "$root" && dpkg-parsechangelog -S Version)"
tree="$out/orbiscape-$version"

mkdir -p "$out"
rm -rf "$tree"
mkdir -p "$tree"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$root" && tar --create --no-recursion --null --files-from=-) |
  tar --extract --directory "$tree"
rm -f "$out"/orbiscape_"$version"_*.deb "$out"/orbiscape-dbgsym_"$version"_*.deb \
      "$out"/orbiscape_"$version"_*.buildinfo "$out"/orbiscape_"$version"_*.changes

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/orbiscape-ccache}"
export CCACHE_BASEDIR="$tree" CCACHE_NOHASHDIR=true
export ORBISCAPE_DATA_CACHE="$out/data-cache"
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
(cd "$tree" && dpkg-buildpackage -b -us -uc)
rm -rf "$tree"
ls -l "$out"/orbiscape_"$version"_*.deb
