#!/usr/bin/python3
"""render_table.py VELUM_RENDER SCENES: velum_render run as a user runs it on
every scene the build writes with every renderer --list-renderers offers,
each picture read back by tools no one here wrote: PIL for the raster
files, Ghostscript for the vector ones, OpenImageIO, libtiff and pngcheck
for the other formats. A picture must not be blank, and a shaded one's
silhouette must lie within 2 pixels of the ray tracer's (the objects'
pixels are those not of the scene's plain background colour). Then the
faults found when the command was tried as a new user would: empty files
reported as written, formats a renderer cannot feed, the exit codes, the
output's folder, the signals, the format's own words about the pixels."""
import math, os, re, shutil, signal, subprocess, sys, tempfile, time, unittest

from PIL import Image

PROGRAM, SCENES = sys.argv[1:3]
SIZE = (64, 48)
SCENE_NAMES = ["first-image", "three-lights", "three-lights-spot", "five-lights", "cornell-box", "boxes-and-torus",
               "patterns", "area-light"]
if os.environ.get("VELUM_QUICK"):  # the sanitizer builds: one scene for each kind of light and geometry
    # (the patterns' shaders run under the sanitizers in their own tests and the Slate patterns scene)
    SCENE_NAMES = ["first-image", "five-lights", "cornell-box"]
# The renderers that never cast a ray: the table on the ray core's octree
# (VELUM_RAY_CORE=octree) leaves them to the default run.
NO_RAYS = {"scanline-phong", "scanline-gouraud", "scanline-flat", "wireframe", "hidden-line", "realtime",
           "realtime-programs"}
OCTREE = os.environ.get("VELUM_RAY_CORE") == "octree"
SHADED = {"raytrace", "final-gather", "radiosity", "progressive-raytrace", "abuffer", "abuffer-preview",
          "scanline-phong", "scanline-gouraud", "scanline-flat", "realtime", "realtime-programs"}


def run(*args, timeout=600):  # sanitizer builds on a busy machine are slow
    p = subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def scene(name):
    return os.path.join(SCENES, name + ".kga")


def listed():
    """(available renderers, {unavailable renderer: reason})."""
    rc, out, _ = run("--list-renderers")
    assert rc == 0
    available, unavailable = [], {}
    for line in out.splitlines():
        name, what = line.split(None, 1)
        if what.startswith("unavailable: "): unavailable[name] = what[len("unavailable: "):]
        else: available.append(name)
    return available, unavailable


def objects(image, background, tolerance=0):
    """The pixels not of the background colour."""
    w, h = image.size
    px = image.load()
    return {(x, y) for y in range(h) for x in range(w)
            if max(abs(a - b) for a, b in zip(px[x, y], background)) > tolerance}


def beyond(mask, other, reach=2):
    """The pixels of mask farther than reach (in x and y) from every pixel of other."""
    return [p for p in mask if not any((p[0] + i, p[1] + j) in other
                                       for i in range(-reach, reach + 1) for j in range(-reach, reach + 1))]


def rgb(path):
    """(width, height, pixel access) of the picture PIL reads."""
    im = Image.open(path).convert("RGB")
    return im.size + (im.load(),)


def ps_bounds(path):
    """Ghostscript's bounding box of what the file draws, in points (a line
    on the picture's edge reaches a hair below 0)."""
    p = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=bbox", path], capture_output=True, text=True)
    found = re.search(r"%%HiResBoundingBox: ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+)", p.stderr)
    assert found, p.stderr
    return [float(v) for v in found.groups()]


def eps_segments(path):
    """The line segments a PostScript file of ours draws, in its own
    coordinates: "x0 y0 x1 y1 l" lines and "mt"/"lt" paths ("cp" closing one)."""
    segments, start, last = [], None, None
    with open(path) as f:
        for line in f:
            t = line.split()
            if len(t) == 5 and t[4] == "l":
                segments.append(tuple(float(v) for v in t[:4]))
            elif len(t) == 3 and t[2] in ("mt", "lt"):
                point = (float(t[0]), float(t[1]))
                if t[2] == "lt" and last: segments.append(last + point)
                else: start = point
                last = point
            elif t == ["cp"] and start and last:
                segments.append(last + start)
    return segments


def pinhole(point, eye, target, size, field_of_view=45):
    """The picture position (x right, y down, in pixels) of a world point
    seen through a pinhole at eye looking at target, y up."""
    unit = lambda v: [c / math.sqrt(sum(x * x for x in v)) for c in v]
    f = unit([t - e for t, e in zip(target, eye)])
    r = unit([-f[2], 0, f[0]])
    u = [r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]]
    d = [p - e for p, e in zip(point, eye)]
    z, x, y = (sum(a * b for a, b in zip(d, axis)) for axis in (f, r, u))
    scale = size[1] / 2 / math.tan(math.radians(field_of_view / 2))
    return size[0] / 2 + x / z * scale, size[1] / 2 - y / z * scale


