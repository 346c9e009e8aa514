#!/usr/bin/env python3
"""render_choices.py VELUM_RENDER SCENES: what velum_render makes of the
user's choices, read back by tools nobody here wrote: every .ps and .eps
by Ghostscript (its bbox device and its rasteriser), the .epx layers by
tiffdump against the format's IFD tables, pictures by PIL. -r over a view's
own render style, the post-process pairings (a picture, or exit 2 before
anything renders), -j and the renderers that keep one thread, and session
files that lack their images, are folders or lack the view asked for."""
import os, re, resource, shutil, struct, subprocess, sys, tempfile, time, unittest

from PIL import Image

PROGRAM, SCENES = sys.argv[1:3]
FIRST = os.path.join(SCENES, "first-image.kga")
QUARTZ = os.path.join(SCENES, "quartz-shaders.kga")  # its views hold a render style
AMBER = os.path.join(SCENES, "amber-room.kga")       # the sun on screen, spheres beyond the focus


def run(*args, timeout=300):
    p = subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stderr


def tool(*args):
    p = subprocess.run(list(args), capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr


def read(path, mode="rb"):
    with open(path, mode) as f: return f.read()


def hires_box(text):
    m = re.search(r"%%HiResBoundingBox: (\S+) (\S+) (\S+) (\S+)", text)
    return tuple(float(v) for v in m.groups()) if m else None


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velum-choices-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def refused_before_rendering(self, args, output, code=2):
        """The run exits with code before any progress, leaving no file; its message."""
        rc, err = run(*args, "-o", output)
        self.assertEqual(rc, code, err)
        self.assertNotRegex(err, r"\d+% \(", "refused after rendering")
        self.assertFalse(os.path.exists(output))
        return err


class PostScript(Scratch):
    """Every renderer kind into .ps (the landscape page) and .eps (encapsulated)."""
    W, H = 160, 120

    def test_every_document_reads_in_ghostscript(self):
        for renderer in ("wireframe", "hidden-line", "raytrace", "sketch-contour"):
            for form in ("ps", "eps"):
                with self.subTest(renderer=renderer, form=form):
                    out = self.path(f"{renderer}.{form}")
                    rc, err = run(FIRST, "-q", "-r", renderer, "-s", f"{self.W}x{self.H}", "-o", out)
                    self.assertEqual((rc, err), (0, ""))
                    text = read(out).decode("latin-1")
                    head = "%!PS-Adobe-3.0 EPSF-3.0\n" if form == "eps" else "%!PS-Adobe-3.0\n"
                    self.assertTrue(text.startswith(head), text[:80])
                    self.assertEqual(text.count("%%Page:"), 1)
                    self.assertEqual(text.count("showpage"), 1)
                    self.assertTrue(text.endswith("%%Trailer\n"), text[-80:])
                    if form == "eps":
                        self.assertIn(f"%%BoundingBox: 0 0 {self.W} {self.H}\n", text)
                        self.assertNotIn("rotate", text)
                    else:
                        self.assertIn("90 rotate\n", text)
                    # Ghostscript's own box: an EPS draws inside its declared
                    # box, a page inside the A4 paper.
                    paper = [] if form == "eps" else ["-sPAPERSIZE=a4", "-dFIXEDMEDIA"]
                    rc, said = tool("gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", *paper, "-sDEVICE=bbox", out)
                    self.assertEqual(rc, 0, said)
                    self.assertNotIn("Error", said)
                    box = hires_box(said)
                    self.assertIsNotNone(box, said)
                    right, top = (self.W, self.H) if form == "eps" else (595.3, 841.9)
                    self.assertGreaterEqual(min(box[0], box[1]), -0.02, box)
                    self.assertLessEqual(box[2], right + 0.02, box)
                    self.assertLessEqual(box[3], top + 0.02, box)
                    self.assertGreater(box[2] - box[0], 10, f"something is drawn: {box}")

    def test_encapsulated_raster_is_the_picture(self):
        png, eps, ppm = self.path("r.png"), self.path("r.eps"), self.path("r.ppm")
        for out in (png, eps):
            self.assertEqual(run(FIRST, "-q", "-r", "abuffer", "-s", f"{self.W}x{self.H}", "-o", out)[0], 0)
        rc, said = tool("gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-r72", "-sDEVICE=ppmraw",
                        "-sOutputFile=" + ppm, eps)
        self.assertEqual(rc, 0, said)
        a, b = Image.open(png).convert("RGB"), Image.open(ppm).convert("RGB")
        self.assertEqual(b.size, (self.W, self.H))
        diffs = [abs(x - y) for p, q in zip(a.getdata(), b.getdata()) for x, y in zip(p, q)]
        self.assertLessEqual(sum(diffs) / len(diffs), 1.0)  # the driver's dither is one level either way


class RendererChoice(Scratch):
    """-r chooses the renderer over the quartz scene's own render style."""

    def test_wireframe_over_a_styled_view_is_lines_on_background(self):
        out = self.path("w.png")
        rc, err = run(QUARTZ, "-r", "wireframe", "-s", "320x240", "-o", out)
        self.assertEqual(rc, 0, err)
        self.assertNotIn("render style ran", err)
        pixels = list(Image.open(out).convert("RGB").getdata())
        background = max(set(pixels), key=pixels.count)
        self.assertGreater(pixels.count(background) / len(pixels), 0.75, "a shaded picture, not a wireframe")

    def test_hidden_line_over_a_styled_view_is_vectors(self):
        out = self.path("h.eps")
        self.assertEqual(run(QUARTZ, "-q", "-r", "hidden-line", "-s", "320x240", "-o", out)[0], 0)
        text = read(out, "r")
        self.assertNotIn("colorimage", text)
        self.assertGreater(len(re.findall(r"^\d+ \d+ (?:\d+ \d+ l|lt)$", text, re.M)), 50)

    def test_view_style_without_r(self):
        rc, err = run(QUARTZ, "-v", "ray traced", "-s", "80x60", "-j", "1", "-o", self.path("own.png"))
        self.assertEqual(rc, 0, err)
        self.assertIn("the view's render style ran", err)


def tiff_directories(path):
    """tiffdump's directories: lists of (tag, type, count, values text) in file order."""
    rc, text = tool("tiffdump", path)
    assert rc == 0, text
    dirs = []
    for line in text.splitlines():
        if line.startswith("Directory "):
            dirs.append([])
        # "ImageWidth (256) LONG (4) 1<64>", or "34953 (0x8889) LONG (4) 1<738>" for a private tag
        m = re.match(r"^(?:\w+ \((\d+)\)|(\d+) \(0x[0-9a-fA-F]+\)) (\w+) \(\d+\) (\d+)<(.*)>$", line)
        if m and dirs:
            dirs[-1].append((int(m.group(1) or m.group(2)), m.group(3), int(m.group(4)), m.group(5)))
    return dirs


class Layered(Scratch):
    W, H = 64, 48
    # The layer IFDs' entries in order (tag, type, count; None: the height).
    COLOUR = [(254, "LONG", 1), (256, "LONG", 1), (257, "LONG", 1), (258, "SHORT", 3), (259, "SHORT", 1),
              (262, "SHORT", 1), (270, "ASCII", 0), (273, "LONG", None), (277, "SHORT", 1), (278, "LONG", 1), (279, "LONG", None),
              (282, "RATIONAL", 1), (283, "RATIONAL", 1), (284, "SHORT", 1), (296, "SHORT", 1), (305, "ASCII", 0),
              (306, "ASCII", 20), (315, "ASCII", 0), (34953, "LONG", 1)]
    LAYER = [(256, "LONG", 1), (257, "LONG", 1), (258, "SHORT", 1), (259, "SHORT", 1), (273, "LONG", None),
             (274, "SHORT", 1), (277, "SHORT", 1), (278, "LONG", 1), (279, "LONG", None), (282, "RATIONAL", 1),
             (283, "RATIONAL", 1), (296, "SHORT", 1), (34953, "LONG", 1)]

    def entries(self, want, got):
        tags = [t for t, _, _, _ in got]
        table = [w for w in want if w[0] in tags or w[0] not in (270, 315)]
        self.assertEqual(tags, [t for t, _, _ in table])
        for (tag, kind, count), (_, got_kind, got_count, _) in zip(table, got):
            self.assertEqual(got_kind, kind, tag)
            if count is None: self.assertEqual(got_count, self.H, tag)
            elif count: self.assertEqual(got_count, count, tag)
        return {t: v for t, _, _, v in got}

    def test_layers_read_by_tiffdump_against_the_format(self):
        out = self.path("layers.epx")
        rc, err = run(FIRST, "-q", "-r", "abuffer", "-s", f"{self.W}x{self.H}", "-o", out)
        self.assertEqual((rc, err), (0, ""))
        data = read(out)
        dirs = tiff_directories(out)
        self.assertEqual(len(dirs), 3)
        colour = self.entries(self.COLOUR, dirs[0])
        self.assertEqual(colour[256], str(self.W))
        self.assertEqual(colour[258], "8 8 8")
        self.assertEqual(colour[262], "2")
        self.assertEqual(colour[277], "3")
        self.assertEqual(struct.unpack_from("<IHH", data, int(colour[34953])), (0, 1, 2))  # the colour layer block
        layers = {}
        for d in dirs[1:]:
            values = self.entries(self.LAYER, d)  # no PhotometricInterpretation in either
            layers[values[258]] = values
        self.assertEqual(sorted(layers), ["32", "8"])
        for bits, block in (("32", (1, 1, 0)), ("8", (2, 1, 0))):  # depth, material index
            v = layers[bits]
            self.assertEqual((v[256], v[257]), (str(self.W), str(self.H)))
            self.assertTrue(v[279].startswith(f"{self.W * int(bits) // 8} "), v[279])
            self.assertEqual(struct.unpack_from("<IHH", data, int(v[34953])), block)

    def test_renderers_that_do_not_make_the_layers_are_refused(self):
        for renderer in ("raytrace", "realtime", "sketch-hatch", "scanline-phong"):
            with self.subTest(renderer=renderer):
                err = self.refused_before_rendering([FIRST, "-r", renderer], self.path(f"{renderer}.epx"), code=1)
                self.assertIn("abuffer", err)

    def test_without_r_the_layers_are_the_abuffers_and_said_so(self):
        rc, err = run(FIRST, "-s", "32x24", "-o", self.path("own.epx"))
        self.assertEqual(rc, 0, err)
        self.assertIn("the layers are the A-buffer renderer's", err)


class PostProcessPairings(Scratch):
    """Each pairing makes a picture the post-process changed, or is refused
    before rendering (exit 2). The amber room's sun is on screen for the
    flares; the quartz scene's objects stand at many depths for the focus."""
    DOF = ["--depth-of-field", "2,3"]
    ROWS = [  # scene, renderer's arguments, the post-process, a picture (else refused)
        (AMBER, ["-r", "progressive-raytrace"], ["--flare"], False),
        (QUARTZ, ["-r", "progressive-raytrace"], DOF, False),
        (AMBER, ["-r", "progressive-raytrace"], ["--tone-map", "perceptual"], False),
        (AMBER, ["-r", "radiosity", "--convergence", "10"], ["--flare"], True),
        (QUARTZ, ["-r", "radiosity", "--convergence", "10"], DOF, True),
        (AMBER, ["-r", "sketch-hatch"], ["--flare"], True),
        (QUARTZ, ["-r", "sketch-hatch"], DOF, True),
        (AMBER, ["-r", "sketch-cartoon"], ["--flare"], True),
        (QUARTZ, ["-r", "sketch-cartoon"], DOF, True),
        (AMBER, ["-r", "raytrace", "--ffaa"], ["--flare"], True),
        (QUARTZ, ["-r", "raytrace", "--ffaa"], DOF, True),
        (QUARTZ, ["-v", "ray traced"], DOF, True),  # the view's own render style
        (QUARTZ, ["-v", "ray traced", "--ffaa"], [], False),  # which is no ray tracer
        (QUARTZ, ["-v", "simple shaded"], ["--flare"], False),  # the phase passes over "simple shaded"
        (AMBER, ["-r", "final-gather"], ["--flare"], True),
        (AMBER, ["-r", "abuffer-preview"], ["--flare"], True),
        (AMBER, ["-r", "radiosity", "--convergence", "10", "--then", "scanline-flat"], ["--flare"], True),
        (AMBER, ["-r", "scanline-phong"], ["--flare"], False),  # the phase passes over "simple shaded"
    ]

    def test_each_pairing(self):
        for i, (session, renderer, post, pictured) in enumerate(self.ROWS):
            with self.subTest(args=" ".join(renderer + post), scene=os.path.basename(session)):
                out = self.path(f"p{i}.png")
                if not pictured:
                    err = self.refused_before_rendering([session, "-s", "160x120", *renderer, *post], out)
                    self.assertRegex(err, r"(those that can: raytrace|\(-r raytrace\))", err)
                    continue
                rc, err = run(session, "-s", "160x120", *renderer, *post, "-o", out)
                self.assertEqual(rc, 0, err)
                self.assertNotIn("wrote no picture", err)
                # Against the same render through the post-process phase with
                # nothing to do: the identity tone map.
                plain = self.path(f"p{i}-plain.png")
                self.assertEqual(run(session, "-q", "-s", "160x120", *renderer, "--tone-map", "none", "-o", plain)[0], 0)
                base = list(Image.open(plain).convert("RGB").getdata())
                changed = sum(max(abs(a - b) for a, b in zip(p, q)) > 8
                              for p, q in zip(base, Image.open(out).convert("RGB").getdata()))
                self.assertGreater(changed / len(base), 0.005, "the post-process changed nothing")

    def test_a_post_process_changes_nothing_else(self):
        # The same renderer with or without the phase: the identity tone map keeps every byte.
        for renderer in ("raytrace", "abuffer", "sketch-contour"):
            with self.subTest(renderer=renderer):
                plain, none = self.path("plain.png"), self.path("none.png")
                self.assertEqual(run(FIRST, "-q", "-s", "64x48", "-r", renderer, "-o", plain)[0], 0)
                self.assertEqual(run(FIRST, "-q", "-s", "64x48", "-r", renderer, "--tone-map", "none", "-o", none)[0], 0)
                self.assertEqual(read(plain), read(none))

    def test_readmes_examples_show_on_the_amber_room(self):
        plain, flare, focus = self.path("plain.png"), self.path("flare.png"), self.path("focus.png")
        for out, args in ((plain, ["--tone-map", "none"]), (flare, ["--flare"]),
                          (focus, ["--depth-of-field", "1.4,3"])):
            rc, err = run(AMBER, "-q", "-s", "160x120", *args, "-o", out)
            self.assertEqual((rc, err), (0, ""))
        base = list(Image.open(plain).convert("RGB").getdata())
        for out, share in ((flare, 0.05), (focus, 0.004)):
            changed = sum(max(abs(a - b) for a, b in zip(p, q)) > 8
                          for p, q in zip(base, Image.open(out).convert("RGB").getdata()))
            self.assertGreater(changed / len(base), share, out)


class Threads(Scratch):
    def test_one_thread_notes(self):
        for renderer, note in (("abuffer", "abuffer renders on one thread"),
                               ("scanline-flat", "scanline-flat renders on one thread"),
                               ("radiosity", "radiosity solves on one thread")):
            with self.subTest(renderer=renderer):
                rc, err = run(FIRST, "-r", renderer, "-j", "4", "-s", "32x24", "-o", self.path(renderer + ".png"))
                self.assertEqual(rc, 0, err)
                self.assertEqual(err.splitlines()[0], f"velum_render: {note}" + (
                    " (-j 4 is not used)" if renderer != "radiosity" else
                    " (-j 4 reaches raytrace, which renders the solution)"))
        rc, err = run(FIRST, "-r", "raytrace", "-j", "4", "-s", "32x24", "-o", self.path("rt.png"))
        self.assertNotIn("one thread", err)

    def test_j_reaches_the_views_own_renderer(self):
        # One thread's render takes no more processor time than its wall time.
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        rc, err = run(FIRST, "-q", "-j", "1", "-s", "640x480", "-o", self.path("one.png"))
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.assertEqual((rc, err), (0, ""))
        cpu = after.ru_utime - before.ru_utime
        self.assertLess(cpu, 1.2 * wall + 0.05, f"{cpu:.2f}s of processor time in {wall:.2f}s")

    def test_radiosity_progress_reaches_100_before_converged(self):
        rc, err = run(os.path.join(SCENES, "cornell-box.kga"), "-r", "radiosity", "-s", "32x24", "-o",
                      self.path("r.png"))
        self.assertEqual(rc, 0, err)
        lines = err.splitlines()
        at = next(i for i, l in enumerate(lines) if "converged" in l)
        self.assertRegex(lines[at - 1], r"^velum_render: radiosity 100% ")


class Sessions(Scratch):
    def test_missing_image_files_are_named(self):
        moved = self.path("amber-room.kga")
        shutil.copy(AMBER, moved)
        rc, err = run(moved, "-s", "32x24", "-o", self.path("moved.png"))
        self.assertEqual(rc, 0, err)
        self.assertIn(f'warning: the image file "amber-room-sky.png" is missing (not in {self.folder})', err)
        rc, err = run(AMBER, "-s", "32x24", "-o", self.path("whole.png"))
        self.assertNotIn("missing", err)

    def test_a_photometric_file_missing_or_unreadable_is_named(self):
        # The measured downlight's distribution beside the scene: moved
        # without it, or beside a file that is no photometric file, the
        # light shines the same every way, and the file is named.
        moved = self.path("first-image-ies.kga")
        shutil.copy(os.path.join(SCENES, "first-image-ies.kga"), moved)
        rc, err = run(moved, "-s", "32x24", "-o", self.path("moved.png"))
        self.assertEqual(rc, 0, err)
        self.assertIn(f'warning: the photometric file "first-image-downlight.ies" is missing (not in {self.folder}): '
                      "its goniometric light shines the same every way", err)
        with open(self.path("first-image-downlight.ies"), "w") as f: f.write("no photometry\n")
        rc, err = run(moved, "-s", "32x24", "-o", self.path("damaged.png"))
        self.assertEqual(rc, 0, err)
        self.assertIn('warning: the photometric file "first-image-downlight.ies" cannot be read as a photometric file', err)
        # The GPU programs' path builds its distribution texture itself.
        rc, err = run(moved, "-s", "32x24", "-r", "realtime-programs", "-o", self.path("gpu.png"))
        self.assertEqual(rc, 0, err)
        self.assertIn('warning: the photometric file "first-image-downlight.ies" cannot be read as a photometric file', err)
        rc, err = run(os.path.join(SCENES, "first-image-ies.kga"), "-s", "32x24", "-o", self.path("whole.png"))
        self.assertEqual(rc, 0, err)
        self.assertNotIn("photometric file", err)
        self.assertNotEqual(read(self.path("whole.png")), read(self.path("moved.png")))

    def test_a_folder_is_no_session(self):
        rc, err = run(self.folder, "-o", self.path("x.png"))
        self.assertEqual((rc, err), (1, f"velum_render: {self.folder}: is a folder, not a session file (.kga)\n"))

    def test_an_unknown_view_is_a_usage_error_listing_the_views(self):
        three = os.path.join(SCENES, "three-lights.kga")
        out = self.path("v.png")
        rc, err = run(three, "-v", "nosuch", "-o", out)
        self.assertEqual(rc, 2, err)
        self.assertRegex(err, r'^velum_render: nosuch: .*has no view of that name \(its views: .*"above"')
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
