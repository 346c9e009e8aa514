#!/usr/bin/python3
"""Writes spot_integral_cases.txt: the weighted solid angle of a spot light's
cone, 2 pi times the integral over the cone of cos^n(theta) sin(theta) times
the fade across the outer band, by scipy's adaptive quadrature.

The cone's cosines are those the light stores: the outer one the single
precision cosine of the half angle, the inner one the double cosine of the
half angle less the band, rounded to single precision. The fade is the
quadratic smooth step from the outer to the inner cosine: 2b^2 up to b = 1/2,
then 1 - 2(1 - b)^2.

Line: cone_angle cone_delta_angle beam_distribution weight
"""
import math
import os

import numpy as np
from scipy.integrate import quad

CASES = [(60, 5, 2), (90, 20, 1), (120, 30, 5), (179, 89.5, 0), (60, 0, 0), (45, 10, 3)]


def smooth_step(lower, upper, x):
    if x <= lower:
        return 0.0
    if x >= upper:
        return 1.0
    b = (x - lower) / (upper - lower)
    return 2 * b * b if b <= 0.5 else 1 - 2 * (1 - b) * (1 - b)


def weight(cone, delta, beam):
    h = min(cone, 179) / 2
    e = max(min(delta, h), 0)
    co = float(np.float32(math.cos(float(np.float32(h * math.pi / 180)))))
    ci = float(np.float32(math.cos((h - e) * math.pi / 180)))
    inner, outer = math.acos(min(ci, 1.0)), math.acos(co)
    core, _ = quad(lambda t: math.cos(t) ** beam * math.sin(t), 0, inner, epsabs=1e-14, epsrel=1e-12)
    band = 0.0
    if outer > inner:
        band, _ = quad(lambda t: math.cos(t) ** beam * math.sin(t) * smooth_step(co, ci, math.cos(t)),
                       inner, outer, epsabs=1e-14, epsrel=1e-12, limit=200)
    return 2 * math.pi * (core + band)


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "spot_integral_cases.txt"), "w") as out:
    for cone, delta, beam in CASES:
        out.write(f"{cone} {delta} {beam} {weight(cone, delta, beam):.12g}\n")
