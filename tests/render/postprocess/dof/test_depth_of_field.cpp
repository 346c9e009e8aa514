// The "depth of field" post-process through the post-process list: its
// registration, the sharp zone and the diagnostics of its lens arguments,
// a constant-depth plane against an outside correlation with the Gaussian
// disc, the in-focus copy, the radius clamp, the output bits on an image of
// varied depth, and a slanted checkerboard whose edge widths, row by row,
// follow the thin-lens circle of confusion as POV-Ray's focal blur of the
// same plane does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "first_image_scene.h"
#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/gl_support.h"
#include "render/postprocess/dof/slanted_checkerboard.h"
#include "render/postprocess/postprocess_fixture.h"
#include "support/povray_scene.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"
#include "system/kit/cells.h"

namespace {

// Uniform slots the tests read.
constexpr int kNearStop = 6, kNearStopSqr = 7, kFarStop = 8, kFarStopSqr = 9, kImageDistance = 10, kDiscs = 18;
constexpr int kFocal = 0, kScale = 31;

class DepthOfFieldTest : public postprocess_test::PostprocessFixture {
 protected:
  void SetUp() override {
    PostprocessFixture::SetUp();
    KtData off = kv_cell_boolean(KI_TRUE);  // no run shows its buffer on a driver
    KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);
  }
  // A buffer of colour (and alpha) with a depth plane of squared distances.
  KtScreenBuffer Buffer(KtNat32 w, KtNat32 h, const std::vector<float> &rgb, const std::vector<float> &depth,
                        const std::vector<float> &alpha = {}) {
    KtScreenBuffer b = KiScreenBufferCreate();
    KtNat32 size[2] = {w, h};
    const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    EXPECT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    EXPECT_EQ(KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_DEPTH |
                                                (alpha.empty() ? 0 : KI_SCREEN_BUFFER_ALPHA)),
              0u);
    const size_t n = alpha.empty() ? 4 : 5;
    std::vector<float> row(size_t(w) * n);
    for (KtNat32 y = 0; y < h; ++y) {
      for (KtNat32 x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        float *p = &row[x * n];
        std::copy_n(&rgb[i * 3], 3, p);
        if (!alpha.empty()) p[3] = alpha[i];
        p[n - 1] = depth[i];
      }
      EXPECT_EQ(alpha.empty() ? KiScreenBufferSetScanRGBZFloat(b, y, row.data())
                              : KiScreenBufferSetScanRGBAZFloat(b, y, row.data()),
                0u);
    }
    buffers_.push_back(b);
    return b;
  }
  // A "depth of field" with these float arguments.
  KtShader Lens(std::initializer_list<std::pair<const char *, float>> args) {
    KtShader s = Make("depth of field");
    for (const auto &[name, value] : args) Set(s, name, kv_cell_float(value));
    return s;
  }
  KtStatus Run(KtShader s, KtScreenBuffer b) { return PostprocessFixture::Run({s}, b); }
  static float Slot(KtShader s, int i) {
    return static_cast<KtShaderData *>(KiShaderGetData(s))->uniforms[i].value.f32;
  }
  // A perspective view down -z from the origin.
  static void View(KtNat32 w, KtNat32 h, double fov, double near_clip, double far_clip) {
    const KtPoint from = {0, 0, 0}, to = {0, 0, -1};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, 2, fov), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, near_clip, far_clip), 0u);
  }

};

TEST_F(DepthOfFieldTest, RegistersWithItsArgumentsAndAsksForTheDepthRender) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_POSTPROCESS, "depth of field"));
  KtShader s = Lens({});
  KtNat32 cls = 0, count = 0;
  const char *name = nullptr;
  const char *const *args = nullptr;
  ASSERT_EQ(KiShaderEnquire(s, &cls, &name, &count, &args), 0u);
  const char *const names[] = {"focal length", "aperture",  "focus plane",       "near focus", "far focus",
                               "near blur",    "far blur", "ignore background", "units"};
  ASSERT_GE(count, 9u);
  for (KtNat32 i = 0; i < 9; ++i) EXPECT_STREQ(args[i], names[i]);
  auto *d = static_cast<KtShaderData *>(KiShaderGetData(s));
  EXPECT_EQ(KvShaderDataGetMode(d), 0x23);
  EXPECT_EQ(d->flags[3], 35u | 0x100u) << "the load entry asks for the depth companion";
  EXPECT_EQ(d->uniform_count, 35u);
}

