// Shading utilities: the smooth step and the float-mapping curves at their
// edges, drop-off against world axes and against the camera's as the view
// moves, gamma with its tolerance and bounds,
// the shading generator against glibc's srand48/lrand48, the rectangular
// wave integral against data/rect_wave.txt (mpmath quadrature,
// make_rect_wave.py), the perturbed index through the noise slot, and the
// prototype queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "ki/control.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/view.h"
#include "kishader/shading_fixture.h"

namespace {

using namespace kishader_test;

// Fed to KiMapFloat as its input value, where the expected result is the same as for an input
// above 1.
constexpr KtFloat kNaN = std::numeric_limits<KtFloat>::quiet_NaN();

using UtilitiesTest = ShadingTest;

// Stores the switch first and the value second, through one cell whose type is changed between the
// calls. The ASSERT macros return from this helper alone, so after a failure here the calling test
// still runs on to its next line.
void SetGamma(bool on, KtFloat gamma) {
  KtData cell{};
  cell.type = KI_TYPE_BOOLEAN;
  cell.value.boolean = on;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &cell), 0u);
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = gamma;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &cell), 0u);
}

TEST_F(UtilitiesTest, SmoothStepIsTheTwoPieceQuadratic) {
  // Below the middle the curve is 2t², so 0.25 gives 2 x 0.0625 = 0.125; above it the curve is 1 -
  // 2(1 - t)², so 0.75 gives 1 - 0.125 = 0.875.
  EXPECT_FLOAT_EQ(KiSmoothStep(0, 1, 0.25), 0.125f);
  EXPECT_FLOAT_EQ(KiSmoothStep(0, 1, 0.75), 0.875f);
  EXPECT_EQ(KiSmoothStep(0, 1, 0), 0.0f);
  EXPECT_EQ(KiSmoothStep(0, 1, 1), 1.0f);
  // t = (3 - 2) / (6 - 2) = 0.25, the same point of the curve as in the first check.
  EXPECT_FLOAT_EQ(KiSmoothStep(2, 6, 3), 0.125f) << "scaled to the edges";
}

// The integer a power takes: within 0.01 of a whole number that number,
// else 0 (the float power); beyond the integers' range or a NaN, 0.
TEST_F(UtilitiesTest, IntegerExponentsOnlyNearWholeNumbers) {
  // 2.2e9 is a whole number but exceeds 2147483647, the largest KtInt32. Converting such a float,
  // or a NaN, to an integer is undefined in C++, so the range has to be settled before the
  // conversion.
  const struct {
    KtFloat e;
    KtInt32 whole;
  } cases[] = {{3.0f, 3},     {3.005f, 3},    {2.995f, 3},     {3.5f, 0},  {-2.0f, -2},
               {3.0e32f, 0},  {-3.0e32f, 0},  {2.2e9f, 0},     {std::nanf(""), 0}};
  for (const auto &c : cases) EXPECT_EQ(KvShadeIntegerExponent(c.e), c.whole) << c.e;
}

