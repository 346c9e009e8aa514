#!/usr/bin/env python3
"""Fits an aspect ratio into a width and height as a render target does:
products and quotients in single precision, the rounding half added in
double. Reads lines "w h a" and prints "width height".

Single precision is had by rounding the double result to a 32-bit float
(struct): for one product or quotient of two floats that is the correctly
rounded float result, since a double holds more than twice a float's
precision."""
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


for line in sys.stdin:
    if not line.strip():
        continue
    w, h, a = line.split()
    w, h, a = int(w), int(h), f32(float(a))
    across = f32(f32(w) / a)
    down = f32(f32(h) * a)
    height_limits = across > f32(h) if w > h else down <= f32(w)
    if height_limits:
        print(int(down + 0.5), h)
    else:
        print(w, int(across + 0.5))
