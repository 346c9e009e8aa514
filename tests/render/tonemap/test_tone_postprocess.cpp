// The perceptual tone operator through its C interface on screen buffers,
// and the tone post-processes run by the post-process list: their
// registered arguments, the contrast scale factor in closed form, the
// diagnostic statistics, the tone list's order, and the histogram
// adjustment curve's properties (monotone, continuous, never steeper than
// the linear ceiling, equalising under method 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ki/colour.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/tone_operator.h"
#include "render/tonemap/tone_analysis.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Works in place on the colour in the shader globals and ignores its parameters. Doubling and
// add_one don't commute, so the order in which a list ran them shows in the result: 5 becomes 11
// when doubling runs first and 12 when adding does.
KtStatus double_colour(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (float &c : g->Co) c *= 2;
  return 0;
}
KtStatus add_one(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (float &c : g->Co) c += 1;
  return 0;
}

// Fixture that owns the buffers, shaders and lists made through its helpers, so a test that an
// ASSERT ends early still has them released. Operators aren't covered: each test destroys its own.
class ToneTest : public velum_test::WholeEngineTest {
 protected:
  // The order matters. The engine first lets go of the current list and buffer, so neither is
  // destroyed while in use. Lists go before the shaders they refer to, and the base class comes
  // last because the destroy calls still need the engine.
  void TearDown() override {
    KiPostprocessListSet(nullptr);
    KiScreenBufferSet(nullptr);
    for (KtScreenBuffer b : buffers_) KiScreenBufferDestroy(b);
    for (KtShaderRef l : lists_) KiShaderReferenceDestroy(l, 0);
    for (KtShader s : shaders_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  // A w x h buffer with colour (and alpha 1) from rgb.
  KtScreenBuffer Buffer(KtNat32 w, KtNat32 h, const std::vector<float> &rgb) {
    // rgb must hold w * h * 3 floats, row by row, as row y is read from index y * w * 3. The size
    // is set before the data is allocated. The checks are EXPECT because ASSERT can't be used in a
    // function that returns a value.
    KtScreenBuffer b = KiScreenBufferCreate();
    KtNat32 size[2] = {w, h};
    const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    EXPECT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    EXPECT_EQ(KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB), 0u);
    for (KtNat32 y = 0; y < h; ++y) EXPECT_EQ(KiScreenBufferSetScanRGBFloat(b, y, &rgb[size_t(y) * w * 3]), 0u);
    buffers_.push_back(b);
    return b;
  }
  // Greys whose world luminance (photometric Y over π) is each of l.
  KtScreenBuffer WorldBuffer(KtNat32 w, KtNat32 h, const std::vector<double> &l) {
    // Y grows in proportion to a grey's value, so Y of white is enough to solve 179 * grey *
    // Y(white) / π = l for the grey. Each l becomes three equal channels, in the same row order
    // Buffer expects.
    const float white[3] = {1, 1, 1};
    float xyz[3];
    KiColourRGBFloatToXYZ(white, xyz);
    std::vector<float> rgb;
    for (double v : l)
      for (int i = 0; i < 3; ++i) rgb.push_back(float(v * kPi / (179.0 * xyz[1])));
    return Buffer(w, h, rgb);
  }
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    shaders_.push_back(s);
    return s;
  }
  // Makes b the current buffer and the shader the only entry of the post-process list, then
  // executes it. The status returned is that of the execution, which the tests read as the
  // shader's own result. The list stays current afterwards, so it's kept for TearDown and not
  // freed here.
  KtStatus Run(KtShader shader, KtScreenBuffer b) {
    EXPECT_EQ(KiScreenBufferSet(b), 0u);
    KtShaderRef l = KiShaderListCreate(1, &shader);
    lists_.push_back(l);
    EXPECT_EQ(KiPostprocessListSet(l), 0u);
    return KiExecute(KI_EXECUTE_POSTPROCESS_FULL);
  }
  // Reads the float member of the cell without looking at its type, so it's meant for float
  // arguments only.
  static float FloatArg(KtShader s, const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(s, name, &cell), 0u) << name;
    return cell.value.f32;
  }
  // The shaders publish their parameter functions as pointer arguments. The result may be null, as
  // it is for the setter of "tone diagnostic", so check it before calling.
  static KtToneParameterFunc Function(KtShader s, const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(s, name, &cell), 0u) << name;
    return reinterpret_cast<KtToneParameterFunc>(cell.value.ptr);
  }

  std::vector<KtScreenBuffer> buffers_;
  std::vector<KtShader> shaders_;
  std::vector<KtShaderRef> lists_;
};

