// "wrapped textured brick": its derived values with the defaults, the
// per-brick values against glibc's drand48 from seed 23 (and the shared
// generator left after those 127 draws), brick numbering across courses
// and below 0, and the full entry's footprint filtering: a wide footprint
// tends to the closed-form brick share W H / ((W + M)(H + M)), the mortar
// share equals numpy's integral of the hard-joint indicator
// (textured_brick_area_cases.py), narrow footprints give the point colour.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ki/random.h"
#include "ki/shading_texture.h"
#include "ki/thread.h"
#include "shaders/slate/footprint_test.h"
#include "shaders/slate/lookup_tables.h"

namespace {

class TexturedBrick : public velum_test::FootprintTest {
 protected:
  KtShader Brick() { return Make(KI_SHADER_CLASS_COLOUR, "wrapped textured brick"); }
  static const KtFloat *Uniforms(KtShader s, KtNat32 slot) { return KvShaderGetData(s)->uniforms[slot].value.f; }
  KtFloat Full(KtShader s, KtDouble s0, KtDouble s1, KtDouble t0, KtDouble t1) {
    velum_test::Footprint::Set(s0, s1, t0, t1);
    AtST(KtFloat((s0 + s1) / 2), KtFloat((t0 + t1) / 2));
    return Shade(s, KI_SHADER_ENTRY_FULL).Co[0];
  }
  static std::vector<KtFloat> Glibc(int n) { return velum_test::Drand48Draws(23, n); }
};

TEST_F(TexturedBrick, DefaultsDeriveThePublishedValues) {
  KtShader s = Brick();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtFloat expected[23] = {0.9090909f, 1.666667f,   1.1f,       0.6f,       0.02272727f, 0.06818182f,
                                0.9318181f, 0.9772727f,  0.8749999f, 0.9583333f, 0.04166666f, 0.125f,
                                1.2f,       0.8333333f,  10,         0.05f,      0.04166666f, 0.06666666f,
                                40,         0.09090909f, 0.1666667f, 0.01704546f, 0.03125f};
  for (KtNat32 i = 0; i < 23; ++i) EXPECT_NEAR(Uniforms(s, i)[0], expected[i], 2e-6 * (1 + expected[i])) << i;
  EXPECT_FLOAT_EQ(Arg(s, "texture map max s").value.f32, 1.1f);
  EXPECT_FLOAT_EQ(Arg(s, "texture map max t").value.f32, 1.2f);
  EXPECT_EQ(std::vector<KtFloat>(Uniforms(s, 29), Uniforms(s, 29) + 4),
            (std::vector<KtFloat>{Uniforms(s, 0)[0], Uniforms(s, 13)[0], Uniforms(s, 15)[0], Uniforms(s, 14)[0]}));
  EXPECT_EQ(Uniforms(s, 32)[0], 0.5f);
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 4, &word), 0u);
  EXPECT_EQ(word, 1u);
  ASSERT_EQ(KiShaderGetFlags(s, 7, &word), 0u);
  EXPECT_EQ(word, 0x620u);
  // "fuzz" out of range is clamped in the argument itself.
  Store(s, 10, 1.5f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(Arg(s, "fuzz").value.f32, 1.0f);
  // Degenerate sizes: cells of 1e-4, roughness frequency 100000.
  Store(s, 0, 0);
  Store(s, 7, 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(Uniforms(s, 0)[0], 10000.0f);
  EXPECT_EQ(Uniforms(s, 14)[0], 100000.0f);
}

TEST_F(TexturedBrick, BrickValuesAreTheSeed23DrawsAndLeaveTheGeneratorPastThem) {
  const std::vector<KtFloat> glibc = Glibc(128);
  KtShader s = Brick();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KiRandomFloat(), glibc[127]) << "the shared generator is left after the 127 draws";
  for (KtNat32 slot : {27u, 28u}) {
    const auto *info = static_cast<const KtTextureInfo *>(KvShaderGetData(s)->uniforms[slot].value.ptr);
    velum_test::ExpectFloatLookup(info, slot == 27 ? 4u : 1u, 1, 32, 1);
    ASSERT_NE(info, nullptr);
    const auto *values = static_cast<const KtFloat *>(info->data);
    for (int i = 0; i < 127; ++i) EXPECT_EQ(values[i], glibc[i]) << i;
    EXPECT_EQ(values[127], 0.0f);
  }
  // Each brick's tint: value + (noise - 0.5) x 0.75 between black and white,
  // with no joints and no wobble; u, v are the brick's cells and pairs of courses.
  SetColour(s, "brick colour 1", 1, 1, 1);
  SetColour(s, "brick colour 2", 0, 0, 0);
  SetFloat(s, "mortar size", 0);
  SetFloat(s, "rough amplitude", 0);
  struct Case {
    KtFloat s, t;
    int brick;  // the number whose value tints it, wrapped into 0 to 126
    KtFloat shift;
  } cases[] = {
      {0.55f, 0.15f, 0, 0},
      {1.5f, 0.25f, 1, 0},
      {0.75f, 0.75f, 230 - 127, 0.5f},  // second course, shifted: brick 230
      {0.25f, 0.75f, 229 - 127, 0.5f},  // shifted below 0: brick 229
      {0.3f, 1.2f, 460 - 3 * 127, 0},   // the next pair of courses: brick 460
      {-0.5f, 0.25f, 126, 0},           // brick -1
      {0.7f, -0.25f, 24, 0.5f},         // the second course below 0: brick -460 + 230 = -230
  };
  for (const Case &c : cases) {
    AtST(c.s, c.t);
    const KtFloat got = Shade(s, KI_SHADER_ENTRY_PREVIEW).Co[0];
    const double u = c.s - c.shift, v = c.t / 1.0;  // W + M = 1, 2 (H + M) = 1
    const KtFloat noise = KiNoise2(KtFloat(u) * 5.0f, KtFloat(v) * 5.0f);
    KtFloat b = glibc[c.brick] + (noise - 0.5f) * 0.75f;
    b = b < 0 ? 0 : std::min(1.0f, b);
    EXPECT_NEAR(got, b, 1e-6) << c.s << ", " << c.t;
  }
}

