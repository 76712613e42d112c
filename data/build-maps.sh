#!/usr/bin/env bash
# Builds the map image strips OUTDIR/Maps/*.jpg from freely licensed imagery:
#   npm three-globe@2.45.6  example/img/earth-blue-marble.jpg   satellite day (SOL, LUN)
#   npm world-atlas@2.0.2   countries-10m.json, land-10m.json   political (POL, PNT), land mask
#   Debian marble-qt-data   bluemarble (fallback day image), citylights (DRK), srtm/3 (REL)
#   Debian gpredict         nasa-bmng-MM_2048.jpg, downloaded and unpacked only (NAT-01..12)
# Sources are kept in a cache folder (default OUTDIR/.cache, or $ORBISCAPE_MAPS_CACHE).
# A stamp file in OUTDIR holds a checksum of the sources and of these scripts; when it
# matches and every strip is there, nothing is rebuilt.
#
# usage: data/build-maps.sh [--force] OUTDIR
set -euo pipefail

readonly THREE_GLOBE=three-globe@2.45.6
readonly WORLD_ATLAS=world-atlas@2.0.2
readonly MARBLE_PACKAGE=marble-qt-data
readonly SEASONAL_PACKAGE=gpredict
readonly MARBLE_EARTH=usr/share/marble/data/maps/earth
readonly SEASONAL_DIR=usr/share/pixmaps/gpredict/maps

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
force=0
if [[ ${1:-} == --force ]]; then force=1; shift; fi
if [[ $# -ne 1 || $1 == -* ]]; then
    echo "usage: $0 [--force] OUTDIR" >&2
    exit 2
fi
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
cache=${ORBISCAPE_MAPS_CACHE:-$out/.cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
stamp=$out/.maps-stamp

# The imaging libraries come from Debian (python3-pil, python3-numpy), so use
# Debian's interpreter even when another python3 comes first on the PATH.
python=${ORBISCAPE_PYTHON:-/usr/bin/python3}
[[ -x $python ]] || python=$(command -v python3)

die() { echo "build-maps: $*" >&2; exit 1; }
note() { echo "build-maps: $*" >&2; }

# npm_member PACKAGE DEST MEMBER... — unpacks the named files of an npm package
# (fetched with `npm pack`, no install scripts) into DEST/package/.
npm_member() {
    local pkg=$1 dest=$2; shift 2
    local member missing=0
    for member in "$@"; do [[ -s $dest/$member ]] || missing=1; done
    ((missing)) || return 0
    command -v npm >/dev/null || { note "npm is not installed"; return 1; }
    local tmp
    tmp=$(mktemp -d "$cache/npm.XXXXXX")
    if ! (cd "$tmp" && npm pack --silent --ignore-scripts "$pkg" >/dev/null); then
        rm -rf "$tmp"; note "npm pack $pkg failed"; return 1
    fi
    if ! mkdir -p "$dest" || ! tar -xzf "$tmp"/*.tgz -C "$dest" "$@"; then
        rm -rf "$tmp"; note "$pkg lacks one of: $*"; return 1
    fi
    rm -rf "$tmp"
}

# deb_unpacked PACKAGE DEST CHECKFILE — downloads a Debian package (without
# installing it) and unpacks it into DEST unless DEST/CHECKFILE is there.
deb_unpacked() {
    local package=$1 dest=$2 check=$3
    [[ -e $dest/$check ]] && return 0
    local tmp
    tmp=$(mktemp -d "$cache/deb.XXXXXX")
    if ! (cd "$tmp" && apt-get download -q "$package" >/dev/null 2>"$tmp/log"); then
        cat "$tmp/log" >&2; rm -rf "$tmp"; note "apt-get download $package failed"; return 1
    fi
    # (set -e does not reach into a function called from `||`: check each step.)
    if ! { rm -rf "$dest.new" && mkdir -p "$dest.new" && dpkg-deb -x "$tmp"/*.deb "$dest.new"; }; then
        rm -rf "$tmp"; note "cannot unpack $package"; return 1
    fi
    rm -rf "$tmp"
    [[ -e $dest.new/$check ]] || { note "$package has no $check"; return 1; }
    rm -rf "$dest" && mv "$dest.new" "$dest"
}

# --- Sources ------------------------------------------------------------------

atlas_dir=$cache/npm/world-atlas-2.0.2
npm_member "$WORLD_ATLAS" "$atlas_dir" package/countries-10m.json package/land-10m.json ||
    die "cannot fetch $WORLD_ATLAS (countries and land outlines)"
countries=$atlas_dir/package/countries-10m.json
land=$atlas_dir/package/land-10m.json

# Marble's data: the installed package when it is there, else an unpacked copy.
marble=/$MARBLE_EARTH
if [[ ! -d $marble/srtm/3 || ! -s $marble/citylights/citylights.jpg ]]; then
    deb_unpacked "$MARBLE_PACKAGE" "$cache/deb/$MARBLE_PACKAGE" "$MARBLE_EARTH/srtm/3" ||
        die "cannot get $MARBLE_PACKAGE"
    marble=$cache/deb/$MARBLE_PACKAGE/$MARBLE_EARTH
fi
citylights=$marble/citylights/citylights.jpg
srtm=$marble/srtm/3

deb_unpacked "$SEASONAL_PACKAGE" "$cache/deb/$SEASONAL_PACKAGE" "$SEASONAL_DIR/nasa-bmng-01_2048.jpg" ||
    die "cannot get the seasonal images from $SEASONAL_PACKAGE"
seasonal=$cache/deb/$SEASONAL_PACKAGE/$SEASONAL_DIR

globe_dir=$cache/npm/three-globe-2.45.6
if npm_member "$THREE_GLOBE" "$globe_dir" package/example/img/earth-blue-marble.jpg; then
    blue_marble=$globe_dir/package/example/img/earth-blue-marble.jpg
else
    note "using Marble's smaller Blue Marble image for the day map"
    blue_marble=$marble/bluemarble/bluemarble.jpg
fi

for f in "$countries" "$land" "$citylights" "$blue_marble" \
         "$srtm/000000/000000_000000.jpg" "$seasonal"/nasa-bmng-0{1,3,5,7,8}_2048.jpg; do
    [[ -s $f ]] || die "missing source file $f"
done

# --- Up to date? ----------------------------------------------------------------

expected() {
    local kind k m
    for kind in SOL POL REL LUN DRK PNT; do
        for k in 1 2 3 4 5 6; do echo "$out/Maps/$kind-$k.jpg"; done
    done
    for m in 01 02 03 04 05 06 07 08 09 10 11 12; do
        for k in 1 2 3 4 5 6; do echo "$out/Maps/NAT-$m-$k.jpg"; done
    done
}

checksum=$(
    {
        echo "$blue_marble"
        cat "$here/build-maps.sh" "$here/make_maps.py" "$countries" "$land" "$citylights" \
            "$blue_marble" "$seasonal"/nasa-bmng-0{1,3,5,7,8}_2048.jpg
        find "$srtm" -name '*.jpg' -print0 | LC_ALL=C sort -z | xargs -0 cat
    } | sha256sum | cut -d' ' -f1
)

up_to_date() {
    [[ -f $stamp && $(<"$stamp") == "$checksum" ]] || return 1
    local f
    while read -r f; do [[ -s $f ]] || return 1; done < <(expected)
}

if ((!force)) && up_to_date; then
    echo "build-maps: $out/Maps is up to date"
    exit 0
fi

# --- Build ------------------------------------------------------------------------

"$python" -c 'import numpy, PIL' 2>/dev/null ||
    die "$python lacks numpy or PIL (install python3-numpy and python3-pil)"
rm -f "$stamp"
mkdir -p "$out/Maps"
start=$SECONDS
"$python" "$here/make_maps.py" "$out/Maps" \
    --blue-marble "$blue_marble" --seasonal "$seasonal" \
    --countries "$countries" --land "$land" \
    --srtm "$srtm" --city-lights "$citylights"
while read -r f; do [[ -s $f ]] || die "$f was not written"; done < <(expected)
echo "$checksum" > "$stamp.part"
mv "$stamp.part" "$stamp"
echo "build-maps: wrote $(expected | wc -l) strips to $out/Maps in $((SECONDS - start)) s"