// The defaults (50 mm, f/5.6, focus 9): the hyperfocal distance H = f^2 / (N c)
// with the circle c = 1e-3 f gives the near stop u H / (H + u) ~ 4.482, and
// no far stop as H < u; the far side reports that it blurs nothing.
TEST_F(DepthOfFieldTest, DefaultZoneAndTheLimitCases) {
  View(16, 16, 40, 0.1, 100);
  const size_t n = 16 * 16;
  KtScreenBuffer b = Buffer(16, 16, std::vector<float>(n * 3, 0.5f), std::vector<float>(n, 36.0f));
  velum_test::DiagnosticRecorder recorder;
  KtShader s = Lens({});
  ASSERT_EQ(Run(s, b), 0u);
  const double H = 0.05 / 5.6 / 0.001, near = 9 * H / (H + 9);
  EXPECT_NEAR(near, 4.482, 5e-4);
  EXPECT_NEAR(Slot(s, kNearStop), near, 1e-5 * near);
  EXPECT_NEAR(Slot(s, kNearStopSqr), near * near, 1e-5 * near * near);
  EXPECT_EQ(Slot(s, kFarStopSqr), 1e20f);
  EXPECT_EQ(Slot(s, kFarStop), 1e10f);
  EXPECT_EQ(recorder.With(807).size(), 1u);
  EXPECT_EQ(recorder.With(808).size(), 0u);
  // Everything at distance 6 lies in the zone: written as it was (up to rounding).
  for (float v : Read(b, 16, 16)) EXPECT_NEAR(v, 0.5f, 1e-6f);

  const struct {
    std::initializer_list<std::pair<const char *, float>> args;
    KtInt32 diagnostic;  // 0: runs
    double near_sqr, far_sqr, focus;
  } cases[] = {
      {{{"near focus", 3}, {"far focus", 12}}, 0, 9, 144, 2 * 3 * 12 / 15.0},
      {{{"near focus", 12}, {"far focus", 3}}, 796, 0, 0, 0},
      {{{"near focus", 9}}, 802, 0, 0, 0},
      {{{"far focus", 9}}, 803, 0, 0, 0},
      {{{"far focus", 20}}, 0, -1, 400, 9},
      {{{"focal length", 0}}, 794, 0, 0, 0},
      {{{"focal length", 10000}}, 805, 0, 0, 0},
      {{{"focal length", 5000}, {"near focus", 4}}, 804, 0, 0, 0},
      {{{"near blur", 0}, {"far blur", 0}}, 0, near * near, 1e20, 9},
      {{{"units", 0}}, 801, 0, 0, 0},
  };
  for (const auto &c : cases) {
    KtShader lens = Lens(c.args);
    recorder.Seen().clear();
    const KtStatus st = Run(lens, b);
    if (c.diagnostic) {
      EXPECT_EQ(st, KI_STATUS_BAD_ARGUMENT) << c.diagnostic;
      EXPECT_EQ(recorder.With(c.diagnostic).size(), 1u) << c.diagnostic;
      continue;
    }
    ASSERT_EQ(st, 0u) << c.args.begin()->first;
    if (c.near_sqr >= 0) {
      EXPECT_NEAR(Slot(lens, kNearStopSqr), c.near_sqr, 1e-5 * c.near_sqr);
    }
    EXPECT_NEAR(Slot(lens, kFarStopSqr), c.far_sqr, 1e-5 * c.far_sqr);
    const double f = Slot(lens, kFocal), v = Slot(lens, kImageDistance);
    EXPECT_NEAR(v * f / (v - f), c.focus, 1e-3) << "the distance in focus";
  }
  // No depth plane: 824 and nothing written.
  KtScreenBuffer flat = KiScreenBufferCreate();
  buffers_.push_back(flat);
  KtNat32 size[2] = {4, 4};
  const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  ASSERT_EQ(KiScreenBufferSetControl(flat, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(flat, KI_SCREEN_BUFFER_RGB), 0u);
  recorder.Seen().clear();
  EXPECT_EQ(Run(Lens({}), flat), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(824).size(), 1u);
}

// A far clip of 10^6 scales every distance by 0.1: the radii in pixels stay
// those of the unscaled geometry.
TEST_F(DepthOfFieldTest, FarClipOutOfRangeScalesTheDistances) {
  const KtNat32 w = 24, h = 24;
  std::vector<float> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float((i / 3 % w + i / 3 / w) % 4) / 3;
  const std::vector<float> depth(size_t(w) * h, 1.3f * 1.3f);
  std::vector<float> out[2];
  for (int i = 0; i < 2; ++i) {
    View(w, h, 40, 0.1, i ? 1e6 : 100);
    KtShader s = Lens({{"aperture", 1}});
    ASSERT_EQ(Run(s, Buffer(w, h, rgb, depth)), 0u);
    EXPECT_NEAR(Slot(s, kScale), i ? 0.1f : 1.0f, 1e-7f);
    out[i] = Read(buffers_.back(), w, h);
  }
  for (size_t i = 0; i < out[0].size(); ++i) ASSERT_NEAR(out[0][i], out[1][i], 1e-4f) << i;
  EXPECT_NE(out[0], rgb);
}

// A plane at one distance: the output equals scipy's correlation of the
// sharp image with the normalised Gaussian disc of the thin-lens radius
// index, built in the script from the disc's own rules (whose half-widths
// for radii 1 to 4 the script checks first), in the interior to 1e-4; the
// alpha plane blurs alike.
TEST_F(DepthOfFieldTest, ConstantDepthEqualsACorrelationWithTheGaussianDisc) {
  if (!velum_test::Shell("/usr/bin/python3 -c 'import scipy.ndimage'").empty()) GTEST_SKIP() << "no scipy";
  const KtNat32 w = 40, h = 32;
  const double fov = 40, d = 1.15;
  View(w, h, fov, 0.1, 100);
  const double pixels = h / (2 * std::tan(fov / 2 * M_PI / 180));
  const double r = velum_test::ThinLensCircle(0.05, d, 9, pixels);  // 50 mm at f/1
  const int n = int(r + 1);
  ASSERT_GT(r - std::floor(r), 0.1) << "a radius clear of the next index";
  std::vector<float> rgb(size_t(w) * h * 3), alpha(size_t(w) * h);
  unsigned seed = 12345;
  for (float &v : rgb) v = float((seed = seed * 1103515245u + 12345u) >> 28) / 15;  // levels 1/15 apart
  for (float &v : alpha) v = float((seed = seed * 1103515245u + 12345u) >> 29) / 7;
  KtScreenBuffer b = Buffer(w, h, rgb, std::vector<float>(size_t(w) * h, float(d * d)), alpha);
  ASSERT_EQ(Run(Lens({{"aperture", 1}}), b), 0u);
  const std::vector<float> got = Read(b, w, h, true);

  const std::string in = velum_test::TempName("dof_in.txt"), out = velum_test::TempName("dof_out.txt");
  {
    std::ofstream f(in);
    f.precision(9);
    f << w << ' ' << h << ' ' << n << '\n';
    for (size_t i = 0; i < alpha.size(); ++i) f << rgb[3 * i] << ' ' << rgb[3 * i + 1] << ' ' << rgb[3 * i + 2] << ' ' << alpha[i] << ' ';
  }
  const std::string script =
      "import numpy as np, scipy.ndimage as nd\n"
      "def spans(n):\n"
      "  half = {0: n}\n"
      "  r2 = e = n * n; s = x = 1; y = n\n"
      "  while True:\n"
      "    half[x] = y\n"
      "    if x == y: break\n"
      "    s += 2 * x + 1\n"
      "    if r2 < s + e:\n"
      "      half[y] = x; e += 1 - 2 * y; y -= 1\n"
      "    x += 1\n"
      "    if y < x: break\n"
      "  return [half[abs(k - n)] for k in range(2 * n + 1)]\n"
      "assert spans(1) == [1, 1, 1] and spans(2) == [1, 2, 2, 2, 1]\n"
      "assert spans(3) == [1, 2, 3, 3, 3, 2, 1] and spans(4) == [1, 2, 3, 4, 4, 4, 3, 2, 1]\n"
      "t = open('" + in + "').read().split('\\n')\n"
      "w, h, n = map(int, t[0].split())\n"
      "img = np.array(t[1].split(), float).reshape(h, w, 4)\n"
      "k = np.zeros((2 * n + 1, 2 * n + 1))\n"
      "for r, hw in enumerate(spans(n)):\n"
      "  for c in range(n - hw, n + hw + 1):\n"
      "    k[r, c] = np.exp(-((c - n) ** 2 + (r - n) ** 2) / n ** 2) ** 3\n"
      "k /= k.sum()\n"
      "o = np.stack([nd.correlate(img[:, :, c], k, mode='constant') for c in range(4)], 2)\n"
      "open('" + out + "', 'w').write(' '.join('%.9g' % v for v in o.ravel()))\n";
  const std::string py = velum_test::TempName("dof_disc.py");
  std::ofstream(py) << script;
  ASSERT_EQ(velum_test::Shell("/usr/bin/python3 " + py), "");
  std::ifstream e(out);
  std::vector<double> expected(got.size());
  for (double &v : expected) e >> v;
  ASSERT_TRUE(e) << "the script's output";
  int checked = 0;
  for (KtNat32 y = KtNat32(n); y + n < h; ++y)
    for (KtNat32 x = KtNat32(n); x + n < w; ++x)
      for (int c = 0; c < 4; ++c, ++checked) {
        const size_t i = (size_t(y) * w + x) * 4 + c;
        ASSERT_NEAR(got[i], expected[i], 1e-4) << x << " " << y << " " << c;
      }
  EXPECT_GT(checked, 1000);
}

// When neither the nearest distance nor the far clip can blur a pixel the
// output is the input bit for bit and the shader says so (806).
TEST_F(DepthOfFieldTest, NothingToBlurCopiesTheSharpRenderBitForBit) {
  const KtNat32 w = 20, h = 16;
  View(w, h, 30, 1, 100);
  std::vector<float> rgb(size_t(w) * h * 3), depth(size_t(w) * h);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::sin(float(i) * 0.37f) * 0.5f + 0.5f;
  for (size_t i = 0; i < depth.size(); ++i) depth[i] = 1.0f + float(i % 97);
  KtScreenBuffer b = Buffer(w, h, rgb, depth);
  velum_test::DiagnosticRecorder recorder;
  ASSERT_EQ(Run(Lens({{"focal length", 1}, {"aperture", 50}, {"units", 0.1f}}), b), 0u);
  EXPECT_EQ(Read(b, w, h), rgb);
  EXPECT_EQ(recorder.With(806).size(), 1u);
}

// A radius of 10^4 pixels asked for (a long lens wide open, a tiny field of
// view, everything nearer than the nearest distance): the radius is held to
// the image diagonal, the call is quick and its result a weighted mean of
// the image; the clamp to the nearest distance is reported once (1445).
TEST_F(DepthOfFieldTest, HugeRadiusIsClampedToTheDiagonal) {
  const KtNat32 w = 24, h = 24;
  View(w, h, 0.1, 0.5, 100);
  std::vector<float> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float(i % 7) / 6;
  KtScreenBuffer b = Buffer(w, h, rgb, std::vector<float>(size_t(w) * h, 0.01f));
  velum_test::DiagnosticRecorder recorder;
  KtShader s = Lens({{"focal length", 2000}, {"aperture", 1}, {"focus plane", 10000}});
  ASSERT_EQ(Run(s, b), 0u);
  const KtNat32 discs = static_cast<KtShaderData *>(KiShaderGetData(s))->uniforms[kDiscs].value.n32;
  EXPECT_GT(discs, 10000u) << "the radius asked for";
  EXPECT_EQ(recorder.With(1445).size(), 1u);
  for (float v : Read(b, w, h)) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

// Every allocation of a run refused in turn: the run answers a failure
// (the disc table, a disc or the accumulation that cannot be made is
// KI_STATUS_NO_MEMORY) and gives back every block it took.
TEST_F(DepthOfFieldTest, EachAllocationRefusedFailsTheRunCleanly) {
  const KtNat32 w = 12, h = 10;
  View(w, h, 40, 0.1, 100);
  std::vector<float> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float(i % 5) / 4;
  KtScreenBuffer b = Buffer(w, h, rgb, std::vector<float>(size_t(w) * h, 1.0f));
  KtShader lens = Lens({{"aperture", 1}});
  ASSERT_EQ(Run(lens, b), 0u);
  size_t failed = 0;
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    const KtStatus status = run.Armed([&] { return KiExecute(KI_EXECUTE_POSTPROCESS_FULL); });
    if (status) {
      EXPECT_TRUE(KI_FAILED(status)) << std::hex << status;
      ++failed;
    }
  });
  EXPECT_GT(points, 4u);
  EXPECT_GT(failed, 0u);
}

