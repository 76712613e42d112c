#!/usr/bin/python3
"""Builds Orbiscape's map images (Maps/*.jpg) from freely licensed sources.

Every map is a 5400 x 2700 equirectangular image (longitude -180..180 left to
right, latitude 90..-90 top to bottom) cut into six JPEG strips of 5400 x 450,
numbered 1 to 6 from the top.  build-maps.sh fetches the sources and calls
this script; the functions below take sizes as arguments so that small
synthetic inputs exercise the same code.
"""

import argparse
import json
import math
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from PIL import Image, ImageDraw

WIDTH, HEIGHT = 5400, 2700
STRIPS = 6
JPEG_QUALITY = 90

# Natural Earth's Antarctica reaches down to about -85.2 degrees in the
# world-atlas topology; everything south of it is ice shelf and plateau.
ANTARCTIC_LIMIT = -85.2

# Months that have a NASA Blue Marble Next Generation image in the seasonal set.
SEASONAL_MONTHS = (1, 3, 5, 7, 8)

# Political map colours: six pastel fills kept apart between neighbours.
POLITICAL_FILLS = np.array([
    (236, 205, 160),   # sand
    (199, 222, 163),   # sage
    (243, 226, 145),   # straw
    (231, 176, 172),   # rose
    (196, 186, 224),   # lavender
    (168, 212, 203),   # sea green
], dtype=np.uint8)
POLITICAL_OCEAN = (156, 193, 226)
POLITICAL_BORDER = (96, 90, 84)
POLITICAL_COAST = (92, 122, 156)


# --------------------------------------------------------------------------
# TopoJSON


def decode_arcs(topology):
    """Returns every arc of a TopoJSON topology as an (n, 2) array of
    longitude/latitude in degrees, undoing quantization and delta encoding."""
    transform = topology.get("transform")
    arcs = []
    for arc in topology["arcs"]:
        a = np.asarray(arc, dtype=np.float64).reshape(-1, 2)
        if transform is not None:
            a = np.cumsum(a, axis=0)
            a = a * np.asarray(transform["scale"]) + np.asarray(transform["translate"])
        arcs.append(a)
    return arcs


def ring_coordinates(arcs, ring):
    """Joins the arcs of one ring (negative index ~i = arc i reversed); each
    arc after the first repeats the previous arc's last point, dropped here."""
    parts = []
    for k, index in enumerate(ring):
        a = arcs[index] if index >= 0 else arcs[~index][::-1]
        parts.append(a if k == 0 else a[1:])
    return np.concatenate(parts)


def geometry_polygons(geometry):
    """The arc-index polygons ([outer ring, hole, ...]) of a Polygon or
    MultiPolygon geometry; other geometry types yield nothing."""
    kind = geometry.get("type")
    if kind == "Polygon":
        return [geometry["arcs"]]
    if kind == "MultiPolygon":
        return list(geometry["arcs"])
    return []


def unwrap_ring(coords):
    """Makes a ring's longitudes continuous across the antimeridian.  A ring
    that goes once round the globe (Antarctica) is closed along its pole.
    Returns an (n, 2) array whose longitudes may leave -180..180."""
    lon = coords[:, 0].copy()
    steps = np.diff(lon)
    jumps = np.where(steps > 180, -360.0, np.where(steps < -180, 360.0, 0.0))
    lon[1:] += np.cumsum(jumps)
    ring = np.column_stack([lon, coords[:, 1]])
    drift = ring[-1, 0] - ring[0, 0]
    if abs(drift) > 180:
        pole = -90.0 if ring[:, 1].mean() < 0 else 90.0
        ring = np.vstack([ring, [[ring[-1, 0], pole], [ring[0, 0], pole]]])
    return ring


def ring_area(coords):
    """Planar (shoelace) area in square degrees, sign dropped."""
    x, y = coords[:, 0], coords[:, 1]
    return 0.5 * abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def _draw_ring(draw, ring, value, width, height):
    """Fills one unwrapped ring, repeated a turn east or west where it
    reaches past the antimeridian."""
    for shift in (-360.0, 0.0, 360.0):
        lo = ring[:, 0].min() + shift
        hi = ring[:, 0].max() + shift
        if hi < -180 or lo > 180:
            continue
        px = (ring[:, 0] + shift + 180.0) * (width / 360.0) - 0.5
        py = (90.0 - ring[:, 1]) * (height / 180.0) - 0.5
        draw.polygon(list(zip(px.tolist(), py.tolist())), fill=value)


