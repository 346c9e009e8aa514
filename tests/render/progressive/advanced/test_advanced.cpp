// The advanced progressive ray tracer (execute 0xAA0002) end to end over
// the analytic fake core: the options its controls and quality tables
// give, a white sphere over black converging pass by pass to the full ray
// tracer's picture of the same view, the same picture from any number of
// workers, previews on the display only and the finished image on files
// too, interrupts, and failures on worker threads.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unistd.h>

#include "ki/shading_ids.h"
#include "render/progressive/module/progressive_private.h"
#include "render/progressive/renderer/renderer_fixture.h"
#include "support/sanitizers.h"

namespace {

// Allocations through operator new left before the next one fails; < 0 never.
std::atomic<long> g_new_countdown{-1};

// A countdown of n lets n allocations through and refuses the next. From 2, fetch_sub answers 2, 1
// and then 0, so the third call fails and leaves -1, which disarms the counter. The load in front
// keeps a disarmed counter from being decremented further. If several threads pass the load
// together, still only one of them can draw the 0.
bool NextNewFails() {
  return g_new_countdown.load(std::memory_order_relaxed) >= 0 && g_new_countdown.fetch_sub(1) == 0;
}

}  // namespace

// Every plain form of operator new and delete, so that each block is made
// and freed by the same pair; the nothrow forms fail by answering null.
#if VELUM_TEST_REPLACEABLE_NEW
void *operator new(size_t n) {
  if (NextNewFails()) throw std::bad_alloc();
  // malloc(0) may answer null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Goes through the single-object form, so an array allocation is counted once.
void *operator new[](size_t n) { return operator new(n); }
// Calls malloc itself: the throwing form would let bad_alloc out of a noexcept function and end
// the process.
void *operator new(size_t n, const std::nothrow_t &) noexcept { return NextNewFails() ? nullptr : std::malloc(n ? n : 1); }
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
#endif

namespace {

using frame_test::Word;
using fake_ray_scene::g_scene;
using Picture = std::map<KtNat32, std::vector<KtNat8>>;

// A display that keeps the picture of every image it was sent.
struct Frames {
  // Pixels per row of the image in progress. The row callback is given no length, so it depends on
  // image begin having set this.
  KtNat32 width = 0;
  // Rows by number. Image end does not empty it, so a row that a later image does not send keeps
  // its earlier bytes.
  Picture current;
  // One entry per finished image, so its size is the number of images the display received.
  std::vector<Picture> shown;
} *g_frames = nullptr;
// Both bounds are inclusive: 0 to 63 gives a width of 64.
KtStatus FramesBegin(KtNat32 x0, KtNat32 x1, KtNat32, KtNat32) { return g_frames->width = x1 - x0 + 1, 0; }
// Stores a copy of the rows, so the next pass can overwrite the current picture without changing
// those already kept.
KtStatus FramesEnd() { return g_frames->shown.push_back(g_frames->current), 0; }
KtStatus FramesRow(KtNat32 row, const KtNat8 *p) {
  g_frames->current[row].assign(p, p + 3 * g_frames->width);
  return 0;
}
KtStatus DisplayOp() { return 0; }
// Serves both directions of the callback query. Setting is accepted and ignored; getting writes a
// function, or null for an operation this driver does not have.
KtStatus FramesCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_DISPLAY_BEGIN:
    case KI_DRIVER_OP_DISPLAY_END: *f = reinterpret_cast<KtFunc>(&DisplayOp); break;
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&FramesBegin); break;
    case KI_DRIVER_OP_IMAGE_END: *f = reinterpret_cast<KtFunc>(&FramesEnd); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: *f = reinterpret_cast<KtFunc>(&FramesRow); break;
    default: *f = nullptr; break;
  }
  return 0;
}
// Answers its name and its callback getter and fails every other query, the control query
// included, so unlike the file driver below it reports no capability.
KtStatus FramesEntry(KtNat32 query, KtData *answer) {
  static const char name[] = "frames";
  if (query == KI_QUERY_NAME) return *answer = kv_cell_string(name), 0;
  if (query == KI_QUERY_CALL_BACK) return *answer = kv_cell_function(reinterpret_cast<void *>(&FramesCallBack)), 0;
  return KI_STATUS_FAIL;
}

