#!/usr/bin/python3
"""Writes checker_full_cases.inc: 500 random pixel footprints (narrow, wide,
grazing down to 0.01 across, across repeat lines and below 0) of a board of scale 1.3 and fuzz
0.5 whose width is past the blend, and the share of the widened footprint
on odd squares (both coordinates in the same half of their period), as
the mean of the hard board on a stratified (midpoint) product grid of
2^20 x 2^20 samples: with Ls and Lt the per-axis shares in the lower half,
Ls Lt + (1 - Ls)(1 - Lt), exact for the grid. Run from this folder:
/usr/bin/python3 checker_full_cases.py
(Narrower grazing footprints are left out: the box average takes float
bounds, and an axis a few 1e-6 periods wide that the enlargement does not
widen loses digits to the bounds' rounding.)
"""
import numpy as np

rng = np.random.default_rng(20270104)
N = 1 << 20
grid = (np.arange(N) + 0.5) / N
SCALE, FUZZ = 1.3, 0.5
q = 1 / SCALE
h = FUZZ * 0.5
HI, LEAST = 0.8 * h, FUZZ * 0.375


def smooth(lo, hi, x):
    x = (x - lo) / (hi - lo)
    if x <= 0:
        return 0.0
    if x >= 1:
        return 1.0
    return 2 * x * x if x < 0.5 else 1 - 2 * (1 - x) ** 2


def widen(lo, hi, w):
    c = (lo + hi) / 2
    return c - w / 2, c + w / 2


def lower(v0, v1):
    v = v0 + (v1 - v0) * grid
    return np.mean(np.mod(v, 1.0) < 0.5)


rows = []
while len(rows) < 500:
    cs, ct = rng.uniform(-4, 4, 2)
    kind = rng.integers(4)
    if kind == 0:
        hs, ht = 10 ** rng.uniform(-2, -0.8, 2)
    elif kind == 1:
        hs, ht = 10 ** rng.uniform(-0.8, 0.3, 2)
    else:
        hs, ht = 10 ** rng.uniform(-2, -1.5), 10 ** rng.uniform(-1, 0.3)
        if kind == 3:
            hs, ht = ht, hs
    s0, s1 = np.float32(cs - hs), np.float32(cs + hs)
    t0, t1 = np.float32(ct - ht), np.float32(ct + ht)
    a0, a1, b0, b1 = float(s0) * q, float(s1) * q, float(t0) * q, float(t1) * q
    d = max(a1 - a0, b1 - b0)
    if d < HI * 1.01:
        continue
    if d > 0.3:
        g = 1 + smooth(0.3, 1, d)
        a0, a1 = widen(a0, a1, (a1 - a0) * g)
        b0, b1 = widen(b0, b1, (b1 - b0) * g)
    else:
        if a1 - a0 < LEAST:
            a0, a1 = widen(a0, a1, LEAST)
        if b1 - b0 < LEAST:
            b0, b1 = widen(b0, b1, LEAST)
    ls, lt = lower(a0, a1), lower(b0, b1)
    rows.append((s0, s1, t0, t1, float(ls * lt + (1 - ls) * (1 - lt))))

with open("checker_full_cases.inc", "w") as out:
    out.write("// Written by checker_full_cases.py: s0, s1, t0, t1, odd share.\n")
    for s0, s1, t0, t1, f in rows:
        out.write("{%.9g, %.9g, %.9g, %.9g, %.9f},\n" % (s0, s1, t0, t1, f))
