#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job. With a display (DISPLAY or
# WAYLAND_DISPLAY set) it starts the background program, build/bin/orbiscape, which puts the
# Earth as it is lit now on the desktop and keeps it current. Without one it renders the
# Earth as it is lit now with orbiscape-render into build/earth-now.jpg.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
cmake --build "$root/build" --target orbiscape-data orbiscape-help
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]] && [[ -x $root/build/bin/orbiscape ]]; then
  # Detached from this shell; a second start only opens the running one's preferences.
  nohup "$root/build/bin/orbiscape" >/dev/null 2>&1 </dev/null &
  echo "Orbiscape is starting; within a few seconds your wallpaper shows the Earth as it is lit now."
  echo "It keeps running in the background: '$root/build/bin/orbiscape --quit' ends it and puts your wallpaper back."
  exit 0
fi
picture="$root/build/earth-now.jpg"
"$root/build/bin/orbiscape-render" --time now --size 1920x1080 --output "$picture"
echo "The Earth for now: $picture"
echo "To keep it as your wallpaper, run this on a desktop session (with a display): $root/build/bin/orbiscape"
