#!/usr/bin/env python3
"""first_image.py PROGRAM PNGCHECK: runs the main job's first picture at
160 x 120, holds the file to the PNG format with pngcheck, and reads it back
(zlib and the format's five filters, nothing of ours) to look at the scene:
sky above the horizon, the red sphere in the middle, its shadow darker than
the lit ground beside it, and the mirror ball reflecting all three."""
import os, struct, subprocess, sys, tempfile, zlib

program, pngcheck = sys.argv[1], sys.argv[2]
with tempfile.TemporaryDirectory() as folder:  # removed with the picture
    path = os.path.join(folder, "first.png")
    subprocess.run([program, path, "160", "120"], check=True)
    subprocess.run([pngcheck, "-q", path], check=True)
    data = open(path, "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
at, idat, header = 8, b"", None
while at < len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + size]
    if kind == b"IHDR": header = struct.unpack(">IIBBBBB", body)
    if kind == b"IDAT": idat += body
    at += 12 + size
width, height, depth, colour = header[:4]
assert (width, height, depth) == (160, 120, 8), header
channels = {2: 3, 6: 4}[colour]
raw, stride = zlib.decompress(idat), width * channels
rows, previous = [], bytearray(stride)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - channels] if i >= channels else 0
        b, c = previous[i], previous[i - channels] if i >= channels else 0
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        predictor = [0, a, b, (a + b) // 2, a if pa <= pb and pa <= pc else b if pb <= pc else c][kind]
        line[i] = (line[i] + predictor) & 0xFF
    rows.append(line)
    previous = line

def pixel(x, y): return tuple(rows[y][x * channels:x * channels + 3])

sky, sphere, shadow, ground = pixel(80, 8), pixel(80, 54), pixel(62, 71), pixel(20, 110)
# The mirror ball shows the sky in its upper half, the ground below and the
# red sphere at its left edge.
mirror_sky, mirror_ground, mirror_red = pixel(117, 56), pixel(120, 66), pixel(114, 56)
failures = []
if pixel(0, 0) != (51, 77, 128): failures.append(f"pixel (0, 0) is not the background (51, 77, 128): {pixel(0, 0)}")
lit, far = pixel(86, 46), pixel(72, 62)  # towards the light and away from it
if not sum(lit) > sum(far) + 30: failures.append(f"the sphere's lit side {lit} is not brighter than its far side {far}")
if not (sky[2] > sky[0] + 30 and sky[2] > sky[1]): failures.append(f"the sky at (80, 8) is not blue: {sky}")
if not (sphere[0] > 2 * max(sphere[1], sphere[2]) and sphere[0] > 100):
    failures.append(f"the sphere at (80, 54) is not red: {sphere}")
if not (sum(ground) > 3 * 90 and abs(ground[0] - ground[2]) < 20):
    failures.append(f"the lit ground at (20, 110) is not light grey: {ground}")
if not sum(shadow) < sum(ground) / 3: failures.append(f"the shadow at (62, 71), {shadow}, is not dark beside {ground}")
if not (mirror_sky[2] > mirror_sky[0] + 30): failures.append(f"the mirror at (117, 56) shows no sky: {mirror_sky}")
if not (sum(mirror_ground) > 3 * 80 and abs(mirror_ground[0] - mirror_ground[2]) < 20):
    failures.append(f"the mirror at (120, 66) shows no ground: {mirror_ground}")
if not (mirror_red[0] > 2 * max(mirror_red[1], mirror_red[2])):
    failures.append(f"the mirror at (114, 56) shows no red sphere: {mirror_red}")
if failures: sys.exit("first_image: " + "; ".join(failures))
print(f"first_image: {width} x {height}, sky {sky}, sphere {sphere}, shadow {shadow}, ground {ground}, "
      f"mirror {mirror_sky} {mirror_ground} {mirror_red}")
