// Percentage-closer filtering over hand-made depth blocks: a footprint
// half over a blocker gives the blocked fraction, the sampling set-up
// sizes its grid as stated, and the area penumbra stays finite for the
// degenerate emitters and blockers (zero area, a blocker at the light, a
// huge size factor).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/shading_shadows.h"
#include "support/engine_fixture.h"

namespace {

constexpr KtInt32 kRes = 512;

// A face fully stored: columns below `edge` hold depth 1, the rest 1e20.
struct HalfBlocked {
  std::vector<KtFloat> depths = std::vector<KtFloat>(size_t(kRes) * kRes);
  KtShadowMap map{};
  explicit HalfBlocked(KtInt32 edge, KtInt32 kind = KI_SHADOW_MAP_SPOT) {
    for (KtInt32 y = 0; y < kRes; ++y)
      for (KtInt32 x = 0; x < kRes; ++x) depths[size_t(y) * kRes + size_t(x)] = x < edge ? 1.0f : 1e20f;
    map.kind = kind;
    map.valid = 1;
    map.resolution = map.requested_resolution = kRes;
    for (KiShadowMapRegion &r : map.regions) r = {depths.data(), 0, kRes - 1, 0, kRes - 1};
  }
};

using PcfTest = velum_test::WholeEngineTest;

// A 512 map with size factor 1: radius 2 cells, a 4 x 4 grid for 2-4
// samples; 4 to 16 samples give that many per axis, more give 16.
TEST_F(PcfTest, SamplingSetUpSizesTheGrid) {
  HalfBlocked h(0);
  const struct {
    KtInt32 samples, columns;
  } cases[] = {{2, 4}, {3, 4}, {4, 4}, {9, 9}, {16, 16}, {40, 16}, {-3, 16}, {1, 1}, {0, 1}};
  for (const auto &c : cases) {
    ASSERT_EQ(KiLightShadowMapSetSampling(&h.map, 0.01f, c.samples, 1, 0), 0u);
    EXPECT_EQ(h.map.sample_columns, c.columns) << c.samples;
    EXPECT_EQ(h.map.sample_rows, c.columns) << c.samples;
    EXPECT_FLOAT_EQ(h.map.filter_radius[0], 2.0f);
  }
  KiLightShadowMapSetSampling(&h.map, 0, 4, 1, 1.5f);
  EXPECT_EQ(h.map.tolerance_factor, 0.0f) << "a tolerance of 1 or more compares depth 0";
}

// The 4 x 4 footprint centred on the edge covers two blocked columns of
// four; moved one cell right, one of four.
TEST_F(PcfTest, AHalfBlockedFootprintGivesTheBlockedFraction) {
  const KtInt32 edge = 200;
  HalfBlocked h(edge);
  KiLightShadowMapSetSampling(&h.map, 0, 4, 1, 0);
  const KtDouble w = 0.5;
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge) / kRes, w, 5.0, &h.map, &h.map.regions[0]), 0.5f);
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge + 1) / kRes, w, 5.0, &h.map, &h.map.regions[0]), 0.75f);
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge - 2) / kRes, w, 5.0, &h.map, &h.map.regions[0]), 0.0f);
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge) / kRes, w, 0.5, &h.map, &h.map.regions[0]), 1.0f)
      << "nearer than the blocker";
  const KtDouble nan = std::nan("");
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge) / kRes, w, nan, &h.map, &h.map.regions[0]), 1.0f);
}

// Degenerate area lights: no emitter area, a blocker at the light's
// centre, a size factor beyond any grid: finite factors in [0, 1].
TEST_F(PcfTest, TheAreaPenumbraStaysFiniteForDegenerateCases) {
  const KtFloat n[3] = {0, 0, 1}, l[3] = {0, 0, 1};
  const KtFloat point[3] = {0.01f, 0.02f, -3};  // below the light, seen on face 5
  struct Case {
    KtFloat area, blocker, size_factor;
  } cases[] = {{0, 1, 1}, {-1, 1, 1}, {1, 0, 1}, {1, 1e-9f, 1}, {1, 1, 1e30f}, {1, 1, INFINITY}, {1e30f, 1, 1}};
  for (const Case &c : cases) {
    HalfBlocked h(kRes, KI_SHADOW_MAP_AREA);
    for (KtFloat &d : h.depths) d = c.blocker * c.blocker;
    h.map.area = c.area;
    h.map.single_primitive = 1;
    KiLightShadowMapSetSampling(&h.map, 0.0f, 4, c.size_factor, 0);
    KtFloat factor = -1;
    ASSERT_EQ(KiLightPointToPointSoftShadow(&h.map, point, l, n, 3, &factor), 0u);
    EXPECT_TRUE(std::isfinite(factor)) << c.area << " " << c.blocker << " " << c.size_factor;
    EXPECT_GE(factor, 0.0f);
    EXPECT_LE(factor, 1.0f);
  }
}

}  // namespace
