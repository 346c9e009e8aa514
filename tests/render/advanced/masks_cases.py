#!/usr/bin/python3
"""Writes masks_cases.txt: random convex polygons around one pixel whose
boundary crosses the pixel's border on lattice points (u in eighths, v in
quarters), each as the segments of its edges inside the closed pixel, the
lower-left corner's insideness and the 32 samples shapely finds inside.
Samples on the boundary are marked "don't care".

Line: lower_left_inside n  ax ay bx by (n times, 1/256 pixel)  mask care
"""
import random
from shapely.geometry import LineString, MultiPoint, Point, box

random.seed(20261219)
PIXEL = box(0, 0, 1, 1)


def on_lattice(u, v):
    return abs(u * 8 - round(u * 8)) < 1e-9 and abs(v * 4 - round(v * 4)) < 1e-9


def case():
    pts = [(random.randint(-8, 16) / 8, random.randint(-4, 8) / 4) for _ in range(random.randint(3, 6))]
    poly = MultiPoint(pts).convex_hull
    if poly.geom_type != "Polygon" or poly.area == 0:
        return None
    corners = [(0, 0), (1, 0), (0, 1), (1, 1)]
    if any(poly.boundary.distance(Point(c)) < 1e-12 for c in corners):
        return None
    ring = list(poly.exterior.coords)
    segments = []
    for p, q in zip(ring, ring[1:]):
        part = LineString([p, q]).intersection(PIXEL)
        if part.is_empty or part.geom_type != "LineString" or part.length == 0:
            continue
        (au, av), (bu, bv) = part.coords[0], part.coords[-1]
        if not (on_lattice(au, av) and on_lattice(bu, bv)):
            return None
        if bu < au:  # the segment starts at its left end
            au, av, bu, bv = bu, bv, au, av
        segments.append((round(au * 256), round(av * 256), round(bu * 256), round(bv * 256)))
    if not segments:
        return None
    mask = care = 0
    for r in range(4):
        for c in range(8):
            s = Point(0.0625 + 0.125 * c, 0.125 + 0.25 * r)
            bit = 1 << (31 - (8 * r + c))
            if poly.boundary.distance(s) < 1e-9:
                continue
            care |= bit
            if poly.contains(s):
                mask |= bit
    inside = 1 if poly.contains(Point(0, 1)) else 0
    return inside, segments, mask, care


out = []
while len(out) < 10000:
    c = case()
    if c:
        inside, segs, mask, care = c
        flat = " ".join(f"{a} {b} {d} {e}" for a, b, d, e in segs)
        out.append(f"{inside} {len(segs)} {flat} {mask:08X} {care:08X}")
with open(__file__.replace("masks_cases.py", "masks_cases.txt"), "w") as f:
    f.write("\n".join(out) + "\n")
