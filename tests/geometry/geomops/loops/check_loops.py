"""Judges the triangles that dump_loops wrote. For each polygon (with its
hole, when it has one) shapely must find the polygon valid (simple, the hole
inside), every triangle is counter-clockwise, there are n - 2 + 2h of them,
and the triangles' edges add up to the polygon's boundary: every inner edge
is met once each way, and each boundary edge once, the outer ring
counter-clockwise and the hole's clockwise. Counter-clockwise triangles
whose boundaries add up to a simple polygon's cover each of its points
exactly once (the sum of their winding numbers is the polygon's), so that
is exact, and linear in the triangles.
Polygons below 1000 corners are also judged by shapely's union: it equals
the polygon within 1e-9 of its area and the triangles' areas add up to the
union's. The union of thousands of triangles takes shapely seconds each.
Usage: check_loops.py <dump file>."""
import sys
import numpy as np
from shapely.geometry import Polygon
from shapely.ops import unary_union


def polygons(path):
    with open(path) as f:
        lines = iter(f.read().split("\n"))
        for line in lines:
            if not line:
                continue
            _, n, h = line.split()
            n, h = int(n), int(h)
            pts = [tuple(map(float, next(lines).split())) for _ in range(n + h)]
            _, m = next(lines).split()
            tris = [tuple(map(int, next(lines).split())) for _ in range(int(m))]
            yield pts[:n], pts[n:], tris


def ring(indices, counter_clockwise, pts):
    """The ring's directed edges, turned to the orientation asked for."""
    area = sum(pts[a][0] * pts[b][1] - pts[b][0] * pts[a][1]
               for a, b in zip(indices, indices[1:] + indices[:1]))
    if (area > 0) != counter_clockwise:
        indices = indices[::-1]
    return list(zip(indices, indices[1:] + indices[:1]))


def boundary_problem(tris, n, h, pts):
    """None when the triangles' edges add up to the polygon's boundary."""
    t = np.asarray(tris, dtype=np.int64)
    u, v = t.ravel(), np.roll(t, -1, axis=1).ravel()
    edges = ring(list(range(n)), True, pts) + (ring(list(range(n, n + h)), False, pts) if h else [])
    eu, ev = np.array(edges, dtype=np.int64).T
    # Each undirected edge once, counted +1 low to high and -1 the other way:
    # the triangles' net count less the boundary's must vanish everywhere.
    size = n + h
    keys = np.concatenate([np.minimum(u, v) * size + np.maximum(u, v), np.minimum(eu, ev) * size + np.maximum(eu, ev)])
    counts = np.concatenate([np.where(u < v, 1, -1), -np.where(eu < ev, 1, -1)])
    unique, at = np.unique(keys, return_inverse=True)
    left = np.bincount(at, weights=counts, minlength=len(unique))
    wrong = np.flatnonzero(left)
    if len(wrong) == 0:
        return None
    key = unique[wrong[0]]
    net = int(np.sum(counts[:len(u)][keys[:len(u)] == key]))
    expected = -int(np.sum(counts[len(u):][keys[len(u):] == key]))
    return "edge %s is met %d times, the boundary asks %d" % ((int(key // size), int(key % size)), net, expected)


def main():
    bad = 0
    count = 0
    for outer, hole, tris in polygons(sys.argv[1]):
        count += 1
        pts = outer + hole
        shape = Polygon(outer, [hole] if hole else [])
        problems = []
        if len(tris) != len(pts) - 2 + (2 if hole else 0):
            problems.append("%d triangles for %d corners" % (len(tris), len(pts)))
        judged_by_union = len(pts) < 1000
        cells = []
        total = 0.0
        if tris:
            xy = np.asarray(pts)[np.asarray(tris)]  # triangle, corner, coordinate
            a, b, c = xy[:, 0], xy[:, 1], xy[:, 2]
            areas = 0.5 * ((b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0]))
            turned = np.flatnonzero(areas <= 0)
            if len(turned):
                problems.append("triangle %s is not counter-clockwise" % (tris[turned[0]],))
            else:
                total = float(np.sum(areas))
                if judged_by_union:
                    cells = [Polygon(corners) for corners in xy.tolist()]
        if not shape.is_valid:
            problems.append("the polygon itself is not simple")
        if not problems:
            problem = boundary_problem(tris, len(outer), len(hole), pts)
            if problem:
                problems.append(problem)
        if cells and not problems:
            union = unary_union(cells)
            tolerance = 1e-9 * shape.area
            if union.symmetric_difference(shape).area > tolerance:
                problems.append("the union differs from the polygon by %g" % union.symmetric_difference(shape).area)
            if total - union.area > tolerance:
                problems.append("triangles overlap by %g" % (total - union.area))
        if problems:
            bad += 1
            print("polygon %d (%d corners, hole %d): %s" % (count, len(outer), len(hole), "; ".join(problems[:3])))
    print("%d polygons, %d wrong" % (count, bad))
    return 1 if bad or count != 1000 else 0


if __name__ == "__main__":
    sys.exit(main())
