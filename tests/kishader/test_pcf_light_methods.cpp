// Light methods 7 and 12 over hand-made maps, and cube maps sampled
// across their faces. One sample in 256 blocked gives a soft factor of
// 255/256: method 7 answers it, method 12 without transparent shadows
// calls it nearly lit and asks for the exact test with factor 0 (state 2),
// with them it asks with the factor kept (state 3); results are cached in
// the light context. A footprint across a cube edge counts the neighbour
// face's blockers, near a corner the third face's too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "support/engine_fixture.h"

namespace {

constexpr KtInt32 kPcfRes = 512;

class LightMethodsTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    depths_.assign(size_t(kPcfRes) * kPcfRes, 1e20f);
    map_.kind = KI_SHADOW_MAP_SPOT;
    map_.valid = 1;
    map_.resolution = map_.requested_resolution = kPcfRes;
    map_.regions[0] = {depths_.data(), 0, kPcfRes - 1, 0, kPcfRes - 1};
    // A 90-degree spot at the origin looking down -z.
    const KtFloat view[3] = {0, 0, -1}, right[3] = {0.5f, 0, 0}, down[3] = {0, 0.5f, 0};
    for (int i = 0; i < 3; ++i) map_.view_direction[i] = view[i], map_.right[i] = right[i], map_.down[i] = down[i];
    // 16 x 16 samples 5 cells apart over the 80 cells around the point's
    // cell 256, 256: the first sample lands in cells 218-220 whatever its
    // jitter, and no other sample does.
    KiLightShadowMapSetSampling(&map_, 0.001f, 16, 20, 0);
    light_ = KiLightGenericLightCreate(KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_SPOT);
    ASSERT_NE(light_, nullptr);
    light_->shadow_map = &map_;
    const KtFloat p[3] = {0, 0, -10}, n[3] = {0, 0, 1};
    for (int i = 0; i < 3; ++i) context_.point[i] = p[i], context_.normal[i] = n[i];
    sample_.direction[2] = 1;
    sample_.distance = 10;
  }
  void TearDown() override {
    light_->shadow_map = nullptr;
    KiLightGenericLightDestroy(light_);
    WholeEngineTest::TearDown();
  }
  void Block(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
    for (KtInt32 y = y0; y <= y1; ++y)
      for (KtInt32 x = x0; x <= x1; ++x) depths_[size_t(y) * kPcfRes + size_t(x)] = 1.0f;
  }
  std::vector<KtFloat> depths_;
  KtShadowMap map_{};
  KtGenericLight *light_ = nullptr;
  KtLightContext context_{};
  KtLightSample sample_{};
};

TEST_F(LightMethodsTest, OneSampleBlockedGivesTheSoftFactorAndItsCache) {
  Block(218, 220, 218, 220);
  KtInt32 visible = -1;
  ASSERT_EQ(KiLightEvaluateSoftShadow(light_, &context_, &sample_, &visible), 0u);
  EXPECT_FLOAT_EQ(sample_.visibility, 255.0f / 256);
  EXPECT_EQ(visible, 1);
  EXPECT_EQ(context_.shadow_cache, 1);
  Block(0, kPcfRes - 1, 0, kPcfRes - 1);  // the cached factor stands for this point
  ASSERT_EQ(KiLightEvaluateSoftShadow(light_, &context_, &sample_, &visible), 0u);
  EXPECT_FLOAT_EQ(sample_.visibility, 255.0f / 256);
}

