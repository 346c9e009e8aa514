#!/usr/bin/python3
"""Writes gamma_reference.txt: the byte gamma table computed by numpy in
single precision (Debian python3-numpy), for gammas 0.45, 1.0, 1.8, 2.2 and 2.6: for each gamma one
line of 256 bytes, entry i = trunc(255 * (i * 0.003921569) ** (1 / g)),
255 above 1. Run from this folder; the output is checked in.
"""
import numpy as np

with open("gamma_reference.txt", "w") as out:
    for g in (0.45, 1.0, 1.8, 2.2, 2.6):
        base = np.arange(256, dtype=np.float32) * np.float32(0.003921569)
        c = np.power(base, np.float32(1.0) / np.float32(g), dtype=np.float32)
        table = np.where(c > np.float32(1.0), 255, np.trunc(c * np.float32(255.0))).astype(np.int64)
        out.write(f"{g} " + " ".join(str(v) for v in table) + "\n")