// A scene of two regions and a ramp over five decades.
std::vector<float> HdrScene(KtNat32 w, KtNat32 h, unsigned seed) {
  // A fixed seed gives the same scene on each run with one standard library; the distribution's
  // exact values may differ between libraries.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> noise(0.8f, 1.2f);
  std::vector<float> rgb;
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      // The left third is dark at 0.02 and the right third bright at 300. Between them the ramp
      // rises down the rows from 0.01 to just under 1000: with h = 40, row 20 has 10^0.5, about
      // 3.2.
      const float l = x < w / 3 ? 0.02f : x < 2 * w / 3 ? std::pow(10.0f, -2 + 5 * float(y) / float(h)) : 300.0f;
      // Green varies from 0.6 to 1 over five columns and blue from 0.3 to 1 over seven rows, so
      // the scene holds many hues and not only greys.
      const float tint[3] = {1.0f, 0.6f + 0.4f * float(x % 5) / 4, 0.3f + 0.7f * float(y % 7) / 6};
      for (int i = 0; i < 3; ++i) rgb.push_back(l * tint[i] * noise(gen));
    }
  return rgb;
}

// ---- the operator ----

TEST_F(ToneTest, OperatorWithoutTablesOnlyNormalises) {
  KtPerceptualToneMappingOperator *op = KvPerceptualToneMappingOperatorCreate();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->saturation, 1.0f);
  EXPECT_EQ(op->staged_saturation, 1.0f);
  // Without tables a colour is divided by its largest channel when that exceeds 1: {2, 1, 0.5}
  // over 2 gives {1, 0.5, 0.25}. The second colour peaks at 0.5 and comes back unchanged. These
  // values are exact in binary or untouched, so EXPECT_EQ is enough.
  const struct {
    float in[3], out[3];
  } cases[] = {{{2, 1, 0.5f}, {1, 0.5f, 0.25f}}, {{0.5f, 0.2f, 0.1f}, {0.5f, 0.2f, 0.1f}}};
  for (const auto &c : cases) {
    float out[3];
    ASSERT_EQ(KvPerceptualToneMappingOperatorApply(op, c.in, out), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.out[i]);
    // With no tables there is no curve to undo, so the inverse gives the same result as Apply and
    // doesn't restore the input.
    ASSERT_EQ(KvPerceptualToneMappingOperatorApplyInverse(op, c.in, out), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.out[i]);
  }
  // One luminance everywhere: no pixel lies above the log minimum, so no tables.
  KtScreenBuffer flat = Buffer(8, 8, std::vector<float>(8 * 8 * 3, 0.4f));
  EXPECT_EQ(KvPerceptualToneMappingOperatorSetup(op, flat), 0u);
  EXPECT_EQ(op->forward, nullptr);
  EXPECT_EQ(op->inverse, nullptr);
  EXPECT_EQ(op->chroma, nullptr);

  // Valid parameters, so the null operator is the only reason for the first refusal below.
  const KtPerceptualToneMappingParameters p{1, 0, 1, 0, 0};
  EXPECT_EQ(KvPerceptualToneMappingOperatorSetParameters(nullptr, &p), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvPerceptualToneMappingOperatorSetParameters(op, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvPerceptualToneMappingOperatorSetup(op, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvPerceptualToneMappingOperatorSetup(nullptr, flat), KI_STATUS_ERROR_BAD_ARGUMENT);
  float out[3];
  EXPECT_EQ(KvPerceptualToneMappingOperatorApply(nullptr, cases[0].in, out), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvPerceptualToneMappingOperatorApplyInverse(nullptr, cases[0].in, out), KI_STATUS_ERROR_BAD_ARGUMENT);
  // Destroying null is an error here, not a silent no-op as with free.
  EXPECT_EQ(KvPerceptualToneMappingOperatorDestroy(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvPerceptualToneMappingOperatorDestroy(op), 0u);
}

TEST_F(ToneTest, PerceptualOptionOffNeedsABrightImage) {
  // A dim image (peak 1) gets tables only while the option is on.
  std::vector<float> dim;
  // 1024 greys, evenly spaced in log luminance from 0.001 at i = 0 to 1 at i = 1023.
  for (int i = 0; i < 32 * 32; ++i)
    for (int c = 0; c < 3; ++c) dim.push_back(std::pow(10.0f, -3 + 3 * float(i) / 1023));
  KtScreenBuffer b = Buffer(32, 32, dim);
  KtPerceptualToneMappingOperator *op = KvPerceptualToneMappingOperatorCreate();
  // Off comes first, on a fresh operator, so the missing tables are the result of this Setup. The
  // option is set before Setup because that is the call whose outcome it changes.
  for (const bool on : {false, true}) {
    KtData cell = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PERCEPTUAL_TONE_OPTION, &cell), 0u);
    EXPECT_EQ(KvPerceptualToneMappingOperatorSetup(op, b), 0u);
    EXPECT_EQ(op->forward != nullptr, on) << on;
    float out[3];
    const float in[3] = {3, 1.5f, 0.75f};
    KvPerceptualToneMappingOperatorApply(op, in, out);
    // Without tables {3, 1.5, 0.75} is divided by its peak 3, so red is exactly 1. With tables the
    // value depends on the curve and isn't checked here.
    if (!on) {
      EXPECT_EQ(out[0], 1.0f);
    }
  }
  KvPerceptualToneMappingOperatorDestroy(op);
}

