#!/usr/bin/python3
"""library_scenes.py VELUM_RENDER SCENES: each shader library's own scene
rendered small by the ray tracer and the A-buffer, as velum_render runs them,
each picture read back by PIL and pngcheck. Cheap enough for the sanitizer
builds, where the libraries' whole test programs are too slow for every run:
each library's shaders run here from a user's session file."""
import os, shutil, subprocess, sys, tempfile, unittest

from PIL import Image

PROGRAM, SCENES = sys.argv[1:3]
SIZE = (64, 48)
LIBRARIES = {"amber": "amber-room", "cobalt": "cobalt", "quartz": "quartz-shaders", "slate": "slate"}


class LibraryScenes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velum-libraries-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_each_librarys_scene_by_the_ray_tracer_and_the_abuffer(self):
        for library, scene in LIBRARIES.items():
            pictures = {}
            for renderer in ("raytrace", "abuffer"):
                with self.subTest(library=library, renderer=renderer):
                    out = os.path.join(self.folder, f"{scene}-{renderer}.png")
                    p = subprocess.run([PROGRAM, os.path.join(SCENES, scene + ".kga"), "-q", "-j", "2", "-s",
                                        "%dx%d" % SIZE, "-r", renderer, "-o", out],
                                       capture_output=True, text=True, timeout=900)
                    self.assertEqual((p.returncode, p.stderr), (0, ""))
                    self.assertEqual(subprocess.run(["pngcheck", "-q", out]).returncode, 0)
                    image = Image.open(out).convert("RGB")
                    self.assertEqual(image.size, SIZE)
                    colours = image.getcolors(SIZE[0] * SIZE[1])
                    self.assertGreater(len(colours), 8, "a shaded picture, not a blank one")
                    pictures[renderer] = image
            if len(pictures) == 2:  # the two renderers agree on where the objects are
                ray, buffer = (pictures[r].load() for r in ("raytrace", "abuffer"))
                background = ray[0, 0]
                drawn = [(x, y) for y in range(SIZE[1]) for x in range(SIZE[0]) if ray[x, y] != background]
                agree = sum(1 for x, y in drawn if buffer[x, y] != background)
                self.assertGreaterEqual(agree, 0.9 * len(drawn), library)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
