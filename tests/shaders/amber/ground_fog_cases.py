#!/usr/bin/python3
"""Writes ground_fog_cases.inc: the transmittance exp(-tau) of height fog,
tau the integral by scipy.integrate.quad of (1 / D) exp(-h(s) / H) along
the ray's segment in the fog, h(s) = h0 + v s, for level, steep and
shallow rays, rays into the ground and rays that climb out through the
ceiling (14 H, or 2 h0 when higher), for the ground fog test. Ground plane
z = 0 (normal up). Run from this folder: /usr/bin/python3 ground_fog_cases.py
"""
import math

from scipy.integrate import quad

# origin z, direction (x, z) before normalising, ray length (None: no surface), D, H
cases = [
    ("level", 2.0, (1.0, 0.0), 50.0, 100.0, 3.0),
    ("level, high", 12.0, (1.0, 0.0), 400.0, 80.0, 5.0),
    ("steep up", 1.0, (0.5, 1.0), 8.0, 40.0, 4.0),
    ("steep down to a point above ground", 9.0, (0.3, -1.0), 6.0, 25.0, 2.5),
    ("steep down into the ground", 5.0, (0.2, -1.0), 30.0, 60.0, 2.0),
    ("shallow up, within reach", 3.0, (1.0, 0.05), 120.0, 200.0, 6.0),
    ("shallow down, within reach", 6.0, (1.0, -0.04), 90.0, 150.0, 4.0),
    ("steep up, no surface: through the ceiling", 1.5, (0.2, 1.0), None, 30.0, 1.0),
    ("steep down, no surface: into the ground", 4.0, (0.6, -0.8), None, 50.0, 3.0),
    ("high origin: ceiling twice its height", 40.0, (0.0, 1.0), None, 20.0, 2.0),
]

print_rows = []
for name, z0, (dx, dz), L, D, H in cases:
    n = math.hypot(dx, dz)
    v = dz / n
    top = max(2 * z0, 14 * H)
    if L is None:
        t = (top - z0) / v if v > 0 else -z0 / v
    else:
        z1 = z0 + v * L
        t = -z0 / v if z1 < 0 else L
    tau, _ = quad(lambda s: math.exp(-(z0 + v * s) / H) / D, 0.0, t, epsabs=1e-14, epsrel=1e-13)
    print_rows.append('{"%s", %.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.12g},' %
                      (name, z0, dx / n, dz / n, -1.0 if L is None else L, D, H, math.exp(-tau)))

with open("ground_fog_cases.inc", "w") as f:
    f.write("// Written by ground_fog_cases.py from scipy.integrate.quad; do not edit.\n")
    f.write("// what, origin height, direction x, direction z, length (-1: no surface), fog distance, fog height, T\n")
    f.write("\n".join(print_rows) + "\n")
