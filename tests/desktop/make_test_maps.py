#!/usr/bin/python3
"""Writes plain-colour map strips of the shipped geometry (six strips of 5400x450 per map,
twelve months of the seasonal map) into FOLDER/Maps, for the program's process tests.
Usage: make_test_maps.py FOLDER"""
import os
import sys

from PIL import Image

COLOURS = {"SOL": (40, 90, 200), "POL": (200, 180, 60), "REL": (90, 160, 70),
           "LUN": (10, 20, 60), "DRK": (0, 0, 0), "PNT": (20, 20, 50)}


def main():
    maps = os.path.join(sys.argv[1], "Maps")
    os.makedirs(maps, exist_ok=True)
    names = [(f"{p}-{i}.jpg", c) for p, c in COLOURS.items() for i in range(1, 7)]
    names += [(f"NAT-{m:02d}-{i}.jpg", (30, 110, 60)) for m in range(1, 13) for i in range(1, 7)]
    for name, colour in names:
        path = os.path.join(maps, name)
        if not os.path.exists(path):
            Image.new("RGB", (5400, 450), colour).save(path + ".part", "JPEG", quality=80)
            os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
