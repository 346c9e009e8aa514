// Pattern objects and the wood pattern: kind switching and argument
// rules, the ring profile's closed forms, sampling at P and at Pw through
// a transform, and the analytic area colour against the mean of 10^5
// point samples over the same footprint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ki/shading.h"
#include "ki/shading_patterns.h"
#include "ki/status.h"
#include "kishader/patterns/pattern_private.h"
#include "kishader/patterns/wood.h"
#include "kishader/shading_fixture.h"

namespace {

using PatternTest = kishader_test::ShadingTest;
constexpr KtStatus kRefused = KI_STATUS_PATTERN_REFUSED;

KtData Float(KtFloat v) {
  KtData d{};
  d.type = KI_TYPE_FLOAT;
  d.value.f32 = v;
  return d;
}
KtData Triple(KtNat32 type, KtFloat x, KtFloat y, KtFloat z) {
  KtData d{};
  d.type = type;
  d.value.f[0] = x, d.value.f[1] = y, d.value.f[2] = z;
  return d;
}
KtData Kind(KtInt32 kind, KtNat32 type = KI_TYPE_ENUM) {
  KtData d{};
  d.type = type;
  d.value.i32 = kind;
  return d;
}
KtFloat GetFloat(const KtPattern *p, KtInt32 id) {
  KtData d{};
  EXPECT_EQ(KiPatternGetArg(p, id, &d), 0u) << id;
  EXPECT_EQ(d.type, KtNat32(KI_TYPE_FLOAT)) << id;
  return d.value.f32;
}

// Point samples at P.
void At(const KtFloat *p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  g->P = g->P_storage;
  std::memcpy(g->P_storage, p, 3 * sizeof(KtFloat));
}

TEST_F(PatternTest, KindSwitchingAndArgumentRules) {
  KtPattern *p = KiPatternCreate();
  ASSERT_NE(p, nullptr);
  KtData d{};
  ASSERT_EQ(KiPatternGetArg(p, KI_PATTERN_ARG_KIND, &d), 0u);
  EXPECT_EQ(d.type, KtNat32(KI_TYPE_ENUM));
  EXPECT_EQ(d.value.i32, KI_PATTERN_WOOD);
  EXPECT_FLOAT_EQ(GetFloat(p, KI_WOOD_ARG_RING_SPACING), 0.01f);
  // Defaults: t = 0.2, no adjustment; A = 0.3, D = 0.6, F = 0.9.
  EXPECT_FLOAT_EQ(GetFloat(p, KI_WOOD_ARG_RISE_START), 0.3f);
  EXPECT_FLOAT_EQ(GetFloat(p, KI_WOOD_ARG_RISE_END), 0.6f);
  EXPECT_FLOAT_EQ(GetFloat(p, KI_WOOD_ARG_FALL_START), 0.9f);
  EXPECT_FLOAT_EQ(GetFloat(p, KI_WOOD_ARG_INVERSE_SPACING), 100.0f);

  KtData gnarl = Float(0.7f);
  ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_GNARL, &gnarl), 0u);
  KtData same = Kind(KI_PATTERN_WOOD);
  EXPECT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &same), 0u);
  EXPECT_FLOAT_EQ(GetFloat(p, KI_WOOD_ARG_GNARL), 0.7f) << "the same kind keeps its arguments";
  for (const KtData &bad : {Kind(0), Kind(6), Kind(KI_PATTERN_GRANITE, KI_TYPE_INT32)})
    EXPECT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &bad), kRefused);
  EXPECT_FLOAT_EQ(GetFloat(p, KI_WOOD_ARG_GNARL), 0.7f) << "a refused kind changes nothing";
  KtData other = Float(1.0f);
  EXPECT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_GRANITE_FIRST + 1, &other), kRefused) << "another kind's id";
  EXPECT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RING_COLOUR, &other), kRefused) << "a float for a colour";

  // A kind not built here leaves no instance; back to wood gives the defaults.
  KtData roof = Kind(KI_PATTERN_ROOF_TILES);
  EXPECT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &roof), kRefused);
  ASSERT_EQ(KiPatternGetArg(p, KI_PATTERN_ARG_KIND, &d), 0u);
  EXPECT_EQ(d.value.i32, KI_PATTERN_ROOF_TILES);
  KtFloat c[3];
  EXPECT_EQ(KiPatternSamplePoint(p, c), kRefused);
  EXPECT_EQ(KiPatternReset(p), kRefused);
  ASSERT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &same), 0u);
  EXPECT_FLOAT_EQ(GetFloat(p, KI_WOOD_ARG_GNARL), 0.2f);

  // Spacing 0 is refused but stored as 1e-6; a copy is independent.
  KtData zero = Float(0.0f);
  EXPECT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RING_SPACING, &zero), kRefused);
  EXPECT_EQ(GetFloat(p, KI_WOOD_ARG_RING_SPACING), 0.000001f);
  KtPattern *q = KiPatternCopy(p);
  ASSERT_NE(q, nullptr);
  KtData spacing = Float(0.5f);
  ASSERT_EQ(KiPatternSetArg(q, KI_WOOD_ARG_RING_SPACING, &spacing), 0u);
  EXPECT_EQ(GetFloat(p, KI_WOOD_ARG_RING_SPACING), 0.000001f);
  EXPECT_EQ(KiPatternDestroy(q), 0u);
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

