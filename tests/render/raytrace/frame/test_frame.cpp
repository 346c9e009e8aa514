// The ray-trace frame with the preview and shadows executors over an
// analytic fake core: oversampling reduced by the truncated mean, the task
// method, interrupt countdowns, the image begun and ended once, farmed
// pictures equal to unfarmed ones, an interrupt that survives the other
// workers' stripes, depth rows, and the memory-exhaustion handler.
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "frame_fixture.h"
#include "ki/multi_thread_ids.h"
#include "ki/shading.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/diagnostics_support.h"
#include "support/shader_prototypes.h"

namespace {

using frame_test::FrameTest;
using frame_test::Renderer;
using frame_test::Word;

TEST_F(FrameTest, OversamplingSendsTheTruncatedMeanOfEachGroup) {
  fake_ray_scene::g_scene.gradient = true;  // every rendered pixel its own colour
  constexpr KtNat32 s = 3, w = 5, h = 4;
  Resolution(w * s, h * s);
  ASSERT_EQ(Preview(), 0u);
  const auto rendered = sent_.nat8;
  ASSERT_EQ(rendered.size(), h * s);

  Clear();
  Resolution(w, h);
  Oversampling(s);
  ASSERT_EQ(Preview(), 0u);
  EXPECT_EQ(sent_.events, (std::vector<std::string>{"begin 0 4 0 3", "row 0", "row 1", "row 2", "row 3", "end"}));
  for (KtNat32 y = 0; y < h; ++y) {
    ASSERT_EQ(sent_.rays_at_row[y], long((y + 1) * s * w * s)) << "a row goes out after every third rendered row";
    for (KtNat32 x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        unsigned sum = 0;
        for (KtNat32 j = 0; j < s; ++j)
          for (KtNat32 i = 0; i < s; ++i) sum += rendered.at(y * s + j)[(x * s + i) * 3 + c];
        EXPECT_EQ(sent_.nat8[y][x * 3 + c], sum / 9) << x << ", " << y << ", " << c;
      }
  }
  KtNat32 rw = 0, rh = 0;
  KiViewGetResolution(KiViewGet(), &rw, &rh, nullptr);
  EXPECT_EQ(rw, w) << "the scaled view is gone after the render";
  EXPECT_EQ(rh, h);
}

TEST_F(FrameTest, OversampledStripesOfAnyHeightGiveTheUnfarmedPicture) {
  fake_ray_scene::g_scene.gradient = true;
  Resolution(6, 7);
  Oversampling(2);
  ASSERT_EQ(Preview(), 0u);
  const auto alone = sent_.nat8;
  ASSERT_EQ(alone.size(), 7u);
  Farm(3, 3);  // stripes not a multiple of 2
  Clear();
  ASSERT_EQ(Preview(), 0u);
  EXPECT_EQ(sent_.nat8, alone);
  KtData d{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, &d), 0u);
  EXPECT_EQ(d.value.n32, 3u) << "the stripe height is put back";
}

TEST_F(FrameTest, OversampledSplitsOfAnyHeightGiveTheUnfarmedPicture) {
  fake_ray_scene::g_scene.gradient = true;
  Resolution(5, 4);
  Oversampling(3);
  ASSERT_EQ(Preview(), 0u);
  const auto alone = sent_.nat8;
  Threads(8);  // bands of one or two rendered rows: some hold no output row at all
  Set(KI_CONTROL_MULTI_THREAD_METHOD, KI_TYPE_ENUM, KI_MULTI_THREAD_METHOD_SPLIT);
  Set(KI_CONTROL_MULTI_THREAD_MIN_STRIPE, KI_TYPE_NAT32, 1);
  Clear();
  ASSERT_EQ(Preview(), 0u);
  EXPECT_EQ(sent_.nat8, alone);
}

