#!/usr/bin/python3
"""Reassembles each map's six strips from a Maps folder and writes a
downscaled PNG of it (default 1350 x 675) for a person to look at.

usage: contact_sheet.py MAPS_DIR OUT_DIR [PREFIX ...]
"""

import glob
import os
import re
import sys

from PIL import Image


def assemble(maps, prefix):
    strips = [Image.open(os.path.join(maps, f"{prefix}-{k}.jpg")) for k in range(1, 7)]
    width = strips[0].size[0]
    whole = Image.new("RGB", (width, sum(s.size[1] for s in strips)))
    y = 0
    for s in strips:
        whole.paste(s.convert("RGB"), (0, y))
        y += s.size[1]
    return whole


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    maps, out = argv[1], argv[2]
    prefixes = argv[3:] or sorted({re.sub(r"-\d\.jpg$", "", os.path.basename(p))
                                   for p in glob.glob(os.path.join(maps, "*-1.jpg"))})
    os.makedirs(out, exist_ok=True)
    for prefix in prefixes:
        whole = assemble(maps, prefix)
        whole.resize((1350, 675), Image.LANCZOS).save(os.path.join(out, prefix + ".png"))
        print(os.path.join(out, prefix + ".png"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
