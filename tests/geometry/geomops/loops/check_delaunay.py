"""Compares the triangles of the convex loops that dump_loops wrote (with
"convex") with scipy.spatial.Delaunay's triangulation of the same points:
in general position the two sets of index triples must be equal.
Usage: check_delaunay.py <dump file>."""
import sys

import numpy
from scipy.spatial import Delaunay

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from check_loops import polygons  # noqa: E402


def main():
    bad = 0
    count = 0
    for outer, _, tris in polygons(sys.argv[1]):
        count += 1
        ours = {tuple(sorted(t)) for t in tris}
        theirs = {tuple(sorted(int(i) for i in s)) for s in Delaunay(numpy.array(outer)).simplices}
        if ours != theirs or len(tris) != len(outer) - 2:
            bad += 1
            print("loop of %d corners: %d triangles differ" % (len(outer), len(ours ^ theirs)))
    print("%d loops, %d differ" % (count, bad))
    return 1 if bad or count != 15 else 0


if __name__ == "__main__":
    sys.exit(main())
