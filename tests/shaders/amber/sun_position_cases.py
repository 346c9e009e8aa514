#!/usr/bin/python3
"""Writes sun_position_cases.inc: the sun's altitude and azimuth by PyEphem
(python3-ephem, its full theory, pressure 0 so without refraction) at 60
places and local times, both hemispheres, the poles and offsets of -12 to 12
hours, for the sun position test. Run from this folder: /usr/bin/python3 sun_position_cases.py
"""
import datetime
import math
import random

import ephem

rng = random.Random(20270101)
places = [(90.0, 0.0), (-90.0, 45.0), (0.0, 0.0), (0.0, -180.0), (0.0, 180.0), (51.4779, -0.0015),
          (-33.8688, 151.2093), (64.1466, -21.9426), (-54.8019, -68.303), (39.742476, -105.1786)]
while len(places) < 60:
    places.append((round(rng.uniform(-89.0, 89.0), 4), round(rng.uniform(-180.0, 180.0), 4)))

rows = []
for lat, lon in places:
    year = rng.randint(1955, 2045)
    month = rng.randint(1, 12)
    day = rng.randint(1, 28)
    hour, minute, second = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
    zone = rng.randint(-12, 12)
    local = datetime.datetime(year, month, day, hour, minute, second)
    utc = local - datetime.timedelta(hours=zone)
    observer = ephem.Observer()
    observer.lat = ephem.degrees(str(lat))
    observer.lon = ephem.degrees(str(lon))
    observer.elevation = 0
    observer.pressure = 0  # no refraction
    observer.date = ephem.Date(utc)
    sun = ephem.Sun(observer)
    rows.append((lat, lon, year, month, day, hour, minute, second, zone,
                 math.degrees(float(sun.alt)), math.degrees(float(sun.az))))

with open("sun_position_cases.inc", "w") as out:
    out.write("// Written by sun_position_cases.py from PyEphem; do not edit.\n")
    out.write("// latitude, longitude, year, month, day, hour, minute, second, offset, altitude, azimuth\n")
    for r in rows:
        out.write("{%.4f, %.4f, %d, %d, %d, %d, %d, %d, %d, %.5f, %.5f},\n" % r)