class AdvancedTest : public renderer_test::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // The driver callbacks are plain functions without a user pointer and find their picture
    // through this global, so it is set before the driver exists.
    g_frames = &frames_;
    display_ = KiDriverCreate(FramesEntry);
    ASSERT_NE(display_, nullptr);
    ASSERT_EQ(KiDriverSet(display_), 0u);
  }
  void TearDown() override {
    // frames_ dies with the fixture, so the global must not go on pointing at it.
    g_frames = nullptr;
    RendererTest::TearDown();
  }
  static KtStatus Render() { return KiExecute(KI_EXECUTE_PROGRESSIVE_RAY_TRACED); }
  static void SetFloat(KtNat32 id, KtFloat v) {
    KtData d = kv_cell_float(v);
    // A failed ASSERT leaves only this helper; the calling test runs on with the control unset.
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
  // The advanced control set: a box filter of width 1 and these samples.
  static void Advanced(KtNat32 min, KtNat32 max, KtNat32 pass, bool filtered) {
    Set(KI_CONTROL_PROGRESSIVE_ADVANCED_CONTROLS, KI_TYPE_BOOLEAN, 1);
    Set(KI_CONTROL_PROGRESSIVE_ADV_MIN_SAMPLES, KI_TYPE_NAT32, min);
    Set(KI_CONTROL_PROGRESSIVE_ADV_MAX_SAMPLES, KI_TYPE_NAT32, max);
    Set(KI_CONTROL_PROGRESSIVE_ADV_PASS_SAMPLES, KI_TYPE_NAT32, pass);
    Set(KI_CONTROL_PROGRESSIVE_ADV_FILTER_KIND, KI_TYPE_ENUM, 0);
    SetFloat(KI_CONTROL_PROGRESSIVE_ADV_FILTER_WIDTH, 1.0f);
    Set(KI_CONTROL_PROGRESSIVE_ADV_FILTERED, KI_TYPE_BOOLEAN, filtered);
    SetFloat(KI_CONTROL_PROGRESSIVE_ADV_AA_QUALITY, 0.78f);
  }
  // A white sphere over black filling about the middle half of the picture.
  static void Sphere() { ASSERT_EQ(fake_ray_scene::CentreSphere(1.0 / 4), 0u); }
  // The full ray tracer's picture of the current view.
  Picture Full() {
    // Drops earlier images, so that the count of one below covers this render alone.
    frames_.shown.clear();
    EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    EXPECT_EQ(frames_.shown.size(), 1u);
    // EXPECT does not stop the function, so back() is guarded against an empty list.
    Picture p = frames_.shown.empty() ? Picture{} : frames_.shown.back();
    // The shown images and the current rows are both emptied, so the next render's count starts at
    // zero and no row of this picture can show through in it.
    frames_.shown.clear();
    frames_.current.clear();
    return p;
  }
  // Mean absolute difference per byte over the rows of b. A row that a lacks counts 255 for each
  // of its bytes, so an incomplete picture scores badly instead of passing. Rows found only in a
  // are ignored, and an empty b gives 0. Rows present in both must have equal lengths, since a is
  // indexed by b's positions.
  static double MeanError(const Picture &a, const Picture &b) {
    double sum = 0;
    size_t n = 0;
    for (auto &[row, bytes] : b) {
      auto it = a.find(row);
      for (size_t i = 0; i < bytes.size(); ++i, ++n) sum += it == a.end() ? 255 : std::abs(it->second[i] - bytes[i]);
    }
    return n ? sum / n : 0;
  }

  // Equal within 2/255 wherever the full picture is smooth (its 3 x 3
  // neighbourhood within 2); the count of the other pixels.
  static int DiffersOnlyAtSilhouettes(const Picture &picture, const Picture &full, int w, int h) {
    int edge_pixels = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool smooth = true;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Clamping makes a border pixel compare with itself or its neighbours inside the
            // picture, so the edge of the image does not count as a silhouette.
            const int u = std::clamp(x + dx, 0, w - 1), v = std::clamp(y + dy, 0, h - 1);
            // Compares the first byte of each pixel only, which is enough for a white sphere over
            // black, where the channels move together. A coloured scene would need all three.
            smooth = smooth && std::abs(full.at(v)[3 * u] - full.at(y)[3 * x]) <= 2;
          }
        if (!smooth) {
          ++edge_pixels;
          continue;
        }
        // Here every channel is checked, against the same pixel of the full picture.
        for (int c = 0; c < 3; ++c)
          EXPECT_LE(std::abs(picture.at(y)[3 * x + c] - full.at(y)[3 * x + c]), 2) << x << "," << y;
      }
    return edge_pixels;
  }

  Frames frames_;
  KtDriver display_ = nullptr;
};

