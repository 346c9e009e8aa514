// The "brighten up" tone: its display luminance against the closed form
// computed by numpy for ten thousand random points and settings, its
// inverse undoing it, the limits where colours go black or to display 1,
// the repair of an empty range, and the automatic set-up measuring a
// picture's luminance range through the "tone diagnostic" post-process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/colour.h"
#include "ki/screen_buffer.h"
#include "ki/shader_setup.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"

namespace {

using cobalt_test::Rgb;

// CIE xyY held in doubles, so the quotients in x and y add no single-precision rounding of their
// own to the comparisons.
struct Xyy {
  double x, y, Y;
};

Xyy ChromaticityOf(const Rgb &rgb) {
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(rgb.data(), xyz);
  // For black the sum is 0 and x and y come out as NaN, so the tests compare chromaticities only
  // for colours with some luminance.
  const double sum = double(xyz[0]) + xyz[1] + xyz[2];
  return {xyz[0] / sum, xyz[1] / sum, xyz[1]};
}

// The luminance of RGB white, to make a grey of a chosen luminance.
double WhiteY() {
  // The conversion to XYZ is linear, so white scaled by t / WhiteY() is a grey of luminance t.
  const KtFloat white[3] = {1, 1, 1};
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(white, xyz);
  return xyz[1];
}

class BrightenUpTest : public cobalt_test::CobaltShadersTest {
 protected:
  // Sets the controls, then resets the shader; by the time it returns, a range whose hi is not
  // above lo has been replaced. The check is an EXPECT because the ASSERT macros need a function
  // that returns void.
  KtShader Tone(KtFloat brightness, KtFloat shift, KtFloat lo, KtFloat hi) {
    KtShader s = Make(KI_SHADER_CLASS_TONE, "brighten up");
    if (!s) return nullptr;
    SetFloat(s, "brightness", brightness);
    SetFloat(s, "shift", shift);
    SetFloat(s, "min world luminance", lo);
    SetFloat(s, "max world luminance", hi);
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return s;
  }
  Rgb Forward(KtShader s, const Rgb &c) {
    KtShaderGlobals g{};
    std::copy(c.begin(), c.end(), g.Co);
    Shade(s, g);
    return {g.Co[0], g.Co[1], g.Co[2]};
  }
  // KiShaderInverse takes just the shader, so the colour travels through the engine's current
  // globals: written to Co there and read back from the same place. Forward passes a record of its
  // own instead.
  Rgb Inverse(KtShader s, const Rgb &c) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    EXPECT_NE(g, nullptr);
    if (!g) return {};
    std::copy(c.begin(), c.end(), g->Co);
    EXPECT_FALSE(KI_FAILED(KiShaderInverse(s)));
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
};

// numpy's answers for the lines of `input`, or none when it cannot run.
std::vector<double> ClosedForm(const std::string &input) {
  // Error text joins the same pipe, where strtod would read it as zeros; the exit status below is
  // what tells such output from real answers.
  const std::string command = "/usr/bin/python3 '" VELUM_COBALT_TEST_DIR "/brighten_up_closed_form.py' '" + input + "' 2>&1";
  std::vector<double> out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char line[128];
  while (std::fgets(line, sizeof line, p)) out.push_back(std::strtod(line, nullptr));
  const int status = pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
  return out;
}

TEST_F(BrightenUpTest, DisplayLuminanceFollowsTheClosedFormAndKeepsTheChromaticity) {
  struct Point {
    KtFloat brightness, shift;
    Rgb in;
    double Y;  // what the tone sees
    Xyy out;
  };
  // The fixed seed gives the same points on every run with the same library, so a reported index
  // can be looked up again.
  std::mt19937 random(204);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Point> points;
  const std::string input = ::testing::TempDir() + "brighten_up_in_" + std::to_string(getpid()) + ".txt";
  {
    // The enclosing block closes the stream, which flushes the last lines before python opens the
    // file.
    std::ofstream file(input);
    for (int i = 0; i < 10000; ++i) {
      Point pt{unit(random), unit(random), {}, 0, {}};
      // The range here is 0 to 1, so about one point in eleven lies above its maximum.
      const float u = unit(random) * 1.1f;  // past the maximum now and then
      // A colour of that luminance with a chromaticity of its own, inside the working gamut.
      const float tint[3] = {0.6f + 0.4f * unit(random), 0.6f + 0.4f * unit(random), 0.6f + 0.4f * unit(random)};
      KtFloat xyz[3];
      KiColourRGBFloatToXYZ(tint, xyz);
      // Scaling by u over the tint's own luminance keeps the chromaticity: a tint of luminance 0.8
      // with u = 0.4 has each channel halved.
      for (int k = 0; k < 3; ++k) pt.in[k] = KtFloat(tint[k] * u / xyz[1]);
      // Measured again after rounding to floats, so the closed form gets the luminance the shader
      // is given and not the intended u.
      KiColourRGBFloatToXYZ(pt.in.data(), xyz);
      pt.Y = xyz[1];
      char line[160];
      // Nine significant digits carry a float through text without loss. The trailing 0 and 1 are
      // the bounds of the range, which the shader below has as its defaults.
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g 0 1\n", pt.Y, double(pt.brightness), double(pt.shift));
      file << line;
      points.push_back(pt);
    }
  }
  const std::vector<double> L = ClosedForm(input);
  std::remove(input.c_str());
  if (L.size() != points.size()) GTEST_SKIP() << "python3 with numpy is not here";

  KtShader s = Make(KI_SHADER_CLASS_TONE, "brighten up");
  ASSERT_NE(s, nullptr);
  double worst = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const Point &pt = points[i];
    SetFloat(s, "brightness", pt.brightness);
    SetFloat(s, "shift", pt.shift);
    // One shader serves every point, so it must be reset after each change of its settings and
    // before it shades.
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    const Xyy in = ChromaticityOf(pt.in), got = ChromaticityOf(Forward(s, pt.in));
    worst = std::fmax(worst, std::fabs(got.Y - L[i]));
    ASSERT_NEAR(got.Y, L[i], 1e-6) << "point " << i << ": Y " << pt.Y << " brightness " << pt.brightness
                                   << " shift " << pt.shift;
    // Close to black, x and y are quotients of tiny numbers and rounding swamps them, so just the
    // luminance is compared there.
    if (L[i] > 1e-3) {
      ASSERT_NEAR(got.x, in.x, 2e-5) << i;
      ASSERT_NEAR(got.y, in.y, 2e-5) << i;
    }
  }
  RecordProperty("worst_luminance_error", std::to_string(worst));
}

