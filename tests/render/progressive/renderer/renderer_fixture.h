// The engine with the full ray tracer and the progressive module over the
// analytic fake core, a camera that looks straight down -z through each
// pixel, and a sampler that records where it was asked and answers the
// pixel centre (or nothing).
#ifndef VELUM_TEST_PROGRESSIVE_RENDERER_FIXTURE_H
#define VELUM_TEST_PROGRESSIVE_RENDERER_FIXTURE_H

#include <utility>
#include <vector>

#include "ki/full_tracer.h"
#include "ki/progressive.h"
#include "render/progressive/renderer/progressive_renderer.h"
#include "render/raytrace/frame/frame_fixture.h"

namespace renderer_test {

// Rays along -z from (x, y, 10): a pixel's colour is whatever sphere lies under it.
class FlatCamera : public KcCamera {
 public:
  KtStatus SetupCamera() override { return 0; }
  KtStatus GenerateRay(float x, float y, KcRay &ray) const override {
    ray = KcRay{{x, y, 10.0f}, {0, 0, -1}, 100.0, 0.001};
    return 0;
  }
};

class RecordingSampler : public KcSampler {
 public:
  int GetSample(KcBufferRegion *, int x, int y, float *sample) override {
    asked.emplace_back(x, y);
    if (!answer) return 0;
    sample[0] = x + 0.5f, sample[1] = y + 0.5f, sample[2] = 0, sample[3] = 1;
    return 1;
  }
  std::vector<std::pair<int, int>> asked;
  bool answer = true;
};

class RendererTest : public frame_test::FrameTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryRayTraceFull), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryProgressive), 0u);
  }
  // Shared data of a strip over rect with a buffer of that strip height.
  void Data(const KcRect2d &rect, unsigned strip_height, unsigned min, unsigned max, unsigned pass) {
    filter_ = KcFilter::Create(KC_FILTER_BOX, 1.0f);
    buffer_ = new KcBuffer(rect, strip_height, filter_, 0, 0, static_cast<unsigned short>(min),
                           static_cast<unsigned short>(max), nullptr, 1, &sampler_, 0, 0);
    data_.rect = rect, data_.minSamples = min, data_.maxSamples = max, data_.passSamples = pass;
    data_.buffer = buffer_, data_.filter = filter_, data_.sampler = &sampler_;
  }
  void TearDown() override {
    delete buffer_;
    delete filter_;
    FrameTest::TearDown();
  }
  static void Countdown(KtNat32 start, KtNat32 reload) {
    Set(KI_CONTROL_PROGRESSIVE_INTERRUPT_COUNTDOWN, KI_TYPE_NAT32, start);
    Set(KI_CONTROL_PROGRESSIVE_INTERRUPT_RELOAD, KI_TYPE_NAT32, reload);
  }

  RecordingSampler sampler_;
  FlatCamera camera_;
  KcFilter *filter_ = nullptr;
  KcBuffer *buffer_ = nullptr;
  KcRendererData data_;
};

}  // namespace renderer_test

#endif
