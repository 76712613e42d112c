#!/usr/bin/env bash
# Builds OUTDIR/"Orbiscape Atlas Files"/ — the city database Atlas.db and the three
# files of the older atlas form (shipped empty; the program only checks that they exist) —
# from freely licensed data:
#   Debian libgeonames0   resource /com/lomiri/geonames/cities.compiled in libgeonames.so.0
#                         (GeoNames cities with country and IANA zone; geonames.org,
#                         CC BY 4.0: credit it wherever the atlas ships)
#   Debian tzdata         /usr/share/zoneinfo: each zone's POSIX TZ footer gives the GMT
#                         offset, the zone abbreviations and the daylight-saving rules
# The resource is read with `gresource` (Debian libglib2.0-bin). When libgeonames0 is not
# installed, the package is downloaded and unpacked into the cache folder (default
# OUTDIR/.cache, or $ORBISCAPE_ATLAS_CACHE).
# A stamp file in OUTDIR holds a checksum of the sources and of these scripts; when it
# matches and every file is there, nothing is rebuilt.
#
# usage: data/build-atlas.sh [--force] OUTDIR
set -euo pipefail

readonly GEONAMES_PACKAGE=libgeonames0
readonly RESOURCE=/com/lomiri/geonames/cities.compiled
readonly ATLAS_FOLDER="Orbiscape Atlas Files"
readonly OLDER_FILES=("Orbiscape Main Atlas" "cityIndex.dat" "countryIndex.dat")
readonly ZONEINFO=/usr/share/zoneinfo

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
cache=${ORBISCAPE_ATLAS_CACHE:-$out/.cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
stamp=$out/.atlas-stamp
atlas=$out/$ATLAS_FOLDER

# Debian's interpreter has the sqlite3 module; another python3 may come first on the PATH.
python=${ORBISCAPE_PYTHON:-/usr/bin/python3}
[[ -x $python ]] || python=$(command -v python3)

die() { echo "build-atlas: $*" >&2; exit 1; }
note() { echo "build-atlas: $*" >&2; }

# deb_unpacked PACKAGE DEST — downloads a Debian package (without installing it) and
# unpacks it into DEST unless DEST is there.
deb_unpacked() {
    local package=$1 dest=$2
    [[ -d $dest ]] && return 0
    local tmp
    tmp=$(mktemp -d "$cache/deb.XXXXXX")
    if ! (cd "$tmp" && apt-get download -q "$package" >/dev/null 2>"$tmp/log"); then
        cat "$tmp/log" >&2; rm -rf "$tmp"; note "apt-get download $package failed"; return 1
    fi
    if ! { rm -rf "$dest.new" && mkdir -p "$dest.new" && dpkg-deb -x "$tmp"/*.deb "$dest.new"; }; then
        rm -rf "$tmp"; note "cannot unpack $package"; return 1
    fi
    rm -rf "$tmp"
    mv "$dest.new" "$dest"
}

# --- Sources ------------------------------------------------------------------

find_library() {
    local root=$1 lib
    for lib in "$root"/usr/lib/*/libgeonames.so.0 "$root"/usr/lib/libgeonames.so.0; do
        [[ -e $lib ]] && { echo "$lib"; return 0; }
    done
    return 1
}

library=$(find_library "") || {
    deb_unpacked "$GEONAMES_PACKAGE" "$cache/deb/$GEONAMES_PACKAGE" ||
        die "cannot get $GEONAMES_PACKAGE"
    library=$(find_library "$cache/deb/$GEONAMES_PACKAGE") ||
        die "$GEONAMES_PACKAGE holds no libgeonames.so.0"
}
command -v gresource >/dev/null || die "gresource is missing (install libglib2.0-bin)"
[[ -s $ZONEINFO/Europe/London ]] || die "$ZONEINFO is missing (install tzdata)"

cities=$cache/cities.compiled
gresource extract "$library" "$RESOURCE" > "$cities.part" ||
    die "$library has no resource $RESOURCE"
[[ -s $cities.part ]] || die "$RESOURCE in $library is empty"
mv "$cities.part" "$cities"

# --- Up to date? ----------------------------------------------------------------

checksum=$(
    {
        cat "$here/build-atlas.sh" "$here/make_atlas.py" "$cities"
        # The zone data: Debian's tzdata ships the whole source as tzdata.zi.
        if [[ -f $ZONEINFO/tzdata.zi ]]; then cat "$ZONEINFO/tzdata.zi"
        else dpkg-query -W -f='${Version}' tzdata 2>/dev/null || true; fi
    } | sha256sum | cut -d' ' -f1
)

up_to_date() {
    [[ -f $stamp && $(<"$stamp") == "$checksum" && -s $atlas/Atlas.db ]] || return 1
    local f
    for f in "${OLDER_FILES[@]}"; do [[ -f $atlas/$f ]] || return 1; done
}

if ((!force)) && up_to_date; then
    echo "build-atlas: $atlas is up to date"
    exit 0
fi

# --- Build ------------------------------------------------------------------------

"$python" -c 'import sqlite3' 2>/dev/null || die "$python lacks the sqlite3 module"
rm -f "$stamp"
mkdir -p "$atlas"
"$python" "$here/make_atlas.py" "$cities" "$atlas/Atlas.db" --zoneinfo "$ZONEINFO"
for f in "${OLDER_FILES[@]}"; do
    [[ -f $atlas/$f ]] || : > "$atlas/$f"
done
echo "$checksum" > "$stamp.part"
mv "$stamp.part" "$stamp"
echo "build-atlas: wrote $atlas/Atlas.db"
