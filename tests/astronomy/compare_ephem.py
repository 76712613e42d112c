#!/usr/bin/env python3
"""Compares `orbiscape-render --ephemeris` with PyEphem (libastro) for dates across 1990-2039.

For each moment the sub-solar and sub-lunar points (latitude = apparent geocentric
declination, longitude = apparent right ascension minus Greenwich apparent sidereal time) and
the Moon's illuminated fraction are compared.

Our system takes the time as dynamical time (no ΔT, about a minute in these years: some
0.01° of lunar motion) and measures the sub-point longitude from the mean sidereal time (no
equation of the equinoxes, up to 0.0048°); its Sun is Newcomb's theory without planetary
perturbations (right ascension good to about 0.009°). So the sub-solar point is checked twice:
against PyEphem's true sub-point, and against PyEphem's right ascension minus mean sidereal
time, the convention the system computes in, where only the solar theory itself differs.

The illuminated fraction is checked against (1 + cos i) / 2 with the phase angle i taken from
PyEphem's geocentric Sun and Moon vectors. PyEphem's own `moon_phase` is an approximation
that differs from that geometry by up to 0.0025 near the quarters; its difference is printed
for information only.

Exit status 0 when every difference is within its limit, 1 otherwise, 2 on a setup problem.
"""

import argparse
import json
import math
import random
import subprocess
import sys
from datetime import datetime, timedelta, timezone

LIMITS = {
    "sub_solar_deg": 0.015,           # true sub-point: theory + missing equation of the equinoxes
    "sub_solar_mean_sidereal_deg": 0.01,  # same convention as the system
    "sub_lunar_deg": 0.03,
    "illuminated_fraction": 0.003,
}


def wrap180(x):
    """x brought into (-180, 180]."""
    x = math.fmod(x, 360.0)
    if x <= -180.0:
        x += 360.0
    elif x > 180.0:
        x -= 360.0
    return x


def sample_moments(count, seed):
    """`count` moments spread evenly over 1990-01-01 .. 2040-01-01, each jittered at random."""
    start = datetime(1990, 1, 1, tzinfo=timezone.utc)
    span = (datetime(2040, 1, 1, tzinfo=timezone.utc) - start).total_seconds()
    rng = random.Random(seed)
    step = span / count
    return [start + timedelta(seconds=int(i * step + rng.uniform(0, step))) for i in range(count)]


def mean_sidereal_time(jd):
    """Greenwich mean sidereal time in degrees (IAU 1982; Meeus, Astronomical Algorithms, 11.4)."""
    t = (jd - 2451545.0) / 36525
    return (280.46061837 + 360.98564736629 * (jd - 2451545.0) + 0.000387933 * t * t
            - t ** 3 / 38710000) % 360


def reference(ephem, moment):
    """Sub-solar point, sub-lunar point and illuminated fraction from PyEphem."""
    date = ephem.Date(moment.strftime("%Y/%m/%d %H:%M:%S"))
    greenwich = ephem.Observer()
    greenwich.lon, greenwich.lat, greenwich.elevation, greenwich.date = "0", "0", 0, date
    gast = math.degrees(greenwich.sidereal_time())  # apparent sidereal time
    gmst = mean_sidereal_time(float(date) + 2415020.0)  # ephem dates count from JD 2415020.0
    sun, moon = ephem.Sun(), ephem.Moon()
    sun.compute(date)   # no observer: apparent geocentric place
    moon.compute(date)
    return {
        "sun": (math.degrees(sun.g_dec), wrap180(math.degrees(sun.g_ra) - gast)),
        "sun_mean": (math.degrees(sun.g_dec), wrap180(math.degrees(sun.g_ra) - gmst)),
        "moon": (math.degrees(moon.g_dec), wrap180(math.degrees(moon.g_ra) - gast)),
        "k": illuminated_fraction(sun, moon),
        "moon_phase": moon.moon_phase,
    }


def geocentric_vector(body):
    """Apparent geocentric position in astronomical units."""
    r, ra, dec = body.earth_distance, body.g_ra, body.g_dec
    return (r * math.cos(dec) * math.cos(ra), r * math.cos(dec) * math.sin(ra), r * math.sin(dec))


def illuminated_fraction(sun, moon):
    """(1 + cos i) / 2, i the angle Sun-Moon-Earth at the Moon."""
    s, m = geocentric_vector(sun), geocentric_vector(moon)
    to_sun = [a - b for a, b in zip(s, m)]
    to_earth = [-b for b in m]
    cos_i = sum(a * b for a, b in zip(to_sun, to_earth)) / (math.hypot(*to_sun) * math.hypot(*to_earth))
    return (1 + max(-1.0, min(1.0, cos_i))) / 2


def ours(binary, moment):
    text = moment.strftime("%Y-%m-%dT%H:%M:%SZ")
    run = subprocess.run([binary, "--ephemeris", "--time", text], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"{binary} --ephemeris --time {text}: exit {run.returncode}: {run.stderr.strip()}")
    data = json.loads(run.stdout)
    return {
        "sun": (data["sun"]["sub_lat"], wrap180(data["sun"]["sub_lon"])),
        "moon": (data["moon"]["sub_lat"], wrap180(data["moon"]["sub_lon"])),
        "k": data["moon"]["illuminated_fraction"],
    }


def point_difference(a, b):
    """Largest of the latitude and longitude differences, degrees."""
    return max(abs(a[0] - b[0]), abs(wrap180(a[1] - b[1])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True, help="path of orbiscape-render")
    parser.add_argument("--count", type=int, default=200, help="number of moments (default 200)")
    parser.add_argument("--seed", type=int, default=1991, help="seed of the jitter (default 1991)")
    parser.add_argument("--verbose", action="store_true", help="print every moment")
    args = parser.parse_args()

    try:
        import ephem
    except ImportError:
        print("compare_ephem: PyEphem is missing; install the Debian package python3-ephem "
              "(scripts/setup.sh does)", file=sys.stderr)
        return 2

    worst = {key: (0.0, None) for key in LIMITS}
    worst_phase = (0.0, None)
    for moment in sample_moments(args.count, args.seed):
        ref, got = reference(ephem, moment), ours(args.binary, moment)
        diffs = {
            "sub_solar_deg": point_difference(ref["sun"], got["sun"]),
            "sub_solar_mean_sidereal_deg": point_difference(ref["sun_mean"], got["sun"]),
            "sub_lunar_deg": point_difference(ref["moon"], got["moon"]),
            "illuminated_fraction": abs(ref["k"] - got["k"]),
        }
        phase_info = abs(ref["moon_phase"] - got["k"])
        if phase_info > worst_phase[0]:
            worst_phase = (phase_info, moment)
        if args.verbose:
            print(moment.isoformat(), " ".join(f"{k}={v:.5f}" for k, v in diffs.items()))
        for key, value in diffs.items():
            if value > worst[key][0]:
                worst[key] = (value, moment)

    failed = False
    for key, limit in LIMITS.items():
        value, moment = worst[key]
        verdict = "ok" if value <= limit else "TOO LARGE"
        failed |= value > limit
        when = moment.strftime("%Y-%m-%dT%H:%M:%SZ") if moment else "-"
        print(f"{key:28s} largest difference {value:.5f} (limit {limit}) at {when}: {verdict}")
    print(f"{'(ephem moon_phase)':28s} largest difference {worst_phase[0]:.5f} (for information)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
