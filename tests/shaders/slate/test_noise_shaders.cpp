// The Slate library's noise shaders at the points that pin them, on the
// shading-globals fixture: "blue marble" against scipy's cubic Hermite
// spline over the knots (blue_marble_spline_cases.py keeps its values, and the
// GPU table's bytes, beside this test) and at its turbulence ends; "solid
// clouds" and the "clouds" background as closed-form octave sums of the
// engine's noise, with their weights and clamps; "eroded" beyond its band
// and its mean opacity rising with "coverage"; "casting" leaving the
// normal alone where it has no relief, and finite where it has.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "ki/shading_texture.h"
#include "ki/shading_utilities.h"
#include "ki/slate_shaders.h"
#include "shaders/slate/colour/blue_marble.h"
#include "support/allocation_failure.h"
#include "support/shading_point.h"

namespace {

#include "blue_marble_spline_cases.inc"

class NoiseShaders : public velum_test::ShadingPointTest {
 protected:
  KtData &Uniform(KtShader s, KtNat32 slot) { return KvShaderGetData(s)->uniforms[slot]; }
  // An argument cell as stored data may hold it, past the range checks.
  void StoreInt(KtShader s, KtNat32 index, KtInt32 v) {
    KtShaderData *d = KvShaderGetData(s);
    ASSERT_NE(d, nullptr);
    d->args[index] = kv_cell_int32(v);
    EXPECT_EQ(KvShaderDataMarkInvalid(d), 0u);
  }
  void SetInt(KtShader s, const char *name, KtInt32 v) { Set(s, name, kv_cell_int32(v)); }
  static KtFloat NoiseAt(KtFloat f, const KtFloat p[3]) {
    const KtFloat q[3] = {f * p[0], f * p[1], f * p[2]};
    return KiNoise3(q);
  }
  // Points spread over a box, the same for every run.
  static std::vector<std::array<KtFloat, 3>> Points(int n, KtFloat half) {
    std::mt19937 gen(1234);
    std::uniform_real_distribution<KtFloat> u(-half, half);
    std::vector<std::array<KtFloat, 3>> out(n);
    for (auto &p : out) p = {u(gen), u(gen), u(gen)};
    return out;
  }
};

// ---- blue marble ----

TEST_F(NoiseShaders, MarbleSplineIsTheCubicHermiteThroughItsKnots) {
  for (const MarbleSplineCase &c : kMarbleSplineCases) {
    KtFloat out[3];
    ASSERT_EQ(KiSplineColour(out, c.x, slate::kMarbleKnots, slate::kMarbleSpline), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.rgb[k], 1e-6) << "x " << c.x << " channel " << k;
  }
}

TEST_F(NoiseShaders, MarbleShadesTheSplineOfItsTurbulenceAndKnotsBeyond) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "blue marble");
  ASSERT_NE(s, nullptr);
  SetFloat(s, "scale", 2);  // samples at half the position
  int below = 0, above = 0, inside = 0;
  for (const auto &p : Points(3000, 8)) {
    AtP(p[0], p[1], p[2]);
    const auto co = Triple(Shade(s).Co);
    const KtFloat half[3] = {p[0] * 0.5f, p[1] * 0.5f, p[2] * 0.5f};
    const KtFloat a = KiTurbulence3(half, 3) - 0.375f;
    KtFloat want[3];
    if (a < 0) {
      std::memcpy(want, slate::kMarbleSpline, sizeof want), ++below;
    } else if (4 * a > 1) {
      std::memcpy(want, slate::kMarbleSpline + 33, sizeof want), ++above;
    } else {
      KiSplineColour(want, 4 * a, 13, slate::kMarbleSpline), ++inside;
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(co[k], want[k]);
  }
  EXPECT_GT(below, 0);
  EXPECT_GT(inside, 0);
  (void)above;  // the turbulence seldom passes 0.625
  // "detail" 0 (stored past its range) gives no turbulence: knot 0 everywhere.
  StoreInt(s, 1, 0);
  AtP(0.3f, 1.7f, -2.2f);
  EXPECT_EQ(Triple(Shade(s).Co), (std::array<KtFloat, 3>{0.5f, 0.5f, 0.7f}));
}