// Reads the options that the current controls give, without rendering. The second output is
// required by the call and dropped here.
px_renderer_options Options() {
  px_renderer_options o{};
  KtNat32 skip = 0;
  EXPECT_EQ(kv_px_advanced_options(&o, &skip), 0u);
  return o;
}

TEST_F(AdvancedTest, QualityTablesGiveTheOptions) {
  struct Row {
    KtNat32 a, b;
    KtFloat aa;
    KtNat32 filter;
    KtInt32 filtered, centre;
    KtNat32 order;
  };
  const Row adaptive[11] = {{1, 1, 0, 0, 0, 1, 2},      {1, 3, 0.76f, 0, 1, 1, 2},  {1, 10, 0.44f, 0, 1, 1, 2},
                            {1, 16, 0.5f, 1, 1, 1, 2},  {2, 24, 0.55f, 1, 1, 0, 2}, {2, 30, 0.62f, 1, 1, 0, 1},
                            {2, 36, 0.65f, 1, 1, 0, 1}, {3, 40, 0.7f, 1, 1, 0, 1},  {3, 48, 0.73f, 1, 1, 0, 1},
                            {3, 56, 0.75f, 1, 1, 0, 1}, {3, 64, 0.78f, 1, 1, 0, 1}};
  const Row fixed[11] = {{1, 1, 0, 0, 0, 1, 2},       {16, 16, 0, 0, 0, 1, 2},     {20, 20, 0.1f, 0, 0, 1, 2},
                         {24, 24, 0.25f, 1, 1, 1, 2}, {32, 32, 0.35f, 1, 1, 0, 2}, {40, 40, 0.45f, 1, 1, 0, 1},
                         {48, 48, 0.55f, 1, 1, 0, 1}, {56, 56, 0.65f, 1, 1, 0, 1}, {64, 64, 0.75f, 1, 1, 0, 1},
                         {80, 80, 0.85f, 1, 1, 0, 1}, {96, 96, 0.92f, 1, 1, 0, 1}};
  Resolution(32, 16);
  SetFloat(KI_CONTROL_PROGRESSIVE_SOFTNESS, 0.5f);
  SetFloat(KI_CONTROL_PROGRESSIVE_WORKLOAD_PER_PASS, 0.5f);
  for (int table = 0; table < 2; ++table)
    for (KtNat32 q = 0; q <= 11; ++q) {
      SCOPED_TRACE(testing::Message() << (table ? "without" : "with") << " adaptive, quality " << q);
      Set(KI_CONTROL_PROGRESSIVE_ADAPTIVE_AA, KI_TYPE_BOOLEAN, table == 0);
      // The loop's twelfth step sets 15, beyond the last row, to cover the clamp; the row index
      // below is clamped to 10 in the same way.
      Set(KI_CONTROL_PROGRESSIVE_QUALITY, KI_TYPE_NAT32, q == 11 ? 15 : q);  // 15 is kept as 10
      const Row *rows = table ? fixed : adaptive;
      const Row r = rows[std::min<KtNat32>(q, 10)];
      const px_renderer_options o = Options();
      EXPECT_EQ(o.min_samples, r.a);
      EXPECT_EQ(o.max_samples, r.b);
      EXPECT_FLOAT_EQ(o.aa_quality, r.aa);
      EXPECT_EQ(o.filter_kind, r.filter);
      EXPECT_EQ(o.filtered, r.filtered);
      EXPECT_EQ(o.centre_first, r.centre);
      EXPECT_EQ(o.sample_order, r.order);
      EXPECT_FLOAT_EQ(o.filter_width, r.filter == 1 ? 2.0f : 1.0f) << "softness 0.5";
      // Half the maximum, capped at 16 samples, rounded to nearest by adding 0.5 and truncating. A
      // maximum of 1 gives 1, 3 gives 2, 10 gives 5, and anything from 16 up gives 8.
      EXPECT_EQ(o.pass_samples, static_cast<KtNat32>(0.5f + std::min(16u, r.b) * 0.5f));
      EXPECT_EQ(o.sampler_kind, 1u);
      EXPECT_EQ(o.adaptive, table == 0);
      EXPECT_EQ(o.x_min, 0);
      EXPECT_EQ(o.x_max, 31);
      EXPECT_EQ(o.y_max, 15);
    }
  Set(KI_CONTROL_PROGRESSIVE_SINGLE_PASS, KI_TYPE_BOOLEAN, 1);
  // The controls still hold the loop's last step, with at most 96 samples, so 256 is more than any
  // pixel needs and one sample pass covers them all.
  EXPECT_EQ(Options().pass_samples, 256u);
}

