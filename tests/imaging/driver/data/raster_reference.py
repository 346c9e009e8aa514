#!/usr/bin/env python3
"""Reference masks of the image driver's filled primitives from
scikit-image's rasteriser (python3-skimage), an implementation nobody here
wrote. Writes raster_reference.txt beside this script: per case a line
"<kind> <width> <height> <parameters...>" and then <height> rows of 0/1.
Run with Debian's python: /usr/bin/python3 raster_reference.py"""
import os

import numpy as np
from skimage import draw

W, H = 40, 32
CASES = [
    ("disk", (10, 10, 2)),
    ("disk", (20, 15, 9)),
    ("ellipse", (20, 15, 14, 8)),   # centre x, y, radius a (x), b (y)
    ("ellipse", (18, 16, 5, 11)),
    # Clockwise on the screen (rows grow downwards), image x, y pairs.
    ("polygon", (2, 3, 30, 6, 25, 28, 5, 20)),
    ("polygon", (10, 2, 36, 2, 36, 29, 10, 29)),
]


def mask(kind, p):
    m = np.zeros((H, W), dtype=np.uint8)
    if kind == "disk":
        rr, cc = draw.disk((p[1], p[0]), p[2], shape=m.shape)
    elif kind == "ellipse":
        rr, cc = draw.ellipse(p[1], p[0], p[3], p[2], shape=m.shape)
    else:
        xs, ys = p[0::2], p[1::2]
        rr, cc = draw.polygon(ys, xs, shape=m.shape)
    m[rr, cc] = 1
    return m


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "raster_reference.txt"), "w") as out:
    for kind, p in CASES:
        out.write("%s %d %d %s\n" % (kind, W, H, " ".join(str(v) for v in p)))
        for row in mask(kind, p):
            out.write("".join(str(v) for v in row) + "\n")
