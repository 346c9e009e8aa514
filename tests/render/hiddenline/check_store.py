"""Judges the vector store's merges against shapely: in every scene the
stored vectors ("O x y x y") cover exactly the union of the input pieces
("I x y x y"): the same length and a Hausdorff distance within the
tolerance, and their lengths add up to that of their union (no stretch
stored twice). Scenes begin with "S name". Prints nothing and exits 0
when all hold."""
import sys

from shapely.geometry import LineString
from shapely.ops import unary_union

TOL = 1e-6


def main(path):
    scenes = []
    for row in open(path):
        f = row.split()
        if not f:
            continue
        if f[0] == "S":
            scenes.append((" ".join(f[1:]), {"I": [], "O": []}))
            continue
        x0, y0, x1, y1 = map(float, f[1:5])
        scenes[-1][1][f[0]].append(LineString([(x0, y0), (x1, y1)]))
    bad = 0
    for name, d in scenes:
        given, stored = unary_union(d["I"]), unary_union(d["O"])
        total = sum(s.length for s in d["O"])
        h = given.hausdorff_distance(stored) if not given.is_empty and not stored.is_empty else float("inf")
        problems = []
        if h > TOL:
            problems.append("hausdorff %.3g" % h)
        if abs(given.length - stored.length) > 10 * TOL:
            problems.append("length %.9g stored %.9g" % (given.length, stored.length))
        if total - stored.length > 10 * TOL:
            problems.append("overlap: pieces add to %.9g, their union %.9g" % (total, stored.length))
        if problems:
            bad += 1
            print(name + ": " + "; ".join(problems))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
