// The Quartz tones: "scale" against its closed form in XYZ (luminance
// times 179/pi, clipped, under the display gamma, chromaticity kept) and
// its inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/colour.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/screen_buffer.h"
#include "ki/shader_setup.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "shading_fixture.h"
#include "system/kit/cells.h"

namespace {

// About 56.98, so at factor 1 a Y of 1/56.98, or 0.01755, is the luminance that just reaches
// display 1.
constexpr double kEfficacy = 179 / 3.14159265358979323846;

struct Xyy {
  double x, y, Y;
};

// Divides by X + Y + Z, so black would give 0/0; the tests call it only on colours whose sum is
// not zero. The sum is taken in double so that its rounding stays far below the tolerances of
// 1e-5.
Xyy ChromaticityOf(const KtFloat rgb[3]) {
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(rgb, xyz);
  const double sum = double(xyz[0]) + xyz[1] + xyz[2];
  return {xyz[0] / sum, xyz[1] / sum, xyz[1]};
}

class ScaleToneTest : public QuartzShadersTest {
 protected:
  // The gamma and the clip option are controls, not arguments of the shader, so both are set on
  // every call and no case inherits those of the case before. The reset comes last, when the
  // controls and the factor are in place. Returns null if the shader could not be made, which
  // callers must check.
  KtShader Scale(KtFloat factor, KtFloat gamma, bool unclipped = false) {
    KtData g = kv_cell_float(gamma), option = kv_cell_boolean(unclipped ? 1 : 0);
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA, &g), 0u);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SHADING_TONE_OPTION, &option), 0u);
    KtShader s = Make(KI_SHADER_CLASS_TONE, "scale");
    if (!s) return nullptr;
    SetFloat(s, "scale factor", factor);
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return s;
  }
  // Runs the shader over globals of its own, zeroed but for the colour; the tone rewrites Co in
  // place, and the result is read from there.
  std::array<KtFloat, 3> Forward(KtShader s, std::array<KtFloat, 3> c) {
    KtShaderGlobals g{};
    std::copy(c.begin(), c.end(), g.Co);
    EXPECT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_FULL), 0u);
    return {g.Co[0], g.Co[1], g.Co[2]};
  }
  // KiShaderInverse takes no globals, so the colour goes in and comes out through the current
  // ones, unlike in Forward. Without current globals the test fails and black is returned.
  std::array<KtFloat, 3> Inverse(KtShader s, std::array<KtFloat, 3> c) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    EXPECT_NE(g, nullptr);
    if (!g) return {};
    std::copy(c.begin(), c.end(), g->Co);
    EXPECT_FALSE(KI_FAILED(KiShaderInverse(s)));
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
};

