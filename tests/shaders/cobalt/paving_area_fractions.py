"""The paving's joint and stone area fractions on a plane by numpy and
scipy's k-d tree: reads "c x y z" centre lines and one "g x0 y0 step n z M"
grid line from the file named; for the n x n points (x0 + i step, y0 + j
step, z) finds the two nearest centres, takes D = (d2 - d1) / sin a, a the
angle between the wall (centre 1 to centre 2) and the plane's normal z,
and prints the fractions of points with D <= 0.8 M (joint) and D >= M
(stone)."""
import sys

import numpy as np
from scipy.spatial import cKDTree

centres, grid = [], None
with open(sys.argv[1]) as f:
    for line in f:
        kind, *v = line.split()
        if kind == "c":
            centres.append([float(x) for x in v])
        else:
            grid = [float(x) for x in v]
x0, y0, step, n, z, M = grid
n = int(n)
centres = np.array(centres)
i, j = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
points = np.stack([x0 + i.ravel() * step, y0 + j.ravel() * step, np.full(n * n, z)], axis=1)
d, k = cKDTree(centres).query(points, k=2)
wall = centres[k[:, 1]] - centres[k[:, 0]]
cosine = wall[:, 2] / np.linalg.norm(wall, axis=1)
sine = np.sqrt(np.maximum(0.0, 1.0 - cosine * cosine))
D = (d[:, 1] - d[:, 0]) / np.where(sine < 1e-6, 1.0, sine)
print(f"{np.mean(D <= 0.8 * M):.9f} {np.mean(D >= M):.9f}")
