#!/usr/bin/env bash
# Checks the package that scripts/package.sh built: the desktop entry, the AppStream metadata
# and the manual pages pass their validators, lintian finds no error; then the package is
# installed on this machine, its programs run from /usr/bin with their data from
# /usr/share/orbiscape, and it is removed again, leaving none of its files behind.
# Installing needs root (sudo is used otherwise).
#
# usage: scripts/check-package.sh [DEB]   (default: the newest build/packages/orbiscape_*.deb)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deb="${1:-$(ls -t "$root"/build/packages/orbiscape_*.deb 2>/dev/null | head -n1)}"
[[ -n $deb && -f $deb ]] || { echo "check-package: no package; run scripts/package.sh" >&2; exit 1; }
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

echo "== validators"
dpkg-deb -x "$deb" "$work/tree"
desktop-file-validate "$work/tree/usr/share/applications/com.quillfern.orbiscape.desktop"
appstreamcli validate --pedantic --no-net "$work/tree/usr/share/metainfo/com.quillfern.orbiscape.metainfo.xml"
for page in "$work"/tree/usr/share/man/man1/*.1.gz; do
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done
# Errors fail the check; the warnings and notes are printed for the record.
lintian --fail-on error --display-info "$deb"

echo "== installed package"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq "$deb" >/dev/null
dpkg-query -L orbiscape > "$work/files"
# A user of their own: settings, caches and pictures go to this temporary home.
home="$work/home"
mkdir -p "$home"
(
  cd "$work"
  env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
    orbiscape-render --time now --output "$work/x.jpg"
  [[ -s $work/x.jpg ]] || fail "/usr/bin/orbiscape-render wrote no picture"
  env -i PATH=/usr/bin:/bin HOME="$home" orbiscape-render --find-city London | head -n2
  if [[ -x /usr/bin/orbiscape ]] && grep -qx /usr/bin/orbiscape "$work/files"; then
    env -i PATH=/usr/bin:/bin HOME="$home" orbiscape --version
  fi
)
echo "rendered $(stat -c %s "$work/x.jpg") bytes with $(command -v orbiscape-render)"

echo "== removal"
$sudo apt-get purge -y -qq orbiscape >/dev/null
left=()
while IFS= read -r path; do
  [[ $path == /. ]] && continue
  if [[ -d $path && ! -L $path ]]; then
    # A folder stays only while another package owns it too.
    dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
  elif [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done < "$work/files"
((${#left[@]} == 0)) || fail "left behind after removal: ${left[*]}"
echo "check-package: $(basename "$deb") passed"
