// Pattern objects and the wood pattern: kind switching and argument
// rules, the ring profile's closed forms, sampling at P and at Pw through
// a transform, and the analytic area colour against the mean of 10^5
// point samples over the same footprint.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "ki/shading.h"
#include "ki/shading_patterns.h"
#include "ki/status.h"
#include "kishader/patterns/pattern_private.h"
#include "kishader/patterns/granite.h"
#include "kishader/patterns/wood.h"
#include "ki/random.h"
#include "ki/thread.h"
#include "kishader/shading_fixture.h"

namespace {

using PatternTest = kishader_test::ShadingTest;
constexpr KtStatus kRefused = KI_STATUS_PATTERN_REFUSED;

// The engine's draw from glibc's generator.
KtFloat PatternDraw() { return static_cast<KtFloat>(lrand48()) * (1.0f / 2147483648.0f); }

KtData FloatCell(KtFloat v) {
  KtData d{};
  d.type = KI_TYPE_FLOAT;
  d.value.f32 = v;
  return d;
}
// The type can be overridden so that a test can offer a valid kind number in a cell of the wrong
// type.
KtData KindCell(KtInt32 kind, KtNat32 type = KI_TYPE_ENUM) {
  KtData d{};
  d.type = type;
  d.value.i32 = kind;
  return d;
}
// Checks the status and the type on every read. It uses EXPECT because ASSERT cannot be used in a
// function that returns a value.
KtFloat FloatArg(const KtPattern *p, KtInt32 id) {
  KtData d{};
  EXPECT_EQ(KiPatternGetArg(p, id, &d), 0u) << id;
  EXPECT_EQ(d.type, KtNat32(KI_TYPE_FLOAT)) << id;
  return d.value.f32;
}

// Point samples at P.
void PutP(const KtFloat *p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // P is a pointer, so it is aimed at the globals' own storage before the point is copied there.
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
  EXPECT_FLOAT_EQ(FloatArg(p, KI_WOOD_ARG_RING_SPACING), 0.01f);
  // Defaults: t = 0.2, no adjustment; A = 0.3, D = 0.6, F = 0.9.
  EXPECT_FLOAT_EQ(FloatArg(p, KI_WOOD_ARG_RISE_START), 0.3f);
  EXPECT_FLOAT_EQ(FloatArg(p, KI_WOOD_ARG_RISE_END), 0.6f);
  EXPECT_FLOAT_EQ(FloatArg(p, KI_WOOD_ARG_FALL_START), 0.9f);
  EXPECT_FLOAT_EQ(FloatArg(p, KI_WOOD_ARG_INVERSE_SPACING), 100.0f);

  KtData gnarl = FloatCell(0.7f);
  ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_GNARL, &gnarl), 0u);
  // Setting the kind a pattern already has must not act as a reset, which is why gnarl was moved
  // off its default first.
  KtData same = KindCell(KI_PATTERN_WOOD);
  EXPECT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &same), 0u);
  EXPECT_FLOAT_EQ(FloatArg(p, KI_WOOD_ARG_GNARL), 0.7f) << "the same kind keeps its arguments";
  // The first two cells have numbers that are not accepted kinds; the third has a real kind but an
  // integer type, which is refused too.
  for (const KtData &bad : {KindCell(0), KindCell(6), KindCell(KI_PATTERN_GRANITE, KI_TYPE_INT32)})
    EXPECT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &bad), kRefused);
  EXPECT_FLOAT_EQ(FloatArg(p, KI_WOOD_ARG_GNARL), 0.7f) << "a refused kind changes nothing";
  KtData other = FloatCell(1.0f);
  EXPECT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_GRANITE_FIRST + 1, &other), kRefused) << "another kind's id";
  EXPECT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RING_COLOUR, &other), kRefused) << "a float for a colour";

  // Another kind discards the arguments (wrapped wood without a texture
  // space refuses its reset); back to wood gives the defaults.
  KtData wrapped = KindCell(KI_PATTERN_WRAPPED_WOOD);
  ASSERT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &wrapped), 0u);
  ASSERT_EQ(KiPatternGetArg(p, KI_PATTERN_ARG_KIND, &d), 0u);
  EXPECT_EQ(d.value.i32, KI_PATTERN_WRAPPED_WOOD);
  // Back at the default 0.2 and not the 0.7 set earlier, which shows that the switch dropped the
  // old arguments.
  EXPECT_FLOAT_EQ(FloatArg(p, KI_WOOD_ARG_GNARL), 0.2f);
  EXPECT_EQ(KiPatternReset(p), kRefused);
  ASSERT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &same), 0u);
  EXPECT_FLOAT_EQ(FloatArg(p, KI_WOOD_ARG_GNARL), 0.2f);

  // Spacing 0 is refused but stored as 1e-6; a copy is independent.
  KtData zero = FloatCell(0.0f);
  // A refused status does not mean an unchanged argument here: the store happens all the same,
  // with the value raised to the smallest spacing.
  EXPECT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RING_SPACING, &zero), kRefused);
  EXPECT_EQ(FloatArg(p, KI_WOOD_ARG_RING_SPACING), 0.000001f);
  KtPattern *q = KiPatternCopy(p);
  ASSERT_NE(q, nullptr);
  KtData spacing = FloatCell(0.5f);
  // Writing to the copy and then reading the original shows that the two share no argument
  // storage.
  ASSERT_EQ(KiPatternSetArg(q, KI_WOOD_ARG_RING_SPACING, &spacing), 0u);
  EXPECT_EQ(FloatArg(p, KI_WOOD_ARG_RING_SPACING), 0.000001f);
  EXPECT_EQ(KiPatternDestroy(q), 0u);
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