TEST_F(ScaleToneTest, LuminanceIsScaledClippedAndCorrectedWithTheChromaticityKept) {
  struct Case {
    const char *what;
    KtFloat factor, gamma;
    bool unclipped;
    std::array<KtFloat, 3> in;
  } cases[] = {
      {"below the clip, gamma 2.2", 1, 2.2f, false, {0.002f, 0.003f, 0.001f}},
      {"below the clip, gamma 1", 0.5f, 1, false, {0.01f, 0.02f, 0.03f}},
      {"above the clip: display 1", 1, 2.2f, false, {0.5f, 0.4f, 0.3f}},
      {"above, unclipped", 1, 2.2f, true, {0.5f, 0.4f, 0.3f}},
      {"gamma below the floor works as 0.01", 1, 0.001f, false, {0.0175f, 0.0175f, 0.0175f}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    KtShader s = Scale(k.factor, k.gamma, k.unclipped);
    ASSERT_NE(s, nullptr);
    const Xyy in = ChromaticityOf(k.in.data());
    // With Y = 0.4 and factor 1, L is 22.8: clipped it becomes 1, which any gamma leaves at 1;
    // unclipped, gamma 2.2 makes it about 4.14.
    double L = in.Y * k.factor * kEfficacy;
    if (!k.unclipped) L = std::fmin(L, 1);
    // The floor of 0.01 caps the exponent at 100. A Y of 0.0175 gives L = 0.9971 and a display
    // value of 0.75; with gamma 0.001 taken as it stands the exponent would be 1000 and the value
    // 0.05, so the last case tells the two apart.
    const double want = std::pow(L, 1 / std::fmax(double(k.gamma), 0.01));
    const auto out = Forward(s, k.in);
    const Xyy got = ChromaticityOf(out.data());
    // Relative tolerance, which stops shrinking once the wanted value is below 1e-3.
    EXPECT_NEAR(got.Y, want, 2e-6 * std::fmax(want, 1e-3));
    EXPECT_NEAR(got.x, in.x, 1e-5);
    EXPECT_NEAR(got.y, in.y, 1e-5);
  }
}

TEST_F(ScaleToneTest, TheInverseGivesTheColourBackBelowTheClip) {
  // The clip maps every brighter colour to display 1 and cannot be undone, so the colours are
  // dark: a Y of 0.01 at factor 0.75 gives L = 0.43.
  for (KtFloat gamma : {1.0f, 1.8f, 2.2f}) {
    SCOPED_TRACE(gamma);
    KtShader s = Scale(0.75f, gamma);
    ASSERT_NE(s, nullptr);
    for (std::array<KtFloat, 3> c : {std::array<KtFloat, 3>{0.002f, 0.003f, 0.001f}, {0.01f, 0.01f, 0.01f},
                                     {0.015f, 0.001f, 0.02f}}) {
      const auto back = Inverse(s, Forward(s, c));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c[i], 1e-5 * c[i] + 1e-7) << i;
    }
  }
}

TEST_F(ScaleToneTest, BlackAndColoursWithoutLuminanceChromaticityPassThrough) {
  KtShader s = Scale(1, 2.2f);
  ASSERT_NE(s, nullptr);
  // A colour of the working space with Y = 0 but X + Z not: y = 0.
  KtFloat basis[3][3];
  // Row i becomes the XYZ of primary i, so basis[i][1] is the luminance of that primary alone.
  for (int i = 0; i < 3; ++i) {
    const KtFloat rgb[3] = {KtFloat(i == 0), KtFloat(i == 1), KtFloat(i == 2)};
    KiColourRGBFloatToXYZ(rgb, basis[i]);
  }
  // One part of red and minus Yr/Yb parts of blue: the luminances add up to Yr - (Yr/Yb) * Yb = 0,
  // while X and Z do not cancel. The blue component is negative, so this also shows that neither
  // direction clips it.
  const std::array<KtFloat, 3> no_y = {1, 0, -basis[0][1] / basis[2][1]};
  for (std::array<KtFloat, 3> c : {std::array<KtFloat, 3>{0, 0, 0}, no_y}) {
    const auto f = Forward(s, c), b = Inverse(s, c);
    for (int i = 0; i < 3; ++i) {
      // Exact equality, since the colour has to come through untouched and not merely be
      // recomputed to nearly the same value.
      EXPECT_EQ(f[i], c[i]) << i;
      EXPECT_EQ(b[i], c[i]) << i;
    }
  }
}

// Factor 0: every colour to black, and the inverse divides by 1/100000.
TEST_F(ScaleToneTest, AZeroFactorGivesBlackAndAnInverseFactorOf100000) {
  // Gamma 1 keeps the power out of the way, so the inverse is a plain multiplication.
  KtShader s = Scale(0, 1);
  ASSERT_NE(s, nullptr);
  for (KtFloat v : Forward(s, {0.5f, 0.25f, 0.125f})) EXPECT_EQ(v, 0.0f);
  const std::array<KtFloat, 3> grey = {0.001f, 0.001f, 0.001f};
  const Xyy in = ChromaticityOf(grey.data());
  const auto back = Inverse(s, grey);
  // The inverse multiplies by 100000/56.98, about 1755, so a Y of 0.001 comes back as 1.755: the
  // result may exceed 1.
  EXPECT_NEAR(ChromaticityOf(back.data()).Y, in.Y * 100000 / kEfficacy, 1e-5 * in.Y * 100000 / kEfficacy);
}