TEST_F(LightMethodsTest, TheQuickEstimateClassifiesItsFactor) {
  struct Case {
    const char *name;
    KtInt32 x1;  // blocked columns 0 .. x1 (-1 none, 218-220 one sample)
    KtNat32 transparent;
    KtInt32 state;
    KtFloat factor;
  } cases[] = {
      {"lit", -1, 0, 1, 1.0f},
      {"all blocked", kPcfRes - 1, 0, 1, 0.0f},
      {"all blocked, transparent", kPcfRes - 1, 1, 2, 0.0f},
      {"nearly lit", 220, 0, 2, 0.0f},
      {"nearly lit, transparent", 220, 1, 3, 255.0f / 256},
      {"half", 255, 0, 3, 0.5f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(depths_.begin(), depths_.end(), 1e20f);
    if (c.x1 == 220) Block(218, 220, 218, 220);
    else if (c.x1 >= 0) Block(0, c.x1, 0, kPcfRes - 1);
    context_.shadow_cache = 0;
    context_.transparent_mode = c.transparent;
    KtInt32 visible = -1, state = -1;
    ASSERT_EQ(KiLightApproximateHardShadow(light_, &context_, &sample_, &visible, &state), 0u);
    EXPECT_EQ(state, c.state);
    EXPECT_NEAR(sample_.visibility, c.factor, c.factor == 0.5f ? 0.05f : 1e-6f);
    EXPECT_EQ(visible, sample_.visibility > 0 ? 1 : 0);
    EXPECT_EQ(context_.shadow_cache, c.state);
  }
}

TEST_F(LightMethodsTest, WithoutAValidMapThePointIsLit) {
  Block(0, kPcfRes - 1, 0, kPcfRes - 1);
  map_.valid = 0;
  KtInt32 visible = -1, state = -1;
  ASSERT_EQ(KiLightApproximateHardShadow(light_, &context_, &sample_, &visible, &state), 0u);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(sample_.visibility, 1.0f);
  ASSERT_EQ(KiLightEvaluateSoftShadow(light_, &context_, &sample_, &visible), 0u);
  EXPECT_EQ(sample_.visibility, 1.0f);
  EXPECT_EQ(visible, 1);
  map_.valid = 1;
  map_.kind = 7;
  KtFloat factor = -1;
  EXPECT_EQ(KiLightPointToPointSoftShadow(&map_, context_.point, sample_.direction, context_.normal, 10, &factor),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(factor, -1.0f) << "untouched";
}

// An omni map whose six faces are stored whole; some faces blocked.
struct Cube {
  std::vector<KtFloat> depths = std::vector<KtFloat>(size_t(6) * kPcfRes * kPcfRes, 1e20f);
  KtShadowMap map{};
  Cube() {
    map.kind = KI_SHADOW_MAP_OMNI;
    map.valid = 1;
    map.resolution = map.requested_resolution = kPcfRes;
    for (int f = 0; f < 6; ++f) map.regions[f] = {&depths[size_t(f) * kPcfRes * kPcfRes], 0, kPcfRes - 1, 0, kPcfRes - 1};
    KiLightShadowMapSetSampling(&map, 0, 8, 4, 0);  // 8 cells around the point
  }
  void Block(int face) { std::fill_n(&depths[size_t(face) * kPcfRes * kPcfRes], size_t(kPcfRes) * kPcfRes, 1.0f); }
  // The factor at the point p, seen from the light at the origin.
  KtFloat At(KtFloat x, KtFloat y, KtFloat z) const {
    const KtFloat d = std::sqrt(x * x + y * y + z * z), p[3] = {x, y, z}, l[3] = {-x / d, -y / d, -z / d};
    KtFloat factor = -1;
    EXPECT_EQ(KiLightPointToPointSoftShadow(&map, p, l, l, d, &factor), 0u);
    return factor;
  }
};

TEST_F(LightMethodsTest, AnOmniFootprintAcrossAFaceEdgeCountsTheNeighbour) {
  Cube cube;
  cube.Block(2);  // +y
  EXPECT_EQ(cube.At(10, 2, 0), 1.0f) << "well inside the +x face";
  const KtFloat edge = cube.At(10, 9.99f, 0);  // on +x, a cell from the +y edge
  EXPECT_GT(edge, 0.0f);
  EXPECT_LT(edge, 1.0f);
  EXPECT_GT(cube.At(9.99f, 10, 0), 0.0f) << "the other side of the edge: on +y, its own blockers";
  EXPECT_LT(cube.At(9.99f, 10, 0), edge);
  const KtFloat corner = cube.At(10, 9.99f, 9.99f);
  cube.Block(4);  // +z as well
  EXPECT_LT(cube.At(10, 9.99f, 9.99f), corner) << "near the corner the third face counts too";
}

}  // namespace
