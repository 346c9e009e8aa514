"""Judges the bridged corner rings that dump_holes wrote, with shapely:
the ring's area is the outline's less the holes', every input corner is on
it, no two of its segments cross, and every bridge lies inside the polygon."""
import sys

from shapely.geometry import LineString, Polygon


def pairs(values):
    v = [float(x) for x in values]
    return list(zip(v[0::2], v[1::2]))


def shoelace(points):
    return 0.5 * sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]))


def check(number, outer, holes, ring):
    faults = []
    shape = Polygon(outer, holes)
    if not shape.is_valid:
        return [f"case {number}: the generated polygon is not valid"]
    if abs(abs(shoelace(ring)) - shape.area) > 1e-4 * shape.area:
        faults.append(f"case {number}: ring area {abs(shoelace(ring))} != {shape.area}")
    corners = set(outer) | {p for h in holes for p in h}
    if set(ring) != corners:
        faults.append(f"case {number}: ring visits {len(set(ring))} corners of {len(corners)}")
    if len(ring) != len(outer) + sum(len(h) for h in holes) + 2 * len(holes):
        faults.append(f"case {number}: {len(ring)} corners, not two more per hole")
    segments = [(a, b) for a, b in zip(ring, ring[1:] + ring[:1]) if a != b]
    lines = [LineString(s) for s in segments]
    for i in range(len(lines)):
        for j in range(i + 1, len(lines)):
            if lines[i].crosses(lines[j]):
                faults.append(f"case {number}: segments {segments[i]} and {segments[j]} cross")
    edges = {frozenset(s) for loop in [outer] + holes for s in zip(loop, loop[1:] + loop[:1])}
    grown = shape.buffer(1e-5)
    for s, l in zip(segments, lines):
        if frozenset(s) not in edges and not grown.contains(l):
            faults.append(f"case {number}: bridge {s} leaves the polygon")
    return faults


def main(path):
    cases, faults = 0, []
    outer, holes = None, []
    with open(path) as f:
        for text in f:
            tag, *values = text.split()
            if tag == "case":
                outer, holes = None, []
            elif tag == "outer":
                outer = pairs(values)
            elif tag == "hole":
                holes.append(pairs(values))
            elif tag == "ring":
                cases += 1
                faults += check(cases, outer, holes, pairs(values))
    for fault in faults:
        print(fault)
    print(f"{cases - len({f.split(':')[0] for f in faults})} passed, {len({f.split(':')[0] for f in faults})} failed")
    return 1 if faults or cases == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
