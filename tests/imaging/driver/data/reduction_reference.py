#!/usr/bin/env python3
"""Reference display values of the colour-reduction methods on a colour
cube of 6 levels (multipliers 36, 6, 1) with base 16, written from the
methods' published arithmetic in numpy, apart from the engine's code.
The picture is a formula, so the test rebuilds it without reading pixels:
  r = (7x + 3y) & 255, g = (x * y) & 255, b = (255 - 4x + 5y) & 255.
Writes reduction_reference.txt beside this script: per method a line
"<method> <width> <height>", then <height> lines of the row's CRC-32 of
its values as little-endian 32-bit words, in lower-case hexadecimal.
Run with Debian's python: /usr/bin/python3 reduction_reference.py"""
import os
import zlib

import numpy as np

W, H = 61, 40
LEVELS, BASE = 6, 16
MULT = (36, 6, 1)
STEP = 255 // (LEVELS - 1)


def picture():
    y, x = np.mgrid[0:H, 0:W]
    return np.stack([(7 * x + 3 * y) & 255, (x * y) & 255, (255 - 4 * x + 5 * y) & 255], axis=-1).astype(np.int64)


LEVEL = (np.arange(256) * (LEVELS - 1) + 128) >> 8          # the cube's level of each byte
ERROR = np.arange(256) - LEVEL * STEP                        # the byte minus its level


def value(r, g, b):
    return BASE + LEVEL[r] * MULT[0] + LEVEL[g] * MULT[1] + LEVEL[b] * MULT[2]


def nearest(img):
    return value(img[..., 0], img[..., 1], img[..., 2])


def div16(n):  # integer division truncating toward zero
    return int(n / 16) if n >= 0 else -int(-n / 16)


def floyd_steinberg(img):
    out = np.zeros((H, W), dtype=np.int64)
    err = np.zeros((H + 1, W + 2, 3), dtype=np.int64)  # column c holds pixel c - 1
    for y in range(H):
        for x in range(W):
            c = [min(255, max(0, int(img[y, x, k]) + int(err[y, x + 1, k]))) for k in range(3)]
            out[y, x] = value(*c)
            for k in range(3):
                e = int(ERROR[c[k]])
                three, five, seven = div16(3 * e + 8), div16(5 * e + 8), div16(7 * e + 8)
                err[y, x + 2, k] += seven
                err[y + 1, x + 1, k] += five
                err[y + 1, x, k] += three
                err[y + 1, x + 2, k] += e - three - five - seven
    return out


BAYER = np.array([[0, 14, 3, 13], [11, 5, 8, 6], [12, 2, 15, 1], [7, 9, 4, 10]])


def ordered(img):
    out = np.full((H, W), BASE, dtype=np.int64)
    for k in range(3):
        ch = img[..., k]
        lv = (ch // STEP) * MULT[k]
        res = np.where(ch == 255, 0, ch - (ch // STEP) * STEP)
        y, x = np.mgrid[0:H, 0:W]
        a, c = (x % 16) % 4, (x % 16) // 4  # column x = 4c + a
        b, d = (y % 16) % 4, (y % 16) // 4  # row y = 4d + b
        t = np.floor(0.5 + (STEP - 1) * (BAYER[a, b] / 16.0 + BAYER[c, d] / 256.0))
        bump = (t < res) & (lv < MULT[k] * (LEVELS - 1))
        out += lv + bump * MULT[k]
    return out


def main():
    img = picture()
    lines = []
    for name, method in (("nearest", nearest), ("fs", floyd_steinberg), ("ordered", ordered)):
        vals = method(img)
        lines.append(f"{name} {W} {H}")
        for y in range(H):
            lines.append(format(zlib.crc32(vals[y].astype("<u4").tobytes()), "08x"))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reduction_reference.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
