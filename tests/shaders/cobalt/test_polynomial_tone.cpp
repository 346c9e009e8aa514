// The "polynomial approximation" tone against its closed form: tables of
// straight pieces over ln luminance made here, the display luminance
// normalised between the curve's ends (or unbounded, or in hundredths),
// the chromaticity kept (numpy's conversion agreeing), the inverse undoing
// the curve, a flat piece going back to its breakpoint, one interval giving
// 0.5; and the automatic set-up through "tone linear ceiling", handed the
// tone's own table, whose size is checked and capped, and out of memory
// anywhere in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "cobalt_fixture.h"
#include "support/allocation_failure.h"
#include "support/shell_support.h"
#include "ki/colour.h"
#include "ki/control.h"
#include "ki/screen_buffer.h"
#include "ki/shader_setup.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "shaders/cobalt/tone/polynomial_curve.h"

namespace cobalt_polynomial_tone {

using cobalt_test::Rgb;
constexpr double kEfficacy = 179 / 3.14159265358979323846;

struct Xyy {
  double x, y, Y;
};
Xyy ChromaticityOf(const Rgb &rgb) {
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(rgb.data(), xyz);
  const double sum = double(xyz[0]) + xyz[1] + xyz[2];
  return {xyz[0] / sum, xyz[1] / sum, xyz[1]};
}
// A grey of world luminance Y (in the tone's units: Y x 179/pi is L).
Rgb GreyOf(double Y) {
  const KtFloat white[3] = {1, 1, 1};
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(white, xyz);
  const KtFloat v = KtFloat(Y / xyz[1]);
  return {v, v, v};
}

// A curve of straight pieces (x, slope, intercept), breakpoints increasing.
struct Table {
  std::vector<double> rows;
  KtNat32 n() const { return KtNat32(rows.size() / 3); }
  double at(double x) const {  // the curve's value at x, as the tone reads it
    KtNat32 i = 0;
    while (i + 1 < n() && x >= rows[3 * (i + 1)]) ++i;
    return rows[3 * i + 1] * x + rows[3 * i + 2];
  }
};
// A random continuous increasing curve over ln L in [-4, 6].
Table RandomMonotone(std::mt19937 &random, KtNat32 n) {
  std::uniform_real_distribution<double> unit(0, 1);
  Table t;
  double x = -4, v = -3;
  const double step = 10.0 / n;
  for (KtNat32 i = 0; i < n; ++i) {
    const double slope = 0.05 + unit(random);
    t.rows.insert(t.rows.end(), {x, slope, v - slope * x});
    v += slope * step;
    x += step;
  }
  return t;
}

class PolynomialToneTest : public cobalt_test::CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    SetControl(KI_CONTROL_SHADING_TONE_OPTION, false);
    SetControl(KI_CONTROL_SHADING_TONE_POLYNOMIAL_OPTION, false);
  }
  void TearDown() override {
    // The tables are the tests': the tones must not free them.
    for (KtShader s : made_)
      if (KtShaderData *d = KvShaderGetData(s); d && given_.count(s)) d->args[2] = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
    // The tones first (they may hold the buffer's context), the engine last.
    for (KtShader s : made_) KiShaderDestroy(s);
    made_.clear();
    if (context_) KiShaderAutoSetupDestroy(context_);
    if (buffer_) KiScreenBufferDestroy(buffer_);
    CobaltShadersTest::TearDown();
  }
  void SetControl(KtNat32 id, bool on) {
    KtData c = kv_cell_boolean(on ? 1 : 0);
    ASSERT_EQ(KiControlSet(id, &c), 0u);
  }
  KtShader Tone(Table &t, bool logarithm = true) {
    KtShader s = Make(KI_SHADER_CLASS_TONE, "polynomial approximation");
    if (!s) return nullptr;
    given_.insert(s);
    Set(s, "polynomial function", kv_cell_pointer(KI_TYPE_POINTER, t.rows.data()));
    Set(s, "interval count", kv_cell_nat32(t.n()));
    Set(s, "coefficient count", kv_cell_nat32(2));
    Set(s, "logarithm", kv_cell_boolean(logarithm ? 1 : 0));
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return s;
  }
  Rgb Forward(KtShader s, const Rgb &c) {
    KtShaderGlobals g{};
    std::copy(c.begin(), c.end(), g.Co);
    Shade(s, g);
    return {g.Co[0], g.Co[1], g.Co[2]};
  }
  Rgb Inverse(KtShader s, const Rgb &c) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    EXPECT_NE(g, nullptr);
    if (!g) return {};
    std::copy(c.begin(), c.end(), g->Co);
    EXPECT_FALSE(KI_FAILED(KiShaderInverse(s)));
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  // A set-up context over a picture of greys from dim to bright.
  KtAutoSetupContext Picture() {
    buffer_ = KiScreenBufferCreate();
    KtNat32 size[2] = {16, 4};
    const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    EXPECT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    EXPECT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB), 0u);
    for (KtNat32 y = 0; y < 4; ++y) {
      std::vector<float> row(16 * 3);
      for (KtNat32 x = 0; x < 16; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0.001f * std::pow(2.0f, float(x));
      EXPECT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, y, row.data()), 0u);
    }
    context_ = KiShaderAutoSetupCreate();
    const KtData b = kv_cell_pointer(KI_TYPE_GENERIC_PTR, buffer_), borrowed = kv_cell_boolean(1);
    EXPECT_EQ(KiShaderAutoSetupSetArg(context_, KI_AUTO_SETUP_BUFFER, &b), 0u);
    EXPECT_EQ(KiShaderAutoSetupSetArg(context_, KI_AUTO_SETUP_BORROWED, &borrowed), 0u);
    return context_;
  }
  std::set<KtShader> given_;
  KtScreenBuffer buffer_ = nullptr;
  KtAutoSetupContext context_ = nullptr;
};

