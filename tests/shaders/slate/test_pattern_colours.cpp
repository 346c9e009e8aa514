// "wrapped brick bonds" and "wrapped roof tiles", the colours that a
// pattern object paints: "Co" is the pattern's own point and footprint
// sample (a pattern of the same kind fed the same values, beside the
// shader's), on a grid, for every bond and style; the GPU uniforms read
// back from the pattern or derived from the arguments hold the published
// values; the GPU tables are glibc's drand48 from seed 23 (rounded to
// five decimals for the bonds) and the shared generator is left where the
// roof's 128 draws leave it; an instance without its pattern leaves "Co".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>

#include "ki/random.h"
#include "ki/shading_patterns.h"
#include "ki/shading_texture.h"
#include "shaders/slate/footprint_test.h"
#include "shaders/slate/lookup_tables.h"

namespace {

class PatternColours : public velum_test::FootprintTest {
 protected:
  static const KtFloat *Slot(KtShader s, KtNat32 slot) { return KvShaderGetData(s)->uniforms[slot].value.f; }
  static std::vector<KtFloat> Four(KtShader s, KtNat32 slot) { return {Slot(s, slot), Slot(s, slot) + 4}; }
  static std::vector<double> Glibc(int n) {
    const std::vector<KtFloat> v = velum_test::Drand48Draws(23, n);
    return {v.begin(), v.end()};
  }
  // A pattern of `kind` fed as the shader feeds its own.
  static KtPattern *Twin(KtInt32 kind, std::initializer_list<std::pair<KtInt32, KtData>> args) {
    KtPattern *p = KiPatternCreate();
    const KtData k = kv_cell_enum(KtNat32(kind));
    EXPECT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &k), 0u);
    for (const auto &[id, v] : args) KiPatternSetArg(p, id, &v);
    KiPatternReset(p);
    return p;
  }
  // Preview and full against the twin's point and area samples over a grid.
  void ExpectTwinSamples(KtShader s, const KtPattern *twin, const char *what) {
    for (int i = 0; i < 11; ++i)
      for (int j = 0; j < 9; ++j) {
        const KtFloat st[2] = {-1.3f + 0.37f * i, -0.9f + 0.29f * j};
        KtFloat expected[3];
        AtST(st[0], st[1]);
        ASSERT_EQ(KiPatternSamplePoint(twin, expected), 0u);
        EXPECT_EQ(Triple(Shade(s, KI_SHADER_ENTRY_PREVIEW).Co), Triple(expected)) << what << " " << st[0] << ", " << st[1];
        velum_test::Footprint::Set(st[0] - 0.04, st[0] + 0.05, st[1] - 0.03, st[1] + 0.06);
        AtST(st[0], st[1]);
        // The brick bonds' area method writes the thread's "Co" whatever it is handed.
        ASSERT_EQ(KiPatternSampleArea(twin, g_->Co), 0u);
        std::memcpy(expected, g_->Co, sizeof expected);
        EXPECT_EQ(Triple(Shade(s, KI_SHADER_ENTRY_FULL).Co), Triple(expected)) << what << " area";
      }
  }
};

TEST_F(PatternColours, BrickBondsAreTheirPatternsSamplesForEveryBond) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped brick bonds");
  ASSERT_NE(s, nullptr);
  SetFloat(s, "scale", 0.6f);
  SetFloat(s, "fuzz", 0.3f);
  SetColour(s, "brick end colour 1", 0.1f, 0.6f, 0.2f);
  for (KtNat32 bond = 1; bond <= 6; ++bond) {
    Set(s, "bond", kv_cell_enum(bond));
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtPattern *twin = Twin(KI_PATTERN_BRICK_BONDS,
                           {{55, kv_cell_enum(bond)}, {43, kv_cell_float(0.6f)}, {44, kv_cell_float(1)},
                            {45, kv_cell_float(0.5f)}, {46, kv_cell_float(0.7f)}, {47, kv_cell_float(0.1f)},
                            {53, kv_cell_float(1)}, {54, kv_cell_float(1)}, {56, kv_cell_float(0.3f)},
                            {48, kv_cell_triple(KI_TYPE_COLOUR, 0.9f, 0.4f, 0.1f)},
                            {49, kv_cell_triple(KI_TYPE_COLOUR, 0.7f, 0.35f, 0.05f)},
                            {50, kv_cell_triple(KI_TYPE_COLOUR, 0.1f, 0.6f, 0.2f)},
                            {51, kv_cell_triple(KI_TYPE_COLOUR, 0.35f, 0.18f, 0)},
                            {52, kv_cell_triple(KI_TYPE_COLOUR, 0.3f, 0.3f, 0.3f)}});
    ExpectTwinSamples(s, twin, "bond");
    EXPECT_EQ(Slot(s, 6)[0], KtFloat(bond)) << "Param0.x is the bond in force";
    KiPatternDestroy(twin);
  }
  EXPECT_EQ(Arg(s, "shader private data").value.ptr, KvShaderGetData(s)->uniforms[0].value.ptr);
}

