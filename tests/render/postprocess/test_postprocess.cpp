// The post-process module through its public interface: the module frame,
// the list and its run, the fixed and variable filters (against closed
// forms and an outside correlation), the farmed run on several workers,
// frame averaging, the buffer and field shaders and the render modes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "first_image_scene.h"
#include "render/postprocess/postprocess_fixture.h"
#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/gl_support.h"
#include "support/shader_prototypes.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"
#include "system/kit/cells.h"

namespace {

// ---- test shaders ----

// The kernel the "kernel" shader gives, row-major, and its size.
std::vector<float> g_kernel;
int g_kw = 3, g_kh = 3;
int g_calls = 0;        // main-entry calls of "counter"
int g_uniform_calls = 0;
KtStatus g_status_seen = 0;  // what "nester" saw after its nested run

KtShaderGlobals *G(void *g) { return static_cast<KtShaderGlobals *>(g); }

KtStatus kernel_uniforms(KtShaderData *) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->Fwidth = KtNat32(g_kw);
  g->Fheight = KtNat32(g_kh);
  ++g_uniform_calls;
  return 0;
}
KtStatus kernel_cell(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  KtShaderGlobals *g = G(globals);
  const int i = KtInt32(g->yf) + g_kh / 2, j = KtInt32(g->xf) + g_kw / 2;
  const float w = g_kernel[size_t(i) * g_kw + j];
  g->Co[0] = g->Co[1] = g->Co[2] = w;
  return 0;
}
std::atomic<int> g_worker_calls{0};  // entry calls on farm workers
// A neighbour's weight that depends on its offset and its colour.
KtStatus pixel_weight(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  KtShaderGlobals *g = G(globals);
  if (KiThreadIsChild()) g_worker_calls.fetch_add(1, std::memory_order_relaxed);
  const float w = 1.0f + 0.25f * float(KtInt32(g->xf)) + 0.125f * float(KtInt32(g->yf));
  for (int c = 0; c < 3; ++c) g->Co[c] = g->Ci[c] * w * (1.0f + 0.5f * g->Ci[(c + 1) % 3]);
  return 0;
}
KtStatus count(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  ++g_calls;
  return 0;
}
KtStatus fail(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  kv_sp_set_exec_status(kv_sp_get_exec_status() | KI_STATUS_BAD_ARGUMENT);
  return 0;
}
KtStatus count_uniforms(KtShaderData *) noexcept {
  ++g_uniform_calls;
  return 0;
}
KtShaderRef g_inner = nullptr;  // the list "nester" runs
KtStatus nest(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  KtData cell{};
  KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell);
  *static_cast<KtStatus *>(cell.value.ptr) |= KI_DRIVER_INTERRUPTED;  // an interrupt before the nested run
  KtShaderRef outer = KiPostprocessListGet();
  KiPostprocessListSet(g_inner);
  KiExecute(KI_EXECUTE_POSTPROCESS);
  KiPostprocessListSet(outer);
  g_status_seen = *static_cast<KtStatus *>(cell.value.ptr);
  KtNat32 sub[4], w = 0, h = 0;
  if (kv_sp_running_area(sub, &w, &h) != KI_STATUS_OK) g_status_seen = 0;  // the outer shader must still run
  return 0;
}

struct TestShader {
  const char *name;
  KtInt32 mode;
  KtShaderShadingFunc shade;
  KtShaderEntryFunc uniforms;
  std::vector<const char *> globals;
};

class PostprocessTest : public postprocess_test::PostprocessFixture {
 protected:
  void SetUp() override {
    PostprocessFixture::SetUp();
    if (HasFatalFailure()) return;
    const std::vector<const char *> filter = {"Co", "xf", "yf", "Fwidth", "Fheight"};
    for (const TestShader &t : std::vector<TestShader>{{"kernel", 0x11, kernel_cell, kernel_uniforms, filter},
                                                       {"weights", 0x22, pixel_weight, kernel_uniforms, {"Co", "Ci", "xf", "yf"}},
                                                       {"counter", 0x13, count, count_uniforms, {}},
                                                       {"failing", 0x13, fail, nullptr, {}},
                                                       {"nibble four", 0x14, count, count_uniforms, {}},
                                                       {"nester", 0x13, nest, nullptr, {}}})
      ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_POSTPROCESS, t.name, {0x8030300u}, {}, t.shade,
                                              {.uniforms = t.uniforms, .has_mode = true, .mode = t.mode, .globals = t.globals}),
                0u)
          << t.name;
    g_calls = g_uniform_calls = 0;
  }
  // Runs one shader over the image; answers the result.
  KtStatus RunOne(const char *name, KtScreenBuffer b) {
    EXPECT_EQ(KiScreenBufferSet(b), 0u);
    EXPECT_EQ(KiPostprocessListSet(List({Make(name)})), 0u);
    return KiExecute(KI_EXECUTE_POSTPROCESS);
  }
  // scipy's correlation of the image with the normalised kernel, a border
  // pixel renormalised by the kernel weight inside the image: what the
  // fixed filter must give. Empty when scipy fails.
  static std::vector<double> Correlated(const std::vector<float> &image, KtNat32 w, KtNat32 h,
                                        const std::vector<float> &kernel, int kw, int kh) {
    const std::string in = velum_test::TempName("image.txt"), out = velum_test::TempName("expected.txt");
    {
      std::ofstream f(in);
      f.precision(9);
      f << w << ' ' << h << ' ' << kw << ' ' << kh << '\n';
      for (float v : image) f << v << ' ';
      f << '\n';
      for (float v : kernel) f << v << ' ';
    }
    const std::string script =
        "import numpy as n, scipy.ndimage as s\n"
        "t = open('" + in + "').read().split('\\n')\n"
        "w, h, kw, kh = map(int, t[0].split())\n"
        "i = n.array(t[1].split(), float).reshape(h, w, 3)\n"
        "k = n.array(t[2].split(), float).reshape(kh, kw); k /= k.sum()\n"
        "o = n.stack([s.correlate(i[:, :, c], k, mode='constant') for c in range(3)], 2)\n"
        "one = s.correlate(n.ones((h, w)), k, mode='constant')\n"
        "r = o / one[:, :, None]\n"
        "open('" + out + "', 'w').write(' '.join('%.9g' % v for v in r.ravel()))\n";
    const std::string py = velum_test::TempName("correlate.py");
    std::ofstream(py) << script;
    if (!velum_test::Shell("/usr/bin/python3 " + py).empty()) return {};
    std::ifstream e(out);
    std::vector<double> r(image.size());
    for (double &v : r) e >> v;
    return r;
  }
  static std::vector<float> Random(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    std::vector<float> v(n);
    for (float &x : v) x = d(gen);
    return v;
  }
};

// ---- the module frame ----

