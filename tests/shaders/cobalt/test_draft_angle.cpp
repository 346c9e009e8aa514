// "draft angle evaluation": the bands of normals at known angles to the
// pull direction (a sphere's latitudes 90 + draft and + tolerance), the
// band shares of a footprint's cosine range in closed form, the full
// entry without an anti-aliasing context, and the reported substitutes
// for bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cobalt_fixture.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/shading_ids.h"
#include "shaders/cobalt/evaluation/evaluation_family.h"
#include "support/diagnostics_support.h"

namespace {

constexpr KtFloat kPass[3] = {0.2f, 0.9f, 0.1f}, kWarning[3] = {1, 0.7f, 0}, kFail[3] = {1, 0, 0.3f},
                  kOverhang[3] = {0, 1, 1};

class DraftAngleTest : public cobalt_test::CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    KtData off = kv_cell_boolean(0);  // the band colours as given
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off), 0u);
  }
  // The colour of a normal at `degrees` from the pull direction, tilted
  // towards `side` (x or y), by the entry.
  const KtFloat *At(KtShader s, double degrees, KtNat32 entry, int side = 0) {
    const double a = degrees * std::numbers::pi / 180;
    for (KtFloat &v : g.N_storage) v = 0;
    g.N_storage[side] = static_cast<KtFloat>(std::sin(a));
    g.N_storage[2] = degrees == 90 ? 0.0f : static_cast<KtFloat>(std::cos(a));  // exactly across the pull
    g.N = g.N_storage;
    EXPECT_EQ(KvShaderPerformExecution(s, &g, entry), 0u);
    return g.Co;
  }
  KtShaderGlobals g{};
};

void ExpectColour(const KtFloat *got, const KtFloat *want) {
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
}

TEST_F(DraftAngleTest, BandsByTheAngleToThePull) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "draft angle evaluation");
  struct Case {
    KtFloat draft, tolerance;
    double degrees;
    const KtFloat *want;
  };
  const Case cases[] = {{1, 0.5f, 90.5, kFail},   {1, 0.5f, 91.2, kWarning}, {1, 0.5f, 92, kPass},
                        {1, 0.5f, 89.9, kOverhang}, {1, 0.5f, 180, kPass},     {10, 5, 99.9, kFail},
                        {10, 5, 100.1, kWarning},   {10, 5, 104.9, kWarning},  {10, 5, 105.1, kPass},
                        {0, 0, 90, kPass},          {0, 0, 89.99, kOverhang}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.draft << " + " << c.tolerance << " at " << c.degrees);
    SetFloat(s, "draft angle", c.draft);
    SetFloat(s, "tolerance angle", c.tolerance);
    ASSERT_EQ(KiShaderReset(s), 0u);
    // Without an anti-aliasing context the full entry is the preview.
    for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL})
      for (int side : {0, 1}) ExpectColour(At(s, c.degrees, entry, side), c.want);
  }
  const KtShaderData *d = KvShaderGetData(s);
  EXPECT_NEAR(d->uniforms[0].value.f32, 6.1e-17, 1e-18) << "cos 90 in double, stored as single";
  EXPECT_EQ(d->flags[7], 0x22u);
  EXPECT_EQ(d->flags[4], 1u);
}

// A footprint whose cosines run from -0.1 to 0.1 under the defaults: 0.5
// overhang, sin 1 / 0.2 fail, (sin 1.5 - sin 1) / 0.2 warning, the rest pass.
TEST(DraftAngleBands, FootprintSharesInClosedForm) {
  const double deg = std::numbers::pi / 180, c1 = -std::sin(1 * deg), c2 = -std::sin(1.5 * deg);
  const double cuts[] = {c2, c1, 0};
  double w[4];
  kv_co_evaluation::BandWeights(-0.1, 0.1, cuts, w);
  EXPECT_NEAR(w[3], 0.5, 1e-12);
  EXPECT_NEAR(w[2], 0.0873, 1e-4);
  EXPECT_NEAR(w[1], 0.0436, 1e-4);
  EXPECT_NEAR(w[0], 0.3691, 1e-4);
  EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1, 1e-12);
  // A band that holds the whole range gets exactly 1, those it misses 0.
  kv_co_evaluation::BandWeights(-0.5, -0.4, cuts, w);
  EXPECT_EQ(w[0], 1.0);
  EXPECT_EQ(w[1] + w[2] + w[3], 0.0);
  kv_co_evaluation::BandWeights(-0.02, 0.3, cuts, w);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_NEAR(w[1], (c1 + 0.02) / 0.32, 1e-12);
  EXPECT_NEAR(w[2], -c1 / 0.32, 1e-12);
  EXPECT_NEAR(w[3], 0.3 / 0.32, 1e-12);
}

TEST_F(DraftAngleTest, BadArgumentsAreReportedAndReplaced) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "draft angle evaluation");
  velum_test::DiagnosticRecorder seen;
  Set(s, "pull direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_EQ(seen.With(982).size(), 1u);
  EXPECT_EQ(seen.With(982)[0].module, KI_MODULE_SHADING);
  EXPECT_EQ(seen.With(982)[0].status, KI_STATUS_BAD_ARGUMENT);
  ExpectColour(At(s, 92, KI_SHADER_ENTRY_PREVIEW), kPass);  // as (0, 0, 1)
  Set(s, "pull direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 5));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(seen.With(982).size(), 1u) << "a long direction is only normalised";
  ExpectColour(At(s, 90.5, KI_SHADER_ENTRY_PREVIEW), kFail);
  SetFloat(s, "draft angle", 60);
  SetFloat(s, "tolerance angle", 40);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(seen.With(985).size(), 1u);
  const KtShaderData *d = KvShaderGetData(s);
  EXPECT_EQ(d->uniforms[3].value.f32, 1.0f);
  EXPECT_EQ(d->uniforms[4].value.f32, 0.5f);
  EXPECT_EQ(GetFloat(s, "draft angle"), 60.0f) << "the argument stays as set";
  ExpectColour(At(s, 91.2, KI_SHADER_ENTRY_PREVIEW), kWarning);
}

}  // namespace
