#!/usr/bin/python3
"""Writes polygon_planes.txt: 1,000 random planar polygons (3-12 corners,
convex and concave, both windings, in random planes) with the plane and
area numpy computes for them in double precision from the corners as
single-precision floats hold them.

Line format: n x0 y0 z0 ... x(n-1) y(n-1) z(n-1) a b c d area
(a, b, c) is the unit normal of Newell's vector area about the corner
centroid, d = -(normal . centroid); area = 0.5 (sum v_i x v_(i+1)) . normal.
Run: /usr/bin/python3 make_polygon_planes.py > polygon_planes.txt
"""
import numpy as np

rng = np.random.default_rng(20261218)
out = []
for k in range(1000):
    n = int(rng.integers(3, 13))
    # A star-shaped outline: sorted angles, radii varied for concave ones.
    angles = np.sort(rng.uniform(0, 2 * np.pi, n))
    concave = n > 3 and k % 2 == 1
    radii = rng.uniform(0.3, 1.0, n) if concave else np.ones(n)
    pts2 = np.stack([np.cos(angles) * radii, np.sin(angles) * radii], axis=1) * rng.uniform(0.1, 50)
    if k % 4 >= 2:
        pts2 = pts2[::-1]  # clockwise
    # Into a random plane: a random rotation and offset.
    q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    offset = rng.uniform(-100, 100, 3)
    pts = np.column_stack([pts2, np.zeros(n)]) @ q.T + offset
    pts = pts.astype(np.float32).astype(np.float64)
    c = pts.mean(axis=0)
    rel = pts - c
    newell = np.cross(rel, np.roll(rel, -1, axis=0)).sum(axis=0)
    normal = newell / np.linalg.norm(newell)
    d = -normal.dot(c)
    s = np.cross(pts, np.roll(pts, -1, axis=0)).sum(axis=0)
    area = 0.5 * s.dot(normal)
    fields = [str(n)] + ["%.9g" % v for v in pts.ravel()] + ["%.17g" % v for v in (*normal, d, area)]
    out.append(" ".join(fields))
print("\n".join(out))
