#!/usr/bin/python3
"""Writes marble_spline_cases.inc: for two pairs of ground and vein colours
and vein contrasts, the 13 knots of the marble's spline as its table
gives them, and the spline through knots 1 to 11 (unit spacing) with the
tangent at knot k taken as knot k+1 minus knot k-1, evaluated by scipy's
CubicHermiteSpline at x = i/256 for i = 1 .. 255 (x times 10 along the
knots). Run from this folder: /usr/bin/python3 marble_spline_cases.py
"""
import numpy as np
from scipy.interpolate import CubicHermiteSpline

ROWS = [None, None, (0.5, 0.5, 0.6), (0.3, 0.3, 0.38), (0.2, 0.2, 0.225), (0.1, 0.1, 0.1),
        (0.06, 0.06, 0.06), (0.1, 0.1, 0.1), (-0.2, -0.25, -0.2), (-0.5, -0.4, -0.5),
        (-0.3, -0.3, -0.3), None, (-0.1, -0.1, -0.1)]
# ground colour, vein colour, vein contrast
SETTINGS = [((1.0, 0.75, 0.85), (0.775, 0.63, 0.875), 1.0), ((0.2, 0.9, 0.4), (0.6, 0.1, 0.3), 0.35)]

out = ["// Written by marble_spline_cases.py: setting, i, the spline at i/256."]
for n, (ground, vein, contrast) in enumerate(SETTINGS):
    w = 0.8 * contrast
    knots = np.array([ground if r is None else [v + d * w for v, d in zip(vein, r)] for r in ROWS])
    x = np.arange(11.0)
    spline = CubicHermiteSpline(x, knots[1:12], knots[2:13] - knots[0:11])
    for i in range(1, 256):
        c = spline(10.0 * i / 256.0)
        out.append("{%d, %d, {%.9f, %.9f, %.9f}}," % (n, i, c[0], c[1], c[2]))
open("marble_spline_cases.inc", "w").write("\n".join(out) + "\n")