// Controls stay set from one reading to the next, so the three readings build on each other: the
// advanced set alone, then the quick preset over it, then the glossy shadow catcher over both. The
// maximum goes from 40 to 3 to 1.
TEST_F(AdvancedTest, TheAdvancedSetAndTheQuickPreset) {
  Resolution(16, 16);
  Advanced(2, 40, 5, true);
  Set(KI_CONTROL_PROGRESSIVE_ADV_SAMPLE_ORDER, KI_TYPE_ENUM, 1);
  Set(KI_CONTROL_PROGRESSIVE_ADV_PIXEL_CENTRES, KI_TYPE_BOOLEAN, 1);
  Set(KI_CONTROL_PROGRESSIVE_ADV_DISPLAY_MODE, KI_TYPE_ENUM, 4);
  SetFloat(KI_CONTROL_PROGRESSIVE_ADV_IMPORTANCE_WEIGHT, 0.25f);
  px_renderer_options o = Options();
  EXPECT_EQ(o.min_samples, 2u);
  EXPECT_EQ(o.max_samples, 40u);
  EXPECT_EQ(o.pass_samples, 5u);
  EXPECT_EQ(o.filtered, 1);
  EXPECT_EQ(o.sample_order, 1u);
  EXPECT_EQ(o.pixel_centres, 1);
  EXPECT_EQ(o.display_mode, 4u);
  EXPECT_FLOAT_EQ(o.importance_weight, 0.25f);
  EXPECT_FLOAT_EQ(o.aa_quality, 0.78f);
  EXPECT_EQ(o.material_aa, 1) << "its default";

  Set(KI_CONTROL_PROGRESSIVE_SETUP_RENDER, KI_TYPE_BOOLEAN, 1);
  o = Options();
  EXPECT_EQ(o.max_samples, 3u);
  EXPECT_EQ(o.sampler_kind, 3u) << "the rotated grid";
  Set(KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER, KI_TYPE_BOOLEAN, 1);
  o = Options();
  EXPECT_EQ(o.max_samples, 1u);
  EXPECT_EQ(o.sampler_kind, 1u);
}

