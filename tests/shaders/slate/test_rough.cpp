// "rough" and "wrapped rough": the records their uniforms fill (octaves
// capped at 10, heights, frequencies and their limits, the scene extent's
// cap and the out-of-date mark without a scene), the relief as a power of
// its octave sum, a flat relief leaving N alone, and the one noise table
// both languages' texture infos share: built from KiNoise2 at the stated
// corners, tiling without a seam as a bilinear field, held by every
// instance and kept until the last one goes (the sanitizer build checks
// the reads after the first instance went and the leak after the last).
#include <gtest/gtest.h>

#include <cmath>

#include "ki/shading.h"
#include "ki/shading_texture.h"
#include "shaders/slate/relief_test.h"
#include "support/allocation_failure.h"

namespace {

using relief_test::ReliefTest;

struct RoughRecord {
  KtInt32 octaves, sharpness;
  KtFloat height;
};
struct WrappedRecord {
  KtFloat frequency;
  KtInt32 octaves, sharpness;
  KtFloat height;
};
using Texel = KtFloat[4];
constexpr int kSide = 256;

class Rough : public ReliefTest {
 protected:
  void SetInt(KtShader s, const char *name, KtInt32 v) { Set(s, name, kv_cell_int32(v)); }
};

TEST_F(Rough, RecordsFrequenciesAndTheirLimits) {
  KtShader r = Relief("rough"), w = Relief("wrapped rough");
  ASSERT_TRUE(r && w);
  for (KtShader s : {r, w}) {
    SetInt(s, "detail", 16);
    SetFloat(s, "amplitude", 0.4f);
    SetFloat(s, "scale", 2);
  }
  const auto *rr = static_cast<const RoughRecord *>(Record(r, 1));
  const auto *wr = static_cast<const WrappedRecord *>(Record(w, 0));
  ASSERT_TRUE(rr && wr);
  EXPECT_EQ(rr->octaves, 10);
  EXPECT_EQ(wr->octaves, 10);
  EXPECT_FLOAT_EQ(rr->height, 2.0f);             // 5 x amplitude
  EXPECT_FLOAT_EQ(wr->height, 0.5f * 2 * 0.4f);  // 0.5 x scale x amplitude
  EXPECT_FLOAT_EQ(wr->frequency, 5.0f);          // 1 / (scale / 10)
  EXPECT_FLOAT_EQ(Uniform(r, 0).value.f32, 5.0f);  // 10 / scale: no scene, extent 1
  const KtData &params = Uniform(r, 2), &p0 = Uniform(w, 1), &p1 = Uniform(w, 2);
  EXPECT_EQ(std::vector<KtFloat>(params.value.f, params.value.f + 3), (std::vector<KtFloat>{5, 2, 1}));
  EXPECT_EQ(std::vector<KtFloat>(p0.value.f, p0.value.f + 4), (std::vector<KtFloat>{10, 1, 2, 5}));
  // The GPU's octave weights by count.
  const std::vector<KtFloat> weights[] = {{1, 0, 0, 0}, {1, 0.5f, 0, 0}, {1, 0.5f, 0.25f, 0}, {1, 0.5f, 0.25f, 0.125f}};
  for (KtInt32 n = 1; n <= 4; ++n) {
    SetInt(w, "detail", n);
    Record(w);
    EXPECT_EQ(std::vector<KtFloat>(p1.value.f, p1.value.f + 4), weights[n - 1]) << n;
  }
  EXPECT_EQ(std::vector<KtFloat>(p1.value.f, p1.value.f + 4), weights[3]);
  // Tiny scales: "rough" at 100000 periods over the (unit) extent, "wrapped rough" at 100000.
  SetFloat(r, "scale", 0.00002f);
  SetFloat(w, "scale", 0.0005f);
  Record(r, 1);
  Record(w);
  EXPECT_FLOAT_EQ(Uniform(r, 0).value.f32, 100000.0f);
  EXPECT_FLOAT_EQ(wr->frequency, 100000.0f);
  EXPECT_NEAR(wr->height, 0.5 * 0.0005 * 0.4, 1e-9);
}

TEST_F(Rough, WithoutAnySceneRoughShadesAndAsksForAnotherReset) {
  KtShader r = Relief("rough");
  ASSERT_NE(Record(r, 1), nullptr);
  const KtShaderData *d = KvShaderGetData(r);
  EXPECT_LT(d->last_reset, d->last_change) << "the next reset measures the scene again";
  KtShader w = Relief("wrapped rough");
  Record(w);
  d = KvShaderGetData(w);
  EXPECT_GE(d->last_reset, d->last_change) << "the 2-D relief needs no scene";
}

TEST_F(Rough, TheReliefIsAPowerOfItsOctaveSum) {
  KtShader r = Relief("rough"), w = Relief("wrapped rough");
  SetInt(r, "detail", 4);
  SetInt(w, "detail", 4);
  const auto *rr = static_cast<const RoughRecord *>(Record(r, 1));
  const auto *wr = static_cast<const WrappedRecord *>(Record(w, 0));
  ASSERT_TRUE(rr && wr);
  const KtFloat points[][3] = {{0.3f, 1.7f, -2.2f}, {10.5f, 0.25f, 3}, {-4, -4, 0.1f}};
  for (const auto &p : points) {
    const double base = rough_P_func(p, const_cast<RoughRecord *>(rr)) / rr->height;
    const double flat = rough_st_func(p[0], p[1], const_cast<WrappedRecord *>(wr)) / wr->height;
    // Four octaves of |0.5 - noise| halving: within [0, 0.5 (1 + 1/2 + 1/4 + 1/8)].
    EXPECT_GE(base, 0);
    EXPECT_LE(base, 0.9375);
    for (KtInt32 k : {2, 3, 7}) {
      SetInt(r, "sharpness", k);
      SetInt(w, "sharpness", k);
      Record(r, 1), Record(w);
      EXPECT_NEAR(rough_P_func(p, const_cast<RoughRecord *>(rr)) / rr->height, std::pow(base, k), 1e-6) << k;
      EXPECT_NEAR(rough_st_func(p[0], p[1], const_cast<WrappedRecord *>(wr)) / wr->height, std::pow(flat, k), 1e-6);
    }
    // Sharpness 0 (allowed for "wrapped rough" only) is 1.
    SetInt(w, "sharpness", 0);
    SetInt(r, "sharpness", 1);
    Record(r, 1), Record(w);
    EXPECT_NEAR(rough_st_func(p[0], p[1], const_cast<WrappedRecord *>(wr)) / wr->height, flat, 1e-6);
    // The tenth octave is the last.
    SetInt(r, "detail", 10);
    Record(r, 1);
    const KtFloat ten = rough_P_func(p, const_cast<RoughRecord *>(rr));
    SetInt(r, "detail", 16);
    Record(r, 1);
    EXPECT_EQ(rough_P_func(p, const_cast<RoughRecord *>(rr)), ten);
    SetInt(r, "detail", 4);
    Record(r, 1);
  }
}

TEST_F(Rough, AmplitudeZeroLeavesTheNormal) {
  KtShader r = Relief("rough"), w = Relief("wrapped rough");
  for (KtShader s : {r, w}) SetFloat(s, "amplitude", 0);
  EXPECT_EQ(NormalAt(w, 0.31f, 0.77f), (std::array<KtFloat, 3>{0, 0, 1}));
  const auto n = NormalAt(r, 0.31f, 0.77f);  // the two tangents' cross product: N up to rounding
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[i], i == 2 ? 1 : 0, 1e-6) << i;
  SetFloat(w, "amplitude", 1);
  SetFloat(w, "scale", 3.7f);
  EXPECT_LT(NormalAt(w, 0.31f, 0.77f)[2], 1.0f) << "a relief tilts N";
}