// Over random increasing curves: the display luminance is the curve's
// value at ln L, exp'd and placed between the curve's ends (the first
// piece at its breakpoint, the last one a mean interval past its own),
// the chromaticity stays, and the inverse gives the colour back.
TEST_F(PolynomialToneTest, ForwardFollowsTheCurveAndTheInverseUndoesIt) {
  std::ostringstream pairs;  // every colour and what the tone made of it, for numpy
  pairs.precision(9);
  std::mt19937 random(103);
  std::uniform_real_distribution<double> unit(0, 1);
  for (KtNat32 n : {2u, 7u, 64u}) {
    for (int round = 0; round < 5; ++round) {
      Table t = RandomMonotone(random, n);
      KtShader s = Tone(t);
      ASSERT_NE(s, nullptr);
      const double x_last = t.rows[3 * (n - 1)], width = (x_last - t.rows[0]) / (n - 1);
      const double low = std::exp(t.rows[1] * t.rows[0] + t.rows[2]);
      const double high = std::exp(t.rows[3 * (n - 1) + 1] * (x_last + width) + t.rows[3 * (n - 1) + 2]);
      for (int p = 0; p < 50; ++p) {
        const double lnL = -3.5 + 9 * unit(random);  // inside the curve's range
        const float tint[3] = {0.6f + 0.4f * float(unit(random)), 0.6f + 0.4f * float(unit(random)),
                               0.6f + 0.4f * float(unit(random))};
        KtFloat xyz[3];
        KiColourRGBFloatToXYZ(tint, xyz);
        const double Y = std::exp(lnL) / kEfficacy;
        const Rgb in = {KtFloat(tint[0] * Y / xyz[1]), KtFloat(tint[1] * Y / xyz[1]), KtFloat(tint[2] * Y / xyz[1])};
        const Xyy a = ChromaticityOf(in);
        const Rgb out = Forward(s, in);
        const Xyy b = ChromaticityOf(out);
        pairs << in[0] << ' ' << in[1] << ' ' << in[2] << ' ' << out[0] << ' ' << out[1] << ' ' << out[2] << '\n';
        const double want = (std::exp(t.at(std::log(a.Y * kEfficacy))) - low) / (high - low);
        ASSERT_NEAR(b.Y, std::clamp(want, 0.0, 1.0), 2e-5) << "n " << n << " ln L " << lnL;
        ASSERT_NEAR(b.x, a.x, 2e-5);
        ASSERT_NEAR(b.y, a.y, 2e-5);
        if (want > 0.05 && want < 0.99) {
          const Xyy back = ChromaticityOf(Inverse(s, out));
          ASSERT_NEAR(std::log(back.Y), std::log(a.Y), 2e-3) << "n " << n << " ln L " << lnL;
        }
      }
    }
  }
  // numpy's chromaticities, from the working space's primaries, agree: no colour moved.
  const std::string input = ::testing::TempDir() + "polynomial_pairs.txt";
  std::ofstream(input) << pairs.str();
  int rc = 0;
  const std::string moved = velum_test::ShellOutput(
      "/usr/bin/python3 '" VELUM_COBALT_TEST_DIR "/chromaticity_change.py' '" + input + "'", &rc);
  std::remove(input.c_str());
  ASSERT_EQ(rc, 0) << moved;
  std::istringstream lines(moved);
  size_t count = 0;
  for (double d; lines >> d; ++count) ASSERT_LT(d, 2e-5) << "colour " << count;
  EXPECT_EQ(count, 3u * 5 * 50);
}

