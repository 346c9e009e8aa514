"""Judges the areas that dump_areas wrote, with shapely: every polygon is
simple and its area agrees with shapely's within the error of a
single-precision sum (2e-5 relative).
Usage: check_areas.py <dump file>."""
import sys

from shapely.geometry import Polygon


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
        if not shape.is_valid:
            bad += 1
            print("polygon %d (%d corners) is not simple" % (count, len(pts)))
        elif abs(area - shape.area) > tolerance:
            bad += 1
            print("polygon %d (%d corners): area %.9g, shapely %.9g" % (count, len(pts), area, shape.area))
    print("%d polygons, %d wrong" % (count, bad))
    return 1 if bad or count != 1001 else 0


if __name__ == "__main__":
    sys.exit(main())