TEST_F(PatternTest, WoodRingProfileAdjustments) {
  KtPattern *p = KiPatternCreate();
  ASSERT_NE(p, nullptr);
  // The first three fields are the widths set; the last three are the expected rise start, rise
  // end and fall start.
  struct Case {
    KtFloat ring, rise, fall, A, D, F;
  };
  // Edge widths too large for the profile shrink in proportion. In the second case 0.3 + 0.3
  // becomes 0.05 + 0.05, whose sum is 1 - 0.9. In the third 0.5 + 0.3 becomes 0.125 + 0.075, whose
  // sum is the ring width 0.2. The rise start is then 1 minus the ring width minus half that sum:
  // 1 - 0.2 - 0.1 = 0.7.
  for (const Case &k : {Case{1.0f, 0.3f, 0.1f, 0, 0, 1}, Case{0.9f, 0.3f, 0.3f, 0.05f, 0.1f, 0.95f},
                        Case{0.2f, 0.5f, 0.3f, 0.7f, 0.825f, 0.925f}}) {
    KtData r = FloatCell(k.ring), up = FloatCell(k.rise), down = FloatCell(k.fall);
    ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RING_WIDTH, &r), 0u);
    ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RISE_WIDTH, &up), 0u);
    ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_FALL_WIDTH, &down), 0u);
    // The edges depend on all three widths together, so they are read after a reset that follows
    // the last set.
    ASSERT_EQ(KiPatternReset(p), 0u);
    EXPECT_NEAR(FloatArg(p, KI_WOOD_ARG_RISE_START), k.A, 1e-6) << k.ring;
    EXPECT_NEAR(FloatArg(p, KI_WOOD_ARG_RISE_END), k.D, 1e-6) << k.ring;
    EXPECT_NEAR(FloatArg(p, KI_WOOD_ARG_FALL_START), k.F, 1e-6) << k.ring;
    EXPECT_EQ(FloatArg(p, 95), FloatArg(p, KI_WOOD_ARG_RISE_WIDTH));
  }
  // A refused reset changes nothing; NaN never passes it.
  KtData nan = FloatCell(std::numeric_limits<KtFloat>::quiet_NaN());
  ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_RING_JITTER, &nan), 0u) << "set's lower bound lets NaN through";
  // Read before the refused reset, so the comparison afterwards shows that the derived value was
  // left alone.
  const KtFloat before = FloatArg(p, KI_WOOD_ARG_RISE_START);
  EXPECT_EQ(KiPatternReset(p), kRefused);
  EXPECT_EQ(FloatArg(p, KI_WOOD_ARG_RISE_START), before);
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

// A transform callback for the Pw sampler: the untyped data pointer must lead to three floats,
// which are added to the point.
void OffsetBy(KtFloat *out, const KtFloat *in, void *data) {
  const KtFloat *d = static_cast<const KtFloat *>(data);
  for (int i = 0; i < 3; ++i) out[i] = in[i] + d[i];
}