TEST_F(NoiseShaders, MarbleGpuWeightsFrequencyAndTable) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "blue marble");
  ASSERT_NE(s, nullptr);
  const struct {
    KtInt32 detail;
    KtFloat w[4];
  } weights[] = {{1, {1, 0, 0, 0}},
                 {2, {0.66f, 0.33f, 0, 0}},
                 {3, {0.571f, 0.286f, 0.143f, 0}},
                 {4, {0.533f, 0.267f, 0.133f, 0.067f}},
                 {0, {0.533f, 0.267f, 0.133f, 0.067f}},
                 {16, {0.533f, 0.267f, 0.133f, 0.067f}}};
  for (const auto &c : weights) {
    StoreInt(s, 1, c.detail);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Uniform(s, 1).value.f[k], c.w[k]) << c.detail;
  }
  Store(s, 0, 0);  // a scale of 0: one million times the position
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  EXPECT_EQ(Uniform(s, 0).value.f32, 1000000.0f);
  EXPECT_EQ(Uniform(s, 2).value.f[0], 1000000.0f);

  // The GPU table, as scipy's spline at i / 256 gives it, byte for byte.
  const auto *info = static_cast<const KtTextureInfo *>(Uniform(s, 3).value.ptr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->texture_type, 0u);
  EXPECT_EQ(info->width, 256u);
  EXPECT_EQ(info->min_filter, 0u);
  EXPECT_EQ(info->wrap_s, 1u);
  EXPECT_EQ(info->mip_mapped, 0u);
  EXPECT_EQ(info->flags & 0x1, 0x1u);
  const auto *bytes = static_cast<const KtNat8 *>(info->data);
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bytes[3 * i + k], kMarbleTableBytes[i][k]) << "entry " << i;
  // Every instance reads the one table; unloading one leaves it.
  KtShader other = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "blue marble");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(static_cast<const KtTextureInfo *>(Uniform(other, 3).value.ptr)->data, info->data);
  EXPECT_EQ(KiShaderDestroy(other), 0u);
  EXPECT_EQ(bytes[0], 127);
  EXPECT_EQ(bytes[2], 178);
}

// ---- solid clouds ----

TEST_F(NoiseShaders, SolidCloudsIsItsNoiseOctavesBlended) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, KI_SLATE_SOLID_CLOUDS);
  ASSERT_NE(s, nullptr);
  SetColour(s, KI_SLATE_ARG_BACKGROUND_COLOUR, 0, 0, 1);
  SetColour(s, KI_SLATE_ARG_CLOUDS_COLOUR, 1, 1, 1);
  SetInt(s, KI_SLATE_ARG_DETAIL, 1);
  SetFloat(s, KI_SLATE_ARG_SCALE, 2);  // 5 noise cells per unit
  for (const auto &p : Points(200, 3)) {
    AtP(p[0], p[1], p[2]);
    const auto co = Triple(Shade(s).Co);
    const KtFloat m = 2 * std::fabs(0.5f - NoiseAt(5, p.data()));
    EXPECT_NEAR(co[0], m, 1e-6);
    EXPECT_NEAR(co[2], 1, 1e-6);
  }
  EXPECT_EQ(Uniform(s, 1).value.f32, 2.0f);
  EXPECT_EQ(Uniform(s, 0).value.f32, 5.0f);
  EXPECT_EQ(KvShaderGetData(s)->flags[7] & 0x4, 0x4u);
}

// Octaves double in frequency and halve in weight from 1 / S; more than 16
// (stored past the range) stop at 16, none shade the background and give
// the GPU a weight of 0, not infinity.
TEST_F(NoiseShaders, SolidCloudsOctaveCountsAndTheirLimits) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, KI_SLATE_SOLID_CLOUDS);
  ASSERT_NE(s, nullptr);
  auto octave_sum = [](const KtFloat p[3], int n) {
    double S = 0;
    for (int i = 0; i < n; ++i) S += std::ldexp(1.0, -(i + 1));
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += std::fabs(0.5 - NoiseAt(10 * std::ldexp(1.0f, i), p)) * std::ldexp(1.0, -i) / S;
    return sum;
  };
  const KtFloat p[3] = {0.123f, 0.456f, 0.789f};
  for (KtInt32 detail : {2, 10, 1000000000}) {
    StoreInt(s, 3, detail);
    AtP(p[0], p[1], p[2]);
    const double want = 1 - octave_sum(p, detail > 16 ? 16 : detail);  // red of blue-to-white is the sum
    EXPECT_NEAR(Shade(s).Co[2], 1, 1e-6);
    EXPECT_NEAR(1 - g_->Co[0], want, 2e-6) << detail;
  }
  StoreInt(s, 3, 0);
  AtP(p[0], p[1], p[2]);
  EXPECT_EQ(Triple(Shade(s).Co), (std::array<KtFloat, 3>{0, 0, 1}));
  EXPECT_TRUE(std::isinf(Uniform(s, 1).value.f32));
  EXPECT_EQ(Uniform(s, 4).value.f[1], 0.0f) << "the GPU weight";
  EXPECT_TRUE(std::isfinite(Uniform(s, 4).value.f[0]));
}

