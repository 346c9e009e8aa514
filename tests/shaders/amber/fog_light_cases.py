#!/usr/bin/python3
"""Writes fog_light_cases.inc: rho times the integral of 1 / |E + s u - S|^2
over the part of the ray [0, m] that is lit, by scipy.integrate.quad, for
the fog light test: point lights over the whole ray, spot lights over the
stretch inside their cone (the half of the double cone on the target's
side, its ends found by scipy.optimize.brentq), eye inside and outside.
Run from this folder: /usr/bin/python3 fog_light_cases.py
"""
import math

import numpy as np
from scipy.integrate import quad
from scipy.optimize import brentq

RHO = 0.05


def unit(v):
    v = np.asarray(v, float)
    return v / np.linalg.norm(v)


def inside(X, apex, target, half):
    a = unit(np.asarray(target) - np.asarray(apex))
    d = X - np.asarray(apex)
    along = d @ a
    return along > 0 and math.atan2(np.linalg.norm(d - along * a), along) < half


def integral(E, u, S, lo, hi):
    f = lambda s: 1.0 / np.sum((E + s * u - S) ** 2)
    value, _ = quad(f, lo, hi, epsabs=0, epsrel=1e-12, limit=500)
    return RHO * value


rows = []
# point: eye, direction, light position, ray length
points = [
    ("closest point mid-ray", (0, 0, 0), (1, 0, 0), (5, 2, 0), 10.0),
    ("light behind the eye", (1, 1, 1), (0, 1, 0), (1, -3, 2), 6.0),
    ("far light, short ray", (0, 0, 0), (0.6, 0.8, 0), (20, -5, 3), 4.0),
]
for name, E, u, S, m in points:
    E, u, S = np.array(E, float), unit(u), np.array(S, float)
    rows.append(("point", name, E, u, S, None, 0.0, m, integral(E, u, S, 0, m)))

# spot: eye, direction, apex, target, cone angle (degrees), ray length
spots = [
    ("eye outside, ray across the cone", (0, -4, 3), (0, 1, 0), (0, 0, 6), (0, 0, 0), 40.0, 10.0),
    ("eye outside, surface inside the cone", (0, -4, 2), (0, 1, 0), (0, 0, 6), (0, 0, 0), 40.0, 4.2),
    ("eye inside, looking down the cone", (0, 0, 4), (0.05, 0, -1), (0, 0, 6), (0, 0, 0), 30.0, 3.5),
    ("eye inside, leaving through the side", (0.2, 0, 3), (1, 0.3, -0.2), (0, 0, 6), (0, 0, 0), 50.0, 9.0),
]
for name, E, u, A, T, angle, m in spots:
    E, u, A, T = np.array(E, float), unit(u), np.array(A, float), np.array(T, float)
    half = math.radians(angle / 2)
    grid = np.linspace(0, m, 20001)
    lit = [inside(E + s * u, A, T, half) for s in grid]
    total = 0.0
    g = lambda s: (np.linalg.norm((E + s * u - A) - ((E + s * u - A) @ unit(T - A)) * unit(T - A)) -
                   math.tan(half) * ((E + s * u - A) @ unit(T - A)))
    i = 0
    while i < len(grid):
        if not lit[i]:
            i += 1
            continue
        j = i
        while j + 1 < len(grid) and lit[j + 1]:
            j += 1
        lo = 0.0 if i == 0 else brentq(g, grid[i - 1], grid[i], xtol=1e-15)
        hi = m if j == len(grid) - 1 else brentq(g, grid[j], grid[j + 1], xtol=1e-15)
        total += integral(E, u, A, lo, hi)
        i = j + 1
    rows.append(("spot", name, E, u, A, T, angle, m, total))

with open("fog_light_cases.inc", "w") as f:
    f.write("// Written by fog_light_cases.py from scipy.integrate.quad; do not edit.\n")
    f.write("// kind, what, eye, direction, light (apex), target, cone angle, ray length, rho x integral (rho %g)\n" % RHO)
    for kind, name, E, u, S, T, angle, m, w in rows:
        T = T if T is not None else (0, 0, 0)
        fmt = lambda v: "{%.9g, %.9g, %.9g}" % tuple(v)
        f.write('{%s, "%s", %s, %s, %s, %s, %.9g, %.9g, %.12g},\n' %
                ("true" if kind == "spot" else "false", name, fmt(E), fmt(u), fmt(S), fmt(T), angle, m, w))