TEST_F(PatternTest, WoodRingProfileAdjustments) {
  KtPattern *p = KiPatternCreate();
  ASSERT_NE(p, nullptr);
  struct Case {
    KtFloat ring, rise, fall, A, D, F;
  };
  for (const Case &k : {Case{1.0f, 0.3f, 0.1f, 0, 0, 1}, Case{0.9f, 0.3f, 0.3f, 0.05f, 0.1f, 0.95f},
                        Case{0.2f, 0.5f, 0.3f, 0.7f, 0.825f, 0.925f}}) {
    KtData r = Float(k.ring), up = Float(k.rise), down = Float(k.fall);
    ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RING_WIDTH, &r), 0u);
    ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RISE_WIDTH, &up), 0u);
    ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_FALL_WIDTH, &down), 0u);
    ASSERT_EQ(KiPatternReset(p), 0u);
    EXPECT_NEAR(GetFloat(p, KI_WOOD_ARG_RISE_START), k.A, 1e-6) << k.ring;
    EXPECT_NEAR(GetFloat(p, KI_WOOD_ARG_RISE_END), k.D, 1e-6) << k.ring;
    EXPECT_NEAR(GetFloat(p, KI_WOOD_ARG_FALL_START), k.F, 1e-6) << k.ring;
    EXPECT_EQ(GetFloat(p, 95), GetFloat(p, KI_WOOD_ARG_RISE_WIDTH));
  }
  // A refused reset changes nothing; NaN never passes it.
  KtData nan = Float(std::numeric_limits<KtFloat>::quiet_NaN());
  ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RING_JITTER, &nan), 0u) << "set's lower bound lets NaN through";
  const KtFloat before = GetFloat(p, KI_WOOD_ARG_RISE_START);
  EXPECT_EQ(KiPatternReset(p), kRefused);
  EXPECT_EQ(GetFloat(p, KI_WOOD_ARG_RISE_START), before);
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

void Offset(KtFloat *out, const KtFloat *in, void *data) {
  const KtFloat *d = static_cast<const KtFloat *>(data);
  for (int i = 0; i < 3; ++i) out[i] = in[i] + d[i];
}