// ---- clouds background ----

TEST_F(NoiseShaders, CloudsBackgroundClampsDetailAndFollowsTheImageFraction) {
  KtShader s = Make(KI_SHADER_CLASS_BACKGROUND, KI_SLATE_CLOUDS);
  ASSERT_NE(s, nullptr);
  SetColour(s, KI_SLATE_ARG_BACKGROUND_COLOUR, 0, 0, 1);
  SetColour(s, KI_SLATE_ARG_CLOUDS_COLOUR, 1, 1, 1);
  auto cb = [&](KtFloat x, KtFloat y) {
    g_->xi = std::bit_cast<KtNat32>(x), g_->yi = std::bit_cast<KtNat32>(y);
    return Triple(Shade(s).Cb);
  };
  SetInt(s, KI_SLATE_ARG_DETAIL, 1);
  const auto one = cb(0.31f, 0.77f);
  // One octave: the clouds colour towards the background by 2 |0.5 - noise| at 10 (xi, yi).
  const KtFloat m = 2 * std::fabs(0.5f - KiNoise2(3.1f, 7.7f));
  EXPECT_NEAR(one[0], 1 - m, 1e-6);
  EXPECT_NEAR(one[2], 1, 1e-6);
  SetInt(s, KI_SLATE_ARG_DETAIL, 10);
  const auto ten = cb(0.31f, 0.77f);
  for (const auto &[stored, same] : {std::pair{0, one}, std::pair{-3, one}, std::pair{20, ten}}) {
    StoreInt(s, 3, stored);
    EXPECT_EQ(cb(0.31f, 0.77f), same) << stored;
  }
  EXPECT_EQ(KvShaderGetData(s)->flags[4], 2u);
  Store(s, 0, 0);  // a scale of 0
  cb(0, 0);
  EXPECT_EQ(Uniform(s, 0).value.f32, 100000.0f);
}

// ---- eroded ----

TEST_F(NoiseShaders, ErodedIsOpaqueBelowItsBandAndCutAwayAbove) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, KI_SLATE_ERODED);
  ASSERT_NE(s, nullptr);
  int rim = 0;
  for (const auto &p : Points(2000, 5)) {
    AtP(p[0], p[1], p[2]);
    const KtFloat alpha = Shade(s).alpha, n = NoiseAt(1, p.data());
    if (n <= 0.45f) EXPECT_EQ(alpha, 1.0f) << n;
    else if (n >= 0.55f) EXPECT_EQ(alpha, 0.0f) << n;
    else EXPECT_TRUE(alpha > 0 && alpha < 1 && ++rim) << n;
  }
  EXPECT_GT(rim, 0);
  // No rim without fuzz; scale 2 at 2P is scale 1 at P.
  SetFloat(s, KI_SLATE_ARG_FUZZ, 0);
  for (const auto &p : Points(500, 5)) {
    AtP(p[0], p[1], p[2]);
    EXPECT_EQ(Shade(s).alpha, NoiseAt(1, p.data()) <= 0.5f ? 1.0f : 0.0f);
  }
  KtShader twice = Make(KI_SHADER_CLASS_TRANSPARENCY, KI_SLATE_ERODED);
  SetFloat(twice, KI_SLATE_ARG_SCALE, 2);
  AtP(2, 2, 2);
  const KtFloat at2 = Shade(twice).alpha;
  KtShader once = Make(KI_SHADER_CLASS_TRANSPARENCY, KI_SLATE_ERODED);
  AtP(1, 1, 1);
  EXPECT_EQ(Shade(once).alpha, at2);
}