// The values are drawn by the first loaded instance only: a second load
// leaves the shared generator where it was; once the last instance is
// gone, the next load draws them (and reseeds) again.
TEST_F(TexturedBrick, OnlyTheFirstLoadDrawsTheValues) {
  const std::vector<KtFloat> glibc = Glibc(129);
  KtShader first = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(KiRandomFloat(), glibc[127]);
  KtShader second = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(KiRandomFloat(), glibc[128]) << "not reseeded by the second load";
  AtST(0.55f, 0.15f);
  EXPECT_EQ(Triple(Shade(first, KI_SHADER_ENTRY_PREVIEW).Co), Triple(Shade(second, KI_SHADER_ENTRY_PREVIEW).Co));
  EXPECT_EQ(KiShaderDestroy(first), 0u);
  EXPECT_EQ(KiShaderDestroy(second), 0u);
  KtShader third = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(KiRandomFloat(), glibc[127]) << "the last unload freed them: drawn again";
  EXPECT_EQ(KiShaderDestroy(third), 0u);
}

TEST_F(TexturedBrick, WideFootprintsTendToTheBrickShare) {
  KtShader s = Brick();
  ASSERT_NE(s, nullptr);
  SetColour(s, "brick colour 1", 1, 1, 1);
  SetColour(s, "brick colour 2", 1, 1, 1);
  SetColour(s, "mortar colour", 0, 0, 0);
  struct Wall {
    KtFloat scale, w, h, m;
  } walls[] = {{1, 1, 0.5f, 0.1f}, {0.5f, 0.8f, 0.3f, 0.15f}, {2, 0.9f, 0.45f, 0.05f}};
  for (const Wall &w : walls) {
    SetFloat(s, "scale", w.scale);
    SetFloat(s, "brick width", w.w);
    SetFloat(s, "brick height", w.h);
    SetFloat(s, "mortar size", w.m);
    const double share = w.w * w.h / ((w.w + w.m) * (w.h + w.m));
    EXPECT_NEAR(Full(s, 0.3, 0.3 + 80 * w.scale, -7.1, -7.1 + 80 * w.scale), share, 0.004) << w.w;
  }
}

struct AreaCase {
  int setting;
  double s0, s1, t0, t1, mortar;
};
const AreaCase kAreaCases[] = {
#include "textured_brick_area_cases.inc"
};

