#!/usr/bin/python3
"""abuffer_edges.py VELUM_RENDER SCENES: the A-buffer's pictures of two
scenes against the ray tracer's drawn four times finer each way and box
filtered by PIL to the same pixels, the mean of a pixel's colour over its
area. Pixels an object's outline crosses and the picture as a whole must
come within a few levels of it: a partial pixel is shaded where its edge
enters it, so a shading point put elsewhere along the edge, or a colour
weighed by the wrong coverage, shows at every facet of a curved object."""
import os, shutil, subprocess, sys, tempfile, unittest

from PIL import Image

PROGRAM, SCENES = sys.argv[1:3]
W, H, FINE = 160, 120, 4
# Means measured when the edge-point shading was built, in levels of 255,
# with a margin: (whole picture, outline pixels).
LIMITS = {"first-image": (0.7, 4.0), "three-lights": (0.7, 4.0)}


class AgainstTheFineRayTracer(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velum-abuffer-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def render(self, name, renderer, size):
        out = os.path.join(self.folder, f"{name}-{renderer}.png")
        p = subprocess.run([PROGRAM, "-q", "-r", renderer, "-s", "%dx%d" % size, "-o", out,
                            os.path.join(SCENES, name + ".kga")], capture_output=True, text=True, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        return Image.open(out).convert("RGB")

    def test_outline_and_facet_pixels_come_near_the_pixel_means(self):
        for name, (whole_limit, outline_limit) in LIMITS.items():
            with self.subTest(scene=name):
                fine = self.render(name, "raytrace", (W * FINE, H * FINE))
                mean = fine.resize((W, H), Image.BOX).load()
                ours = self.render(name, "abuffer", (W, H)).load()
                px = fine.load()
                background = px[0, 0]
                outline = [(x, y) for y in range(H) for x in range(W)
                           if len({px[x * FINE + i, y * FINE + j] == background
                                   for i in range(FINE) for j in range(FINE)}) == 2]
                self.assertGreater(len(outline), 100)
                differ = lambda p: sum(abs(a - b) for a, b in zip(mean[p], ours[p])) / 3
                whole = sum(differ((x, y)) for y in range(H) for x in range(W)) / (W * H)
                edges = sum(differ(p) for p in outline) / len(outline)
                print(f"{name}: whole picture {whole:.3f}, outline {edges:.3f} levels", file=sys.stderr)
                self.assertLess(whole, whole_limit)
                self.assertLess(edges, outline_limit)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
