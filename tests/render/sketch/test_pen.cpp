// The "pen" post-process and stroke blitting: blit_stroke against its
// rules worked in the test (placement, clipping, the depth and intensity
// tests), the disc and Bezier pieces against their closed forms, the
// inked fraction of grey tiles against the acceptance probability
// 1 - (I/thr)^curve within a binomial interval, the same drawing from the
// same seed through the real shader, and the sizes that once overflowed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/npr.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ids.h"
#include "ki/random.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "render/npr/pen/pen.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// A w x h template of the given coverage, centred on (cx, cy).
struct Stamp {
  std::vector<KtFloat> mask;
  KtPenStroke stroke{};
  Stamp(KtInt32 w, KtInt32 h, KtNat32 cx, KtNat32 cy, std::vector<KtFloat> m) : mask(std::move(m)) {
    stroke = {w, h, cx, cy, mask.data()};
  }
};

TEST(BlitStroke, WritesTheTemplateWherePlacedAndClipsOnEverySide) {
  const KtInt32 W = 6, H = 5;
  std::vector<KtFloat> mask(9);
  for (int i = 0; i < 9; ++i) mask[size_t(i)] = 0.1f * KtFloat(i + 1);
  Stamp s(3, 3, 1, 1, mask);
  const KtFloat ink[3] = {1, 0.5f, 0.25f};
  for (KtInt32 x : {-2, -1, 0, 2, 5, 6, 7})
    for (KtInt32 y : {-2, -1, 0, 2, 4, 5, 6}) {
      std::vector<KtFloat> rgba(size_t(W * H * 4), 0.0f);
      blit_stroke(rgba.data(), nullptr, nullptr, nullptr, 0, x, y, W, H, &s.stroke, 1.0f, 1.0f, ink, nullptr, 0);
      for (KtInt32 py = 0; py < H; ++py)
        for (KtInt32 px = 0; px < W; ++px) {
          const KtInt32 i = px - x + 1, j = py - y + 1;
          const KtFloat e = (i >= 0 && i < 3 && j >= 0 && j < 3) ? mask[size_t(j * 3 + i)] : 0.0f;
          const KtFloat *p = &rgba[size_t(py * W + px) * 4];
          EXPECT_FLOAT_EQ(p[0], e) << x << "," << y << " at " << px << "," << py;
          EXPECT_FLOAT_EQ(p[1], 0.5f * e);
          EXPECT_FLOAT_EQ(p[3], e);
        }
    }
}

// Over a depth ramp only the pixels the rule lets through change, and each
// gets depth / c * 1.001; the intensity mask makes a second stamp a no-op.
TEST(BlitStroke, DepthRuleAndIntensityMaskAsStated) {
  const KtInt32 W = 8, H = 8;
  std::vector<KtFloat> mask(size_t(W * H));
  for (KtInt32 i = 0; i < W * H; ++i) mask[size_t(i)] = (i % 7) * 0.15f;  // 0 and 0.0.. never paint
  Stamp s(W, H, 0, 0, mask);
  std::vector<KtFloat> depth(size_t(W * H)), before;
  for (KtInt32 i = 0; i < W * H; ++i) depth[size_t(i)] = 2.0f + 0.1f * KtFloat(i);
  before = depth;
  std::vector<KtFloat> rgba(size_t(W * H * 4), 0.0f), intensity(size_t(W * H), 0.0f);
  const KtFloat ink[3] = {1, 1, 1}, stroke_depth = 5.0f;
  blit_stroke(rgba.data(), nullptr, depth.data(), intensity.data(), stroke_depth, 0, 0, W, H, &s.stroke, 0.8f, 1, ink,
              nullptr, 0.5f);
  for (KtInt32 i = 0; i < W * H; ++i) {
    const KtFloat c = mask[size_t(i)], e = c * (0.8f * 0.5f);
    const bool pass = c > 0.001f && before[size_t(i)] > stroke_depth && e > 0;
    EXPECT_FLOAT_EQ(depth[size_t(i)], pass ? stroke_depth / c * 1.001f : before[size_t(i)]) << i;
    EXPECT_FLOAT_EQ(rgba[size_t(i) * 4], pass ? e : 0.0f) << i;
  }
  // With an intensity buffer, the same stamp at the same place twice changes nothing.
  std::vector<KtFloat> twice(size_t(W * H * 4), 0.25f), strength(size_t(W * H), 0.0f);
  blit_stroke(twice.data(), nullptr, nullptr, strength.data(), 0, 3, 2, W, H, &s.stroke, 0.8f, 1, ink, nullptr, 0);
  const std::vector<KtFloat> once = twice;
  EXPECT_NE(once, std::vector<KtFloat>(size_t(W * H * 4), 0.25f));
  blit_stroke(twice.data(), nullptr, nullptr, strength.data(), 0, 3, 2, W, H, &s.stroke, 0.8f, 1, ink, nullptr, 0);
  EXPECT_EQ(twice, once);
  // The stated case: 5.0 held, 6.0 leaves it, 4.0 at coverage 0.5 writes 8.008.
  Stamp half(1, 1, 0, 0, {0.5f});
  KtFloat z = 5.0f, px[4] = {0, 0, 0, 0};
  blit_stroke(px, nullptr, &z, nullptr, 6.0f, 0, 0, 1, 1, &half.stroke, 1, 1, ink, nullptr, 0);
  EXPECT_EQ(z, 5.0f);
  blit_stroke(px, nullptr, &z, nullptr, 4.0f, 0, 0, 1, 1, &half.stroke, 1, 1, ink, nullptr, 0);
  EXPECT_FLOAT_EQ(z, 8.008f);
  // An alpha buffer that shows nothing keeps the pixel.
  const KtFloat clear = 0.0005f;
  KtFloat q[4] = {0, 0, 0, 0};
  blit_stroke(q, &clear, nullptr, nullptr, 0, 0, 0, 1, 1, &half.stroke, 1, 1, ink, nullptr, 0);
  EXPECT_EQ(q[0], 0.0f);
}

