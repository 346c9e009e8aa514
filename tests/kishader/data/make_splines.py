#!/usr/bin/python3
"""Writes splines.txt: reference values of the shading module's splines.

Each segment between knots p1 and p2 of four successive knots is the cubic
Hermite curve with end tangents p2 - p0 and p3 - p1; scipy's
CubicHermiteSpline over the inner knots at unit spacing, with those
tangents, is the reference. x in [0, 1] maps to position x * (n - 3) along
the inner knots. Run (Debian python3-scipy): /usr/bin/python3 make_splines.py > splines.txt
"""
import numpy as np
from scipy.interpolate import CubicHermiteSpline

KNOT_SETS = [
    [0.0, 1.0, 2.0, 3.0],
    [0.0, 0.0, 1.0, 1.0],
    [2.5, 2.5, 2.5, 2.5, 2.5],
    [0.3, -1.0, 4.0, 0.5, 2.0, -3.0, 1.0],
    [1.0, 0.0, 0.25, 0.125, 2.0, 1.5, 0.0, 0.75, 1.0, -0.5],
]
XS = [0.0, 0.03125, 0.1, 0.25, 0.3, 0.5, 0.6, 0.7, 0.875, 0.99, 1.0]

print("# n knots... | x value (one line per knot set and x)")
for knots in KNOT_SETS:
    k = np.array(knots, dtype=np.float32).astype(np.float64)
    n = len(k)
    inner = k[1:n - 1]
    tangents = np.array([k[i + 2] - k[i] for i in range(n - 2)])
    curve = CubicHermiteSpline(np.arange(n - 2, dtype=np.float64), inner, tangents)
    for x in XS:
        b = np.float32(x * (n - 3))
        print(n, " ".join(repr(float(v)) for v in k), "|", repr(x), repr(float(curve(float(b)))))
