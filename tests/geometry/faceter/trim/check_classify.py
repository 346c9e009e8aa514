"""Judges the point classes that dump_classify wrote. Each trim must be a
valid shapely polygon (outer shell, holes inside it, nothing crossing); a
point answered "on" must lie within 1e-9 of the boundary, and every other
point farther than that from it must be inside exactly when shapely's
polygon contains it. Usage: check_classify.py <dump file>."""
import sys

from shapely.geometry import Point, Polygon


def trims(path):
    with open(path) as f:
        lines = iter(f.read().split("\n"))
        for line in lines:
            if not line:
                continue
            _, n, m = line.split()
            loops = []
            for _ in range(int(n)):
                _, k = next(lines).split()
                loops.append([tuple(map(float, next(lines).split())) for _ in range(int(k))])
            points = []
            for _ in range(int(m)):
                u, v, c = next(lines).split()
                points.append((float(u), float(v), int(c)))
            yield loops, points


def main(path):
    failures, judged, on = 0, 0, 0
    for i, (loops, points) in enumerate(trims(path)):
        poly = Polygon(loops[0], loops[1:])
        if not poly.is_valid:
            print(f"trim {i}: not a valid polygon")
            failures += 1
            continue
        for u, v, c in points:
            p = Point(u, v)
            d = poly.boundary.distance(p)
            if c == 1:
                on += 1
                if d >= 1e-9:
                    print(f"trim {i}: ({u}, {v}) answered on, {d} from the boundary")
                    failures += 1
            elif d > 1e-9:
                judged += 1
                if (c == 0) != poly.contains(p):
                    print(f"trim {i}: ({u}, {v}) answered {c}, shapely {'in' if poly.contains(p) else 'out'}")
                    failures += 1
    print(f"{judged} points judged, {on} on a loop, {failures} failures")
    return 1 if failures or judged < 9000 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