TEST(PenPieces, DiscsAndBezierAsTheirClosedForms) {
  std::vector<unsigned char> b(25, 0);
  draw_circle(2, 2, 1, 5, 5, b.data());
  const unsigned char plus[25] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(b.data(), plus, 25));
  std::fill(b.begin(), b.end(), 0);
  draw_circle(2, 2, 2, 5, 5, b.data());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b[size_t(y * 5 + x)], ((x == 0 || x == 4) && (y == 0 || y == 4)) ? 0 : 1);
  // Clipped at every side, nothing written outside.
  std::vector<unsigned char> c(9, 0);
  draw_circle(0, 0, 3, 3, 3, c.data());
  draw_span(-5, 10, 7, 3, 3, c.data());
  EXPECT_EQ(c, std::vector<unsigned char>(9, 1));
  const KtFloat P0[3] = {0, 0, 0}, P1[3] = {1, 2, 0}, P2[3] = {3, 2, 0}, P3[3] = {4, 0, 0};
  KtFloat out[3];
  eval_bezier(P0, P1, P2, 0.5f, P3, out);
  EXPECT_FLOAT_EQ(out[0], 2.0f);
  EXPECT_FLOAT_EQ(out[1], 1.5f);
}

// Templates of huge strokes stay within the cap; subdivision 0 paints nothing.
TEST(PenPieces, TemplateSizesAreCapped) {
  KtRandomGenerator g = KiRandomGeneratorCreate();
  ASSERT_NE(g, nullptr);
  KiRandomGeneratorInitialise(1, g);
  KtPenStroke t[2]{};
  const KvPenShape huge = {1, 20, 3e9f, 0.2f, 1e9f, 45, 16, 20};
  kv_np_pen_templates(huge, t, 2, g);
  for (const KtPenStroke &s : t) {
    ASSERT_NE(s.mask, nullptr);
    EXPECT_LE(s.width, (kv_np_pen_max_side + 2 * kv_np_pen_max_radius) / 16 + 1);
    EXPECT_LE(s.height, (kv_np_pen_max_side + 2 * kv_np_pen_max_radius) / 16 + 1);
  }
  kv_np_pen_free_templates(t, 2);
  const KvPenShape flat = {1, 20, 10, 0.2f, 2, 45, 4, 0};
  kv_np_pen_templates(flat, t, 1, g);
  ASSERT_NE(t[0].mask, nullptr);
  for (KtInt32 i = 0; i < t[0].width * t[0].height; ++i) EXPECT_EQ(t[0].mask[i], 0.0f);
  kv_np_pen_free_templates(t, 1);
  KiRandomGeneratorDestroy(g);
}

// On tiles of grey I, one-pixel dots ink a pixel with probability
// 1 - (1 - p / n)^S for S samples over n pixels, p = 1 - (I / thr)^curve.
TEST(PenDensity, InkedFractionFollowsTheAcceptanceCurve) {
  const KtNat32 tile = 64, tiles = 8, W = tile * tiles, H = tile;
  const KtFloat thr = 0.9f, curve = 1.7f;
  std::vector<KtFloat> colour(size_t(W) * H * 4, 1.0f), canvas(size_t(W) * H * 4, 0.0f);
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) {
      const KtFloat I = 0.1f * KtFloat(x / tile);
      for (int k = 0; k < 3; ++k) colour[(size_t(y) * W + x) * 4 + size_t(k)] = I;
    }
  Stamp dot(1, 1, 0, 0, {1.0f});
  const KtFloat ink[3] = {1, 1, 1};
  const KtNat32 S = W * H / 2;
  KvPenInk run{};
  run.source = colour.data(), run.threshold = thr, run.curve = curve, run.contrast = 0, run.transparency = 0;
  run.canvas = canvas.data(), run.W = W, run.H = H, run.templates = &dot.stroke, run.template_count = 1;
  run.samples = S, run.stroke_colour = ink;
  KtRandomGenerator g = KiRandomGeneratorCreate();
  ASSERT_NE(g, nullptr);
  KiRandomGeneratorInitialise(7, g);
  ASSERT_EQ(pen_and_ink(run, g), 1);
  KiRandomGeneratorDestroy(g);
  const double n = double(W) * H;
  for (KtNat32 t = 0; t < tiles; ++t) {
    const double I = double(0.1f * KtFloat(t));
    const double p = I < thr ? 1 - std::pow(I / thr, curve) : 0;
    const double q = 1 - std::pow(1 - p / n, S);
    size_t inked = 0;
    for (KtNat32 y = 0; y < H; ++y)
      for (KtNat32 x = t * tile; x < (t + 1) * tile; ++x) inked += canvas[(size_t(y) * W + x) * 4 + 3] > 0.5f;
    const double m = double(tile) * tile, f = double(inked) / m;
    const double sigma = std::sqrt(q * (1 - q) / m);
    EXPECT_NEAR(f, q, 3.29 * sigma + 1e-9) << "tile " << t << " I " << I;  // 99.9 %
  }
}