TEST_F(FrameTest, AnUnknownTaskMethodRendersNothing) {
  Resolution(4, 4);
  Set(KI_CONTROL_MULTI_THREAD_METHOD, KI_TYPE_ENUM, 2);
  EXPECT_EQ(Preview(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(sent_.events.empty());
  EXPECT_EQ(fake_ray_scene::g_rays.load(), 0);
}

TEST_F(FrameTest, CountdownsCheckBeforeEveryOtherRow) {
  Resolution(3, 7);
  ASSERT_EQ(Preview(), 0u);
  // Countdown 0, period 1: checks before rows 0, 2, 4 and 6.
  EXPECT_EQ(fake_ray_scene::g_checks.load(), 4);
  frame_test::Core::Record().controls[KI_CONTROL_RAY_CORE_COUNTDOWN_START] = Word(KI_TYPE_NAT32, 2);
  frame_test::Core::Record().controls[KI_CONTROL_RAY_CORE_COUNTDOWN_PERIOD] = Word(KI_TYPE_NAT32, 0);
  Clear();
  ASSERT_EQ(Preview(), 0u);
  EXPECT_EQ(fake_ray_scene::g_checks.load(), 5) << "rows 2 to 6";
}

TEST_F(FrameTest, AnInterruptStopsTheRenderWithItsBit) {
  Resolution(3, 9);
  fake_ray_scene::g_interrupt = 1;  // the second check, before row 2
  EXPECT_EQ(Preview() & 0x40u, 0x40u);
  EXPECT_EQ(sent_.events, (std::vector<std::string>{"begin 0 2 0 8", "row 0", "row 1", "end"}));
}

TEST_F(FrameTest, AnInterruptOnOneWorkerSurvivesTheOthersStripes) {
  Resolution(4, 64);
  Farm(4, 1);
  fake_ray_scene::g_interrupt = 6;
  Preview();
  EXPECT_EQ(KvSystemGetGlobalStatus() & 0x40u, 0x40u);
  EXPECT_LT(sent_.nat8.size(), 32u) << "stripes after the interrupt stop before their row";
  EXPECT_EQ(sent_.events.front(), "begin 0 3 0 63");
  EXPECT_EQ(sent_.events.back(), "end");
}

TEST_F(FrameTest, AMemoryFailureOnOneWorkerStopsTheOthers) {
  Resolution(4, 64);
  Farm(4, 1);
  fake_ray_scene::g_fail_at = 4 * 8;  // deep in a stripe; the stripe itself goes on
  Preview();
  EXPECT_EQ(KvSystemGetGlobalStatus() & 0x20000006u, 0x20000006u) << "no later stripe erases it";
  EXPECT_LT(sent_.nat8.size(), 32u);
}

TEST_F(FrameTest, FarmedPicturesEqualTheUnfarmedOne) {
  fake_ray_scene::g_scene.gradient = true;
  Resolution(9, 23);
  ASSERT_EQ(Preview(), 0u);
  const auto alone = sent_.nat8;
  for (KtInt32 workers : {1, 2, 8})
    for (KtNat32 stripe : {1u, 7u, 64u}) {
      Farm(workers, stripe);
      Clear();
      ASSERT_EQ(Preview(), 0u) << workers << " workers, stripes of " << stripe;
      EXPECT_EQ(sent_.nat8, alone) << workers << " workers, stripes of " << stripe;
      EXPECT_EQ(std::count(sent_.events.begin(), sent_.events.end(), "end"), 1);
    }
}

TEST_F(FrameTest, EndEndsWhatBeginBeganWithoutARay) {
  Resolution(4, 2);
  Oversampling(2);
  KtView before = KiViewGet();
  ASSERT_EQ(KvRayTraceBegin(2), 0u);
  EXPECT_NE(KiViewGet(), before);
  EXPECT_NE(KvRayTraceGetImageBuffer(), nullptr);
  ASSERT_EQ(KvRayTraceEnd(), 0u);
  EXPECT_EQ(KiViewGet(), before);
  EXPECT_EQ(sent_.events, (std::vector<std::string>{"begin 0 3 0 1", "end"}));
  EXPECT_EQ(KvRayTraceEnd(), 0u);  // a second end ends nothing
  EXPECT_EQ(sent_.events.size(), 2u);
}

TEST_F(FrameTest, FloatFormatsReduceInFloat) {
  fake_ray_scene::g_scene.gradient = true;
  Renderer::Record().controls[KI_CONTROL_SCAN_LINE_OUTPUT] = Word(KI_TYPE_ENUM, KI_SCAN_LINE_PIXEL_RGBA_FLOAT);
  Resolution(4, 4);
  ASSERT_EQ(Preview(), 0u);
  const auto rendered = sent_.floats;
  Clear();
  Resolution(2, 2);
  Oversampling(2);
  ASSERT_EQ(Preview(), 0u);
  for (KtNat32 y = 0; y < 2; ++y)
    for (KtNat32 x = 0; x < 2; ++x)
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i) sum += rendered.at(2 * y + j)[(2 * x + i) * 4 + c];
        EXPECT_FLOAT_EQ(sent_.floats[y][x * 4 + c], sum / 4) << x << ", " << y << ", " << c;
      }
}