TEST_F(UtilitiesTest, MapFloatCurvesAtTheirEdges) {
  struct Row {
    const char *what;
    KtNat32 mode;
    KtFloat v, from, to, p, expected;
  };
  // The sine curve is 0.5 (sin(pi (v - 0.5)) + 1); at v = 0.25 the angle is -pi/4 and the result
  // about 0.1464.
  const KtFloat sine_quarter = static_cast<KtFloat>(0.5 * (std::sin(-M_PI / 4) + 1));
  for (const Row &r : {
           // Linear gives 0.2 + 0.25 x 0.7 = 0.375. Mode 2 is the cubic 3t² - 2t³, 0.1875 -
           // 0.03125 = 0.15625 at 0.25, and so not the curve of KiSmoothStep, which gives 0.125
           // there. The rows with nearly equal ends accept either end within the tolerance; what
           // they rule out is a NaN or a runaway value from dividing by the tiny spread.
           Row{"linear", 0, 0.25f, 0.2f, 0.9f, 0, 0.375f},
           Row{"smooth", 2, 0.25f, 0, 1, 0, 0.15625f},
           Row{"sine", 5, 0.25f, 0, 1, 0, sine_quarter},
           Row{"above 1 maps as 1, linear", 0, 1.7f, 0.2f, 0.9f, 0.3f, 0.9f},
           Row{"above 1, exponential", 1, 1.7f, 0.2f, 0.9f, 0.3f, 0.9f},
           Row{"above 1, smooth", 2, 1.7f, 0.2f, 0.9f, 0.3f, 0.9f},
           Row{"above 1, power", 3, 1.7f, 0.2f, 0.9f, 0.3f, 0.9f},
           Row{"above 1, knee", 4, 1.7f, 0.2f, 0.9f, 0.3f, 0.9f},
           Row{"above 1, sine", 5, 1.7f, 0.2f, 0.9f, 0.3f, 0.9f},
           Row{"not a number maps as 1", 3, kNaN, 0.2f, 0.9f, 0.3f, 0.9f},
           Row{"exponential at 0", 1, 0, 0.2f, 0.9f, 0, 0.2f},
           Row{"equal ends, exponential", 1, 0.5f, 0.4f, 0.4000001f, 0, 0.4f},
           Row{"equal ends, power", 3, 0.5f, 0.4f, 0.4000001f, 0, 0.4f},
           Row{"power with a small spread is linear", 3, 0.5f, 0.5f, 0.9f, 1, 0.7f},
           Row{"knee at p 0.5 is linear", 4, 0.3f, 0, 1, 0.5f, 0.3f},
           Row{"knee at p 1 stays 0 to 0.99", 4, 0.9f, 0, 1, 1, 0},
           Row{"knee at p 0 starts steep", 4, 0.000005f, 0, 1, 0, 0.495f},
       }) {
    // No row expects a negative result, so a call that returns 0 without writing fails the
    // comparison.
    KtFloat out = -1;
    EXPECT_EQ(KiMapFloat(r.mode, r.v, r.from, r.to, r.p, &out), 0u) << r.what;
    EXPECT_NEAR(out, r.expected, 2e-6) << r.what;
  }
  KtFloat out = -1;
  EXPECT_EQ(KiMapFloat(6, 0.5f, 0, 1, 0, &out), KI_STATUS_FAIL);
  EXPECT_EQ(out, -1.0f) << "unknown modes write nothing";
  EXPECT_EQ(KiMapFloat(0, 0.5f, 0, 1, 0, nullptr), KI_STATUS_FAIL);
  // The knee curve is monotonic and ends at (1, 1) for every parameter.
  for (KtFloat p : {0.0f, 0.1f, 0.3f, 0.7f, 0.9f, 1.0f}) {
    // Starting at -1 lets the first point, t = 0, pass the comparison. After the loop this holds
    // the value at t = 1, since 100 / 100.0f is exactly 1.
    KtFloat last = -1;
    for (int i = 0; i <= 100; ++i) {
      KiMapFloat(4, i / 100.0f, 0, 1, p, &out);
      EXPECT_GE(out, last - 1e-6f) << "p " << p << " t " << i;
      last = out;
    }
    EXPECT_NEAR(last, 1.0f, 1e-5) << p;
  }
}

// The camera's axes (right, up, towards the eye) follow the current view
// of the view module from one call to the next, back and forth.
class UtilitiesViewTest : public UtilitiesTest {
 protected:
  // The test below places cameras with KiViewSetPinhole, so the view module is put in through this
  // hook and not in the test body.
  void InstallBeforeShading() override { ASSERT_EQ(velum_test::InstallViews(), 0u); }
};