// FNV-1a over the bytes of the floats.
uint64_t Digest(const std::vector<float> &v) {
  uint64_t h = 0xcbf29ce484222325u;
  const auto *bytes = reinterpret_cast<const unsigned char *>(v.data());
  for (size_t i = 0; i < v.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 0x100000001b3u;
  return h;
}

// An image of varied depth: bands of columns at distances from the nearest
// to the far clip (radii 0 to 8 on both sides of the sharp zone, the far
// side ramped), scattered pixels at another distance that break a band's
// run of one disc, colours held over three columns (a disc's weights reused
// across distances), and an alpha plane.
struct VariedImage {
  static constexpr KtNat32 w = 97, h = 61;
  std::vector<float> rgb, depth, alpha;
  VariedImage() : rgb(size_t(w) * h * 3), depth(size_t(w) * h), alpha(size_t(w) * h) {
    const float distances[] = {0.45f, 0.6f, 0.8f, 1.1f, 1.6f, 2.3f, 3.0f, 5.0f, 9.0f, 20.0f, 100.0f, 1.3f};
    uint32_t state = 2027;
    auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };  // 24 bits
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const float d = (x * 7 + y * 3) % 23 == 0 ? distances[(x + y) % 12] : distances[(x / 11 + y / 13) % 12];
        depth[i] = d * d;
        const uint32_t level = (x / 3 * 5 + y * 11) % 17;
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = float((level * (c + 3)) % 17) / 16;
        alpha[i] = float(next() >> 16) / 255;
      }
  }
};
constexpr uint64_t kPinnedColour = 0xb321c51134eeffd8u, kPinnedAlpha = 0xc2d75752a4d30820u;

