#!/usr/bin/env bash
# Draws the pictures shown as the program's screenshots with orbiscape-render, each for one
# fixed moment so that a rebuild gives the same pictures.
#
# usage: data/desktop/make-screenshots.sh RENDER DATADIR OUTDIR
#   RENDER   the orbiscape-render program
#   DATADIR  the folder that holds Maps/ and the atlas (share/orbiscape of the build tree)
#   OUTDIR   where the JPEG files go; the map caches are built in OUTDIR/.caches and removed
set -euo pipefail
if [[ $# -ne 3 ]]; then
    echo "usage: $0 RENDER DATADIR OUTDIR" >&2
    exit 2
fi
render=$1 data=$2 out=$3

# name | VIEW options (the size and the moment are shared)
readonly SHOTS=(
    "satellite-equirectangular|--projection equirectangular --image satellite --shading real"
    "satellite-globe|--projection globe --image satellite --shading real --center sunset"
    "political-robinson|--projection robinson --image political --shading real"
    "relief-mollweide|--projection mollweide --image relief --shading variable"
)
readonly SIZE=1600x900
readonly MOMENT=2026-06-21T19:00:00Z

mkdir -p "$out"
caches=$out/.caches
mkdir -p "$caches"
trap 'rm -rf "$caches"' EXIT
for shot in "${SHOTS[@]}"; do
    name=${shot%%|*}
    # shellcheck disable=SC2086  # the options are words
    ORBISCAPEDATA=$caches "$render" --maps "$data" --time "$MOMENT" --size "$SIZE" \
        ${shot#*|} --output "$out/$name.jpg"
done
echo "make-screenshots: ${#SHOTS[@]} pictures in $out"
