"""The share of an n x n grid of points (x0 + i step, x0 + j step) that lies
inside at least one of the discs "d A B r" listed in the file named, by
numpy: each disc marks every grid point of its bounding square that lies
strictly inside it. Prints the fraction."""
import sys

import numpy as np

discs, grid = [], None
with open(sys.argv[1]) as f:
    for line in f:
        kind, *v = line.split()
        if kind == "d":
            discs.append([float(x) for x in v])
        else:
            grid = [float(x) for x in v]
x0, step, n = grid
n = int(n)
axis = x0 + np.arange(n) * step
covered = np.zeros((n, n), dtype=bool)
for a, b, r in discs:
    i0, i1 = np.searchsorted(axis, [a - r, a + r])
    j0, j1 = np.searchsorted(axis, [b - r, b + r])
    if i0 >= i1 or j0 >= j1:
        continue
    x, y = np.meshgrid(axis[i0:i1], axis[j0:j1], indexing="ij")
    covered[i0:i1, j0:j1] |= (x - a) ** 2 + (y - b) ** 2 < r * r
print(f"{covered.mean():.9f}")
