#!/usr/bin/python3
"""Writes wrapped_image_cases.txt: for "wrapped image" argument sets (image
width W and height H in texels, scale, aspect ratio, width, height), random
(s, t) and the texel numpy's modulo tiling puts there: one copy of the
image every scale x aspect ratio x width along s and scale x height along
t, column floor(frac(s / that) W), row floor(frac(t / that) H) counted from
the image's top row. Points within 1e-3 of a texel's edge are left out
(single precision decides those). Run from this folder:
/usr/bin/python3 wrapped_image_cases.py
"""
import numpy as np

rng = np.random.default_rng(36206)
SETS = [  # W, H, scale, aspect, width, height
    (8, 4, 1.0, 1.0, 1.0, 1.0),
    (8, 4, 2.0, 1.0, 1.0, 1.0),
    (16, 8, 1.0, 2.0, 1.0, 1.0),
    (16, 8, 1.0, 1.0, 2.0, 1.0),
    (12, 6, 0.5, 1.5, 0.75, 2.0),
]
PER_SET = 2000

with open("wrapped_image_cases.txt", "w") as out:
    out.write("# W H scale aspect width height s t column row (wrapped_image_cases.py)\n")
    for w, h, scale, aspect, width, height in SETS:
        ls, lt = scale * aspect * width, scale * height
        rows = 0
        while rows < PER_SET:
            s, t = (float(np.float32(x)) for x in rng.uniform(-5, 5, 2))
            fu, fv = (s / ls) % 1.0 * w, (t / lt) % 1.0 * h
            if min(fu % 1, 1 - fu % 1) < 1e-3 or min(fv % 1, 1 - fv % 1) < 1e-3:
                continue
            out.write("%d %d %g %g %g %g %.9g %.9g %d %d\n" % (w, h, scale, aspect, width, height, s, t, int(fu), int(fv)))
            rows += 1