TEST_F(PatternTest, SamplingAtPAndAtPwThroughATransform) {
  KtPattern *p = KiPatternCreate();
  ASSERT_NE(p, nullptr);
  KtData grain = FloatCell(2.0f);
  // Grain is turned on so that the compared colours depend on the grain as well as on the rings.
  ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_GRAIN_AMOUNT, &grain), 0u);
  ASSERT_EQ(KiPatternReset(p), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  const KtFloat pw[3] = {0.2f, 0.31f, -0.17f}, offset[3] = {0.013f, 0.0f, 0.002f};
  // Adds in float just as OffsetBy does, so the transformed sample and the sample at the moved
  // point can be compared exactly.
  const KtFloat moved[3] = {pw[0] + offset[0], pw[1] + offset[1], pw[2] + offset[2]};
  g->Pw = g->Pw_storage;
  std::memcpy(g->Pw_storage, pw, sizeof pw);
  KtFloat atP[3], area[3], atPw[3], viaT[3], atMoved[3];
  // P and Pw now hold the same point, so sampling at either must give the same colour.
  PutP(pw);
  ASSERT_EQ(KiPatternSamplePoint(p, atP), 0u);
  ASSERT_EQ(KiPatternSampleArea(p, area), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(area[i], atP[i]) << "no anti-aliasing context: the point sample";
  ASSERT_EQ(KiSolidPatternSamplePointPw(p, atPw, nullptr, nullptr), 0u);
  ASSERT_EQ(KiSolidPatternSamplePointPw(p, viaT, OffsetBy, const_cast<KtFloat *>(offset)), 0u);
  // Moves P to where the transform sends Pw, so the plain sampler supplies the expected value for
  // viaT.
  PutP(moved);
  ASSERT_EQ(KiPatternSamplePoint(p, atMoved), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(atPw[i], atP[i]);
    EXPECT_EQ(viaT[i], atMoved[i]);
  }
  // NaN and infinite points still give colours.
  for (KtFloat bad : {std::numeric_limits<KtFloat>::quiet_NaN(), std::numeric_limits<KtFloat>::infinity(),
                      -std::numeric_limits<KtFloat>::infinity()}) {
    const KtFloat q[3] = {bad, 0.5f, bad};
    PutP(q);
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
  // Calling through the method table lets each sample carry its point in a context of its own,
  // without going through the shader globals.
  const KvSiPatternMethods *m = p->methods;
  KtData mean{};
  ASSERT_EQ(KiPatternGetArg(p, KI_WOOD_ARG_MEAN_COLOUR, &mean), 0u);
  srand48(11);
  // The unit vector from the x axis towards the centre in the yz plane, about (0.832, 0.555). The
  // rings lie around the x axis, so a step along this vector changes the radius fastest.
  const double radial[2] = {0.3 / std::hypot(0.3, 0.2), 0.2 / std::hypot(0.3, 0.2)};
  for (double side : {1e-4, 1e-2, 0.1, 0.3, 1.0, 2.0, 10.0, 30.0}) {
    // Sides are given in ring spacings, so s runs from a ten-thousandth of a ring to thirty rings.
    // The other side t stays at a thousandth of a spacing.
    const double s = side * spacing, t = spacing * 1e-3;
    const auto at = [&](double a, double b, KtFloat *q) {  // a along the radius, b across it, both in [-0.5, 0.5]
      q[0] = KtFloat(centre[0] + b * t);
      q[1] = KtFloat(centre[1] + a * s * radial[0]);
      q[2] = KtFloat(centre[2] + a * s * radial[1]);
    };
    KtFloat corners[12];
    // The corners go round the rectangle in order; swapping two neighbours would make the outline
    // cross itself.
    at(-0.5, -0.5, corners), at(0.5, -0.5, corners + 3), at(0.5, 0.5, corners + 6), at(-0.5, 0.5, corners + 9);
    KtFloat area[3];
    kv_si_wood_footprint_colour(p->instance, corners, 4, area);
    // Summed in double, since adding 100000 floats in float would lose digits.
    double sum[3] = {};
    const int n = 100000;
    KtPatternSampleContext c{};
    // With this many samples the error of the mean is about 1/316 of the samples' spread.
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
    // The tolerance is relative to the sampled mean: sides 0.3, 1 and 2 get 5%, the others 2%.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(area[k], sum[k] / n, tolerance * (sum[k] / n)) << side << " " << k;
    if (side >= 10.0) {
      // Compared exactly, since a footprint this wide returns the stored mean colour itself and
      // not an average worked out near it.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(area[k], mean.value.f[k]) << "three periods or more: the mean colour";
    }
  }
  // A vanishing footprint meets the point sample.
  KtPatternSampleContext c{};
  std::memcpy(c.point, centre, sizeof c.point);
  KtFloat point[3], tiny[3];
  ASSERT_EQ(m->sample_point(p->instance, point, &c), 0u);
  // The same point twice is a footprint with no extent at all.
  const KtFloat twice[6] = {centre[0], centre[1], centre[2], centre[0], centre[1], centre[2]};
  kv_si_wood_footprint_colour(p->instance, twice, 2, tiny);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(tiny[k], point[k], 1e-6) << k;

  // The box average: five ring spacings across give the mean colour; a
  // vanishing box the colour at its lower corner.
  const KtFloat box[3] = {5 * spacing, 5 * spacing, 5 * spacing}, none[3] = {0, 0, 0};
  KtFloat cube[3];
  // The box is given by its lower corner and its extents, not by two corners.
  kv_si_wood_xyz_cube(p->instance, centre, box, cube);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(cube[k], mean.value.f[k]) << k;
  kv_si_wood_xyz_cube(p->instance, centre, none, cube);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(cube[k], point[k], 1e-6) << k;

  // With grain, a footprint of many grain features fades to the mean grain.
  KtData grain = FloatCell(1.0f);
  ASSERT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_GRAIN_AMOUNT, &grain), 0u);
  // The reset comes before the mean grain is read, so that it reflects the new grain amount.
  ASSERT_EQ(KiPatternReset(p), 0u);
  KtData gc{}, mg{};
  ASSERT_EQ(KiPatternGetArg(p, KI_WOOD_ARG_GRAIN_COLOUR, &gc), 0u);
  ASSERT_EQ(KiPatternGetArg(p, KI_WOOD_ARG_MEAN_GRAIN, &mg), 0u);
  EXPECT_FLOAT_EQ(mg.value.f32, 0.2f);
  // 1000 spacings of 0.01 make a footprint that reaches 10 units in both y and z.
  const KtFloat wide = 1000 * spacing;
  const KtFloat far[6] = {centre[0], centre[1], centre[2], centre[0], centre[1] + wide, centre[2] + wide};
  KtFloat faded[3];
  kv_si_wood_footprint_colour(p->instance, far, 2, faded);
  for (int k = 0; k < 3; ++k) {
    // The mean wood colour moves towards the grain colour by the mean grain. With a mean of 0.5
    // and a grain colour of 0.3, a mean grain of 0.2 gives 0.5 - 0.2 * 0.2 = 0.46.
    const KtFloat target = mean.value.f[k] + (gc.value.f[k] - mean.value.f[k]) * mg.value.f32;
    EXPECT_NEAR(faded[k], target, 0.005) << k;
  }
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

}  // namespace

