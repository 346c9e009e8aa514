// Feature-following anti-aliasing: the Halton step against digit
// reversal, the seed pass against scipy's box sums, propagation over a
// serpentine feature, and the render mode on the first-image scene against
// an 8x trace reduced by block means (numpy), with 1 and 8 workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "first_image_scene.h"
#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ffaa.h"
#include "ki/ray_core.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "render/postprocess/postprocess_fixture.h"
#include "support/engine_fixture.h"
#include "support/gl_support.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"
#include "system/kit/cells.h"

namespace {

class FfaaTest : public postprocess_test::PostprocessFixture {
 protected:
  void TearDown() override {
    if (built_) first_image_scene::Release(scene_);
    PostprocessFixture::TearDown();
  }
  static std::vector<KtNat32> Stencil(KtScreenBuffer b, KtNat32 w, KtNat32 h) {
    std::vector<KtNat32> out(size_t(w) * h);
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        KtData cell{};
        EXPECT_EQ(KiScreenBufferGetPixel(b, KI_SCREEN_BUFFER_COUNTER, x, y, &cell), 0u);
        out[size_t(y) * w + x] = cell.value.n32;
      }
    return out;
  }
  static void SetStencil(KtScreenBuffer b, KtNat32 x, KtNat32 y, KtNat32 v) {
    const KtData cell = kv_cell_nat32(v);
    EXPECT_EQ(KiScreenBufferSetPixel(b, KI_SCREEN_BUFFER_COUNTER, x, y, &cell), 0u);
  }
  KtShader Seed(double threshold, bool update_rgb) {
    KtShader s = Make("ffaa seed");
    Set(s, "threshold", kv_cell_float(KtFloat(threshold)));
    Set(s, "update rgb", kv_cell_boolean(update_rgb));
    return s;
  }
  void Scene(KtNat32 w, KtNat32 h) {
    if (built_) first_image_scene::Release(scene_);
    scene_ = {};
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(w, h, scene_, &step), 0u) << step;
    built_ = true;
  }
  // The view traced plainly into a new colour buffer.
  std::vector<float> Traced(KtNat32 w, KtNat32 h) {
    KtScreenBuffer b = Buffer(w, h, {}, KI_SCREEN_BUFFER_RGB);
    EXPECT_EQ(KiScreenBufferSet(b), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    KiScreenBufferSet(nullptr);
    return Read(b, w, h);
  }
  static void SetThreshold(float t) {
    KtData cell = kv_cell_float(t);
    EXPECT_EQ(KiControlSet(KI_CONTROL_FULL_TRACER_THRESHOLD, &cell), 0u);
  }
  static std::string Dump(const std::string &name, const std::vector<float> &v) {
    const std::string path = velum_test::TempName(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(v.data()), std::streamsize(v.size() * 4));
    return path;
  }
  static std::vector<double> Python(const std::string &script, size_t n) {
    const std::string py = velum_test::TempName("ffaa.py"), out = velum_test::TempName("ffaa_out.txt");
    std::ofstream(py) << script << "\nopen('" << out << "', 'w').write(' '.join('%.12g' % v for v in r))\n";
    const std::string err = velum_test::Shell("/usr/bin/python3 " + py + " 2>&1");
    EXPECT_EQ(err, "");
    std::ifstream e(out);
    std::vector<double> r(n);
    for (double &v : r) e >> v;
    return r;
  }

  first_image_scene::Scene scene_{};
  bool built_ = false;
};

// The Halton step against the digit reversal of every index (published
// starts: 1/2, 1/4, 3/4, 1/8; 1/3, 2/3, 1/9, 4/9, 7/9); bases below 2 are 2.
TEST(FfaaHalton, IncrementalRadicalInverseIsTheDigitReversal) {
  EXPECT_EQ(incremental_radical_inverse(2, 0), 0.5);
  EXPECT_EQ(incremental_radical_inverse(2, 0.5), 0.25);
  EXPECT_NEAR(incremental_radical_inverse(3, 1.0 / 3), 2.0 / 3, 1e-15);
  EXPECT_NEAR(incremental_radical_inverse(3, 2.0 / 3), 1.0 / 9, 1e-15);
  for (KtInt32 base : {2, 3, 5}) {
    double x = 0;
    for (unsigned i = 1; i <= 100000; ++i) {
      x = incremental_radical_inverse(base, x);
      double expected = 0, f = 1.0 / base;
      for (unsigned n = i; n; n /= base, f /= base) expected += (n % base) * f;
      ASSERT_NEAR(x, expected, 1e-9) << "base " << base << " index " << i;
    }
  }
  for (KtInt32 base : {0, 1, -4}) EXPECT_EQ(incremental_radical_inverse(base, 0.5), 0.25) << base;
}

