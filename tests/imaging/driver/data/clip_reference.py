#!/usr/bin/python3
"""Writes clip_reference.txt: random integer segments clipped by shapely
against the closed rectangle [0, 99] x [0, 79], the reference of the line
clipper's test. Run from this folder; the output is checked in.

Line: x0 y0 x1 y1 visible cx0 cy0 cx1 cy1 (the clipped end points, in the
segment's direction; zeros when invisible).
"""
import random

from shapely.geometry import LineString, Point, box

RECT = (0, 0, 99, 79)  # x min, y min, x max, y max
random.seed(20261217)
area = box(*RECT)
lines = []
while len(lines) < 10000:
    x0, y0, x1, y1 = (random.randint(-60, 160) for _ in range(4))
    if (x0, y0) == (x1, y1):
        continue  # shapely has no length-0 lines
    seg = LineString([(x0, y0), (x1, y1)])
    cut = seg.intersection(area)
    if cut.is_empty:
        lines.append(f"{x0} {y0} {x1} {y1} 0 0 0 0 0")
        continue
    if isinstance(cut, Point):
        a = b = (cut.x, cut.y)
    else:
        a, b = cut.coords[0], cut.coords[-1]
        # keep the segment's direction
        if Point(a).distance(Point(x0, y0)) > Point(b).distance(Point(x0, y0)):
            a, b = b, a
    lines.append(f"{x0} {y0} {x1} {y1} 1 {a[0]:.6f} {a[1]:.6f} {b[0]:.6f} {b[1]:.6f}")
with open("clip_reference.txt", "w") as out:
    out.write("\n".join(lines) + "\n")