TEST_F(PolynomialToneTest, EndsOneIntervalAndFlatPieces) {
  // Without logarithms: value = x on [0, 10), flat at 10 on [10, 20), then
  // x - 5 (a step up to 15).
  Table flat{{0, 1, 0, 10, 0, 10, 20, 1, -5}};
  KtShader s = Tone(flat, false);
  ASSERT_NE(s, nullptr);
  // Value low 0; value high: the last piece a mean width (10) past 20, 25.
  const struct {
    double L, d;
  } cases[] = {{5, 0.2}, {15, 0.4}, {0.5, 0.02}, {40, 1}};
  for (const auto &c : cases) EXPECT_NEAR(ChromaticityOf(Forward(s, GreyOf(c.L / kEfficacy))).Y, c.d, 1e-5) << c.L;
  // Display 0.5 is the value 12.5, inside the flat piece's rise: back to its breakpoint, L = 10.
  EXPECT_NEAR(ChromaticityOf(Inverse(s, GreyOf(0.5))).Y * kEfficacy, 10, 1e-3);
  EXPECT_EQ(Forward(s, {0, 0, 0}), (Rgb{0, 0, 0})) << "black keeps its colour";

  // One interval: the mean width is 0 / 0, so every point is 0.5.
  Table one{{0, 1, 0}};
  KtShader single = Tone(one, false);
  ASSERT_NE(single, nullptr);
  for (double L : {0.1, 1.0, 100.0}) EXPECT_NEAR(ChromaticityOf(Forward(single, GreyOf(L / kEfficacy))).Y, 0.5, 1e-6);

  // Unbounded output: the curve value itself; in hundredths: 250 gives 2.5.
  // (The uniforms entry reads the controls: each tone is made under them.)
  Table line{{0, 1, 0, 1000, 1, 0}}, same = line;
  SetControl(KI_CONTROL_SHADING_TONE_OPTION, true);
  KtShader wide = Tone(line, false);
  ASSERT_NE(wide, nullptr);
  EXPECT_NEAR(ChromaticityOf(Forward(wide, GreyOf(250 / kEfficacy))).Y, 250, 1e-2);
  EXPECT_NEAR(ChromaticityOf(Inverse(wide, GreyOf(250))).Y * kEfficacy, 250, 1e-2) << "no clamp to 0 to 1";
  SetControl(KI_CONTROL_SHADING_TONE_OPTION, false);
  SetControl(KI_CONTROL_SHADING_TONE_POLYNOMIAL_OPTION, true);
  KtShader hundredths = Tone(same, false);
  ASSERT_NE(hundredths, nullptr);
  EXPECT_NEAR(ChromaticityOf(Forward(hundredths, GreyOf(250 / kEfficacy))).Y, 2.5, 1e-4);
}