// The two shaders as registered: arguments in order, the whole-buffer mode,
// the seed's capability 253 that the view's post-process phase looks for,
// and the propagator's load asking for it (flag word 3 becomes 0x413).
TEST_F(FfaaTest, TheShadersRegisterAndThePropagatorAsksForTheSeed) {
  const struct {
    const char *name;
    std::vector<std::string> args;
    KtNat32 flag_word_3, capability;
  } rows[] = {{"ffaa seed", {"threshold", "update rgb", "update stencil"}, 19, 253},
              {"ffaa propagator",
               {"halton samples", "early out", "relative sensitivity", "y radix", "x radix", "keep seed", "dump each stage",
                "feedback rate"},
               0x413, 254}};
  for (const auto &r : rows) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    KtNat32 cls = 0, count = 0;
    const char *name = nullptr;
    const char *const *args = nullptr;
    ASSERT_EQ(KiShaderEnquire(s, &cls, &name, &count, &args), 0u);
    std::vector<std::string> got(args, args + count);
    ASSERT_GE(got.size(), r.args.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(r.args.size())), r.args) << r.name;
    KtShaderData *d = static_cast<KtShaderData *>(KiShaderGetData(s));
    EXPECT_EQ(KvShaderDataGetMode(d), 0x13) << r.name;
    EXPECT_EQ(d->flags[3], r.flag_word_3) << r.name;
    KtBoolean has = 0;
    EXPECT_EQ(KiShaderHasCapability(s, r.capability, &has), 0u);
    EXPECT_TRUE(has) << r.name;
    KiShaderDestroy(s);
  }
}

// The seed pass on random and piecewise images: the contrast picture's
// value is sqrt of the variance scipy's box sums give, and the marks are the
// pixels above the threshold squared (those within 1e-5 of it left out); a
// renderer's 0xA0 becomes 0xB0; no counter plane gives 2.
TEST_F(FfaaTest, SeedMarksExactlyThePixelsAboveTheThreshold) {
  const KtNat32 w = 37, h = 23;
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (int image = 0; image < 2; ++image) {
    std::vector<float> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = image == 0 ? d(gen) : ((i / 3) % w < 17 ? 0.2f : 0.6f + 0.01f * (i % 3));
    KtScreenBuffer b = Buffer(w, h, rgb, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER);
    SetStencil(b, 3, 4, 0xA0);
    const double threshold = image == 0 ? 0.3 : 0.05;
    ASSERT_EQ(Run({Seed(threshold, true)}, b), 0u);
    const std::vector<float> out = Read(b, w, h);
    const std::vector<KtNat32> marks = Stencil(b, w, h);
    const std::vector<double> ref = Python(
        "import numpy as n, scipy.ndimage as s\n"
        "c = n.fromfile('" + Dump("seed.f32", rgb) + "', n.float32).astype(float).reshape(" +
            std::to_string(h) + ", " + std::to_string(w) + ", 3)\n"
        "wt = n.array([0.887364, 1.456849, 0.070756])\n"
        "box = lambda a: s.uniform_filter(a, 3, mode='constant') * 9\n"
        "N = n.rint(box(n.ones(c.shape[:2])))\n"
        "S = n.stack([box(c[:, :, k]) for k in range(3)], 2)\n"
        "Q = box((c * c * wt).sum(2))\n"
        "r = ((N * Q - (S * S * wt).sum(2)) / (N * N)).ravel()\n",
        size_t(w) * h);
    const double t2 = double(KtFloat(threshold * threshold));
    int marked = 0;
    for (size_t p = 0; p < ref.size(); ++p) {
      const float *o = &out[3 * p];
      const double v = std::fmax(o[0], std::fmax(o[1], o[2]));  // HSV value of the contrast picture
      ASSERT_NEAR(v * v, ref[p], 1e-5 + 1e-5 * ref[p]) << "pixel " << p;
      if (p == size_t(4) * w + 3) {
        EXPECT_EQ(marks[p], ref[p] > t2 ? 0xB0u : 0xA0u);
        continue;
      }
      if (std::fabs(ref[p] - t2) < 1e-5) continue;
      EXPECT_EQ(marks[p] & 0xB0, ref[p] > t2 ? 0xB0u : 0u) << "pixel " << p << " variance " << ref[p];
      marked += ref[p] > t2;
    }
    EXPECT_GT(marked, 0);
    EXPECT_LT(marked, int(w * h));
  }
  // A flat image marks nothing and keeps its colours; no counter plane: 2.
  KtScreenBuffer flat = Buffer(8, 8, std::vector<float>(8 * 8 * 3, 0.4f), KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER);
  ASSERT_EQ(KiScreenBufferSet(flat), 0u);
  EXPECT_EQ(kv_sp_seed_image(0.0, 0, 0), 0u);
  EXPECT_EQ(Stencil(flat, 8, 8), std::vector<KtNat32>(64, 0));
  EXPECT_EQ(Read(flat, 8, 8), std::vector<float>(8 * 8 * 3, 0.4f));
  KtScreenBuffer plain = Buffer(8, 8, std::vector<float>(8 * 8 * 3, 0.4f), KI_SCREEN_BUFFER_RGB);
  ASSERT_EQ(KiScreenBufferSet(plain), 0u);
  EXPECT_EQ(kv_sp_seed_image(0.0, 0, 0), KI_STATUS_FAIL);
}

