// The leather displacements: the pattern's tables drawn from drand48 with
// seeds 0 and 29 (the generator written out here), the shared generator
// left where drawing them there leaves it, the clamped arguments and GPU
// slots, the grain of a regular lattice in closed form, the normal against
// central differences of the height, the shade's normal that of the height
// function alone where its three heights straddle a cell's face, and
// "leather" at "Pw" agreeing with "local leather" at "P".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdint>
#include <cstring>

#include "cobalt_fixture.h"
#include "ki/cobalt_ids.h"
#include "ki/random.h"
#include "ki/shading.h"
#include "ki/shading_bump.h"
#include "shaders/cobalt/displacement/leather.h"

namespace {

using cobalt_test::CobaltShadersTest;

// drand48 as seeded by the engine: x0 = seed << 16 | 0x330E.
struct Drand48Reference {
  uint64_t x;
  explicit Drand48Reference(uint32_t seed) : x((uint64_t{seed} << 16) | 0x330E) {}
  float next() {
    x = (0x5DEECE66Dull * x + 11) & ((uint64_t{1} << 48) - 1);
    return static_cast<float>(static_cast<int32_t>(x >> 17)) * (1.0f / 2147483648.0f);
  }
};

class LeatherTest : public CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    g->N = g->N_storage, g->P = g->P_storage, g->Pw = g->Pw_storage;
  }
  static KtLeatherData *Record(KtShader s) {
    return static_cast<KtLeatherData *>(KvShaderGetData(s)->uniforms[0].value.ptr);
  }
  void Point(KtFloat *at, double x, double y, double z) {
    at[0] = KtFloat(x), at[1] = KtFloat(y), at[2] = KtFloat(z);
    g->N[0] = g->N[1] = 0, g->N[2] = 1;
  }
  KtShaderGlobals *g = nullptr;
};

TEST_F(LeatherTest, TablesFromTheirSeedsAndTheSharedGeneratorWhereTheyLeaveIt) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "leather");
  const KtLeatherData *r = Record(s);
  ASSERT_NE(r, nullptr);
  int expected[256];
  for (int i = 0; i < 256; ++i) expected[i] = i;
  Drand48Reference p(0);
  for (int i = 0; i < 256; ++i) std::swap(expected[i], expected[static_cast<int>(255 * p.next() + 0.5) & 255]);
  EXPECT_EQ(std::memcmp(expected, r->permutation, sizeof expected), 0);
  EXPECT_EQ(KiRandomFloat(), p.next()) << "the 257th draw after seeding with 0";
  SetFloat(s, "irregularity", 0.25f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  Drand48Reference j(29);
  for (int i = 0; i < 771; ++i) ASSERT_EQ(r->jitter[i], static_cast<KtFloat>((j.next() - 0.5) * 2 * 0.25f)) << i;
  EXPECT_EQ(KiRandomFloat(), j.next()) << "the 772nd draw after seeding with 29";
  EXPECT_EQ(KvShaderGetData(s)->flags[7], KI_COBALT_LEATHER_LOADED_FLAGS);
  EXPECT_EQ(KvShaderGetData(Make(KI_SHADER_CLASS_DISPLACEMENT, "local leather"))->flags[7], KI_COBALT_LOCAL_LEATHER_LOADED_FLAGS);
}

TEST_F(LeatherTest, ArgumentsClampedAndGpuSlots) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "local leather");
  SetFloat(s, "scale", 1e-5f);  // below 0.0001: the pattern at its finest
  SetFloat(s, "rough amplitude", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtLeatherData *r = Record(s);
  EXPECT_EQ(r->scale, 0.0001f);
  EXPECT_EQ(r->inverse_scale, 10000.0f);
  EXPECT_EQ(r->rough_on, 0);
  EXPECT_EQ(r->curve_on, 1);
  const KtShaderData *d = KvShaderGetData(s);
  const KtFloat param0[4] = {0.4f, 0.06f, 10000, -0.4f}, param2[4] = {0.4f, 1, 4, 0.7f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d->uniforms[1].value.f[i], param0[i]) << i;
    EXPECT_EQ(d->uniforms[3].value.f[i], param2[i]) << i;
  }
  EXPECT_EQ(d->uniforms[5].value.f32, 4.0f) << "fractal_curve_detail";
  EXPECT_EQ(d->uniforms[6].value.f32, 3.0f);
  EXPECT_EQ(d->uniforms[7].value.f32, 3.0f);
}

