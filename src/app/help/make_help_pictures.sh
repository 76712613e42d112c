#!/usr/bin/env bash
# make_help_pictures.sh RENDER MAPS_FOLDER OUT_FOLDER
# The help page's pictures, drawn by orbiscape-render (RENDER) from the program's maps (the
# folder that holds Maps/): every projection, shading and image at one moment, an equinox
# evening over Europe, so the day, the twilight and the night all show.
set -euo pipefail
render=$1 maps=$2 out=$3
mkdir -p "$out"
moment=2026-03-20T18:30:00Z
draw() {  # NAME ARGS...
  local name=$1; shift
  "$render" --maps "$maps" --time "$moment" --size 360x180 "$@" --output "$out/$name.jpg.part.jpg" 2>/dev/null
  mv "$out/$name.jpg.part.jpg" "$out/$name.jpg"
}
for p in equirectangular vandergrinten miller mercator transverse-mercator robinson mollweide hammer sinusoidal azimuthal globe; do
  draw "projection-$p" --projection "$p" --center 30,10
done
for s in real full variable none daylight; do
  draw "shading-$s" --projection equirectangular --shading "$s"
done
for i in satellite seasonal political relief; do
  draw "image-$i" --projection equirectangular --image "$i"
done
