#!/usr/bin/python3
# The chi-square critical value the hemisphere test holds its statistic to:
# 16 cells of the projected disk, 15 degrees of freedom, significance 0.001.
from scipy.stats import chi2

print("%.6f" % chi2.ppf(0.999, 15))