// The output bits on the varied image, pinned, with the image's edges, the
// alpha plane and the background left sharp. A faster form must give these
// same bits.
TEST_F(DepthOfFieldTest, OutputBitsArePinned) {
  const VariedImage image;
  const KtNat32 w = image.w, h = image.h;
  View(w, h, 40, 0.4, 100);
  struct Case {
    std::initializer_list<std::pair<const char *, float>> args;
    bool alpha, ignore_background;
    uint64_t digest;
  };
  const Case cases[] = {
      {{{"aperture", 1}, {"focus plane", 3}, {"far blur", 4}, {"near blur", 1.5f}}, false, false, kPinnedColour},
      {{{"aperture", 1}, {"focus plane", 3}, {"far blur", 4}, {"near blur", 1.5f}}, true, false, kPinnedAlpha},
      {{{"near focus", 1.5f}, {"far focus", 6}, {"near blur", 8}, {"far blur", 0.5f}}, false, true, 0x36e4e85cdd1a6158u},
  };
  for (const Case &k : cases) {
    KtScreenBuffer b = Buffer(w, h, image.rgb, image.depth, k.alpha ? image.alpha : std::vector<float>{});
    KtShader s = Lens(k.args);
    Set(s, "ignore background", kv_cell_boolean(k.ignore_background ? KI_TRUE : KI_FALSE));
    ASSERT_EQ(Run(s, b), 0u);
    const uint64_t got = Digest(Read(b, w, h, k.alpha));
    EXPECT_EQ(got, k.digest) << k.args.begin()->first << (k.alpha ? " alpha" : "") << std::hex << " 0x"
                             << got;
  }
}

