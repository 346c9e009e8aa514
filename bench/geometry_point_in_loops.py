# The peer of geometry_point_in_loops.cpp: shapely's containment of the
# same points in the same polygon (outer ring and holes), prepared, timed
# here. Input: a file of doubles (little-endian): ring count, then per
# ring its point count and pairs, then the point count and the pairs.
# Prints the seconds of the call and the number of points inside.
import sys
import time

import numpy
import shapely
from shapely.geometry import Polygon

data = numpy.fromfile(sys.argv[1], dtype='<f8')
at = 0
rings = []
for _ in range(int(data[at + 0])):
    n = int(data[at + 1])
    rings.append(data[at + 2:at + 2 + 2 * n].reshape(n, 2))
    at += 1 + 2 * n
at += 1
n = int(data[at])
xy = data[at + 1:at + 1 + 2 * n].reshape(n, 2)
polygon = Polygon(rings[0], rings[1:])
if hasattr(shapely, 'contains_xy'):  # shapely 2
    shapely.prepare(polygon)
    contains = lambda: shapely.contains_xy(polygon, xy[:, 0], xy[:, 1])
else:
    import shapely.vectorized
    from shapely.prepared import prep
    prepared = prep(polygon)
    contains = lambda: shapely.vectorized.contains(prepared, xy[:, 0], xy[:, 1])
start = time.perf_counter()
inside = contains()
print(time.perf_counter() - start, int(numpy.count_nonzero(inside)))
