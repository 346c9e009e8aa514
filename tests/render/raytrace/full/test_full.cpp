// The full ray tracer over an analytic fake core: one ray per corner over
// a uniform background, every edge refined to the limit at threshold 0
// (closed-form ray counts), a bright silhouette marking its pixels in the
// screen buffer's stencil, every sample's own place in the screen and
// raster globals, the same picture from any number of workers and stripe
// heights, and the module's entry and controls.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "ki/full_tracer.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "render/raytrace/frame/frame_fixture.h"
#include "support/allocation_failure.h"

namespace {

using frame_test::Word;
using fake_ray_scene::g_scene;
using fake_ray_scene::Sphere;

class FullTest : public frame_test::FrameTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryRayTraceFull), 0u); }
  static KtStatus Render() { return KiExecute(KI_EXECUTE_FULL_TRACER); }
  static void SetFloat(KtNat32 id, KtFloat v) {
    KtData d{};
    d.type = KI_TYPE_FLOAT;
    d.value.f32 = v;
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
  // A white sphere over black filling about the middle third of the picture.
  static void Sphere() { ASSERT_EQ(fake_ray_scene::CentreSphere(1.0 / 3), 0u); }
};

TEST_F(FullTest, AUniformBackgroundCostsOneRayPerCorner) {
  g_scene.background[0] = 0.2f, g_scene.background[1] = 0.4f, g_scene.background[2] = 0.6f;
  Resolution(7, 5);
  ASSERT_EQ(Render(), 0u);
  EXPECT_EQ(fake_ray_scene::g_rays.load(), 8 * 6);
  ASSERT_EQ(sent_.nat8.size(), 5u);
  for (auto &[row, bytes] : sent_.nat8)
    for (KtNat32 x = 0; x < 7; ++x) {
      EXPECT_EQ(bytes[3 * x], 51) << row;  // 0.2 · 255 rounded
      EXPECT_EQ(bytes[3 * x + 1], 102);
      EXPECT_EQ(bytes[3 * x + 2], 153);
    }
}

TEST_F(FullTest, ThresholdZeroRefinesEveryChangingEdgeToTheLimit) {
  g_scene.gradient = true;  // every sample its own colour
  SetFloat(KI_CONTROL_FULL_TRACER_THRESHOLD, 0);
  constexpr long w = 6, h = 4;
  Resolution(w, h);
  ASSERT_EQ(Render(), 0u);
  const long edges = (h + 1) * w + (w + 1) * h;
  EXPECT_EQ(fake_ray_scene::g_rays.load(), (w + 1) * (h + 1) + 15 * edges);
}

// Shading learns where a sample lies from the screen and raster globals
// (an area sample's footprint is built about them), so every traced ray,
// corner or edge midpoint, must find its own place there, whichever
// worker's stripe traced it: the view's own projection of that screen
// point lies on the ray, and the raster place is the screen place in
// pixels, inside the image.
TEST_F(FullTest, EverySampleFindsItsOwnPlaceInTheScreenGlobals) {
  g_scene.gradient = true;
  SetFloat(KI_CONTROL_FULL_TRACER_THRESHOLD, 0);  // every edge refined to the limit: midpoints at all depths
  constexpr KtNat32 w = 6, h = 5;
  Resolution(w, h);
  for (KtInt32 workers : {1, 3})
    for (KtNat32 stripe : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, stripes of " << stripe);
      Farm(workers, stripe);
      fake_ray_scene::Reset();
      g_scene.gradient = true;
      fake_ray_scene::g_record = true;
      ASSERT_EQ(Render(), 0u);
      fake_ray_scene::g_record = false;
      std::lock_guard<std::mutex> lock(fake_ray_scene::g_traced_lock);
      const auto &traced = fake_ray_scene::g_traced;
      // Each stripe traces its own top corner row again.
      ASSERT_GE(traced.size(), size_t((w + 1) * (h + 1) + 15 * ((h + 1) * w + (w + 1) * h)));
      int misplaced = 0;
      for (const fake_ray_scene::Traced &t : traced) {
        const float x = t.screen[0], y = t.screen[1];
        KtFloat near_point[4] = {x, y, 0, 1}, far_point[4] = {x, y, 1, 1}, a[3], b[3];
        ASSERT_EQ(KiViewProjectScreenToWorld(near_point, a), 0u);
        ASSERT_EQ(KiViewProjectScreenToWorld(far_point, b), 0u);
        // The distance of a from the ray, against the length of the screen ray a-b.
        double to[3], cross[3], span = 0, dd = 0;
        for (int i = 0; i < 3; ++i) to[i] = a[i] - t.origin[i], span += (b[i] - a[i]) * (b[i] - a[i]), dd += t.direction[i] * t.direction[i];
        cross[0] = to[1] * t.direction[2] - to[2] * t.direction[1];
        cross[1] = to[2] * t.direction[0] - to[0] * t.direction[2];
        cross[2] = to[0] * t.direction[1] - to[1] * t.direction[0];
        const double off = std::sqrt((cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) / dd);
        const bool placed = off <= 1e-4 * std::sqrt(span) && std::fabs(t.raster[0] - x * w) <= 1e-4f &&
                            std::fabs(t.raster[1] - y * h) <= 1e-4f && t.raster[0] >= 0 && t.raster[0] <= w &&
                            t.raster[1] >= 0 && t.raster[1] <= h;
        if (!placed && misplaced++ < 3)
          ADD_FAILURE() << "screen (" << x << ", " << y << "), raster (" << t.raster[0] << ", " << t.raster[1]
                        << "), off the ray by " << off;
      }
      EXPECT_EQ(misplaced, 0);
    }
}