// ---- the shadows executor ----

std::map<KtNat32, std::vector<KtFloat>> g_depths;
KtStatus DepthRow(KtNat32 row, void *pixels) {  // the scan-out hook's type
  const auto *depths = static_cast<const KtFloat *>(pixels);
  g_depths[row].assign(depths, depths + 5);
  return 0;
}

TEST_F(FrameTest, TheShadowsPassSendsSquaredDepthsRowByRow) {
  Resolution(5, 5);
  KtRayTraceCamera camera;
  ASSERT_EQ(KiViewEvaluate(KiViewGet()), 0u);
  ASSERT_EQ(KvRayTraceCameraSetup(&camera), 0u);
  KtFloat origin[3], direction[3];
  KtDouble nearest, farthest;
  KvRayTraceCameraRay(&camera, 2.5, 2.5, origin, direction, &nearest, &farthest);  // the middle pixel
  const double d = 10.0, r = 0.01;  // a small sphere only the middle ray meets
  fake_ray_scene::g_scene.spheres = {{{origin[0] + d * direction[0], origin[1] + d * direction[1],
                                       origin[2] + d * direction[2]}, r, {1, 1, 1}}};
  EXPECT_EQ(KvRayTraceExecuteMultiThread(2, kv_rt_execute_shadows), 0u) << "no depth-row call-back: nothing done";
  EXPECT_EQ(fake_ray_scene::g_rays.load(), 0);
  g_depths.clear();
  Renderer::Record().call_backs[KI_CALL_BACK_SCAN_LINE_SCAN_OUT] = reinterpret_cast<void *>(&DepthRow);
  ASSERT_EQ(KvRayTraceExecuteMultiThread(2, kv_rt_execute_shadows), 0u);
  ASSERT_EQ(g_depths.size(), 5u);
  for (KtNat32 y = 0; y < 5; ++y)
    for (KtNat32 x = 0; x < 5; ++x)
      if (x == 2 && y == 2) EXPECT_NEAR(g_depths[y][x], (d - r) * (d - r), 1e-3);
      else EXPECT_EQ(g_depths[y][x], 1e20f) << x << ", " << y;
}

// ---- memory exhaustion ----

int g_answer = 0;
KtInt32 Exhausted() { return g_answer; }

TEST_F(FrameTest, MemoryExhaustionAsATable) {
  struct Row {
    KtInt32 state_before;
    int answer;  // -1: no call-back
    KtStatus before;
    KtInt32 result, state_after;
    size_t d1415, d1416;
    KtStatus word_after;
  } rows[] = {
      {2, 0, 0, 1, 2, 0, 0, 0x1},         // already freed once: 1 at once, the word cleared of memory bits
      {0, 1, 0, 1, 2, 1, 0, 0x1},
      {0, 0, 0, 0, 1, 0, 1, 0x20000007},
      {0, 2, 0, 1, 0, 1, 0, 0x1},
      {0, 7, 0, 0, 0, 0, 1, 0x20000007},
      {0, -1, 0, 0, 0, 0, 1, 0x20000007},
      {0, 1, 0x20000006, 1, 2, 1, 0, 0x20000007},  // the status before had the bits: the word keeps them
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.answer);
    velum_test::DiagnosticRecorder recorder;
    memory_record_[0] = r.state_before;
    g_answer = r.answer;
    if (r.answer < 0) Renderer::Record().call_backs.erase(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED);
    else Renderer::Record().call_backs[KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED] = reinterpret_cast<void *>(&Exhausted);
    KtStatus word = 0x20000007;
    EXPECT_EQ(kv_rc_handle_memory_exhaustion(r.before, &word, 1), r.result);
    EXPECT_EQ(memory_record_[0], r.state_after);
    EXPECT_EQ(recorder.With(1415).size(), r.d1415);
    EXPECT_EQ(recorder.With(1416).size(), r.d1416);
    EXPECT_EQ(word, r.word_after);
  }
}

}  // namespace

// ---- memory pressure ----