TEST_F(PostprocessTest, ModuleAnswersItsControlsCallBacksAndExecutes) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_FLOAT));
  EXPECT_EQ(cell.value.f32, 1000.0f);
  const struct {
    KtNat32 id, type, value;
  } words[] = {{KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, KI_TYPE_ENUM, KI_EXECUTE_POSTPROCESS_NONE},
               {KI_CONTROL_POSTPROCESS_POST_EXECUTE, KI_TYPE_ENUM, KI_EXECUTE_POSTPROCESS_NONE},
               {KI_CONTROL_POSTPROCESS_FIELD_ORDER, KI_TYPE_ENUM, 0x440002u},
               {KI_CONTROL_POSTPROCESS_FIELD_MODE, KI_TYPE_ENUM, 0x440003u},
               {KI_CONTROL_POSTPROCESS_BATCH_MODE, KI_TYPE_BOOLEAN, 1},
               {KI_CONTROL_POSTPROCESS_LIGHT_SELECTION, KI_TYPE_BITFIELD, 1}};
  for (const auto &w : words) {
    ASSERT_EQ(KiControlGet(w.id, &cell), 0u) << std::hex << w.id;
    EXPECT_EQ(cell.type, w.type) << std::hex << w.id;
    EXPECT_EQ(cell.value.n32, w.value) << std::hex << w.id;
  }
  KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KI_PP_NO_FIELD_FILTER);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_FIELD_FILTER, &none), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_POSTPROCESS_FIELD_FILTER, &cell), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cell.value.ptr), uintptr_t{0xFFFFFFFFu});
  EXPECT_EQ(KiControlGet(KI_CONTROL_POSTPROCESS_ARCHIVE_OVERWRITE + 1, &cell) & KI_STATUS_FAIL, KI_STATUS_FAIL);

  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_POSTPROCESS_LIST_SET), reinterpret_cast<KtFunc>(&KiPostprocessListSet));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_POSTPROCESS_LIST_GET), reinterpret_cast<KtFunc>(&KiPostprocessListGet));
  KtData set = kv_cell_function(reinterpret_cast<void *>(&KiPostprocessListGet));
  EXPECT_EQ(KiEntryPostprocess(12, &cell), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(cell.value.func);
  ASSERT_NE(call_back, nullptr);
  EXPECT_EQ(call_back(1, KI_CALL_BACK_POSTPROCESS_LIST_SET, &set), KI_STATUS_BAD_ARGUMENT);

  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_NONE), 0u);
  for (KtNat32 unbuilt : {0x440007u})
    EXPECT_EQ(KiExecute(unbuilt), KI_STATUS_BAD_ARGUMENT) << std::hex << unbuilt;

  ASSERT_EQ(KiEntryPostprocess(20, &cell), 0u);
  auto names = reinterpret_cast<KtProcessNameFunc>(cell.value.func);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names(5), "Render & Postprocess");
  EXPECT_STREQ(names(8), "Shader Execute");
  EXPECT_EQ(names(9), nullptr);
  ASSERT_EQ(KiEntryPostprocess(13, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x8039303u);
  ASSERT_EQ(KiEntryPostprocess(6, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "kishpost");
}

// ---- the list and its run ----

TEST_F(PostprocessTest, ListRunEdgeCasesWithTheirDiagnostics) {
  const std::vector<float> grey(4 * 4 * 3, 0.5f);
  KtScreenBuffer b = Buffer(4, 4, grey);
  velum_test::DiagnosticRecorder recorder;
  // No list, then no buffer.
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(737).size(), 1u);
  KtShaderRef counting = List({Make("counter")});
  ASSERT_EQ(KiPostprocessListSet(counting), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(736).size(), 1u);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);

  // A colour shader second in a list is refused by name; the old list stays.
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(colour, nullptr);
  shaders_.push_back(colour);
  EXPECT_EQ(KiPostprocessListSet(List({Make("counter"), colour})), KI_STATUS_BAD_ARGUMENT);
  auto refused = velum_test::DiagnosticLog::Numbered(992);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(KiPostprocessListGet(), counting);
  KtShaderRef null_node = List({Make("counter")});
  null_node->shader = nullptr;
  EXPECT_EQ(KiPostprocessListSet(null_node), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(992).size(), 2u);

  // A failing first shader: the second never runs, the failure comes back.
  ASSERT_EQ(KiPostprocessListSet(List({Make("failing"), Make("counter")})), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_FULL), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(809).size(), 1u);

  // Method nibble 4: its uniforms run, then the run ends refused.
  g_uniform_calls = 0;
  ASSERT_EQ(KiPostprocessListSet(List({Make("nibble four"), Make("counter")})), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g_uniform_calls, 1);
  EXPECT_EQ(g_calls, 0);

  // A good list: every shader once, in order, the run begins and ends reported.
  ASSERT_EQ(KiPostprocessListSet(List({Make("counter"), Make("counter")})), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS), 0u);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(756).size(), 1u);
  EXPECT_GE(velum_test::DiagnosticLog::Numbered(773).size(), 2u);
  EXPECT_EQ(Read(b, 4, 4), grey);
}

TEST_F(PostprocessTest, NestedRunKeepsAnEarlierInterruptAndTheOuterShader) {
  KtScreenBuffer b = Buffer(2, 2, std::vector<float>(12, 0.25f));
  g_inner = List({Make("counter")});
  EXPECT_EQ(RunOne("nester", b), KtStatus(KI_DRIVER_INTERRUPTED));
  EXPECT_EQ(g_status_seen & KI_DRIVER_INTERRUPTED, KtStatus(KI_DRIVER_INTERRUPTED));
  EXPECT_EQ(g_calls, 0) << "an interrupted engine runs no entry";
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell), 0u);
  *static_cast<KtStatus *>(cell.value.ptr) = 0;
}

// ---- the fixed filter ----

// The fixed filter of a random image against scipy's correlation: the
// interior equals correlate(image) and a border pixel
// correlate(image) / correlate(ones), zeros beyond the image.
TEST_F(PostprocessTest, FixedFilterAgreesWithAnOutsideCorrelation) {
  if (!velum_test::Shell("/usr/bin/python3 -c 'import scipy.ndimage'").empty()) GTEST_SKIP() << "no scipy";
  const KtNat32 w = 23, h = 17;
  const std::vector<float> image = Random(size_t(w) * h * 3, 7);
  for (auto [kw, kh] : {std::pair{3, 3}, std::pair{5, 5}, std::pair{7, 3}}) {
    g_kw = kw, g_kh = kh;
    g_kernel = Random(size_t(kw) * kh, unsigned(kw * 10 + kh));
    KtScreenBuffer b = Buffer(w, h, image);
    ASSERT_EQ(RunOne("kernel", b), 0u);
    const std::vector<float> got = Read(b, w, h);
    const std::vector<double> expected = Correlated(image, w, h, g_kernel, kw, kh);
    ASSERT_EQ(expected.size(), got.size());
    for (size_t n = 0; n < got.size(); ++n)
      ASSERT_NEAR(got[n], expected[n], 1e-5 * std::max(1.0, std::fabs(expected[n]))) << kw << "x" << kh << " at " << n;
    // A sub-image is filtered in place from the whole image's windows; the
    // rest stays. Colour kept as RGBE goes through the scan lines instead.
    KtScreenBuffer part = Buffer(w, h, image);
    const KtNat32 sub[4] = {3, 15, 4, 11};
    ASSERT_EQ(KiScreenBufferSetSubImage(part, sub), 0u);
    ASSERT_EQ(RunOne("kernel", part), 0u);
    const KtNat32 all[4] = {0, w - 1, 0, h - 1};
    ASSERT_EQ(KiScreenBufferSetSubImage(part, all), 0u);
    const std::vector<float> some = Read(part, w, h);
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        const size_t at = (size_t(y) * w + x) * 3;
        const bool inside = x >= sub[0] && x <= sub[1] && y >= sub[2] && y <= sub[3];
        ASSERT_NEAR(some[at], inside ? got[at] : image[at], 1e-6) << x << " " << y;
      }
    KtScreenBuffer packed = Buffer(w, h, image);
    ASSERT_EQ(KiScreenBufferSetPrecision(packed, KI_SCREEN_BUFFER_RGB, KI_SCREEN_BUFFER_RGBE), 0u);
    ASSERT_EQ(RunOne("kernel", packed), 0u);
    const std::vector<float> coarse = Read(packed, w, h);
    for (size_t n = 0; n < got.size(); ++n) ASSERT_NEAR(coarse[n], got[n], 2e-2) << n;
  }
}

