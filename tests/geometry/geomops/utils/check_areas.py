"""Judges the areas that dump_areas wrote, with shapely: every polygon is
simple and its area agrees with shapely's within the error of a
single-precision sum (2e-5 relative).
Polygons of 10^4 corners and more are held simple by their corners' angles
about the plane's origin, which the written corners are measured from: the
polygons are star-shaped about it, and corners whose angles rise strictly
once round are a simple polygon (each side in a sector of its own).
Shapely's validity test takes seconds on the one of 70,000 corners.
Usage: check_areas.py <dump file>."""
import math
import sys

from shapely.geometry import Polygon


def star_simple(pts):
    """Whether the corners' angles about the origin rise strictly once round."""
    angles = [math.atan2(y, x) for x, y in pts]
    turn = 0.0
    for a, b in zip(angles, angles[1:] + angles[:1]):
        step = b - a if b > a else b - a + 2 * math.pi
        if not 0 < step < math.pi:
            return False
        turn += step
    return abs(turn - 2 * math.pi) < 1e-9


def polygons(path):
    with open(path) as f:
        lines = iter(f.read().split("\n"))
        for line in lines:
            if not line:
                continue
            _, n, area = line.split()
            pts = [tuple(map(float, next(lines).split())) for _ in range(int(n))]
            yield pts, float(area)


def main():
    count = bad = 0
    for pts, area in polygons(sys.argv[1]):
        count += 1
        shape = Polygon(pts)
        tolerance = 2e-5 * shape.area
        if not (star_simple(pts) if len(pts) >= 10000 else shape.is_valid):
            bad += 1
            print("polygon %d (%d corners) is not simple" % (count, len(pts)))
        elif abs(area - shape.area) > tolerance:
            bad += 1
            print("polygon %d (%d corners): area %.9g, shapely %.9g" % (count, len(pts), area, shape.area))
    print("%d polygons, %d wrong" % (count, bad))
    return 1 if bad or count != 1001 else 0


if __name__ == "__main__":
    sys.exit(main())