TEST_F(FullTest, ABrightSilhouetteMarksItsPixelsInTheStencil) {
  constexpr KtNat32 w = 24, h = 18;
  Resolution(w, h);
  Sphere();
  KtScreenBuffer buffer = KiScreenBufferCreate();
  ASSERT_NE(buffer, nullptr);
  KtNat32 size[2] = {w, h};
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  ASSERT_EQ(KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer), 0u);
  Set(KI_CONTROL_FULL_TRACER_PROPAGATION, KI_TYPE_BITFIELD,
      KI_FULL_TRACER_PROPAGATE_STENCIL | KI_FULL_TRACER_PROPAGATE_COLOUR);
  ASSERT_EQ(Render(), 0u);
  const long corners = (w + 1) * (h + 1), edges = (h + 1) * w + (w + 1) * h;
  EXPECT_GT(fake_ray_scene::g_rays.load(), corners);
  EXPECT_LE(fake_ray_scene::g_rays.load(), corners + 15 * edges);
  int marked = 0;
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      KtData v{};
      ASSERT_EQ(KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_COUNTER, x, y, &v), 0u);
      const KtNat8 *rgb = &sent_.nat8[y][3 * x];
      const bool flat = (rgb[0] == 0 || rgb[0] == 255);
      if (v.value.n32 == 160) {
        ++marked;
      } else {
        EXPECT_EQ(v.value.n32, 0u) << x << ", " << y;
        EXPECT_TRUE(flat) << "an unmarked pixel is all sphere or all background: " << x << ", " << y;
      }
      KtData colour{};
      ASSERT_EQ(KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_RGB, x, y, &colour), 0u);
      EXPECT_NEAR(colour.value.f[0] * 255, rgb[0], 0.5 + 1e-3) << "the colour plane holds the picture";
    }
  EXPECT_GT(marked, 8);
  EXPECT_LT(marked, int(w * h / 2));
  // The corner pixels lie far from the sphere: pure background.
  EXPECT_EQ(sent_.nat8[0][0], 0);
  EXPECT_EQ(sent_.nat8[h / 2][3 * (w / 2)], 255) << "the middle is inside";
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(buffer);
}

TEST_F(FullTest, WorkersAndStripesGiveTheSamePicture) {
  Resolution(31, 23);
  Sphere();
  ASSERT_EQ(Render(), 0u);
  const auto alone = sent_.nat8;
  ASSERT_EQ(alone.size(), 23u);
  for (KtInt32 workers : {1, 2, 8})
    for (KtNat32 stripe : {1u, 7u, 64u}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, stripes of " << stripe);
      Farm(workers, stripe);
      Clear();
      ASSERT_EQ(Render(), 0u);
      ASSERT_EQ(sent_.nat8.size(), alone.size());
      int worst = 0;
      for (auto &[row, bytes] : alone)
        for (size_t i = 0; i < bytes.size(); ++i) worst = std::max(worst, std::abs(bytes[i] - sent_.nat8[row][i]));
      EXPECT_LE(worst, 1);
    }
}

TEST_F(FullTest, EntryAndControls) {
  KtData a{};
  KiEntryRayTraceFull(KI_QUERY_ID, &a);
  EXPECT_EQ(a.value.n32, 137u);
  KiEntryRayTraceFull(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.str, "kirayful");
  KiEntryRayTraceFull(KI_QUERY_BUILD_TIME, &a);
  EXPECT_EQ(a.value.n32, 0x4F26DC6Bu);
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_FULL_TRACER, 1), "Raytrace Full");
  EXPECT_EQ(KiCallBackGet(0x890001u), nullptr);
  EXPECT_EQ(KiExecute(0x890002u), KI_STATUS_BAD_ARGUMENT);
  struct Row {
    KtNat32 id, type, initial;
  } rows[] = {{KI_CONTROL_FULL_TRACER_ALPHA_EDGES, KI_TYPE_BOOLEAN, 0},
              {KI_CONTROL_FULL_TRACER_COUNTDOWN_START, KI_TYPE_NAT32, 0},
              {KI_CONTROL_FULL_TRACER_COUNTDOWN_PERIOD, KI_TYPE_NAT32, 0},
              {KI_CONTROL_FULL_TRACER_PROPAGATION, KI_TYPE_BITFIELD, 0}};
  for (const Row &r : rows) {
    KtData d{};
    ASSERT_EQ(KiControlGet(r.id, &d), 0u) << r.id;
    EXPECT_EQ(d.type, r.type);
    EXPECT_EQ(d.value.n32, r.initial);
  }
  KtData d{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_FULL_TRACER_THRESHOLD, &d), 0u);
  EXPECT_FLOAT_EQ(d.value.f32, 0.125f);
  EXPECT_EQ(KiControlGet(0x890006u, &d) & 0xFFu, 18u);
}

TEST_F(FullTest, AnInterruptStopsBeforeTheNextRow) {
  Resolution(4, 6);
  fake_ray_scene::g_interrupt = 2;  // countdowns at 0 and 0: a check before every row
  EXPECT_EQ(Render() & 0x40u, 0x40u);
  EXPECT_EQ(sent_.nat8.size(), 2u);
}

}  // namespace

namespace {

// Out of memory anywhere in an unfarmed render: a failure status, every
// block given back; and twenty renders in a row leave nothing behind.
TEST_F(FullTest, RunningOutOfMemoryFailsCleanly) {
  fake_ray_scene::g_scene.gradient = true;
  Resolution(3, 2);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Render(), 0u) << i;
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    run.Armed([] { return KiExecute(KI_EXECUTE_FULL_TRACER); });
  });
  EXPECT_GT(points, 2u) << "allocation points of a render";
}

}  // namespace
