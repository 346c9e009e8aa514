"""The three nearest of a set of centres to each query point, by
scipy's k-d tree: reads "c x y z" (centre) and "q x y z" (query) lines
from the file named, writes per query "d1 d2 d3 i1 i2 i3" (distances
ascending, the indices of the three nearest centres in input order)."""
import sys

import numpy as np
from scipy.spatial import cKDTree

centres, queries = [], []
with open(sys.argv[1]) as f:
    for line in f:
        kind, *xyz = line.split()
        (centres if kind == "c" else queries).append([float(v) for v in xyz])
tree = cKDTree(np.array(centres))
d, i = tree.query(np.array(queries), k=3)
for row_d, row_i in zip(d, i):
    print(f"{row_d[0]:.9g} {row_d[1]:.9g} {row_d[2]:.9g} {row_i[0]} {row_i[1]} {row_i[2]}")