// A serpentine feature 2048 columns wide, reached from one seed at its
// end: the fill follows it through every turn (one chain of about 15000
// spans, which the recursive form would hold on the worker's stack).
TEST_F(FfaaTest, SerpentineFeatureIsFollowedFromOneSeed) {
  const KtNat32 w = 2048, h = 16;
  Scene(w, h);
  KtData stripe = kv_cell_nat32(64);  // one stripe: the whole image
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, &stripe), 0u);
  KtScreenBuffer b = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, 0.0f), KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER);
  std::vector<bool> path(size_t(w) * h, false);
  for (KtNat32 x = 0; x + 2 < w; x += 2) {
    for (KtNat32 y = 0; y <= 14; ++y) path[size_t(y) * w + x] = true;
    const KtNat32 turn = (x / 2) % 2 ? 14 : 0;  // joined at the top, then at the bottom
    path[size_t(turn) * w + x + 1] = true;
  }
  for (size_t p = 0; p < path.size(); ++p)
    if (path[p]) SetStencil(b, KtNat32(p % w), KtNat32(p / w), KI_FFAA_FEATURE);
  SetStencil(b, 0, 14, 0xA0);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  EXPECT_EQ(kv_sp_propagate_image(1, 0, 4.0, 3, 2, 0, 1, 0, 16), 0u);
  KiRayTraceTerminate();
  const std::vector<KtNat32> s = Stencil(b, w, h);
  for (size_t p = 0; p < path.size(); ++p)
    if (path[p]) {
      ASSERT_TRUE(s[p] & KI_FFAA_VISITED) << "column " << p % w << " row " << p / w;
    }
}

// Radices 0 and 1 (the parameters admit them; base 1 has no sequence)
// trace as the defaults 3 and 2; every seed is re-traced once, so a second
// run over the same stencil traces nothing.
TEST_F(FfaaTest, RadicesBelowTwoTakeTheDefaults) {
  const KtNat32 w = 32, h = 24;
  Scene(w, h);
  std::vector<std::vector<float>> images;
  for (KtInt32 radix : {-1, 0, 1}) {
    KtScreenBuffer b = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, 0.0f), KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER);
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) SetStencil(b, x, y, KI_FFAA_RESEED);
    ASSERT_EQ(KiScreenBufferSet(b), 0u);
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
    EXPECT_EQ(kv_sp_propagate_image(8, 0, 4.0, radix < 0 ? 3 : radix, radix < 0 ? 2 : radix, 0, 1, 0, 16), 0u);
    images.push_back(Read(b, w, h));
    for (KtNat32 y = 0; y < h; ++y) EXPECT_EQ(KiScreenBufferSetScanRGBFloat(b, y, std::vector<float>(w * 3, 0.0f).data()), 0u);
    EXPECT_EQ(kv_sp_propagate_image(8, 0, 4.0, 3, 2, 0, 1, 0, 16), 0u);
    KiRayTraceTerminate();
    EXPECT_EQ(Read(b, w, h), std::vector<float>(size_t(w) * h * 3, 0.0f)) << "visited pixels are never traced again";
  }
  EXPECT_NE(images[0], std::vector<float>(size_t(w) * h * 3, 0.0f));
  EXPECT_EQ(images[1], images[0]);
  EXPECT_EQ(images[2], images[0]);
}