// Irregularity 0 puts every feature point on a lattice corner: the grain is
// cubic with period 1, and at a cell's centre the eight corners tie, so the
// border distance is 0 and the height SmoothStep(min, max, 0) x amplitude x scale.
// Far points take the lattice's period back.
TEST_F(LeatherTest, RegularLatticeInClosedForm) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "local leather");
  for (const char *a : {"irregularity", "rough amplitude", "curve amplitude", "fold amplitude"}) SetFloat(s, a, 0);
  SetFloat(s, "scale", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtLeatherData *r = Record(s);
  g->N[0] = g->N[1] = 0, g->N[2] = 1;
  const double b = 0.4 / 0.7, smooth = 1 - 2 * (1 - b) * (1 - b);  // the smooth step from -0.4 to 0.3 at 0
  const KtFloat centre[3] = {2.5f, -3.5f, 7.5f};
  EXPECT_NEAR(leather_func(centre, r), smooth * 0.06, 1e-6);
  for (double x : {0.13, 0.31, 0.77})
    for (double y : {0.21, 0.64}) {
      const KtFloat a[3] = {KtFloat(x), KtFloat(y), 0.4f}, shifted[3] = {KtFloat(x + 3), KtFloat(y - 5), 1.4f};
      EXPECT_NEAR(leather_func(a, r), leather_func(shifted, r), 1e-5) << x << " " << y;
    }
  // Halfway between two corners along x, seen along z: F1 = F2, Z = 0.
  const KtFloat edge[3] = {0.5f, 0.0f, 0.0f};
  EXPECT_NEAR(leather_func(edge, r), smooth * 0.06, 1e-6);
  // Points past float's fractions repeat the first period's lattice (past int
  // too, which once overflowed the cell index); a point that is no number has no grain.
  const KtFloat far[3] = {-1e34f, 3.0f * 16777216, 0.5f}, near[3] = {std::fmod(-1e34f, 256.0f), 0, 0.5f};
  EXPECT_EQ(leather_func(far, r), leather_func(near, r));
  const KtFloat none[3] = {std::nanf(""), 0, 0};
  EXPECT_EQ(leather_func(none, r), 0.0f);
}

// The shading normal of a smooth relief (folds only) against the normal of
// the raised surface from central differences of the height.
TEST_F(LeatherTest, NormalFollowsTheHeightsSlope) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "local leather");
  for (const char *a : {"cell amplitude", "rough amplitude", "curve amplitude"}) SetFloat(s, a, 0);
  SetFloat(s, "scale", 1);
  SetFloat(s, "fold frequency", 0.5f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtLeatherData *r = Record(s);
  for (double x : {0.3, 1.7, -2.2})
    for (double y : {0.4, -1.1}) {
      Point(g->P, x, y, 0.25);
      const double e = 1e-3;
      auto h = [&](double dx, double dy) {
        const KtFloat q[3] = {KtFloat(x + dx), KtFloat(y + dy), 0.25f};
        return double(leather_func(q, r));
      };
      const double hx = (h(e, 0) - h(-e, 0)) / (2 * e), hy = (h(0, e) - h(0, -e)) / (2 * e);
      const double len = std::sqrt(hx * hx + hy * hy + 1);
      KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL);
      SCOPED_TRACE(testing::Message() << x << " " << y << " slope " << hx << " " << hy);
      EXPECT_NEAR(g->N[0], -hx / len, 5e-3);
      EXPECT_NEAR(g->N[1], -hy / len, 5e-3);
      EXPECT_NEAR(g->N[2], 1 / len, 5e-3);
    }
}

// The shade hashes its cell grid once for its three heights: its normal is
// the height function's alone, bit for bit, also where the bump's steps
// (1e-4 without a view, along -x and -y for N = z) cross a cell's face.
TEST_F(LeatherTest, ShadedNormalIsTheHeightFunctionsAcrossCellFaces) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "leather");
  SetFloat(s, "scale", 1);
  SetFloat(s, "curve amplitude", 0);  // the cells at the point itself
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtLeatherData *r = Record(s);
  int bent = 0;
  for (double x : {3.00005, 3.5, -1.99995})
    for (double y : {0.00005, 0.5, 7.00003}) {
      Point(g->Pw, x, y, 0.25);
      KtFloat alone[3];
      ASSERT_EQ(KiCalculateNormal3D(alone, g->Pw, leather_func, r), 0u);
      KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL);
      EXPECT_EQ(std::vector<KtFloat>(g->N, g->N + 3), std::vector<KtFloat>(alone, alone + 3)) << x << " " << y;
      bent += std::fabs(g->N[2] - 1) > 1e-4;
    }
  EXPECT_GT(bent, 3) << "the relief bends the normal";
}

// The same relief and arguments: "leather" at the world position, "local
// leather" at the object position, each blind to the other's.
TEST_F(LeatherTest, WorldAndObjectPositionsAgree) {
  KtShader world = Make(KI_SHADER_CLASS_DISPLACEMENT, "leather"), object = Make(KI_SHADER_CLASS_DISPLACEMENT, "local leather");
  SetFloat(world, "scale", 0.5f);  // the current "scale" of both
  ASSERT_EQ(KiShaderReset(world), 0u);
  ASSERT_EQ(KiShaderReset(object), 0u);
  int bent = 0;
  for (int i = 0; i < 20; ++i) {
    const double x = 0.37 * i, y = 0.11 * i - 1, z = 0.05 * i;
    Point(g->Pw, x, y, z);
    Point(g->P, 100 + x, 7, -3);  // elsewhere: "leather" must not look there
    KvShaderPerformExecution(world, g, KI_SHADER_ENTRY_FULL);
    const KtFloat n_world[3] = {g->N[0], g->N[1], g->N[2]};
    Point(g->P, x, y, z);
    Point(g->Pw, -50, 3, 9);
    KvShaderPerformExecution(object, g, KI_SHADER_ENTRY_FULL);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(n_world[k], g->N[k]) << i;
    bent += std::fabs(g->N[2] - 1) > 1e-4;
  }
  EXPECT_GT(bent, 10) << "the relief bends the normal";
}

}  // namespace

