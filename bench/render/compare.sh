#!/usr/bin/env bash
# orbiscape-render against xplanet 1.3.1, side by side in one run on this machine: both draw
# the Earth at 3840x2160 for the same moment, lit by the Sun with city lights at night and the
# same cloud image, from the same 5400x2700 day and night images (joined from our SOL and DRK
# strips), and write a JPEG, then (without clouds) a PNG.
#
#   bench/render/compare.sh [BUILD_DIR] [ROUNDS]     (defaults: build, 5)
#
# For a run with clouds and one without, prints the median wall time of each, end to end (start, read maps, render, write JPEG), the
# median of orbiscape-render's rendering alone (--repeat), and the ratios to xplanet's time.
# For the PNG run it prints both files' sizes, and the size and time of our picture written
# again with Pillow's defaults (zlib level 6, a filter chosen per row) as the reference for
# the encoder's settings.
# The build folder must hold bin/orbiscape-render and the data (the orbiscape-data target).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-5}"
render="$build/bin/orbiscape-render"
maps="$build/share/orbiscape/Maps"
work="$build/bench-render"
size=3840x2160
moment=2024-03-20T12:00:00Z
xplanet_moment=20240320.120000

[[ -x "$render" ]] || { echo "compare.sh: no $render (build first)" >&2; exit 1; }
[[ -f "$maps/SOL-1.jpg" ]] || { echo "compare.sh: no map strips in $maps (build the orbiscape-data target)" >&2; exit 1; }

# The peer and the image tools, from Debian.
missing=()
command -v xplanet >/dev/null || missing+=(xplanet)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
{ xplanet -version 2>&1 || true; } | head -1

# The day and night images for xplanet (the strips joined), and a cloud image for both.
mkdir -p "$work"
if [[ ! -f "$work/day.jpg" || "$maps/SOL-1.jpg" -nt "$work/day.jpg" ]]; then
  /usr/bin/python3 - "$maps" "$work" <<'EOF'
import random, sys
from PIL import Image, ImageDraw, ImageFilter
maps, work = sys.argv[1], sys.argv[2]
for prefix, name in (("SOL", "day.jpg"), ("DRK", "night.jpg")):
    joined = Image.new("RGB", (5400, 2700))
    for k in range(6):
        joined.paste(Image.open(f"{maps}/{prefix}-{k + 1}.jpg").convert("RGB"), (0, 450 * k))
    joined.save(f"{work}/{name}", quality=92)
random.seed(1)
clouds = Image.new("L", (2048, 1024), 0)
draw = ImageDraw.Draw(clouds)
for _ in range(400):
    x, y, r = random.randint(0, 2048), random.randint(0, 1024), random.randint(8, 50)
    draw.ellipse((x - 2 * r, y - r, x + 2 * r, y + r), fill=random.randint(100, 255))
clouds.filter(ImageFilter.GaussianBlur(6)).save(f"{work}/clouds.jpg", quality=90)
EOF
fi
cat >"$work/xplanet-clouds.conf" <<EOF
[earth]
"Earth"
map=$work/day.jpg
night_map=$work/night.jpg
cloud_map=$work/clouds.jpg
EOF
grep -v cloud_map "$work/xplanet-clouds.conf" >"$work/xplanet.conf"

# Milliseconds of wall time of one command (its output discarded).
ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# One comparison: $1 names it, $2 is the xplanet configuration, $3 the picture format (jpg,
# png), the rest are extra orbiscape-render options.
compare() {
  local name="$1" conf="$2" ext="$3"
  shift 3
  local xp=() orb=() i alone xp_median orb_median
  for ((i = 0; i < rounds; i++)); do
    xp+=("$(ms xplanet -config "$conf" -num_times 1 -geometry "$size" -projection rectangular \
      -date "$xplanet_moment" -quality 75 -output "$work/xplanet.$ext")")
    orb+=("$(ms "$render" --time "$moment" --size "$size" "$@" --output "$work/orbiscape.$ext")")
  done
  alone=$("$render" --time "$moment" --size "$size" "$@" --repeat $((rounds * 4)) \
    --output "$work/orbiscape.$ext" 2>&1 | grep -o 'median=[0-9.]*' | cut -d= -f2)
  xp_median=$(printf '%s\n' "${xp[@]}" | median)
  orb_median=$(printf '%s\n' "${orb[@]}" | median)
  echo "== $name: $size, Real Moonlight, equirectangular, ${ext^^}"
  echo "xplanet, end to end:          ${xp_median} ms (median of $rounds: ${xp[*]})"
  echo "orbiscape-render, end to end: ${orb_median} ms (median of $rounds: ${orb[*]})"
  echo "orbiscape-render, rendering:  ${alone} ms (median of $((rounds * 4)), maps cached)"
  awk -v x="$xp_median" -v o="$orb_median" -v a="$alone" 'BEGIN {
    printf "end to end: %.3f of xplanet (target <= 0.5)\n", o / x
    printf "rendering alone: %.3f of xplanet, 1/%.1f (target <= 1/15)\n", a / x, x / a
  }'
  if [[ $ext == png ]]; then
    echo "PNG end to end: ${orb_median} ms (target <= 400 ms at 3840x2160)"
  fi
}

compare "with clouds" "$work/xplanet-clouds.conf" jpg --clouds "$work/clouds.jpg"
compare "without clouds" "$work/xplanet.conf" jpg
echo "pictures (the last pair): $work/xplanet.jpg $work/orbiscape.jpg"

compare "PNG" "$work/xplanet.conf" png
/usr/bin/python3 - "$work" <<'EOF'
import os, sys, time
from PIL import Image
work = sys.argv[1]
picture = Image.open(f"{work}/orbiscape.png").convert("RGB")
start = time.perf_counter()
picture.save(f"{work}/reference.png")
took = (time.perf_counter() - start) * 1000
ours, xp, ref = (os.path.getsize(f"{work}/{n}.png") for n in ("orbiscape", "xplanet", "reference"))
print(f"PNG sizes: orbiscape-render {ours} bytes, xplanet {xp} bytes")
print(f"our picture with Pillow's defaults: {ref} bytes in {took:.0f} ms; ours is {ours / ref:.3f} of that (target <= 1.25)")
EOF
echo "pictures: $work/xplanet.png $work/orbiscape.png"
