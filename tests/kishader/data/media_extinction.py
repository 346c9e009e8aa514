#!/usr/bin/python3
# Reference integrals for the media tests: the light of a point light of
# intensity I at (x0, h, 0) scattered toward the origin along the x axis
# over [a, b] in a medium of extinction k, the light attenuated over its
# path to the point (d) and from the point to the origin (t):
#   integral of I / d^2 * exp(-k (d + t)) dt,  d = sqrt((t - x0)^2 + h^2).
# Prints one C++ table row per case: {x0, h, a, b, k, value}.
import math
from scipy.integrate import quad

I = 0.05
cases = [
    (2.0, 1.0, 0.0, 5.0, 0.1),
    (2.0, 1.0, 0.0, 5.0, 0.5),
    (1.0, 0.5, 0.5, 4.0, 0.3),
    (3.0, 2.0, 0.0, 10.0, 1.0),
]
for x0, h, a, b, k in cases:
    f = lambda t: I / ((t - x0) ** 2 + h * h) * math.exp(-k * (math.hypot(t - x0, h) + t))
    value, err = quad(f, a, b, epsabs=1e-14, epsrel=1e-12, limit=200)
    print("{%r, %r, %r, %r, %r, %.12e}," % (x0, h, a, b, k, value))
