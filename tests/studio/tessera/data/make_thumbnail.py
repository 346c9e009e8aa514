#!/usr/bin/python3
# Writes thumbnail.hex: a 4 x 3 PNG drawn by PIL, pixel (x, y) = (60x, 100y,
# 200), compressed by zlib behind its 4-byte big-endian length (the layout
# of an "xmlImage" attribute) and written as upper-case hexadecimal.
import io
import struct
import zlib

from PIL import Image

image = Image.new("RGB", (4, 3))
for y in range(3):
    for x in range(4):
        image.putpixel((x, y), (60 * x, 100 * y, 200))
png = io.BytesIO()
image.save(png, format="PNG")
data = png.getvalue()
packed = struct.pack(">I", len(data)) + zlib.compress(data)
with open("thumbnail.hex", "w") as out:
    out.write(packed.hex().upper())