TEST_F(PatternColours, BrickBondUniformsHoldThePatternsValues) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped brick bonds");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const std::vector<std::vector<KtFloat>> params = {
      {1, 0.9090909f, 0.8333333f, 0.05f},         {10, 0.02272727f, 0.06818182f, 0.9318181f},
      {0.9772727f, 0.04166666f, 0.125f, 0.8749999f}, {0.9583333f, 0.5f, 1.1f, 1.25f},
      {0.5f, 0.9687499f, 0.9062499f, 0.09375f},  {0.03125f, 0.5263157f, 0.5789474f, 1.9f}};
  for (KtNat32 i = 0; i < 6; ++i)
    for (KtNat32 c = 0; c < 4; ++c) EXPECT_NEAR(Slot(s, 6 + i)[c], params[i][c], 2e-6 * (1 + params[i][c])) << i << c;
  EXPECT_EQ(Slot(s, 17)[0], 0.0f);
  EXPECT_FLOAT_EQ(Arg(s, "texture map max s").value.f32, 2.2f);
  EXPECT_FLOAT_EQ(Arg(s, "texture map max t").value.f32, 1.2f);
  // Each bond's GPU branch and repeat (W 1, H 0.5, D 0.7, Mz 0.1).
  struct Bond {
    KtNat32 bond;
    KtFloat code, s, t;
  } bonds[] = {{1, 0, 2.2f, 1.2f}, {2, 2, 5.5f, 3.0f}, {3, 5, 1.9f, 1.2f},
               {4, 3, 3.3f, 1.2f}, {5, 1, 2.2f, 1.2f}, {6, 4, 1.7f, 3.2f}};
  for (const Bond &b : bonds) {
    Set(s, "bond", kv_cell_enum(b.bond));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(Slot(s, 17)[0], b.code) << b.bond;
    EXPECT_FLOAT_EQ(Arg(s, "texture map max s").value.f32, b.s) << b.bond;
    EXPECT_FLOAT_EQ(Arg(s, "texture map max t").value.f32, b.t) << b.bond;
    EXPECT_FLOAT_EQ(Slot(s, 9)[1], b.bond == 5 ? 0.0f : 0.5f) << "Param3.y, the course offset";
  }
  // Rowlock exchanges height and depth: the course is D + Mz, the header H + Mz.
  EXPECT_FLOAT_EQ(Slot(s, 6)[2], 0.5f / 0.8f);
  EXPECT_FLOAT_EQ(Slot(s, 9)[3], 1 / 0.6f);
  // The GPU's table: the seed-23 draws to five decimals.
  const std::vector<double> glibc = Glibc(128);
  for (KtNat32 slot : {18u, 19u}) {
    const auto *info = static_cast<const KtTextureInfo *>(KvShaderGetData(s)->uniforms[slot].value.ptr);
    velum_test::ExpectFloatLookup(info, slot == 18 ? 4u : 1u, 1, 32, 1);
    ASSERT_NE(info, nullptr);
    const auto *t = static_cast<const KtFloat *>(info->data);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(t[i], KtFloat(std::round(glibc[i] * 1e5) / 1e5)) << i;
    EXPECT_EQ(t[0], 0.19928f);
    EXPECT_EQ(t[127], 0.47086f);
  }
}

TEST_F(PatternColours, RoofTilesAreTheirPatternsSamplesForEveryStyle) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped roof tiles");
  ASSERT_NE(s, nullptr);
  SetFloat(s, "colour variation", 0.4f);
  SetFloat(s, "tile width", 0.9f);
  for (KtNat32 style = 0; style <= 7; ++style) {
    Set(s, "pattern", kv_cell_enum(style));
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtPattern *twin = Twin(KI_PATTERN_ROOF_TILES, {{32, kv_cell_float(1)}, {33, kv_cell_enum(style)},
                                                   {35, kv_cell_float(0.9f)}, {41, kv_cell_float(0.4f)}});
    ExpectTwinSamples(s, twin, "style");
    EXPECT_EQ(Slot(s, 10)[0], KtFloat(style)) << "GLReplType";
    KiPatternDestroy(twin);
  }
}

