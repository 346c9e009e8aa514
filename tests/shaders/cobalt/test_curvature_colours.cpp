// The curvature colours at single points: the hue scale of "absolute" and
// "gaussian curvature" (red below, magenta above, HLS hues between),
// "geometric curvature"'s blend, bands and colour arrays, its adaptor of
// the old curvature-type text, and two instances that keep their own
// settings.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/colour.h"
#include "ki/control.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "support/shell_support.h"

namespace {

using cobalt_test::Rgb;

// The RGB of a fully saturated hue (degrees) at lightness 1/2, by the
// standard HLS hexcone: the colour module is not asked.
Rgb Hue(double h) {
  const double x = 1 - std::fabs(std::fmod(h / 60, 2) - 1);
  const int sector = int(h / 60) % 6;
  const double table[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
  return {KtFloat(table[sector][0]), KtFloat(table[sector][1]), KtFloat(table[sector][2])};
}

class CurvatureTest : public cobalt_test::CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    KtData off = kv_cell_boolean(0);  // the cut-off colours as given
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off), 0u);
  }
  KtShader Colour(const char *name) { return Make(KI_SHADER_CLASS_COLOUR, name); }
  struct Curvatures {
    KtFloat gauss = 0, mean = 0, abs = 0;
  };
  Rgb At(KtShader s, Curvatures k) {
    KtShaderGlobals g{};
    g.kgauss = k.gauss, g.kmean = k.mean, g.kabs = k.abs;
    Shade(s, g);
    return {g.Co[0], g.Co[1], g.Co[2]};
  }
  void SetColour(KtShader s, const char *name, Rgb c) { Set(s, name, kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2])); }
  void SetInt(KtShader s, const char *name, KtInt32 v) { Set(s, name, kv_cell_int32(v)); }
  void Reset(KtShader s) { ASSERT_FALSE(KI_FAILED(KiShaderReset(s))); }
};

void ExpectRgb(const Rgb &got, const Rgb &want, double tolerance = 1e-6) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

TEST_F(CurvatureTest, AbsoluteAndGaussianRunFromRedThroughTheHuesToMagenta) {
  KtShader absolute = Colour("absolute curvature"), gaussian = Colour("gaussian curvature");
  ASSERT_TRUE(absolute && gaussian);
  Reset(absolute);
  Reset(gaussian);
  struct Case {
    KtFloat c;
    Rgb want;
  };
  // The default ranges: 0 to 0.01 (absolute), -0.0001 to 0.01 (Gaussian).
  for (const Case &k : {Case{0.005f, Hue(150)}, Case{0, {1, 0, 0}}, Case{0.02f, {1, 0, 1}}, Case{0.0025f, Hue(75)}}) {
    SCOPED_TRACE(k.c);
    ExpectRgb(At(absolute, {.abs = k.c}), k.want, 2e-5);
  }
  const double span = 0.01 + 0.0001;
  for (KtFloat c : {-0.0001f, 0.0f, 0.003f, 0.0099f}) {
    SCOPED_TRACE(c);
    const double h = (c - -0.0001) / span * 300;
    ExpectRgb(At(gaussian, {.gauss = c}), c <= -0.0001f ? Rgb{1, 0, 0} : Hue(h), 2e-4);
  }
  ExpectRgb(At(gaussian, {.gauss = -1}), {1, 0, 0});
  ExpectRgb(At(gaussian, {.gauss = 1}), {1, 0, 1});
  ExpectRgb(At(gaussian, {.abs = 0.005f}), Hue(0.0001 / span * 300), 2e-4);  // reads kgauss only

  // An empty range: below red, at or above magenta.
  SetFloat(absolute, "min curvature", 0.5f);
  SetFloat(absolute, "max curvature", 0.5f);
  Reset(absolute);
  ExpectRgb(At(absolute, {.abs = 0.49f}), {1, 0, 0});
  ExpectRgb(At(absolute, {.abs = 0.5f}), {1, 0, 1});
}

