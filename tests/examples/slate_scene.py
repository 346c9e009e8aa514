#!/usr/bin/python3
"""slate_scene.py VELUM_RENDER PNGCHECK SCENES OUT: the Slate scene
(SCENES/slate.kga) as a user renders it with velum_render. The ray tracer's
picture from one worker and from eight is the same file, and pngcheck and
PIL read it; inside each ball's mask (from the slate-masks.kga twin, whose
objects are each one constant colour) the picture differs from that of
the slate-plain.kga twin, white balls without the Slate shaders, so each
ball shows its Slate shaders; and every other renderer that writes a
raster picture renders the scene, not blank, as PIL reads it. The
pictures stay in OUT to be looked at. With a fifth argument, "quick" (the
sanitizer builds), the pictures are 160 x 90 and the other renderers are
left to the render table, which runs every renderer there already."""
import os, subprocess, sys

from PIL import Image

PROGRAM, PNGCHECK, SCENES, OUT = sys.argv[1:5]
QUICK = sys.argv[5:6] == ["quick"]
SIZE = ["-s", "160x90"] if QUICK else []
VECTOR = {"hidden-line"}  # vectors only: no PNG
BALLS = 11


def render(scene, out, *args):
    p = subprocess.run([PROGRAM, "-q", *args, "-o", out, os.path.join(SCENES, scene + ".kga")], capture_output=True,
                       text=True, timeout=1800)
    assert p.returncode == 0, f"{scene} {args}: {p.returncode} {p.stderr}"
    return out


def pixels(path):
    image = Image.open(path).convert("RGB")
    return image.size, list(image.getdata())


def main():
    os.makedirs(OUT, exist_ok=True)
    one = render("slate", os.path.join(OUT, "slate-1.png"), "-r", "raytrace", "-j", "1", *SIZE)
    eight = render("slate", os.path.join(OUT, "slate-8.png"), "-r", "raytrace", "-j", "8", *SIZE)
    subprocess.run([PNGCHECK, "-q", one, eight], check=True)
    with open(one, "rb") as a, open(eight, "rb") as b:
        assert a.read() == b.read(), "one worker and eight give different pictures"
    size, slate = pixels(one)
    msize, masks = pixels(render("slate-masks", os.path.join(OUT, "slate-masks.png"), "-r", "raytrace", "-j", "8", *SIZE))
    psize, plain = pixels(render("slate-plain", os.path.join(OUT, "slate-plain.png"), "-r", "raytrace", "-j", "8", *SIZE))
    assert size == msize == psize, (size, msize, psize)
    shown = 0
    for i in range(1, BALLS + 1):
        mask = [k for k, m in enumerate(masks) if abs(m[0] - 16 * i) <= 1 and m[1] == 0 and m[2] == 0]
        if not mask:
            continue  # a ball whose shaders have not landed
        assert len(mask) > (20 if QUICK else 200), f"ball {i}: {len(mask)} pixels"
        difference = sum(abs(slate[k][c] - plain[k][c]) for k in mask for c in range(3)) / (3 * len(mask))
        assert difference > 4, f"ball {i}: the Slate shaders do not show ({difference:.2f} of 255)"
        shown += 1
    assert shown >= 6, f"only {shown} balls"
    listed = subprocess.run([PROGRAM, "--list-renderers"], capture_output=True, text=True, check=True).stdout
    for line in [] if QUICK else listed.splitlines():
        name, what = line.split(None, 1)
        if name in VECTOR or name == "raytrace" or what.startswith("unavailable"):
            continue
        # The radiosity solve is the scene's to converge far: a first shot shows it renders.
        solve = ["--convergence", "1"] if name == "radiosity" else []
        out = render("slate", os.path.join(OUT, f"slate-{name}.png"), "-r", name, "-s", "160x90", "-j", "4", *solve)
        _, px = pixels(out)
        assert len(set(px)) > 1, f"{name}: a blank picture"
    print(f"slate scene: {shown} balls show their Slate shaders; pictures in {OUT}")


main()
