#!/usr/bin/env python3
# The gaussian reconstructor's scale, 1 / ((sqrt(pi)/4) erf 2), and the
# single-precision weights exp(-16 r^2) x scale at the positions the tests
# use, as float bits (struct.pack) for test_reconstructors.cpp.
import math
import struct

scale = 1.0 / ((math.sqrt(math.pi) / 4.0) * math.erf(2.0))
print("scale %r" % scale)


def f32(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def f(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


for xo, yo in [(0.5, 0.5), (0.25, 0.5), (0.0, 0.0), (0.75, 0.25)]:
    dx, dy = f(f(xo) - 0.5), f(f(yo) - 0.5)
    r2 = f(f(dx * dx) + f(dy * dy))
    w = f(math.exp(-16.0 * r2) * scale)
    print("(%g, %g) 0x%08X" % (xo, yo, f32(w)))