TEST_F(AdvancedTest, PassesConvergeToTheFullRayTracersPicture) {
  Resolution(64, 48);
  Sphere();
  const Picture full = Full();
  Advanced(4, 16, 4, false);
  ASSERT_EQ(Render(), 0u);
  // Pixel skips 8, 4, 2, 1, the sample passes and the post-process pass.
  ASSERT_GE(frames_.shown.size(), 6u);
  // The first image comes from the coarsest pixel skip, so its error must exceed the last one's.
  // The second bound is absolute: a mean of 2 on the 0 to 255 scale.
  const double first = MeanError(frames_.shown.front(), full), last = MeanError(frames_.shown.back(), full);
  EXPECT_LT(last, first);
  EXPECT_LT(last, 2.0);
  // The call checks the smooth pixels itself. The count shows that the picture really has edges,
  // since a blank one would pass the smooth comparison everywhere.
  EXPECT_GT(DiffersOnlyAtSilhouettes(frames_.shown.back(), full, 64, 48), 20) << "the sphere has a silhouette";
  KtData passes{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_PROGRESSIVE_PASSES_DONE, &passes), 0u);
  EXPECT_EQ(passes.value.n32, frames_.shown.size());
}

TEST_F(AdvancedTest, OneSamplePerPixelIsDoneAfterThePixelSkipPasses) {
  Resolution(32, 24);
  Sphere();
  // Quality 0 allows one sample per pixel, which the last pixel skip has already taken, so no
  // sample pass follows.
  Set(KI_CONTROL_PROGRESSIVE_QUALITY, KI_TYPE_NAT32, 0);
  ASSERT_EQ(Render(), 0u);
  ASSERT_EQ(frames_.shown.size(), 4u) << "8, 4, 2, 1 and no post-process pass";
  // A copy, because Full() clears the list this picture lives in.
  const Picture last = frames_.shown.back();
  EXPECT_GT(DiffersOnlyAtSilhouettes(last, Full(), 32, 24), 0);
}

TEST_F(AdvancedTest, TheSamePictureFromAnyNumberOfWorkers) {
  // Under the sanitizers a quarter of the size: still many more stripes
  // than workers, at a sixteenth of the checked work.
  if (VELUM_TEST_ASAN || VELUM_TEST_TSAN) Resolution(160, 120);
  else Resolution(640, 480);
  Sphere();
  Advanced(1, 4, 2, false);
  Farm(1, 8);
  ASSERT_EQ(Render(), 0u);
  // Copied before the list is cleared in the loop.
  const Picture alone = frames_.shown.back();
  for (KtInt32 workers : {2, 8}) {
    SCOPED_TRACE(workers);
    Farm(workers, 8);
    frames_.shown.clear();
    ASSERT_EQ(Render(), 0u);
    // Compared byte for byte with no tolerance, so neither the order in which workers finish nor
    // the way work is shared out may influence a pixel.
    EXPECT_TRUE(frames_.shown.back() == alone);
  }
}

TEST_F(AdvancedTest, AnInterruptStopsThePassesAndIsReported) {
  Resolution(64, 48);
  Sphere();
  Advanced(4, 16, 4, false);
  Countdown(1, 1);
  fake_ray_scene::g_interrupt = 30;
  Farm(4, 8);
  const KtStatus s = Render();
  // Tests one bit by mask, so other status bits may be set beside it.
  EXPECT_EQ(s & 0x40u, 0x40u);
  // Fewer images than the four pixel skips alone would send, so the render stopped before even
  // those were done.
  EXPECT_LT(frames_.shown.size(), 4u);
  EXPECT_FALSE(KvProgressiveIsRendering());
  // The status is cleared and the trigger switched off before rendering again, so the second
  // result speaks for the renderer alone.
  KvSystemSetGlobalStatus(0);
  fake_ray_scene::g_interrupt = -1;
  ASSERT_EQ(Render(), 0u) << "the next render starts afresh";
}

