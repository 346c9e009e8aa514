// "simple wood" and "marble", the solid colours of noise and turbulence.
// Wood without noise is rings about the axis: its band edges fall at the
// closed-form radii k + (0, 0.8, 0.83, 0.9) times the scale, and its
// soft edges are the two-piece quadratic. Marble's GPU colour table is the
// Hermite spline that scipy's CubicHermiteSpline draws through its knots
// (marble_spline_cases.py); the CPU reads vein tones only in the
// turbulence window, and every instance keeps a table of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "ki/shading_texture.h"
#include "ki/thread.h"
#include "support/shading_point.h"

namespace {

class SolidColours : public velum_test::ShadingPointTest {
 protected:
  KtShader Wood() {
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, "simple wood");
    if (s) {
      SetColour(s, "light wood colour", 1, 1, 1);
      SetColour(s, "dark wood colour", 0, 0, 0);
      SetFloat(s, "noise", 0);
      Set(s, "axis direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1));
    }
    return s;
  }
  KtFloat Band(KtShader s, KtFloat x, KtFloat y, KtFloat z) {
    AtP(x, y, z);
    return Shade(s).Co[0];
  }
  static const KtTextureInfo *Info(KtShader s, KtNat32 slot) {
    return static_cast<const KtTextureInfo *>(KvShaderGetData(s)->uniforms[slot].value.ptr);
  }
  static const KtFloat *GpuTable(KtShader s) {
    const KtTextureInfo *info = Info(s, 5);
    return info ? static_cast<const KtFloat *>(info->data) : nullptr;
  }
};

// ---- simple wood ----

TEST_F(SolidColours, WoodBandsRiseHoldAndFallAtTheirRadii) {
  KtShader s = Wood();
  ASSERT_NE(s, nullptr);
  struct Case {
    KtFloat r, w;
  } cases[] = {
      {0.2f, 0.125f},  // 2b^2 of b = 0.25: the quadratic, not the cubic's 0.15625
      {0.4f, 0.5f},   {0.8f, 1}, {0.815f, 1}, {0.83f, 1}, {0.865f, 0.5f}, {0.9f, 0}, {0.95f, 0},
      {1.4f, 0.5f},   {2.2f, 0.125f},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(Band(s, 0.6f * c.r, 0.8f * c.r, 0.5f), c.w, 1e-4) << c.r;
    EXPECT_NEAR(Band(s, -0.8f * c.r, 0.6f * c.r, -3), c.w, 1e-4) << c.r << " elsewhere along the axis";
  }
  // The band's edges along a radius, at scale 1 and 2.
  for (KtFloat scale : {1.0f, 2.0f}) {
    SetFloat(s, "scale", scale);
    std::vector<KtFloat> rise, full, fall, dark;  // where w leaves 0, reaches 1, leaves 1, reaches 0
    KtFloat before = Band(s, 0, 0, 0);
    EXPECT_EQ(before, 0) << "the axis is dark wood";
    for (int i = 1; i <= 40000; ++i) {
      const KtFloat r = 1e-4f * scale * KtFloat(i), w = Band(s, r, 0, 0);
      if (before == 0 && w > 0) rise.push_back(r);
      if (before < 1 && w == 1) full.push_back(r);
      if (before == 1 && w < 1) fall.push_back(r);
      if (before > 0 && w == 0) dark.push_back(r);
      before = w;
    }
    ASSERT_EQ(full.size(), 4u) << scale;
    ASSERT_EQ(dark.size(), 4u) << scale;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(rise[k], scale * (k + 0.0001f), 2e-4f * scale) << k;
      EXPECT_NEAR(full[k], scale * (k + 0.8f), 2e-4f * scale) << k;
      EXPECT_NEAR(fall[k], scale * (k + 0.83f), 2e-4f * scale) << k;
      EXPECT_NEAR(dark[k], scale * (k + 0.9f), 2e-4f * scale) << k;
    }
  }
}