TEST_F(BrightenUpTest, TheInverseUndoesTheShadingInsideTheRange) {
  std::mt19937 random(76);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int round = 0; round < 200; ++round) {
    const KtFloat brightness = 0.05f + 0.9f * unit(random), shift = 0.05f + 0.9f * unit(random);
    // The maximum is at least 0.5 above the minimum, so the repair of an empty range does not come
    // into play.
    const KtFloat lo = 0.5f * unit(random), hi = lo + 0.5f + 4 * unit(random);
    KtShader s = Tone(brightness, shift, lo, hi);
    ASSERT_NE(s, nullptr);
    // The target keeps 5% of the range clear at both ends, since a clamped colour could not be
    // recovered. With lo 0.2, hi 1.2 and a draw of 0.5 it is 0.7.
    const float target = lo + (hi - lo) * (0.05f + 0.9f * unit(random));
    const float tint[3] = {0.5f + 0.5f * unit(random), 0.5f + 0.5f * unit(random), 0.5f + 0.5f * unit(random)};
    KtFloat xyz[3];
    KiColourRGBFloatToXYZ(tint, xyz);
    const Rgb c = {tint[0] * target / xyz[1], tint[1] * target / xyz[1], tint[2] * target / xyz[1]};
    const Rgb back = Inverse(s, Forward(s, c));
    // The tolerance is absolute up to 1 and relative above it: a channel of 4 may differ by 4e-5.
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], c[k], 1e-5 * std::fmax(1.0f, c[k])) << round << " " << k;
    KiShaderDestroy(s);
    // The shader just destroyed is the last one made, so its entry must leave the fixture's list
    // as well.
    made_.pop_back();
  }
}

TEST_F(BrightenUpTest, TheDefaultsMapAHalfToNinetySixHundredths) {
  KtShader s = Make(KI_SHADER_CLASS_TONE, "brighten up");
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  const double half = 0.5 / WhiteY();
  const Rgb grey = {KtFloat(half), KtFloat(half), KtFloat(half)};
  const Rgb toned = Forward(s, grey);
  // The base is 0.25, or 2^-2, so the power is 2^(2 log2 0.2) = 0.2^2 = 0.04, which leaves 0.96.
  EXPECT_NEAR(ChromaticityOf(toned).Y, 0.96, 2e-6);  // 1 - (1 - 0.75)^(-log2 0.2)
  EXPECT_NEAR(ChromaticityOf(Inverse(s, toned)).Y, 0.5, 2e-6);
}

