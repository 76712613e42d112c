#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh [DIR [BUILD_TYPE [extra cmake args]]]
# Build types: RelWithDebInfo (default), Debug, Asan (address + undefined), Tsan (threads).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build}"
type="${2:-RelWithDebInfo}"
shift $(( $# > 2 ? 2 : $# ))
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
