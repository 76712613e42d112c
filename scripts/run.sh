#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job: the Earth as it is lit now,
# rendered by orbiscape-render into build/earth-now.jpg.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
cmake --build "$root/build" --target orbiscape-data
picture="$root/build/earth-now.jpg"
"$root/build/bin/orbiscape-render" --time now --size 1920x1080 --output "$picture"
echo "The Earth for now: $picture"