TEST_F(ToneTest, OperatorCurvesOnAnHdrScene) {
  const KtNat32 w = 48, h = 40;
  KtScreenBuffer b = Buffer(w, h, HdrScene(w, h, 5));
  KtPerceptualToneMappingOperator *op = KvPerceptualToneMappingOperatorCreate();
  const KtPerceptualToneMappingParameters p{1, 0, 1, 0, 0};  // contrast 0: forward is the reference curve
  // Given before Setup, which builds the tables checked below.
  ASSERT_EQ(KvPerceptualToneMappingOperatorSetParameters(op, &p), 0u);
  ASSERT_EQ(KvPerceptualToneMappingOperatorSetup(op, b), 0u);
  ASSERT_NE(op->forward, nullptr);
  ASSERT_NE(op->inverse, nullptr);
  ASSERT_NE(op->chroma, nullptr);
  const KcToneLut &fwd = *op->forward, &inv = *op->inverse, &chr = *op->chroma;
  // 100 entries a decade over the robust range; the exposure from its span.
  EXPECT_EQ(fwd.count, KtNat32(std::floor(100.0 * (double(fwd.high) - double(fwd.low)))));
  // The scene covers nearly five decades. low and high are base-10 logs, so the range the tables
  // keep must still span more than three of them.
  EXPECT_GT(fwd.high - fwd.low, 3.0f);
  // The exposure is 2 to the power of an eighth of the span: four decades would give 2^0.5, about
  // 1.41.
  EXPECT_NEAR(op->exposure, std::pow(2.0, (double(fwd.high) - double(fwd.low)) * 0.125), 1e-5);
  for (KtNat32 i = 1; i < fwd.count; ++i) EXPECT_GE(fwd.values[i], fwd.values[i - 1]) << i;
  for (KtNat32 i = 0; i < fwd.count; ++i) {
    EXPECT_GE(fwd.values[i], 0.0f);
    EXPECT_LE(fwd.values[i], 1.0f);
    // The chroma table is read with the forward table's indices, so it needs at least as many
    // entries. Its values never fall below 0.2.
    EXPECT_GE(chr.values[i], 0.2f);
    EXPECT_LE(chr.values[i], 1.0f);
  }
  for (KtNat32 i = 1; i < 512; ++i) EXPECT_GE(inv.values[i], inv.values[i - 1]) << i;
  // With contrast 0, brightness 0 and shift 0 the inverse undoes the forward curve.
  for (float v = 0.05f; v < 0.95f; v += 0.05f) {
    // The inverse table takes a display value to a log luminance, and the forward table should
    // bring that back to the display value.
    const float l = inv.Lookup(v, false);
    // Points within 0.02 of either end are left out of the round trip; at 100 entries a decade
    // that is two table entries.
    if (l > fwd.low + 0.02f && l < fwd.high - 0.02f) {
      EXPECT_NEAR(fwd.Lookup(l, false), v, 0.02) << v;
    }
  }
  // Displayable results, grey order kept, black without chroma.
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> e(-4, 4);
  // Channels are drawn independently from 10^-4 to 10^4, so many colours lie outside the scene's
  // range and are strongly saturated. Input and output are the same array, which Apply must allow.
  for (int n = 0; n < 300; ++n) {
    float c[3] = {std::pow(10.0f, e(gen)), std::pow(10.0f, e(gen)), std::pow(10.0f, e(gen))};
    ASSERT_EQ(KvPerceptualToneMappingOperatorApply(op, c, c), 0u);
    for (float x : c) {
      EXPECT_GE(x, 0.0f);
      EXPECT_LE(x, 1.0f);
    }
  }
  float previous = 0;
  // 35 greys from 0.001 to about 970, each 1.5 times the one before. The small allowance below
  // covers float rounding where the curve is flat.
  for (float g = 1e-3f; g < 1e3f; g *= 1.5f) {
    float c[3] = {g, g, g};
    KvPerceptualToneMappingOperatorApply(op, c, c);
    // The weights add up to 1, so a grey result yields its own value.
    const float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    EXPECT_GE(y, previous - 1e-6f) << g;
    previous = y;
  }
  const float black[3] = {0, 0, 0};
  float out[3];
  KvPerceptualToneMappingOperatorApply(op, black, out);
  EXPECT_NEAR(out[0], out[1], 2e-3);
  EXPECT_NEAR(out[1], out[2], 2e-3);
  KvPerceptualToneMappingOperatorApplyInverse(op, black, out);
  // The tolerance is absolute up to a green of 1 and relative above it, since the inverse may
  // return values far beyond the display: a green of 50 allows a difference of 0.05.
  EXPECT_NEAR(out[0], out[1], 1e-3 * std::max(1.0f, out[1]));
  KvPerceptualToneMappingOperatorDestroy(op);
}