def from_segment(p, s):
    """The distance of a point from a segment (x0, y0, x1, y1)."""
    (x, y), (x0, y0, x1, y1) = p, s
    dx, dy = x1 - x0, y1 - y0
    t = 0 if dx == dy == 0 else max(0, min(1, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - x0 - t * dx, y - y0 - t * dy)


def kvi_pixels(path):
    """The RGB pixels of a .kvi file's scan-line blocks, read by its tokens:
    big-endian operands, strings of a length byte, runs of (count, colour)."""
    with open(path, "rb") as f:
        data, at, width, height = f.read(), 0, 0, 0
    rows = {}
    fixed = {0: 8, 4: 8, 5: 0, 6: 3, 7: 3, 8: 0, 9: 11, 10: 19, 11: 16, 12: 16, 19: 4, 28: 0, 30: 4}
    while at < len(data):
        token = data[at]
        at += 1
        if token in (1, 2, 3):
            width, height = int.from_bytes(data[at:at + 4], "big"), int.from_bytes(data[at + 4:at + 8], "big")
            at += 8
        elif token in fixed:
            at += fixed[token]
        elif token in (21, 22, 23, 25, 26, 27):
            at += 1 + data[at]
        elif token == 24:
            at += 1 + data[at] + 4
        elif token == 17:
            x, y, w = (int.from_bytes(data[at + 4 * i:at + 4 * i + 4], "big", signed=True) for i in range(3))
            at += 12
            row = []
            while data[at]:
                row += [tuple(data[at + 1:at + 4])] * data[at]
                at += 4
                if len(row) == w:
                    rows[y], y, row = row, y + 1, []
            at += 4
        elif token == 18:
            break
        else:
            raise AssertionError(f"token {token} at {at - 1}")
    assert sorted(rows) == list(range(height)) and all(len(r) == width for r in rows.values()), (width, height)
    return [p for y in range(height) for p in rows[y]]


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velum-table-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def render(self, scene_name, renderer, name, *extra):
        out = self.path(name)
        rc, _, stderr = run(scene(scene_name), "-q", "-j", "2", "-s", "%dx%d" % SIZE, "-r", renderer, "-o", out, *extra)
        self.assertEqual((rc, stderr), (0, ""), f"{scene_name} {renderer}")
        return out


class EveryRenderer(Scratch):
    def test_every_scene_with_every_renderer(self):
        available, _ = listed()
        self.assertTrue({"raytrace", "hidden-line", "radiosity", "final-gather"} <= set(available), available)
        for scene_name in SCENE_NAMES:
            reference = Image.open(self.render(scene_name, "raytrace", scene_name + "-raytrace.png")).convert("RGB")
            background = reference.getpixel((0, 0))
            seen = objects(reference, background)
            self.assertGreater(len(seen), 200, scene_name)
            for renderer in available:
                if OCTREE and renderer in NO_RAYS: continue
                # The sketch styles draw dark strokes: the Cornell box's black backdrop hides them.
                if renderer.startswith("sketch-") and scene_name == "cornell-box": continue
                with self.subTest(scene=scene_name, renderer=renderer):
                    if renderer == "hidden-line":
                        bounds = ps_bounds(self.render(scene_name, renderer, scene_name + ".eps"))
                        self.assertTrue(bounds[2] > bounds[0] and bounds[3] > bounds[1], bounds)
                        continue
                    image = Image.open(self.render(scene_name, renderer, f"{scene_name}-{renderer}.png"))
                    self.assertEqual(image.size, SIZE)
                    image = image.convert("RGB")
                    own = image.getpixel((0, 0))
                    drawn = objects(image, own)
                    self.assertGreater(len(drawn), 40, "not blank")
                    if renderer in SHADED:
                        # GL rounds the clear colour its own way: one step either side.
                        gl = renderer.startswith("realtime")
                        self.assertLessEqual(max(abs(a - b) for a, b in zip(own, background)), 1 if gl else 0)
                        mine = objects(image, background, 1 if gl else 0)
                        self.assertEqual(beyond(mine, seen), [], "drawn where the ray tracer sees nothing")
                        self.assertEqual(beyond(seen, mine), [], "missing where the ray tracer sees something")
                    elif renderer == "wireframe":  # every edge: within the objects, most pixels left
                        self.assertEqual(beyond(drawn, seen), [])
                        self.assertLess(len(drawn), 0.8 * SIZE[0] * SIZE[1])
                    else:  # a sketch style: its own picture of the scene
                        self.assertNotEqual(image.tobytes(), reference.tobytes())

    def test_hidden_line_bounds_are_the_objects_projected(self):
        # The EPS is the picture unturned, one point a pixel, y up: the ray
        # tracer's picture written through it fills the frame (0, 0, W, H),
        # and the hidden-line drawing's bounds, mapped back to pixels, are
        # the ray tracer's silhouette's.
        eps = self.render("boxes-and-torus", "hidden-line", "lines.eps")
        frame_file = self.render("boxes-and-torus", "raytrace", "frame.eps")
        reference = Image.open(self.render("boxes-and-torus", "raytrace", "reference.png")).convert("RGB")
        seen = objects(reference, reference.getpixel((0, 0)))
        xs, ys = [p[0] for p in seen], [p[1] for p in seen]
        w, h = SIZE
        for got, want in zip(ps_bounds(frame_file), (0, 0, w, h)):
            self.assertAlmostEqual(got, want, delta=0.05)
        lx0, ly0, lx1, ly1 = ps_bounds(eps)
        left, right, top, bottom = lx0, lx1, h - ly1, h - ly0
        for got, want in ((left, min(xs)), (right, max(xs) + 1), (top, min(ys)), (bottom, max(ys) + 1)):
            self.assertLess(abs(got - want), 2, f"lines {left:.1f} {right:.1f} {top:.1f} {bottom:.1f} against "
                                                f"{min(xs)} {max(xs) + 1} {min(ys)} {max(ys) + 1}")

    def test_hidden_line_draws_every_visible_edge_of_a_box(self):
        # five-lights' box (half size 0.6, on y = 0) seen from (1.5, 4.5, 9)
        # towards (0.3, 0.4, 0): its top, front and right faces face the
        # eye, so their 9 edges show, the 3 between two of them included.
        # The EPS is the picture unturned, one point a pixel, y up.
        size = (160, 120)
        segments = eps_segments(self.render("five-lights", "hidden-line", "box.eps", "-s", "%dx%d" % size))
        corner = lambda x, y, z: pinhole((0.6 * x, 0.6 + 0.6 * y, 0.6 * z), (1.5, 4.5, 9), (0.3, 0.4, 0), size)
        faces = [[(1, -1, -1), (1, 1, -1), (1, 1, 1), (1, -1, 1)], [(-1, 1, -1), (1, 1, -1), (1, 1, 1), (-1, 1, 1)],
                 [(-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)]]
        edges = {tuple(sorted((f[i], f[(i + 1) % 4]))) for f in faces for i in range(4)}
        self.assertEqual(len(edges), 9)
        projected = [corner(*a) + corner(*b) for a, b in edges]
        xs = [v for e in projected for v in e[0::2]]
        ys = [v for e in projected for v in e[1::2]]
        h = size[1]
        best = [s for s in ((x0, h - y0, x1, h - y1) for x0, y0, x1, y1 in segments)
                if all(min(xs) - 2 <= x <= max(xs) + 2 and min(ys) - 2 <= y <= max(ys) + 2 for x, y in (s[:2], s[2:]))]
        drawn = 0
        for e in projected:  # each visible edge drawn along its length
            samples = [(e[0] + t / 10 * (e[2] - e[0]), e[1] + t / 10 * (e[3] - e[1])) for t in range(11)]
            covered = sum(1 for p in samples if min((from_segment(p, s) for s in best), default=9) <= 1.5)
            drawn += covered >= 10
        self.assertEqual(drawn, 9, f"{drawn} of the box's 9 visible edges drawn; lines {best}")
        stray = [s for s in best if min(max(from_segment(s[:2], e), from_segment(s[2:], e)) for e in projected) > 1.5]
        self.assertEqual(stray, [], "every line over the box lies on one of its visible edges")
        self.assertGreaterEqual(len(best), 9)

    def test_radiosity_bleeds_the_walls_colour_onto_the_floor(self):
        out = self.path("radiosity.png")
        rc, _, stderr = run(scene("cornell-box"), "-j", "2", "-s", "96x72", "-r", "radiosity", "-o", out)
        self.assertEqual(rc, 0, stderr)
        told = re.search(r"radiosity: converged to ([\d.]+)% of the light \(unshot ([\d.]+)%, target ([\d.]+)%\)",
                         stderr)
        self.assertIsNotNone(told, stderr)
        done, unshot, target = (float(v) for v in told.groups())
        self.assertGreaterEqual(done, target)
        self.assertLessEqual(unshot, 100 - target + 0.05, "the unshot energy is below the threshold")
        self.assertIn("radiosity 100%", stderr, "the solve's own progress")
        image = Image.open(out).convert("RGB")
        w, h = image.size
        by_red, by_green = image.getpixel((int(w * 0.3), int(h * 0.85))), image.getpixel((int(w * 0.7), int(h * 0.85)))
        ratio = lambda p: p[0] / (p[1] + 1)
        self.assertGreater(ratio(by_red), ratio(by_green) + 0.05, f"the floor by the red wall {by_red}, green {by_green}")
        self.assertGreater(by_green[1] / (by_green[0] + 1), by_red[1] / (by_red[0] + 1))
        # Without the solve the floor is grey on both sides.
        plain = Image.open(self.render("cornell-box", "raytrace", "plain.png")).convert("RGB")
        grey = plain.getpixel((int(plain.size[0] * 0.3), int(plain.size[1] * 0.85)))
        self.assertEqual(grey[0], grey[1])


class RenderStyles(Scratch):
    def test_each_style_of_the_scene_renders_what_the_ray_tracer_shows(self):
        """Each view of render-styles.kga renders through its style: the objects
        and the red sphere where the ray tracer puts them (silhouettes against
        the sky, and the sphere's red, overlapping by 0.95 at least)."""
        size = "160x120"
        reference = self.path("raytrace.png")
        rc, _, stderr = run(scene("render-styles"), "-q", "-j", "2", "-s", size, "-r", "raytrace", "-o", reference)
        self.assertEqual((rc, stderr), (0, ""))
        reference = Image.open(reference).convert("RGB")
        sky = reference.getpixel((0, 0))
        # The red sphere left of the mirror ball (whose reflection of it is the tracers' own).
        red = lambda im: {(x, y) for (x, y) in objects(im, sky)
                          if x < 0.6 * im.size[0] and im.getpixel((x, y))[0] > 2 * im.getpixel((x, y))[1] + 10}
        iou = lambda a, b: len(a & b) / max(1, len(a | b))
        shapes, reds = objects(reference, sky, 3), red(reference)
        self.assertGreater(len(reds), 100)
        for view in ("photorealistic", "ray traced", "scan line", "simple shaded"):
            with self.subTest(view=view):
                out = self.path(view.replace(" ", "-") + ".png")
                rc, _, stderr = run(scene("render-styles"), "-q", "-j", "2", "-s", size, "-v", view, "-o", out)
                self.assertEqual((rc, stderr), (0, ""))
                image = Image.open(out).convert("RGB")
                self.assertEqual(image.getpixel((0, 0)), sky)
                self.assertGreaterEqual(iou(objects(image, sky, 3), shapes), 0.95)
                self.assertGreaterEqual(iou(red(image), reds), 0.95)


    def test_the_command_says_when_the_style_ran_another_renderer(self):
        # --ffaa makes "ray traced" choose the feature-following render over
        # the ray tracer, and the view's "ray traced" at its defaults chooses
        # the ray tracer's preview; the style's own choice is what the line
        # names. -r raytrace runs the ray tracer and says nothing more.
        for name, args, said in (
                ("first-image", ["-r", "raytrace", "--ffaa"],
                 'raytrace: the "ray traced" render style ran the feature-following render'),
                ("render-styles", ["-v", "ray traced"], "the view's render style ran the ray tracer's preview"),
                ("first-image", ["-r", "raytrace"], None)):
            with self.subTest(args=args):
                out = self.path("told.png")
                rc, _, stderr = run(scene(name), "-j", "2", "-s", "64x48", "-o", out, *args)
                self.assertEqual(rc, 0, stderr)
                if said:
                    self.assertIn("velum_render: " + said + "\n", stderr)
                else:
                    self.assertNotIn("render style ran", stderr)

    def test_the_ray_traced_style_renders_alike_on_one_and_eight_workers(self):
        pictures = []
        for workers in ("1", "8"):
            out = self.path(f"workers-{workers}.png")
            rc, _, stderr = run(scene("render-styles"), "-q", "-j", workers, "-s", "160x120", "-r", "raytrace", "-o", out)
            self.assertEqual((rc, stderr), (0, ""))
            pictures.append(Image.open(out).convert("RGB").tobytes())
        self.assertEqual(pictures[0], pictures[1])


class Faults(Scratch):
    def test_an_output_no_pixel_reached_is_a_failure(self):
        # The off-screen GL buffer has a size limit; past it nothing is drawn.
        out = self.path("wide.png")
        rc, _, stderr = run(scene("first-image"), "-q", "-r", "realtime", "-s", "8192x16", "-o", out)
        self.assertEqual(rc, 1, stderr)
        self.assertIn("wrote no picture", stderr)
        self.assertIn("8192 x 16", stderr)
        self.assertNotIn("wrote " + out, stderr)
        self.assertEqual(os.listdir(self.folder), [])

    def test_every_format_is_written_whole_and_read_by_another_reader(self):
        for renderer, name, reader in (
                ("abuffer", "x.epx", ["tiffinfo"]),
                ("progressive-raytrace", "x.exr", ["iinfo", "-v"]), ("progressive-raytrace", "x.hdr", ["iinfo", "-v"]),
                ("raytrace", "x.tiff", ["tiffinfo"]), ("raytrace", "x.jpeg", ["iinfo", "-v"]),
                ("hidden-line", "x.eps", None), ("hidden-line", "x.ps", None), ("hidden-line", "x.kvi", None)):
            with self.subTest(renderer=renderer, file=name):
                out = self.render("first-image", renderer, name)
                self.assertGreater(os.path.getsize(out), 100)
                if reader:
                    p = subprocess.run(reader + [out], capture_output=True, text=True)
                    self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                    self.assertRegex(p.stdout, r"64 x +48|Image Width: 64 Image Length: 48")
                elif name.endswith("ps"):
                    self.assertGreater(ps_bounds(out)[2], 0)

    def test_what_a_renderer_cannot_feed_is_refused_before_it_renders(self):
        cases = [  # renderer, file, exit code, words of the first line
            ("wireframe", "x.epx", 1, "the .epx layers are rendered by the A-buffer renderer, not by wireframe"),
            ("realtime", "x.epx", 1, "not by realtime (the renderers that feed it: abuffer)"),
            ("raytrace", "x.epx", 1, "not by raytrace (the renderers that feed it: abuffer)"),
            ("hidden-line", "x.png", 1, "hidden-line draws vectors: write .eps, .ps or .kvi, not .png"),
            ("povray", "x.png", 2, "povray: no such renderer"),
        ]
        _, unavailable = listed()
        for name, reason in unavailable.items():
            cases.append((name, "x.png", 2, f"{name}: unavailable: {reason}"))
        for renderer, name, code, words in cases:
            with self.subTest(renderer=renderer, file=name):
                began = time.monotonic()
                rc, _, stderr = run(scene("first-image"), "-r", renderer, "-o", self.path(name))
                self.assertEqual(rc, code, stderr)
                self.assertIn(words, stderr.splitlines()[0])
                self.assertNotIn("%", stderr, "nothing rendered")
                self.assertLess(time.monotonic() - began, 20)
        self.assertEqual(os.listdir(self.folder), [])

    def test_post_processing_only_where_the_renderer_feeds_it(self):
        plain = self.render("first-image", "raytrace", "plain.png")
        blurred = self.render("first-image", "raytrace", "blurred.png", "--depth-of-field", "1.4,1")
        a, b = Image.open(plain).convert("RGB"), Image.open(blurred).convert("RGB")
        # The sphere 7 units away, the lens focused at 1: its outline softens.
        edges = lambda im: sum(abs(im.getpixel((x, y))[0] - im.getpixel((x + 1, y))[0])
                               for y in range(8, 36) for x in range(14, 40))
        self.assertLess(edges(b), 0.95 * edges(a), "out of focus: the sphere's edges soften")
        for renderer, option in (("wireframe", ["--flare"]), ("hidden-line", ["--depth-of-field", "2,5"]),
                                 ("realtime", ["--depth-of-field", "2,5"]), ("abuffer", ["--ffaa"])):
            with self.subTest(renderer=renderer, option=option):
                rc, _, stderr = run(scene("first-image"), "-r", renderer, *option, "-o", self.path("no.png"))
                self.assertEqual(rc, 2, stderr)
                self.assertRegex(stderr, "cannot (feed post-processing|take --ffaa)")
        rc, _, stderr = run(scene("first-image"), "--tone-map", "no-such-operator", "-o", self.path("no.png"))
        self.assertEqual(rc, 2)
        self.assertIn("tone-mapping operator", stderr)

    def test_the_output_path_is_checked_before_the_render(self):
        folder = self.path("a-folder.png")
        os.mkdir(folder)
        for target, words in ((folder, folder + ": Is a directory"), ("/proc/x.png", "/proc/x.png: the folder /proc "
                                                                                       "takes no new files")):
            with self.subTest(target=target):
                rc, _, stderr = run(scene("first-image"), "-o", target)
                self.assertEqual(rc, 1)
                self.assertEqual(stderr.splitlines(), ["velum_render: " + words])
        self.assertEqual(os.listdir(folder), [])

    def test_the_files_say_what_they_hold(self):
        rc, stdout, _ = run("--version")
        version = re.search(r"engine version KERO (\d+\.\d+\.\d+)", stdout).group(1)
        tif = self.render("first-image", "raytrace", "x.tif")
        info = subprocess.run(["tiffinfo", tif], capture_output=True, text=True).stdout
        self.assertIn("KERO " + version, re.search(r"Software: (.*)", info).group(1))
        png = self.render("first-image", "raytrace", "x.png")
        self.assertIsNone(Image.open(png).info.get("gamma"), "no output gamma: no gamma recorded")
        p = subprocess.run(["pngcheck", "-v", png], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertNotIn("gAMA", p.stdout)

    def test_every_8_bit_format_holds_the_numbers_of_the_png(self):
        # Cobalt's highlights run past 1 inside a pixel: a file whose samples
        # were clamped before the pixel filter is darker at their edges.
        size = ("-s", "96x72")
        png = self.render("cobalt", "raytrace", "x.png", *size)
        want = list(Image.open(png).convert("RGB").getdata())
        exr = subprocess.run(["oiiotool", self.render("cobalt", "raytrace", "x.exr", *size), "--ch", "R,G,B",
                              "-d", "uint8", "-o", self.path("exr.tif")], capture_output=True, text=True)
        self.assertEqual(exr.returncode, 0, exr.stderr)
        for name in ("exr.tif", "x.bmp", "x.tga", "x.tif", "x.kvi", "x.jpg"):
            with self.subTest(file=name):
                path = self.path(name) if name == "exr.tif" else self.render("cobalt", "raytrace", name, *size)
                got = kvi_pixels(path) if name.endswith(".kvi") else list(Image.open(path).convert("RGB").getdata())
                self.assertEqual(len(got), len(want))
                apart = [max(abs(a - b) for a, b in zip(p, q)) for p, q in zip(got, want)]
                if name.endswith(".jpg"):  # lossy: near on average
                    self.assertLessEqual(sum(sum(abs(a - b) for a, b in zip(p, q)) / 3 for p, q in zip(got, want))
                                         / len(want), 2)
                else:
                    self.assertLessEqual(max(apart), 1, f"{sum(1 for d in apart if d > 1)} pixels apart")


class AgainstTheRayTracer(Scratch):
    def test_the_spots_pool_lies_where_the_ray_tracer_puts_it(self):
        # The five-lights spot looks straight down on the box: its pool is
        # the ground's brightest part. Its centre in each picture, as a
        # fraction of the picture's width and height.
        def centre(path):
            w, h, px = rgb(path)
            lit = [(x, y) for y in range(h) for x in range(w) if sum(px[x, y]) > 3 * 150]
            self.assertGreater(len(lit), 500, path)
            return sum(x for x, _ in lit) / len(lit) / w, sum(y for _, y in lit) / len(lit) / h
        big = ("-s", "160x120")
        want = centre(self.render("five-lights", "raytrace", "raytrace.png", *big))
        for renderer in ("scanline-phong", "abuffer"):
            with self.subTest(renderer=renderer):
                got = centre(self.render("five-lights", renderer, renderer + ".png", *big))
                self.assertLess(abs(got[0] - want[0]), 0.01, f"{got} against {want}")
                self.assertLess(abs(got[1] - want[1]), 0.01, f"{got} against {want}")

    def test_the_daylight_scene_is_lit_by_its_sun_alike_on_any_threads(self):
        # The sun stands east of south in the morning: the red ball's lit
        # side faces the right, its shadow falls to the left and back; one
        # worker and eight draw it alike (a map's filter may move a pixel
        # of a shadow's edge), and pngcheck reads the file.
        big = ("-s", "160x120")
        paths = []
        for threads in ("1", "8"):
            out = self.path("daylight-%s.png" % threads)
            rc, _, stderr = run(scene("amber-daylight"), "-q", "-j", threads, *big, "-r", "raytrace", "-o", out)
            self.assertEqual((rc, stderr), (0, ""), threads)
            self.assertEqual(subprocess.run(["pngcheck", "-q", out], capture_output=True).returncode, 0, out)
            paths.append(out)
        w, h, one = rgb(paths[0])
        _, _, eight = rgb(paths[1])
        differing = sum(1 for y in range(h) for x in range(w) if one[x, y] != eight[x, y])
        self.assertLess(differing, w * h // 100)
        left, right = one[w // 2 - 12, h // 2], one[w // 2 + 12, h // 2]
        self.assertGreater(sum(right), sum(left) + 100, (left, right))
        shade = one[int(w * 0.375), int(h * 0.633)]  # in the red ball's shadow, right of the lamp
        self.assertLess(sum(shade), 60, shade)
        # The projector's checker, read from beside the scene whatever the
        # current folder: light and dark squares along a row of the wall
        # above the red ball, on a wall the sun leaves dark.
        row = [sum(one[x, int(h * 0.15)]) for x in range(int(w * 0.38), int(w * 0.62))]
        self.assertGreater(max(row) - min(row), 200, row)
        wall = sum(one[int(w * 0.1), int(h * 0.3)])  # beside the picture
        self.assertGreater(max(row), wall + 200, (row, wall))

    def test_the_daylight_balls_label_lies_where_its_square_puts_it(self):
        # The red ball's "decal" label: a "wrapped square" over x -0.45 to
        # 0.45 and y 0.6 to 1.5 of the ball's front (its (s, t) are x and
        # -y), yellow over the red. Points of the ball's surface projected
        # through the scene's camera (a pinhole at (0, 2, 7) looking at
        # (0, 0.8, 0), 45 degrees from top to bottom) land on the label's
        # colour inside the square and on the ball's red outside it, on the
        # side the morning sun lights.
        w, h = 160, 120
        _, _, px = rgb(self.render("amber-daylight", "raytrace", "label.png", "-s", "%dx%d" % (w, h)))

        def pixel(x, y):  # the ball's front point at x, y (centre (0, 1, 0), radius 1)
            P = (x, y, math.sqrt(1 - x * x - (y - 1) ** 2))
            E, C = (0, 2, 7), (0, 0.8, 0)
            f = [c - e for c, e in zip(C, E)]
            n = math.sqrt(sum(v * v for v in f))
            f = [v / n for v in f]
            r = [-f[2], 0, f[0]]  # f x (0, 1, 0)
            n = math.sqrt(sum(v * v for v in r))
            r = [v / n for v in r]
            u = [r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]]
            d = [p - e for p, e in zip(P, E)]
            z, sx, sy = (sum(a * b for a, b in zip(d, axis)) for axis in (f, r, u))
            scale = h / 2 / math.tan(math.radians(22.5))
            return px[int(w / 2 + sx / z * scale), int(h / 2 - sy / z * scale)]

        for x, y in ((0.3, 1.2), (0.2, 0.9), (0.35, 0.75)):
            c = pixel(x, y)
            self.assertTrue(c[1] > 0.55 * c[0] and c[2] < 0.3 * c[1] and c[0] > 60, ("label", x, y, c))
        for x, y in ((0.6, 1.05), (0.2, 1.7), (0.6, 0.7)):
            c = pixel(x, y)
            self.assertTrue(c[1] < 0.4 * c[0] and c[0] > 60, ("ball", x, y, c))

    def test_the_amber_room_glows_about_its_lamp_alike_on_any_threads(self):
        # The fog light makes the lamp a glow in the room's upper right: the
        # brightest pixel of the picture's top third lies there, and the
        # glow fades away from it; one worker and eight draw the same
        # picture, its oak floor and wooden balls included, and pngcheck
        # reads the file.
        big = ("-s", "160x120")
        paths = []
        for threads in ("1", "8"):
            out = self.path("room-%s.png" % threads)
            rc, _, stderr = run(scene("amber-room"), "-q", "-j", threads, *big, "-r", "raytrace", "-o", out)
            self.assertEqual((rc, stderr), (0, ""), threads)
            self.assertEqual(subprocess.run(["pngcheck", "-q", out], capture_output=True).returncode, 0, out)
            paths.append(out)
        w, h, one = rgb(paths[0])
        _, _, eight = rgb(paths[1])
        differing = sum(1 for y in range(h) for x in range(w) if one[x, y] != eight[x, y])
        self.assertEqual(differing, 0)
        bright, bx, by = max((sum(one[x, y]), x, y) for y in range(h // 3) for x in range(w))
        self.assertGreater(bx, w * 3 // 4, (bx, by))
        self.assertGreater(bright, 600)
        near, far = sum(one[max(bx - 6, 0), by]), sum(one[max(bx - 30, 0), by])
        self.assertGreater(near, far, (near, far))

    def test_the_amber_room_floor_fades_into_its_ground_fog(self):
        # The ground fog lies on the floor: far off, just below the horizon
        # on the right, the oak is washed towards the fog's grey (blue about
        # as strong as red); near the eye it keeps its own orange-brown
        # (blue under half of red). Without the fog both are orange-brown.
        out = self.path("room-fog.png")
        rc, _, stderr = run(scene("amber-room"), "-q", "-s", "160x120", "-r", "raytrace", "-o", out)
        self.assertEqual((rc, stderr), (0, ""))
        w, h, px = rgb(out)
        far, near = px[int(w * 0.9), int(h * 0.44)], px[w // 2, int(h * 0.95)]
        self.assertGreater(far[2], 0.6 * far[0], far)
        self.assertLess(near[2], 0.45 * near[0], near)

    def test_the_amber_room_shows_and_reflects_its_own_sky(self):
        # The room's own sky (amber-room-sky.png beside the scene, through
        # the background's interface argument): above the floor's far edge
        # on the left, away from the glow, the map's pale horizon, not black.
        w, h = 160, 120
        _, _, one = rgb(self.render("amber-room", "raytrace", "sky.png", "-s", "%dx%d" % (w, h)))
        sky = one[w // 16, h // 16]
        self.assertGreater(sum(sky), 450, sky)
        self.assertGreaterEqual(sky[2] + 20, sky[0], sky)
        # The "environment" ball reflects the same map (its own interface
        # argument): left of its highlight, its upper half shows the sky's
        # blue, where the global environment it had before left it black.
        ball = one[int(w * 0.44), int(h * 0.35)]
        self.assertGreater(sum(ball), 120, ball)
        self.assertGreater(ball[2], ball[0], ball)

    def test_the_cobalt_room_shows_its_beam_and_its_window(self):
        """cobalt.kga by the ray tracer, beside its twins without the haze and
        without the window's light, each file read by pngcheck and PIL: the
        spot's cone in the air is brighter in the haze, the floor under the
        window is lit by the sky through it, and the room's "brighten up"
        tone lifts its dark parts."""
        pictures = {}
        for name in ("cobalt", "cobalt-clear", "cobalt-shuttered"):
            out = self.render(name, "raytrace", name + ".png")
            self.assertEqual(subprocess.run(["pngcheck", "-q", out], capture_output=True).returncode, 0, out)
            pictures[name] = Image.open(out).convert("L")
            self.assertEqual(pictures[name].size, SIZE)

        def mean(name, x0, x1, y0, y1):  # over a box given in fractions of the picture
            w, h = SIZE
            px = pictures[name].load()
            values = [px[x, y] for x in range(int(x0 * w), int(x1 * w)) for y in range(int(y0 * h), int(y1 * h))]
            return sum(values) / len(values)

        beam = (0.8, 0.9, 0.15, 0.55)  # the cone between the ceiling and its pool, at the right
        self.assertGreater(mean("cobalt", *beam), mean("cobalt-clear", *beam) + 15)
        under_window = (0.0, 0.25, 0.8, 0.88)  # the floor at the front left
        self.assertGreater(mean("cobalt", *under_window), 100)
        self.assertGreater(mean("cobalt", *under_window), 2 * mean("cobalt-shuttered", *under_window))
        # The room's tone, "brighten up", lifts what the plain picture leaves dark.
        out = self.render("cobalt", "raytrace", "cobalt-toned.png", "--tone-map", "brighten up")
        self.assertEqual(subprocess.run(["pngcheck", "-q", out], capture_output=True).returncode, 0, out)
        plain, toned = list(pictures["cobalt"].getdata()), list(Image.open(out).convert("L").getdata())
        dark = [i for i, v in enumerate(plain) if v < 40]
        self.assertGreater(len(dark), len(plain) // 10)
        self.assertGreater(sum(toned[i] for i in dark), 3 * sum(plain[i] for i in dark))

    def test_the_final_gather_keeps_the_direct_light_of_every_light_kind(self):
        # Area panel, area-sky windows, a line-goniometric tube, a measured
        # downlight and a spot: the gather adds its bounce to what the ray
        # tracer draws; on the open area-light scene the bounce is small.
        mean = lambda path: sum(Image.open(path).convert("L").getdata()) / (SIZE[0] * SIZE[1])
        names = ["area-light", "window-tube", "cobalt", "cobalt-clear", "cobalt-shuttered"]
        if os.environ.get("VELUM_QUICK"): names = names[:3]  # one scene of each kind of light
        for name in names:
            with self.subTest(scene=name):
                traced = mean(self.render(name, "raytrace", name + "-traced.png"))
                gathered = mean(self.render(name, "final-gather", name + "-gathered.png"))
                self.assertGreater(traced, 20)
                self.assertGreaterEqual(gathered, 0.9 * traced, f"{gathered:.1f} against the ray tracer's {traced:.1f}")
                if name == "area-light":
                    self.assertLessEqual(gathered, 1.1 * traced)
        # The ground under the panel (left of the sphere), lit by the panel alone.
        w, h = SIZE
        box = (int(0.05 * w), int(0.7 * h), int(0.3 * w), int(0.9 * h))
        under = lambda path: sum(Image.open(path).convert("L").crop(box).getdata()) / ((box[2] - box[0]) * (box[3] - box[1]))
        traced, gathered = under(self.path("area-light-traced.png")), under(self.path("area-light-gathered.png"))
        self.assertGreater(traced, 60)
        self.assertLess(abs(gathered - traced), 0.1 * traced, f"{gathered:.1f} against {traced:.1f}")

    def test_the_abuffer_rings_no_outline_in_black(self):
        # Pixels next to the plain background that are (nearly) black: at an
        # object's outline the A-buffer used to leave dozens where the
        # edges passed through a pixel without covering a sample of it.
        def black_by_background(path):
            w, h, px = rgb(path)
            bg = px[0, 0]
            return sum(1 for y in range(1, h - 1) for x in range(1, w - 1)
                       if max(px[x, y]) <= 12 and px[x, y] != bg
                       and any(px[x + i, y + j] == bg for i, j in ((1, 0), (-1, 0), (0, 1), (0, -1))))
        for scene_name in ("first-image", "three-lights", "five-lights"):
            with self.subTest(scene=scene_name):
                traced = black_by_background(self.render(scene_name, "raytrace", "r.png", "-s", "320x240"))
                buffered = black_by_background(self.render(scene_name, "abuffer", "a.png", "-s", "320x240"))
                self.assertLessEqual(buffered, traced + 2)


class NoBlankPicture(Scratch):
    def test_a_picture_that_shows_nothing_of_a_lit_scene_is_not_written_as_one(self):
        """Scenes the ray tracer draws lit, by renderers that drew them in one
        colour, or dark, and said "wrote": the fixed GL path lights by no
        area, sky or goniometric light, the GPU programs by no area or sky
        light, and the line, dot and ink styles draw black marks on the scene's
        background as their paper, which is black here (the Cobalt rooms' haze
        still showing the spot's beam). Either the picture shows the scene
        (more than one colour, its mean at least a fifth of the ray tracer's),
        or a GL picture says which of the scene's lights it lacks, or the render
        fails saying why, leaving no file."""
        cases = [("cobalt", "realtime"), ("cobalt-clear", "realtime"), ("cobalt-shuttered", "realtime"),
                 ("cobalt", "sketch-hatch"), ("cobalt", "sketch-stipple"), ("cobalt-quartz", "sketch-rough-pencil"),
                 ("cornell-box", "sketch-hand-drawn"), ("cornell-box", "sketch-ink-print"),
                 ("slate-masks", "sketch-lines-and-shadow"), ("cobalt-environment", "sketch-hatch"),
                 ("cobalt", "sketch-hand-drawn"), ("cobalt", "sketch-ink-print"), ("cobalt-shuttered", "sketch-ink-print"),
                 ("cobalt", "realtime-programs"), ("cobalt-clear", "realtime-programs")]
        if os.environ.get("VELUM_QUICK"): cases = cases[::3]  # the GL and each kind of style
        for name, renderer in cases:
            with self.subTest(scene=name, renderer=renderer):
                traced = Image.open(self.render(name, "raytrace", name + ".png")).convert("L")
                lit = sum(traced.getdata()) / (SIZE[0] * SIZE[1])
                self.assertGreater(lit, 20)
                out = self.path(f"{name}-{renderer}.png")
                rc, _, stderr = run(scene(name), "-j", "2", "-s", "%dx%d" % SIZE, "-r", renderer, "-o", out)
                if rc == 0:
                    image = Image.open(out).convert("L")
                    self.assertGreater(len(image.getcolors(SIZE[0] * SIZE[1])), 1, "one colour all over")
                    if sum(image.getdata()) / (SIZE[0] * SIZE[1]) < 0.2 * lit:
                        self.assertTrue(renderer.startswith("realtime"), "a dark sketch written")
                        self.assertRegex(stderr, f"velum_render: {renderer}: the (fixed GL|GPU programs') path does not "
                                                 "draw the scene's lights \"panel\" \\(area\\), \"window\" \\(area sky\\): "
                                                 "the picture lacks their light")
                else:
                    self.assertEqual(rc, 1, stderr)
                    self.assertRegex(stderr, f"velum_render: rendering .*{name}.kga: {renderer} (drew|would draw) a blank "
                                             "picture: .+")
                    self.assertFalse(os.path.exists(out))
                    self.assertEqual([f for f in os.listdir(self.folder) if f.startswith(".")], [])
        # The checks keep the pictures that show something: dark ink prints
        # whose gaps show the background, grey pencil on black.
        for name, renderer in (("five-lights", "realtime"), ("first-image", "sketch-hatch"),
                               ("window-tube", "sketch-ink-print"), ("five-lights", "sketch-ink-print"),
                               ("cobalt", "sketch-soft-pencil")):
            with self.subTest(scene=name, renderer=renderer):
                self.render(name, renderer, f"{name}-{renderer}.png")


class Signals(Scratch):
    def test_a_signal_during_a_render_leaves_no_file_and_an_earlier_output_intact(self):
        out = self.path("kept.png")
        self.assertEqual(run(scene("first-image"), "-q", "-s", "32x24", "-o", out)[0], 0)
        kept = open(out, "rb").read()
        for sent in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sent.name):
                p = subprocess.Popen([PROGRAM, scene("first-image"), "-s", "1200x900", "-j", "1", "-o", out],
                                     stderr=subprocess.PIPE, text=True)
                self.assertIn("%", p.stderr.readline())
                p.send_signal(sent)
                rest = p.stderr.read()
                self.assertEqual(p.wait(timeout=60), 128 + sent, rest)
                self.assertIn("interrupted: nothing written", rest)
                self.assertEqual(os.listdir(self.folder), ["kept.png"], "no temporary file beside the output")
                self.assertEqual(open(out, "rb").read(), kept)


if __name__ == "__main__":
    named = sys.argv[3:]
    if not named and os.environ.get("VELUM_TABLE_SAMPLE"):  # CI's sanitizer sample: every renderer, the table's rows aside
        named = ["EveryRenderer"]
    if not named and OCTREE:  # the pictures the ray core draws; the command's own faults are the default run's
        named = ["EveryRenderer.test_every_scene_with_every_renderer",
                 "EveryRenderer.test_radiosity_bleeds_the_walls_colour_onto_the_floor", "RenderStyles",
                 "AgainstTheRayTracer"]
    unittest.main(argv=[sys.argv[0], "-v"] + named)  # then the tests to run, if named
