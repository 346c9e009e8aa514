#!/usr/bin/python3
# The blue marble spline as scipy's cubic Hermite spline through knots 1
# to 11 of the thirteen, the tangent at knot k being knot k+1 - knot k-1
# (the engine's spline: unit spacing, tangents not halved). Writes
# blue_marble_spline_cases.inc: 1000 parameters in [0, 1] with their colours,
# and the 256 bytes per channel the GPU table holds (255 x the colour at
# i / 256, truncated; entries 0 and 255 are knots 0 and 11).
#   /usr/bin/python3 blue_marble_spline_cases.py > blue_marble_spline_cases.inc
import numpy as np
from scipy.interpolate import CubicHermiteSpline

f32 = np.float32
knots = np.array([[0.5, 0.5, 0.7], [0.5, 0.5, 0.7], [0.4, 0.4, 0.6], [0.4, 0.4, 0.6], [0.4, 0.4, 0.6],
                  [0.5, 0.5, 0.7], [0.5, 0.5, 0.7], [0.3, 0.3, 0.52], [0.3, 0.3, 0.52], [0.2, 0.2, 0.4],
                  [0.2, 0.2, 0.4], [0.5, 0.5, 0.7], [0.2, 0.2, 0.4]], dtype=f32).astype(np.float64)
xs = np.arange(1, 12, dtype=np.float64)
tangents = knots[2:13] - knots[0:11]
spline = CubicHermiteSpline(xs, knots[1:12], tangents, axis=0)

def colour(x):
    return spline(1 + 10 * np.float64(f32(x)))

print("// Made by blue_marble_spline_cases.py from scipy's CubicHermiteSpline; do not edit.")
print("struct MarbleSplineCase { double x, rgb[3]; };")
print("constexpr MarbleSplineCase kMarbleSplineCases[] = {")
for j in range(1000):
    x = j / 999.0
    c = colour(x)
    print("    {%.17g, {%.17g, %.17g, %.17g}}," % (x, c[0], c[1], c[2]))
print("};")
table = []
for i in range(256):
    c = colour(i / 256.0) if 0 < i < 255 else knots[0 if i == 0 else 11]
    table.append([int(np.floor(f32(v) * f32(255))) for v in c])
print("constexpr unsigned char kMarbleTableBytes[256][3] = {")
for row in table:
    print("    {%d, %d, %d}," % tuple(row))
print("};")