class NoiseTable : public Rough {
 protected:
  static KtTextureInfo *Info(KtShader s, KtNat32 slot) {
    return static_cast<KtTextureInfo *>(KvShaderGetData(s)->uniforms[slot].value.ptr);
  }
  static KtNat32 Field(const KtTextureInfo *info, KtNat32 field) {
    KtData c{};
    EXPECT_EQ(KiTextureInfoGet(info, field, &c), 0u);
    return c.value.n32;
  }
  static const Texel *Table(const KtTextureInfo *info) {
    KtData c{};
    EXPECT_EQ(KiTextureInfoGet(info, KI_TEXTURE_INFO_DATA, &c), 0u);
    return static_cast<const Texel *>(c.value.ptr);
  }
};

TEST_F(NoiseTable, OneTableForBothLanguagesAndAllInstances) {
  KtShader a = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped rough");
  KtShader b = Relief("wrapped rough");
  ASSERT_TRUE(a && b);
  KtTextureInfo *cg = Info(a, 3), *glsl = Info(a, 4);
  ASSERT_TRUE(cg && glsl);
  const Texel *t = Table(cg);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Table(glsl), t);
  EXPECT_EQ(Table(Info(b, 3)), t);
  EXPECT_EQ(Table(Info(b, 4)), t);
  struct F {
    KtNat32 field, cg, glsl;
  } fields[] = {{KI_TEXTURE_INFO_PIXEL_LAYOUT, 1, 1}, {KI_TEXTURE_INFO_TEXTURE_TYPE, 4, 1},
                {KI_TEXTURE_INFO_CHANNEL_TYPE, 1, 1}, {KI_TEXTURE_INFO_WIDTH, 256, 256},
                {KI_TEXTURE_INFO_HEIGHT, 256, 256},   {KI_TEXTURE_INFO_MIN_FILTER, 0, 0},
                {KI_TEXTURE_INFO_WRAP_S, 1, 1},       {KI_TEXTURE_INFO_MIP_MAPPED, 0, 0}};
  for (const F &f : fields) {
    EXPECT_EQ(Field(cg, f.field), f.cg) << f.field;
    EXPECT_EQ(Field(glsl, f.field), f.glsl) << f.field;
  }
  EXPECT_NE(Field(cg, KI_TEXTURE_INFO_FLAGS) & 0x1, 0u);
  // The first instance gone, the second still holds the table: read all of it.
  KiShaderDestroy(a);
  double sum = 0;
  for (int i = 0; i < kSide * kSide; ++i) sum += t[i][0];
  EXPECT_GT(sum, 0);
  EXPECT_EQ(Table(Info(b, 3)), t);
}