TEST_F(UtilitiesViewTest, DropOffFollowsTheCamerasAxesAsTheViewMoves) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // The normal stays at +z for the whole test, so a change in the result can come only from the
  // camera or the chosen axis.
  g->N[0] = 0, g->N[1] = 0, g->N[2] = 1;
  const KtPoint to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  struct Row {
    KtPoint eye;
    KtInt32 direction;
    KtFloat expected;  // kind 0: 0 along N, 1 across it
  };
  // The eye goes from +z to +x and back with the same axis, so axes kept from an earlier view
  // would give 0 where 1 is due. From (5, 0, 0) the right axis is up x towards-the-eye = (0, 0,
  // -1), opposite to the normal, yet 0 is expected: kind 0 ignores the sign, as the last row shows
  // too.
  for (const Row &r : {Row{{0, 0, 5}, 2, 0}, Row{{5, 0, 0}, 2, 1}, Row{{0, 0, 5}, 2, 0}, Row{{0, 0, 5}, 0, 1},
                       Row{{5, 0, 0}, 0, 0}, Row{{0, 0, 5}, 1, 1}, Row{{0, 0, -3}, 2, 0}}) {
    ASSERT_EQ(KiViewSetPinhole(nullptr, r.eye, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
    KtFloat out = -1;
    EXPECT_EQ(KiDropOff(0, r.direction, 0, &out), 0u);
    EXPECT_NEAR(out, r.expected, 1e-6) << "eye " << r.eye[0] << " " << r.eye[2] << " axis " << r.direction;
  }
}

TEST_F(UtilitiesTest, DropOffAgainstTheWorldAxes) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  g->N[0] = 0, g->N[1] = 0, g->N[2] = 3;  // not unit: the normal is normalised
  struct Row {
    KtInt32 kind, direction;
    KtFloat p, expected;
  };
  // Direction 8 is the z axis, along the normal; 6 and 7 lie across it. Kind 1 is (1 - cos) / 2,
  // so it gives 0 along the axis and 0.5 across it.
  for (const Row &r : {Row{0, 8, 0, 0}, Row{0, 6, 0, 1}, Row{1, 8, 0, 0}, Row{1, 7, 0, 0.5f}, Row{3, 6, 0, 1},
                       Row{4, 6, 0, 0}, Row{2, 6, 0.5f, 1}, Row{5, 8, 0, 0}, Row{5, 6, 0.5f, 1}}) {
    KtFloat out = -1;
    EXPECT_EQ(KiDropOff(r.kind, r.direction, r.p, &out), 0u);
    EXPECT_NEAR(out, r.expected, 1e-6) << "kind " << r.kind << " direction " << r.direction;
  }
  // Kind 1 keeps the sign that kind 0 drops: cos = -1 gives (1 + 1) / 2 = 1.
  g->N[2] = -1;
  KtFloat out = -1;
  EXPECT_EQ(KiDropOff(1, 8, 0, &out), 0u);
  EXPECT_NEAR(out, 1.0f, 1e-6) << "against the axis";
  // 45 degrees: kind 5 with p 0 is the cubic of a / 1.
  g->N[0] = 1, g->N[1] = 0, g->N[2] = 1;
  EXPECT_EQ(KiDropOff(5, 8, 0, &out), 0u);
  EXPECT_NEAR(out, 0.5f, 1e-6);
  // Reset because the call before left 0.5 here. An unknown kind still returns 0 while an unknown
  // direction returns a failure, so a caller can't detect the former from the status.
  out = -1;
  EXPECT_EQ(KiDropOff(7, 8, 0, &out), 0u);
  EXPECT_EQ(out, -1.0f) << "an unknown kind writes nothing";
  EXPECT_EQ(KiDropOff(0, 9, 0, &out), KI_STATUS_FAIL);
  EXPECT_EQ(out, -1.0f);
  // A zero vector has no direction, and dividing by its length would give NaN; the middle value
  // 0.5 stands in.
  g->N[0] = g->N[1] = g->N[2] = 0;
  for (KtInt32 kind : {0, 1, 4, 7}) {
    EXPECT_EQ(KiDropOff(kind, 6, 0, &out), 0u);
    EXPECT_EQ(out, 0.5f) << "a zero normal gives 0.5 for kind " << kind;
  }
}

TEST_F(UtilitiesTest, GammaAppliesOnlyWhenOnAndNotOne) {
  KtFloat c[3] = {0.25f, 0.5f, 1.0f};
  // Even an explicit exponent is ignored while the switch is off, and the call still reports
  // success.
  EXPECT_EQ(KiShadeApplyGamma(c, 2.0), 0u);
  EXPECT_EQ(c[0], 0.25f) << "gamma correction is off at start";
  SetGamma(true, 1.0001f);
  EXPECT_EQ(KiShadeApplyGlobalGamma(c), 0u);
  EXPECT_EQ(c[0], 0.25f) << "1.0001 counts as 1";
  SetGamma(true, 2.0f);
  // The colour is raised to gamma itself, not to its reciprocal: 0.25² = 0.0625. The inverse then
  // takes the square root and restores 0.25, which the following checks start from.
  EXPECT_EQ(KiShadeApplyGlobalGamma(c), 0u);
  EXPECT_FLOAT_EQ(c[0], 0.0625f);
  EXPECT_EQ(KvShadeApplyGlobalInverseGamma(c), 0u);
  EXPECT_FLOAT_EQ(c[0], 0.25f);
  EXPECT_FLOAT_EQ(c[1], 0.5f);
  // 0.0005 is below what the global control accepts, but the explicit call has its own, lower
  // bound.
  EXPECT_EQ(KiShadeApplyGamma(c, 0.0005), 0u);
  EXPECT_FLOAT_EQ(c[0], static_cast<KtFloat>(std::pow(0.25, 0.0005))) << "the explicit bound is 0.0001";
  const KtFloat before = c[0];
  // The bound itself is refused, so the comparison is strict. NaN compares false with everything,
  // so a plain "at or below the bound" test would let it through. The colour must be left as it
  // was.
  for (double g : {0.0001, -2.0, std::nan("")}) {
    EXPECT_EQ(KiShadeApplyGamma(c, g), KI_STATUS_ERROR_BAD_ARGUMENT) << g;
    EXPECT_EQ(c[0], before);
  }
  // The cell is built by hand because SetGamma asserts success, and this value has to be refused.
  KtData cell{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = 0.001f;
  EXPECT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &cell), KI_STATUS_BAD_ARGUMENT) << "the global gamma stays above 0.001";
}