TEST_F(SolidColours, WoodGuardsItsAxisAndScaleAndStirsByNoise) {
  KtShader s = Wood();
  ASSERT_NE(s, nullptr);
  // A vanishing axis runs the rings about z; a vanishing scale gives 1e6.
  Set(s, "axis direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 0));
  EXPECT_NEAR(Band(s, 0.24f, 0.32f, 9), 0.5f, 1e-4);
  const KtShaderData *d = KvShaderGetData(s);
  EXPECT_EQ(std::vector<KtFloat>(d->uniforms[1].value.f, d->uniforms[1].value.f + 3), (std::vector<KtFloat>{0, 0, 1}));
  Store(s, 0, 0);
  Band(s, 0, 0, 0);
  EXPECT_EQ(d->uniforms[0].value.f32, 1000000.0f);
  EXPECT_EQ(d->uniforms[6].value.f[1], 1000000.0f) << "the GPU's inverse scale";
  // On the axis the ring coordinate is the noise alone.
  SetFloat(s, "scale", 1);
  SetFloat(s, "noise", 0.7f);
  Set(s, "point on axis", kv_cell_triple(KI_TYPE_POINT, 1, 2, 0));
  const KtFloat at[3] = {0, 0, 10 * 0.3f};
  const double m = KiNoise3(at) * 0.7f, t = m - std::floor(m);
  const double b1 = t / 0.8, b2 = (t - 0.83) / 0.07;
  const double rise = t >= 0.8 ? 1 : b1 <= 0.5 ? 2 * b1 * b1 : 1 - 2 * (1 - b1) * (1 - b1);
  const double fall = t <= 0.83 ? 0 : t >= 0.9 ? 1 : b2 <= 0.5 ? 2 * b2 * b2 : 1 - 2 * (1 - b2) * (1 - b2);
  EXPECT_NEAR(Band(s, 1, 2, 0.3f), rise * (1 - fall), 1e-5);
  EXPECT_EQ(d->uniforms[6].value.f[0], 0.7f);
  EXPECT_EQ(std::vector<KtFloat>(d->uniforms[4].value.f, d->uniforms[4].value.f + 3), (std::vector<KtFloat>{1, 2, 0}));
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 7, &word), 0u);
  EXPECT_EQ(word, 0x24u);
}

// ---- marble ----

struct SplineCase {
  int setting, i;
  double c[3];
};
const SplineCase kSplineCases[] = {
#include "marble_spline_cases.inc"
};

TEST_F(SolidColours, MarbleTableIsTheHermiteSplineOfItsKnots) {
  struct Setting {
    KtFloat ground[3], vein[3], contrast;
  } settings[] = {{{1.0f, 0.75f, 0.85f}, {0.775f, 0.63f, 0.875f}, 1.0f}, {{0.2f, 0.9f, 0.4f}, {0.6f, 0.1f, 0.3f}, 0.35f}};
  for (int n = 0; n < 2; ++n) {
    const Setting &c = settings[n];
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, "marble");
    ASSERT_NE(s, nullptr);
    SetColour(s, "ground colour", c.ground[0], c.ground[1], c.ground[2]);
    SetColour(s, "vein colour", c.vein[0], c.vein[1], c.vein[2]);
    SetFloat(s, "vein contrast", c.contrast);
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtFloat *table = GpuTable(s);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(static_cast<const KtFloat *>(Info(s, 4)->data), table) << "both languages read one table";
    for (const SplineCase &k : kSplineCases) {
      if (k.setting != n || k.i == 255) continue;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(table[3 * k.i + i], k.c[i], 2e-6) << k.i;
    }
    // The ends are knots 0 and 11, the ground colour; the published knots start with it.
    const auto *knots = static_cast<const KtFloat *>(Arg(s, "shader private data").value.ptr);
    ASSERT_NE(knots, nullptr);
    const KtFloat w = 0.8f * c.contrast;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(table[i], c.ground[i]);
      EXPECT_EQ(table[3 * 255 + i], c.ground[i]);
      EXPECT_EQ(knots[3 * 11 + i], c.ground[i]);
      EXPECT_FLOAT_EQ(knots[3 * 9 + i], c.vein[i] + (i == 1 ? -0.4f : -0.5f) * w);
    }
  }
}

