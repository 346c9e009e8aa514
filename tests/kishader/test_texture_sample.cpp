// Texture samples at the calling thread's s and t: the coordinate wrap,
// point samples of every kind against the texels themselves, channel
// expansion, gamma only on 8-bit kinds, the bilinear grid reads and the
// level blend against a transcription in double, and the answers of
// unlinked, purged and unknown textures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "kishader/environment/environment_map.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/program_run.h"
#include "system/kit/cells.h"

namespace {

constexpr KtFloat kSampleByte = 0.003921569f;

class TextureSampleTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    Mode(true);
  }
  void Mode(bool table) {
    KtData mode = kv_cell_word(KI_TYPE_BITFIELD, table ? 0xF7Fu : 0xF7Eu);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_AA_MODE, &mode), 0u);
  }
  static std::vector<KtNat8> Noise(size_t count, uint64_t x = 7) {
    std::vector<KtNat8> p(count);
    for (auto &v : p) v = KtNat8((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 40);
    return p;
  }
  static KtTexture *Make(const void *pixels, bool floats, KtNat32 n, KtNat32 w, KtNat32 h, double power = 1.0) {
    return kv_si_create_texture_map(0, nullptr, pixels, floats ? 3 : 2, n, (floats ? 32 : 8) * n, w, h, 0, power,
                                    nullptr, 0, nullptr, nullptr);
  }
  static std::array<KtFloat, 4> Point(KtTexture *t, KtFloat s, KtFloat u, KtNat32 count = 4, KtStatus *status = nullptr) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    EXPECT_NE(g, nullptr);
    g->s = s, g->t = u;
    std::array<KtFloat, 4> v{-1, -1, -1, -1};
    const KtStatus st = KiTextureSamplePoint(v.data(), count, t);
    if (status) *status = st;
    else EXPECT_EQ(st, 0u);
    return v;
  }
};

TEST_F(TextureSampleTest, CoordinatesWrap) {
  struct Case {
    KtFloat u, wrapped;
  };
  for (const Case &c : {Case{1.0f, 0.0f}, Case{0.9999999f, 0.0f}, Case{-0.25f, 0.75f}, Case{-2.0f, 0.0f},
                        Case{2.5f, 0.5f}, Case{NAN, 0.0f}, Case{INFINITY, 0.0f}, Case{0.3f, 0.3f}})
    EXPECT_FLOAT_EQ(kv_si_texture_wrap(c.u), c.wrapped) << c.u;
}

// Every kind's point sample is its texel: bytes as b x (1/255) held as a
// float, floats as they are; s = 1 reads column 0 and -0.25 reads 0.75.
TEST_F(TextureSampleTest, PointSamplesAreTheTexels) {
  constexpr KtNat32 w = 8, h = 4, n = 4;
  const std::vector<KtNat8> bytes = Noise(w * h * n);
  std::vector<KtFloat> floats(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) floats[i] = bytes[i] / 16.0f;
  struct Run {
    bool table, floats, tiled;
  };
  for (const Run &r : {Run{false, false, false}, Run{true, false, false}, Run{false, true, false},
                       Run{true, true, false}, Run{true, false, true}, Run{true, true, true}}) {
    Mode(r.table);
    KtData all = kv_cell_boolean(r.tiled ? 1 : 0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TILE_ALL, &all), 0u);
    KtTexture *t = Make(r.floats ? static_cast<const void *>(floats.data()) : bytes.data(), r.floats, n, w, h);
    ASSERT_NE(t, nullptr);
    SCOPED_TRACE(::testing::Message() << "kind " << t->kind);
    struct Probe {
      KtFloat s, u;
      KtNat32 x, y;
    };
    for (const Probe &p : {Probe{0.3f, 0.6f, 2, 2}, Probe{1.0f, 0.1f, 0, 0}, Probe{0.9999999f, 0.3f, 0, 1},
                           Probe{-0.25f, -0.25f, 6, 3}, Probe{0.99f, 0.99f, 7, 3}}) {
      const std::array<KtFloat, 4> v = Point(t, p.s, p.u);
      for (KtNat32 k = 0; k < n; ++k) {
        const size_t at = (p.y * w + p.x) * n + k;
        EXPECT_EQ(v[k], r.floats ? floats[at] : KtFloat(bytes[at]) * kSampleByte) << p.s << " " << p.u << " " << k;
      }
    }
    EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  }
}

