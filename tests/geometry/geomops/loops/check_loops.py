"""Judges the triangles that dump_loops wrote, with shapely: for each
polygon (with its hole, when it has one) every triangle is counter-clockwise,
there are n - 2 + 2h of them, their union equals the polygon within 1e-9 of
its area and their areas add up to the union's (no overlaps).
Usage: check_loops.py <dump file>."""
import sys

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
        cells = []
        total = 0.0
        for t in tris:
            (ax, ay), (bx, by), (cx, cy) = (pts[i] for i in t)
            s = 0.5 * ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax))
            if s <= 0:
                problems.append("triangle %s is not counter-clockwise" % (t,))
                break
            total += s
            cells.append(Polygon([pts[i] for i in t]))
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
