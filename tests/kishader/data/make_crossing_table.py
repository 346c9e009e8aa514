#!/usr/bin/env python3
"""Writes crossing_table.txt: polygons (convex and concave, both windings)
and random points with whether each lies inside, by the even-odd rule
computed here in plain Python doubles (no shapely or numpy on the machine
that made it). Points closer than 1e-3 to an edge are dropped, so float
rounding on the reading side cannot move one across. Run from this folder:
    python3 make_crossing_table.py > crossing_table.txt
"""
import math
import random

MARGIN = 1e-3
POINTS_PER_POLYGON = 2500


def fmt(v):
    return "%.6f" % v


def inside(poly, x, y):
    result = False
    n = len(poly)
    for i in range(n):
        (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            if x1 + (y - y1) * (x2 - x1) / (y2 - y1) > x:
                result = not result
    return result


def distance_to_edges(poly, x, y):
    best = math.inf
    n = len(poly)
    for i in range(n):
        (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % n]
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(x - (x1 + t * dx), y - (y1 + t * dy)))
    return best


def star(rnd, k, clockwise):
    pts = []
    for i in range(k):
        a = 2 * math.pi * i / k
        r = rnd.uniform(0.2, 1.0) if i % 2 else rnd.uniform(0.7, 1.0)
        pts.append((r * math.cos(a), r * math.sin(a)))
    return pts[::-1] if clockwise else pts


def main():
    rnd = random.Random(20240611)
    polygons = [
        ("convex hexagon", [(math.cos(a) * 0.9 + 0.05, math.sin(a) * 0.7) for a in
                            (2 * math.pi * i / 6 + 0.3 for i in range(6))]),
        ("convex quadrilateral, clockwise", [(-0.8, -0.6), (-0.7, 0.9), (0.6, 0.5), (0.9, -0.8)]),
        ("concave star of 14", star(rnd, 14, False)),
        ("concave comb, clockwise", [(-0.9, -0.9), (-0.9, 0.9), (-0.5, 0.9), (-0.5, -0.3), (-0.1, -0.3),
                                     (-0.1, 0.9), (0.3, 0.9), (0.3, -0.3), (0.6, -0.3), (0.6, 0.9),
                                     (0.9, 0.9), (0.9, -0.9)]),
    ]
    print("# made by make_crossing_table.py (plain Python, even-odd rule in doubles)")
    for name, poly in polygons:
        poly = [(float(fmt(x)), float(fmt(y))) for x, y in poly]
        print("# " + name)
        print("polygon %d %s" % (len(poly), " ".join(fmt(c) for p in poly for c in p)))
        kept = 0
        while kept < POINTS_PER_POLYGON:
            x, y = float(fmt(rnd.uniform(-1, 1))), float(fmt(rnd.uniform(-1, 1)))
            if distance_to_edges(poly, x, y) < MARGIN:
                continue
            print("point %s %s %d" % (fmt(x), fmt(y), 1 if inside(poly, x, y) else 0))
            kept += 1


main()
