#!/usr/bin/python3
# A polygon mesh read from an OBJ file: prints "closed" when every edge,
# by the positions of its ends, is met as often in one direction as in the
# other (a closed, consistently oriented surface, solids side by side
# included), then the volume it encloses by the
# divergence theorem (numpy), fanning each polygon into triangles.
#   closed_mesh.py mesh.obj  ->  "closed 27.000000" or "open 26.000000"
import sys
from collections import Counter
import numpy as np

vertices, faces = [], []
for line in open(sys.argv[1]):
    words = line.split()
    if words and words[0] == "v":
        vertices.append([float(w) for w in words[1:4]])
    elif words and words[0] == "f":
        faces.append([int(w.split("/")[0]) - 1 for w in words[1:]])
v = np.array(vertices, dtype=np.float64)
key = [tuple(np.round(p, 5)) for p in v]
edges = Counter()
volume = 0.0
for f in faces:
    for a, b in zip(f, f[1:] + f[:1]):
        edges[(key[a], key[b])] += 1
    for k in range(1, len(f) - 1):
        volume += np.dot(v[f[0]], np.cross(v[f[k]], v[f[k + 1]])) / 6.0
closed = all(n == edges.get((b, a), 0) for (a, b), n in edges.items())
print("%s %.6f" % ("closed" if closed else "open", volume))
