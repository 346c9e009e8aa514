#!/usr/bin/env python3
"""Where an orientation record's transform takes a few points, computed with
numpy from the record's rules: the user rotation (about z, then x, then y)
followed by the frame whose rows are u, v, w; the box of the model's size
about the origin taken back through that rotation for the extents; the
scale mode's scaling of the extents (a too small extent replaced by 0.1),
then of the user scale; optionally the lift along z; then the rotation;
then the move to the model's centre plus the user offset in the record's
axes. Matrices act on row vectors, as the engine's transforms do.

Writes orientation_transforms.txt beside this script, one case a line:
  frame(9) rotation(3) mode lift user_scale(3) user_offset(3) bounds(6)
  then, for each of the points below, where it goes (3).
"""
import itertools
import os

import numpy as np

FALLBACK, TINY = 0.1, 1e-5
POINTS = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (0.3, -0.7, 0.2)]


def rotation(axis, degrees):
    """The row-vector matrix of a right-handed rotation about a unit axis."""
    a = np.radians(degrees)
    x, y, z = axis
    c, s = np.cos(a), np.sin(a)
    column = np.array([[c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s],
                       [y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s],
                       [z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)]])
    return column.T


def small(e):
    return abs(e) < TINY


def scale_step(mode, a, b, c):
    """The scaling of a scale mode and the factor it applies along z."""
    if mode == 0:
        return np.eye(3), 1.0
    if mode == 1:
        m = max(a, b, c)
        m = FALLBACK if small(m) else m
        return np.diag([m, m, m]), m
    if mode == 2:
        m = max(a, b)
        m = FALLBACK if small(m) else m
        c = FALLBACK if small(c) else c
        return np.diag([m, m, c]), c
    a, b, c = (FALLBACK if small(e) else e for e in (a, b, c))
    return np.diag([a, b, c]), c


def transform(frame, rot, mode, lift, user_scale, user_offset, bounds):
    u, v, w = np.array(frame).reshape(3, 3)
    r = rotation((0, 0, 1), rot[2]) if abs(rot[2]) >= TINY else np.eye(3)
    if abs(rot[0]) >= TINY:
        r = r @ rotation((1, 0, 0), rot[0])
    if abs(rot[1]) >= TINY:
        r = r @ rotation((0, 1, 0), rot[1])
    r = r @ np.array([u, v, w])
    lo, hi = np.array(bounds[0::2]), np.array(bounds[1::2])
    offset, size = (lo + hi) * 0.5, hi - lo
    corners = np.array(list(itertools.product(*[(-s / 2, s / 2) for s in size])))
    back = corners @ np.linalg.inv(r)
    ex, ey, ez = back.max(axis=0) - back.min(axis=0)
    scaled = any(not small(s) and not small(s - 1) for s in user_scale)
    s, factor = scale_step(mode, ex, ey, ez)
    shift = np.zeros(3)
    if scaled:
        s2, factor2 = scale_step(mode, *user_scale)
        s = s @ s2
    if lift:
        dz = (factor - ez) * 0.5
        if scaled:
            dz += factor * 0.5 * (factor2 - 1)
        if abs(dz) >= TINY:
            shift[2] = dz
    base = offset + user_offset[0] * u + user_offset[1] * v + user_offset[2] * w
    return lambda p: (np.array(p) @ s + shift) @ r + base


def cases():
    frames = [(1, 0, 0, 0, 1, 0, 0, 0, 1), (0.6, 0.8, 0, -0.8, 0.6, 0, 0, 0, 1), (0, 0, 1, 1, 0, 0, 0, 1, 0)]
    boxes = [(-1, 3, 0, 2, -5, 5), (0, 2, 0, 2, 2, 2)]  # the second flat: the fallback height
    for frame, mode, box in itertools.product(frames, range(4), boxes):
        yield frame, (0, 0, 0), mode, 0, (1, 1, 1), (0, 0, 0), box
        yield frame, (30, -20, 45), mode, 0, (1, 2, 0.5), (0.5, -1, 2), box
        yield frame, (0, 90, 0), mode, 1, (1, 1, 0), (0, 0, 0), box  # (1, 1, 0): no user scale
        yield frame, (10, 0, 0), mode, 1, (2, 1, 3), (0, 0, 1), box


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "orientation_transforms.txt")
    with open(path, "w") as out:
        for frame, rot, mode, lift, user_scale, user_offset, box in cases():
            t = transform(frame, rot, mode, lift, user_scale, user_offset, box)
            words = [*frame, *rot, mode, lift, *user_scale, *user_offset, *box]
            for p in POINTS:
                words += list(t(p))
            out.write(" ".join(f"{x:.9g}" for x in words) + "\n")


if __name__ == "__main__":
    main()
