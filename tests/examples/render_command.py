#!/usr/bin/env python3
"""render_command.py VELUM_RENDER PNGCHECK SCENES: velum_render as a user
runs it, from outside: its command line against the exit code and the first
line of standard error, its progress and quiet modes, an interrupt, damaged
session files, and the first-image scene's picture (SCENES/first-image.kga),
held to the PNG format by pngcheck and read back here with zlib and the
format's own filters, so that nothing of ours decodes them; and the
five-lights and three-lights-spot scenes' light and shadows where their
geometry puts them. Every
renderer on every scene is render_table.py's."""
import os, shutil, signal, struct, subprocess, sys, tempfile, time, unittest, zlib

PROGRAM, PNGCHECK, SCENES = sys.argv[1:4]
FIRST = os.path.join(SCENES, "first-image.kga")
SKY = (51, 77, 128)  # the first-image scene's plain background, 0.2 0.3 0.5


def run(*args, cwd=None, timeout=120):
    p = subprocess.run([PROGRAM, *args], capture_output=True, text=True, cwd=cwd, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def first_line(text):
    return text.splitlines()[0] if text else ""


def read_png(path):
    """(width, height, rows of RGB triples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f: data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, idat, header = 8, b"", None
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR": header = struct.unpack(">IIBBBBB", body)
        if kind == b"IDAT": idat += body
        at += 12 + size
    width, height, depth, colour = header[:4]
    assert depth == 8, header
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
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def project(p, width, height, eye, target, fov):
    """The pixel of world point p through the scene builder's pinhole (up is +y)."""
    import math
    sub = lambda a, b: [x - y for x, y in zip(a, b)]
    dot = lambda a, b: sum(x * y for x, y in zip(a, b))
    unit = lambda a: [x / math.sqrt(dot(a, a)) for x in a]
    cross = lambda a, b: [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
    forward = unit(sub(target, eye))
    right = unit(cross(forward, [0, 1, 0]))
    up = cross(right, forward)
    d = sub(p, eye)
    depth, scale = dot(d, forward), height / 2 / math.tan(math.radians(fov / 2))
    return int(width / 2 + dot(d, right) / depth * scale), int(height / 2 - dot(d, up) / depth * scale)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velum-render-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def left_behind(self):
        return sorted(os.listdir(self.folder))


class CommandLine(Scratch):
    def test_usage_errors_and_failures(self):
        unwritable = self.path("locked")
        os.mkdir(unwritable, 0o500)
        truncated, flipped = self.path("truncated.kga"), self.path("flipped.kga")
        whole = open(FIRST, "rb").read()
        open(truncated, "wb").write(whole[:len(whole) // 3])
        bits = bytearray(whole)
        for at in range(64, len(bits), 997): bits[at] ^= 0x5A  # every 997th byte from the header on
        open(flipped, "wb").write(bytes(bits))
        out = self.path("out.png")
        cases = [  # arguments, exit code, the start of standard error's first line
            (["--help"], 0, ""),
            (["-h"], 0, ""),
            (["--frobnicate"], 2, "velum_render: unknown option '--frobnicate'"),
            (["-x", FIRST], 2, "velum_render: unknown option '-x'"),
            (["--size", "640x"], 2, "velum_render: bad size '640x' for '--size'"),
            (["--size", "0x480"], 2, "velum_render: bad size '0x480' for '--size'"),
            (["--size", "640x480x2"], 2, "velum_render: bad size '640x480x2' for '--size'"),
            (["-s", "16385x10"], 2, "velum_render: bad size '16385x10' for '-s'"),
            (["-j", "0"], 2, "velum_render: bad thread count '0' for '-j'"),
            (["-o"], 2, "velum_render: option '-o' needs a value"),
            (["--quiet=yes"], 2, "velum_render: option '--quiet' takes no value"),
            ([FIRST, "extra.kga"], 2, "velum_render: unexpected argument 'extra.kga'"),
            ([FIRST, "-o", self.path("x.gif")], 1, "velum_render: " + self.path("x.gif") + ": no image driver writes .gif"),
            ([FIRST, "-o", self.path("x")], 1, "velum_render: " + self.path("x") + ": no extension"),
            ([FIRST, "-r", "povray", "-o", out], 2, "velum_render: povray: no such renderer"),
            ([FIRST, "-o", os.path.join(unwritable, "x.png")], 1, "velum_render: " + unwritable + ": Permission denied"),
            ([FIRST, "-o", "/nonexistent/dir/x.png"], 1, "velum_render: /nonexistent/dir: No such file or directory"),
            ([FIRST, "-o", "/proc/x.png"], 1, "velum_render: /proc/x.png: the folder /proc takes no new files"),
            ([self.path("missing.kga"), "-o", out], 1,
             "velum_render: " + self.path("missing.kga") + ": No such file or directory"),
            ([truncated, "-o", out], 1, "velum_render: " + truncated + ": not a session file, or a damaged one"),
            ([flipped, "-o", out], 1, "velum_render: " + flipped + ": "),
            ([FIRST, "-v", "nowhere", "-o", out], 2,
             "velum_render: nowhere: the session " + FIRST + " has no view of that name (its views: \"camera\")"),
        ]
        if os.geteuid() == 0:  # root writes anywhere: the locked folder proves nothing then
            cases = [c for c in cases if unwritable not in " ".join(c[0])]
        for args, code, start in cases:
            with self.subTest(args=args):
                began = time.monotonic()
                rc, stdout, stderr = run(*args)
                self.assertEqual(rc, code, stderr)
                self.assertTrue(first_line(stderr).startswith(start), f"{first_line(stderr)!r} for {args}")
                if code == 1 or args[1:2] == ["-r"]:
                    self.assertEqual(len(stderr.splitlines()), 1, f"one line, no render started: {stderr!r}")
                    self.assertNotIn("%", stderr, "no renderer ran")
                    self.assertLess(time.monotonic() - began, 30)
                if code == 0:
                    self.assertIn("usage: velum_render [options] [SESSION]", stdout)
        self.assertFalse(os.path.exists(out), "no failing run leaves an output")
        self.assertEqual(self.left_behind(), ["flipped.kga", "locked", "truncated.kga"])

    def test_the_unknown_extension_lists_the_drivers_that_exist(self):
        rc, _, stderr = run(FIRST, "-o", self.path("x.gif"))
        self.assertEqual(rc, 1)
        self.assertRegex(first_line(stderr), r"\(the drivers write (\.\w+, )*\.png(, \.\w+)*\)$")

    def test_version_and_renderer_list(self):
        rc, stdout, _ = run("--version")
        self.assertEqual(rc, 0)
        self.assertRegex(stdout, r"^velum_render: engine version .+ \(0x[0-9a-f]{8}\), build ")
        rc, stdout, _ = run("--list-renderers")
        self.assertEqual(rc, 0)
        names = [line.split()[0] for line in stdout.splitlines()]
        self.assertIn("raytrace", names)
        self.assertEqual(len(names), len(set(names)))




class Pictures(Scratch):
    def render(self, name, *args):
        out = self.path(name)
        rc, _, stderr = run(FIRST, "-q", "-o", out, *args)
        self.assertEqual((rc, stderr), (0, ""))
        subprocess.run([PNGCHECK, "-q", out], check=True)
        return read_png(out)

    def test_the_first_image_shows_its_scene(self):
        width, height, rows = self.render("first.png", "-s", "160x120")
        self.assertEqual((width, height), (160, 120))
        umask = os.umask(0)
        os.umask(umask)
        mode = os.stat(self.path("first.png")).st_mode & 0o777
        self.assertEqual(mode, 0o666 & ~umask, "the picture has a plain file's mode, not the temporary file's")
        px = lambda x, y: rows[y][x]
        sky, sphere, shadow, ground = px(80, 8), px(80, 54), px(62, 71), px(20, 110)
        self.assertEqual(px(0, 0), SKY)
        self.assertTrue(sphere[0] > 2 * max(sphere[1:]) and sphere[0] > 100, f"the sphere is red: {sphere}")
        lit, far = px(86, 46), px(72, 62)
        self.assertGreater(sum(lit), sum(far) + 30, "the sphere's side towards the light is brighter")
        self.assertTrue(sum(ground) > 3 * 90 and abs(ground[0] - ground[2]) < 20, f"lit grey ground: {ground}")
        self.assertLess(sum(shadow), sum(ground) / 3, f"the sphere's shadow {shadow} beside {ground}")
        mirror_sky, mirror_ground, mirror_red = px(117, 56), px(120, 66), px(114, 56)
        self.assertGreater(mirror_sky[2], mirror_sky[0] + 30, f"the mirror shows the sky: {mirror_sky}")
        self.assertGreater(sum(mirror_ground), 3 * 80, f"the mirror shows the ground: {mirror_ground}")
        self.assertGreater(mirror_red[0], 2 * max(mirror_red[1:]), f"the mirror shows the red sphere: {mirror_red}")

    def test_one_thread_and_four_make_the_same_file(self):
        one, four = self.path("one.png"), self.path("four.png")
        self.assertEqual(run(FIRST, "-q", "-s", "64x48", "-j", "1", "-o", one)[0], 0)
        self.assertEqual(run(FIRST, "-q", "-s", "64x48", "-j", "4", "-o", four)[0], 0)
        self.assertEqual(open(one, "rb").read(), open(four, "rb").read())

    def test_the_second_scene_and_a_named_view(self):
        three = os.path.join(SCENES, "three-lights.kga")
        front, above = self.path("front.png"), self.path("above.png")
        for args in ([three, "-s", "80x60", "-o", front], [three, "-v", "above", "-s", "80x80", "-o", above]):
            rc, _, stderr = run("-q", *args)
            self.assertEqual((rc, stderr), (0, ""))
        self.assertEqual(read_png(front)[:2], (80, 60))
        width, height, rows = read_png(above)
        self.assertEqual((width, height), (80, 80), "the named view, not the current one")
        # From above, the torus read from the mesh file is a gold ring around
        # a hole that shows the ground.
        gold = [(x, y) for y in range(height) for x in range(width)
                if rows[y][x][0] > 1.5 * rows[y][x][2] + 20 and rows[y][x][1] > rows[y][x][2]]
        self.assertGreater(len(gold), 200)
        xs, ys = [x for x, _ in gold], [y for _, y in gold]
        cx, cy = (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
        self.assertNotIn((cx, cy), gold, "the ring's middle is a hole")
        self.assertIn((cx, min(ys) + 2), gold)


class FiveLights(Scratch):
    """The five-lights scene (SCENES/five-lights.kga) as velum_make_scenes
    builds it: a box 1.2 on a side standing on y = 0 over the origin; a spot
    at (0, 6, 0) looking straight down with a 60 degree cone fading over its
    outer 5 degrees; a distant light from (-3, 4, 2) towards the origin; a
    point light at (3, 5, 4); ambient and eye lights; the camera at
    (1.5, 4.5, 9) looking at (0.3, 0.4, 0), up +y, 45 degrees vertically.
    Pixels come from those figures, not from a picture."""
    EYE, TARGET, FOV = (1.5, 4.5, 9.0), (0.3, 0.4, 0.0), 45.0
    SPOT_HEIGHT, CONE, DELTA = 6.0, 60.0, 5.0
    SUN = (-3.0, 4.0, 2.0)  # towards the origin
    HALF = 0.6

    def pixel(self, p, width, height):
        return project(p, width, height, self.EYE, self.TARGET, self.FOV)

    def in_sun_shadow(self, x, z):
        """Whether the ray from ground point (x, 0, z) towards the distant light meets the box."""
        lo, hi = 0.0, float("inf")
        for start, step, low, high in ((x, self.SUN[0], -self.HALF, self.HALF), (0.0, self.SUN[1], 0.0, 2 * self.HALF),
                                       (z, self.SUN[2], -self.HALF, self.HALF)):
            a, b = (low - start) / step, (high - start) / step
            lo, hi = max(lo, min(a, b)), min(hi, max(a, b))
        return lo < hi

    def test_the_spots_pool_and_the_suns_shadow_fall_where_the_geometry_puts_them(self):
        import math
        out = self.path("five.png")
        rc, _, stderr = run(os.path.join(SCENES, "five-lights.kga"), "-q", "-s", "320x240", "-o", out)
        self.assertEqual((rc, stderr), (0, ""))
        subprocess.run([PNGCHECK, "-q", out], check=True)
        width, height, rows = read_png(out)
        ground = lambda x, z: sum(rows[self.pixel((x, 0, z), width, height)[1]][self.pixel((x, 0, z), width, height)[0]])
        # Along the ground towards the camera (no shadow there), the spot's
        # light ends between the radii of its inner and outer cone.
        inner = self.SPOT_HEIGHT * math.tan(math.radians(self.CONE / 2 - self.DELTA))
        outer = self.SPOT_HEIGHT * math.tan(math.radians(self.CONE / 2))
        radii = [1.5 + 0.1 * i for i in range(31)]  # 1.5 to 4.5
        levels = [ground(0, r) for r in radii]
        steps = [levels[i] - levels[i + 1] for i in range(len(levels) - 1)]
        fall = max(range(len(steps)), key=lambda i: steps[i])
        self.assertTrue(inner - 0.15 <= radii[fall] <= outer + 0.15, f"the pool ends at {radii[fall]:.2f}: {levels}")
        self.assertGreater(ground(0, inner - 0.3), ground(0, outer + 0.3) + 90, "inside the cone is brighter")
        self.assertLess(abs(ground(0, outer + 0.3) - ground(0, outer + 1.0)), 30, "outside, the spot adds nothing")
        # The box's shadow under the distant light: a point inside it against
        # one beyond its far edge, both well inside the spot's pool.
        shadowed, lit = (1.0, -0.5), (2.2, -0.5)
        self.assertTrue(self.in_sun_shadow(*shadowed) and not self.in_sun_shadow(*lit))
        self.assertLess(ground(*shadowed), ground(*lit) - 60, "the distant light's shadow")
        self.assertGreater(ground(*shadowed), 3 * 40, "the other lights still reach the shadow")
        # Parallel rays: the shadow's far edge is the box's top edge moved
        # along the light's direction, the same offset at every z. The edge
        # comes from the light's shadow map, so it is soft: rays traced to
        # the light would step from shadow to light within one pixel.
        edge = self.HALF - 2 * self.HALF * self.SUN[0] / self.SUN[1]  # x where the top's far edge lands
        for z in (-0.9, -0.3):
            with self.subTest(z=z):
                self.assertTrue(self.in_sun_shadow(edge - 0.25, z) and not self.in_sun_shadow(edge + 0.25, z))
                dark, light = ground(edge - 0.4, z), ground(edge + 0.4, z)
                self.assertLess(dark, light - 60, "the shadow's edge")
                across = {self.pixel((edge - 0.4 + 0.02 * i, 0, z), width, height) for i in range(41)}
                between = [p for p in across if dark + 20 < sum(rows[p[1]][p[0]]) < light - 20]
                self.assertGreaterEqual(len(between), 3, f"a penumbra, not a step: {sorted(between)}")


    def test_the_real_time_renderers_draw_the_suns_shadow_from_its_map(self):
        # The GL draws the lights' shadows from maps, rendered in images of
        # their own that are no pictures: the file holds the frame (it held
        # the first map's black image), lit and coloured once, with the
        # box's shadow under the distant light, by the fixed path's shadow
        # passes and by the GPU programs' shadow samplers alike.
        shadowed, lit = (1.0, -0.5), (2.2, -0.5)
        for renderer in ("realtime", "realtime-programs"):
            with self.subTest(renderer=renderer):
                out = self.path(renderer + ".png")
                rc, _, stderr = run(os.path.join(SCENES, "five-lights.kga"), "-q", "-r", renderer, "-s", "160x120",
                                    "-o", out)
                self.assertEqual((rc, stderr), (0, ""))
                width, height, rows = read_png(out)
                ground = lambda x, z: sum(rows[self.pixel((x, 0, z), width, height)[1]][self.pixel((x, 0, z), width,
                                                                                                       height)[0]])
                self.assertGreater(ground(*lit), 3 * 40, "the ground is lit, not a black frame")
                self.assertLess(ground(*shadowed), ground(*lit) - 30, "the distant light's shadow")


class ThreeLightsSpot(Scratch):
    """three-lights-spot.kga: its top light a spot from (0, 8, -2) at the
    origin, 60 degrees wide, with shadows from its map; the sphere of
    radius 0.8 at (1.6, 0.8, -0.4). The spot's ray through the sphere's
    centre meets the ground at (1.78, 0, -0.22); at (3, 0, -0.22) the ray
    passes the sphere 1.03 from its centre, and neither point is in the
    point lights' shadows."""
    EYE, TARGET, FOV = (0.0, 2.5, 6.5), (0.0, 0.6, 0.0), 45.0

    def test_the_spot_shadows_the_ground_behind_the_sphere_from_its_map(self):
        # The fixed GL path lights at the vertices, and the ground's are
        # outside the cone: the spot's pool (and so its shadow) is the
        # ray tracer's and the GPU programs'.
        shadowed, lit = (1.78, 0.0, -0.22), (3.0, 0.0, -0.22)
        for renderer in ("raytrace", "realtime-programs"):
            with self.subTest(renderer=renderer):
                out = self.path(renderer + ".png")
                rc, _, stderr = run(os.path.join(SCENES, "three-lights-spot.kga"), "-q", "-r", renderer,
                                    "-s", "320x240", "-o", out)
                self.assertEqual((rc, stderr), (0, ""))
                width, height, rows = read_png(out)
                at = lambda p: sum(rows[project(p, width, height, self.EYE, self.TARGET, self.FOV)[1]]
                                   [project(p, width, height, self.EYE, self.TARGET, self.FOV)[0]])
                self.assertLess(at(shadowed), at(lit) - 60, f"the spot's shadow: {at(shadowed)} against {at(lit)}")


class Progress(Scratch):
    def test_progress_lines_rise_to_100_and_quiet_is_silent(self):
        out = self.path("p.png")
        rc, stdout, stderr = run(FIRST, "-s", "96x72", "-o", out)
        self.assertEqual(rc, 0, stderr)
        percents = [int(line.split("%")[0].split()[-1]) for line in stderr.splitlines() if "%" in line]
        self.assertGreaterEqual(len(percents), 3, stderr)
        self.assertEqual(percents, sorted(set(percents)), "increasing")
        self.assertEqual(percents[-1], 100)
        self.assertTrue(all(line.startswith("velum_render: raytrace ") for line in stderr.splitlines() if "%" in line))
        rc, stdout, stderr = run(FIRST, "-q", "-s", "96x72", "-o", out)
        self.assertEqual((rc, stdout, stderr), (0, "", ""))

    def test_on_a_terminal_the_bar_is_redrawn_in_place(self):
        import pty
        out = self.path("t.png")
        leader, follower = pty.openpty()
        p = subprocess.Popen([PROGRAM, FIRST, "-s", "96x72", "-o", out], stderr=follower, stdout=subprocess.DEVNULL)
        os.close(follower)
        text = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal closed with the program
                break
            if not chunk: break
            text += chunk
        self.assertEqual(p.wait(timeout=60), 0)
        os.close(leader)
        frames = text.decode().replace("\r\n", "\n").split("\r")
        self.assertGreaterEqual(len(frames), 3, "one line drawn over and over")
        self.assertRegex(frames[-1], r"^raytrace \[=+\] 100%")
        self.assertNotIn("\n", "".join(frames[1:-1]), "no new line before the end")

    def test_an_interrupt_after_the_first_report_writes_nothing(self):
        out = self.path("big.png")
        p = subprocess.Popen([PROGRAM, FIRST, "-s", "1200x900", "-j", "1", "-o", out], stderr=subprocess.PIPE, text=True)
        first = p.stderr.readline()
        self.assertIn("%", first)
        p.send_signal(signal.SIGINT)
        rest = p.stderr.read()
        self.assertEqual(p.wait(timeout=60), 130, first + rest)
        self.assertIn("interrupted: nothing written", rest)
        self.assertEqual(self.left_behind(), [], "no picture and no temporary file")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
