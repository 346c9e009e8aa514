#!/usr/bin/env python3
# The harmonic mean distance that a cosine-weighted hemisphere over a floor
# point sees beside a long wall: the point x from the wall's plane, the wall
# h high, every distance clamped at the cache's infinity D (escaped rays
# count as D). H = 1 / E[1/d], E over the density cos(theta)/pi. Prints the
# table the cache test holds; run it again when the test's scene changes.
import math
from scipy.integrate import dblquad

H_WALL, INFINITY = 1.0, 20.0


# Over the whole hemisphere 1/D; the wall adds 1/min(s, D) - 1/D over the
# directions that reach it: toward the wall (phi in (pi, 2 pi)) and below
# its top, theta >= atan(x / (h |sin phi|)), at distance s = x / (sin theta |sin phi|).
def wall_term(theta, phi, x):
    a = abs(math.sin(phi))
    return math.cos(theta) * math.sin(theta) * (max(a * math.sin(theta) / x, 1 / INFINITY) - 1 / INFINITY) / math.pi


for x in (0.1, 0.5, 1.0, 2.0):
    w, _ = dblquad(lambda t, p: wall_term(t, p, x), math.pi, 2 * math.pi,
                   lambda p: math.atan(x / (H_WALL * abs(math.sin(p)))), lambda p: math.pi / 2,
                   epsabs=1e-12, epsrel=1e-10)
    print(f"{{{x}f, {1 / (1 / INFINITY + w):.6f}f}},")
