#!/usr/bin/env python3
# Greedy farthest-point choice on pixel positions, written from the method's
# description alone: start at the first pixel, then repeatedly take the
# pixel farthest (squared distance) from every pixel taken so far, the
# first such pixel in the list on a tie.
# Arguments: n, then x y of each pixel in list order.
# Output: the chosen pixels' list positions, one per line, in choosing order.
import sys

import numpy as np

data = sys.argv[1:]
n = int(data[0])
xy = np.array(data[1:], dtype=np.float64).reshape(-1, 2)
d = np.full(len(xy), np.inf)
chosen = [0]
for _ in range(1, n):
    last = xy[chosen[-1]]
    d = np.minimum(d, ((xy - last) ** 2).sum(axis=1))
    d[chosen] = -1
    chosen.append(int(np.argmax(d)))
print("\n".join(str(c) for c in chosen))
