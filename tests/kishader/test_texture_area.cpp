// Texture area samples over the baking ray kind's box footprint (the
// automatic method: half widths around s, t) against the exact integral of
// the texels over the wrapped box, the mip-map level a square's width
// picks, the split at repeat lines, and the safe answers of degenerate
// footprints and projections.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kishader/aa_fixture.h"
#include "kishader/texture/texture_cache.h"
#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "ki/image.h"
#include "ki/shading.h"
#include "ki/shading_texture.h"
#include "ki/status.h"
#include "ki/thread.h"

namespace {

constexpr KtFloat kAreaByte = 0.003921569f;

class TextureAreaTest : public kishader_test::AATest {
 protected:
  void SetUp() override {
    AATest::SetUp();
    a_ = KiAAContextGetShadingContext(KI_AA_RAY_BAKING);
    ASSERT_NE(a_, nullptr);
    Set()->ray_kind = KI_AA_RAY_BAKING;  // pair 2: full samplers under the default mode
    g->ds = g->dt = 1.0f;
  }
  void TearDown() override {
    Set()->ray_kind = KI_AA_RAY_NONE;
    AATest::TearDown();
  }
  void Box(KtFloat s, KtFloat t, KtFloat s_width, KtFloat t_width) {
    g->s = s, g->t = t;
    KtData w{};
    w.type = KI_TYPE_FLOAT;
    w.value.f32 = s_width;
    ASSERT_EQ(KiAAContextSTSetArg(a_, KI_AA_ST_ARG_S_WIDTH, &w), 0u);
    w.value.f32 = t_width;
    ASSERT_EQ(KiAAContextSTSetArg(a_, KI_AA_ST_ARG_T_WIDTH, &w), 0u);
  }
  static std::vector<KtNat8> Noise(size_t count) {
    std::vector<KtNat8> p(count);
    uint64_t x = 23;
    for (auto &v : p) v = KtNat8((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 40);
    return p;
  }
  static KtTexture *Bytes(const std::vector<KtNat8> &p, KtNat32 n, KtNat32 w, KtNat32 h) {
    return kv_si_create_texture_map(0, nullptr, p.data(), 2, n, 8 * n, w, h, 0, 1.0, nullptr, 0, nullptr, nullptr);
  }
  // The mean of channel k over [s0, s1] x [t0, t1], the texture repeating.
  static double Mean(const std::vector<KtNat8> &p, KtNat32 w, KtNat32 h, KtNat32 n, KtNat32 k, double s0, double s1,
                     double t0, double t1) {
    double sum = 0;
    const double x0 = s0 * w, x1 = s1 * w, y0 = t0 * h, y1 = t1 * h;
    for (long y = long(std::floor(y0)); y < y1; ++y)
      for (long x = long(std::floor(x0)); x < x1; ++x) {
        const double cover = std::max(0.0, std::min(x1, x + 1.0) - std::max(x0, double(x))) *
                             std::max(0.0, std::min(y1, y + 1.0) - std::max(y0, double(y)));
        const long xi = ((x % long(w)) + w) % w, yi = ((y % long(h)) + h) % h;
        sum += cover * p[(yi * w + xi) * n + k];
      }
    return sum / ((x1 - x0) * (y1 - y0)) / 255.0;
  }
  KtAAContext *a_ = nullptr;
};

// Boxes inside, across one repeat line and across both: the mean of the
// covered texels, each piece weighted by its area.
TEST_F(TextureAreaTest, SummedAreaMeansOverWrappedBoxes) {
  constexpr KtNat32 w = 10, h = 10;
  const std::vector<KtNat8> p = Noise(w * h * 3);
  KtTexture *t = Bytes(p, 3, w, h);
  ASSERT_NE(t, nullptr);
  struct Case {
    KtFloat s, t, hs, ht;
  };
  for (const Case &c : {Case{0.43f, 0.57f, 0.05f, 0.04f}, Case{0.97f, 0.25f, 0.06f, 0.05f},
                        Case{0.02f, 0.99f, 0.05f, 0.07f}, Case{-0.25f, 1.5f, 0.03f, 0.03f}}) {
    Box(c.s, c.t, 2 * c.hs, 2 * c.ht);
    std::array<KtFloat, 4> v{-1, -1, -1, -1};
    ASSERT_EQ(KiTextureSampleArea(v.data(), 4, t), 0u);
    for (KtNat32 k = 0; k < 3; ++k) {
      const double e = Mean(p, w, h, 3, k, c.s - c.hs, c.s + c.hs, c.t - c.ht, c.t + c.ht);
      EXPECT_NEAR(v[k], e, 1e-5) << c.s << " " << c.t << " " << k;
    }
    EXPECT_EQ(v[3], 1.0f);
  }
  // With the wrapped softness below 0.001 an area sample is a point sample.
  Module()->softness_reciprocal = 0;
  std::array<KtFloat, 3> area{}, point{};
  ASSERT_EQ(KiTextureSampleArea(area.data(), 3, t), 0u);
  ASSERT_EQ(KiTextureSamplePoint(point.data(), 3, t), 0u);
  EXPECT_EQ(area, point);
  Module()->softness_reciprocal = 1;
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

// Mip-maps: a square of width 1 or more answers the 1 x 1 level; a
// quarter-wide one reads the 4 x 4 level of an 8 x 8 texture (log2 of the
// width), bilinear with no half-texel offset.
TEST_F(TextureAreaTest, MipLevelsFollowTheSquaresWidth) {
  Mode(0xF7Eu);
  Set()->ray_kind = KI_AA_RAY_BAKING;
  const std::vector<KtNat8> p = Noise(8 * 8);
  KtTexture *t = Bytes(p, 1, 8, 8);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->kind, KtNat32(KI_TEXTURE_MIP_MAP));
  KtFloat v[4] = {};
  Box(0.3f, 0.6f, 1.5f, 1.5f);
  ASSERT_EQ(KiTextureSampleArea(v, 4, t), 0u);
  const KtFloat mean = static_cast<const KtNat8 *>(t->levels[0])[0] * kAreaByte;
  EXPECT_EQ(v[0], mean);
  EXPECT_EQ(v[3], 1.0f);
  Box(0.25f, 0.5f, 0.25f, 0.25f);
  ASSERT_EQ(KiTextureSampleArea(v, 1, t), 0u);
  ASSERT_EQ(t->level_widths[2], 4u);
  EXPECT_NEAR(v[0], static_cast<const KtNat8 *>(t->levels[2])[2 * 4 + 1] * kAreaByte, 1e-6);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

// The split at the repeat lines: [0.9, 1.1] x [0.2, 0.3] averages both
// edges; coordinates beyond 1e8 are clamped and still give finite sums.
TEST_F(TextureAreaTest, SplitAtRepeatLines) {
  constexpr KtNat32 w = 10, h = 10;
  const std::vector<KtNat8> p = Noise(w * h * 3);
  KtTexture *t = Bytes(p, 3, w, h);
  ASSERT_NE(t, nullptr);
  for (const std::array<KtFloat, 4> &box : {std::array<KtFloat, 4>{0.9f, 1.1f, 0.2f, 0.3f},
                                            std::array<KtFloat, 4>{1.95f, 2.05f, -0.05f, 0.05f}}) {
    KtFloat r[4] = {box[0], box[1], box[2], box[3]}, v[3] = {}, area = 0;
    si_split_on_ints_3c(v, t, r, &area, 100);
    for (KtNat32 k = 0; k < 3; ++k)
      EXPECT_NEAR(v[k] / area * kAreaByte, Mean(p, w, h, 3, k, box[0], box[1], box[2], box[3]), 1e-5) << box[0];
  }
  KtFloat far[4] = {-3e8f, 3e8f, 0.1f, 0.2f}, v[4] = {}, area = 0;
  si_split_on_ints_4c(v, t, far, &area, 2);
  EXPECT_EQ(far[0], 0.0f);  // -1e8 moved by its whole part
  for (KtFloat x : v) EXPECT_TRUE(std::isfinite(x));
  EXPECT_GT(area, 0.0f);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

// Footprint measures: finite numbers for a point in front of the camera,
// (1, 1) when the shading point projects with w = 0 (at the eye) or is
// not a number, and samples there stay finite.
TEST_F(TextureAreaTest, DegenerateProjectionsGiveUnitMeasures) {
  const double n[3] = {0, 0, 1}, ds[3] = {1, 0, 0}, dt[3] = {0, 1, 0};
  const double front[3] = {0, 0, 0}, eye[3] = {0, 0, 10};
  Place(front, n, ds, dt, 0.5, 0.5, 100, 50);
  KtFloat a = 0, b = 0;
  kv_si_texture_space_derivatives(1.0f, 1.0f, &a, &b, 64.0);
  EXPECT_TRUE(std::isfinite(a) && a > 0 && std::isfinite(b) && b > 0);
  EXPECT_FALSE(a == 1.0f && b == 1.0f);
  Place(eye, n, ds, dt, 0.5, 0.5, 100, 50);
  kv_si_texture_space_derivatives(1.0f, 1.0f, &a, &b, 64.0);
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(b, 1.0f);
  g->Pw[0] = NAN;
  kv_si_texture_space_derivatives(1.0f, 1.0f, &a, &b, 64.0);
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(b, 1.0f);
  // The rough samplers (mode bit 0x4 clear for this ray kind: points) and
  // NaN coordinates: finite values.
  const std::vector<KtNat8> p = Noise(4 * 4 * 3);
  KtTexture *t = Bytes(p, 3, 4, 4);
  ASSERT_NE(t, nullptr);
  g->s = NAN, g->t = INFINITY;
  for (KtNat32 mode : {0xF7Fu, 0xF7Bu}) {
    Mode(mode);
    Set()->ray_kind = KI_AA_RAY_BAKING;
    KtFloat v[3] = {-1, -1, -1};
    KiTextureSampleArea(v, 3, t);
    for (KtFloat x : v) EXPECT_TRUE(std::isfinite(x) && x >= 0) << mode;
  }
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

}  // namespace

namespace {

class TextureThreadsTest : public kishader_test::AATest {};

struct SamplingWorker {
  KtTexture *texture;
  const std::vector<KtNat8> *pixels;
  int mismatches = -1;
  KtStatus status = 1;
};

void *RunSampler(void *argument) {
  auto *w = static_cast<SamplingWorker *>(argument);
  w->status = KiContextCopy() | KiShadingInitialiseThread();
  KtShaderGlobals *g = KiShaderGetGlobals();
  w->mismatches = g ? 0 : 1;
  for (int i = 0; g && i < 4000; ++i) {
    const KtNat32 x = KtNat32(i * 37) % 128, y = KtNat32(i * 11) % 128;
    g->s = (x + 0.5f) / 128, g->t = (y + 0.5f) / 128;
    KtFloat v[3];
    w->status |= KiTextureSamplePoint(v, 3, w->texture);
    w->mismatches += v[1] != (*w->pixels)[(y * 128 + x) * 3 + 1] * kAreaByte;
  }
  KiShadingTerminateThread();
  w->status |= KiContextDestroy();
  return nullptr;
}

// Eight threads sample a cached texture while another asks for purges:
// the purge waits for the image's end, so no sample reads freed data, and
// runs then.
TEST_F(TextureThreadsTest, APurgeDuringARenderWaitsForItsEnd) {
  std::vector<KtNat8> p(128 * 128 * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = KtNat8(i * 7 + i / 384);
  KtTexture *t = kv_si_create_texture_map(0, nullptr, p.data(), 2, 3, 24, 128, 128, 0, 1.0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  t->file_name = static_cast<char *>(KiAllocate(12));  // cached under a name, as a read makes it
  ASSERT_NE(t->file_name, nullptr);
  std::memcpy(t->file_name, "threads.png", 12);
  ASSERT_EQ(kv_si_add_texture_to_cache(t), 0u);
  std::vector<SamplingWorker> workers(8, SamplingWorker{t, &p});
  std::vector<KtThread> threads;
  for (SamplingWorker &w : workers) threads.push_back(KiThreadCreate(RunSampler, &w, nullptr));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(KiTextureCachePurge(), 0u);
  for (KtThread th : threads) {
    ASSERT_NE(th, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(th, &out), 0u);
  }
  for (const SamplingWorker &w : workers) {
    EXPECT_EQ(w.status, 0u);
    EXPECT_EQ(w.mismatches, 0);
  }
  EXPECT_EQ(t->purged, 0);
  EXPECT_NE(t->sat, nullptr);
  KiShadingTerminateImage();  // nothing samples now: the purge runs
  EXPECT_EQ(t->purged, 1);
  EXPECT_EQ(t->sat, nullptr);
  StartImage();
  EXPECT_EQ(KiTextureDestroy(t), 0u);
}

}  // namespace