TEST_F(NoiseTable, CornersAreTheNoiseAndTheTableTilesWithoutASeam) {
  KtShader s = Relief("wrapped rough");
  const Texel *t = Table(Info(s, 3));
  ASSERT_NE(t, nullptr);
  auto T = [&](int j, int i) -> const KtFloat * { return t[j * kSide + i]; };
  auto x = [](int i) { return static_cast<KtFloat>(i) * 30.0f / 256; };
  // Away from the seams each texel holds the noise at its cell's four corners.
  for (int j : {1, 77, 254})
    for (int i : {2, 130, 253}) {
      EXPECT_EQ(T(j, i)[0], KiNoise2(x(i), x(j)));
      EXPECT_EQ(T(j, i)[1], KiNoise2(x(i + 1), x(j)));
      EXPECT_EQ(T(j, i)[2], KiNoise2(x(i), x(j + 1)));
      EXPECT_EQ(T(j, i)[3], KiNoise2(x(i + 1), x(j + 1)));
    }
  // As a field of bilinear patches the table is continuous and periodic:
  // each texel's right edge is its right neighbour's left edge and its top
  // edge its upper neighbour's bottom edge, across the last row and column
  // too.
  // The texels (0, 0) and (255, 255) keep first values where the seams meet.
  auto kept = [](int j, int i) { return (j == 0 && i == 0) || (j == kSide - 1 && i == kSide - 1); };
  int breaks = 0;
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) {
      const int i1 = (i + 1) % kSide, j1 = (j + 1) % kSide;
      const bool right = T(j, i)[1] == T(j, i1)[0] && T(j, i)[3] == T(j, i1)[2];
      const bool top = T(j, i)[2] == T(j1, i)[0] && T(j, i)[3] == T(j1, i)[1];
      if (!kept(j, i) && !kept(j, i1)) {
        EXPECT_TRUE(right) << "seam right of texel " << j << ", " << i;
      }
      if (!kept(j, i) && !kept(j1, i)) {
        EXPECT_TRUE(top) << "seam above texel " << j << ", " << i;
      }
      breaks += !right + !top;
    }
  EXPECT_LE(breaks, 8) << "only the meeting corner of the seams";
}

// The load takes a record, a hold on the table (built by the first) and two
// texture infos: with any of those allocations refused it leaves what it
// could not make null, takes back nothing it made (the sweep counts the
// heap blocks), and an instance without its record leaves N alone.
TEST_F(NoiseTable, TheLoadSurvivesEveryRefusedAllocation) {
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader s = nullptr;
    auto whole = [&] {
      const KtShaderData *d = s ? KvShaderGetData(s) : nullptr;
      return d && d->uniforms[0].value.ptr && d->uniforms[3].value.ptr && d->uniforms[4].value.ptr &&
             Table(Info(s, 3));
    };
    run.Armed([&] {
      s = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped rough");
      return s && whole() ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (!s) return;
    const KtData scale = kv_cell_float(3.7f);
    EXPECT_EQ(KiShaderSetArg(s, "scale", &scale), 0u);
    const bool record = KvShaderGetData(s)->uniforms[0].value.ptr != nullptr;
    const auto n = NormalAt(s, 0.31f, 0.77f);
    if (!record) {
      EXPECT_EQ(n, (std::array<KtFloat, 3>{0, 0, 1})) << run.point();
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  });
  EXPECT_GE(points, 4u) << "the record, the table and the two infos at least";
}

}  // namespace
