#!/usr/bin/python3
"""The integral of cos(t)^(n+1) from -pi/2 to x, two ways, in double
precision: scipy.integrate.quad of the integrand, and numpy's own
ten-point Chebyshev interpolation (points of the first kind) of the
integrand integrated as a series from -pi/2, which is what a ten-term fit
can at best give. For each input line "n x", one output line "quad fit".
Usage: cosine_power_integral.py INPUT
"""
import sys

import numpy as np
from numpy.polynomial import chebyshev as C
from scipy.integrate import quad

for line in open(sys.argv[1]):
    if not line.strip():
        continue
    n, x = (float(v) for v in line.split())
    f = lambda t: np.maximum(np.cos(t), 0.0) ** (n + 1)
    exact = quad(f, -np.pi / 2, x, limit=400, points=[0.0] if x > 0 else None, epsabs=1e-13)[0]
    # The series in y = t / (pi/2): d t = (pi/2) d y.
    coef = C.chebinterpolate(lambda y: f(y * np.pi / 2), 9)
    series = C.chebint(coef, lbnd=-1, scl=np.pi / 2)
    fit = C.chebval(x / (np.pi / 2), series)
    print("%.17g %.17g" % (exact, fit))
