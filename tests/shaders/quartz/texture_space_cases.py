#!/usr/bin/python3
"""Writes texture_space_cases.inc: (s, t) of "cylindrical" and "spherical" by
numpy's arctan2 and arccos in double precision, at random points away from
the seam and the axis/poles, under several argument sets; and "layout"'s
3 x 3 affine matrix products. For the texture space tests. Run from this
folder: /usr/bin/python3 texture_space_cases.py
"""
import numpy as np

rng = np.random.default_rng(194)
TWO_PI = 2 * np.pi


def unit(v):
    return v / np.linalg.norm(v)


# (around/latitude scale, along/longitude scale, centre, axis, origin, radius)
ARGS = [
    (1.0, 1.0, (0, 0, 0), (0, 0, 1), (1, 0, 0), 0.0),
    (2.0, 0.5, (1, -2, 0.5), (0.3, 0.4, 0.8), (3, 1, 0), 0.0),
    (0.5, 3.0, (-1, 0, 2), (1, 0, 0), (-1, 2, 1), 1.5),
    (1.25, 1.0, (0.5, 0.5, 0.5), (0, -1, 0.2), (2, 0.5, -1), 0.75),
]
PER_SET = 150


def cylinder_rows():
    rows = []
    for k, (sa, sl, c, axis, o, radius) in enumerate(ARGS):
        c, o = np.array(c, float), np.array(o, float)
        a = unit(np.array(axis, float))
        foot = c + a * np.dot(o - c, a)
        r0 = unit(o - foot)
        T = unit(np.cross(a, r0))
        n = 0
        while n < PER_SET:
            p = rng.uniform(-4, 4, 3).astype(np.float32).astype(float)  # the points as the test holds them
            d = p - foot
            u = np.dot(d, a)
            rad = d - u * a
            v = np.linalg.norm(rad)
            angle = np.arctan2(np.dot(rad, T), np.dot(rad, r0)) % TWO_PI
            if v < 0.5 or min(abs(angle - x) for x in (0, np.pi, TWO_PI)) < 0.1:
                continue
            s = angle / (TWO_PI * sa)
            if radius > 1e-6:
                s *= v / radius
            rows.append((k, *p, s, -u / sl))
            n += 1
    return rows


def sphere_rows():
    rows = []
    for k, (lat, lon, c, axis, o, radius) in enumerate(ARGS):
        c, o = np.array(c, float), np.array(o, float)
        A = unit(np.array(axis, float))
        R = unit(o - c)
        S = unit(np.cross(A, R))
        Ap = unit(np.cross(R, S))
        n = 0
        while n < PER_SET:
            p = rng.uniform(-4, 4, 3).astype(np.float32).astype(float)  # the points as the test holds them
            D = p - c
            dist = np.linalg.norm(D)
            h = np.dot(D, Ap)
            w = np.linalg.norm(D - h * Ap)
            phi = np.arctan2(np.dot(D, S), np.dot(D, R)) % TWO_PI
            if w < 0.5 or min(abs(phi - x) for x in (0, np.pi, TWO_PI)) < 0.1:
                continue
            theta = np.arccos(-h / dist)
            s, t = phi / (TWO_PI * lat), -theta / (np.pi * lon)
            if radius > 1e-6:
                s, t = s * dist / radius, t * dist / radius
            rows.append((k, *p, s, t))
            n += 1
    return rows


# "layout": rotation (degrees), s scale, t scale, s offset, t offset. The
# placement M = translate . rotate . scale as a 3 x 3 affine matrix on
# (s, t, 1); the space maps (s, t) through M's inverse.
LAYOUTS = [(0, 1, 1, 0, 0), (30, 2, 0.5, 0.25, -0.5), (-75, 0.3, 1.7, 3, 1), (180, 1, 1, 0.5, 0.5), (90, 4, 4, -1, 2)]


def layout_rows():
    rows = []
    for k, (deg, ss, ts, so, to) in enumerate(LAYOUTS):
        r = np.radians(deg)
        scale = np.diag([ss, ts, 1.0])
        rotate = np.array([[np.cos(r), -np.sin(r), 0], [np.sin(r), np.cos(r), 0], [0, 0, 1]])
        move = np.array([[1, 0, so], [0, 1, to], [0, 0, 1.0]])
        inverse = np.linalg.inv(move @ rotate @ scale)
        for _ in range(20):
            st = rng.uniform(-3, 3, 2).astype(np.float32).astype(float)
            mapped = inverse @ np.array([st[0], st[1], 1.0])
            rows.append((k, st[0], st[1], 0.0, mapped[0], mapped[1]))
    return rows


with open("texture_space_cases.inc", "w") as f:
    f.write("// Written by texture_space_cases.py from numpy; do not edit.\n")
    f.write("// argument set, P.x, P.y, P.z, s, t\n")
    f.write("#ifdef VELUM_CYLINDER_CASES\n")
    for r in cylinder_rows():
        f.write("{%d, %.9g, %.9g, %.9g, %.12g, %.12g},\n" % r)
    f.write("#endif\n#ifdef VELUM_SPHERE_CASES\n")
    for r in sphere_rows():
        f.write("{%d, %.9g, %.9g, %.9g, %.12g, %.12g},\n" % r)
    f.write("#endif\n#ifdef VELUM_LAYOUT_CASES\n")
    for r in layout_rows():
        f.write("{%d, %.9g, %.9g, %.9g, %.12g, %.12g},\n" % r)
    f.write("#endif\n")
