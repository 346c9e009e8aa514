// Strips and cameras over the analytic fake core: the coarse grid of each
// pixel step, the sweeps an adaptive pass plans and when it stops, the
// 100-sample interrupt cadence and which status bits stop a strip, the
// replication of coarse pixels into an image, and eye rays against the
// ray-trace core's own camera.
#include <cmath>

#include "render/progressive/renderer/renderer_fixture.h"
#include "ki/view.h"

namespace {

using renderer_test::RendererTest;
using Cells = std::vector<std::pair<int, int>>;

class StripTest : public RendererTest {};

TEST_F(StripTest, WorkDoneOfEachStep) {
  const std::pair<unsigned, float> table[] = {{1, 1.0f}, {2, 0.6666667f}, {3, 0.0f},   {4, 0.5f},
                                              {8, 0.25f}, {16, 0.125f},   {32, 0.0625f}, {64, 0.0f}};
  for (auto [step, work] : table) EXPECT_FLOAT_EQ(KcStrip::WorkDone(step), work) << step;
}

TEST_F(StripTest, CoarsePassesFillTheGridOfTheHalvedStep) {
  const KcRect2d rect{3, 5, 11, 13};  // 9 x 9
  Data(rect, 9, 1, 16, 4);
  KcStrip strip(0, rect, data_);
  strip.SetCamera(&camera_);
  KcRenderParams params;
  params.pixelSkip = 4;
  ASSERT_EQ(strip.Render(params), 0u);
  Cells first;
  for (int y : {0, 4, 8})
    for (int x : {0, 4, 8}) first.emplace_back(3 + x, 5 + y);
  EXPECT_EQ(sampler_.asked, first);

  sampler_.asked.clear();
  params.pixelSkip = 2;
  ASSERT_EQ(strip.Render(params), 0u);
  Cells second;
  for (int y = 0; y <= 8; y += 2)
    for (int x = y % 4 ? 0 : 2; x <= 8; x += y % 4 ? 2 : 4) second.emplace_back(3 + x, 5 + y);
  EXPECT_EQ(sampler_.asked, second);
  EXPECT_EQ(strip.GetTotalSampleCount(), first.size() + second.size());
  EXPECT_FALSE(strip.HasFinished());
}

TEST_F(StripTest, OneMaximumSampleFinishesAfterTheFirstCoarsePass) {
  const KcRect2d rect{0, 0, 7, 3};
  Data(rect, 4, 1, 1, 1);
  KcStrip strip(0, rect, data_);
  strip.SetCamera(&camera_);
  KcRenderParams params;
  params.pixelSkip = 8;
  ASSERT_EQ(strip.Render(params), 0u);
  EXPECT_TRUE(strip.HasFinished());
}

TEST_F(StripTest, AnAdaptivePassPlansItsSweepsFromTheLastFill) {
  const KcRect2d rect{0, 0, 9, 3};  // 40 pixels
  Data(rect, 4, 1, 64, 4);
  KcStrip strip(0, rect, data_);
  strip.SetCamera(&camera_);
  strip.SetupRender();
  // Only even columns take samples: the pass fills half of what it expected.
  struct Half : renderer_test::RecordingSampler {
    int GetSample(KcBufferRegion *r, int x, int y, float *s) override {
      return RecordingSampler::GetSample(r, x, y, s) && x % 2 == 0;
    }
  } half;
  data_.sampler = &half;
  KcStrip halved(1, rect, data_);
  halved.SetCamera(&camera_);
  halved.SetupRender();
  ASSERT_EQ(halved.Update(1.0f), 0u);
  EXPECT_EQ(half.asked.size(), 4u * 40);
  EXPECT_EQ(halved.GetSampleCount(), 4u * 20);
  half.asked.clear();
  halved.SetWorkLoadRatio(2.0f);
  ASSERT_EQ(halved.Update(1.0f), 0u);
  EXPECT_EQ(half.asked.size(), 6u * 40) << "truncate(8 x 0.5 + 0.5 x 4) sweeps";
  EXPECT_EQ(halved.GetSweepsDone(), 1u + 4 + 6);

  // A strip whose pixels need nothing more stops after one empty sweep.
  sampler_.answer = false;
  ASSERT_EQ(strip.Update(1.0f), 0u);
  EXPECT_EQ(sampler_.asked.size(), 40u);
  EXPECT_TRUE(strip.HasFinished());
}

TEST_F(StripTest, InterruptsAreCheckedEveryHundredSamples) {
  const KcRect2d rect{0, 0, 24, 9};  // 250 pixels
  Data(rect, 10, 1, 4, 1);
  Countdown(1, 1);  // every check polls the driver
  KcStrip strip(0, rect, data_);
  strip.SetCamera(&camera_);
  strip.SetupRender();
  ASSERT_EQ(strip.Update(1.0f), 0u);
  EXPECT_EQ(fake_ray_scene::g_checks.load(), 3) << "before samples 1, 101 and 201";
  EXPECT_EQ(strip.GetTotalSampleCount(), 250u);

  // The driver's interrupt at the second check stops the pass at once:
  // the samples stay in the region, the pass's bookkeeping is skipped.
  KcStrip second(1, rect, data_);
  second.SetCamera(&camera_);
  second.SetupRender();
  fake_ray_scene::g_checks = 0;
  fake_ray_scene::g_interrupt = 1;
  EXPECT_EQ(second.Update(1.0f), 0x40u);
  EXPECT_EQ(second.GetSampleCount(), 100u);
  EXPECT_EQ(second.GetTotalSampleCount(), 0u);
  EXPECT_EQ(second.GetSweepsDone(), 1u);
  EXPECT_EQ(KvSystemGetGlobalStatus() & 0x40u, 0x40u) << "the interrupt stays raised for the other strips";
  KvSystemSetGlobalStatus(0);
}

TEST_F(StripTest, ANegativeMemoryStateLetsOnlyAnInterruptStopAStrip) {
  struct Case {
    KtInt32 memory_state;
    KtStatus global, stops_with;
  } cases[] = {{0, 0x4u, 0x4u}, {-1, 0x4u, 0u}, {-1, 0x44u, 0x40u}, {0, 0u, 0u}};
  const KcRect2d rect{0, 0, 9, 3};
  Data(rect, 4, 1, 4, 1);
  Countdown(1000, 1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.memory_state);
    SCOPED_TRACE(c.global);
    memory_record_[0] = c.memory_state;
    KvSystemSetGlobalStatus(c.global);
    KcStrip strip(0, rect, data_);
    strip.SetCamera(&camera_);
    strip.SetupRender();
    EXPECT_EQ(strip.Update(1.0f), c.stops_with);
    EXPECT_EQ(strip.GetSampleCount(), c.stops_with ? 0u : 40u);
    KvSystemSetGlobalStatus(0);
  }
  memory_record_[0] = 0;
}