TEST_F(SolidColours, MarbleTexturesAndGpuUniformsFollowTheirTables) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "marble");
  ASSERT_NE(s, nullptr);
  const KtShaderData *d = KvShaderGetData(s);
  EXPECT_EQ(d->uniforms[4].value.ptr, nullptr) << "no texture before the first uniforms";
  SetFloat(s, "grain", 2);
  SetFloat(s, "grain scale", 0.002f);  // 0.03 x 0.002 is below 1e-4: 10000
  ASSERT_EQ(KiShaderReset(s), 0u);
  struct Field {
    KtNat32 id, cg, glsl;
  } fields[] = {{KI_TEXTURE_INFO_TEXTURE_TYPE, 4, 0}, {KI_TEXTURE_INFO_WIDTH, 256, 256}, {KI_TEXTURE_INFO_HEIGHT, 1, 0},
                {KI_TEXTURE_INFO_PIXEL_LAYOUT, 0, 0}, {KI_TEXTURE_INFO_CHANNEL_TYPE, 1, 1},
                {KI_TEXTURE_INFO_MIN_FILTER, 0, 0},   {KI_TEXTURE_INFO_MAG_FILTER, 0, 0},
                {KI_TEXTURE_INFO_WRAP_S, 1, 1},       {KI_TEXTURE_INFO_WRAP_T, 1, 1},
                {KI_TEXTURE_INFO_MIP_MAPPED, 0, 0}};
  for (const Field &f : fields) {
    KtData cg{}, glsl{};
    ASSERT_EQ(KiTextureInfoGet(Info(s, 4), f.id, &cg), 0u);
    ASSERT_EQ(KiTextureInfoGet(Info(s, 5), f.id, &glsl), 0u);
    EXPECT_EQ(cg.value.n32, f.cg) << f.id;
    EXPECT_EQ(glsl.value.n32, f.glsl) << f.id;
  }
  EXPECT_EQ(Info(s, 4)->flags & 1u, 1u);
  EXPECT_EQ(Info(s, 5)->flags & 1u, 1u);
  const KtFloat *p0 = d->uniforms[2].value.f;
  EXPECT_EQ(std::vector<KtFloat>(p0, p0 + 4), (std::vector<KtFloat>{0.8f, 1.0f, 1.0f, 10000.0f}));
  EXPECT_EQ(d->uniforms[6].value.f32, 1.0f);
  const KtFloat weights[6][4] = {{0, 0, 0, 0},           {1, 0, 0, 0}, {0.66f, 0.33f, 0, 0}, {0.571f, 0.286f, 0.143f, 0},
                                 {0.533f, 0.267f, 0.133f, 0.067f}, {0.533f, 0.267f, 0.133f, 0.067f}};
  for (KtInt32 detail = 0; detail < 6; ++detail) {
    KtData v = kv_cell_int32(detail);
    Set(s, "detail", v);
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(std::vector<KtFloat>(d->uniforms[3].value.f, d->uniforms[3].value.f + 4),
              std::vector<KtFloat>(weights[detail], weights[detail] + 4))
        << detail;
  }
}

