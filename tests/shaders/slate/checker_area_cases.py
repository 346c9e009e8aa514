#!/usr/bin/python3
"""Writes checker_area_cases.inc: 200 random rectangles (float32 bounds) and
the fraction of each covered by the checkerboard's value-0 cells (both
coordinates in the lower half of their unit period, or both in the upper
half), summed half-cell by half-cell with numpy in double precision, for
the checker helpers' test. Run from this folder: /usr/bin/python3 checker_area_cases.py
"""
import numpy as np

rng = np.random.default_rng(20270101)


def halves(a0, a1):
    """Per half-cell k (covering [k/2, (k+1)/2)), the length of [a0, a1] inside it."""
    ks = np.arange(np.floor(2 * a0), np.floor(2 * a1) + 1)
    lo = np.maximum(ks / 2, a0)
    hi = np.minimum((ks + 1) / 2, a1)
    return ks.astype(np.int64), np.clip(hi - lo, 0, None)


rows = []
for _ in range(200):
    x0, y0 = (np.float32(v) for v in rng.uniform(-3, 3, 2))
    x1, y1 = np.float32(x0 + rng.uniform(0.3, 3)), np.float32(y0 + rng.uniform(0.3, 3))
    kx, lx = halves(float(x0), float(x1))
    ky, ly = halves(float(y0), float(y1))
    same = (kx[:, None] % 2) == (ky[None, :] % 2)  # value 0: both lower or both upper halves
    area = float(np.sum(np.outer(lx, ly) * same))
    rows.append((x0, x1, y0, y1, area / ((float(x1) - float(x0)) * (float(y1) - float(y0)))))

with open("checker_area_cases.inc", "w") as out:
    out.write("// Written by checker_area_cases.py: x0, x1, y0, y1, value-0 area fraction.\n")
    for x0, x1, y0, y1, f in rows:
        out.write("{%.9gf, %.9gf, %.9gf, %.9gf, %.17g},\n" % (x0, x1, y0, y1, f))