TEST_F(UtilitiesTest, ShadingGeneratorIsTheSrand48Sequence) {
  for (KtInt32 seed : {0, 1, 0x43218765, -7}) {
    ASSERT_EQ(KiShadeRandomInitialise(seed), 0u);
    // Both generators start from the same seed and must then advance in step, one draw each per
    // pass; -7 covers a negative seed.
    srand48(seed);
    for (int i = 0; i < 200; ++i) {
      const long v = lrand48();
      // Alternating the two calls shows that they share one sequence and that each takes one step
      // of it. The comparison is exact, so the scales matter: the double uses the rounded decimal
      // 4.656612873e-10, the float exactly 1/2^31. The largest draw, 2147483647, rounds up to 2^31
      // as a float, so the float result can be 1.
      if (i % 2) ASSERT_EQ(KiShadeRandomDouble(), static_cast<double>(v) * 4.656612873e-10) << seed << " " << i;
      else ASSERT_EQ(KiShadeRandomFloat(), static_cast<KtFloat>(v) * (1.0f / 2147483648.0f)) << seed << " " << i;
    }
  }
}

TEST_F(UtilitiesTest, RectWaveIntegralMatchesQuadrature) {
  // If the file can't be opened the loop reads nothing, and the row count after it makes the test
  // fail.
  std::ifstream in(std::string(VELUM_KISHADER_DATA) + "/rect_wave.txt");
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    double a, b, w, expected;
    f >> a >> b >> w >> expected;
    EXPECT_NEAR(KiRectWaveIntegration(static_cast<KtFloat>(a), static_cast<KtFloat>(b), static_cast<KtFloat>(w)),
                expected, 4e-6)
        << a << " " << b << " " << w;
    ++rows;
  }
  EXPECT_EQ(rows, 212) << "every case of make_rect_wave.py read";
}

// The slot takes a bare function pointer and FakeNoise ignores its coordinates, so tests choose
// the noise value through this global.
KtFloat g_noise = 0.5f;
KtFloat FakeNoise(KtDouble, KtDouble) noexcept { return g_noise; }

TEST_F(UtilitiesTest, PerturbedIndexThroughTheNoiseSlot) {
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_NOISE2, reinterpret_cast<void *>(&FakeNoise)), 0u);
  g_noise = 0.75f;
  // The index moves by amplitude x (noise - 0.5): 0.5 + 0.4 x 0.25 = 0.6, and with noise 0 it is
  // 0.5 - 0.2 = 0.3.
  EXPECT_FLOAT_EQ(kv_si_perturbed_index(0.5f, 1, 2, 3, 0.4f), 0.6f);
  g_noise = 0.0f;
  EXPECT_FLOAT_EQ(kv_si_perturbed_index(0.5f, 1, 2, 3, 0.4f), 0.3f);
  // Unclamped this would be 0.1 - 0.5 = -0.4, and the last case 0.9 + 0.5 = 1.4.
  EXPECT_EQ(kv_si_perturbed_index(0.1f, 1, 2, 3, 1), 0.0f) << "clamped to [0, 1]";
  g_noise = 1.0f;
  EXPECT_EQ(kv_si_perturbed_index(0.9f, 1, 2, 3, 1), 1.0f);
}

TEST_F(UtilitiesTest, PrototypeQueriesAndTheRayPath) {
  KtShader red = Red();
  KtShaderPrototype p = KvShaderPrototypeFromShader(red);
  EXPECT_STREQ(kv_si_proto_get_name(p), "plain");
  EXPECT_EQ(kv_si_proto_get_class(p), KI_SHADER_CLASS_COLOUR);
  EXPECT_STREQ(kv_si_shader_get_name(red), "plain");
  EXPECT_GE(kv_si_shader_get_arg_count(red), 1u) << "its colour at least";
  EXPECT_EQ(kv_si_shader_get_name(nullptr), nullptr);
  EXPECT_EQ(kv_si_shader_get_arg_count(nullptr), 0u);
  // Destroyed only after the last query on it or its prototype; the checks below need just the
  // globals.
  KiShaderDestroy(red);
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->sample_type = 3;
  EXPECT_EQ(KvRayPathGetContext(), 3) << "the sample type while ray-path mode is off";
  EXPECT_EQ(KvShaderCheckInterrupt(), 0) << "no interrupt call-back";
  EXPECT_EQ(default_transform_get_type(), 0u);
}

}  // namespace