// A Gaussian kernel (rank 1: the row and column passes) on a cosine:
// the interior amplitude is sum k_j cos(2 pi f j) of the normalised kernel,
// near exp(-2 pi^2 sigma^2 f^2); the same kernel given with one weight
// nudged out of rank 1 runs the direct path and agrees within 1e-5.
TEST_F(PostprocessTest, GaussianOnACosineMeetsItsClosedFormOnBothPaths) {
  const KtNat32 w = 64, h = 24;
  const double f = 1.0 / 16;
  std::vector<float> image(size_t(w) * h * 3);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) image[(size_t(y) * w + x) * 3 + c] = float(1.0 + 0.5 * std::cos(2 * M_PI * f * x));
  for (double sigma : {1.5, 2.5}) {
    const int r = int(std::ceil(3 * sigma));
    g_kw = 2 * r + 1, g_kh = 1;
    g_kernel.assign(size_t(g_kw), 0);
    double sum = 0;
    for (int j = -r; j <= r; ++j) sum += (g_kernel[size_t(j + r)] = float(std::exp(-j * j / (2 * sigma * sigma))));
    double amplitude = 0;
    for (int j = -r; j <= r; ++j) amplitude += g_kernel[size_t(j + r)] / sum * std::cos(2 * M_PI * f * j);
    EXPECT_NEAR(amplitude, std::exp(-2 * M_PI * M_PI * sigma * sigma * f * f), 1e-3);
    g_kh = 3;  // a column of (0, 1, 0): still rank 1
    std::vector<float> row = g_kernel;
    g_kernel.assign(size_t(g_kw) * 3, 0);
    std::copy(row.begin(), row.end(), g_kernel.begin() + g_kw);
    KtScreenBuffer b = Buffer(w, h, image);
    ASSERT_EQ(RunOne("kernel", b), 0u);
    const std::vector<float> separable = Read(b, w, h);
    for (KtNat32 x = KtNat32(r) + 1; x + r + 1 < w; ++x) {
      const double expected = 1.0 + 0.5 * amplitude * std::cos(2 * M_PI * f * x);
      ASSERT_NEAR(separable[(size_t(5) * w + x) * 3], expected, 1e-5) << "sigma " << sigma << " x " << x;
    }
    g_kernel[0] = 3e-7f;  // a corner weight just past the rank test: the direct path
    KtScreenBuffer d = Buffer(w, h, image);
    ASSERT_EQ(RunOne("kernel", d), 0u);
    const std::vector<float> direct = Read(d, w, h);
    for (size_t n = 0; n < direct.size(); ++n) ASSERT_NEAR(direct[n], separable[n], 1e-5 * std::fabs(separable[n])) << n;
  }
}

// A constant image stays constant, borders included; a delta gives the
// kernel back (mirrored by correlation); an even 4 x 4 kernel runs as a
// 5 x 5 window with a zero column and row (a heap fault shows under ASan).
TEST_F(PostprocessTest, ConstantImageDeltaAndEvenKernels) {
  const KtNat32 w = 9, h = 9;
  g_kw = 3, g_kh = 3;
  g_kernel = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  KtScreenBuffer constant = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, 0.3f));
  ASSERT_EQ(RunOne("kernel", constant), 0u);
  for (float v : Read(constant, w, h)) ASSERT_NEAR(v, 0.3f, 1e-6f);

  g_kw = 3, g_kh = 3;
  g_kernel = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<float> delta(size_t(w) * h * 3, 0.0f);
  for (int c = 0; c < 3; ++c) delta[(size_t(4) * w + 4) * 3 + c] = 1.0f;
  KtScreenBuffer b = Buffer(w, h, delta);
  ASSERT_EQ(RunOne("kernel", b), 0u);
  const std::vector<float> got = Read(b, w, h);
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      EXPECT_NEAR(got[(size_t(4 + i) * w + size_t(4 + j)) * 3], g_kernel[size_t((1 - i) * 3 + (1 - j))] / 45.0f, 1e-6f);

  g_kw = 4, g_kh = 4;
  g_kernel.assign(16, 1.0f);
  KtScreenBuffer even = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, 0.75f));
  ASSERT_EQ(RunOne("kernel", even), 0u);
  for (float v : Read(even, w, h)) ASSERT_NEAR(v, 0.75f, 1e-6f);

  g_kw = 0;  // a window below one cell is refused
  KtScreenBuffer none = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, 0.75f));
  EXPECT_EQ(RunOne("kernel", none), KI_STATUS_BAD_ARGUMENT);
}

// ---- the variable filter, farmed ----

class PostprocessThreadTest : public PostprocessTest {};

// The same image from 1, 2 and 8 workers, byte for byte, and from none.
TEST_F(PostprocessThreadTest, VariableFilterGivesTheSameImageOnEveryThreadLayout) {
  const KtNat32 w = 37, h = 70;
  const std::vector<float> image = Random(size_t(w) * h * 3, 11);
  g_kw = 3, g_kh = 5;
  std::vector<std::vector<float>> results;
  for (KtInt32 threads : {0, 1, 2, 8}) {
    Threads(threads);
    g_worker_calls = 0;
    KtScreenBuffer b = Buffer(w, h, image);
    ASSERT_EQ(RunOne("weights", b), 0u) << threads;
    results.push_back(Read(b, w, h));
    if (threads > 1) {
      EXPECT_GT(g_worker_calls.load(), 0) << "farmed on " << threads << " workers";
    }
  }
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << "layout " << i;
  // A pixel by hand: the window of (5, 7) at full size, unnormalised.
  double expected = 0;
  for (int yf = -2; yf <= 2; ++yf)
    for (int xf = -1; xf <= 1; ++xf) {
      const float *p = &image[(size_t(7 + yf) * w + size_t(5 + xf)) * 3];
      expected += double(p[0]) * (1.0f + 0.25f * float(xf) + 0.125f * float(yf)) * (1.0f + 0.5f * p[1]);
    }
  EXPECT_NEAR(results[0][(size_t(7) * w + 5) * 3], expected, 1e-5);
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, &cell), 0u);
  EXPECT_EQ(cell.value.boolean, 1u) << "scan-line forwarding is back";
}

TEST_F(PostprocessThreadTest, UnknownTaskKindIsRefusedAndForwardingRestored) {
  Threads(2);
  KtData kind = kv_cell_enum(2);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_METHOD, &kind), 0u);
  g_kw = 3, g_kh = 3;
  KtScreenBuffer b = Buffer(8, 8, std::vector<float>(8 * 8 * 3, 0.5f));
  EXPECT_EQ(RunOne("weights", b), KI_STATUS_NO_MEMORY);
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, &cell), 0u);
  EXPECT_EQ(cell.value.boolean, 1u);
}

// ---- frame averaging ----