TEST_F(TextureSampleTest, ChannelsExpand) {
  const std::vector<KtNat8> grey = {51, 102}, rgb = {10, 20, 30, 40, 50, 60}, rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  KtTexture *g = Make(grey.data(), false, 1, 2, 1), *c = Make(rgb.data(), false, 3, 2, 1),
            *a = Make(rgba.data(), false, 4, 2, 1);
  ASSERT_TRUE(g && c && a);
  const KtFloat G = 51 * kSampleByte;
  EXPECT_EQ(Point(g, 0.1f, 0.5f, 4), (std::array<KtFloat, 4>{G, G, G, 1}));
  EXPECT_EQ(Point(g, 0.1f, 0.5f, 3), (std::array<KtFloat, 4>{G, G, G, -1}));
  EXPECT_EQ(Point(c, 0.1f, 0.5f, 4), (std::array<KtFloat, 4>{10 * kSampleByte, 20 * kSampleByte, 30 * kSampleByte, 1}));
  EXPECT_EQ(Point(a, 0.1f, 0.5f, 3), (std::array<KtFloat, 4>{1 * kSampleByte, 2 * kSampleByte, 3 * kSampleByte, -1}));
  EXPECT_EQ(Point(a, 0.6f, 0.5f, 1), (std::array<KtFloat, 4>{5 * kSampleByte, -1, -1, -1}));
  // A count the samplers do not serve: nothing and a status; a kind that
  // does not exist: zeros and a status.
  KtStatus status = 0;
  EXPECT_EQ(Point(c, 0.1f, 0.5f, 2, &status), (std::array<KtFloat, 4>{-1, -1, -1, -1}));
  EXPECT_EQ(status, KI_STATUS_BAD_ARGUMENT);
  const KtNat32 kind = c->kind;
  c->kind = 4;
  EXPECT_EQ(Point(c, 0.1f, 0.5f, 3, &status), (std::array<KtFloat, 4>{0, 0, 0, -1}));
  EXPECT_EQ(status, KI_STATUS_BAD_ARGUMENT);
  c->kind = kind;
  // A null texture: zeros and 0.
  EXPECT_EQ(Point(nullptr, 0.1f, 0.5f, 4), (std::array<KtFloat, 4>{0, 0, 0, 0}));
  for (KtTexture *t : {g, c, a}) EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

// Gamma raises r, g and b of 8-bit kinds at sampling (never alpha; float
// kinds took it when built) and
// is not applied while bump maps sample.
TEST_F(TextureSampleTest, GammaOnlyForBytes) {
  const std::vector<KtNat8> rgba = {100, 150, 200, 50};
  const std::vector<KtFloat> floats = {0.25f, 0.5f, 0.75f, 0.5f};
  for (bool table : {false, true}) {
    Mode(table);
    KtTexture *b = Make(rgba.data(), false, 4, 1, 1, 2.2), *f = Make(floats.data(), true, 4, 1, 1, 2.2);
    ASSERT_TRUE(b && f);
    const std::array<KtFloat, 4> v = Point(b, 0.5f, 0.5f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], KtFloat(std::pow(double(rgba[k] * kSampleByte), 2.2))) << k;
    EXPECT_EQ(v[3], 50 * kSampleByte);
    // Float pixels took the power as they were read; sampling adds none.
    const std::array<KtFloat, 4> fv = Point(f, 0.5f, 0.5f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(fv[k], KtFloat(std::pow(double(floats[k]), 2.2))) << k;
    EXPECT_EQ(fv[3], 0.5f);
    auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    ASSERT_NE(c, nullptr);
    c->bump_sampling_word = 1;
    EXPECT_EQ(Point(b, 0.5f, 0.5f)[0], 100 * kSampleByte);
    c->bump_sampling_word = 0;
    // Within the tolerance there is no gamma.
    KtTexture *near = Make(rgba.data(), false, 4, 1, 1, 1.0001);
    ASSERT_NE(near, nullptr);
    EXPECT_EQ(Point(near, 0.5f, 0.5f)[0], 100 * kSampleByte);
    for (KtTexture *t : {b, f, near}) EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  }
}

// The bilinear reads against a transcription of their formula in double:
// no half-texel offset, the last column and row wrap to the first.
TEST_F(TextureSampleTest, BilinearAndLevelBlend) {
  constexpr KtNat32 W = 5, H = 3, n = 3;
  const std::vector<KtNat8> bytes = Noise(W * H * n, 11);
  std::vector<KtFloat> floats(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) floats[i] = bytes[i] * 0.01f;
  auto expected = [&](auto *d, double s, double t, KtNat32 c) {
    const double x = s * W, y = t * H;
    const KtNat32 i = KtNat32(x), j = KtNat32(y), i1 = (i + 1) % W, j1 = (j + 1) % H;
    const double fx = x - i, fy = y - j;
    const auto v = [&](KtNat32 a, KtNat32 b) { return double(d[(a + W * b) * n + c]); };
    return (1 - fy) * ((1 - fx) * v(i, j) + fx * v(i1, j)) + fy * ((1 - fx) * v(i, j1) + fx * v(i1, j1));
  };
  uint64_t x = 5;
  auto next = [&] { return KtFloat(double((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 17) / 2147483648.0); };
  for (int i = 0; i < 200; ++i) {
    const KtFloat s = next(), t = next();
    KtFloat b[3], f[3], one[1];
    calculate_tex_colour(W, H, s, t, n, bytes.data(), b);
    calculate_tex_hdri_colour(W, H, s, t, n, floats.data(), f);
    calculate_tex_float(W, H, s, t, n, bytes.data(), one);
    for (KtNat32 c = 0; c < n; ++c) {
      ASSERT_NEAR(b[c], expected(bytes.data(), s, t, c), 1e-3) << s << " " << t;
      ASSERT_NEAR(f[c], expected(floats.data(), s, t, c), 1e-5) << s << " " << t;
    }
    ASSERT_NEAR(one[0], expected(bytes.data(), s, t, 0), 1e-3);
  }
  // The level blend: A + (B - A) f between a 1 x 1 level and the 2 x 2 pixels.
  Mode(false);
  const std::vector<KtNat8> quad = {0, 0, 0, 100, 100, 100, 200, 200, 200, 40, 40, 40};
  KtTexture *t = Make(quad.data(), false, 3, 2, 2);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->level_count, 1u);
  const KtFloat mean = KtFloat(static_cast<const KtNat8 *>(t->levels[0])[0]);
  KtFloat v[4];
  find_square_colour(4, t, KvSiLevelParameters{1.0f, 0.25f, 0, 1, 1}, 0.0f, 0.0f, v);
  EXPECT_NEAR(v[0], (mean + (0 - mean) * 0.25f) * kSampleByte, 1e-6);
  EXPECT_EQ(v[3], 1.0f);
  find_square_colour(1, t, KvSiLevelParameters{1.0f, 0.0f, 1, 2, 2}, 0.5f, 0.0f, v);  // the pixels themselves
  EXPECT_NEAR(v[0], 100 * kSampleByte, 1e-6);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

// Unlinked textures answer their average; purged ones that cannot be
// rebuilt answer the default texture colour, and say so.
TEST_F(TextureSampleTest, UnlinkedAndFailedTextures) {
  const std::vector<KtNat8> rgb = {30, 60, 90, 90, 120, 150};
  KtTexture *t = Make(rgb.data(), false, 3, 2, 1);
  ASSERT_NE(t, nullptr);
  t->unlinked = 1;
  KtStatus status = 0;
  const std::array<KtFloat, 4> avg = Point(t, 0.1f, 0.5f, 3, &status);
  EXPECT_EQ(status, KI_STATUS_BAD_ARGUMENT);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(avg[k], t->average_colour[k]);
  t->unlinked = 0;
  KtData colour = kv_cell(KI_TYPE_HPOINT);
  colour.value.f[0] = 0.1f, colour.value.f[1] = 0.2f, colour.value.f[2] = 0.3f, colour.value.f[3] = 0.4f;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_TO_IMAGE, &colour), 0u);
  t->purged = 1, t->flags = 1;  // the last rebuild failed
  EXPECT_EQ(Point(t, 0.1f, 0.5f, 4, &status), (std::array<KtFloat, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(status, KI_STATUS_BAD_ARGUMENT);
  t->flags = 0;  // nothing to rebuild from: the rebuild fails now
  EXPECT_EQ(Point(t, 0.1f, 0.5f, 1, &status)[0], 0.1f);
  EXPECT_TRUE(KI_FAILED(status));
  EXPECT_EQ(t->flags & 1u, 1u);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}


// A count other than 1, 3 or 4 gets no values and a status, whatever the
// texture: four floats asked for five keep every one of theirs.
TEST_F(TextureSampleTest, OtherCountsWriteNothing) {
  const std::vector<KtNat8> rgb = {30, 60, 90, 90, 120, 150};
  KtTexture *t = Make(rgb.data(), false, 3, 2, 1);
  ASSERT_NE(t, nullptr);
  for (KtTexture *tex : {t, static_cast<KtTexture *>(nullptr)})
    for (KtNat32 count : {0u, 2u, 5u, 64u}) {
      std::array<KtFloat, 64> v;
      v.fill(-7.0f);
      EXPECT_EQ(KiTextureSamplePoint(v.data(), count, tex), KI_STATUS_BAD_ARGUMENT) << count;
      EXPECT_EQ(KiTextureSampleArea(v.data(), count, tex), KI_STATUS_BAD_ARGUMENT) << count;
      for (KtFloat x : v) ASSERT_EQ(x, -7.0f) << count;
    }
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

// From bytecode the values array must hold `count` floats: a program's
// one-float array asked for three stops at the call, four for four runs.
TEST_F(TextureSampleTest, ProgramsArraysMustHoldTheCount) {
  const struct {
    size_t floats;
    KtNat32 count;
    KtStatus status;
  } cases[] = {{1, 3, KI_STATUS_VM_FAILED}, {4, 4, KI_STATUS_OK}, {4, 5, KI_STATUS_VM_FAILED}};
  for (const auto &c : cases) {
    velum_test::OwnedProgram p = velum_test::OneFunctionProgram(
        {"KiTextureSamplePoint"},
        "prep_ncall\nlduniform 0\nldio_u4 2\npushnarg_sp\npushnarg_u4 " + std::to_string(c.count) +
            "\npushnarg_u4 0\nncall 0\nret 1",
        KI_TYPE_NAT32, {velum_test::FloatArrayUniform("v", std::vector<float>(c.floats, -7.0f))});
    ASSERT_TRUE(p);
    KtData result;
    EXPECT_EQ(velum_test::RunProgram(p.get(), &result), c.status) << c.count;
  }
}

}  // namespace

namespace {

// The integral of channel k of a w x h image (constant over each texel)
// over [x0, x1] x [y0, y1] in texel units.
double Integral(const std::vector<double> &p, KtNat32 w, KtNat32 h, KtNat32 n, KtNat32 k, double x0, double x1,
                double y0, double y1) {
  double sum = 0;
  for (KtNat32 y = KtNat32(y0); y < h && y < y1; ++y)
    for (KtNat32 x = KtNat32(x0); x < w && x < x1; ++x)
      sum += p[(y * w + x) * n + k] * std::max(0.0, std::min(x1, x + 1.0) - std::max(x0, double(x))) *
             std::max(0.0, std::min(y1, y + 1.0) - std::max(y0, double(y)));
  return sum;
}

// Rectangle sums over a table: means over random rectangles (whole
// texels when wider or taller than the threshold, exact corners
// otherwise) equal the brute-force means; one channel fills three values;
// the fourth is left unless the table has alpha.
TEST_F(TextureSampleTest, RectangleSumsMatchBruteForce) {
  constexpr KtNat32 w = 13, h = 9;
  for (KtNat32 n : {1u, 3u, 4u})
    for (bool floats : {false, true}) {
      SCOPED_TRACE(::testing::Message() << n << " channels, floats " << floats);
      const std::vector<KtNat8> bytes = Noise(w * h * n, 3 + n);
      std::vector<KtFloat> fl(bytes.size());
      std::vector<double> p(bytes.size());
      for (size_t i = 0; i < bytes.size(); ++i) fl[i] = bytes[i] / 32.0f, p[i] = floats ? fl[i] : bytes[i];
      KtTexture *t = Make(floats ? static_cast<const void *>(fl.data()) : bytes.data(), floats, n, w, h);
      ASSERT_NE(t, nullptr);
      uint64_t x = 17;
      auto next = [&] { return KtFloat(double((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 17) / 2147483648.0); };
      for (int i = 0; i < 150; ++i) {
        KtFloat a = next(), b = next(), c = next(), d = next();
        if (i % 3 == 0) b = std::min(1.0f, a + 0.05f * b), d = std::min(1.0f, c + 0.05f * d);  // sub-texel and small
        const KtFloat r[4] = {std::min(a, b), std::max(a, b), std::min(c, d), std::max(c, d)};
        const KtInt32 threshold = 2;
        const double X0 = double(r[0]) * w, X1 = double(r[1]) * w, Y0 = double(r[2]) * h, Y1 = double(r[3]) * h;
        const double c1 = std::min<double>(w, std::floor(X1) + 1), r1 = std::min<double>(h, std::floor(Y1) + 1);
        const bool whole = c1 - std::floor(X0) > threshold || r1 - std::floor(Y0) > threshold;
        const double x0 = whole ? std::floor(X0) : X0, x1 = whole ? c1 : X1;
        const double y0 = whole ? std::floor(Y0) : Y0, y1 = whole ? r1 : Y1;
        KtFloat v[4] = {-1, -1, -1, -1}, area = 0;
        t->area_colour_4(t, r, threshold, v, &area);
        ASSERT_NEAR(area, (x1 - x0) * (y1 - y0), 1e-4) << i;
        for (KtNat32 k = 0; k < 3; ++k) {
          const double e = Integral(p, w, h, n, n == 1 ? 0 : k, x0, x1, y0, y1);
          ASSERT_NEAR(v[k], e, 1e-4 * (1 + e)) << i << " " << k;
        }
        if (n == 4) EXPECT_NEAR(v[3], Integral(p, w, h, n, 3, x0, x1, y0, y1), 1e-2);
        else EXPECT_EQ(v[3], -1.0f);
        KtFloat one = -1, area1 = 0;
        t->area_colour_1(t, r, threshold, &one, &area1);
        ASSERT_NEAR(one, Integral(p, w, h, n, 0, x0, x1, y0, y1), 1e-4 * (1 + one));
      }
      EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
    }
}

// Tables whose channel totals pass 0x3FFFFFF take the integer members
// when control 0x5002E is 0; those count in eighths of a texel, exactly.
TEST_F(TextureSampleTest, IntegerMembersCountEighths) {
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TEXTURE_OPTION, &off), 0u);
  for (KtNat32 side : {512u, 540u}) {  // totals below and above 0x3FFFFFF
    std::vector<KtNat8> p(size_t(side) * side * 3, 255);
    for (size_t i = 0; i < p.size(); i += 7) p[i] = KtNat8(i % 251);
    KtTexture *t = Make(p.data(), false, 3, side, side);
    ASSERT_NE(t, nullptr);
    const bool integer = side == 540;
    EXPECT_EQ(t->area_colour_3 == kv_si_get_3comp_int_sat_area_colour, integer) << side;
    if (integer) {
      std::vector<double> d(p.begin(), p.end());
      struct Case {
        KtFloat r[4];
        KtInt32 threshold;
      };
      // Large both ways, tall only, wide only, neither.
      for (const Case &c : {Case{{0.1f, 0.6f, 0.2f, 0.9f}, 4}, Case{{0.30f, 0.302f, 0.1f, 0.5f}, 4},
                            Case{{0.1f, 0.5f, 0.40f, 0.402f}, 4}, Case{{0.2f, 0.203f, 0.7f, 0.7021f}, 4}}) {
        KtFloat v[3], area = 0;
        t->area_colour_3(t, c.r, c.threshold, v, &area);
        // The rectangle in eighths, whole texels on each side that is large.
        const double ew = 8.0 * side;
        const double X0 = std::trunc(KtFloat(ew) * c.r[0]), X1 = std::trunc(KtFloat(ew) * c.r[1]);
        const double Y0 = std::trunc(KtFloat(ew) * c.r[2]), Y1 = std::trunc(KtFloat(ew) * c.r[3]);
        const bool wide = X1 - X0 > 7 * c.threshold, tall = Y1 - Y0 > 7 * c.threshold;
        const double x0 = wide ? std::floor(X0 / 8) : X0 / 8, x1 = wide ? std::floor(X1 / 8) + 1 : X1 / 8;
        const double y0 = tall ? std::floor(Y0 / 8) : Y0 / 8, y1 = tall ? std::floor(Y1 / 8) + 1 : Y1 / 8;
        for (int k = 0; k < 3; ++k) {
          const double mean = Integral(d, side, side, 3, k, x0, x1, y0, y1) / ((x1 - x0) * (y1 - y0));
          EXPECT_NEAR(v[k] / area, mean, 1e-4 * mean) << c.r[0] << " " << k;
        }
      }
    }
    EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  }
}

}  // namespace

namespace {

// Textures back into images: the texels themselves at pixel centres, in
// the texture's own channels and values.
TEST_F(TextureSampleTest, TexturesBackIntoImages) {
  constexpr KtNat32 w = 64, h = 32;
  const std::vector<KtNat8> p = Noise(w * h * 3, 31);
  for (bool tiled : {false, true}) {
    KtData all = kv_cell_boolean(tiled ? 1 : 0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TILE_ALL, &all), 0u);
    KtTexture *t = Make(p.data(), false, 3, w, h);
    ASSERT_NE(t, nullptr);
    for (auto [iw, ih, step] : {std::tuple{w, h, 1u}, std::tuple{w / 2, h / 2, 2u}}) {
      KtImage *im = KiTextureToImage(t);
      if (step == 2) KiImageDestroy(im), im = KvTextureToImage(t, iw, ih);
      ASSERT_NE(im, nullptr);
      ASSERT_EQ(im->Width, iw);
      ASSERT_EQ(im->Depth, 24u);
      bool same = true;
      for (KtNat32 y = 0; y < ih; ++y)
        for (KtNat32 x = 0; x < iw; ++x)
          for (KtNat32 k = 0; k < 3; ++k) {
            const KtNat32 sx = step * x + step - 1, sy = step * y + step - 1;  // (2x + 1, 2y + 1) at half size
            same = same && static_cast<const KtNat8 *>(im->Data)[size_t(y) * im->RowOffset + x * 3 + k] ==
                               p[(sy * w + sx) * 3 + k];
          }
      EXPECT_TRUE(same) << "tiled " << tiled << " step " << step;
      KiImageDestroy(im);
    }
    EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  }
  KtData untiled = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TILE_ALL, &untiled), 0u);
  // Mip-maps: no summed-area image, but the source image of full-resolution texels.
  Mode(false);
  KtTexture *mip = Make(p.data(), false, 3, w, h);
  ASSERT_NE(mip, nullptr);
  EXPECT_EQ(KiTextureToImage(mip), nullptr);
  KtImage *source = KiTextureGetSourceImage(mip);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(static_cast<const KtNat8 *>(source->Data)[5 * source->RowOffset + 7 * 3 + 1], p[(5 * w + 7) * 3 + 1]);
  KiImageDestroy(source);
  EXPECT_EQ(kv_si_destroy_texture_map(mip, 0), 0u);
  EXPECT_EQ(KiTextureToImage(nullptr), nullptr);
  EXPECT_EQ(KvTextureToImage(nullptr, 2, 2), nullptr);
}