// "mean curvature" against Python's colorsys (its HLS is the same hexcone):
// red at or below the minimum (tested first, so equal limits give red at
// them), magenta at or above the maximum, hue (k - min) / |max - min| x
// 300 between; the midpoint of a span is hue 150, (0, 1, 0.5).
TEST_F(CurvatureTest, MeanCurvatureHuesAgainstColorsys) {
  KtShader mean = Colour("mean curvature");
  ASSERT_TRUE(mean);
  struct Case {
    KtFloat lo, hi, k;
  };
  const Case cases[] = {{-0.0015f, 3, 0},    {-0.0015f, 3, 1.5f}, {-0.0015f, 3, 3},   {-0.0015f, 3, -0.0015f},
                        {-0.0015f, 3, 2.9f}, {0, 2, 1},          {0, 2, 0.25f},     {2, 1, 1.5f},
                        {2, 1, 2.5f},        {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.6f}, {-1, 1, -2}};
  std::ostringstream script;
  script << "import colorsys\n";
  for (const Case &c : cases)
    script << "lo, hi, k = " << double(c.lo) << ", " << double(c.hi) << ", " << double(c.k) << "\n"
           << "rgb = (1, 0, 0) if k <= lo else (1, 0, 1) if k >= hi else "
              "colorsys.hls_to_rgb((k - lo) / abs(hi - lo) * 300 / 360, 0.5, 1.0)\n"
           << "print('%.7f %.7f %.7f' % rgb)\n";
  int rc = 0;
  std::istringstream answers(velum_test::ShellOutput("/usr/bin/python3 -c \"" + script.str() + "\"", &rc));
  ASSERT_EQ(rc, 0) << "python3 could not run colorsys";
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi << " " << c.k);
    Rgb want{};
    answers >> want[0] >> want[1] >> want[2];
    ASSERT_TRUE(answers);
    SetFloat(mean, "min curvature", c.lo);
    SetFloat(mean, "max curvature", c.hi);
    Reset(mean);
    ExpectRgb(At(mean, {.mean = c.k}), want, 2e-5);
    ExpectRgb(At(mean, {.gauss = 9, .mean = c.k, .abs = -9}), want, 2e-5);  // reads kmean only
    if (c.lo == c.hi) {
      EXPECT_EQ(KvShaderGetData(mean)->uniforms[0].value.f32, 1.0f) << "equal limits";
    }
  }
}

class GeometricTest : public CurvatureTest {
 protected:
  KtShader Geometric(KtFloat lo, KtFloat hi, KtInt32 division) {
    KtShader s = Colour("geometric curvature");
    if (!s) return nullptr;
    SetFloat(s, "min cut off", lo);
    SetFloat(s, "max cut off", hi);
    SetColour(s, "min cut off colour", kLow);
    SetColour(s, "max cut off colour", kHigh);
    SetInt(s, "curvature division", division);
    return s;
  }
  static constexpr Rgb kLow = {0.1f, 0.2f, 0.9f}, kHigh = {0.9f, 0.6f, 0.1f};
  static Rgb Mix(double t) {
    Rgb c;
    for (int i = 0; i < 3; ++i) c[i] = KtFloat(kLow[i] + (kHigh[i] - kLow[i]) * t);
    return c;
  }
};

TEST_F(GeometricTest, NoDivisionBlendsFromTheMinimumToTheMaximumColour) {
  KtShader s = Geometric(-1, 1, 0);
  ASSERT_NE(s, nullptr);
  Reset(s);
  ExpectRgb(At(s, {.gauss = -2}), kLow);
  ExpectRgb(At(s, {.gauss = 1}), kHigh);
  for (KtFloat c : {-0.5f, 0.0f, 0.75f}) ExpectRgb(At(s, {.gauss = c}), Mix((c + 1) / 2), 1e-6);
}

TEST_F(GeometricTest, DivisionsMakeBandsEndingInTheMaximumColour) {
  KtShader s = Geometric(-1, 1, 4);
  ASSERT_NE(s, nullptr);
  Reset(s);
  struct Case {
    KtFloat c;
    int band;
  };
  for (const Case &k : {Case{-0.9f, 0}, {-0.5f, 0}, {-0.49f, 1}, {0.0f, 1}, {0.3f, 2}, {0.9f, 3}}) {
    SCOPED_TRACE(k.c);
    ExpectRgb(At(s, {.gauss = k.c}), Mix((k.band + 1) / 4.0));
  }
  // One division: the mean of the two colours everywhere inside.
  SetInt(s, "curvature division", 1);
  Reset(s);
  for (KtFloat c : {-0.9f, 0.9f}) ExpectRgb(At(s, {.gauss = c}), Mix(0.5));
}