TEST_F(PatternColours, RoofTileUniformsFollowTheirStyles) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped roof tiles");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const double A = 1.03, B = 0.73;
  auto near = [](const std::vector<KtFloat> &got, const std::vector<double> &want) {
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6 * (1 + std::fabs(want[i]))) << i;
  };
  near(Four(s, 3), {0.2 * 0.25 * 0.03 / B, 0.2 * 0.75 * 0.03 / B, 1 - 0.2 * 0.75 * 0.03 / B, 1 - 0.2 * 0.25 * 0.03 / B});
  near(Four(s, 4), {0.0075 / A, 0.0225 / A, 1.0075 / A, 1.0225 / A});
  near(Four(s, 5), {5, 0, 1 / B, 1 / A});
  near(Four(s, 6), {0, 0.03 / A, B / A, 0});
  EXPECT_FLOAT_EQ(Arg(s, "texture map max s").value.f32, 0.73f);
  EXPECT_FLOAT_EQ(Arg(s, "texture map max t").value.f32, 2.06f);
  // The curved styles widen the band by their wave; spanish and roma by
  // exact double constants.
  struct Band {
    KtNat32 style;
    double add;
  } bands[] = {{4, 0.05f}, {5, 0.13f}, {6, 0.1624999912885517}, {7, 0.059500000220011236}};
  for (const Band &b : bands) {
    Set(s, "pattern", kv_cell_enum(b.style));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtFloat g = (1.0f * 0.03f) / ((1.0f + 0.03f) * 1.0f);  // T S / ((L + T) S), as the uniforms make it
    EXPECT_EQ(Slot(s, 6)[1], KtFloat(double(g) + b.add)) << b.style;
  }
  // Diamond: its own pitches, Param4.w 2.
  Set(s, "pattern", kv_cell_enum(2));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const double r = 1 / 0.7, u = 2 * 0.03 / r * std::sqrt(r * r + 1), d = r * u, A2 = 1 + d, B2 = u + 0.7;
  near(Four(s, 5), {5, 0, 1 / B2, 1 / A2});
  near(Four(s, 6), {0, 0.03 / A, B2 / A2, 2});
  near(Four(s, 4), {0, 0, 0.25 * d / A2, d * 0.75 / A2});
  // Hexagonal where g = 0 (W = 2 sqrt(3) L): the direct form is 0 x infinity;
  // 2T sqrt(e0^2 + 1) gives e = 2T, finite.
  Store(s, 3, KtFloat(2 * std::sqrt(3.0)));  // "tile width", past its hint
  Set(s, "pattern", kv_cell_enum(3));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (KtNat32 slot : {3u, 4u, 5u, 6u})
    for (KtFloat v : Four(s, slot)) EXPECT_TRUE(std::isfinite(v)) << slot;
  EXPECT_NEAR(1 / Slot(s, 5)[3], 1 + 2 * 0.03, 1e-5) << "A3 = L + 2T";
  EXPECT_FLOAT_EQ(Arg(s, "texture map max t").value.f32, 2 * (2 * 0.03f + 1));
}

TEST_F(PatternColours, RoofShadeTableIsTheSeed23DrawsAndLeavesTheGeneratorPastThem) {
  const std::vector<double> glibc = Glibc(129);
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped roof tiles");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KiRandomFloat(), KtFloat(glibc[128])) << "after the load's 128 draws";
  for (KtNat32 slot : {11u, 12u}) {
    const auto *info = static_cast<const KtTextureInfo *>(KvShaderGetData(s)->uniforms[slot].value.ptr);
    velum_test::ExpectFloatLookup(info, slot == 11 ? 4u : 1u, 0, 128, 1);
    ASSERT_NE(info, nullptr);
    const auto *t = static_cast<const KtFloat *>(info->data);
    for (int i = 0; i < 128; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(t[3 * i + c], KtFloat(glibc[i])) << i;
  }
  KtNat32 words[3] = {};
  for (KtNat32 w : {0u, 4u, 7u}) ASSERT_EQ(KiShaderGetFlags(s, w, &words[w == 0 ? 0 : w == 4 ? 1 : 2]), 0u);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[2], 0x620u);
}

// A pattern that could not be created leaves the uniforms' pattern values
// and "Co" as they were.
TEST_F(PatternColours, WithoutItsPatternAnInstanceLeavesTheColour) {
  for (const char *name : {"wrapped roof tiles", "wrapped brick bonds"}) {
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, name);
    ASSERT_NE(s, nullptr);
    KtShaderData *d = KvShaderGetData(s);
    const KtNat32 slot = std::string(name) == "wrapped roof tiles" ? 13 : 0;
    KiPatternDestroy(static_cast<KtPattern *>(d->uniforms[slot].value.ptr));
    d->uniforms[slot].value.ptr = nullptr;  // as a failed creation leaves it
    if (slot == 0) d->args[14].value.ptr = nullptr;
    SetFloat(s, "scale", 2);
    for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      g_->Co[0] = 0.25f, g_->Co[1] = 0.5f, g_->Co[2] = 0.75f;
      velum_test::Footprint::Set(0.1, 0.2, 0.1, 0.2);
      AtST(0.15f, 0.15f);
      EXPECT_EQ(Triple(Shade(s, entry).Co), (std::array<KtFloat, 3>{0.25f, 0.5f, 0.75f})) << name << entry;
    }
  }
}

}  // namespace