// A 2 x 2 float table back into a float image: negatives become 0; written
// as PNG, PIL reads the pixels back.
TEST_F(TextureSampleTest, FloatTableImageReadByPil) {
  const std::vector<KtFloat> f = {0.2f, 0.4f, 0.6f, -0.5f, 1.0f, 0.0f, 0.8f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
  KtTexture *t = Make(f.data(), true, 3, 2, 2);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->kind, KtNat32(KI_TEXTURE_FLOAT_SUMMED_AREA));
  KtImage *im = KiTextureToImage(t);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->Format, KtNat32(KI_IMAGE_KIND_HDR));
  std::vector<KtFloat> got(12);
  for (KtNat32 y = 0; y < 2; ++y)
    std::memcpy(got.data() + y * 6, static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset, 24);
  for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(got[i], std::max(f[i], 0.0f), 1e-6) << i;
  EXPECT_EQ(got[3], 0.0f);
  if (std::system("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") == 0 && KiDriverFindFromName("kidrvpng")) {
    velum_test::ScratchFolder folder;
    const std::string file = folder / "float.png";
    if (kv_si_image_save(file.c_str(), im) == 0) {
      FILE *tool = popen(("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + file +
                          "').convert('RGB'); print(' '.join(str(v) for px in im.getdata() for v in px))\"")
                             .c_str(),
                         "r");
      ASSERT_NE(tool, nullptr);
      std::vector<int> read;
      int v;
      while (std::fscanf(tool, "%d", &v) == 1) read.push_back(v);
      pclose(tool);
      ASSERT_EQ(read.size(), 12u);
      for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(read[i], 255.0 * std::min(1.0f, got[i]), 1.01) << i;
    } else {
      ADD_FAILURE() << "the PNG driver wrote no float image";
    }
  }
  KiImageDestroy(im);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

}  // namespace
