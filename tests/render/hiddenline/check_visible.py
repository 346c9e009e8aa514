"""Judges a hidden-line drawing of flat polygons seen orthographically
against shapely: each polygon edge's visible part is the edge less the
union of the polygons in front of it, its hidden part the rest. Input
lines: "S name" (a scene begins), "P depth x y x y ..." (screen outline;
a larger depth is nearer the eye), "V x y x y" and "H x y x y" (pieces
drawn visible and hidden). Prints nothing and exits 0 when, in every
scene, both drawings lie within the tolerance (Hausdorff distance, and the
same total length)."""
import sys

from shapely.geometry import LineString, MultiLineString, Polygon
from shapely.ops import unary_union

TOL = 1e-4


def lines(geom):
    if geom.is_empty:
        return []
    if geom.geom_type == "LineString":
        return [geom]
    return [g for g in getattr(geom, "geoms", []) if g.geom_type == "LineString" and g.length > 0]


def main(path):
    scenes = []
    for row in open(path):
        f = row.split()
        if not f:
            continue
        if f[0] == "S":
            scenes.append((" ".join(f[1:]), [], {"V": [], "H": []}))
            continue
        polys, drawn = scenes[-1][1], scenes[-1][2]
        if f[0] == "P":
            pts = list(map(float, f[2:]))
            polys.append((float(f[1]), Polygon(list(zip(pts[0::2], pts[1::2])))))
        else:
            x0, y0, x1, y1 = map(float, f[1:5])
            drawn[f[0]].append(LineString([(x0, y0), (x1, y1)]))
    bad = []
    for name, polys, drawn in scenes:
        bad += ["%s: %s" % (name, b) for b in judge(polys, drawn)]
    if bad:
        print("; ".join(bad))
        return 1
    return 0


def judge(polys, drawn):
    want = {"V": [], "H": []}
    for depth, poly in polys:
        front = unary_union([p for d, p in polys if d > depth]) if any(d > depth for d, _ in polys) else None
        coords = list(poly.exterior.coords)
        for a, b in zip(coords, coords[1:]):
            edge = LineString([a, b])
            if front is None:
                want["V"].append(edge)
                continue
            want["V"] += lines(edge.difference(front))
            want["H"] += lines(edge.intersection(front))
    bad = []
    for k in "VH":
        got, exp = MultiLineString(drawn[k]), MultiLineString(want[k])
        if got.is_empty and exp.is_empty:
            continue
        if got.is_empty or exp.is_empty:
            bad.append("%s: %d pieces drawn, %d expected" % (k, len(drawn[k]), len(want[k])))
            continue
        h = got.hausdorff_distance(exp)
        dl = abs(got.length - exp.length)
        if h > TOL or dl > TOL * max(1, len(want[k])):
            bad.append("%s: hausdorff %.3g, length %.6g against %.6g" % (k, h, got.length, exp.length))
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
