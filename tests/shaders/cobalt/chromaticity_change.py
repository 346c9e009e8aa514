#!/usr/bin/python3
"""How far a tone moved each colour's chromaticity, with numpy in double
precision: the working space's RGB-to-XYZ matrix made from its default
primaries and white (x, y each; the white at luminance 1), then for each
input line "r g b r' g' b'" (a colour and what the tone made of it) one
output line with the distance between the two colours' (x, y).
Usage: chromaticity_change.py INPUT
"""
import sys

import numpy as np

primaries = np.array([[0.628131, 0.346028], [0.268104, 0.588103], [0.15, 0.070069]])
white = np.array([0.313076, 0.329046])


def xyz_of(xy):
    return np.array([xy[0] / xy[1], 1.0, (1 - xy[0] - xy[1]) / xy[1]])


columns = np.stack([xyz_of(p) for p in primaries], axis=1)
scale = np.linalg.solve(columns, xyz_of(white))
to_xyz = columns * scale

rows = np.loadtxt(sys.argv[1], ndmin=2)


def xy(rgb):
    xyz = rgb @ to_xyz.T
    return xyz[:, :2] / xyz.sum(axis=1, keepdims=True)


np.savetxt(sys.stdout, np.hypot(*(xy(rows[:, :3]) - xy(rows[:, 3:])).T), fmt="%.17g")