// A set-up context over a borrowed buffer of equal greys of world
// luminance 1e-6, for which "tone contrast scale" measures 0.0528141.
class QuartzToneSetupTest : public QuartzShadersTest {
 protected:
  void SetUp() override {
    QuartzShadersTest::SetUp();
    buffer_ = KiScreenBufferCreate();
    ASSERT_NE(buffer_, nullptr);
    // Width and height; the rows below hold 6 pixels of 3 floats, and 5 of them fill the buffer.
    // The size is set before the data is allocated.
    KtNat32 size[2] = {6, 5};
    const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB), 0u);
    const float white[3] = {1, 1, 1};
    float xyz[3];
    KiColourRGBFloatToXYZ(white, xyz);
    // Solves grey * Y(white) * 179/pi = 1e-6 for the grey; dividing by the Y of white keeps the
    // luminance right whatever Y the working space gives its white.
    const std::vector<float> row(6 * 3, float(1e-6 * 3.14159265358979323846 / (179.0 * xyz[1])));
    for (KtNat32 y = 0; y < 5; ++y) ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, y, row.data()), 0u);
    context_ = KiShaderAutoSetupCreate();
    ASSERT_NE(context_, nullptr);
    // Borrowed means that the buffer stays the fixture's, which destroys it in TearDown.
    const KtData b = kv_cell_pointer(KI_TYPE_GENERIC_PTR, buffer_), borrowed = kv_cell_boolean(1);
    ASSERT_EQ(KiShaderAutoSetupSetArg(context_, KI_AUTO_SETUP_BUFFER, &b), 0u);
    ASSERT_EQ(KiShaderAutoSetupSetArg(context_, KI_AUTO_SETUP_BORROWED, &borrowed), 0u);
  }
  void TearDown() override {
    // The context points at the buffer, so it goes first. Both are checked because TearDown also
    // runs after an ASSERT in SetUp has stopped half way.
    if (context_) KiShaderAutoSetupDestroy(context_);
    if (buffer_) KiScreenBufferDestroy(buffer_);
    QuartzShadersTest::TearDown();
  }
  KtScreenBuffer buffer_ = nullptr;
  KtAutoSetupContext context_ = nullptr;
};

TEST_F(QuartzToneSetupTest, ScaleTakesItsFactorFromTheMeasuringPostProcess) {
  KtShader made = Make(KI_SHADER_CLASS_TONE, "scale");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(GetFloat(made, "scale factor"), 1.0f);
  KiShaderAutoSetup(made, context_);  // a "tone contrast scale" of its own
  EXPECT_NEAR(GetFloat(made, "scale factor"), 0.0528141f, 1e-6);
  EXPECT_EQ(KiScreenBufferGet(), nullptr) << "the set-up buffer is no longer current";

  // A given measuring shader is used and kept.
  KtShader given = Make(KI_SHADER_CLASS_TONE, "scale");
  KtShader measure = Make(KI_SHADER_CLASS_POSTPROCESS, "tone contrast scale");
  ASSERT_TRUE(given && measure);
  KtData cell = kv_cell_pointer(KI_TYPE_SHADER, measure);
  ASSERT_EQ(KiShaderSetArg(given, "auto setup shader", &cell), 0u);
  // The count is read by taking a reference and giving it back. Reading it the same way after the
  // set-up must yield the same number, so the set-up neither dropped the caller's reference nor
  // kept one of its own.
  const KtNat32 uses = KiShaderIncrementReferenceCount(measure);
  KiShaderDecrementReferenceCount(measure);
  KiShaderAutoSetup(given, context_);
  EXPECT_NEAR(GetFloat(given, "scale factor"), 0.0528141f, 1e-6);
  EXPECT_EQ(KiShaderIncrementReferenceCount(measure), uses);
  KiShaderDecrementReferenceCount(measure);

  // No such measuring shader: the factor stays.
  KtShader missing = Make(KI_SHADER_CLASS_TONE, "scale");
  KtData name = kv_cell_string("no such post-process");
  ASSERT_EQ(KiShaderSetArg(missing, "auto setup shader name", &name), 0u);
  KiShaderAutoSetup(missing, context_);
  // 1 is the factor a new shader starts with, as checked on the first one above.
  EXPECT_EQ(GetFloat(missing, "scale factor"), 1.0f);
}

}  // namespace