// Directions that differ per pixel, so that a missing ray's gradient colour tells the pixel.
class SlopedCamera : public KcCamera {
 public:
  KtStatus SetupCamera() override { return 0; }
  KtStatus GenerateRay(float x, float y, KcRay &ray) const override {
    const float d[3] = {x / 20.0f, y / 20.0f, -1.0f};
    const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    ray = KcRay{{0, 0, 10}, {d[0] / n, d[1] / n, d[2] / n}, 100.0, 0.001};
    return 0;
  }
};

TEST_F(StripTest, CoarsePixelsAreReplicatedIntoTheImage) {
  fake_ray_scene::g_scene.gradient = true;
  const KcRect2d rect{0, 0, 11, 7};
  Data(rect, 8, 1, 16, 4);
  SlopedCamera camera;
  KcStrip strip(0, rect, data_);
  strip.SetCamera(&camera);
  KcRenderParams params;
  params.pixelSkip = 4;
  ASSERT_EQ(strip.Render(params), 0u);
  KtImage *image = KiImageCreate();
  image->Width = 12, image->Height = 8;
  ASSERT_EQ(KiImageSetDepth(image, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  strip.ProgressiveOutput(image, 4);
  // Columns 0-1 show column 0, 2-5 column 4, 6-11 column 8; rows 0-3 row 0, 4-7 row 4.
  const int source_column[12] = {0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      float rgb[3];
      buffer_->GetRegion(0)->GetColour(source_column[x], y < 4 ? 0 : 4, rgb);
      const KtNat8 *p = static_cast<KtNat8 *>(image->Data) + y * image->RowOffset + 3 * x;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], static_cast<KtNat8>(rgb[c] * 255)) << x << "," << y;
    }
  const KtNat8 *row = static_cast<KtNat8 *>(image->Data);
  EXPECT_NE(row[0], row[3 * 11]) << "the gradient tells the columns apart";
  KiImageDestroy(image);
}

class CameraTest : public RendererTest {
 protected:
  // The core's ray through (x, y) of the current view.
  static void CoreRay(double x, double y, KtFloat o[3], KtFloat d[3], KtDouble *n, KtDouble *f) {
    KtRayTraceCamera camera;
    ASSERT_EQ(KvRayTraceCameraSetup(&camera), 0u);
    KvRayTraceCameraRay(&camera, x, y, o, d, n, f);
  }
};

TEST_F(CameraTest, PerspectiveRaysAreTheCoresRays) {
  Resolution(40, 30);
  ASSERT_EQ(KiViewEvaluate(KiViewGet()), 0u);
  KcPerspectiveCamera camera;
  ASSERT_EQ(camera.SetupCamera(), 0u);
  const std::pair<float, float> points[] = {{0, 0}, {20, 15}, {39.5f, 0.25f}, {3.75f, 29.5f}};
  for (auto [x, y] : points) {
    SCOPED_TRACE(x);
    KcRay ray;
    ASSERT_EQ(camera.GenerateRay(x, y, ray), 0u);
    KtFloat o[3], d[3];
    KtDouble n, f;
    CoreRay(x, y, o, d, &n, &f);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(ray.origin[i], o[i], 1e-5);
      EXPECT_NEAR(ray.direction[i], d[i], 1e-5);
    }
    const double unit = std::sqrt(ray.direction[0] * ray.direction[0] + ray.direction[1] * ray.direction[1] +
                                  ray.direction[2] * ray.direction[2]);
    EXPECT_NEAR(unit, 1.0, 1e-6);
    EXPECT_NEAR(ray.nearDistance, n, 1e-4 * n);
    EXPECT_NEAR(ray.farDistance, f, 1e-4 * f);
  }
}

}  // namespace