TEST_F(PostprocessTest, AveragingGivesExactMeansAndTheDitherTable) {
  KtFloat table[64];
  kv_sp_mblur_dither_table(0, 1, table);
  const float first[8] = {0.50390625f, 1.00390625f, 0.63671875f, 1.13671875f,
                          0.53515625f, 1.03515625f, 0.66796875f, 1.16796875f};
  for (int j = 0; j < 8; ++j) EXPECT_EQ(table[j], first[j]) << j;
  kv_sp_mblur_dither_table(5, 0, table);
  for (float v : table) EXPECT_EQ(v, 1.0f);

  // Frames of value 1, 2, ... 8 (scaled): after n frames the mean of the first n.
  const KtNat32 w = 5, h = 3;
  KtScreenBuffer target = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, 0.0f));
  ASSERT_EQ(KiScreenBufferSet(target), 0u);
  for (KtNat32 n = 0; n < 8; ++n) {
    KtScreenBuffer frame = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, float(n + 1) / 8));
    ASSERT_EQ(kv_sp_mblur_image(frame, n, 0, 0, 1, 16), 0u);
    const float mean = float(n + 2) / 16;  // (1 + ... + (n + 1)) / (8 (n + 1))
    for (float v : Read(target, w, h)) ASSERT_NEAR(v, mean, 1e-6f) << n;
  }
  // Dithered into a zero alpha: the source colour, the table weight as alpha.
  KtScreenBuffer d = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, 0.9f));
  const KtData zero = kv_cell_float(0);
  ASSERT_EQ(KiScreenBufferClear(d, KI_SCREEN_BUFFER_ALPHA, &zero), 0u);
  ASSERT_EQ(KiScreenBufferSet(d), 0u);
  KtScreenBuffer src = Buffer(w, h, std::vector<float>(size_t(w) * h * 3, 0.2f));
  ASSERT_EQ(kv_sp_mblur_image(src, 0, 1, 0, 1, 16), 0u);
  for (float v : Read(d, w, h)) ASSERT_FLOAT_EQ(v, 0.2f);
  KtData a{};
  ASSERT_EQ(KiScreenBufferGetPixel(d, KI_SCREEN_BUFFER_ALPHA, 2, 0, &a), 0u);
  EXPECT_EQ(a.value.f32, first[2]);
}

TEST_F(PostprocessTest, PixelConverterAtItsBoundaries) {
  const struct {
    float v;
    KtNat8 byte;
  } cases[] = {{-1.0f, 0},   {0.0f, 0},   {std::nanf(""), 0}, {0.51f / 255, 1}, {0.49f / 255, 0},
               {254.51f / 255, 255}, {254.49f / 255, 254}, {1.0f, 255}, {7.0f, 255}};
  for (const auto &c : cases) {
    const KtFloat rgb[3] = {c.v, c.v, c.v};
    KtNat8 out[3] = {9, 9, 9};
    EXPECT_EQ(pixel_to_KvNat8(out, rgb), out + 3);
    EXPECT_EQ(out[0], c.byte) << c.v;
  }
}

}  // namespace

namespace {

// A list run ends by showing the buffer on the current driver: through the
// PNG driver the filtered picture is a file pngcheck accepts and PIL reads
// back as the buffer's colours to within one level.
TEST_F(PostprocessTest, TheRunShowsItsPictureThroughThePngDriver) {
  const KtNat32 w = 48, h = 32;
  std::vector<float> image(size_t(w) * h * 3);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      float *p = &image[(size_t(y) * w + x) * 3];
      p[0] = float(x) / (w - 1), p[1] = float(y) / (h - 1), p[2] = (x / 8 + y / 8) % 2 ? 0.9f : 0.1f;
    }
  g_kw = 5, g_kh = 5;
  g_kernel.assign(25, 0);
  const float taps[5] = {1, 4, 6, 4, 1};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) g_kernel[size_t(i) * 5 + j] = taps[i] * taps[j];
  KtScreenBuffer b = Buffer(w, h, image);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  ASSERT_EQ(KiPostprocessListSet(List({Make("kernel")})), 0u);
  const std::string path = velum_test::TempName("filtered.png");
  const velum_test::PilDecoded png =
      velum_test::DrawThroughPngDriver(path, [] { EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_FULL), 0u); });
  ASSERT_EQ(png.mode, "RGB") << png.hex;
  ASSERT_EQ(png.width, w);
  ASSERT_EQ(png.height, h);
  const std::vector<float> got = Read(b, w, h);
  ASSERT_EQ(png.hex.size(), got.size() * 2);
  int far = 0;
  for (size_t n = 0; n < got.size(); ++n) {
    KtNat8 bytes[3];
    const KtFloat rgb[3] = {got[n], got[n], got[n]};
    pixel_to_KvNat8(bytes, rgb);
    const int shown = std::stoi(png.hex.substr(2 * n, 2), nullptr, 16);
    far += std::abs(shown - int(bytes[0])) > 1;
  }
  EXPECT_EQ(far, 0);
  // The checker's edges are softened: no pixel next to an edge keeps 0.1 or 0.9.
  EXPECT_GT(got[(size_t(4) * w + 8) * 3 + 2], 0.2f);
  EXPECT_LT(got[(size_t(4) * w + 8) * 3 + 2], 0.8f);
}

}  // namespace

// ---- the buffer and field shaders ----

namespace {

class PostprocessShadersTest : public PostprocessTest {
 protected:
  KtShader Matrix(KtInt32 rows, KtInt32 columns, const KtPostprocessMatrix *m) {
    KtShader s = Make("matrix");
    KtData cell = kv_cell_int32(rows);
    EXPECT_EQ(KiShaderSetArg(s, "rows", &cell), 0u);
    cell = kv_cell_int32(columns);
    EXPECT_EQ(KiShaderSetArg(s, "columns", &cell), 0u);
    cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, m);
    EXPECT_EQ(KiShaderSetArg(s, "matrix", &cell), 0u);
    return s;
  }
  KtStatus Run(KtShader s, KtScreenBuffer b) {
    EXPECT_EQ(KiScreenBufferSet(b), 0u);
    EXPECT_EQ(KiPostprocessListSet(List({s})), 0u);
    return KiExecute(KI_EXECUTE_POSTPROCESS_FULL);
  }
  static void SetControl(KtNat32 id, KtData cell) { EXPECT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id; }
};

// Every shader registers from its table: the name, the arguments in order
// and the mode word.
TEST_F(PostprocessShadersTest, TheShadersRegisterFromTheirTables) {
  const struct {
    const char *name;
    std::vector<std::string> args;
    KtNat32 mode;
  } rows[] = {{"add grounds", {}, 0x13},
              {"archive", {"drivername", "filename"}, 0x13},
              {"execute", {"method"}, 0x23},
              {"render depth", {}, 0x13},
              {"linear scale", {"min intensity", "max intensity"}, 0x13},
              {"none", {}, 0x23},
              {"matrix", {"rows", "columns", "matrix"}, 0x21},
              {"interlace", {"buffer1", "buffer2", "half resolution"}, 0x13}};
  for (const auto &r : rows) {
    ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_POSTPROCESS, r.name)) << r.name;
    KtShader s = Make(r.name);
    KtNat32 cls = 0, count = 0;
    const char *name = nullptr;
    const char *const *args = nullptr;
    ASSERT_EQ(KiShaderEnquire(s, &cls, &name, &count, &args), 0u) << r.name;
    EXPECT_EQ(cls, KtNat32(KI_SHADER_CLASS_POSTPROCESS));
    std::vector<std::string> got;
    for (KtNat32 i = 0; i < count; ++i) got.push_back(args[i]);
    // Standard parameters may follow the shader's own.
    ASSERT_GE(got.size(), r.args.size()) << r.name;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(r.args.size())), r.args) << r.name;
    EXPECT_EQ(KtNat32(KvShaderDataGetMode(static_cast<KtShaderData *>(KiShaderGetData(s)))), r.mode) << r.name;
  }
  // "none" runs through a separate output and leaves the pixels as they were.
  const std::vector<float> image = Random(5 * 4 * 3, 17);
  KtScreenBuffer b = Buffer(5, 4, image);
  EXPECT_EQ(RunOne("none", b), 0u);
  EXPECT_EQ(Read(b, 5, 4), image);
  // Later runs of the same list copy each input afresh into the output the
  // list kept: the pixels now there, and another buffer's own size and planes.
  const std::vector<float> second = Random(5 * 4 * 3, 18);
  for (KtNat32 y = 0; y < 4; ++y) ASSERT_EQ(KiScreenBufferSetScanRGBFloat(b, y, &second[size_t(y) * 5 * 3]), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS), 0u);
  EXPECT_EQ(Read(b, 5, 4), second);
  const std::vector<float> small = Random(3 * 2 * 3, 19);
  KtScreenBuffer c = Buffer(3, 2, small, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_DEPTH);
  ASSERT_EQ(KiScreenBufferSet(c), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS), 0u);
  EXPECT_EQ(Read(c, 3, 2), small);
  KtScreenBufferVal planes = 0;
  ASSERT_EQ(KiScreenBufferCheckContents(c, &planes), 0u);
  EXPECT_EQ(planes, KtScreenBufferVal(KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_DEPTH));
}