// A span is Apply colour by colour, bit for bit: before Setup (normalising
// only) and after, on colours inside and far outside the display, written
// apart and in place; a null operator, or null arrays for colours, refused.
TEST_F(ToneTest, SpanIsApplyColourByColour) {
  const KtNat32 w = 48, h = 40;
  KtScreenBuffer b = Buffer(w, h, HdrScene(w, h, 5));
  KtPerceptualToneMappingOperator *op = KvPerceptualToneMappingOperatorCreate();
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> e(-5, 5), hue(0.05f, 1);
  std::vector<float> in;
  for (int n = 0; n < 2000; ++n) {
    const float l = std::pow(10.0f, e(gen));
    // Red is always the largest channel; green may drop to 0.05 of it and blue to 0.0025.
    in.insert(in.end(), {l, l * hue(gen), l * hue(gen) * hue(gen)});
  }
  // Three edge cases: black, white exactly at the display's peak, and a red of 1e30 that would
  // expose an overflow in the arithmetic. They bring the count to 2003 colours.
  in.insert(in.end(), {0, 0, 0, 1, 1, 1, 1e30f, 0, 0});
  const size_t count = in.size() / 3;
  // The pass without tables must come first, because the operator starts without them and Setup
  // then adds them.
  for (const bool tables : {false, true}) {
    if (tables) {
      ASSERT_EQ(KvPerceptualToneMappingOperatorSetup(op, b), 0u);
    }
    ASSERT_EQ(op->forward != nullptr, tables);
    // All three arrays are made anew for each pass. span starts at -1 so that a colour left
    // unwritten shows up as a difference, and inplace starts again from the original input.
    std::vector<float> each(in.size()), span(in.size(), -1.0f), inplace = in;
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(KvPerceptualToneMappingOperatorApply(op, &in[3 * i], &each[3 * i]), 0u);
    ASSERT_EQ(KvPerceptualToneMappingOperatorApplySpan(op, in.data(), span.data(), count), 0u);
    ASSERT_EQ(KvPerceptualToneMappingOperatorApplySpan(op, inplace.data(), inplace.data(), count), 0u);
    // Comparing bytes is stricter than comparing floats: it tells 0 from -0 and accepts a NaN only
    // when its bits match.
    EXPECT_EQ(std::memcmp(each.data(), span.data(), each.size() * sizeof(float)), 0) << tables;
    EXPECT_EQ(std::memcmp(each.data(), inplace.data(), each.size() * sizeof(float)), 0) << tables;
  }
  float out[3];
  EXPECT_EQ(KvPerceptualToneMappingOperatorApplySpan(nullptr, in.data(), out, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvPerceptualToneMappingOperatorApplySpan(op, nullptr, out, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvPerceptualToneMappingOperatorApplySpan(op, in.data(), nullptr, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  // With a count of 0 nothing is read or written, so null arrays are accepted.
  EXPECT_EQ(KvPerceptualToneMappingOperatorApplySpan(op, nullptr, nullptr, 0), 0u);
  KvPerceptualToneMappingOperatorDestroy(op);
}

#if VELUM_ALLOCATION_FAILURES
// Every allocation of Setup refused in turn: status 0, the three tables or
// none, nothing thrown. (Some refusals are meant to pass unnoticed: a
// smoothing that cannot have its array leaves its table as it was.)
TEST_F(ToneTest, SetupWithoutMemoryLeavesAllTablesOrNone) {
  KtScreenBuffer b = Buffer(24, 20, HdrScene(24, 20, 2));
  size_t points = 0, without = 0;
  // Each round refuses a later allocation. The loop ends at the first round in which nothing was
  // refused, meaning Setup made fewer allocations than point; 5000 is only a bound against running
  // forever.
  for (uint64_t point = 1; point < 5000; ++point) {
    KtPerceptualToneMappingOperator *op = KvPerceptualToneMappingOperatorCreate();
    ASSERT_NE(op, nullptr);
    // Armed after Create, so only Setup's allocations are counted. The fired flag is read before
    // the hook is disarmed with 0.
    kv_mm_allocation_failure_arm(point);
    const KtStatus s = KvPerceptualToneMappingOperatorSetup(op, b);
    const bool fired = kv_mm_allocation_failure_fired() != 0;
    kv_mm_allocation_failure_arm(0);
    EXPECT_EQ(s, 0u) << point;
    // Comparing forward with each of the other two is enough to prove that all three tables exist
    // or none does.
    EXPECT_EQ(op->forward != nullptr, op->inverse != nullptr) << point;
    EXPECT_EQ(op->forward != nullptr, op->chroma != nullptr) << point;
    without += op->forward == nullptr;
    KvPerceptualToneMappingOperatorDestroy(op);
    if (!fired) break;
    ++points;
  }
  // Guards against an empty pass: if the hook never fired, or no refusal ever cost the tables, the
  // checks above would prove nothing.
  EXPECT_GT(points, 8u);
  EXPECT_GT(without, 8u);
}
#endif

// ---- the tone post-processes ----

TEST_F(ToneTest, ContrastScaleFactorAndItsParameterFunctions) {
  KtShader s = Make(KI_SHADER_CLASS_POSTPROCESS, "tone contrast scale");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FloatArg(s, "max display luminance"), 100.0f);
  KtToneParameterFunc get = Function(s, "tone parameter get"), set = Function(s, "tone parameter set");
  ASSERT_NE(get, nullptr);
  ASSERT_NE(set, nullptr);
  // Nothing above the floor: L_wa = 1; every pixel at log 1: L_wa = 10.
  const struct {
    double world;
    float factor;
  } cases[] = {{1e-6, 0.0528141f}, {10 - 2.3e-5, 0.0144083f}};
  // One shader runs on both images, so the second run must not carry over the first one's
  // luminance. A brighter world needs a smaller factor: 0.0528 drops to 0.0144. The factor is read
  // after Run, which computes it.
  for (const auto &c : cases) {
    ASSERT_EQ(Run(s, WorldBuffer(6, 5, std::vector<double>(30, c.world))), 0u);
    KtData cell{};
    ASSERT_EQ(get(s, "scale factor", &cell), 0u);
    EXPECT_NEAR(cell.value.f32, c.factor, 1e-6) << c.world;
  }
  // The getter serves the computed factor and the setter the display's maximum. A name the
  // function doesn't handle gives a warning status, where "tone linear ceiling" answers not
  // supported.
  KtData cell{};
  EXPECT_EQ(get(s, "max display luminance", &cell), KI_STATUS_WARNING);
  EXPECT_EQ(set(s, "scale factor", &cell), KI_STATUS_WARNING);
  cell = kv_cell_float(50);
  ASSERT_EQ(set(s, "max display luminance", &cell), 0u);
  EXPECT_EQ(FloatArg(s, "max display luminance"), 50.0f);
}

TEST_F(ToneTest, DiagnosticStatistics) {
  KtShader s = Make(KI_SHADER_CLASS_POSTPROCESS, "tone diagnostic");
  EXPECT_EQ(FloatArg(s, "max world luminance"), -1.0f);
  EXPECT_EQ(Function(s, "tone parameter set"), nullptr);
  KtToneParameterFunc get = Function(s, "tone parameter get");
  ASSERT_NE(get, nullptr);
  // Negative luminance counts in the average, not in the minimum.
  ASSERT_EQ(Run(s, Buffer(2, 1, {-1, -1, -1, 0.5f, 0.25f, 0.75f})), 0u);
  float white[3] = {1, 1, 1}, xyz[3];
  KiColourRGBFloatToXYZ(white, xyz);
  // Uses the engine's own conversion, so the expected luminance doesn't depend on a second copy of
  // its coefficients.
  const float y_pos = [] {
    const float c[3] = {0.5f, 0.25f, 0.75f};
    float x[3];
    KiColourRGBFloatToXYZ(c, x);
    return x[1];
  }();
  // Only the second pixel has a positive luminance, so it is both minimum and maximum. The average
  // still takes in the first: conversion is linear, so a colour of -1 contributes minus the Y of
  // white.
  EXPECT_FLOAT_EQ(FloatArg(s, "min world luminance"), y_pos);
  EXPECT_FLOAT_EQ(FloatArg(s, "max world luminance"), y_pos);
  EXPECT_FLOAT_EQ(FloatArg(s, "average luminance"), (y_pos - xyz[1]) / 2);
  KtData cell{};
  ASSERT_EQ(get(s, "average colour", &cell), 0u);
  // The average colour counts both pixels too: red is (-1 + 0.5) / 2 = -0.25 and blue (-1 + 0.75)
  // / 2 = -0.125.
  EXPECT_FLOAT_EQ(cell.value.f[0], -0.25f);
  EXPECT_FLOAT_EQ(cell.value.f[2], -0.125f);
  // The darkest colour is the second pixel's, although the first is lower, because negative
  // luminance is passed over.
  ASSERT_EQ(get(s, "darkest colour", &cell), 0u);
  EXPECT_EQ(cell.value.f[1], 0.25f);
  EXPECT_EQ(get(s, "median luminance", &cell), KI_STATUS_WARNING);
  // All negative: the maximum stays 0 and the minimum 1e20.
  ASSERT_EQ(Run(s, Buffer(2, 1, {-1, -1, -1, -2, -2, -2})), 0u);
  EXPECT_EQ(FloatArg(s, "max world luminance"), 0.0f);
  EXPECT_EQ(FloatArg(s, "min world luminance"), 1e20f);
  // No pixel qualifies as brightest or darkest: both keep the last run's.
  ASSERT_EQ(get(s, "darkest colour", &cell), 0u);
  EXPECT_EQ(cell.value.f[1], 0.25f);
  ASSERT_EQ(get(s, "brightest colour", &cell), 0u);
  EXPECT_EQ(cell.value.f[2], 0.75f);
}

TEST_F(ToneTest, ToneRunsTheListFromTheNodeAfterTheHandle) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TONE, "doubling", {0x8030300u}, {}, double_colour), 0u);
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TONE, "adding", {0x8030300u}, {}, add_one), 0u);
  KtShader tone = Make(KI_SHADER_CLASS_POSTPROCESS, "tone");
  const std::vector<float> before = {0.1f, 0.2f, 0.3f, 1, 2, 3, 0, 0, 0, 5, 5, 5};
  KtScreenBuffer b = Buffer(2, 2, before);
  ASSERT_EQ(Run(tone, b), 0u);  // no list: nothing changes
  std::vector<float> after(12);
  for (KtNat32 y = 0; y < 2; ++y) KiScreenBufferGetScanRGBFloat(b, y, &after[y * 6]);
  // Exact comparison is right here, as the floats must come back untouched.
  EXPECT_EQ(after, before);

  KtShader pair[2] = {Make(KI_SHADER_CLASS_TONE, "doubling"), Make(KI_SHADER_CLASS_TONE, "adding")};
  KtShaderRef list = KiShaderListCreate(2, pair);
  lists_.push_back(list);
  const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, list);
  ASSERT_EQ(KiShaderSetArg(tone, "tone list", &cell), 0u);
  ASSERT_EQ(Run(tone, b), 0u);
  for (KtNat32 y = 0; y < 2; ++y) KiScreenBufferGetScanRGBFloat(b, y, &after[y * 6]);
  // The list's own order is looked up, not assumed. The handle is only the head; the first shader
  // to run hangs on the node after it. The two orders give 2x + 1 and 2x + 2, so every one of the
  // 12 values tells them apart.
  const bool doubling_first = list->next->shader == pair[0];
  for (size_t i = 0; i < 12; ++i)
    EXPECT_FLOAT_EQ(after[i], doubling_first ? before[i] * 2 + 1 : (before[i] + 1) * 2) << i;
}