namespace memory_test {
std::mutex g_lock;
std::string g_release;  // the core's terminate (T) and initialise (I) calls seen while a release runs
std::atomic<int> g_asked{0};
int g_release_at = 0;  // the pressure question that answers yes
KtStatus CoreTerminate() {
  std::lock_guard<std::mutex> l(g_lock);
  if (KvRayTraceReleasingMemory()) g_release += 'T';
  return 0;
}
KtStatus CoreInitialise() {
  std::lock_guard<std::mutex> l(g_lock);
  if (KvRayTraceReleasingMemory()) g_release += 'I';
  return 0;
}
KtInt32 Pressure() { return ++g_asked == g_release_at; }
}  // namespace memory_test

TEST_F(FrameTest, MemoryPressureReleasesTheFarmersOctreeWithoutRebuildingIt) {
  using namespace memory_test;
  fake_ray_scene::g_scene.gradient = true;
  Resolution(5, 12);
  ASSERT_EQ(Preview(), 0u);
  const auto alone = sent_.nat8;
  auto &core = frame_test::Core::Record().call_backs;
  core[KI_CALL_BACK_RAY_CORE_FINISH] = reinterpret_cast<void *>(&CoreTerminate);
  core[KI_CALL_BACK_RAY_CORE_PREPARE] = reinterpret_cast<void *>(&CoreInitialise);
  Renderer::Record().call_backs[KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE] = reinterpret_cast<void *>(&Pressure);

  g_release.clear(), g_asked = 0, g_release_at = 3;
  Clear();
  ASSERT_EQ(Preview(), 0u);
  EXPECT_EQ(g_release, "TI") << "unfarmed: the thread that traces rebuilds its octree";
  EXPECT_EQ(sent_.nat8, alone);

  Farm(3, 1);
  g_release.clear(), g_asked = 0, g_release_at = 4;
  Clear();
  ASSERT_EQ(Preview(), 0u);
  EXPECT_EQ(g_release, "T") << "the farmer traces no ray: released, not rebuilt";
  EXPECT_EQ(sent_.nat8, alone) << "the workers restart and finish the picture";
  EXPECT_EQ(KvRayTraceReleasingMemory(), 0);
  EXPECT_EQ(KvRayTraceCanPurgeTextures(), 1);
}

// ---- tone clamping around the frame ----

KtStatus Halve(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  for (float &c : g->Co) c *= 0.5f;
  return KI_STATUS_OK;
}

TEST_F(FrameTest, WithToneClampingTheBufferKeepsRawRowsAndTheDriverGetsTonedOnes) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TONE, "halve", {0x8030300u}, {}, Halve), 0u);
  KtShaderRef tones = KiShaderReferenceCreate(KiShaderCreate(KI_SHADER_CLASS_TONE, "halve"));
  ASSERT_NE(tones, nullptr);
  ASSERT_EQ(KiToneListSet(tones), 0u);
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TONE_CLAMP, &on), 0u);
  constexpr KtNat32 w = 4, h = 3;
  Resolution(w, h);
  KtScreenBuffer buffer = KiScreenBufferCreate();
  ASSERT_NE(buffer, nullptr);
  KtNat32 size[2] = {w, h};
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  ASSERT_EQ(KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_RGB), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer), 0u);
  fake_ray_scene::g_scene.background[0] = 0.8f, fake_ray_scene::g_scene.background[1] = 0.4f;
  fake_ray_scene::g_scene.background[2] = 0.2f;

  ASSERT_EQ(Preview(), 0u);
  EXPECT_EQ(Renderer::Record().controls[KI_CONTROL_SCAN_LINE_OUTPUT].value.n32, KI_SCAN_LINE_PIXEL_RGB_NAT8)
      << "the format is put back";
  ASSERT_EQ(sent_.nat8.size() + sent_.floats.size(), size_t(h)) << "every row reached the driver";
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      KtData raw{};
      ASSERT_EQ(KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_RGB, x, y, &raw), 0u);
      EXPECT_FLOAT_EQ(raw.value.f[0], 0.8f) << "the buffer keeps the rendered colour";
      if (sent_.floats.count(y)) {
        EXPECT_FLOAT_EQ(sent_.floats[y][3 * x], 0.4f) << "the driver gets it toned";
        EXPECT_FLOAT_EQ(sent_.floats[y][3 * x + 2], 0.1f);
      } else {
        EXPECT_EQ(sent_.nat8[y][3 * x], 102) << "the driver gets it toned";
      }
    }
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(buffer);
  KiToneListSet(nullptr);
  KiShaderReferenceDestroy(tones, 1);
}
