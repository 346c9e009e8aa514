#!/usr/bin/python3
# The interpolator curves written out again with numpy, straight from their
# definitions (a line then a parabola for flat curves, its mirror image for
# steep ones), at x = (i + 0.5) / 100: the tables of test_curves.inc.
import numpy as np

HALF_PI = 1.5707963267948966


def flat(f):
    a = 0.99 / ((np.tan((1.0 - f) * HALF_PI) + 0.125) * 8.0)
    t, b = a, -0.125 * a + 0.12375
    s = b / a
    e = 1 - t
    A = (t - b) / (t * e * e)
    B = (b * (t * t + 1) - 2 * t * t) / (t * e * e)
    C = t * (t - b) / (e * e)
    return lambda x: np.clip(np.where(x <= t, x * s, A * x * x + B * x + C), 0, 1)


def steep(f):
    a = 0.99 / ((np.tan(f * HALF_PI) + 0.125) * 8.0)
    g = -0.125 * a + 0.12375
    s = a / g
    p, q = a * (1 - a) ** 2, (1 - a) ** 2
    A = (a - g) / p
    B = (g * (a * a + 1) - 2 * a * a) / p
    C = a * (a - g) / q
    return lambda x: np.clip(np.where(x <= g, x * s, (np.sqrt(B * B - 4 * A * (C - x)) - B) / (2 * A)), 0, 1)


np.seterr(invalid="ignore")  # np.where evaluates both branches
x = (np.arange(100) + 0.5) / 100
for name, curve in [("kFlat075", flat(np.float32(0.75))), ("kSteep025", steep(np.float32(0.25))),
                    ("kFlat095", flat(np.float32(0.95)))]:
    y = curve(x)
    print("constexpr double %s[100] = {" % name)
    for row in range(0, 100, 5):
        print("    " + ", ".join("%.12g" % v for v in y[row:row + 5]) + ",")
    print("};")