TEST_F(TexturedBrick, MortarShareIsTheIntegralOfTheJoints) {
  struct Setting {
    KtFloat scale, w, h, m, offset, fuzz;
  } settings[] = {{1.0f, 1.0f, 0.5f, 0.1f, 0.5f, 0.5f}, {0.7f, 0.8f, 0.3f, 0.15f, 0.25f, 0.2f}};
  for (int n = 0; n < 2; ++n) {
    const Setting &c = settings[n];
    KtShader s = Brick();
    ASSERT_NE(s, nullptr);
    SetColour(s, "brick colour 1", 0, 0, 0);
    SetColour(s, "brick colour 2", 0, 0, 0);
    SetColour(s, "mortar colour", 1, 1, 1);
    SetFloat(s, "rough amplitude", 0);
    SetFloat(s, "scale", c.scale);
    SetFloat(s, "brick width", c.w);
    SetFloat(s, "brick height", c.h);
    SetFloat(s, "mortar size", c.m);
    SetFloat(s, "offset", c.offset);
    SetFloat(s, "fuzz", c.fuzz);
    int seen = 0;
    for (const AreaCase &a : kAreaCases) {
      if (a.setting != n) continue;
      ++seen;
      EXPECT_NEAR(Full(s, a.s0, a.s1, a.t0, a.t1), a.mortar, 1e-4) << a.s0 << " " << a.s1 << " " << a.t0 << " " << a.t1;
    }
    EXPECT_EQ(seen, 250);
  }
}

TEST_F(TexturedBrick, NarrowFootprintsAndNoFootprintGiveThePointColour) {
  KtShader s = Brick();
  ASSERT_NE(s, nullptr);
  for (KtFloat t : {0.15f, 0.31f, 0.58f, 0.95f}) {
    AtST(0.55f, t);
    const auto point = Triple(Shade(s, KI_SHADER_ENTRY_PREVIEW).Co);
    // At or below the lower threshold (0.0417 courses): the point colour at the centre.
    velum_test::Footprint::Set(0.55 - 0.01, 0.55 + 0.01, t - 0.01, t + 0.01);
    EXPECT_EQ(Triple(Shade(s, KI_SHADER_ENTRY_FULL).Co), point) << t;
    velum_test::Footprint::none = true;
    EXPECT_EQ(Triple(Shade(s, KI_SHADER_ENTRY_FULL).Co), point) << "no footprint: the preview";
    velum_test::Footprint::none = false;
  }
  // A footprint wholly in a bed joint gives exactly the mortar colour.
  SetColour(s, "mortar colour", 0.25f, 0.5f, 0.75f);
  SetFloat(s, "rough amplitude", 0);
  velum_test::Footprint::Set(0.2, 0.8, 0.5995, 0.6005);  // the joint is 0.1 high about t = 0.6
  AtST(0.5f, 0.6f);
  EXPECT_EQ(Triple(Shade(s, KI_SHADER_ENTRY_FULL).Co), (std::array<KtFloat, 3>{0.25f, 0.5f, 0.75f}));
}

// Eight render threads each unloading and loading their own instance and
// shading it while the others do the same: the shared values are built and
// freed under their lock (TSan checks) and every loaded instance shades with
// the whole table.
class TexturedBrickThreads : public TexturedBrick {};

TEST_F(TexturedBrickThreads, InstancesLoadUnloadAndShadeConcurrently) {
  std::vector<KtShader> shaders;
  for (int i = 0; i < 8; ++i) shaders.push_back(Brick());
  KtData entry[4] = {};
  const KtNat32 slots[4] = {KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PREVIEW};
  for (int k = 0; k < 4; ++k) ASSERT_EQ(KiShaderGetEntry(shaders[0], slots[k], &entry[k]), 0u);
  const auto load = reinterpret_cast<KtShaderEntryFunc>(entry[0].value.func);
  const auto unload = reinterpret_cast<KtShaderEntryFunc>(entry[1].value.func);
  const auto uniforms = reinterpret_cast<KtShaderEntryFunc>(entry[2].value.func);
  const auto shade = reinterpret_cast<KtShaderShadingFunc>(entry[3].value.func);
  ASSERT_TRUE(load && unload && uniforms && shade);
  AtST(1.37f, 0.41f);
  const auto expected = Triple(Shade(shaders[0], KI_SHADER_ENTRY_PREVIEW).Co);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      KiThreadStarting();
      KtShaderData *d = KvShaderGetData(shaders[t]);
      KtShaderGlobals g = *g_;  // each render thread shades its own block
      for (int i = 0; i < 40; ++i) {
        unload(d);
        load(d);
        uniforms(d);
        g.Co[0] = g.Co[1] = g.Co[2] = -1;
        shade(nullptr, &g, d, nullptr);
        if (Triple(g.Co) != expected) ++bad;
      }
      KiThreadStopping();
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