// "interval count" 0 becomes 100, and the ceiling fills the tone's table
// of 100 straight pieces. A count raised later past that table: the tone
// reads no further and leaves the colour alone.
TEST_F(PolynomialToneTest, AutomaticSetUpThroughTheLinearCeiling) {
  KtAutoSetupContext context = Picture();
  KtShader s = Make(KI_SHADER_CLASS_TONE, "polynomial approximation");
  ASSERT_NE(s, nullptr);
  KvShaderGetData(s)->args[0].value.n32 = 0;  // as an older version's 0 comes in (the range refuses it)
  KiShaderAutoSetup(s, context);
  EXPECT_EQ(Get(s, "interval count").value.n32, 100u);
  EXPECT_EQ(Get(s, "coefficient count").value.n32, 2u);
  const auto *table = static_cast<const double *>(Get(s, "polynomial function").value.ptr);
  ASSERT_NE(table, nullptr);
  for (KtNat32 i = 1; i < 100; ++i) ASSERT_GE(table[3 * i], table[3 * (i - 1)]) << "breakpoints increase";
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  const double dim = ChromaticityOf(Forward(s, GreyOf(0.004))).Y, bright = ChromaticityOf(Forward(s, GreyOf(10))).Y;
  EXPECT_LT(dim, bright);
  EXPECT_GE(dim, 0.0);
  EXPECT_LE(bright, 1.0);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);

  Set(s, "interval count", kv_cell_nat32(101));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  const Rgb grey = GreyOf(0.5);
  EXPECT_EQ(Forward(s, grey), grey);
}

// Running out of memory anywhere in the automatic set-up answers a
// failure and leaks nothing; a later set-up makes the table.
TEST_F(PolynomialToneTest, ASetUpOutOfMemoryAnywhereLeaksNothing) {
  KtAutoSetupContext context = Picture();
  KtShader s = Make(KI_SHADER_CLASS_TONE, "polynomial approximation");
  ASSERT_NE(s, nullptr);
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    run.Armed([&] { return KiShaderAutoSetup(s, context); });
    EXPECT_EQ(KiScreenBufferGet(), nullptr) << "the set-up buffer is no longer current";
  });
  ASSERT_FALSE(KI_FAILED(KiShaderAutoSetup(s, context)));
  EXPECT_NE(Get(s, "polynomial function").value.ptr, nullptr);
}

// The ceiling given as the set-up shader fills the tone's own table: it
// holds the tone's pointer and count after the run.
TEST_F(PolynomialToneTest, TheCeilingIsHandedTheTonesOwnTable) {
  KtAutoSetupContext context = Picture();
  KtShader ceiling = Make(KI_SHADER_CLASS_POSTPROCESS, "tone linear ceiling");
  ASSERT_NE(ceiling, nullptr);
  KtShader s = Make(KI_SHADER_CLASS_TONE, "polynomial approximation");
  ASSERT_NE(s, nullptr);
  Set(s, "auto setup shader", kv_cell_pointer(KI_TYPE_SHADER, ceiling));
  Set(s, "interval count", kv_cell_nat32(7));
  KiShaderAutoSetup(s, context);
  const void *own = Get(s, "polynomial function").value.ptr;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(Get(ceiling, "linear approximation").value.ptr, own);
  EXPECT_EQ(Get(ceiling, "interval count").value.n32, 7u);
  EXPECT_EQ(Get(s, "interval count").value.n32, 7u);
}

// The table's size from its counts: checked, the row width capped, and
// nothing for a size the tone could not record.
TEST(PolynomialCurve, TheTableSizeIsCheckedAndCapped) {
  using kv_cb_poly::TableDoubles;
  const struct {
    KtNat32 n, k;
    std::size_t doubles;
  } cases[] = {{7, 2, 21},   {7, 16, 119},         {7, 17, 0}, {7, 0xFFFFFFFFu, 0},
               {0, 2, 0},    {10000000, 16, 170000000}, {10000001, 2, 0}, {1, 0, 1}};
  for (const auto &c : cases) EXPECT_EQ(TableDoubles(c.n, c.k), c.doubles) << c.n << " x " << c.k;
  // A table given with fewer doubles than its counts ask for is no curve.
  double rows[6] = {0, 1, 0, 1, 1, 0};
  EXPECT_EQ(kv_cb_poly::CurveOf(rows, 2, 2, 6).table, rows);
  EXPECT_EQ(kv_cb_poly::CurveOf(rows, 3, 2, 6).table, nullptr);
  EXPECT_EQ(kv_cb_poly::CurveOf(rows, 3, 2, 0).table, rows) << "no record: taken at its counts";
}

}  // namespace cobalt_polynomial_tone
