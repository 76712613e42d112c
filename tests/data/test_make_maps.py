#!/usr/bin/python3
"""Checks of the map-building script (data/make_maps.py) on small inputs made
here: a hand-written TopoJSON world at one pixel per degree, small images for
the strip cutter and the filters."""

import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "data"))
sys.path.insert(0, DATA)

import make_maps as mm  # noqa: E402

# A quantized, delta-encoded topology (transform: 0.5 degree steps from
# (-180, -90)).  Quantized point (qx, qy) is lon = qx / 2 - 180, lat = qy / 2 - 90.
#   arc 0  the A|B border, lon 0 from lat 0 up to 40
#   arc 1  the rest of A: (0,40) (-40,40) (-40,0) (0,0)
#   arc 2  the rest of B: (0,0) (40,0) (40,40) (0,40)
#   arc 3  island C across the antimeridian: (170,-10) (-170,-10) (-170,-20) (170,-20) (170,-10)
#   arc 4  the square lon 10..20, lat 10..20: a hole of B and the enclave D
#   arc 5  "Antarctica" along lat -80 once round the globe, stitched at the antimeridian
#          as Natural Earth's is: (-180,-80) (-90,-80) (0,-80) (90,-80) (179.5,-80) (-180,-80)
TOPOLOGY = {
    "type": "Topology",
    "transform": {"scale": [0.5, 0.5], "translate": [-180, -90]},
    "arcs": [
        [[360, 180], [0, 80]],
        [[360, 260], [-80, 0], [0, -80], [80, 0]],
        [[360, 180], [80, 0], [0, 80], [-80, 0]],
        [[700, 160], [-680, 0], [0, -20], [680, 0], [0, 20]],
        [[380, 200], [20, 0], [0, 20], [-20, 0], [0, -20]],
        [[0, 20], [180, 0], [180, 0], [180, 0], [179, 0], [-719, 0]],
    ],
    "objects": {
        "countries": {
            "type": "GeometryCollection",
            "geometries": [
                {"type": "Polygon", "arcs": [[0, 1]], "properties": {"name": "A"}},
                {"type": "Polygon", "arcs": [[2, -1], [-5]], "properties": {"name": "B"}},
                {"type": "MultiPolygon", "arcs": [[[3]]], "properties": {"name": "C"}},
                {"type": "Polygon", "arcs": [[4]], "properties": {"name": "D"}},
                {"type": "Polygon", "arcs": [[5]], "properties": {"name": "Antarctica"}},
                {"type": None, "properties": {"name": "nothing drawn"}},
            ],
        }
    },
}
A, B, C, D, E = 1, 2, 3, 4, 5       # raster values: position + 1
W, H = 360, 180                      # one pixel per degree


def pixel(lon, lat):
    return int(math.floor(90 - lat)), int(math.floor(lon + 180))


