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
from collections import Counter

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
    net = Counter()
    for a, b, c in tris:
        for u, v in ((a, b), (b, c), (c, a)):
            if u < v:
                net[(u, v)] += 1
            else:
                net[(v, u)] -= 1
    expected = Counter()
    edges = ring(list(range(n)), True, pts) + (ring(list(range(n, n + h)), False, pts) if h else [])
    for u, v in edges:
        expected[(min(u, v), max(u, v))] += 1 if u < v else -1
    for edge in set(net) | set(expected):
        if net[edge] != expected[edge]:
            return "edge %s is met %d times, the boundary asks %d" % (edge, net[edge], expected[edge])
    return None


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
        for t in tris:
            (ax, ay), (bx, by), (cx, cy) = (pts[i] for i in t)
            s = 0.5 * ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax))
            if s <= 0:
                problems.append("triangle %s is not counter-clockwise" % (t,))
                break
            total += s
            if judged_by_union:
                cells.append(Polygon([pts[i] for i in t]))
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
