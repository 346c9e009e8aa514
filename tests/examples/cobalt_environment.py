#!/usr/bin/python3
"""cobalt_environment.py VELUM_RENDER PNGCHECK SCENES OUT [WxH]: the first
picture's balls and ground under a high-dynamic-range panorama
(SCENES/cobalt-environment.kga, its cobalt-panorama.hdr beside it) as a
user renders it with velum_render. The ray tracer's picture from one
worker and from eight is the same file, which pngcheck and PIL read; the
"lighting environment" background shows the panorama's blue sky above the
horizon, where the environment light's sub-lights shine from; and the
ground under the balls carries the sun's soft shadow, much darker than
the open ground. The pictures stay in OUT to be looked at."""
import os, subprocess, sys

from PIL import Image

PROGRAM, PNGCHECK, SCENES, OUT = sys.argv[1:5]
WIDTH, HEIGHT = map(int, (sys.argv[5:6] or ["160x120"])[0].split("x"))  # the sanitizers' builds ask for less
SIZE = ["-s", f"{WIDTH}x{HEIGHT}"]


def render(out, *args):
    p = subprocess.run([PROGRAM, "-q", *args, *SIZE, "-o", out, os.path.join(SCENES, "cobalt-environment.kga")],
                       capture_output=True, text=True, timeout=1800)
    assert p.returncode == 0, f"{args}: {p.returncode} {p.stderr}"
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    one = render(os.path.join(OUT, "cobalt-environment-1.png"), "-r", "raytrace", "-j", "1")
    eight = render(os.path.join(OUT, "cobalt-environment-8.png"), "-r", "raytrace", "-j", "8")
    subprocess.run([PNGCHECK, "-q", one, eight], check=True)
    a, b = Image.open(one).convert("RGB"), Image.open(eight).convert("RGB")
    assert a.size == (WIDTH, HEIGHT), a.size
    assert list(a.getdata()) == list(b.getdata()), "one worker and eight differ"
    px = a.load()
    w, h = a.size
    # The top rows see the sky part of the panorama through the background.
    top = [px[x, y] for y in range(4) for x in range(w)]
    mean = [sum(p[c] for p in top) / len(top) for c in range(3)]
    assert mean[2] > 40 and mean[2] > mean[0], f"the background's sky {mean}"
    # The lower rows are ground only: lit ground and the balls' shadows.
    ground = sorted(sum(px[x, y]) for y in range(h * 3 // 5, h) for x in range(w))
    dark, bright = ground[len(ground) // 50], ground[len(ground) * 9 // 10]
    assert bright > 60, f"open ground {bright}"
    assert dark < 0.6 * bright, f"the shadow {dark} against open ground {bright}"
    print(f"sky {mean}, ground shadow {dark} against open {bright}")


main()