class PenShaderTest : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    KiPostprocessListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 1);
    KiScreenBufferSet(nullptr);
    if (buffer_) KiScreenBufferDestroy(buffer_);
    WholeEngineTest::TearDown();
  }
  // A w x h RGBA buffer holding a horizontal grey ramp, made current.
  void Ramp(KtNat32 w, KtNat32 h) {
    buffer_ = KiScreenBufferCreate();
    ASSERT_NE(buffer_, nullptr);
    KtNat32 size[2] = {w, h};
    KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA), 0u);
    std::vector<KtFloat> row(size_t(w) * 4);
    for (KtNat32 x = 0; x < w; ++x) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = KtFloat(x) / KtFloat(w), row[4 * x + 3] = 1;
    for (KtNat32 y = 0; y < h; ++y) ASSERT_EQ(KiScreenBufferSetScanRGBAFloat(buffer_, y, row.data()), 0u);
    ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
    w_ = w, h_ = h;
  }
  KtShader Pen(KtInt32 seed) {
    KtShader pen = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "pen");
    EXPECT_NE(pen, nullptr);
    KtData c = kv_cell_int32(seed);
    EXPECT_EQ(KiShaderSetArg(pen, "seed", &c), 0u);
    c = kv_cell_int32(400);
    EXPECT_EQ(KiShaderSetArg(pen, "count", &c), 0u);
    return pen;
  }
  // Runs one pen over a fresh ramp; the output's RGBA rows.
  std::vector<KtFloat> Draw(KtShader pen, KtStatus *status = nullptr) {
    KiPostprocessListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 1);
    KiScreenBufferSet(nullptr);
    if (buffer_) KiScreenBufferDestroy(buffer_);
    Ramp(64, 48);
    list_ = KiShaderListCreate(1, &pen);
    EXPECT_EQ(KiPostprocessListSet(list_), 0u);
    const KtStatus s = KiExecute(KI_EXECUTE_POSTPROCESS);
    if (status) *status = s;
    else EXPECT_EQ(s, 0u);
    std::vector<KtFloat> out(size_t(w_) * h_ * 4);
    for (KtNat32 y = 0; y < h_; ++y) EXPECT_EQ(KiScreenBufferGetScanRGBAFloat(buffer_, y, &out[size_t(y) * w_ * 4]), 0u);
    return out;
  }
  KtScreenBuffer buffer_ = nullptr;
  KtShaderRef list_ = nullptr;
  KtNat32 w_ = 0, h_ = 0;
};

TEST_F(PenShaderTest, EqualSeedsGiveEqualDrawingsAndOthersDiffer) {
  const std::vector<KtFloat> a = Draw(Pen(3)), b = Draw(Pen(3)), c = Draw(Pen(4));
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(KtFloat)));
  EXPECT_NE(a, c);
  // Strokes cover the dark half of the ramp more than the bright half.
  size_t left = 0, right = 0;
  for (size_t i = 0; i < a.size(); i += 4) (((i / 4) % w_) < w_ / 2 ? left : right) += a[i + 3] > 0;
  EXPECT_GT(left, 100u);
  EXPECT_GT(left, right);
  // The shared generator is left as it was: its next draw is unchanged by a run.
  KiRandomInitialise(11);
  const KtFloat first = KiRandomFloat();
  KiRandomInitialise(11);
  Draw(Pen(5));
  EXPECT_EQ(KiRandomFloat(), first);
}

TEST_F(PenShaderTest, NoTemplatesGiveTheBackgroundAndBadQualityIsRefused) {
  KtShader pen = Pen(1);
  KtData c = kv_cell_int32(0);
  ASSERT_EQ(KiShaderSetArg(pen, "stroke count", &c), 0u);
  const std::vector<KtFloat> out = Draw(pen);
  for (size_t i = 0; i < out.size(); i += 4) {
    ASSERT_EQ(out[i], 1.0f);
    ASSERT_EQ(out[i + 3], 0.0f);
  }
  // A quality under 1 is out of the argument's range.
  pen = Pen(1);
  c = kv_cell_int32(0);
  EXPECT_NE(KiShaderSetArg(pen, "stroke quality", &c), 0u);
  c = kv_cell_int32(-5);
  EXPECT_NE(KiShaderSetArg(pen, "count", &c), 0u);
  KiShaderDestroy(pen);
}

}  // namespace
