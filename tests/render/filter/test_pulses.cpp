// Pulse generators: lattice positions, adaptive traces from a recording
// sampler (uniform pixel, disagreeing corners and centre, all outside,
// level 0 on a partial fragment, a failed shade), a pixel cut by a straight
// edge against its exact covered area, and the capped arguments.
#include <cmath>

#include "render/filter/filter_fixture.h"
#include "support/diagnostics_support.h"

namespace {

using filter_test::FilterTest;
using filter_test::g_fragment;
using filter_test::Inside;
using filter_test::Outside;
using filter_test::Sample;
using filter_test::Sampler;
using filter_test::Shade;

void ExpectTrace(const std::vector<Sample> &got, const std::vector<Sample> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_FLOAT_EQ(got[i].x, want[i].x) << i;
    EXPECT_FLOAT_EQ(got[i].y, want[i].y) << i;
  }
}

TEST_F(FilterTest, LatticePositionsRowByRowFromTheBottom) {
  struct Case {
    KtNat32 columns, rows;
    std::vector<Sample> want;
  };
  const Case cases[] = {
      {1, 1, {{0.5f, 0.5f}}},
      {2, 2, {{1 / 3.f, 1 / 3.f}, {2 / 3.f, 1 / 3.f}, {1 / 3.f, 2 / 3.f}, {2 / 3.f, 2 / 3.f}}},
      {3, 2, {{0.25f, 1 / 3.f}, {0.5f, 1 / 3.f}, {0.75f, 1 / 3.f}, {0.25f, 2 / 3.f}, {0.5f, 2 / 3.f}, {0.75f, 2 / 3.f}}},
  };
  KtFilter *f = MakeFilter(KiPulseLatticeRect, KiReconstructorBox);
  for (const Case &c : cases) {
    SetArg(KI_PULSE_ARG_COLUMNS, KI_TYPE_INT32, c.columns);
    SetArg(KI_PULSE_ARG_ROWS, KI_TYPE_INT32, c.rows);
    Sampler s;
    EXPECT_EQ(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s), 0u);
    ExpectTrace(s.trace, c.want);
  }
  // No columns: reset fails with 2 and nothing is sampled.
  SetArg(KI_PULSE_ARG_COLUMNS, KI_TYPE_INT32, 0);
  Sampler s;
  EXPECT_EQ(KiPulseGeneratorReset(generator_), KI_STATUS_FAIL);
  EXPECT_EQ(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s), KI_STATUS_FAIL);
  EXPECT_TRUE(s.trace.empty());
  // The lattice's own arguments only.
  KtData cell{};
  EXPECT_EQ(KiPulseGeneratorGetArg(generator_, KI_PULSE_ARG_ROWS, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_INT32));
  EXPECT_EQ(cell.value.i32, 2);
  EXPECT_EQ(KiPulseGeneratorSetArg(generator_, KI_PULSE_ARG_LEVEL, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPulseGeneratorPreSample(generator_), 0u);
}

TEST_F(FilterTest, AdaptiveUniformPixelShadesItsCornersOnly) {
  KtFilter *f = MakeFilter(KiPulseAdaptiveRect, KiReconstructorBox);
  Sampler s;
  EXPECT_EQ(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s), 0u);
  ExpectTrace(s.trace, {{0.9f, 0.9f}, {0.1f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.1f}});
  KtFloat Co[3];
  KiShadeContextGetCo(context_, Co);
  EXPECT_FLOAT_EQ(Co[0], 0.5f);
  // The renderer's hint places the corners.
  g_fragment.hint = true;
  s.trace.clear();
  EXPECT_EQ(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s), 0u);
  ExpectTrace(s.trace, {{1, 1}, {0, 1}, {1, 0}, {0, 0}});
}

