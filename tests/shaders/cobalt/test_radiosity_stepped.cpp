// "radiosity stepped false" at a point lit by one grey light sample of a
// known luminance: the step a luminance falls into on the linear and the
// logarithmic scale (closed forms of the step rule), the colours below and
// above the range, fewer steps, a range given upside down, an empty range,
// and each instance's own table and texels for the real-time renderer.
#include <gtest/gtest.h>

#include <cmath>

#include "cobalt_fixture.h"
#include "ki/control.h"
#include "ki/photo.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"

namespace {

using SteppedTest = cobalt_test::LitPointTest;

constexpr KtFloat kSteps[9][3] = {{0, 0.2f, 0.8f}, {0, 0.4f, 0.6f}, {0, 0.6f, 0.4f}, {0, 0.8f, 0.2f}, {0, 1, 0},
                                  {0.2f, 0.8f, 0}, {0.4f, 0.6f, 0}, {0.6f, 0.4f, 0}, {0.8f, 0.2f, 0}};
constexpr KtFloat kBelow[3] = {0, 0, 1}, kAbove[3] = {1, 0, 0};

class SteppedPointTest : public SteppedTest {
 protected:
  void SetUp() override {
    SteppedTest::SetUp();
    KtData off = kv_cell_boolean(0);  // the colours as given
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off), 0u);
    const KtFloat white[3] = {1, 1, 1};
    unit = KiPhotoConvertToPhoto(white);
    ASSERT_GT(unit, 0.0f);
  }
  // The colour shown for the luminance L of the incident light.
  const KtFloat *At(KtShader s, double L) {
    const double view[3] = {0, 0, -1}, light[3] = {0, 0, 1};
    Point(view, light);
    for (KtFloat &c : sample.colour) c = static_cast<KtFloat>(L / unit);
    Shade(s, *g);
    return g->Co;
  }
  KtShader Stepped() {
    KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "radiosity stepped false");
    if (s) Set(s, "incident", kv_cell_boolean(1));
    return s;
  }
  KtFloat unit = 0;  // the luminance of white
};

void ExpectColour(const KtFloat *got, const KtFloat *want) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
}

TEST_F(SteppedPointTest, LuminanceFallsIntoItsStep) {
  KtShader s = Stepped();
  ASSERT_EQ(KiShaderReset(s), 0u);
  struct Case {
    double L;
    const KtFloat *want;
  };
  // 9 steps from 0 to 1: floor(9 L).
  for (const Case &c : {Case{0.5, kSteps[4]}, Case{0.05, kSteps[0]}, Case{0.95, kSteps[8]}, Case{0, kBelow},
                        Case{1, kAbove}, Case{3, kAbove}}) {
    SCOPED_TRACE(c.L);
    ExpectColour(At(s, c.L), c.want);
  }
  // The logarithmic scale from 0 to 99: floor(9 ln(L + 1) / ln 100).
  SetFloat(s, "max", 99);
  Set(s, "logarithmic", kv_cell_boolean(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (double L : {0.5, 10.0, 50.0}) {
    SCOPED_TRACE(L);
    ExpectColour(At(s, L), kSteps[int(9 * std::log(L + 1) / std::log(100.0))]);
  }
  ExpectColour(At(s, 0.5), kSteps[0]);
  ExpectColour(At(s, 10), kSteps[4]);
  // Three steps use the first three colours only.
  Set(s, "logarithmic", kv_cell_boolean(0));
  SetFloat(s, "max", 1);
  Set(s, "steps", kv_cell_int32(3));
  ASSERT_EQ(KiShaderReset(s), 0u);
  ExpectColour(At(s, 0.5), kSteps[1]);
  ExpectColour(At(s, 0.99), kSteps[2]);
}

TEST_F(SteppedPointTest, RangeUpsideDownOrEmpty) {
  KtShader s = Stepped();
  SetFloat(s, "min", 5);
  SetFloat(s, "max", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(GetFloat(s, "min"), 2.0f);
  EXPECT_EQ(GetFloat(s, "max"), 5.0f);
  ExpectColour(At(s, 3.5), kSteps[4]);  // floor(9 x 1.5 / 3)
  SetFloat(s, "max", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(Uniform(s, 1).value.f32, 9) << "scale n for an empty range";
  ExpectColour(At(s, 2), kBelow);
  ExpectColour(At(s, 2.01), kAbove);
  // Without the incident light: diffuse factor x D x Co.
  Set(s, "incident", kv_cell_boolean(0));
  SetFloat(s, "min", 0);
  SetFloat(s, "max", 1);
  SetFloat(s, "diffuse factor", 0.5f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(GetFloat(s, "reflectance kd"), 0.5f);
  ExpectColour(At(s, 1), kSteps[4]);
}

// Two instances with other colours keep their own tables and texels; the
// GLSL run is the nine colours and seven white texels, the Cg run the nine.
TEST_F(SteppedPointTest, EachInstanceKeepsItsOwnTexels) {
  KtShader a = Stepped(), b = Stepped();
  Set(a, "colour 1", kv_cell_triple(KI_TYPE_COLOUR, 0.1f, 0.2f, 0.3f));
  Set(b, "colour 1", kv_cell_triple(KI_TYPE_COLOUR, 0.7f, 0.6f, 0.5f));
  ASSERT_EQ(KiShaderReset(a), 0u);
  ASSERT_EQ(KiShaderReset(b), 0u);
  for (auto [s, first] : {std::pair{a, 0.1f}, std::pair{b, 0.7f}}) {
    const auto *cg = static_cast<const KtTextureInfo *>(Uniform(s, 5).value.ptr);
    const auto *glsl = static_cast<const KtTextureInfo *>(Uniform(s, 6).value.ptr);
    ASSERT_TRUE(cg && glsl);
    EXPECT_EQ(cg->width, 9u);
    EXPECT_EQ(cg->texture_type, 4u);
    EXPECT_EQ(glsl->width, 16u);
    EXPECT_EQ(glsl->texture_type, 0u);
    EXPECT_EQ(glsl->min_filter, 0u);
    EXPECT_EQ(glsl->flags & 1u, 1u);
    const auto *texels = static_cast<const KtFloat *>(glsl->data);
    EXPECT_EQ(texels[0], first);
    EXPECT_EQ(static_cast<const KtFloat *>(cg->data)[0], first);
    EXPECT_FLOAT_EQ(texels[3 * 8 + 1], 0.2f) << "colour 9";
    for (int i = 27; i < 48; ++i) EXPECT_EQ(texels[i], 1.0f) << "white padding " << i;
  }
  EXPECT_NE(Uniform(a, 6).value.ptr, Uniform(b, 6).value.ptr);
}

}  // namespace