TEST_F(PostprocessShadersTest, LinearScaleMapsExactlyAndItsDefaultsFail) {
  const KtNat32 w = 8, h = 4;
  std::vector<float> image = Random(size_t(w) * h * 3, 3);
  image[0] = 0.5f, image[1] = 0.8f, image[2] = 0.1f;
  KtScreenBuffer b = Buffer(w, h, image);
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(RunOne("linear scale", b), KI_STATUS_BAD_ARGUMENT) << "both defaults are 0";
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(818).size(), 1u);
  EXPECT_EQ(Read(b, w, h), image);
  KtShader s = Make("linear scale");
  KtData lo = kv_cell_float(0.25f), hi = kv_cell_float(0.75f);
  ASSERT_EQ(KiShaderSetArg(s, "min intensity", &lo), 0u);
  ASSERT_EQ(KiShaderSetArg(s, "max intensity", &hi), 0u);
  ASSERT_EQ(Run(s, b), 0u);
  const std::vector<float> got = Read(b, w, h);
  EXPECT_EQ(got[0], 0.5f);
  EXPECT_EQ(got[1], 1.0f);
  EXPECT_EQ(got[2], 0.0f);
  const float k = 1.0f / (0.75f - 0.25f);
  for (size_t n = 3; n < got.size(); ++n) {
    const float c = image[n];
    EXPECT_EQ(got[n], c > 0.75f ? 1.0f : c < 0.25f ? 0.0f : (c - 0.25f) * k) << n;
  }
}

TEST_F(PostprocessShadersTest, MatrixAgreesWithAnOutsideCorrelationAndRefusesEvenSizes) {
  if (!velum_test::Shell("/usr/bin/python3 -c 'import scipy.ndimage'").empty()) GTEST_SKIP() << "no scipy";
  const KtNat32 w = 21, h = 15;
  const std::vector<float> image = Random(size_t(w) * h * 3, 5);
  const std::vector<float> built_in = {0, 1, 0, 2, 19, 2, 11, 24, 11, 2, 19, 2, 0, 1, 0};
  for (auto [rows, columns] : {std::pair{3, 3}, std::pair{5, 3}, std::pair{7, 7}, std::pair{0, 0}}) {
    const bool own = rows > 0;
    const std::vector<float> kernel = own ? Random(size_t(rows) * columns, unsigned(rows * 10 + columns)) : built_in;
    const KtPostprocessMatrix m = {KtNat32(rows), KtNat32(columns), kernel.data()};
    KtScreenBuffer b = Buffer(w, h, image);
    velum_test::DiagnosticRecorder recorder;
    ASSERT_EQ(Run(own ? Matrix(rows, columns, &m) : Make("matrix"), b), 0u) << rows;
    if (!own) {
      EXPECT_EQ(velum_test::DiagnosticLog::Numbered(815).size(), 1u);
    }
    const std::vector<double> expected = Correlated(image, w, h, kernel, own ? columns : 3, own ? rows : 5);
    const std::vector<float> got = Read(b, w, h);
    ASSERT_EQ(expected.size(), got.size());
    for (size_t n = 0; n < got.size(); ++n) ASSERT_NEAR(got[n], expected[n], 1e-5) << rows << "x" << columns << " at " << n;
  }
  const std::vector<float> kernel(12, 1.0f);
  const KtPostprocessMatrix four = {4, 3, kernel.data()}, wrong = {3, 3, kernel.data()};
  const struct {
    KtInt32 rows, columns;
    const KtPostprocessMatrix *m;
    KtInt32 diagnostic;
  } refused[] = {{4, 3, &four, 817}, {0, 3, &four, 816}, {5, 3, &wrong, 817}};
  for (const auto &r : refused) {
    KtScreenBuffer b = Buffer(w, h, image);
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(Run(Matrix(r.rows, r.columns, r.m), b), KI_STATUS_BAD_ARGUMENT) << r.rows;
    EXPECT_EQ(velum_test::DiagnosticLog::Numbered(r.diagnostic).size(), 1u) << r.rows;
    EXPECT_EQ(Read(b, w, h), image) << "nothing filtered";
  }
}

// Output rows in turn from the fields the order names; with half
// resolution field row r / 2.
TEST_F(PostprocessShadersTest, InterlaceTakesRowsByParityAndFieldOrder) {
  const KtNat32 w = 3;
  std::vector<float> f1(size_t(w) * 4 * 3), f2(f1.size());
  for (size_t n = 0; n < f1.size(); ++n) f1[n] = float(n), f2[n] = 100.0f + float(n);
  const size_t row = size_t(w) * 3;
  for (KtNat32 order : {KI_POSTPROCESS_FIELD_ORDER_DEFAULT, KI_POSTPROCESS_FIELD_ORDER_SWAPPED, 0x440003u}) {
    SetControl(KI_CONTROL_POSTPROCESS_FIELD_ORDER, kv_cell_enum(order));
    for (bool half : {true, false}) {
      const KtNat32 h = half ? 8 : 4;
      const std::vector<float> blank(size_t(w) * h * 3, -1.0f);
      KtScreenBuffer out = Buffer(w, h, blank), b1 = Buffer(w, 4, f1), b2 = Buffer(w, 4, f2);
      KtShader s = Make("interlace");
      KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, b1);
      ASSERT_EQ(KiShaderSetArg(s, "buffer1", &cell), 0u);
      cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, b2);
      ASSERT_EQ(KiShaderSetArg(s, "buffer2", &cell), 0u);
      cell = kv_cell_boolean(half);
      ASSERT_EQ(KiShaderSetArg(s, "half resolution", &cell), 0u);
      const KtStatus st = Run(s, out);
      const std::vector<float> got = Read(out, w, h);
      if (order == 0x440003u) {
        EXPECT_NE(st, 0u);
        EXPECT_EQ(got, blank) << "the first row fails";
        continue;
      }
      ASSERT_EQ(st, 0u);
      for (KtNat32 r = 0; r < h; ++r) {
        const bool from_first = (r % 2 == 0) == (order == KI_POSTPROCESS_FIELD_ORDER_DEFAULT);
        const std::vector<float> &f = from_first ? f1 : f2;
        const size_t source = half ? r / 2 : r;
        EXPECT_TRUE(std::equal(got.begin() + long(r * row), got.begin() + long((r + 1) * row), f.begin() + long(source * row)))
            << "row " << r << " half " << half;
      }
    }
  }
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_ORDER, kv_cell_enum(KI_POSTPROCESS_FIELD_ORDER_DEFAULT));
  // A missing field is refused before any row moves.
  KtScreenBuffer out = Buffer(w, 8, std::vector<float>(size_t(w) * 24, 0.0f));
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(Run(Make("interlace"), out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(859).size(), 1u);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(860).size(), 1u);
}

// A shader in the fields' list that changes a field of the context the
// field render does not own, as a flare pass replaces its pixel buffer:
// the render must leave the change in place (a whole-record restore put
// the old value back, and for an owned record the freed one).
KtStatus replace_constant(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  KtData cell = kv_cell_float(7.0f);
  KiControlSet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &cell);
  return 0;
}