// The render mode on the first-image scene: against a reference traced at
// 8x and reduced by block means (numpy), the silhouettes (a gradient-
// magnitude mask of the reference, scipy's Sobel) have lower RMS error
// than the plain trace and within 1.5x of 16-ray supersampling; pixels the
// seed did not mark are the plain trace's own; the controls it touched
// read the same after; the PNG it shows is one PIL reads.
TEST_F(FfaaTest, RenderModeApproachesTheEightfoldReference) {
  const KtNat32 w = 48, h = 36;
  Scene(w * 8, h * 8);
  const std::vector<float> big = Traced(w * 8, h * 8);
  Scene(w * 4, h * 4);
  SetThreshold(1e9f);  // corner rays only: plain 16-ray supersampling
  const std::vector<float> ss = Traced(w * 4, h * 4);
  SetThreshold(0.125f);
  Scene(w, h);
  const std::vector<float> plain = Traced(w, h);
  KtData before[4];
  const KtNat32 ids[4] = {KI_CONTROL_FULL_TRACER_PROPAGATION, KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE,
                          KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, KI_CONTROL_POSTPROCESS_POST_EXECUTE};
  // The caller's own execute ids and list, which the mode must give back.
  KtData cell = kv_cell_enum(KI_EXECUTE_FULL_TRACER);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, &cell), 0u);
  cell = kv_cell_enum(KI_EXECUTE_POSTPROCESS);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_POST_EXECUTE, &cell), 0u);
  KtShaderRef own = List({Make("none")});
  ASSERT_EQ(KiPostprocessListSet(own), 0u);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(KiControlGet(ids[i], &before[i]), 0u);
  KtScreenBuffer b = Buffer(w, h, {}, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_RAY_TRACED), 0u);
  EXPECT_EQ(KiScreenBufferGet(), b);
  EXPECT_EQ(KiPostprocessListGet(), own);
  KiPostprocessListSet(nullptr);
  for (int i = 0; i < 4; ++i) {
    KtData after{};
    ASSERT_EQ(KiControlGet(ids[i], &after), 0u);
    EXPECT_EQ(after.value.n32, before[i].value.n32) << std::hex << ids[i];
  }
  const std::vector<float> mode = Read(b, w, h);
  const std::vector<KtNat32> s = Stencil(b, w, h);
  int traced = 0;
  for (size_t p = 0; p < s.size(); ++p) {
    if (s[p] & KI_FFAA_VISITED) ++traced;
    else
      for (int k = 0; k < 3; ++k) ASSERT_EQ(mode[3 * p + k], plain[3 * p + k]) << "untouched pixel " << p;
  }
  EXPECT_GT(traced, 0);
  EXPECT_LT(traced, int(w * h / 2));
  const std::string dims = std::to_string(h) + ", " + std::to_string(w);
  const std::vector<double> rms = Python(
      "import numpy as n, scipy.ndimage as s\n"
      "H, W = " + dims + "\n"
      "load = lambda f, k: n.fromfile(f, n.float32).astype(float).reshape(H * k, W * k, 3)\n"
      "block = lambda a, k: a.reshape(H, k, W, k, 3).mean(axis=(1, 3))\n"
      "ref = block(load('" + Dump("big.f32", big) + "', 8), 8)\n"
      "ss = block(load('" + Dump("ss.f32", ss) + "', 4), 4)\n"
      "plain = load('" + Dump("plain.f32", plain) + "', 1)\n"
      "mode = load('" + Dump("mode.f32", mode) + "', 1)\n"
      "y = ref @ [0.299, 0.587, 0.114]\n"
      "g = n.hypot(s.sobel(y, 0), s.sobel(y, 1))\n"
      "m = g > 0.1 * g.max()\n"
      "e = lambda a: n.sqrt(((a - ref)[m] ** 2).mean())\n"
      "r = [e(plain), e(ss), e(mode), m.sum()]\n",
      4);
  EXPECT_GT(rms[3], 20) << "silhouette pixels";
  EXPECT_LT(rms[2], rms[0]) << "mode against the plain trace";
  EXPECT_LE(rms[2], 1.5 * rms[1]) << "mode against 16-ray supersampling";
  std::printf("silhouette RMS: plain %.5f, 16 rays %.5f, feature following %.5f over %.0f pixels; %d re-traced\n",
              rms[0], rms[1], rms[2], rms[3], traced);
  // Shown through the PNG driver when no buffer is current: a temporary one.
  KiScreenBufferSet(nullptr);
  const std::string path = velum_test::TempName("feature_following.png");
  const velum_test::PilDecoded png =
      velum_test::DrawThroughPngDriver(path, [] { EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_RAY_TRACED), 0u); });
  EXPECT_EQ(png.width, w);
  EXPECT_EQ(png.height, h);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  std::printf("feature-following picture: %s\n", path.c_str());
}

class FfaaThreadTest : public FfaaTest {};

// The same picture from no worker and from 8, bit for bit.
TEST_F(FfaaThreadTest, OneAndEightWorkersGiveTheSameImage) {
  const KtNat32 w = 64, h = 48;
  Scene(w, h);
  std::vector<std::vector<float>> images;
  for (KtInt32 threads : {0, 8}) {
    Threads(threads);
    KtScreenBuffer b = Buffer(w, h, {}, KI_SCREEN_BUFFER_RGB);
    ASSERT_EQ(KiScreenBufferSet(b), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_RAY_TRACED), 0u) << threads;
    KtScreenBufferVal planes = 0;
    KiScreenBufferCheckContents(b, &planes);
    EXPECT_EQ(planes & KI_SCREEN_BUFFER_COUNTER, 0u) << "the plane added for the run is gone";
    images.push_back(Read(b, w, h));
  }
  EXPECT_EQ(images[0], images[1]);
}

}  // namespace