TEST_F(BrightenUpTest, ColoursOutsideTheRangeOrTooDarkToDivideAreBlackOrDisplayOne) {
  KtShader s = Tone(0.8f, 0.25f, 0.2f, 2.0f);
  ASSERT_NE(s, nullptr);
  // A colour of the working space with Y = 0 but X + Z not: y = 0.
  KtFloat basis[3][3];
  for (int i = 0; i < 3; ++i) {
    const KtFloat rgb[3] = {KtFloat(i == 0), KtFloat(i == 1), KtFloat(i == 2)};
    KiColourRGBFloatToXYZ(rgb, basis[i]);
  }
  // Red plus just enough negative blue to cancel its luminance: if red had Y 0.3 and blue 0.1,
  // blue would be -3.
  const Rgb no_y = {1, 0, -basis[0][1] / basis[2][1]};
  const double w = WhiteY();
  struct Case {
    const char *what;
    Rgb in;
    bool black_both_ways;
  } cases[] = {
      {"black", {0, 0, 0}, true},
      {"no luminance, chromaticity y of 0", no_y, true},
      {"below the minimum", {KtFloat(0.1 / w), KtFloat(0.1 / w), KtFloat(0.1 / w)}, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    for (KtFloat v : Forward(s, k.in)) EXPECT_EQ(v, 0.0f);
    // The grey of 0.1 is below the world minimum of 0.2 but is an ordinary display value, so its
    // inverse is not expected to be black.
    if (k.black_both_ways) {
      for (KtFloat v : Inverse(s, k.in)) EXPECT_EQ(v, 0.0f);
    }
  }
  // Brighter than the maximum: display 1 in its own chromaticity.
  const Rgb bright = {3, 2.5f, 1.5f};
  const Xyy in = ChromaticityOf(bright), out = ChromaticityOf(Forward(s, bright));
  EXPECT_NEAR(out.Y, 1, 1e-6);
  EXPECT_NEAR(out.x, in.x, 1e-5);
  EXPECT_NEAR(out.y, in.y, 1e-5);
  // A display luminance above 1 goes back to the maximum.
  EXPECT_NEAR(ChromaticityOf(Inverse(s, {1.5f, 1.5f, 1.5f})).Y, 2.0, 1e-5);
}

TEST_F(BrightenUpTest, AnEmptyOrUpsideDownRangeIsRepairedToZeroToOne) {
  // With a minimum of 0.5, the first maximum makes the range empty and the second turns it upside
  // down; both bounds are replaced together in either case.
  for (KtFloat hi : {0.5f, 0.25f}) {
    SCOPED_TRACE(hi);
    KtShader s = Tone(0.8f, 0.25f, 0.5f, hi);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(GetFloat(s, "min world luminance"), 0.0f);
    EXPECT_EQ(GetFloat(s, "max world luminance"), 1.0f);
    const double half = 0.5 / WhiteY();
    // On the repaired range these controls give the same 0.96 as the defaults do.
    EXPECT_NEAR(ChromaticityOf(Forward(s, {KtFloat(half), KtFloat(half), KtFloat(half)})).Y, 0.96, 2e-6);
  }
  // The extreme controls: 0 and 1 both stay finite.
  for (KtFloat control : {0.0f, 1.0f}) {
    KtShader s = Tone(control, control, 0, 1);
    ASSERT_NE(s, nullptr);
    const Rgb out = Forward(s, {0.2f, 0.2f, 0.2f});
    for (KtFloat v : out) EXPECT_TRUE(std::isfinite(v)) << control;
  }
}

// A set-up over a picture of two greys, of world luminance 0.25 and 3:
// the tone diagnostic measures them, and the tone takes them as its range.
TEST_F(BrightenUpTest, AutomaticSetUpTakesThePicturesLuminanceRange) {
  KtScreenBuffer buffer = KiScreenBufferCreate();
  ASSERT_NE(buffer, nullptr);
  KtNat32 size[2] = {4, 3};
  const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  ASSERT_EQ(KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_RGB), 0u);
  const double w = WhiteY();
  for (KtNat32 y = 0; y < 3; ++y) {
    // The middle row has luminance 3 and the two others 0.25, each divided by white's luminance to
    // get the channel value.
    std::vector<float> row(4 * 3, float((y == 1 ? 3.0 : 0.25) / w));
    ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer, y, row.data()), 0u);
  }
  KtAutoSetupContext context = KiShaderAutoSetupCreate();
  ASSERT_NE(context, nullptr);
  const KtData b = kv_cell_pointer(KI_TYPE_GENERIC_PTR, buffer), borrowed = kv_cell_boolean(1);
  ASSERT_EQ(KiShaderAutoSetupSetArg(context, KI_AUTO_SETUP_BUFFER, &b), 0u);
  ASSERT_EQ(KiShaderAutoSetupSetArg(context, KI_AUTO_SETUP_BORROWED, &borrowed), 0u);

  KtShader s = Make(KI_SHADER_CLASS_TONE, "brighten up");
  ASSERT_NE(s, nullptr);
  KiShaderAutoSetup(s, context);
  // Both tolerances are about one part in a million of the value measured.
  EXPECT_NEAR(GetFloat(s, "max world luminance"), 3.0, 3e-6);
  EXPECT_NEAR(GetFloat(s, "min world luminance"), 0.25, 3e-7);
  EXPECT_EQ(KiScreenBufferGet(), nullptr) << "the set-up buffer is no longer current";

  // No such measuring shader: the range stays.
  KtShader missing = Make(KI_SHADER_CLASS_TONE, "brighten up");
  // A fresh shader still has the default range of 0 to 1, so finding those values afterwards shows
  // that the set-up changed nothing.
  ASSERT_NE(missing, nullptr);
  Set(missing, "auto setup shader name", kv_cell_string("no such post-process"));
  KiShaderAutoSetup(missing, context);
  EXPECT_EQ(GetFloat(missing, "max world luminance"), 1.0f);
  EXPECT_EQ(GetFloat(missing, "min world luminance"), 0.0f);

  // The context refers to the buffer, which was lent to it as borrowed, so the context goes first
  // and the test destroys the buffer itself.
  KiShaderAutoSetupDestroy(context);
  KiScreenBufferDestroy(buffer);
}

}  // namespace