// Field rendering of two given fields (render id none), half height: each
// field filtered by the default field kernel, then interleaved; with the
// filter off, the plain interleave bit for bit; the module as it was after.
TEST_F(PostprocessShadersTest, FieldRenderFiltersAndInterleavesGivenFields) {
  if (!velum_test::Shell("/usr/bin/python3 -c 'import scipy.ndimage'").empty()) GTEST_SKIP() << "no scipy";
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_POSTPROCESS, "replacer", {0x8030300u}, {}, replace_constant,
                                          {.has_mode = true, .mode = 0x13}),
            0u);
  const KtNat32 w = 11, fh = 6;
  const std::vector<float> f1 = Random(size_t(w) * fh * 3, 21), f2 = Random(size_t(w) * fh * 3, 22);
  KtScreenBuffer b1 = Buffer(w, fh, f1), b2 = Buffer(w, fh, f2);
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_BUFFER_1, kv_cell_pointer(KI_TYPE_GENERIC_PTR, b1));
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_BUFFER_2, kv_cell_pointer(KI_TYPE_GENERIC_PTR, b2));
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_MODE, kv_cell_enum(KI_POSTPROCESS_FIELD_MODE_HALF));
  SetControl(KI_CONTROL_POSTPROCESS_POST_EXECUTE, kv_cell_enum(KI_EXECUTE_POSTPROCESS_FULL));
  KtShaderRef list = List({Make("replacer")});
  ASSERT_EQ(KiPostprocessListSet(list), 0u);
  const size_t row = size_t(w) * 3;
  for (bool filtered : {false, true}) {
    SetControl(KI_CONTROL_POSTPROCESS_FIELD_FILTER,
               kv_cell_pointer(KI_TYPE_GENERIC_PTR, filtered ? nullptr : KI_PP_NO_FIELD_FILTER));
    for (KtNat32 y = 0; y < fh; ++y) {
      ASSERT_EQ(KiScreenBufferSetScanRGBFloat(b1, y, &f1[y * row]), 0u);
      ASSERT_EQ(KiScreenBufferSetScanRGBFloat(b2, y, &f2[y * row]), 0u);
    }
    KtScreenBuffer out = Buffer(w, 2 * fh, std::vector<float>(row * 2 * fh, 0.0f));
    ASSERT_EQ(KiScreenBufferSet(out), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_FIELD), 0u);
    EXPECT_EQ(KiPostprocessListGet(), list);
    EXPECT_EQ(KiScreenBufferGet(), out);
    KtData constant{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &constant), 0u);
    EXPECT_EQ(constant.value.f32, 7.0f) << "the list's change is kept";
    const std::vector<float> got = Read(out, w, 2 * fh);
    std::vector<double> e1(f1.begin(), f1.end()), e2(f2.begin(), f2.end());
    if (filtered) {
      const std::vector<float> kernel = {1, 9.5f, 1, 13, 43, 13, 1, 9.5f, 1};
      e1 = Correlated(f1, w, fh, kernel, 3, 3);
      e2 = Correlated(f2, w, fh, kernel, 3, 3);
      ASSERT_EQ(e1.size(), f1.size());
    }
    for (KtNat32 r = 0; r < 2 * fh; ++r)
      for (size_t i = 0; i < row; ++i) {
        const double e = (r % 2 ? e2 : e1)[(r / 2) * row + i];
        if (filtered) {
          ASSERT_NEAR(got[r * row + i], e, 1e-5) << r << " " << i;
        } else {
          ASSERT_EQ(got[r * row + i], float(e)) << r << " " << i;
        }
      }
  }
}

// Render and post-process with nothing to render and no buffer: a buffer
// at the view's size is made, shown and destroyed.
TEST_F(PostprocessShadersTest, RenderAndPostprocessWithNothingToRender) {
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 16, 9, 1.0), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_RENDER), 0u);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
}

// The render and post execute ids the combined modes run: a mode that
// reads them (it would run itself to the nesting limit), an id of no
// module, or a post execute that is no run of the list is refused and the
// value kept.
TEST_F(PostprocessShadersTest, ExecuteIdControlsTakeOnlyWhatTheModesMayRun) {
  const struct {
    KtNat32 control, value;
    KtStatus status;
  } cases[] = {
      {KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, KI_EXECUTE_FULL_TRACER, KI_STATUS_OK},
      {KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, KI_EXECUTE_POSTPROCESS_RENDER, KI_STATUS_BAD_ARGUMENT},
      {KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, KI_EXECUTE_POSTPROCESS_FIELD, KI_STATUS_BAD_ARGUMENT},
      {KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, KI_EXECUTE_POSTPROCESS_RAY_TRACED, KI_STATUS_BAD_ARGUMENT},
      {KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, 0x1234u, KI_STATUS_BAD_ARGUMENT},
      {KI_CONTROL_POSTPROCESS_POST_EXECUTE, KI_EXECUTE_POSTPROCESS_FULL, KI_STATUS_OK},
      {KI_CONTROL_POSTPROCESS_POST_EXECUTE, KI_EXECUTE_POSTPROCESS, KI_STATUS_OK},
      {KI_CONTROL_POSTPROCESS_POST_EXECUTE, KI_EXECUTE_POSTPROCESS_RENDER, KI_STATUS_BAD_ARGUMENT},
      {KI_CONTROL_POSTPROCESS_POST_EXECUTE, KI_EXECUTE_POSTPROCESS_LIGHTS, KI_STATUS_BAD_ARGUMENT},
      {KI_CONTROL_POSTPROCESS_POST_EXECUTE, KI_EXECUTE_FULL_TRACER, KI_STATUS_BAD_ARGUMENT},
  };
  for (const auto &c : cases) {
    KtData none = kv_cell_enum(KI_EXECUTE_POSTPROCESS_NONE);
    ASSERT_EQ(KiControlSet(c.control, &none), 0u);
    KtData cell = kv_cell_enum(c.value);
    EXPECT_EQ(KiControlSet(c.control, &cell), c.status) << std::hex << c.control << " " << c.value;
    ASSERT_EQ(KiControlGet(c.control, &cell), 0u);
    EXPECT_EQ(cell.value.n32, c.status ? KI_EXECUTE_POSTPROCESS_NONE : c.value) << std::hex << c.value;
    ASSERT_EQ(KiControlSet(c.control, &none), 0u);
  }
}

TEST_F(PostprocessShadersTest, ExecuteRunsOnlyRenderers) {
  KtScreenBuffer b = Buffer(4, 4, std::vector<float>(48, 0.5f));
  for (KtNat32 id : {KI_EXECUTE_POSTPROCESS, KI_EXECUTE_POSTPROCESS_FULL, KI_EXECUTE_POSTPROCESS_RENDER,
                     KI_EXECUTE_POSTPROCESS_FIELD, 0x12345u}) {
    KtShader s = Make("execute");
    KtData cell = kv_cell_word(KI_TYPE_EXECUTE, id);
    ASSERT_EQ(KiShaderSetArg(s, "method", &cell), 0u);
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(Run(s, b), KI_STATUS_BAD_ARGUMENT) << std::hex << id;
    const auto refused = velum_test::DiagnosticLog::Numbered(864);
    ASSERT_EQ(refused.size(), 1u) << std::hex << id;
    EXPECT_EQ(refused[0].Nat(0), id);
  }
  EXPECT_EQ(Read(b, 4, 4), std::vector<float>(48, 0.5f));
}

