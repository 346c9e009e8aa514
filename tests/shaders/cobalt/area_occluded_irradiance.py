#!/usr/bin/env python3
"""Irradiance at a point with an upward normal from a downward-facing
rectangle of unit exitance (radiance 1/pi) past an opaque sphere, by Monte
Carlo over the rectangle (10^6 uniform points). Prints the estimate and its
standard error.

Arguments: x0 x1 y0 y1 z  px py pz  cx cy cz r
"""
import sys

import numpy as np


def main():
    x0, x1, y0, y1, z, px, py, pz, cx, cy, cz, r = map(float, sys.argv[1:13])
    n = 1_000_000
    rng = np.random.default_rng(12345)
    q = np.empty((n, 3))
    q[:, 0] = rng.uniform(x0, x1, n)
    q[:, 1] = rng.uniform(y0, y1, n)
    q[:, 2] = z
    p = np.array([px, py, pz])
    v = q - p
    d2 = np.einsum("ij,ij->i", v, v)
    d = np.sqrt(d2)
    u = v / d[:, None]
    cos_r = np.clip(u[:, 2], 0, None)   # receiver normal +z
    cos_e = np.clip(u[:, 2], 0, None)   # emitter normal -z, direction from the emitter is -u
    # segment p + t u, 0 < t < d, against the sphere
    oc = p - np.array([cx, cy, cz])
    b = u @ oc
    c = oc @ oc - r * r
    disc = b * b - c
    root = np.sqrt(np.clip(disc, 0, None))
    t0, t1 = -b - root, -b + root
    blocked = (disc > 0) & (((t0 > 0) & (t0 < d)) | ((t0 < 0) & (t1 > 0) & (t1 < d)))
    f = np.where(blocked, 0.0, cos_e * cos_r / (np.pi * d2))
    area = (x1 - x0) * (y1 - y0)
    e = area * f.mean()
    sigma = area * f.std() / np.sqrt(n)
    print(f"{e:.9g} {sigma:.9g}")


if __name__ == "__main__":
    main()
