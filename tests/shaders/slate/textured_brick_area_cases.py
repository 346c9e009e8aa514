#!/usr/bin/python3
"""Writes textured_brick_area_cases.inc: for two wall settings, 250 random
pixel footprints each (narrow, wide and grazing, across 0) wide enough for
the textured brick's full entry to take its area colour alone, and the
mortar share of the hard-jointed wall over the footprint as the entry
widens it (past 0.15 to 4 w - 0.45, then at least its least widths): the
mean of the mortar indicator on a midpoint product grid of 2^20 x 2^20
samples, in cells across and courses up. The indicator is "bed joint
(within half a joint of a whole course), else head joint of the course's
class (within half a joint of a whole cell; every second course shifted
by the offset)", so the product-grid mean is the mean over v of
bed(v) + (1 - bed(v)) x (mean over u of the class's head joints).
Run from this folder: /usr/bin/python3 textured_brick_area_cases.py
"""
import numpy as np

rng = np.random.default_rng(20270103)
N = 1 << 20
grid = (np.arange(N) + 0.5) / N

# scale, brick width, brick height, mortar size, offset, fuzz
SETTINGS = [(1.0, 1.0, 0.5, 0.1, 0.5, 0.5), (0.7, 0.8, 0.3, 0.15, 0.25, 0.2)]


def wall(scale, bw, bh, ms, offset, fuzz):
    S, T = max(abs((bw + ms) * scale), 1e-4), max(abs((bh + ms) * scale), 1e-4)
    l = abs(scale * ms)
    mu, mv = l / S, l / T
    return dict(S=S, T=T, mu=mu, mv=mv, offset=offset, upper=0.8 * max(mu * fuzz, mv * fuzz),
                least_u=fuzz * 0.375 * mu, least_v=fuzz * 0.375 * mv)


def widen(lo, hi, least):
    w = hi - lo
    if w > 0.15:
        c, w = (lo + hi) / 2, 4 * w - 0.45
        lo, hi = c - w / 2, c + w / 2
    if least > hi - lo:
        c = (lo + hi) / 2
        lo, hi = c - least / 2, c + least / 2
    return lo, hi


def share(w, ua, ub, va, vb):
    u = ua + (ub - ua) * grid
    v = va + (vb - va) * grid
    bed = np.mod(v + w["mv"] / 2, 1.0) < w["mv"]
    second = np.mod(np.floor(v + w["mv"] / 2), 2.0) == 1

    def heads(shift):
        return np.mean(np.mod(u - shift + w["mu"] / 2, 1.0) < w["mu"])

    first_h, second_h = heads(0.0), heads(w["offset"])
    return float(np.mean(np.where(bed, 1.0, np.where(second, second_h, first_h))))


rows = ["// Written by textured_brick_area_cases.py: setting, s0, s1, t0, t1, mortar share."]
for index, setting in enumerate(SETTINGS):
    w = wall(*setting)
    made = 0
    while made < 250:
        cs, ct = rng.uniform(-4, 4, 2)
        kind = rng.integers(4)
        if kind == 0:
            hs, ht = 10 ** rng.uniform(-2, -1.2, 2)
        elif kind == 1:
            hs, ht = 10 ** rng.uniform(-1.2, 0.3, 2)
        else:
            hs, ht = 10 ** rng.uniform(-7, -2), 10 ** rng.uniform(-1.2, 0.3)
            if kind == 3:
                hs, ht = ht, hs
        s0, s1 = np.float32(cs - hs), np.float32(cs + hs)
        t0, t1 = np.float32(ct - ht), np.float32(ct + ht)
        U0, U1 = float(s0) / w["S"], float(s1) / w["S"]
        V0, V1 = float(t0) / w["T"], float(t1) / w["T"]
        du, dv = U1 - U0, V1 - V0
        grown = max(4 * du - 0.45 if du > 0.15 else du, 4 * dv - 0.45 if dv > 0.15 else dv)
        if grown <= 1.05 * w["upper"]:
            continue
        ua, ub = widen(U0, U1, w["least_u"])
        va, vb = widen(V0, V1, w["least_v"])
        rows.append("{%d, %.9g, %.9g, %.9g, %.9g, %.9f}," % (index, s0, s1, t0, t1, share(w, ua, ub, va, vb)))
        made += 1
open("textured_brick_area_cases.inc", "w").write("\n".join(rows) + "\n")