TEST_F(GeometricTest, ColourArraysGiveTheBandsTheirColoursAndAreBounded) {
  std::vector<KtFloat> colours = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  KtShader s = Geometric(0, 3, 3);
  ASSERT_NE(s, nullptr);
  Set(s, "colour array", kv_cell_array(KI_TYPE_FLOAT_ARRAY, KtNat32(colours.size()), colours.data()));
  Reset(s);
  ExpectRgb(At(s, {.gauss = 0.5f}), {1, 0, 0});
  ExpectRgb(At(s, {.gauss = 1.5f}), {0, 1, 0});
  ExpectRgb(At(s, {.gauss = 2.5f}), {0, 0, 1});
  colours.assign(9, 0.5f);  // the table is the instance's copy
  ExpectRgb(At(s, {.gauss = 0.5f}), {1, 0, 0});

  // More divisions than the array holds: refused, and the plain bands shade.
  SetInt(s, "curvature division", 4);
  KtData entry[1] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr)};
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNIFORMS, entry), 0u);
  auto uniforms = reinterpret_cast<KtShaderEntryFunc>(entry[0].value.func);
  ASSERT_NE(uniforms, nullptr);
  EXPECT_EQ(uniforms(KvShaderGetData(s)), KI_STATUS_BAD_ARGUMENT);
  Reset(s);
  ExpectRgb(At(s, {.gauss = 0.5f}), Mix(0.25));

  // One division takes the array's first colour.
  SetInt(s, "curvature division", 1);
  colours = {0.3f, 0.4f, 0.5f};
  Set(s, "colour array", kv_cell_array(KI_TYPE_FLOAT_ARRAY, 3, colours.data()));
  Reset(s);
  ExpectRgb(At(s, {.gauss = 2}), {0.3f, 0.4f, 0.5f});
}

// Each instance shades with its own curvature type, colours and table,
// whichever ran its uniforms last.
// A division past the parameter's range, as a file of the older version or
// an unchecked write holds it, makes no table of its size: the uniforms
// refuse it and the plain bands shade.
TEST_F(GeometricTest, ADivisionPastItsRangeMakesNoTable) {
  KtShader s = Geometric(0, 3, 3);
  ASSERT_NE(s, nullptr);
  KtShaderData *d = KvShaderGetData(s);
  const KtNat32 at = KvShaderGetArgIndex(s, "curvature division");
  ASSERT_LT(at, d->arg_count);
  d->args[at] = kv_cell_int32(1 << 30);  // some 12 GB of colours
  KtData entry[1] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr)};
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNIFORMS, entry), 0u);
  auto uniforms = reinterpret_cast<KtShaderEntryFunc>(entry[0].value.func);
  ASSERT_NE(uniforms, nullptr);
  EXPECT_EQ(uniforms(d), KI_STATUS_BAD_ARGUMENT);
  ExpectRgb(At(s, {.gauss = 3.5f}), kHigh);
}

TEST_F(GeometricTest, TwoInstancesKeepTheirOwnTypeAndColours) {
  std::vector<KtFloat> reds = {1, 0, 0, 0.5f, 0, 0}, greens = {0, 1, 0, 0, 0.5f, 0};
  KtShader a = Geometric(0, 2, 2), b = Geometric(0, 2, 2);
  ASSERT_TRUE(a && b);
  Set(a, "colour array", kv_cell_array(KI_TYPE_FLOAT_ARRAY, 6, reds.data()));
  Set(b, "colour array", kv_cell_array(KI_TYPE_FLOAT_ARRAY, 6, greens.data()));
  Set(b, "curvature type", kv_cell_enum(2));  // the mean curvature
  Reset(a);
  Reset(b);
  const Curvatures k = {.gauss = 0.5f, .mean = 1.5f, .abs = 0};
  ExpectRgb(At(a, k), {1, 0, 0});
  ExpectRgb(At(b, k), {0, 0.5f, 0});
  Reset(a);  // a's uniforms last: b keeps its own
  ExpectRgb(At(b, k), {0, 0.5f, 0});
  ExpectRgb(At(a, k), {1, 0, 0});
  // The one-colour tables too.
  SetInt(a, "curvature division", 1);
  SetInt(b, "curvature division", 1);
  Reset(b);
  Reset(a);
  ExpectRgb(At(a, k), {1, 0, 0});
  ExpectRgb(At(b, k), {0, 1, 0});
}

TEST_F(GeometricTest, TheAdaptorReadsTheOldCurvatureTypeText) {
  KtData out[2] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr), kv_cell_nat32(0x5060300u)};
  ASSERT_EQ(KiShaderGetEntry(Colour("geometric curvature"), KI_SHADER_ENTRY_ADAPTOR, out), 0u);
  auto adaptor = reinterpret_cast<KtShaderEntryFunc>(out[0].value.func);
  ASSERT_NE(adaptor, nullptr);
  const struct {
    const char *old;
    KtNat32 type;
  } cases[] = {{"gaussian", 0}, {"absolute", 1}, {"mean", 2}, {"Mean", 7}, {nullptr, 7}};
  for (const auto &c : cases) {
    std::vector<KtData> args(9);
    args[0] = kv_cell_enum(7);
    if (c.old) args[8] = kv_cell_string(c.old);
    KtShaderData d{};
    d.arg_count = KtNat32(args.size());
    d.args = args.data();
    EXPECT_EQ(adaptor(&d), 0u);
    EXPECT_EQ(args[0].value.n32, c.type) << (c.old ? c.old : "null");
  }
}

}  // namespace