// "archive" writes only new plain files inside the output folder; the PNG
// it writes is read back by pngcheck and PIL as the buffer's bytes.
TEST_F(PostprocessShadersTest, ArchiveWritesOnlyInsideTheOutputFolder) {
  const KtNat32 w = 6, h = 5;
  const std::vector<float> image = Random(size_t(w) * h * 3, 9);
  KtScreenBuffer b = Buffer(w, h, image);
  auto archive = [&](const char *file) {
    KtShader s = Make("archive");
    KtData cell = kv_cell_string("kidrvpng");
    EXPECT_EQ(KiShaderSetArg(s, "drivername", &cell), 0u);
    cell = kv_cell_string(file);
    EXPECT_EQ(KiShaderSetArg(s, "filename", &cell), 0u);
    return Run(s, b);
  };
  KtDriver png = KiDriverFindFromName("kidrvpng");
  ASSERT_NE(png, nullptr);
  KtData before{};
  ASSERT_EQ(KiDriverGetControl(png, KI_CONTROL_DRIVER_FILE, &before), 0u);
  KtDriver current = KiDriverGet();
  {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(archive("none.png"), KI_STATUS_BAD_ARGUMENT) << "no output folder";
    EXPECT_EQ(velum_test::DiagnosticLog::Numbered(517).size(), 1u);
  }
  const std::string folder = velum_test::TempFolder();
  SetControl(KI_CONTROL_POSTPROCESS_ARCHIVE_FOLDER, kv_cell_string(folder.c_str()));
  ASSERT_EQ(archive("out.png"), 0u);
  EXPECT_EQ(KiDriverGet(), current);
  KtData after{};
  ASSERT_EQ(KiDriverGetControl(png, KI_CONTROL_DRIVER_FILE, &after), 0u);
  EXPECT_EQ(after.value.ptr, before.value.ptr) << "the driver's stream is put back";
  const std::string path = folder + "/out.png";
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + path), "");
  const velum_test::PilDecoded d = velum_test::PilDecode(path);
  ASSERT_EQ(d.mode, "RGB") << d.hex;
  ASSERT_EQ(d.width, w);
  std::string hex;
  for (float v : image) {
    const double b8 = double(v) * 255.0 + 0.5;
    char two[3];
    std::snprintf(two, sizeof two, "%02x", unsigned(b8));
    hex += two;
  }
  EXPECT_EQ(d.hex, hex);
  ASSERT_EQ(symlink((folder + "/elsewhere.png").c_str(), (folder + "/link.png").c_str()), 0);
  for (const char *bad : {"out.png", "link.png", "../up.png", "/tmp/abs.png", "sub/x.png", ".."}) {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(archive(bad), KI_STATUS_BAD_ARGUMENT) << bad;
    EXPECT_EQ(velum_test::DiagnosticLog::Numbered(517).size(), 1u) << bad;
  }
  EXPECT_NE(access((folder + "/elsewhere.png").c_str(), F_OK), 0) << "nothing written through the link";
  EXPECT_NE(access((folder + "/../up.png").c_str(), F_OK), 0);
  SetControl(KI_CONTROL_POSTPROCESS_ARCHIVE_OVERWRITE, kv_cell_boolean(1));
  EXPECT_EQ(archive("out.png"), 0u);
  SetControl(KI_CONTROL_POSTPROCESS_ARCHIVE_OVERWRITE, kv_cell_boolean(0));
  SetControl(KI_CONTROL_POSTPROCESS_ARCHIVE_FOLDER, kv_cell_string(""));
}

// "add grounds" over a buffer with depth: the pixels whose depth is the
// empty value take the background's colour, every other stays bit-equal.
TEST_F(PostprocessShadersTest, AddGroundsFillsOnlyTheEmptyDepths) {
  const KtNat32 w = 7, h = 5;
  const std::vector<float> image = Random(size_t(w) * h * 3, 13);
  KtScreenBuffer b = Buffer(w, h, image);
  ASSERT_EQ(KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_DEPTH), 0u);
  auto empty = [](KtNat32 x, KtNat32 y) { return (x + 2 * y) % 3 == 0; };
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      const KtData z = kv_cell_float(empty(x, y) ? 1e20f : 4.0f + float(x));
      ASSERT_EQ(KiScreenBufferSetPixel(b, KI_SCREEN_BUFFER_DEPTH, x, y, &z), 0u);
    }
  // Neither ground: nothing changes.
  ASSERT_EQ(RunOne("add grounds", b), 0u);
  EXPECT_EQ(Read(b, w, h), image);
  KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  ASSERT_NE(sky, nullptr);
  shaders_.push_back(sky);
  KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 0.5f, 0.75f);
  ASSERT_EQ(KiShaderSetArg(sky, "colour", &colour), 0u);
  ASSERT_EQ(KiBackgroundSet(sky), 0u);
  ASSERT_EQ(RunOne("add grounds", b), 0u);
  EXPECT_EQ(KiBackgroundGet(), sky) << "the background is on again";
  const std::vector<float> got = Read(b, w, h);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t at = (size_t(y) * w + x) * 3 + size_t(c);
        if (empty(x, y)) {
          EXPECT_NEAR(got[at], colour.value.f[c], 1e-6f) << x << " " << y;
        } else {
          EXPECT_EQ(got[at], image[at]) << x << " " << y;
        }
      }
  // Without depth and without foreground the buffer is left alone.
  KtScreenBuffer flat = Buffer(w, h, image);
  ASSERT_EQ(RunOne("add grounds", flat), 0u);
  EXPECT_EQ(Read(flat, w, h), image);
  EXPECT_EQ(KiBackgroundGet(), sky);
  KiBackgroundSet(nullptr);
}

// The render modes on the main job's scene.
class PostprocessSceneTest : public PostprocessShadersTest {
 protected:
  static constexpr KtNat32 kW = 48, kH = 36;
  void SetUp() override {
    PostprocessShadersTest::SetUp();
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kW, kH, scene_, &step), 0u) << step;
  }
  void TearDown() override {
    first_image_scene::Release(scene_);
    PostprocessShadersTest::TearDown();
  }
  // A plain full trace of the view into a new buffer.
  std::vector<float> Traced() {
    KtScreenBuffer b = Buffer(kW, kH, std::vector<float>(size_t(kW) * kH * 3, 0.0f));
    EXPECT_EQ(KiScreenBufferSet(b), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    return Read(b, kW, kH);
  }
  first_image_scene::Scene scene_;
};

TEST_F(PostprocessSceneTest, ExecuteTracesIntoTheBufferAsAPlainTrace) {
  const std::vector<float> plain = Traced();
  KtScreenBuffer b = Buffer(kW, kH, std::vector<float>(size_t(kW) * kH * 3, 0.0f));
  ASSERT_EQ(Run(Make("execute"), b), 0u);
  EXPECT_EQ(Read(b, kW, kH), plain);
  EXPECT_NE(plain, std::vector<float>(plain.size(), 0.0f));
}

// Render and post-process with a "matrix" blur: the buffer is the plain
// trace blurred by the same list, and the picture it shows is a PNG file
// (the one a person opens) that pngcheck and PIL read back as its bytes.
TEST_F(PostprocessSceneTest, RenderAndPostprocessDrawsTheBlurredScene) {
  const std::vector<float> plain = Traced();
  KtScreenBuffer expected = Buffer(kW, kH, plain);
  ASSERT_EQ(Run(Make("matrix"), expected), 0u);
  const std::vector<float> blurred = Read(expected, kW, kH);
  KtScreenBuffer b = Buffer(kW, kH, std::vector<float>(size_t(kW) * kH * 3, 0.0f));
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  ASSERT_EQ(KiPostprocessListSet(List({Make("matrix")})), 0u);
  SetControl(KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, kv_cell_enum(KI_EXECUTE_FULL_TRACER));
  SetControl(KI_CONTROL_POSTPROCESS_POST_EXECUTE, kv_cell_enum(KI_EXECUTE_POSTPROCESS_FULL));
  const std::string path = velum_test::TempName("render_and_postprocess.png");
  const velum_test::PilDecoded png =
      velum_test::DrawThroughPngDriver(path, [] { EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_RENDER), 0u); });
  EXPECT_EQ(Read(b, kW, kH), blurred);
  ASSERT_EQ(png.mode, "RGB") << png.hex;
  ASSERT_EQ(png.width, kW);
  ASSERT_EQ(png.height, kH);
  EXPECT_EQ(png.hex, PngHex(blurred));
}

