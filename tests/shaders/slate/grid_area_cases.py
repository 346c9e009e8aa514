#!/usr/bin/python3
"""Writes grid_area_cases.inc: for two grid settings, 250 random pixel
footprints each (narrow, wide, grazing, across repeat lines and below 0)
whose widened width is past the blend, and the share of the widened
footprint on the hard-edged lines, as the mean of the line indicator on a
stratified (midpoint) product grid of 2^20 x 2^20 samples. The indicator
is "on a line of constant t, or on one of constant s", so the product-grid
mean is Lt + (1 - Lt) Ls with Lt and Ls the per-axis means: exact for the
grid, in O(N). Run from this folder: /usr/bin/python3 grid_area_cases.py
"""
import numpy as np

rng = np.random.default_rng(20270103)
N = 1 << 20
grid = (np.arange(N) + 0.5) / N

# scale, width, height, grid size, fuzz
SETTINGS = [(1.0, 0.8, 0.8, 0.2, 0.4), (0.6, 1.2, 0.5, 0.1, 0.15)]


def lines(scale, w, h, g, fuzz):
    ps, pt = abs((w + g) * scale), abs((h + g) * scale)
    l = abs(scale * g)
    band = max(fuzz * l / ps, fuzz * l / pt)
    return dict(ps=ps, pt=pt, ls=l / ps, lt=l / pt, hi=0.8 * band,
                least_s=0.375 * fuzz * l / ps, least_t=0.375 * fuzz * l / pt)


def grow(lo, hi):
    w = hi - lo
    if w > 0.15:
        c, w = (lo + hi) / 2, 4 * w - 0.45
        lo, hi = c - w / 2, c + w / 2
    return lo, hi


def at_least(lo, hi, w):
    if hi - lo < w:
        c = (lo + hi) / 2
        lo, hi = c - w / 2, c + w / 2
    return lo, hi


def on_line(v0, v1, share):
    """Mean over [v0, v1] of "within share / 2 of a whole number"."""
    v = v0 + (v1 - v0) * grid
    f = np.mod(v, 1.0)
    return np.mean((f < share / 2) | (f >= 1 - share / 2))


rows = []
for index, setting in enumerate(SETTINGS):
    g = lines(*setting)
    made = 0
    while made < 250:
        cs, ct = rng.uniform(-4, 4, 2)
        kind = rng.integers(4)
        if kind == 0:
            hs, ht = 10 ** rng.uniform(-3, -1.3, 2)
        elif kind == 1:
            hs, ht = 10 ** rng.uniform(-1.3, 0.3, 2)
        else:
            hs, ht = 10 ** rng.uniform(-7, -1.5), 10 ** rng.uniform(-1.3, 0.5)
            if kind == 3:
                hs, ht = ht, hs
        s0, s1 = np.float32(cs - hs), np.float32(cs + hs)
        t0, t1 = np.float32(ct - ht), np.float32(ct + ht)
        a0, a1 = grow(float(s0) / g["ps"], float(s1) / g["ps"])
        b0, b1 = grow(float(t0) / g["pt"], float(t1) / g["pt"])
        if max(a1 - a0, b1 - b0) < g["hi"] * 1.01:
            continue
        a0, a1 = at_least(a0, a1, g["least_s"])
        b0, b1 = at_least(b0, b1, g["least_t"])
        lt, ls = on_line(b0, b1, g["lt"]), on_line(a0, a1, g["ls"])
        rows.append((index, s0, s1, t0, t1, float(lt + (1 - lt) * ls)))
        made += 1

with open("grid_area_cases.inc", "w") as out:
    out.write("// Written by grid_area_cases.py: setting, s0, s1, t0, t1, line share.\n")
    for index, s0, s1, t0, t1, f in rows:
        out.write("{%d, %.9g, %.9g, %.9g, %.9g, %.9f},\n" % (index, s0, s1, t0, t1, f))