class TopoJsonTest(unittest.TestCase):
    def test_arcs_are_dequantized_and_delta_decoded(self):
        arcs = mm.decode_arcs(TOPOLOGY)
        np.testing.assert_allclose(arcs[1], [[0, 40], [-40, 40], [-40, 0], [0, 0]])
        np.testing.assert_allclose(arcs[3][1], [-170, -10])

    def test_unquantized_arcs_are_taken_as_they_stand(self):
        arcs = mm.decode_arcs({"arcs": [[[10.5, 20.0], [11.0, 21.0]]]})
        np.testing.assert_allclose(arcs[0], [[10.5, 20.0], [11.0, 21.0]])

    def test_ring_joins_arcs_and_reverses_negative_ones(self):
        arcs = mm.decode_arcs(TOPOLOGY)
        ring = mm.ring_coordinates(arcs, [2, -1])   # -1 is ~0: arc 0 backwards
        np.testing.assert_allclose(ring, [[0, 0], [40, 0], [40, 40], [0, 40], [0, 0]])

    def test_antimeridian_ring_is_unwrapped(self):
        ring = mm.unwrap_ring(mm.decode_arcs(TOPOLOGY)[3])
        np.testing.assert_allclose(ring[:, 0], [170, 190, 190, 170, 170])

    def test_ring_round_the_pole_is_closed_along_it(self):
        ring = mm.unwrap_ring(mm.decode_arcs(TOPOLOGY)[5])
        self.assertAlmostEqual(ring[-1, 1], -90)
        self.assertAlmostEqual(ring[-2, 1], -90)
        self.assertAlmostEqual(abs(ring[-2, 0] - ring[0, 0]), 360)

    def test_rasterised_countries(self):
        ids = mm.rasterise_geometries(TOPOLOGY, "countries", W, H)
        cases = [  # (lon, lat, expected value, what)
            (-20, 20, A, "inside A"),
            (30, 30, B, "inside B"),
            (15, 15, D, "enclave D in B's hole"),
            (-179.5, -15, C, "island C west of the antimeridian seam"),
            (179.5, -15, C, "island C east of the seam"),
            (-100, -85, E, "south of the stitched polar ring"),
            (100, -89.5, E, "at the pole row"),
            (0, -60, 0, "open sea"),
            (-60, 20, 0, "west of A"),
        ]
        for lon, lat, want, what in cases:
            with self.subTest(what):
                self.assertEqual(ids[pixel(lon, lat)], want)

    def test_neighbours_share_arcs(self):
        self.assertEqual(mm.arc_neighbours(TOPOLOGY, "countries"), {(0, 1), (1, 3)})

    def test_raster_neighbours_touch(self):
        ids = mm.rasterise_geometries(TOPOLOGY, "countries", W, H)
        self.assertEqual(mm.raster_neighbours(ids), {(A, B), (B, D)})

    def test_raster_neighbours_wrap_round_the_seam(self):
        ids = np.zeros((3, 4), np.int32)
        ids[1, 0], ids[1, 3] = 7, 9
        self.assertEqual(mm.raster_neighbours(ids), {(7, 9)})

    def test_first_row_south_of(self):
        # Row r's centre is at latitude 90 - (r + 0.5) * 180 / height.
        cases = [(-85.2, 180, 175), (-85.5, 180, 176), (0.0, 180, 90), (-85.2, 2700, 2628)]
        for latitude, height, want in cases:
            with self.subTest(latitude=latitude, height=height):
                self.assertEqual(mm.first_row_south_of(latitude, height), want)

    def test_political_ids_fill_the_polar_cap(self):
        topology = {
            "arcs": [], "objects": {"countries": {"type": "GeometryCollection", "geometries": [
                {"type": None, "properties": {"name": "X"}},
                {"type": None, "properties": {"name": "Antarctica"}}]}}}
        ids = mm.political_ids(topology, W, H)
        self.assertEqual(ids[pixel(0, -85.5)], 2)
        self.assertEqual(ids[pixel(0, -84.5)], 0)


class PoliticalMapTest(unittest.TestCase):
    def test_colouring_keeps_neighbours_apart(self):
        # An odd ring of five nodes needs three colours; a wheel hub a fourth.
        cases = [
            ("five-ring", 5, {(0, 1), (1, 2), (2, 3), (3, 4), (0, 4)}, 3),
            ("wheel", 6, {(0, 1), (1, 2), (2, 3), (3, 4), (0, 4)} | {(k, 5) for k in range(5)}, 4),
            ("lonely", 3, set(), 1),
        ]
        for name, count, pairs, colours in cases:
            with self.subTest(name):
                got = mm.colour_graph(count, pairs, colours)
                self.assertEqual(len(got), count)
                self.assertTrue(all(0 <= c < colours for c in got))
                for i, j in pairs:
                    self.assertNotEqual(got[i], got[j], (i, j))

    def test_map_colours_borders_and_sea(self):
        rgb, lines = mm.political_map(TOPOLOGY, W, H)
        self.assertEqual(rgb.shape, (H, W, 3))
        a, b, d = rgb[pixel(-20, 20)], rgb[pixel(30, 30)], rgb[pixel(15, 15)]
        self.assertFalse(np.array_equal(a, b))
        self.assertFalse(np.array_equal(b, d))
        fills = {tuple(c) for c in mm.POLITICAL_FILLS}
        self.assertIn(tuple(a), fills)
        self.assertIn(tuple(b), fills)
        self.assertEqual(tuple(rgb[pixel(0, -60)]), mm.POLITICAL_OCEAN)
        # The A|B border runs along lon 0 from lat 0 to 40 (within a pixel),
        # two pixels wide, and the coast round them; none inside or at sea.
        row, x0 = pixel(0, 20)
        self.assertEqual(int(lines[row, x0 - 2:x0 + 2].sum()), 2)
        self.assertFalse(lines[pixel(-20, 20)])
        self.assertTrue(lines[row, x0 - 41:x0 - 38].any())
        self.assertFalse(lines[pixel(-60, 20)])

    def test_night_map_is_dark_with_lights_added(self):
        political = np.full((2, 2, 3), 200, np.uint8)
        lines = np.array([[True, False], [False, False]])
        lights = np.zeros((2, 2, 3), np.uint8)
        lights[1, 1] = 250
        night = mm.political_night(political, lines, lights)
        self.assertTrue((night[0, 1] < 80).all())
        self.assertLess(night[0, 1, 0], night[0, 1, 2])          # blue tint
        self.assertTrue((night[0, 0] > night[0, 1]).all())       # border brighter
        self.assertTrue((night[1, 1] == 255).all())              # light on top, clamped