// The display log luminance the curve gives world log luminance B.
double Display(const std::vector<KtToneCurvePiece> &c, double b) {
  // Picks the last piece that starts at or below b. The pieces must be in ascending order and
  // there must be at least one. A b below the first start uses the first piece, and one past the
  // end extends the last. Both logs are natural.
  size_t i = 0;
  while (i + 1 < c.size() && c[i + 1].start <= b) ++i;
  return c[i].slope * b + c[i].intercept;
}

// Result of one run. Rows that still hold -99 were not written by the shader.
struct CeilingRun {
  KtStatus status;
  std::vector<KtToneCurvePiece> curve;
};

class CeilingTest : public ToneTest {
 protected:
  CeilingRun Curve(KtScreenBuffer b, KtNat32 method, KtNat32 intervals, float bias = 0.5f) {
    KtShader s = Make(KI_SHADER_CLASS_POSTPROCESS, "tone linear ceiling");
    // The shader is given the raw address of this vector's storage. Returning r keeps that
    // storage, as a move hands over the array, but the shader must not run again once the caller's
    // CeilingRun is gone.
    CeilingRun r{0, std::vector<KtToneCurvePiece>(intervals, KtToneCurvePiece{-99, -99, -99})};
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, r.curve.data());
    KtToneParameterFunc set = Function(s, "tone parameter set");
    EXPECT_EQ(set(s, "polynomial function", &cell), 0u);
    cell = kv_cell_nat32(intervals);
    EXPECT_EQ(set(s, "interval count", &cell), 0u);
    // The enumeration refuses other values; data restored from elsewhere may hold one.
    cell = kv_cell_enum(method);
    // Methods above 2 are written straight into the shader's argument slot, past the check in
    // KiShaderSetArg. Index 6 must stay the position of "method" among the registered arguments.
    if (method <= 2)
      EXPECT_EQ(KiShaderSetArg(s, "method", &cell), 0u);
    else
      KvShaderGetData(s)->args[6] = cell;
    cell = kv_cell_float(bias);
    EXPECT_EQ(KiShaderSetArg(s, "bias", &cell), 0u);
    r.status = Run(s, b);
    return r;
  }
  // Greys log-uniform over decades, squared in the exponent (dark-heavy).
  KtScreenBuffer Wide(double lo_exp, double hi_exp) {
    std::vector<double> l;
    for (int i = 0; i < 64 * 48; ++i) {
      // Dividing by one less than the pixel count makes t run from 0 to exactly 1, so both end
      // exponents occur. For Wide(-3, 4), t = 0.5 gives 10^-1.25, about 0.056, so half the pixels
      // lie below that in a range reaching 10000.
      const double t = double(i) / (64 * 48 - 1);
      l.push_back(std::pow(10.0, lo_exp + (hi_exp - lo_exp) * t * t));
    }
    return WorldBuffer(64, 48, l);
  }
};