def rasterise_geometries(topology, object_name, width, height):
    """Draws every polygon of a topology's geometry collection into a
    width x height int32 raster: 0 where nothing lies, else the geometry's
    position in the collection + 1.
    Larger polygons are drawn first; their holes go back to 0, so a country
    inside another's hole (Lesotho, San Marino) stays its own."""
    arcs = decode_arcs(topology)
    geometries = topology["objects"][object_name]["geometries"]
    polygons = []
    for k, geometry in enumerate(geometries):
        value = k + 1
        for polygon in geometry_polygons(geometry):
            rings = [unwrap_ring(ring_coordinates(arcs, r)) for r in polygon]
            polygons.append((ring_area(rings[0]), value, rings))
    polygons.sort(key=lambda p: -p[0])
    image = Image.new("I", (width, height), 0)
    draw = ImageDraw.Draw(image)
    for _, value, rings in polygons:
        _draw_ring(draw, rings[0], value, width, height)
        for hole in rings[1:]:
            _draw_ring(draw, hole, 0, width, height)
    return np.asarray(image, dtype=np.int32).copy()


def arc_neighbours(topology, object_name):
    """Pairs (i, j), i < j, of geometries (by position) that share an arc."""
    users = {}
    for k, geometry in enumerate(topology["objects"][object_name]["geometries"]):
        for polygon in geometry_polygons(geometry):
            for ring in polygon:
                for index in ring:
                    users.setdefault(index if index >= 0 else ~index, set()).add(k)
    pairs = set()
    for ks in users.values():
        ks = sorted(ks)
        for a in range(len(ks)):
            for b in range(a + 1, len(ks)):
                pairs.add((ks[a], ks[b]))
    return pairs