TEST_F(SolidColours, MarbleShowsVeinsOnlyInItsTurbulenceWindow) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "marble");
  ASSERT_NE(s, nullptr);
  SetColour(s, "ground colour", 1, 1, 1);
  SetColour(s, "vein colour", 0.2f, 0.4f, 0.6f);
  SetFloat(s, "vein contrast", 0);  // knots 2 to 10 are the vein colour
  SetFloat(s, "grain", 0);          // factor exactly 1
  SetFloat(s, "scale", 0.5f);
  int ground = 0, vein = 0;
  for (int i = 0; i < 3000; ++i) {
    const KtFloat p[3] = {0.013f * i, std::sin(0.37f * i) * 3, std::cos(0.11f * i) * 2};
    const KtFloat at[3] = {2 * p[0], 2 * p[1], 2 * p[2]};
    const KtFloat t = KiTurbulence3(at, 4);
    AtP(p[0], p[1], p[2]);
    const auto co = Triple(Shade(s).Co);
    if (t < 0.4f || t > 0.65f) {
      ++ground;
      EXPECT_EQ(co, (std::array<KtFloat, 3>{1, 1, 1})) << t;
    } else if (t >= 0.45f && t <= 0.6f) {
      ++vein;
      EXPECT_EQ(co, (std::array<KtFloat, 3>{0.2f, 0.4f, 0.6f})) << t;
    }
  }
  EXPECT_GT(ground, 100);
  EXPECT_GT(vein, 100);
  // No octaves: turbulence 0, ground everywhere; a negative count is none too.
  for (KtInt32 detail : {0, -3}) {
    KvShaderGetData(s)->args[1] = kv_cell_int32(detail);  // as stored data may hold it, past the range
    ASSERT_EQ(KvShaderDataMarkInvalid(KvShaderGetData(s)), 0u);
    AtP(0.3f, 0.7f, 1.1f);
    EXPECT_EQ(Triple(Shade(s).Co), (std::array<KtFloat, 3>{1, 1, 1})) << detail;
  }
}

// A shared colour table would give every marble the colours of the last
// uniforms run; each instance keeps its own.
TEST_F(SolidColours, TwoMarblesKeepTheirOwnGpuColours) {
  KtShader red = Make(KI_SHADER_CLASS_COLOUR, "marble"), blue = Make(KI_SHADER_CLASS_COLOUR, "marble");
  ASSERT_TRUE(red && blue);
  SetColour(red, "ground colour", 1, 0, 0);
  SetColour(blue, "ground colour", 0, 0, 1);
  ASSERT_EQ(KiShaderReset(red), 0u);
  ASSERT_EQ(KiShaderReset(blue), 0u);
  ASSERT_NE(GpuTable(red), GpuTable(blue));
  EXPECT_EQ(Triple(GpuTable(red)), (std::array<KtFloat, 3>{1, 0, 0}));
  EXPECT_EQ(Triple(GpuTable(blue)), (std::array<KtFloat, 3>{0, 0, 1}));
  // Unloading one leaves the other's table whole.
  KiShaderDestroy(blue);
  made_.pop_back();
  EXPECT_EQ(Triple(GpuTable(red) + 3 * 255), (std::array<KtFloat, 3>{1, 0, 0}));
}

// Eight render threads shade one wood and one marble at once; each gets
// what one thread gets (TSan checks that shading only reads the instances).
class SolidColourThreads : public SolidColours {};

TEST_F(SolidColourThreads, EightWorkersShadeOneOfEach) {
  KtShader wood = Make(KI_SHADER_CLASS_COLOUR, "simple wood"), marble = Make(KI_SHADER_CLASS_COLOUR, "marble");
  ASSERT_TRUE(wood && marble);
  ASSERT_EQ(KiShaderReset(wood), 0u);
  ASSERT_EQ(KiShaderReset(marble), 0u);
  constexpr int kPoints = 400;
  auto point = [](int i, KtFloat p[3]) { p[0] = 0.031f * i, p[1] = 0.5f - 0.017f * i, p[2] = 0.003f * i * i; };
  std::vector<std::array<KtFloat, 3>> expected;
  for (int i = 0; i < kPoints; ++i) {
    KtFloat p[3];
    point(i, p);
    for (KtShader s : {wood, marble}) {
      AtP(p[0], p[1], p[2]);
      expected.push_back(Triple(Shade(s).Co));
    }
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      KiThreadStarting();
      KtShaderGlobals g = *g_;  // each render thread shades its own block
      g.P = g.P_storage;
      for (int i = 0; i < kPoints; ++i) {
        point(i, g.P);
        int k = 0;
        for (KtShader s : {wood, marble}) {
          if (KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_FULL) != 0 || Triple(g.Co) != expected[2 * i + k]) ++bad;
          ++k;
        }
      }
      KiThreadStopping();
    });
  for (auto &w : workers) w.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
