#!/usr/bin/python3
# Reference summed-area tables, averages and mip levels for the texture
# map tests, from NumPy. Pixels come from a 48-bit linear congruential
# sequence (X' = 0x5DEECE66D X + 0xB mod 2^48, seed 0x1234ABCD, each value
# X >> 40 for bytes, (X >> 17) * 2^-31 * 4 as float32 for floats) and are
# written with the results.
# Sums: numpy.cumsum over rows then columns with a zero row and column in
# front (uint32 wrapping for bytes, float64 for floats); means: numpy.mean.
# Levels: sides halved rounding up down to 1 x 1; each cell the 2 x 2 mean
# of the next larger level, the source pair of an odd side stepping by one
# once past the middle of the destination, a single row or column used
# twice; bytes sum and shift right by 2.
# Output: texture_sums.txt, lines "name w h n v...".
# Run: /usr/bin/python3 make_texture_sums.py
import numpy as np

x = 0x1234ABCD


def draw():
    global x
    x = (0x5DEECE66D * x + 0xB) % (1 << 48)
    return x


def bytes_image(w, h, n):
    return np.array([draw() >> 40 for _ in range(w * h * n)], dtype=np.uint8).reshape(h, w, n)


def float_image(w, h, n):
    v = [np.float32(draw() >> 17) * np.float32(2.0 ** -31) * np.float32(4) for _ in range(w * h * n)]
    return np.array(v, dtype=np.float32).reshape(h, w, n)


def table(im, dtype):
    h, w, n = im.shape
    s = np.zeros((h + 1, w + 1, n), dtype=dtype)
    s[1:, 1:, :] = np.cumsum(np.cumsum(im.astype(dtype), axis=0, dtype=dtype), axis=1, dtype=dtype)
    return s


def pairs(src, dst):
    out, c = [], 0
    for i in range(dst):
        out.append((c, c if src == 1 else c + 1))
        c += 1 if (src % 2 == 1 and i + 1 == dst // 2) else 2
    return out


def levels(im):
    out = []
    cur = im
    while True:
        h, w, n = cur.shape
        dh, dw = (h + 1) // 2, (w + 1) // 2
        rows, cols = pairs(h, dh), pairs(w, dw)
        nxt = np.zeros((dh, dw, n), dtype=im.dtype)
        for y, (r0, r1) in enumerate(rows):
            for xx, (c0, c1) in enumerate(cols):
                total = (cur[r0, c0].astype(np.uint32) + cur[r0, c1] + cur[r1, c0] + cur[r1, c1])
                nxt[y, xx] = (total >> 2).astype(np.uint8)
        out.append(nxt)
        cur = nxt
        if dh == 1 and dw == 1:
            return out


def line(f, name, a, fmt):
    h, w, n = a.shape
    f.write("%s %d %d %d %s\n" % (name, w, h, n, " ".join(fmt(v) for v in a.reshape(-1))))


with open("texture_sums.txt", "w") as f:
    b = bytes_image(7, 5, 3)
    line(f, "bytes", b, str)
    line(f, "bytes_sat", table(b, np.uint32), str)
    line(f, "bytes_mean", b.reshape(-1, 3).mean(axis=0).reshape(1, 1, 3), repr)
    fl = float_image(6, 4, 3)
    line(f, "floats", fl, lambda v: float(v).hex())
    line(f, "floats_sat", table(fl, np.float64), repr)
    line(f, "floats_mean", fl.astype(np.float64).reshape(-1, 3).mean(axis=0).reshape(1, 1, 3), repr)
    g = bytes_image(37, 23, 1)
    line(f, "grey", g, str)
    for i, lv in enumerate(reversed(levels(g))):
        line(f, "grey_level%d" % i, lv, str)