TEST_F(CeilingTest, RegisteredArgumentsAndParameterFunctions) {
  KtShader s = Make(KI_SHADER_CLASS_POSTPROCESS, "tone linear ceiling");
  EXPECT_EQ(FloatArg(s, "min display luminance"), 3.0f);
  EXPECT_EQ(FloatArg(s, "max display luminance"), 100.0f);
  EXPECT_EQ(FloatArg(s, "bias"), 0.5f);
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(s, "interval count", &cell), 0u);
  EXPECT_EQ(cell.value.n32, 100u);
  ASSERT_EQ(KiShaderGetArg(s, "method", &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  KtToneParameterFunc get = Function(s, "tone parameter get");
  ASSERT_EQ(get(s, "coeff count", &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_NAT32));
  // Two coefficients, matching the slope and intercept of a KtToneCurvePiece.
  EXPECT_EQ(cell.value.n32, 2u);
  EXPECT_EQ(get(s, "interval count", &cell), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(Function(s, "tone parameter set")(s, "bias", &cell), KI_STATUS_NOT_SUPPORTED);
}

TEST_F(CeilingTest, CurvesAreMonotoneContinuousAndCeiled) {
  KtScreenBuffer b = Wide(-3, 4);
  for (KtNat32 method : {0u, 1u, 2u}) {
    const CeilingRun r = Curve(b, method, 32);
    ASSERT_EQ(r.status, 0u) << method;
    // Pieces store only their start, so the width comes from the first two; the loop then checks
    // that all the others share it.
    const double step = r.curve[1].start - r.curve[0].start;
    for (size_t i = 0; i < r.curve.size(); ++i) {
      const KtToneCurvePiece &p = r.curve[i];
      EXPECT_GE(p.slope, -1e-12) << method << " piece " << i;
      // Only method 1 is held to the linear ceiling. The 0.02 is an allowance over slope 1.
      if (method == 1) {
        EXPECT_LE(p.slope, 1.0 + 0.02) << "piece " << i;  // never steeper than linear
      }
      if (i + 1 < r.curve.size()) {
        EXPECT_NEAR(r.curve[i + 1].start - p.start, step, 1e-9);
        // Continuity: this piece at its end and the next piece at its start must give the same
        // display value at the shared point.
        const double end = p.slope * r.curve[i + 1].start + p.intercept;
        const double next = r.curve[i + 1].slope * r.curve[i + 1].start + r.curve[i + 1].intercept;
        EXPECT_NEAR(end, next, 1e-9) << method << " piece " << i;
      }
    }
    EXPECT_NEAR(Display(r.curve, r.curve[0].start), std::log(3.0), 1e-9);
    // The end of the last piece isn't stored, so it is its start plus one width. The curve must
    // run from the log of 3, the default minimum display luminance, to the log of 100, the default
    // maximum.
    const double top = r.curve.back().start + step;
    EXPECT_NEAR(r.curve.back().slope * top + r.curve.back().intercept, std::log(100.0), 1e-9);
  }
  // Method 0 equalises: display log luminance of the pixels is uniform
  // over the display range (Kolmogorov-Smirnov distance ≤ 2/√bins).
  const KtNat32 bins = 64;
  const CeilingRun r = Curve(b, 0, bins);
  std::vector<double> u;
  for (int i = 0; i < 64 * 48; ++i) {
    // Rebuilds the pixels of Wide(-3, 4), with 7 as the span of the exponents. The size and
    // formula must stay in step with Wide.
    const double t = double(i) / (64 * 48 - 1), world = std::pow(10.0, -3 + 7 * t * t);
    // Scaled so that the display's log range becomes 0 to 1, where an equalised image is uniform.
    u.push_back((Display(r.curve, std::log(world)) - std::log(3.0)) / (std::log(100.0) - std::log(3.0)));
  }
  std::sort(u.begin(), u.end());
  double ks = 0;
  // The empirical distribution jumps at each sorted value, so both sides of the jump, i / n and (i
  // + 1) / n, are compared with it. For 64 bins the limit is 2 / 8 = 0.25.
  for (size_t i = 0; i < u.size(); ++i)
    ks = std::max({ks, std::fabs(double(i + 1) / u.size() - u[i]), std::fabs(double(i) / u.size() - u[i])});
  EXPECT_LE(ks, 2 / std::sqrt(double(bins)));
}

// The table's owner gives its rows with it through the setter; a count
// raised past them later (as bytecode or a file may set it) is refused with
// its diagnostic and nothing is written; a count within them writes that
// many rows and no more.
TEST_F(CeilingTest, ACountPastTheRowsItsOwnerGaveIsRefused) {
  velum_test::DiagnosticRecorder recorder;
  KtScreenBuffer b = Wide(-3, 4);
  KtShader s = Make(KI_SHADER_CLASS_POSTPROCESS, "tone linear ceiling");
  KtToneParameterFunc set = Function(s, "tone parameter set");
  const KtToneCurvePiece untouched{-99, -99, -99};
  std::vector<KtToneCurvePiece> table(16, untouched);
  // The setter must learn the table's 16 rows whichever of the two values arrives first.
  for (bool count_first : {false, true}) {
    SCOPED_TRACE(count_first ? "count given first" : "table given first");
    KtData pointer = kv_cell_pointer(KI_TYPE_GENERIC_PTR, table.data()), rows = kv_cell_nat32(16);
    if (count_first) {
      ASSERT_EQ(set(s, "interval count", &rows), 0u);
    }
    ASSERT_EQ(set(s, "polynomial function", &pointer), 0u);
    if (!count_first) {
      ASSERT_EQ(set(s, "interval count", &rows), 0u);
    }
    KtData more = kv_cell_nat32(64);
    // Set as a plain argument, not through the setter, so the row limit stays at 16 while the
    // count says 64. Writing 64 rows would run past the end of the vector.
    ASSERT_EQ(KiShaderSetArg(s, "interval count", &more), 0u);
    EXPECT_EQ(Run(s, b), KI_STATUS_BAD_ARGUMENT);
    const auto refused = recorder.With(KV_SP_MSG_INTERVALS_PAST_TABLE);
    ASSERT_EQ(refused.size(), 1u);
    // The diagnostic carries the count asked for, then the rows available.
    EXPECT_EQ(refused[0].Nat(0), 64u);
    EXPECT_EQ(refused[0].Nat(1), 16u);
    for (const KtToneCurvePiece &p : table) EXPECT_EQ(p.slope, -99.0);
    // The recorded diagnostics are shared and pile up, so they're cleared for the empty check
    // below and for the count of one in the next pass.
    velum_test::DiagnosticRecorder::Seen().clear();

    KtData fewer = kv_cell_nat32(8);
    ASSERT_EQ(KiShaderSetArg(s, "interval count", &fewer), 0u);
    EXPECT_EQ(Run(s, b), 0u);
    EXPECT_TRUE(recorder.With(KV_SP_MSG_INTERVALS_PAST_TABLE).empty());
    // Checks both directions at once: rows 0 to 7 must be written and rows 8 to 15 must not. A
    // real slope is never negative, so -99 can't be mistaken for one.
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].slope == -99.0, i >= 8) << "row " << i;
    table.assign(16, untouched);
  }
}