// "render depth" of a square facing the eye at distance D: a perspective
// depth plane holds the squared distance to the point the pixel's centre
// sees, D^2 + u^2 + v^2 on the plane ("add grounds" takes its root), the
// rest the empty value; the shadow-map mode comes back.
TEST_F(PostprocessShadersTest, RenderDepthOfAPlaneFacingTheEye) {
  const KtFloat D = 5.0f;
  const KtFloat quad[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  KtPrimRef scene = velum_test::QuadScene(quad);
  ASSERT_NE(scene, nullptr);
  const KtNat32 n = 32;
  const KtPoint from = {0, 0, D}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, 2, 45.0), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, n, n, 1.0), 0u);
  KtScreenBuffer b = Buffer(n, n, std::vector<float>(size_t(n) * n * 3, 0.0f));
  ASSERT_EQ(RunOne("render depth", b), 0u);
  KtData mode{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_SHADOW_MAP_MODE, &mode), 0u);
  EXPECT_EQ(mode.value.n32, 0u);
  // The square covers the pixels whose centres see within atan(1 / D) of the axis.
  const double half = std::tan(22.5 * M_PI / 180);
  int covered = 0;
  for (KtNat32 y = 0; y < n; ++y) {
    std::vector<KtFloat> row(size_t(n) * 4);
    ASSERT_EQ(KiScreenBufferGetScanRGBZFloat(b, y, row.data()), 0u);
    for (KtNat32 x = 0; x < n; ++x) {
      const double u = ((x + 0.5) / n * 2 - 1) * half * D, v = ((y + 0.5) / n * 2 - 1) * half * D;
      const double margin = 2 * half * D / n;  // a pixel's width on the plane
      const float z = row[4 * x + 3];
      if (std::fabs(u) < 1 - margin && std::fabs(v) < 1 - margin) {
        const double d2 = double(D) * D + u * u + v * v;
        EXPECT_NEAR(z, d2, 1e-5 * d2) << x << " " << y;
        ++covered;
      } else if (std::fabs(u) > 1 + margin || std::fabs(v) > 1 + margin) {
        EXPECT_EQ(z, 1e20f) << x << " " << y;
      }
    }
  }
  EXPECT_GT(covered, 50);
  // A shadow-map mode of 1 is the depth render's own: it stays.
  KtData one = kv_cell_word(KI_TYPE_BITFIELD, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SHADOW_MAP_MODE, &one), 0u);
  KtScreenBuffer again = Buffer(n, n, std::vector<float>(size_t(n) * n * 3, 0.0f));
  ASSERT_EQ(RunOne("render depth", again), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_SHADOW_MAP_MODE, &mode), 0u);
  EXPECT_EQ(mode.value.n32, 1u);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(scene, 1);
}

// Field rendering of the scene from two cameras, half height: the frame
// interleaves, bit for bit, the two fields traced separately at half
// height (pixels twice as wide for their height); the field order swaps
// them; the view, the buffer and the list are as before.
TEST_F(PostprocessSceneTest, FieldRenderInterleavesTheTwoFieldsTraced) {
  KtView original = KiViewGet();
  KtView views[2] = {KiViewCopy(original), KiViewCopy(original)};
  ASSERT_NE(views[0], nullptr);
  ASSERT_NE(views[1], nullptr);
  const KtPoint from = {0.3f, 2, 7}, to = {0, 0.8f, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(views[1], from, to, up, 2, 45.0), 0u);
  const KtNat32 fh = kH / 2;
  const size_t row = size_t(kW) * 3;
  std::vector<float> field[2];
  for (int i = 0; i < 2; ++i) {
    KtView copy = KiViewCopy(views[i]);
    ASSERT_EQ(KiViewSetResolution(copy, kW, fh, 0.5), 0u);
    const KtNat32 sub[4] = {0, kW - 1, 0, fh - 1};
    ASSERT_EQ(KiViewSetSubImage(copy, sub), 0u);
    ASSERT_EQ(KiViewSet(copy), 0u);
    KtScreenBuffer b = Buffer(kW, fh, std::vector<float>(row * fh, 0.0f));
    ASSERT_EQ(KiScreenBufferSet(b), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    field[i] = Read(b, kW, fh);
    ASSERT_EQ(KiViewSet(original), 0u);
    KiViewDestroy(copy);
  }
  EXPECT_NE(field[0], field[1]);
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_VIEW_1, kv_cell_pointer(KI_TYPE_GENERIC_PTR, views[0]));
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_VIEW_2, kv_cell_pointer(KI_TYPE_GENERIC_PTR, views[1]));
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_MODE, kv_cell_enum(KI_POSTPROCESS_FIELD_MODE_HALF));
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_FILTER, kv_cell_pointer(KI_TYPE_GENERIC_PTR, KI_PP_NO_FIELD_FILTER));
  SetControl(KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, kv_cell_enum(KI_EXECUTE_FULL_TRACER));
  for (KtNat32 order : {KI_POSTPROCESS_FIELD_ORDER_DEFAULT, KI_POSTPROCESS_FIELD_ORDER_SWAPPED}) {
    SetControl(KI_CONTROL_POSTPROCESS_FIELD_ORDER, kv_cell_enum(order));
    KtScreenBuffer out = Buffer(kW, kH, std::vector<float>(row * kH, 0.0f));
    ASSERT_EQ(KiScreenBufferSet(out), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_FIELD), 0u);
    EXPECT_EQ(KiViewGet(), original);
    EXPECT_EQ(KiScreenBufferGet(), out);
    EXPECT_EQ(KiPostprocessListGet(), nullptr);
    const std::vector<float> got = Read(out, kW, kH);
    for (KtNat32 r = 0; r < kH; ++r) {
      const int f = (r % 2 == 1) == (order == KI_POSTPROCESS_FIELD_ORDER_DEFAULT);
      EXPECT_TRUE(std::equal(got.begin() + long(r * row), got.begin() + long((r + 1) * row),
                             field[f].begin() + long((r / 2) * row)))
          << "row " << r << " order " << std::hex << order;
    }
  }
  // Full-height fields told which field they are: the scan-line field
  // selector is as it was afterwards; each output row is its field's row.
  KtData selector{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_STANDARD_RENDERER_SELECTOR, &selector), 0u);
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_MODE, kv_cell_enum(KI_POSTPROCESS_FIELD_MODE_SELECTING));
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_ORDER, kv_cell_enum(KI_POSTPROCESS_FIELD_ORDER_DEFAULT));
  KtScreenBuffer out = Buffer(kW, kH, std::vector<float>(row * kH, 0.0f));
  ASSERT_EQ(KiScreenBufferSet(out), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_FIELD), 0u);
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_STANDARD_RENDERER_SELECTOR, &after), 0u);
  EXPECT_EQ(after.value.n32, selector.value.n32);
  const std::vector<float> full = Read(out, kW, kH);
  ASSERT_EQ(KiViewSet(views[1]), 0u);
  const std::vector<float> second = Traced();
  ASSERT_EQ(KiViewSet(original), 0u);
  EXPECT_TRUE(std::equal(full.begin() + long(row), full.begin() + long(2 * row), second.begin() + long(row)));
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_VIEW_1, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  SetControl(KI_CONTROL_POSTPROCESS_FIELD_VIEW_2, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  for (KtView v : views) KiViewDestroy(v);
}

}  // namespace