class StripTest(unittest.TestCase):
    def test_image_is_cut_into_six_named_strips(self):
        y, x = np.mgrid[0:30, 0:60]
        rgb = np.stack([x * 4, y * 8, np.full_like(x, 128)], axis=-1).astype(np.uint8)
        with tempfile.TemporaryDirectory() as folder:
            paths = mm.save_map(rgb, folder, "REL", quality=100)
            self.assertEqual([os.path.basename(p) for p in paths],
                             [f"REL-{k}.jpg" for k in range(1, 7)])
            self.assertEqual(sorted(os.listdir(folder)), sorted(f"REL-{k}.jpg" for k in range(1, 7)))
            for k, path in enumerate(paths):
                with Image.open(path) as strip:
                    self.assertEqual((strip.format, strip.size), ("JPEG", (60, 5)))
                    part = np.asarray(strip.convert("RGB"), np.int32)
                self.assertLess(np.abs(part - rgb[5 * k:5 * k + 5]).max(), 12)

    def test_seasonal_names(self):
        with tempfile.TemporaryDirectory() as folder:
            paths = mm.save_map(np.zeros((12, 8, 3), np.uint8), folder, "NAT-07")
            self.assertEqual(os.path.basename(paths[2]), "NAT-07-3.jpg")

    def test_height_must_divide_into_strips(self):
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaises(ValueError):
                mm.save_map(np.zeros((31, 8, 3), np.uint8), folder, "SOL")
            self.assertEqual(os.listdir(folder), [])


