#!/usr/bin/python3
"""Writes sun_intensity_cases.inc: the sun's illuminance in lux and the XYZ
chromaticity of its light, re-integrated with numpy in double precision from
the published tables (the extraterrestrial spectrum at 380-780 nm in 20 nm
steps and the CIE 1931 2-degree colour-matching functions to four
decimals) and the clear-sky model (Spencer's eccentricity, Kasten-Young air
mass, Rayleigh and Angstrom transmittance, the half-degree horizon ramp,
clouds), at five altitudes under three skies, for the sun intensity test.
Run from this folder: /usr/bin/python3 sun_intensity_cases.py
"""
import numpy as np

E = np.array([1.119, 1.033, 1.701, 1.587, 2.005, 1.987, 1.896, 1.927, 1.891, 1.895, 1.866,
              1.805, 1.748, 1.701, 1.611, 1.527, 1.475, 1.391, 1.373, 1.258, 1.205])
XBAR = np.array([0.0014, 0.0143, 0.1344, 0.3483, 0.2908, 0.0956, 0.0049, 0.0633, 0.2904, 0.5945, 0.9163,
                 1.0622, 0.8544, 0.4479, 0.1649, 0.0468, 0.0114, 0.0029, 0.0007, 0.0002, 0])
YBAR = np.array([0, 0.0004, 0.004, 0.023, 0.06, 0.139, 0.323, 0.71, 0.954, 0.995, 0.87,
                 0.631, 0.381, 0.175, 0.061, 0.017, 0.0041, 0.001, 0.0002, 0.0001, 0])
ZBAR = np.array([0.0065, 0.0679, 0.6456, 1.7471, 1.6692, 0.813, 0.272, 0.0782, 0.0203, 0.0039, 0.0017,
                 0.0008, 0.0002, 0, 0, 0, 0, 0, 0, 0, 0])
WAVE = (380 + 20 * np.arange(21)) / 1000.0  # micrometres


def sun(altitude, day_of_year, pressure, aod, alpha, cloudiness):
    a = max(altitude, 0.0)
    g = np.radians(day_of_year * 360.0 / 365.0)
    e0 = 1.00011 + 0.034221 * np.cos(g) + 0.00128 * np.sin(g) + 0.000719 * np.cos(2 * g) + 0.000077 * np.sin(2 * g)
    horizon = 1.0 if a >= 0.5 else (1 + np.sin(2 * np.pi * a - np.pi / 2)) / 2
    m = 1.0 / (np.cos(np.radians(90 - a)) + 0.50572 * (a + 6.07995) ** -1.6364)
    rayleigh = np.exp(-(m * pressure / 1013.0) / (WAVE ** 4 * (115.6406 - 1.3366 / WAVE ** 2)))
    aerosol = np.exp(-aod * (2 * WAVE) ** (-alpha) * m)
    s = E * e0 * rayleigh * aerosol * horizon * (1 - cloudiness)
    mean = lambda v: (v[:-1] + v[1:]) / 2  # the trapezoid over each 20 nm interval
    X, Y, Z = (np.sum(mean(s) * mean(bar)) for bar in (XBAR, YBAR, ZBAR))
    t = 20 * (X + Y + Z)
    chroma = (0.0, 0.0, 0.0) if abs(t) < 1e-5 else (20 * X / t, 20 * Y / t, 20 * Z / t)
    return 683 * 20 * Y, chroma


# (pressure, aod, alpha, cloudiness): the default sky, a hazy one high up, a half-cloudy one
SKIES = [(1013, 0.2, 1.14, 0), (800, 0.5, 1.3, 0), (1013, 0.2, 1.14, 0.5)]
with open("sun_intensity_cases.inc", "w") as out:
    out.write("// Written by sun_intensity_cases.py with numpy; do not edit.\n")
    out.write("// altitude, day of the year (the date 21 June 2003), sky (pressure, aod, alpha, cloudiness),\n")
    out.write("// lux, chromaticity x, y, z\n")
    for sky in SKIES:
        for altitude in (0.25, 5, 30, 60, 90):
            lux, c = sun(altitude, 171, *sky)
            out.write("{%g, %g, %g, %g, %g, %.9g, %.9g, %.9g, %.9g},\n" % ((altitude,) + sky + (lux,) + c))