TEST_F(NoiseShaders, ErodedMeanOpacityRisesWithCoverage) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, KI_SLATE_ERODED);
  ASSERT_NE(s, nullptr);
  const auto points = Points(100000, 50);
  double last = -1;
  for (KtFloat coverage : {0.0f, 0.2f, 0.4f, 0.5f, 0.6f, 0.8f, 1.0f}) {
    SetFloat(s, KI_SLATE_ARG_COVERAGE, coverage);
    double sum = 0;
    for (const auto &p : points) {
      AtP(p[0], p[1], p[2]);
      sum += Shade(s).alpha;
    }
    const double mean = sum / points.size();
    EXPECT_GT(mean, last) << coverage;
    last = mean;
  }
  EXPECT_GT(last, 0.99);
}

// ---- casting ----

TEST_F(NoiseShaders, CastingLeavesTheNormalAloneWithoutRelief) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "casting");
  ASSERT_NE(s, nullptr);
  const KtFloat n0[3] = {0.6f, 0, 0.8f};
  // Before any reset: the record is zero, so no octave and no dent.
  std::memcpy(g_->N, n0, sizeof n0);
  AtP(0.2f, 0.3f, 0.4f);
  ASSERT_EQ(KvShaderPerformExecution(s, g_, KI_SHADER_ENTRY_FULL), 0u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g_->N[k], n0[k], 1e-6);
  // Both amplitudes 0: the height is 0 everywhere.
  SetFloat(s, "casting amplitude", 0);
  SetFloat(s, "dented amplitude", 0);
  for (const auto &p : Points(100, 4)) {
    std::memcpy(g_->N, n0, sizeof n0);
    AtP(p[0], p[1], p[2]);
    Shade(s);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g_->N[k], n0[k], 1e-6);
  }
}

// Memory running out for the record leaves an instance without it: its
// uniforms fill nothing, its shade leaves "N" alone, its unload frees nothing.
TEST_F(NoiseShaders, CastingWithoutItsRecordShadesNothing) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  bool seen = false;
  for (uint64_t point = 1; point < 400 && !seen; ++point) {
    velum_test::AllocationSweepRun run(point);
    KtShader s = nullptr;
    run.Armed([&] {
      s = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "casting");
      return s ? KI_STATUS_OK : KtStatus(KI_STATUS_NO_MEMORY);
    });
    if (!run.refused()) break;
    if (!s) continue;
    if (!KvShaderGetData(s)->uniforms[1].value.ptr) {
      seen = true;
      const KtFloat n0[3] = {0, 0.6f, 0.8f};
      std::memcpy(g_->N, n0, sizeof n0);
      AtP(0.4f, 0.5f, 0.6f);
      EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
      EXPECT_EQ(KvShaderPerformExecution(s, g_, KI_SHADER_ENTRY_FULL), 0u);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(g_->N[k], n0[k]);
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
  EXPECT_TRUE(seen) << "no run refused the record alone";
}

TEST_F(NoiseShaders, CastingNormalIsFiniteAndUnitOverAGrid) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "casting");
  ASSERT_NE(s, nullptr);
  SetFloat(s, "dented threshold", 1);  // the dent factor at its largest
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  int bent = 0;
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      g_->N[0] = 0, g_->N[1] = 0, g_->N[2] = 1;
      AtP(i / 64.0f, j / 64.0f, 0.5f);
      ASSERT_EQ(KvShaderPerformExecution(s, g_, KI_SHADER_ENTRY_FULL), 0u);
      const KtFloat *n = g_->N;
      ASSERT_TRUE(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2])) << i << " " << j;
      EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-4);
      bent += std::fabs(n[2] - 1) > 1e-4;
    }
  EXPECT_GT(bent, 1000) << "the relief tilts the normal";
}

TEST_F(NoiseShaders, CastingRecordFromItsArguments) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "casting");
  ASSERT_NE(s, nullptr);
  SetInt(s, "detail", 16);
  SetFloat(s, "dented threshold", 1);
  SetFloat(s, KI_SLATE_ARG_SCALE, 1e-6f);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  struct Record {
    KtInt32 octaves;
    KtFloat amplitude, inverse_dent_scale, threshold, dent_factor;
  };
  const auto *r = static_cast<const Record *>(Uniform(s, 1).value.ptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->octaves, 10);
  EXPECT_EQ(r->threshold, 0.999999f);
  EXPECT_NEAR(r->dent_factor, 0.5 / 1.013279e-6, 1);
  EXPECT_EQ(Uniform(s, 0).value.f32, 10000.0f);
  EXPECT_EQ(Uniform(s, 2).value.f[3], 10000.0f);
  EXPECT_EQ(Uniform(s, 3).value.f[1], 16.0f);
}

}  // namespace