class ImageryTest(unittest.TestCase):
    def test_seasonal_weights(self):
        cases = [
            (1, {1: 1.0}), (2, {1: 0.5, 3: 0.5}), (4, {3: 0.5, 5: 0.5}),
            (6, {5: 0.5, 7: 0.5}), (8, {8: 1.0}),
            (9, {8: 0.8, 1: 0.2}), (12, {8: 0.2, 1: 0.8}),   # August to next January: 5 months
        ]
        for month, want in cases:
            with self.subTest(month=month):
                got = mm.seasonal_weights(month)
                self.assertEqual(set(got), set(want))
                for m in want:
                    self.assertAlmostEqual(got[m], want[m])
        for month in range(1, 13):
            self.assertAlmostEqual(sum(mm.seasonal_weights(month).values()), 1.0)

    def test_city_light_intensity(self):
        cases = [  # (R, G, B) -> clamp(1.6 (R - 0.5 B))
            ((255, 255, 255), 204),     # white lamp
            ((30, 30, 80), 0),          # blue night ground
            ((255, 200, 100), 255),     # yellow lamp, clamped
            ((100, 0, 100), 80),
        ]
        for rgb, want in cases:
            with self.subTest(rgb=rgb):
                got = mm.city_light_intensity(np.array([[rgb]], np.uint8))
                self.assertEqual(int(got[0, 0]), want)

    def test_city_light_map_has_map_size_and_warm_lights(self):
        photo = np.zeros((4, 8, 3), np.uint8)
        photo[2, 3] = 255
        lights = mm.city_lights(photo, 16, 8)
        self.assertEqual(lights.shape, (8, 16, 3))
        r, g, b = lights.reshape(-1, 3).max(axis=0)
        self.assertGreater(r, g)
        self.assertGreater(g, b)

    def test_resampling_wraps_round_the_antimeridian(self):
        # A bright column at the east edge must bleed into the west edge
        # after resampling (and nothing else is disturbed).
        a = np.zeros((10, 40), np.uint8)
        a[:, -1] = 255
        for size in ((80, 20), (20, 5), (40, 10)):
            with self.subTest(size=size):
                b = np.asarray(mm.resample(Image.fromarray(a, "L"), *size), np.int32)
                self.assertEqual(b.shape, (size[1], size[0]))
                if size != (40, 10):
                    self.assertGreater(b[:, 0].min(), 10)
                self.assertLess(b[:, size[0] // 2].max(), 5)

    def test_lunar_map_is_a_blue_quarter(self):
        lunar = mm.lunar_map(np.full((1, 1, 3), 200, np.uint8))[0, 0].astype(int)
        self.assertAlmostEqual(lunar.mean() / 200, 0.25, delta=0.02)
        self.assertGreater(lunar[2], lunar[0])

    def test_blur_keeps_the_mean_and_wraps_east_west(self):
        a = np.zeros((20, 30), np.float32)
        a[10, 0] = 100.0
        b = mm.gaussian_blur(a, 2.0)
        self.assertAlmostEqual(float(b.sum()), 100.0, places=3)
        self.assertAlmostEqual(float(b[10, 29]), float(b[10, 1]), places=5)
        self.assertGreater(b[10, 29], 1.0)

    def test_hillshade(self):
        # gdaldem hillshade: flat ground gets cos(zenith) = sin(altitude); with
        # the light from the north-west, a north-west-facing slope is brighter
        # than flat ground and a south-east-facing one darker.
        flat = mm.hillshade(np.zeros((8, 8)))
        self.assertAlmostEqual(float(flat[4, 4]), math.sin(math.radians(45)), places=6)
        y, x = np.mgrid[0:8, 0:8].astype(np.float64)
        rising_to_se = 0.3 * (x + y)            # faces north-west
        self.assertGreater(mm.hillshade(rising_to_se)[4, 4], flat[4, 4])
        self.assertLess(mm.hillshade(-rising_to_se)[4, 4], flat[4, 4])

    def test_shaded_relief(self):
        # A hill of grey levels on land in the west half, flat sea in the east.
        y, x = np.mgrid[0:40, 0:80].astype(np.float32)
        grey = 94.0 + 120.0 * np.exp(-((x - 20) ** 2 + (y - 20) ** 2) / 60.0)
        grey[:, 40:] = 40.0
        land = np.zeros((40, 80), bool)
        land[:, :40] = True
        rgb = mm.shaded_relief(grey, land).astype(np.int32)
        self.assertEqual(rgb.shape, (40, 80, 3))
        sea, lowland = rgb[20, 60], rgb[20, 2]
        self.assertGreater(sea[2], sea[0])                   # sea is blue
        self.assertGreater(lowland[1], lowland[2])           # low land is green
        self.assertGreater(rgb[16, 16].sum(), rgb[24, 24].sum())   # lit north-west flank

    def test_srtm_grey_levels(self):
        # Heights of the fit points named beside srtm_metres.
        cases = [(94, 0, 1), (121, 120, 30), (188, 1600, 200), (242, 8848, 400), (0, -10900, 800)]
        for grey, metres, tolerance in cases:
            with self.subTest(grey=grey):
                got = float(mm.srtm_metres(np.array([grey], np.float32))[0])
                self.assertAlmostEqual(got, metres, delta=tolerance)


class ScriptTest(unittest.TestCase):
    def test_build_script_wants_an_output_folder(self):
        run = subprocess.run(["bash", os.path.join(DATA, "build-maps.sh")],
                             capture_output=True, text=True, check=False)
        self.assertEqual(run.returncode, 2)
        self.assertIn("usage:", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