TEST_F(CeilingTest, NarrowRangeFallsBackAndUnknownMethodFails) {
  velum_test::DiagnosticRecorder recorder;
  // Two decades' world range fits the display's 3 … 100: slope 1 everywhere.
  CeilingRun r = Curve(Wide(0.5, 1.5), 1, 20);
  ASSERT_EQ(r.status, 0u);
  for (const KtToneCurvePiece &p : r.curve) EXPECT_NEAR(p.slope, 1.0, 1e-9);
  EXPECT_EQ(recorder.With(KV_SP_MSG_RANGE_FITS).size(), 1u);

  // An unknown method is a failure with its diagnostic, and writes nothing.
  r = Curve(Wide(-3, 4), 7, 20);
  EXPECT_EQ(r.status, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(KV_SP_MSG_UNKNOWN_METHOD).size(), 1u);
  for (const KtToneCurvePiece &p : r.curve) EXPECT_EQ(p.slope, -99.0);

  // One interval: no output and no failure.
  r = Curve(Wide(-3, 4), 1, 1);
  // Status 0 therefore doesn't prove that the table was filled; with one interval it keeps its old
  // contents.
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.curve[0].slope, -99.0);

  // Both world bounds above every pixel: nothing counted, so no
  // distribution to map through; the linear fallback then finds no pixel
  // in range either: a failure and no output.
  KtShader s = Make(KI_SHADER_CLASS_POSTPROCESS, "tone linear ceiling");
  std::vector<KtToneCurvePiece> curve(16, KtToneCurvePiece{-99, -99, -99});
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, curve.data());
  ASSERT_EQ(KiShaderSetArg(s, "linear approximation", &cell), 0u);
  cell = kv_cell_nat32(16);
  ASSERT_EQ(KiShaderSetArg(s, "interval count", &cell), 0u);
  // The bounds of 1e9 and 2e9 lie far above the image, whose brightest pixel is 100.
  cell = kv_cell_float(1e9f);
  ASSERT_EQ(KiShaderSetArg(s, "min world luminance", &cell), 0u);
  cell = kv_cell_float(2e9f);
  ASSERT_EQ(KiShaderSetArg(s, "max world luminance", &cell), 0u);
  // This status differs from the bad argument returned for an unknown method, so a caller can tell
  // an image with nothing in range from a wrong setting.
  EXPECT_EQ(Run(s, Wide(-1, 2)), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(curve[0].slope, -99.0);
}

}  // namespace