// One list set again before every run, as a caller does each frame, keeps
// its work planes: each run gives the bits of a first run, whatever the
// run before left in them (the wider plane of an alpha image, then a
// narrower one, then a first size again).
TEST_F(DepthOfFieldTest, AListRunAgainGivesTheBitsOfAFirstRun) {
  const VariedImage image;
  View(image.w, image.h, 40, 0.4, 100);
  KtShader s = Lens({{"aperture", 1}, {"focus plane", 3}, {"far blur", 4}, {"near blur", 1.5f}});
  KtShaderRef list = List({s});
  for (const bool alpha : {true, false, false, true}) {
    KtScreenBuffer b = Buffer(image.w, image.h, image.rgb, image.depth, alpha ? image.alpha : std::vector<float>{});
    ASSERT_EQ(KiScreenBufferSet(b), 0u);
    ASSERT_EQ(KiPostprocessListSet(list), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_FULL), 0u);
    EXPECT_EQ(Digest(Read(b, image.w, image.h, alpha)), alpha ? kPinnedAlpha : kPinnedColour) << alpha;
  }
}

// ---- against POV-Ray ----

// The slanted checkerboard blurred by the shader and by POV-Ray's focal
// blur of the same lens (0.4 wide, focused at 8): row by row the edge's
// 10-90 % rise follows the thin-lens circle of confusion of the row's
// distance within a pixel. The shader splats a disc of the whole radius
// above the circle weighted exp(-3 (rho / n)^2); POV-Ray's lens samples are
// its own, so its widths must follow one line through the origin (a
// least-squares slope, measured 0.55 of the circle, up to that of a uniform
// disc of the circle's diameter).
TEST_F(DepthOfFieldTest, SlantedCheckerboardEdgesFollowTheThinLensCircleAsPovRaysFocalBlur) {
  if (!velum_test::Shell("which povray").empty()) GTEST_SKIP() << "no povray";
  const velum_test::SlantedCheckerboard board;
  const KtNat32 w = board.width, h = board.height;
  std::vector<float> rgb, depth;
  board.Sharp(&rgb, &depth);
  View(w, h, board.kFov, 1, 100);
  const double aperture = 0.4;  // 100 mm at f/2.5 in tenths of a metre
  KtScreenBuffer b = Buffer(w, h, rgb, depth);
  ASSERT_EQ(Run(Lens({{"focal length", 100}, {"aperture", 2.5f}, {"focus plane", float(board.kFocus)}, {"units", 0.1f}}), b),
            0u);
  const std::vector<float> ours = Read(b, w, h);
  std::vector<float> grey(size_t(w) * h);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = ours[3 * i + 1];

  const std::string dir = velum_test::TempName("dof_pov");
  ASSERT_EQ(velum_test::Shell("mkdir -p " + dir), "");
  std::ofstream(dir + "/plane.pov") << board.Pov(aperture, 192);
  const std::string image = dir + "/plane.ppm";
  ASSERT_EQ(velum_test::Shell("povray +I" + dir + "/plane.pov +O" + image + " +FP +W" + std::to_string(w) + " +H" +
                              std::to_string(h) + " -A -D -V -GA +WT4 File_Gamma=1.0"),
            "");
  velum_test::povray::Picture pov;
  ASSERT_TRUE(velum_test::povray::ReadPpm(image, &pov));
  std::vector<float> pov_grey(grey.size());
  for (size_t i = 0; i < grey.size(); ++i) pov_grey[i] = float(pov.rgb[3 * i + 1]) / 255;

  struct Row {
    KtNat32 y;
    double circle, ours, pov;
  };
  std::vector<Row> measured;
  for (KtNat32 y = 0; y < h; ++y)
    if (board.Clear(y, 10))
      measured.push_back({y, velum_test::ThinLensCircle(aperture, board.Distance(y), board.kFocus, board.Pixels()),
                          board.EdgeWidth(grey, y, y), board.EdgeWidth(pov_grey, y - 1, y + 1)});
  ASSERT_GT(measured.size(), 40u);
  double sxy = 0, sxx = 0;
  for (const Row &r : measured)
    if (r.circle >= 2) sxy += r.circle * r.pov, sxx += r.circle * r.circle;
  const double slope = sxy / sxx, disc = velum_test::UnitEdgeWidth(false);
  EXPECT_GT(slope, 0.6 * disc / 2) << "far narrower than a uniform disc of the circle's diameter";
  EXPECT_LT(slope, disc / 2) << "wider than a uniform disc of the circle's diameter";
  std::string table;
  for (const Row &r : measured) {
    const double ours = velum_test::ShaderEdgeWidth(r.circle), pov = std::max(0.8, slope * r.circle);
    char line[160];
    std::snprintf(line, sizeof line, "row %3u circle %5.2f  ours %5.2f (%5.2f)  povray %5.2f (%5.2f)\n", r.y, r.circle,
                  r.ours, ours, r.pov, pov);
    table += line;
    EXPECT_NEAR(r.ours, ours, 1.0) << line;
    EXPECT_NEAR(r.pov, pov, 1.0) << line;
  }
  if (HasFailure()) std::printf("%s", table.c_str());
}