TEST_F(AdvancedTest, AMemoryFailureOnAWorkerEndsTheRender) {
  Resolution(64, 48);
  Sphere();
  Advanced(4, 16, 4, false);
  // Eight workers, so that the failure can arise away from the thread that called the render.
  Farm(8, 8);
  fake_ray_scene::g_fail_at = 500;
  const KtStatus s = Render();
  EXPECT_EQ(s & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
  KvSystemSetGlobalStatus(0);
  // Disarmed before the second render, which must get through without a failure being injected.
  fake_ray_scene::g_fail_at = -1;
  ASSERT_EQ(Render(), 0u) << "the renderer was left terminated and serves again";
}

// A display that allocates nothing, for renders in which allocations fail.
std::atomic<int> g_quiet_rows{0};
KtStatus QuietBegin(KtNat32, KtNat32, KtNat32, KtNat32) { return 0; }
KtStatus QuietEnd() { return 0; }
// Counts rows without storing them, so it needs no memory. The counter is atomic and can be raised
// from any thread.
KtStatus QuietRow(KtNat32, const KtNat8 *) { return ++g_quiet_rows, 0; }
KtStatus QuietCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  *f = op == KI_DRIVER_OP_IMAGE_BEGIN     ? reinterpret_cast<KtFunc>(&QuietBegin)
       : op == KI_DRIVER_OP_IMAGE_END     ? reinterpret_cast<KtFunc>(&QuietEnd)
       : op == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&QuietRow)
                                          : nullptr;
  return 0;
}
KtStatus QuietEntry(KtNat32 query, KtData *answer) {
  static const char name[] = "quiet";
  if (query == KI_QUERY_NAME) return *answer = kv_cell_string(name), 0;
  if (query == KI_QUERY_CALL_BACK) return *answer = kv_cell_function(reinterpret_cast<void *>(&QuietCallBack)), 0;
  return KI_STATUS_FAIL;
}

