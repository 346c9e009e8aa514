#!/usr/bin/env python3
"""Prints the shared-exponent words of the RGBE test's colours, computed
independently of the engine with math.frexp: each component split into a
16-bit mantissa, rounded by 128, shifted to the largest exponent; an
exponent below -128 gives black, one above 127 saturates."""
import math
import struct

def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]

def word(rgb):
    parts = []
    for c in rgb:
        c = f32(c)
        if not c > 0:
            parts.append((-128, 0))
            continue
        m, e = math.frexp(c)
        mm = int(m * 65536) + 128
        if mm >= 65536:
            mm >>= 1
            e += 1
        parts.append((e, mm))
    big = max(e for e, _ in parts)
    if big < -128:
        return 0x80000000
    sat = big > 127
    if sat:
        big = 127
    out = []
    for e, mm in parts:
        if sat and e > 127:
            out.append(0xFF)
            continue
        s = big + 8 - e
        out.append(0 if s > 31 else (mm >> s) & 0xFF)
    return out[0] | out[1] << 8 | out[2] << 16 | (big & 0xFF) << 24

CASES = [(1.0, 0.5, 0.25), (0.0, 0.0, 0.0), (0.999, 0.999, 0.999), (0.1, 0.2, 0.3), (123.456, 7.0, 0.001),
         (-1.0, 2.0, 0.0), (1e-3, 1e-5, 1e-9), (65535.0, 1.0, 0.5), (3e-39, 1e-40, 0.0), (1e38, 1.0, 0.0),
         (float('nan'), 1.0, 0.25), (0.5, 0.5, 0.5), (1e-40, 1e-40, 1e-41),
         # Three positive normal floats at the edges: the top exponent, rounding
         # that carries into it and past it, the smallest normals.
         (1e38, 1e-30, 1.2e-38), (0.99999, 3.0, 1.5), (1.7014e38, 1.0, 1.0), (3.4e38, 3.4e38, 3.4e38),
         (1.2e-38, 1.3e-38, 1.18e-38)]
for c in CASES:
    print('    {{{%r, %r, %r}, 0x%08Xu},' % (c[0], c[1], c[2], word(c)))