namespace {

// glibc's own drand48 after srand48(seed), as the engine's float draw: the
// top 31 of the 48 bits times 2^-31.
std::vector<float> GlibcDraws(long seed, int n) {
  srand48(seed);
  std::vector<float> v(static_cast<std::size_t>(n));
  for (float &f : v) f = static_cast<float>(static_cast<long long>(std::ldexp(drand48(), 48)) >> 17) * (1.0f / 2147483648.0f);
  return v;
}

double QuadraticStep(double lo, double hi, double x) {
  if (x <= lo) return 0;
  if (x >= hi) return 1;
  const double b = (x - lo) / (hi - lo);
  return b < 0.5 ? 2 * b * b : 1 - 2 * (1 - b) * (1 - b);
}

class WrappedLeatherTest : public cobalt_test::CobaltShadersTest {
 protected:
  static KtWrappedLeatherData *Record(KtShader s) {
    return static_cast<KtWrappedLeatherData *>(KvShaderGetData(s)->uniforms[0].value.ptr);
  }
};

// Both tables from glibc's generator with seeds 0 and 29, the same in every
// instance of one irregularity whatever else differs.
TEST_F(WrappedLeatherTest, TablesAreGlibcDrand48AndTheSameInEveryInstance) {
  KtShader a = Make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped leather"), b = Make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped leather");
  SetFloat(a, "irregularity", 0.7f);
  SetFloat(b, "irregularity", 0.7f);
  SetFloat(b, "cell amplitude", 0.1f);
  ASSERT_EQ(KiShaderReset(a), 0u);
  ASSERT_EQ(KiShaderReset(b), 0u);
  const KtWrappedLeatherData *ra = Record(a), *rb = Record(b);
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rb, nullptr);
  int expected[256];
  for (int i = 0; i < 256; ++i) expected[i] = i;
  const std::vector<float> p = GlibcDraws(0, 256), j = GlibcDraws(29, 515);
  for (int i = 0; i < 256; ++i) std::swap(expected[i], expected[static_cast<int>(255 * p[i] + 0.5) & 255]);
  EXPECT_EQ(std::memcmp(expected, ra->permutation, sizeof expected), 0);
  for (int i = 0; i < 515; ++i) ASSERT_EQ(ra->jitter[i], static_cast<float>((j[i] - 0.5) * 2 * 0.7f)) << i;
  EXPECT_EQ(std::memcmp(ra->permutation, rb->permutation, sizeof ra->permutation), 0);
  EXPECT_EQ(std::memcmp(ra->jitter, rb->jitter, sizeof ra->jitter), 0);
  EXPECT_EQ(KvShaderGetData(a)->flags[7], KI_COBALT_WRAPPED_LEATHER_LOADED_FLAGS);
}

// With no irregularity, curve, roughness or folds the cells are the unit
// squares about the lattice corners: the height is the smooth step of the
// difference of the distances to the two nearest corners, times the cell
// amplitude and the scale; far-off coordinates stay defined; the scale's cap.
TEST_F(WrappedLeatherTest, RegularLatticeInClosedForm) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped leather");
  for (const char *off : {"irregularity", "curve amplitude", "rough amplitude", "fold amplitude"}) SetFloat(s, off, 0);
  SetFloat(s, "scale", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtWrappedLeatherData *r = Record(s);
  ASSERT_NE(r, nullptr);
  for (auto [u, v] : {std::pair{0.3, 0.7}, {0.5, 0.5}, {1.9, -3.3}, {-0.2, 0.45}, {7.77, 2.01}}) {
    const double x = u / 2, y = v / 2, fx = x - std::floor(x), fy = y - std::floor(y);
    double d[4] = {fx * fx + fy * fy, (1 - fx) * (1 - fx) + fy * fy, fx * fx + (1 - fy) * (1 - fy),
                   (1 - fx) * (1 - fx) + (1 - fy) * (1 - fy)};
    std::sort(d, d + 4);
    const double want = QuadraticStep(-0.4, 0.3, std::sqrt(d[1]) - std::sqrt(d[0])) * 0.06 * 2;
    EXPECT_NEAR(wrapped_leather_func(u, v, r), want, 1e-6) << u << " " << v;
  }
  for (double far : {1e12, -3e15, 1e300}) EXPECT_TRUE(std::isfinite(wrapped_leather_func(far, 0.25, r))) << far;
  SetFloat(s, "scale", 2e7f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(r->inverse_scale, 0.00001f);
  EXPECT_FLOAT_EQ(r->scale, 10000000.0f);
}

}  // namespace