TEST_F(FilterTest, AdaptiveDisagreementSplitsAndJudgesChildrenLastFirst) {
  KtFilter *f = MakeFilter(KiPulseAdaptiveRect, KiReconstructorBox);
  Sampler s;
  s.value = [](KtFloat x, KtFloat) { return x; };  // corners and centre all disagree
  EXPECT_EQ(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s), 0u);
  ASSERT_GE(s.trace.size(), 13u);
  const std::vector<Sample> head(s.trace.begin(), s.trace.begin() + 9);
  ExpectTrace(head, {{0.9f, 0.9f}, {0.1f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.1f},  // corners
                     {0.5f, 0.5f},                                              // centre
                     {0.1f, 0.5f}, {0.5f, 0.9f}, {0.9f, 0.5f}, {0.5f, 0.1f}});  // m02, m23, m13, m01
  // The children's centres in the order judged: 4, 3, 2, 1.
  std::vector<Sample> centres;
  for (const Sample &p : s.trace)
    for (const Sample &c : {Sample{0.7f, 0.7f}, Sample{0.3f, 0.7f}, Sample{0.7f, 0.3f}, Sample{0.3f, 0.3f}})
      if (std::fabs(p.x - c.x) < 1e-6f && std::fabs(p.y - c.y) < 1e-6f) centres.push_back(c);
  ExpectTrace(centres, {{0.7f, 0.7f}, {0.3f, 0.7f}, {0.7f, 0.3f}, {0.3f, 0.3f}});
}

TEST_F(FilterTest, AdaptiveAllCornersOutsideGivesNothing) {
  KtFilter *f = MakeFilter(KiPulseAdaptiveRect, KiReconstructorBox);
  Sampler s;
  EXPECT_EQ(KiFilterExecute(f, Outside, nullptr, Shade, context_, &s), KI_STATUS_FAIL);
  EXPECT_TRUE(s.trace.empty());
  EXPECT_TRUE(KiPulseGeneratorFinished(generator_));
  // The generator on its own: four positions, then none.
  ASSERT_EQ(KiPulseGeneratorReset(generator_), 0u);
  int handed = 0;
  while (KiPulseGeneratorNext(generator_, context_) == 0) {
    ++handed;
    KiPulseGeneratorFeedback(generator_, nullptr);
  }
  EXPECT_EQ(handed, 4);
}

TEST_F(FilterTest, AdaptiveLevelZeroDeclinesPartialFragments) {
  MakeFilter(KiPulseAdaptiveRect, KiReconstructorBox);
  g_fragment.area = 1.0f / 16;
  EXPECT_EQ(KiPulseGeneratorPreSample(generator_), 0u);  // level 2: 1/16 is the least area filtered
  g_fragment.area = 1.0f / 17;
  EXPECT_EQ(KiPulseGeneratorPreSample(generator_), KI_STATUS_FAIL);
  SetArg(KI_PULSE_ARG_LEVEL, KI_TYPE_NAT32, 0);
  g_fragment.area = 0.99f;
  EXPECT_EQ(KiPulseGeneratorPreSample(generator_), KI_STATUS_FAIL);
  EXPECT_EQ(KiPulseGeneratorReset(generator_), KI_STATUS_FAIL);
  g_fragment.area = 1;
  EXPECT_EQ(KiPulseGeneratorPreSample(generator_), 0u);
  KtData cell{};
  EXPECT_EQ(KiPulseGeneratorSetArg(generator_, KI_PULSE_ARG_COLUMNS, &cell), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiPulseGeneratorGetArg(generator_, KI_PULSE_ARG_THRESHOLD, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_FLOAT));
  EXPECT_EQ(cell.value.n32, 0x3DCCCCCDu);
}

// A shade that fails leaves its point without feedback: it counts as
// outside and the run still ends.
TEST_F(FilterTest, AdaptiveRunEndsAfterAFailedShade) {
  KtFilter *f = MakeFilter(KiPulseAdaptiveRect, KiReconstructorBox);
  Sampler s;
  s.value = [](KtFloat x, KtFloat) { return x; };
  s.fail_from = 1;
  s.limit = 1000;
  EXPECT_TRUE(KI_FAILED(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s)));
  EXPECT_LT(s.trace.size(), 100u);  // the failed points count as outside: no point handed out forever
  EXPECT_TRUE(KiPulseGeneratorFinished(generator_));
  // The next pixel runs normally.
  Sampler again;
  EXPECT_EQ(KiFilterExecute(f, Inside, nullptr, Shade, context_, &again), 0u);
  EXPECT_EQ(again.trace.size(), 4u);
}