namespace {

// The cast is unchecked, so it is valid only while the pattern's kind is granite.
KvSiGranite *GraniteRecord(KtPattern *p) { return static_cast<KvSiGranite *>(p->instance); }

// A new pattern starts as wood and is switched here; callers test the instance before they use it.
KtPattern *NewGranite() {
  KtPattern *p = KiPatternCreate();
  KtData kind = KindCell(KI_PATTERN_GRANITE);
  EXPECT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &kind), 0u);
  return p;
}

TEST_F(PatternTest, GraniteTablesAreTheGlibcSequencesOfItsSeed) {
  KtPattern *p = NewGranite();
  ASSERT_NE(p->instance, nullptr);
  // Seed 29 comes first and is never set, so that round checks the tables built when the kind is
  // switched. Seed 7 checks those built by a reset.
  for (KtInt32 seed : {29, 7}) {
    if (seed != 29) {
      KtData s{};
      s.type = KI_TYPE_INT32;
      s.value.i32 = seed;
      ASSERT_EQ(KiPatternSetArg(p, KI_GRANITE_ARG_SEED, &s), 0u);
      ASSERT_EQ(KiPatternReset(p), 0u);
    }
    srand48(seed);
    // The two tables are filled in step, one draw for t1[i] and the next for t2[i]. Each draw is
    // mapped to -1..1, so 0.75 becomes 0.5. Filling one table before the other would give
    // different values.
    for (int i = 0; i < 258; ++i) {
      ASSERT_EQ(GraniteRecord(p)->t1[i], (PatternDraw() - 0.5f) * 2.0f) << seed << " " << i;
      ASSERT_EQ(GraniteRecord(p)->t2[i], (PatternDraw() - 0.5f) * 2.0f) << seed << " " << i;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(KiRandomFloat(), PatternDraw()) << "the shared generator continues after the tables";
  }
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

TEST_F(PatternTest, GraniteTypesLevelsAndArguments) {
  KtPattern *p = NewGranite();
  ASSERT_NE(p->instance, nullptr);
  const KtInt32 levels[5] = {2, 3, 3, 4, 4};
  for (KtInt32 type = 0; type < 5; ++type) {
    KtData t = KindCell(type);
    ASSERT_EQ(KiPatternSetArg(p, KI_GRANITE_ARG_TYPE, &t), 0u);
    ASSERT_EQ(KiPatternReset(p), 0u);
    // Fetched again after each reset instead of being kept from one type to the next.
    const KvSiGranite *g = GraniteRecord(p);
    EXPECT_EQ(g->levels, levels[type]) << type;
    // The last level must stop with certainty, or the descent through the levels could run past
    // the end.
    EXPECT_EQ(g->stop[g->levels - 1], 1.0f) << type;
    for (KtInt32 k = 0; k < g->levels; ++k) {
      // The four mineral weights of a level are shares and must add up to 1.
      EXPECT_NEAR(g->weights[k][0] + g->weights[k][1] + g->weights[k][2] + g->weights[k][3], 1.0, 1e-6) << type;
      EXPECT_GT(g->stop[k], 0.0f);
    }
  }
  // Five is one past the last type, the scale is negative and the fragment size is too small.
  KtData five = KindCell(5), scale = FloatCell(-1.0f), size = FloatCell(0.0005f);
  // Granite refuses with the bad-argument status, where wood uses the pattern-refused one, so
  // callers cannot test for a single code.
  EXPECT_EQ(KiPatternSetArg(p, KI_GRANITE_ARG_TYPE, &five), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPatternSetArg(p, KI_GRANITE_ARG_SCALE, &scale), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPatternSetArg(p, KI_GRANITE_ARG_FRAGMENT_SIZE, &size), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPatternSetArg(p, KI_WOOD_ARG_GNARL, &scale), KI_STATUS_BAD_ARGUMENT) << "a wood id";
  KtData zero = FloatCell(0.0f);
  // Unlike wood's ring spacing, a zero scale is accepted, though it too is stored as 1e-6.
  ASSERT_EQ(KiPatternSetArg(p, KI_GRANITE_ARG_SCALE, &zero), 0u);
  EXPECT_EQ(FloatArg(p, KI_GRANITE_ARG_SCALE), 0.000001f) << "stored as at least 1e-6";
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

TEST_F(PatternTest, GranitePointAndAreaSampling) {
  KtPattern *p = NewGranite();
  ASSERT_NE(p->instance, nullptr);
  const KtFloat n[3] = {0, 0, 1};
  // Without variation, cracks and noise every point is a mineral colour.
  for (KtInt32 id : {KI_GRANITE_ARG_COLOUR_VARIATION, KI_GRANITE_ARG_CRACKS, KI_GRANITE_ARG_COLOUR_NOISE}) {
    KtData zero = FloatCell(0.0f);
    ASSERT_EQ(KiPatternSetArg(p, id, &zero), 0u);
  }
  ASSERT_EQ(KiPatternReset(p), 0u);
  srand48(3);
  int seen[4] = {};
  for (int i = 0; i < 2000; ++i) {
    const KtFloat q[3] = {PatternDraw() * 4, PatternDraw() * 4, PatternDraw() * 4};
    KtFloat c[3];
    ASSERT_EQ(kv_si_granite_point_sample(GraniteRecord(p), q, n, c), 0u);
    // Searches for a mineral colour with the same bytes. This works because, with the three
    // effects off, the sampler returns the colour unaltered; reaching 4 means none matched.
    int m = 0;
    while (m < 4 && std::memcmp(c, GraniteRecord(p)->colours[m], sizeof c) != 0) ++m;
    ASSERT_LT(m, 4) << c[0] << " " << c[1] << " " << c[2];
    ++seen[m];
  }
  // Shows that the choice of mineral really varies, since a sampler that always returned one
  // colour would pass the loop above.
  for (int m = 0; m < 4; ++m) EXPECT_GT(seen[m], 0) << m;

  // The defaults again: no anti-aliasing context samples the point.
  KtPattern *d = NewGranite();
  const KtFloat at[3] = {1.3f, 0.7f, -2.1f};
  PutP(at);
  KtFloat point[3], area[3];
  ASSERT_EQ(KiPatternSamplePoint(d, point), 0u);
  ASSERT_EQ(KiPatternSampleArea(d, area), 0u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(area[k], point[k]);

  // A footprint past 6.8 units (and 1.5 noise periods) is the level-0 mean.
  const KtFloat wide[6] = {0, 0, 0, 8, 8, 0};
  // The footprint spans 8 units in x and y, past both limits, so neither the position nor the
  // noise should affect the result.
  kv_si_granite_footprint_colour(d->instance, at, n, wide, 2, area);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(area[k], GraniteRecord(d)->means[0][k], 1e-6) << k;
  // Its point samples average near that mean: within 12%, since the level
  // means weigh every deeper level alike where the descent stops at each
  // with its own probability.
  double sum[3] = {};
  const int count = 100000;
  for (int i = 0; i < count; ++i) {
    // The samples cover the same 8 by 8 square at z = 0 as the footprint above, so the two
    // averages are comparable.
    const KtFloat q[3] = {PatternDraw() * 8, PatternDraw() * 8, 0};
    KtFloat c[3];
    kv_si_granite_point_sample(GraniteRecord(d), q, n, c);
    for (int k = 0; k < 3; ++k) sum[k] += c[k];
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / count, area[k], 0.12 * area[k]) << k;
  // A vanishing footprint is the point sample but within a border width of 0.01.
  double off = 0;
  for (int i = 0; i < 2000; ++i) {
    const KtFloat q[3] = {PatternDraw() * 4, PatternDraw() * 4, PatternDraw() * 4};
    KtFloat a[3], b[3];
    kv_si_granite_point_sample(GraniteRecord(d), q, n, a);
    // A single point is passed as the whole footprint.
    kv_si_granite_footprint_colour(d->instance, q, n, q, 1, b);
    // The differences are averaged over 2000 points, so a few samples near a border may differ by
    // more than the limit. Just the first channel is measured.
    off += std::fabs(a[0] - b[0]);
  }
  EXPECT_LT(off / 2000, 0.01);
  // NaN and infinite points give colours in [0, 1].
  for (KtFloat bad : {std::numeric_limits<KtFloat>::quiet_NaN(), std::numeric_limits<KtFloat>::infinity()}) {
    const KtFloat q[3] = {bad, 1.0f, -bad};
    KtFloat c[3];
    kv_si_granite_point_sample(GraniteRecord(d), q, n, c);
    kv_si_granite_footprint_colour(d->instance, q, n, wide, 2, area);
    // Comparisons with NaN are false, so a NaN colour fails here as well as one out of range.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(c[k] >= 0 && c[k] <= 1 && area[k] >= 0 && area[k] <= 1) << bad;
  }
  EXPECT_EQ(KiPatternDestroy(d), 0u);
  EXPECT_EQ(KiPatternDestroy(p), 0u);
}

}  // namespace

namespace {

// Two threads resetting granite at once still draw their own seeds' tables.
TEST_F(PatternTest, GraniteResetThreadsKeepTheirTables) {
  std::vector<KtFloat> expected[2];
  const KtInt32 seeds[2] = {29, 7};
  for (int t = 0; t < 2; ++t) {
    // The expected tables are drawn before any thread starts, because glibc's generator has one
    // state for the whole process.
    srand48(seeds[t]);
    // Both tables of a seed are kept in one list in draw order: t1[i] is at 2 * i and t2[i] at 2 *
    // i + 1.
    for (int i = 0; i < 2 * 258; ++i) expected[t].push_back((PatternDraw() - 0.5f) * 2.0f);
  }
  // Called once for each of the two workers before they are created, and matched by two stopping
  // calls after both have been joined.
  ASSERT_EQ(KiThreadStarting(), 0u);
  ASSERT_EQ(KiThreadStarting(), 0u);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      KtPattern *p = NewGranite();
      KtData s{};
      s.type = KI_TYPE_INT32;
      s.value.i32 = seeds[t];
      KiPatternSetArg(p, KI_GRANITE_ARG_SEED, &s);
      // Repeating the reset makes it likely that the two threads overlap. If seeding and drawing
      // were not kept together, draws of one thread would leave gaps in the other's table.
      for (int round = 0; round < 50; ++round) {
        KiPatternReset(p);
        const KvSiGranite *g = GraniteRecord(p);
        // Mismatches go into an atomic counter, and the main thread checks it once after the
        // joins.
        for (int i = 0; i < 258; ++i)
          if (g->t1[i] != expected[t][2 * i] || g->t2[i] != expected[t][2 * i + 1]) ++wrong;
      }
      KiPatternDestroy(p);
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