def raster_neighbours(ids):
    """Pairs (i, j), i < j, of non-zero ids that touch horizontally or
    vertically in the raster (also across the antimeridian seam)."""
    pairs = set()
    for a, b in ((ids, np.roll(ids, -1, axis=1)), (ids[:-1], ids[1:])):
        mask = (a != b) & (a != 0) & (b != 0)
        lo = np.minimum(a[mask], b[mask]).astype(np.int64)
        hi = np.maximum(a[mask], b[mask]).astype(np.int64)
        for code in np.unique(lo * 1_000_000 + hi):
            pairs.add((int(code // 1_000_000), int(code % 1_000_000)))
    return pairs


def colour_graph(count, pairs, colours):
    """Greedy colouring of nodes 0..count-1 so that paired nodes differ,
    most-connected first, each taking the least-used free colour (the
    first colour when every one is taken by a neighbour)."""
    adjacent = [set() for _ in range(count)]
    for i, j in pairs:
        adjacent[i].add(j)
        adjacent[j].add(i)
    order = sorted(range(count), key=lambda n: (-len(adjacent[n]), n))
    result = [-1] * count
    used = [0] * colours
    for n in order:
        taken = {result[m] for m in adjacent[n]}
        free = [c for c in range(colours) if c not in taken]
        c = min(free, key=lambda c: (used[c], c)) if free else 0
        result[n] = c
        used[c] += 1
    return result


def border_masks(ids):
    """Two boolean rasters: pixels next to a different country (borders)
    and land pixels next to the sea (coasts).  Both sides of a border are
    marked, so a line is two pixels wide."""
    right = np.roll(ids, -1, axis=1)
    left = np.roll(ids, 1, axis=1)
    up = np.vstack([ids[:1], ids[:-1]])
    down = np.vstack([ids[1:], ids[-1:]])
    land = ids != 0
    border = np.zeros(ids.shape, dtype=bool)
    coast = np.zeros(ids.shape, dtype=bool)
    for other in (right, left, up, down):
        border |= land & (other != 0) & (other != ids)
        coast |= land & (other == 0)
    return border, coast


def first_row_south_of(latitude, height):
    """Index of the first raster row whose centre lies south of `latitude`."""
    return int(math.floor((90.0 - latitude) * height / 180.0 - 0.5)) + 1


def political_ids(topology, width, height):
    """Country raster of the world-atlas topology with the south polar cap
    given to Antarctica."""
    ids = rasterise_geometries(topology, "countries", width, height)
    geometries = topology["objects"]["countries"]["geometries"]
    names = [g.get("properties", {}).get("name") for g in geometries]
    if "Antarctica" in names:
        ids[first_row_south_of(ANTARCTIC_LIMIT, height):, :] = names.index("Antarctica") + 1
    return ids


def political_map(topology, width, height):
    """Returns (rgb, border mask) of the political map."""
    ids = political_ids(topology, width, height)
    count = len(topology["objects"]["countries"]["geometries"])
    pairs = arc_neighbours(topology, "countries") | {
        (i - 1, j - 1) for i, j in raster_neighbours(ids)}
    colour_of = colour_graph(count, pairs, len(POLITICAL_FILLS))
    lut = np.zeros((count + 1, 3), dtype=np.uint8)
    lut[0] = POLITICAL_OCEAN
    lut[1:] = POLITICAL_FILLS[colour_of]
    rgb = lut[ids].astype(np.float32)
    border, coast = border_masks(ids)
    rgb[coast] = 0.45 * rgb[coast] + 0.55 * np.asarray(POLITICAL_COAST, np.float32)
    rgb[border] = 0.35 * rgb[border] + 0.65 * np.asarray(POLITICAL_BORDER, np.float32)
    return to_u8(rgb), border | coast


def political_night(political, lines, lights):
    """Political night map: the day map darkened and tinted blue, borders a
    little brighter than the fills, city lights added on top."""
    rgb = political.astype(np.float32) * np.array([0.16, 0.19, 0.30], np.float32)
    rgb[lines] += np.array([28, 32, 44], np.float32)
    rgb += lights.astype(np.float32)
    return to_u8(rgb)


# --------------------------------------------------------------------------
# Raster helpers


def to_u8(a):
    return np.clip(np.rint(a), 0, 255).astype(np.uint8)


def resample(image, width, height):
    """Lanczos resampling of a whole-Earth PIL image to width x height.  The
    filter reaches across the antimeridian: a few columns from the other side
    are laid beside the image first, so that no seam appears there."""
    if image.size == (width, height):
        return image
    sw, sh = image.size
    pad = min(sw, 3 * max(1, -(-sw // width)) + 2)   # Lanczos support in source pixels
    padded = Image.new(image.mode, (sw + 2 * pad, sh))
    padded.paste(image.crop((sw - pad, 0, sw, sh)), (0, 0))
    padded.paste(image, (pad, 0))
    padded.paste(image.crop((0, 0, pad, sh)), (pad + sw, 0))
    return padded.resize((width, height), Image.LANCZOS, box=(pad, 0, pad + sw, sh))


def gaussian_blur(a, sigma):
    """Separable Gaussian blur of a float raster: wraps east-west (the map
    is periodic in longitude), repeats the edge rows north and south."""
    radius = max(1, int(math.ceil(3 * sigma)))
    taps = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    taps /= taps.sum()
    out = np.zeros_like(a)
    for k, w in zip(range(-radius, radius + 1), taps):
        out += w * np.roll(a, k, axis=1)
    padded = np.pad(out, ((radius, radius), (0, 0)), mode="edge")
    result = np.zeros_like(a)
    for k, w in zip(range(2 * radius + 1), taps):
        result += w * padded[k:k + a.shape[0]]
    return result


def cut_strips(image, folder, name_of, strips=STRIPS, **save_options):
    """Cuts a PIL image into `strips` horizontal strips of equal height and
    saves strip k (1 = top) as folder/name_of(k), written under a temporary
    name and renamed so that a reader never sees half a file."""
    width, height = image.size
    if height % strips:
        raise ValueError(f"image height {height} is not a multiple of {strips}")
    step = height // strips
    options = {"quality": JPEG_QUALITY, "optimize": True}
    options.update(save_options)
    paths = []
    for k in range(strips):
        path = os.path.join(folder, name_of(k + 1))
        part = path + ".part"
        image.crop((0, k * step, width, (k + 1) * step)).save(part, "JPEG", **options)
        os.replace(part, path)
        paths.append(path)
    return paths


def save_map(rgb, folder, prefix, **save_options):
    """Saves a whole map as the strips prefix-1.jpg ... prefix-6.jpg."""
    image = rgb if isinstance(rgb, Image.Image) else Image.fromarray(rgb, "RGB")
    return cut_strips(image, folder, lambda k: f"{prefix}-{k}.jpg", **save_options)


# --------------------------------------------------------------------------
# Imagery


def seasonal_weights(month, months=SEASONAL_MONTHS):
    """{source month: weight} for a calendar month: the month's own image,
    or a linear blend of the nearest months before and after it (wrapping
    round the year)."""
    if month in months:
        return {month: 1.0}
    before = max((m for m in months if m < month), default=max(months))
    after = min((m for m in months if m > month), default=min(months))
    span = (after - before) % 12
    t = ((month - before) % 12) / span
    return {before: 1.0 - t, after: t}


def lunar_map(day):
    """Moonlit night map: the day image at about a quarter of its
    brightness, shifted towards blue."""
    return to_u8(day.astype(np.float32) * np.array([0.20, 0.24, 0.31], np.float32))


def city_light_intensity(rgb):
    """Light intensity 0..255 of the city-lights photograph: lights are
    white to yellow, the dark ground and the sea are blue, so
    clamp(1.6 (R - 0.5 B)) keeps the lights alone."""
    r = rgb[..., 0].astype(np.float32)
    b = rgb[..., 2].astype(np.float32)
    return to_u8(1.6 * (r - 0.5 * b))


# Warm sodium-lamp colour given to the light intensity.
LIGHT_TINT = np.array([1.0, 0.86, 0.60], np.float32)


def city_lights(photo, width, height):
    """City-light map at width x height from the photograph (RGB array)."""
    lights = resample(Image.fromarray(city_light_intensity(photo), "L"), width, height)
    lum = np.asarray(lights, dtype=np.float32)
    return to_u8(lum[..., None] * LIGHT_TINT)


def hillshade(z, x_stretch=None, azimuth=315.0, altitude=45.0):
    """Lambertian hillshade (0..1) of an elevation raster in units of the
    cell height, lit from `azimuth` (degrees clockwise from north) at
    `altitude` degrees, as GDAL's gdaldem computes it.  Rows run south and
    columns east; east-west neighbours wrap round.  `x_stretch` (a column of
    per-row factors) divides the east-west slopes, for cells narrower than
    they are tall."""
    dzdy = np.gradient(z, axis=0)
    dzdx = (np.roll(z, -1, axis=1) - np.roll(z, 1, axis=1)) * 0.5
    if x_stretch is not None:
        dzdx = dzdx / x_stretch
    zenith = math.radians(90.0 - altitude)
    az = math.radians(360.0 - azimuth + 90.0)
    slope = np.arctan(np.hypot(dzdx, dzdy))
    aspect = np.arctan2(dzdy, -dzdx)
    shade = (math.cos(zenith) * np.cos(slope)
             + math.sin(zenith) * np.sin(slope) * np.cos(az - aspect))
    return np.clip(shade, 0.0, 1.0)


# Hypsometric tint: (height above sea level in metres, colour).
LAND_TINT = [
    (0, (112, 160, 96)),
    (200, (148, 182, 108)),
    (500, (196, 200, 132)),
    (1000, (214, 196, 142)),
    (2000, (190, 154, 112)),
    (3000, (160, 128, 104)),
    (4500, (186, 166, 150)),
    (5500, (222, 216, 210)),
    (7000, (250, 250, 250)),
]
ICE = (244, 246, 250)
SEA_TINT = [
    (0, (150, 196, 228)),
    (-200, (118, 170, 214)),
    (-2000, (76, 128, 188)),
    (-5000, (46, 92, 158)),
    (-8000, (30, 66, 128)),
]


def tint(metres, table):
    """Piecewise-linear colour of each height from a (height, colour)
    table, looked up per whole metre."""
    keys = np.array([h for h, _ in table], np.float64)
    cols = np.array([c for _, c in table], np.float64)
    order = np.argsort(keys)
    keys, cols = keys[order], cols[order]
    lo, hi = int(keys[0]), int(keys[-1])
    steps = np.arange(lo, hi + 1, dtype=np.float64)
    lut = np.stack([np.interp(steps, keys, cols[:, c]) for c in range(3)], axis=-1)
    index = np.clip(np.rint(metres), lo, hi).astype(np.int32) - lo
    return lut.astype(np.float32)[index]


# Marble's SRTM texture stores height on a logarithmic grey scale with sea
# level at grey 94.  Fitted to known heights (Netherlands 0 m -> 94, Hungarian
# plain ~120 m -> 121, Kansas ~500 m -> 150, Denver 1600 m -> 188, Tibet
# ~4700 m -> 224, Everest 8848 m -> 242): h = 100 (e^((g - 94) / 33) - 1).
# The sea side is fitted the same way to the Mariana Trench (-10 900 m -> 0)
# and the central Pacific floor (~-4300 m -> 35): d = 2000 (e^((94 - g) / 50.2) - 1).
SRTM_SEA_LEVEL = 94.0


def srtm_metres(grey):
    """Height in metres (negative below the sea) of Marble SRTM grey levels."""
    g = grey.astype(np.float32)
    land = 100.0 * np.expm1(np.maximum(g - SRTM_SEA_LEVEL, 0.0) / 33.0)
    sea = -2000.0 * np.expm1(np.maximum(SRTM_SEA_LEVEL - g, 0.0) / 50.2)
    return np.where(g >= SRTM_SEA_LEVEL, land, sea)


def ice_mask(day):
    """0..1 weight of permanent ice and snow in the satellite day image:
    bright, colourless pixels."""
    rgb = day.astype(np.float32)
    low = rgb.min(axis=-1)
    spread = rgb.max(axis=-1) - low
    weight = np.clip((low - 170.0) / 50.0, 0.0, 1.0) * np.clip(1.0 - (spread - 25.0) / 30.0, 0.0, 1.0)
    return gaussian_blur(weight, 0.6)


def shaded_relief(grey, land, ice=None):
    """Shaded relief map from an elevation grey raster (Marble's scale), a
    land mask and optionally an ice weight (all the same size)."""
    height, width = grey.shape
    g = gaussian_blur(grey.astype(np.float32), 2.0)
    metres = srtm_metres(g)
    # Cell height in metres: the pole-to-pole meridian (20 004 km) over the
    # rows; cells are as wide at the equator and narrow with the cosine of
    # the latitude (kept above a floor so that the polar rows stay tame).
    cell = 20_003_930.0 / height
    lat = np.radians(90.0 - (np.arange(height) + 0.5) * (180.0 / height))
    coslat = np.maximum(np.cos(lat), 0.2)[:, None]
    exaggeration = 12.0
    shade = hillshade(metres * exaggeration / cell, coslat)
    # 1.0 on flat ground, brighter on slopes facing the light.
    light = shade / math.sin(math.radians(45.0))
    land_rgb = tint(np.maximum(metres, 0.0), LAND_TINT)
    if ice is not None:
        land_rgb += (np.asarray(ICE, np.float32) - land_rgb) * ice[..., None]
    sea_rgb = tint(np.minimum(metres, 0.0), SEA_TINT)
    land_light = 0.25 + 0.75 * light
    sea_light = 0.80 + 0.20 * light
    rgb = np.where(land[..., None],
                   land_rgb * land_light[..., None],
                   sea_rgb * sea_light[..., None])
    return to_u8(rgb)


def load_srtm(folder, rows=8, columns=16):
    """Assembles Marble's level-3 SRTM tiles (folder/RRRRRR/RRRRRR_CCCCCC.jpg)
    into one grey image."""
    first = Image.open(os.path.join(folder, "000000", "000000_000000.jpg"))
    tw, th = first.size
    whole = Image.new("L", (tw * columns, th * rows))
    for r in range(rows):
        for c in range(columns):
            tile = Image.open(os.path.join(folder, f"{r:06d}", f"{r:06d}_{c:06d}.jpg"))
            whole.paste(tile.convert("L"), (c * tw, r * th))
    return whole


# --------------------------------------------------------------------------
# The jobs


def load_rgb(path, width, height):
    with Image.open(path) as im:
        return np.asarray(resample(im.convert("RGB"), width, height))


def job_sol_lun(args):
    day = load_rgb(args.blue_marble, WIDTH, HEIGHT)
    save_map(day, args.maps, "SOL")
    save_map(lunar_map(day), args.maps, "LUN")
    return "SOL LUN"


def job_seasonal(args, months):
    sources = {}
    for m in SEASONAL_MONTHS:
        with Image.open(os.path.join(args.seasonal, f"nasa-bmng-{m:02d}_2048.jpg")) as im:
            sources[m] = np.asarray(im.convert("RGB"), dtype=np.float32)
    for month in months:
        blend = sum(w * sources[m] for m, w in seasonal_weights(month).items())
        image = resample(Image.fromarray(to_u8(blend), "RGB"), WIDTH, HEIGHT)
        save_map(image, args.maps, f"NAT-{month:02d}")
    return " ".join(f"NAT-{m:02d}" for m in months)


def job_political(args):
    with open(args.countries, encoding="utf-8") as f:
        topology = json.load(f)
    political, lines = political_map(topology, WIDTH, HEIGHT)
    save_map(political, args.maps, "POL", subsampling=0)
    with Image.open(args.city_lights) as im:
        photo = np.asarray(im.convert("RGB"))
    lights = city_lights(photo, WIDTH, HEIGHT)
    save_map(lights, args.maps, "DRK")
    save_map(political_night(political, lines, lights), args.maps, "PNT", subsampling=0)
    return "POL DRK PNT"


def job_relief(args):
    with open(args.land, encoding="utf-8") as f:
        land_topology = json.load(f)
    grey = np.asarray(resample(load_srtm(args.srtm), WIDTH, HEIGHT), dtype=np.float32)
    land = rasterise_geometries(land_topology, "land", WIDTH, HEIGHT) != 0
    land[first_row_south_of(ANTARCTIC_LIMIT, HEIGHT):, :] = True
    # Permanent ice is white both in January and in July.
    ice = None
    for month in (1, 7):
        with Image.open(os.path.join(args.seasonal, f"nasa-bmng-{month:02d}_2048.jpg")) as im:
            weight = ice_mask(np.asarray(im.convert("RGB")))
        ice = weight if ice is None else np.minimum(ice, weight)
    ice = np.asarray(resample(Image.fromarray(ice.astype(np.float32), "F"), WIDTH, HEIGHT))
    save_map(shaded_relief(grey, land, ice), args.maps, "REL")
    return "REL"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("maps", help="output folder for the strips")
    parser.add_argument("--blue-marble", required=True, help="satellite day image")
    parser.add_argument("--seasonal", required=True, help="folder of nasa-bmng-MM_2048.jpg")
    parser.add_argument("--countries", required=True, help="world-atlas countries-10m.json")
    parser.add_argument("--land", required=True, help="world-atlas land-10m.json")
    parser.add_argument("--srtm", required=True, help="Marble SRTM level-3 tile folder")
    parser.add_argument("--city-lights", required=True, help="city-lights photograph")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--only", nargs="+", choices=("relief", "political", "day", "seasonal"),
                        help="build only these groups of maps")
    args = parser.parse_args(argv)
    os.makedirs(args.maps, exist_ok=True)

    start = time.monotonic()
    # Longest first, so that two workers finish together.
    tasks = [
        ("relief", job_relief, (args,)),
        ("political", job_political, (args,)),
        ("day", job_sol_lun, (args,)),
        ("seasonal", job_seasonal, (args, (1, 2, 3, 4, 5, 6))),
        ("seasonal", job_seasonal, (args, (7, 8, 9, 10, 11, 12))),
    ]
    tasks = [(fn, fargs) for group, fn, fargs in tasks if not args.only or group in args.only]
    with ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(fn, *fargs) for fn, fargs in tasks]
        for future in futures:
            print(f"  built {future.result()}  [{time.monotonic() - start:.1f} s]", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
