#!/usr/bin/python3
"""The "brighten up" tone's display luminance in closed form, with numpy in
double precision: for each input line "Y brightness shift min max" (the
world luminance the tone sees and its arguments, as single-precision
values printed in full) one output line with L = 1 - (1 - u^p)^q, where
u = min(1, (Y - min) / (max - min)), p = -log2(1 - shift) and
q = -log2(1 - brightness), both controls clamped to [1e-4, 0.9999] first
and each exponent rounded to single precision as the tone keeps it.
Usage: brighten_up_closed_form.py INPUT
"""
import sys

import numpy as np

rows = np.loadtxt(sys.argv[1], ndmin=2)
Y, brightness, shift, lo, hi = (rows[:, i] for i in range(5))


def exponent(control):
    complement = np.where(control < 0.0001, 0.9999, np.where(control > 0.9999, 1 - 0.9999, 1 - control))
    return (np.log(complement) * -1.442695040889).astype(np.float32).astype(np.float64)


p, q = exponent(shift), exponent(brightness)
u = np.minimum(1.0, (Y - lo) / (hi - lo))
L = np.where(Y > hi, 1.0, 1 - (1 - u ** p) ** q)
np.savetxt(sys.stdout, L, fmt="%.17g")