// The main job's scene traced, its depth rendered and blurred about the red
// sphere: the picture a person opens, read back by pngcheck and PIL.
TEST_F(DepthOfFieldTest, FirstImageSceneThroughThePngDriver) {
  const KtNat32 w = 96, h = 72;
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(w, h, scene, &step), 0u) << step;
  KtScreenBuffer b = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, 0.0f), std::vector<float>(size_t(w) * h, 0.0f));
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  const std::vector<float> sharp = Read(b, w, h);
  KtShader depth = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "render depth");
  shaders_.push_back(depth);
  KtShader lens = Lens({{"aperture", 1.4f}, {"focus plane", 6.1f}});
  KtShader both[2] = {depth, lens};
  KtShaderRef list = KiShaderListCreate(2, both);
  lists_.push_back(list);
  ASSERT_EQ(KiPostprocessListSet(list), 0u);
  KtData on = kv_cell_boolean(KI_FALSE);
  KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &on);
  const std::string path = velum_test::TempName("depth_of_field.png");
  const velum_test::PilDecoded png =
      velum_test::DrawThroughPngDriver(path, [] { EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_FULL), 0u); });
  ASSERT_EQ(png.mode, "RGB") << png.hex;
  ASSERT_EQ(png.width, w);
  ASSERT_EQ(png.height, h);
  const std::vector<float> blurred = Read(b, w, h);
  EXPECT_EQ(png.hex, PngHex(blurred));
  // The sphere's middle stays as traced; the ground in front is softened.
  const size_t centre = (size_t(h) * 9 / 20 * w + w / 2) * 3;
  EXPECT_NEAR(blurred[centre], sharp[centre], 0.02f);
  double change = 0;
  for (size_t i = size_t(h - 4) * w * 3; i < blurred.size(); ++i) change += std::fabs(blurred[i] - sharp[i]);
  EXPECT_GT(change, 0.0);
  std::printf("picture: %s\n", path.c_str());
  first_image_scene::Release(scene);
}

}  // namespace