// The renderer's objects come from operator new: a failure at any of the
// allocations of a render ends it with KI_STATUS_NO_MEMORY and lets nothing
// escape; the next render succeeds. On the render thread alone, so that
// every allocation is the render's.
TEST_F(AdvancedTest, AnAllocationFailureAnywhereEndsTheRenderWithNoMemory) {
  // Without the replaced operators the countdown would have no effect, and no allocation would
  // ever be refused.
  if (!VELUM_TEST_REPLACEABLE_NEW) GTEST_SKIP() << "the sanitizer's runtime owns operator new";
  Resolution(64, 48);
  Sphere();
  Advanced(2, 4, 2, false);
  // Takes the place of the frames display, whose maps and vectors would use up the countdown and
  // could throw inside a driver callback.
  KtDriver quiet = KiDriverCreate(QuietEntry);
  ASSERT_NE(quiet, nullptr);
  ASSERT_EQ(KiDriverSet(quiet), 0u);
  ASSERT_EQ(Render(), 0u);  // what the engine makes once is made
  int failed = 0;
  // Each of the first 40 allocations is tried, then every 17th from 40 to 397, which makes 62
  // rounds.
  for (long n = 0; n < 400; n += n < 40 ? 1 : 17) {
    SCOPED_TRACE(n);
    KvSystemSetGlobalStatus(0);
    // Armed just before the render and disarmed just after, so the test framework's own
    // allocations are not refused.
    g_new_countdown = n;
    const KtStatus s = Render();
    // The countdown starts at n, zero or more, and turns negative only when a request was refused.
    // It has to be read before the reset on the next line.
    const bool refused = g_new_countdown.load() < 0;
    g_new_countdown = -1;
    if (refused) {
      ++failed;
      EXPECT_EQ(s & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
    } else {
      // The render needed no more than n allocations, so it must succeed outright.
      EXPECT_EQ(s, 0u);
    }
    KvSystemSetGlobalStatus(0);
    g_quiet_rows = 0;
    ASSERT_EQ(Render(), 0u) << "the renderer serves again";
    // Each image has 48 rows: four pixel skips, two sample passes for 4 samples at 2 a pass, and
    // one more make 7 images and 336 rows.
    EXPECT_EQ(g_quiet_rows.load(), 48 * 7) << "pixel skips 8, 4, 2, 1, two sample passes and the post-process pass";
  }
  // Guards against a test that passes because hardly any allocation was refused.
  EXPECT_GT(failed, 30);
  ASSERT_EQ(KiDriverSet(display_), 0u);
}

// A file driver (capability 0x10: finished images only) that counts what it gets.
struct FileRecord {
  // Images are counted at image begin, and rows run on across images, so a second image would show
  // in both.
  int images = 0, rows = 0;
  KtNat8 centre[3] = {0, 0, 0};
  KtNat32 width = 0;
} g_file;
KtStatus FileBegin(KtNat32 x0, KtNat32 x1, KtNat32, KtNat32) { return ++g_file.images, g_file.width = x1 - x0 + 1, 0; }
KtStatus FileEnd() { return 0; }
KtStatus FileRow(KtNat32 row, const KtNat8 *p) {
  ++g_file.rows;
  // Row 24 and column width / 2 are the middle of the 64 x 48 picture both file tests render,
  // which lies on the sphere.
  if (row == 24) std::memcpy(g_file.centre, p + 3 * (g_file.width / 2), 3);
  return 0;
}
KtStatus FileCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  *f = op == KI_DRIVER_OP_DISPLAY_BEGIN || op == KI_DRIVER_OP_DISPLAY_END ? reinterpret_cast<KtFunc>(&DisplayOp)
       : op == KI_DRIVER_OP_IMAGE_BEGIN ? reinterpret_cast<KtFunc>(&FileBegin)
       : op == KI_DRIVER_OP_IMAGE_END     ? reinterpret_cast<KtFunc>(&FileEnd)
       : op == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&FileRow)
                                          : nullptr;
  return 0;
}
KtStatus FileControlGet(KtNat32 control, KtData *cell) {
  // Word makes the cell with its type, and other controls fail. This answer is what marks the
  // driver as one for finished images.
  if (control == KI_CONTROL_DRIVER_CAPABILITY) return *cell = Word(KI_TYPE_BITFIELD, 0x10), 0;
  return KI_STATUS_FAIL;
}
KtStatus FileEntry(KtNat32 query, KtData *answer) {
  static const char name[] = "kidrvrec";
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string(name); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_function(reinterpret_cast<void *>(&FileCallBack)); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_function(reinterpret_cast<void *>(&FileControlGet)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

TEST_F(AdvancedTest, PreviewsReachTheDisplayOnlyAndTheFinishedImageBoth) {
  Resolution(64, 48);
  Sphere();
  Advanced(4, 16, 4, false);
  // The record is global and outlives a test, so each test that uses it starts from a fresh one.
  g_file = FileRecord{};
  KtDriver file = KiDriverCreate(FileEntry);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KiDriverEnable(file), 0u);  // the display and the file, multiplexed
  // With two drivers on, the current driver is the one found under this name, neither "frames" nor
  // "kidrvrec".
  ASSERT_EQ(KiDriverGet(), KiDriverFindFromName("vozoziro"));
  ASSERT_EQ(Render(), 0u);
  EXPECT_GE(frames_.shown.size(), 6u) << "every pass on the display";
  EXPECT_EQ(g_file.images, 1) << "the file gets the finished image only";
  EXPECT_EQ(g_file.rows, 48);
  EXPECT_EQ(g_file.centre[0], 255) << "the sphere";
  // The same pixel on the display, row 24 and column 32, starts at byte 96 of its row.
  EXPECT_EQ(frames_.shown.back().at(24)[3 * 32], 255);
  ASSERT_EQ(KiDriverSet(display_), 0u);
}

TEST_F(AdvancedTest, WithoutADisplayTheRenderLandsInTheInMemoryImage) {
  Resolution(64, 48);
  Sphere();
  Advanced(4, 16, 4, false);
  g_file = FileRecord{};
  KtDriver file = KiDriverCreate(FileEntry);
  ASSERT_NE(file, nullptr);
  // Replaces the display instead of joining it, so no preview has anywhere to go and the frames
  // list must stay empty.
  ASSERT_EQ(KiDriverSet(file), 0u);
  ASSERT_EQ(Render(), 0u);
  EXPECT_TRUE(frames_.shown.empty());
  EXPECT_EQ(g_file.images, 1);
  EXPECT_EQ(g_file.rows, 48);
  const KtProgressiveContext *c = kv_px_context();
  ASSERT_NE(c->full_image, nullptr);
  ASSERT_EQ(c->full_image->Width, 64u);
  // RowOffset is the step in bytes from row to row, so this is row 24, column 32, at 3 bytes a
  // pixel.
  const KtNat8 *centre = static_cast<const KtNat8 *>(c->full_image->Data) + 24 * c->full_image->RowOffset + 3 * 32;
  EXPECT_EQ(centre[0], 255) << "the sphere in the in-memory image";
  const KtNat8 *corner = static_cast<const KtNat8 *>(c->full_image->Data);
  EXPECT_EQ(corner[0], 0) << "the background";
  // The render has to leave the caller's driver current, whatever it switched to meanwhile.
  EXPECT_EQ(KiDriverGet(), file) << "the drivers are given back";
  ASSERT_EQ(KiDriverSet(display_), 0u);
}

// Each pass's backing store goes to "<path>_<pass>.<ext>" through the file
// driver the extension names: PNG files of the whole image, checked by
// their signature and header as the PNG format lays them out.
TEST_F(AdvancedTest, DebugBackingStoresArePngFilesPerPass) {
  Resolution(64, 48);
  Sphere();
  Advanced(4, 16, 4, false);
  // The process id keeps test runs that share a temporary directory from overwriting each other's
  // files.
  const std::string base = ::testing::TempDir() + "velum_progressive_" + std::to_string(::getpid());
  const std::string png = base + ".png";
  KtData path = kv_cell_string(png.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_DEBUG_PATH, &path), 0u);
  ASSERT_EQ(Render(), 0u);
  KtData passes{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_PROGRESSIVE_PASSES_DONE, &passes), 0u);
  ASSERT_GE(passes.value.n32, 6u);
  // File numbers start at 1 and end at the number of passes done.
  for (KtNat32 pass = 1; pass <= passes.value.n32; ++pass) {
    SCOPED_TRACE(pass);
    const std::string name = base + "_" + std::to_string(pass) + ".png";
    FILE *f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Just enough for the fields checked: signature at 0, chunk length at 8, chunk type at 12,
    // width at 16 and height at 20, which ends at byte 24.
    unsigned char head[24] = {};
    EXPECT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
    std::fclose(f);
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(head, signature, 8), 0);
    EXPECT_EQ(std::memcmp(head + 12, "IHDR", 4), 0);
    EXPECT_EQ((head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19]), 64);  // width, big-endian
    EXPECT_EQ((head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23]), 48);
    // The last file is kept for the outside check and for the path printed below.
    if (pass < passes.value.n32) std::remove(name.c_str());
  }
  const std::string last = base + "_" + std::to_string(passes.value.n32) + ".png";
  // The tool is optional: where the shell does not find it, this check is left out and the test
  // can still pass.
  if (std::system("command -v pngcheck > /dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("pngcheck -q " + last).c_str()), 0) << "an outside reader takes the file";
  }
  std::printf("the last pass's picture: %s\n", last.c_str());
  // Takes this test's path out of the control again once the files have been checked.
  KtData none = kv_cell_string(nullptr);
  KiControlSet(KI_CONTROL_PROGRESSIVE_DEBUG_PATH, &none);
}

}  // namespace
