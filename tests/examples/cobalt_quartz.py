#!/usr/bin/python3
"""cobalt_quartz.py VELUM_RENDER PNGCHECK SCENES OUT: the Cobalt patterns'
scene (SCENES/cobalt-quartz.kga: paved ground, car-paint, leather and
turbulent shapes, a shingled roof and a brick wall under a spot with a shadow map, a
distant and an ambient light) as a user renders it with velum_render and
the perceptual tone.
pngcheck reads the picture; the black sky stays exactly black through the
tone; the ground holds the spot's shadow of the car-paint ball, much darker
than the lit paving beside it (stones and joints alike); the roof's rows of
shingles shade a column of it unevenly, where a flat roof would be even; the
brick wall is red throughout, its stretchers and headers of uneven shades.
The picture stays in OUT to be looked at."""
import os, subprocess, sys

from PIL import Image

PROGRAM, PNGCHECK, SCENES, OUT = sys.argv[1:5]


def main():
    os.makedirs(OUT, exist_ok=True)
    out = os.path.join(OUT, "cobalt-quartz.png")
    p = subprocess.run([PROGRAM, "-q", "-s", "160x120", "--tone-map", "perceptual", "-o", out,
                        os.path.join(SCENES, "cobalt-quartz.kga")], capture_output=True, text=True, timeout=1800)
    assert p.returncode == 0, f"{p.returncode} {p.stderr}"
    subprocess.run([PNGCHECK, "-q", out], check=True)
    a = Image.open(out).convert("RGB")
    assert a.size == (160, 120), a.size
    px = a.load()
    w, h = a.size
    assert px[0, 0] == (0, 0, 0) and px[w - 1, 0] == (0, 0, 0), f"the sky {px[0, 0]} {px[w - 1, 0]}"
    # The lowest rows are ground only: lit paving and the ball's shadow.
    ground = sorted(sum(px[x, y]) for y in range(h * 4 // 5, h) for x in range(w))
    dark, bright = ground[len(ground) // 50], ground[len(ground) * 9 // 10]
    assert bright > 90, f"lit paving {bright}"
    assert dark < 0.5 * bright, f"the shadow {dark} against lit paving {bright}"
    # Paving: joints and stones differ on the lit ground.
    middle = ground[len(ground) // 2]
    assert bright - middle > 8, f"the paving's pattern {middle} against {bright}"
    # The roof behind the leather ball: terracotta, its shingle rows tilted.
    roof = [px[130, y] for y in range(31, 44)]
    assert all(r > 1.5 * g for r, g, b in roof), f"the roof {roof}"
    shades = [sum(p) for p in roof]
    assert max(shades) - min(shades) > 15, f"the roof's rows {shades}"
    # The wall left of the car-paint ball: bricks only, dark headers and
    # stretchers of three reds, so its shades spread.
    wall = [px[x, y] for y in range(34, 55) for x in range(20, 33)]
    assert all(r > 1.4 * g for r, g, b in wall), f"the wall {wall[:8]}"
    bricks = sorted(sum(p) for p in wall)
    low, high = bricks[len(bricks) // 10], bricks[-len(bricks) // 10]
    assert high > 2 * low + 20, f"the wall's bricks {low} to {high}"
    print(f"shadow {dark}, paving {middle} to {bright}, roof {min(shades)} to {max(shades)}, bricks {low} to {high}")


main()