// A pixel cut by the edge x + 0.3 y = 0.6: lit (1) on the left, dark (0) on
// the right; the covered area of the unit pixel is 0.6 - 0.15 = 0.45.
KtFloat Lit(KtFloat x, KtFloat y) { return x + 0.3f * y < 0.6f ? 1.0f : 0.0f; }

TEST_F(FilterTest, StraightEdgeCoverage) {
  {
    KtFilter *f = MakeFilter(KiPulseLatticeRect, KiReconstructorBox);
    SetArg(KI_PULSE_ARG_COLUMNS, KI_TYPE_INT32, 4);
    SetArg(KI_PULSE_ARG_ROWS, KI_TYPE_INT32, 4);
    Sampler s;
    s.value = Lit;
    ASSERT_EQ(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s), 0u);
    int lit = 0;
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 4; ++i) lit += Lit(i / 5.0f, j / 5.0f) > 0;
    KtFloat Co[3];
    KiShadeContextGetCo(context_, Co);
    EXPECT_EQ(Co[0], KtFloat(lit) / 16);
    Release();
  }
  g_fragment.hint = true;  // corners on the pixel's corners
  KtFilter *f = MakeFilter(KiPulseAdaptiveRect, KiReconstructorBox);
  for (KtNat32 level = 2; level <= 6; ++level) {
    SetArg(KI_PULSE_ARG_LEVEL, KI_TYPE_NAT32, level);
    Sampler s;
    s.value = Lit;
    ASSERT_EQ(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s), 0u);
    KtFloat Co[3];
    KiShadeContextGetCo(context_, Co);
    EXPECT_NEAR(Co[0], 0.45, std::ldexp(1.0, -int(level))) << level;
    if (level == 6) {
      EXPECT_LT(s.trace.size(), 65u * 65u / 4) << "refined along the edge only";
    }
  }
}

TEST_F(FilterTest, ArgumentsPastTheirLimitsAreCapped) {
  MakeFilter(KiPulseLatticeRect, KiReconstructorBox);
  velum_test::DiagnosticRecorder diagnostics;
  SetArg(KI_PULSE_ARG_COLUMNS, KI_TYPE_INT32, 1000);
  SetArg(KI_PULSE_ARG_ROWS, KI_TYPE_INT32, KtNat32(-1));
  KtData cell{};
  ASSERT_EQ(KiPulseGeneratorGetArg(generator_, KI_PULSE_ARG_COLUMNS, &cell), 0u);
  EXPECT_EQ(cell.value.i32, 32);
  ASSERT_EQ(KiPulseGeneratorGetArg(generator_, KI_PULSE_ARG_ROWS, &cell), 0u);
  EXPECT_EQ(cell.value.i32, 32);
  KtPulseGenerator *adaptive = KiPulseGeneratorCreate(KiPulseAdaptiveRect);
  cell.value.n32 = 20;
  ASSERT_EQ(KiPulseGeneratorSetArg(adaptive, KI_PULSE_ARG_LEVEL, &cell), 0u);
  ASSERT_EQ(KiPulseGeneratorGetArg(adaptive, KI_PULSE_ARG_LEVEL, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 8u);
  const auto capped = diagnostics.With(1);
  ASSERT_EQ(capped.size(), 3u);
  EXPECT_EQ(capped[0].module, KtNat32(KI_MODULE_FILTER));
  EXPECT_EQ(capped[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(capped[0].Text(0), "columns");
  EXPECT_EQ(capped[0].Nat(1), 1000u);
  EXPECT_EQ(capped[2].Nat(2), 8u);
  KiPulseGeneratorDestroy(adaptive);
}

}  // namespace