TEST_F(PatternTest, SamplingAtPAndAtPwThroughATransform) {
  KtPattern *p = KiPatternCreate();
  ASSERT_NE(p, nullptr);
  KtData grain = Float(2.0f);
  ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_GRAIN_AMOUNT, &grain), 0u);
  ASSERT_EQ(KiPatternReset(p), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  const KtFloat pw[3] = {0.2f, 0.31f, -0.17f}, offset[3] = {0.013f, 0.0f, 0.002f};
  const KtFloat moved[3] = {pw[0] + offset[0], pw[1] + offset[1], pw[2] + offset[2]};
  g->Pw = g->Pw_storage;
  std::memcpy(g->Pw_storage, pw, sizeof pw);
  KtFloat atP[3], area[3], atPw[3], viaT[3], atMoved[3];
  At(pw);
  ASSERT_EQ(KiPatternSamplePoint(p, atP), 0u);
  ASSERT_EQ(KiPatternSampleArea(p, area), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(area[i], atP[i]) << "no anti-aliasing context: the point sample";
  ASSERT_EQ(KiSolidPatternSamplePointPw(p, atPw, nullptr, nullptr), 0u);
  ASSERT_EQ(KiSolidPatternSamplePointPw(p, viaT, Offset, const_cast<KtFloat *>(offset)), 0u);
  At(moved);
  ASSERT_EQ(KiPatternSamplePoint(p, atMoved), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(atPw[i], atP[i]);
    EXPECT_EQ(viaT[i], atMoved[i]);
  }
  // NaN and infinite points still give colours.
  for (KtFloat bad : {std::numeric_limits<KtFloat>::quiet_NaN(), std::numeric_limits<KtFloat>::infinity(),
                      -std::numeric_limits<KtFloat>::infinity()}) {
    const KtFloat q[3] = {bad, 0.5f, bad};
    At(q);
    ASSERT_EQ(KiPatternSamplePoint(p, atP), 0u);
    for (KtFloat c : atP) EXPECT_TRUE(std::isfinite(c)) << bad;
  }
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

// The area colour of a footprint across the rings (a thin rectangle of
// length s along the radius, so that ring values spread evenly over it)
// against the mean of point samples spread over it.
TEST_F(PatternTest, WoodAreaColourMatchesMonteCarlo) {
  KtPattern *p = KiPatternCreate();
  ASSERT_NE(p, nullptr);
  const KtFloat spacing = 0.01f, centre[3] = {0.05f, 0.3f, 0.2f};
  const KvSiPatternMethods *m = p->methods;
  KtData mean{};
  ASSERT_EQ(KiPatternGetArg(p, KI_WOOD_ARG_MEAN_COLOUR, &mean), 0u);
  srand48(11);
  const double radial[2] = {0.3 / std::hypot(0.3, 0.2), 0.2 / std::hypot(0.3, 0.2)};
  for (double side : {1e-4, 1e-2, 0.1, 0.3, 1.0, 2.0, 10.0, 30.0}) {
    const double s = side * spacing, t = spacing * 1e-3;
    const auto at = [&](double a, double b, KtFloat *q) {  // a along the radius, b across it, both in [-0.5, 0.5]
      q[0] = KtFloat(centre[0] + b * t);
      q[1] = KtFloat(centre[1] + a * s * radial[0]);
      q[2] = KtFloat(centre[2] + a * s * radial[1]);
    };
    KtFloat corners[12];
    at(-0.5, -0.5, corners), at(0.5, -0.5, corners + 3), at(0.5, 0.5, corners + 6), at(-0.5, 0.5, corners + 9);
    KtFloat area[3];
    kv_si_wood_footprint_colour(p->instance, corners, 4, area);
    double sum[3] = {};
    const int n = 100000;
    KtPatternSampleContext c{};
    for (int i = 0; i < n; ++i) {
      const double a = drand48() - 0.5, b = drand48() - 0.5;
      at(a, b, c.point);
      KtFloat one[3];
      ASSERT_EQ(m->sample_point(p->instance, one, &c), 0u);
      for (int k = 0; k < 3; ++k) sum[k] += one[k];
    }
    // Ring ranges between 0.15 and 3 periods are widened on purpose (a
    // blur of 0.4 of the excess), which the samples do not see: there the
    // analytic colour stays within 5%, elsewhere within 2%.
    const double tolerance = side > 0.1 && side < 3 ? 0.05 : 0.02;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(area[k], sum[k] / n, tolerance * (sum[k] / n)) << side << " " << k;
    if (side >= 10.0)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(area[k], mean.value.f[k]) << "three periods or more: the mean colour";
  }
  // A vanishing footprint meets the point sample.
  KtPatternSampleContext c{};
  std::memcpy(c.point, centre, sizeof c.point);
  KtFloat point[3], tiny[3];
  ASSERT_EQ(m->sample_point(p->instance, point, &c), 0u);
  const KtFloat twice[6] = {centre[0], centre[1], centre[2], centre[0], centre[1], centre[2]};
  kv_si_wood_footprint_colour(p->instance, twice, 2, tiny);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(tiny[k], point[k], 1e-6) << k;

  // With grain, a footprint of many grain features fades to the mean grain.
  KtData grain = Float(1.0f);
  ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_GRAIN_AMOUNT, &grain), 0u);
  ASSERT_EQ(KiPatternReset(p), 0u);
  KtData gc{}, mg{};
  ASSERT_EQ(KiPatternGetArg(p, KI_WOOD_ARG_GRAIN_COLOUR, &gc), 0u);
  ASSERT_EQ(KiPatternGetArg(p, KI_WOOD_ARG_MEAN_GRAIN, &mg), 0u);
  EXPECT_FLOAT_EQ(mg.value.f32, 0.2f);
  const KtFloat wide = 1000 * spacing;
  const KtFloat far[6] = {centre[0], centre[1], centre[2], centre[0], centre[1] + wide, centre[2] + wide};
  KtFloat faded[3];
  kv_si_wood_footprint_colour(p->instance, far, 2, faded);
  for (int k = 0; k < 3; ++k) {
    const KtFloat target = mean.value.f[k] + (gc.value.f[k] - mean.value.f[k]) * mg.value.f32;
    EXPECT_NEAR(faded[k], target, 0.005) << k;
  }
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

}  // namespace
