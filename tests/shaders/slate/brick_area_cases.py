#!/usr/bin/python3
"""Writes brick_area_cases.inc: for two wall settings, 250 random pixel
footprints each (narrow, wide, grazing, across repeat lines and below 0)
whose widened width is past the blend, and the mortar fraction of the
hard-edged running-bond wall over the widened footprint, as the mean of
its indicator on a stratified (midpoint) product grid of 2^20 x 2^20
samples. The indicator is "bed joint, or head joint of the row's class",
so the product-grid mean is the mean over t of bed(t) + (1 - bed(t)) x
(mean over s of the head joints of the row's class): exact for the grid,
in O(N). Run from this folder: /usr/bin/python3 brick_area_cases.py
"""
import numpy as np

rng = np.random.default_rng(20270102)
N = 1 << 20
grid = (np.arange(N) + 0.5) / N  # midpoints of the strata of [0, 1]

# scale, brick width, brick height, mortar size, fuzz
SETTINGS = [(1.0, 1.0, 0.5, 0.1, 0.5), (0.7, 0.8, 0.3, 0.15, 0.2)]


def wall(scale, bw, bh, ms, fuzz):
    ps, pt = max(abs((bw + ms) * scale), 1e-4), max(abs((bh + ms) * scale), 1e-4)
    l = abs(scale * ms)
    k = max(fuzz * l / ps, fuzz * l / pt)
    return dict(ps=ps, pt=pt, head=l / ps, bed=l / pt, hi=0.8 * k,
                least_s=fuzz * 0.375 * l / ps, least_t=fuzz * 0.375 * l / pt)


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


def fraction(w, a0, a1, b0, b1):
    """Mortar share of [a0, a1] x [b0, b1], in cells across and rows up,
    measured from the wall's own origin (bricks start half a joint in)."""
    s = a0 + (a1 - a0) * grid
    t = b0 + (b1 - b0) * grid
    # Position within the row and the row's index.
    row = np.floor(t)
    v = t - row
    bed = (v < w["bed"] / 2) | (v >= 1 - w["bed"] / 2)
    odd = (row % 2) == 1

    def head_share(shift):
        u = np.mod(s + shift, 1.0)
        return np.mean((u < w["head"] / 2) | (u >= 1 - w["head"] / 2))

    even_h, odd_h = head_share(0.0), head_share(0.5)
    return float(np.mean(np.where(bed, 1.0, np.where(odd, odd_h, even_h))))


rows = []
for index, setting in enumerate(SETTINGS):
    w = wall(*setting)
    made = 0
    while made < 250:
        cs, ct = rng.uniform(-4, 4, 2)
        kind = rng.integers(4)
        if kind == 0:  # narrow
            hs, ht = 10 ** rng.uniform(-3, -1.3, 2)
        elif kind == 1:  # wide
            hs, ht = 10 ** rng.uniform(-1.3, 0.3, 2)
        else:  # grazing: one way much longer than the other
            hs, ht = 10 ** rng.uniform(-7, -1.5), 10 ** rng.uniform(-1.3, 0.5)
            if kind == 3:
                hs, ht = ht, hs
        s0, s1 = np.float32(cs - hs), np.float32(cs + hs)
        t0, t1 = np.float32(ct - ht), np.float32(ct + ht)
        a0, a1 = grow(float(s0) / w["ps"], float(s1) / w["ps"])
        b0, b1 = grow(float(t0) / w["pt"], float(t1) / w["pt"])
        if max(a1 - a0, b1 - b0) < w["hi"] * 1.01:
            continue  # the blend would take part of the point value
        a0, a1 = at_least(a0, a1, w["least_s"])
        b0, b1 = at_least(b0, b1, w["least_t"])
        rows.append((index, s0, s1, t0, t1, fraction(w, a0, a1, b0, b1)))
        made += 1

with open("brick_area_cases.inc", "w") as out:
    out.write("// Written by brick_area_cases.py: setting, s0, s1, t0, t1, mortar fraction.\n")
    for index, s0, s1, t0, t1, f in rows:
        out.write("{%d, %.9g, %.9g, %.9g, %.9g, %.9f},\n" % (index, s0, s1, t0, t1, f))
