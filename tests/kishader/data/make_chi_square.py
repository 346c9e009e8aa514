#!/usr/bin/env python3
# The chi-square critical value the sampling tests use: the x with
# P(X <= x) = 0.999 for 19 degrees of freedom (20 bins), from mpmath's
# regularised incomplete gamma function. Run: python3 make_chi_square.py
import mpmath as mp

mp.mp.dps = 30
df = 19
x = mp.findroot(lambda x: mp.gammainc(mp.mpf(df) / 2, 0, x / 2, regularized=True) - mp.mpf("0.999"), 40)
print(mp.nstr(x, 10))
