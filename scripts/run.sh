#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job: the positions of the Sun and
# the Moon for this moment, as orbiscape-render prints them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
"$root/build/bin/orbiscape-render" --ephemeris --time now
