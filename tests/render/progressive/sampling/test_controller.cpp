// The adaptive anti-aliasing controller: thresholds from the quality
// setting, running statistics against a two-pass weighted mean and
// variance, and the quality terms at the points where they are pinned.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ki/image.h"
#include "ki/module.h"
#include "render/progressive/sampling/progressive_buffer.h"
#include "support/engine_fixture.h"

namespace {

TEST(ControllerTest, QualitySettingGivesTheThresholds) {
  struct Case {
    float q, quality, red, green;
  } cases[] = {{0.0f, 0.6f, 0.67f, 0.62f}, {1.0f, 0.96f, 1.012f, 0.962f}, {0.5f, 0.78f, 0.841f, 0.791f}};
  for (const Case &c : cases) {
    KcAdaptiveAAController controller({0, 0, 9, 9}, c.q, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ(controller.GetQuality(), c.quality);
    EXPECT_FLOAT_EQ(controller.GetThresholds()[0], c.red);
    EXPECT_FLOAT_EQ(controller.GetThresholds()[2], c.red);
    EXPECT_FLOAT_EQ(controller.GetThresholds()[1], c.green);
  }
}

// West's weighted incremental update against the two-pass sums.
TEST(ControllerTest, RunningStatisticsMatchTwoPassWeightedMoments) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(0.0f, 2.0f), weight(0.1f, 1.0f);
  std::vector<float> ws, cs, as, gs;
  float W0 = 0, W1 = 0, S[3] = {}, M2[3] = {}, alphaMean = 0, alphaM2 = 0, geoMean = 0, geoM2 = 0;
  for (int k = 0; k < 200; ++k) {
    const float w = weight(rng), c = value(rng), a = value(rng), g = value(rng);
    const float colour[3] = {c, 2 * c, 0.5f};
    KcAdaptiveAAController::UpdatePixel(W0, W1, colour, w, S, M2, a, alphaMean, alphaM2, g, geoMean, geoM2);
    W0 += w;
    ws.push_back(w), cs.push_back(c), as.push_back(a), gs.push_back(g);
  }
  double W = 0, sc = 0, sa = 0, sg = 0;
  for (size_t k = 0; k < ws.size(); ++k) W += ws[k], sc += ws[k] * cs[k], sa += ws[k] * as[k], sg += ws[k] * gs[k];
  const double mc = sc / W, ma = sa / W, mg = sg / W;
  double vc = 0, va = 0, vg = 0;
  for (size_t k = 0; k < ws.size(); ++k)
    vc += ws[k] * (cs[k] - mc) * (cs[k] - mc), va += ws[k] * (as[k] - ma) * (as[k] - ma), vg += ws[k] * (gs[k] - mg) * (gs[k] - mg);
  EXPECT_NEAR(S[0], sc, 1e-4 * sc);
  EXPECT_NEAR(S[1], 2 * sc, 2e-4 * sc);
  EXPECT_NEAR(M2[0], vc, 1e-3 * vc);
  EXPECT_NEAR(M2[1], 4 * vc, 4e-3 * vc);
  EXPECT_NEAR(M2[2], 0.0, 1e-4);
  EXPECT_NEAR(alphaMean, ma, 1e-4);
  EXPECT_NEAR(alphaM2, va, 1e-3 * va);
  EXPECT_NEAR(geoMean, mg, 1e-4);
  EXPECT_NEAR(geoM2, vg, 1e-3 * vg);
}

TEST(ControllerTest, QualityWeightRisesToOneAtThirtySixSamples) {
  EXPECT_NEAR(KcAdaptiveAAController::EvaluateQualityWeight(1), 1 - std::pow(35.0 / 36, 4), 1e-6);
  EXPECT_NEAR(KcAdaptiveAAController::EvaluateQualityWeight(1), 0.1066, 1e-4);
  EXPECT_EQ(KcAdaptiveAAController::EvaluateQualityWeight(36), 1.0f);
  EXPECT_EQ(KcAdaptiveAAController::EvaluateQualityWeight(500), 1.0f);
  EXPECT_EQ(KcAdaptiveAAController::EvaluateQualityWeight(0), 0.0f);
}

TEST(ControllerTest, PixelQualityAtItsPinnedPoints) {
  KcAdaptiveAAController controller({0, 0, 9, 9}, 0.5f, 1.0f, 0.0f);
  const float M2[3] = {0, 0, 0};
  float q[3];
  // No own weight: quality 0 and always more samples.
  const float S[3] = {1, 1, 1};
  controller.GetPixelQuality(nullptr, 0, 0, 40, 0.0f, 2.0f, S, M2, 1.0f, 0.0f, 0.0f, 0.0f, q);
  for (float v : q) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(controller.NeedsMoreSamples(nullptr, 0, 0, 40, 0.0f, 2.0f, S, M2, 1.0f, 0.0f, 0.0f, 0.0f), 1);
  // A negative mean zeroes that channel only, and the rest stands unchanged.
  const float negative[3] = {1, -1, 1};
  controller.GetPixelQuality(nullptr, 0, 0, 40, 4.0f, 0.0f, negative, M2, 1.0f, 0.0f, 0.0f, 0.0f, q);
  EXPECT_EQ(q[0], 1.0f);
  EXPECT_EQ(q[1], 0.0f);
  EXPECT_EQ(q[2], 1.0f);
  // 48 agreeing samples: the sub-pixel term alone, 1; a background pixel (alpha 0) gets 1.35.
  const float S48[3] = {24, 48, 96};
  controller.GetPixelQuality(nullptr, 0, 0, 48, 48.0f, 0.0f, S48, M2, 1.0f, 0.0f, 0.0f, 0.0f, q);
  for (float v : q) EXPECT_FLOAT_EQ(v, 1.0f);
  EXPECT_EQ(controller.NeedsMoreSamples(nullptr, 0, 0, 48, 48.0f, 0.0f, S48, M2, 1.0f, 0.0f, 0.0f, 0.0f), 0);
  controller.GetPixelQuality(nullptr, 0, 0, 48, 48.0f, 0.0f, S48, M2, 0.0f, 0.0f, 0.0f, 0.0f, q);
  for (float v : q) EXPECT_FLOAT_EQ(v, 1.35f);
  EXPECT_EQ(controller.HasConverged(), 0);
}

TEST(ControllerTest, SubPixelQualityIsOneLessTheRelativeStandardError) {
  // n samples of weight 1 with mean m and deviation sum M2: 1 - sqrt(M2 / (W n)) / m.
  const float m[3] = {2.0f, 1.0f, 0.00001f}, M2[3] = {16.0f, 100.0f, 5.0f};
  float q[3];
  KcAdaptiveAAController::SubPixelQuality(q, 10, 10.0f, 0.0f, m, M2, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(q[0], 1.0f - std::sqrt(16.0f / 100) / 2);
  EXPECT_EQ(q[1], 0.0f);  // deviation beyond the mean
  EXPECT_EQ(q[2], 1.0f);  // no mean to compare with
  // Alpha that disagrees among the samples scales all three.
  KcAdaptiveAAController::SubPixelQuality(q, 10, 10.0f, 0.0f, m, M2, 0.5f, 100.0f * 0.25f * 0.36f);
  const float v = 1.0f - std::sqrt(0.09f) / 0.5f;  // 0.4
  EXPECT_FLOAT_EQ(q[0], (1.0f - std::sqrt(16.0f / 100) / 2) * (1.0f - 0.15f * (0.75f - v)));
  EXPECT_FLOAT_EQ(KcAdaptiveAAController::SubPixelGeometricQuality(8, 8.0f, 2.0f, 4.0f * 32.0f * 0.01f),
                  1.0f - std::sqrt(0.04f) / 2.0f);
  EXPECT_EQ(KcAdaptiveAAController::SubPixelGeometricQuality(8, 0.0f, 2.0f, 1.0f), 0.0f);
}

}  // namespace

namespace {

// Nothing installs an importance image yet; a controller made here may.
struct WithImportance : KcAdaptiveAAController {
  using KcAdaptiveAAController::KcAdaptiveAAController;
  void Install(KtImage *image) { m_importance = image; }
};

class ImportanceTest : public velum_test::EngineTest {
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
};

TEST_F(ImportanceTest, TheImagesFirstByteLowersTheQuality) {
  const KcRect2d rect{0, 0, 3, 1};
  for (KtNat32 depth : {8u, 24u}) {
    WithImportance controller(rect, 1.0f, 1.0f, 0.75f);
    EXPECT_EQ(controller.GetImportance(1, 1), 0.0f);  // none installed
    KtImage *image = KiImageCreate();
    ASSERT_NE(image, nullptr);
    image->Width = 4, image->Height = 2;
    ASSERT_EQ(KiImageSetDepth(image, depth), 0u);
    ASSERT_EQ(KiImageAllocateData(image), 0u);
    const size_t bytes = depth / 8;
    auto *pixels = static_cast<unsigned char *>(image->Data);
    for (KtNat32 y = 0; y < 2; ++y)
      for (KtNat32 x = 0; x < 4; ++x) pixels[y * image->RowOffset + x * bytes] = static_cast<unsigned char>(50 * x + 100 * y);
    controller.Install(image);  // the controller destroys it
    EXPECT_FLOAT_EQ(controller.GetImportance(3, 1), 250.0f / 255);
    EXPECT_FLOAT_EQ(controller.GetImportance(-4, -1), 0.0f);
    EXPECT_FLOAT_EQ(controller.GetImportance(9, 9), 250.0f / 255);  // clamped into the image
    // 48 agreeing samples give quality 1; importance b scales it by
    // (1 - w) + w (1 - red threshold 0.48 b / 255).
    const float S[3] = {48, 48, 48}, M2[3] = {0, 0, 0};
    float q[3];
    const KcBufferRegion region(rect, nullptr, 0, 0, 1, 64, &controller, 1, nullptr, 0, 0);
    controller.GetPixelQuality(&region, 2, 1, 48, 48.0f, 0.0f, S, M2, 1.0f, 0.0f, 0.0f, 0.0f, q);
    const float k = 1.0f - controller.GetThresholds()[0] * 0.48f * (200.0f / 255);
    for (float v : q) EXPECT_FLOAT_EQ(v, 0.25f + 0.75f * k) << depth;
  }
}

}  // namespace
