// Noise and turbulence: every method's tables rebuilt here from glibc's
// srand48/lrand48 by the methods' own rules and compared bit for bit, the
// shared generator's next draw after start-up, the gradient method's
// closed forms (0.51 at lattice points, period 256, unit gradients, the
// 1D and 2D forms as the 3D one), the classic method's lattice values,
// the turbulence sum written out, the sparse method's limits, and a method
// switch seen by seven other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "ki/control.h"
#include "ki/random.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "kishader/noise/noise_private.h"
#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"

namespace {

using NoiseTest = kishader_test::ShadingTest;

// The engine's draw: the top 31 bits of the drand48 state times 2^-31, in float.
KtFloat Draw() { return static_cast<KtFloat>(lrand48()) * (1.0f / 2147483648.0f); }

// Starts from the identity and makes 256 swaps, with one draw for each. The index is rounded, not
// truncated: a draw of 0.5 gives 127.5 + 0.5 = 128. Because the function uses exactly 256 draws,
// where it is called decides what every later table receives.
void Shuffle256(std::vector<KtNat8> &p) {
  for (int i = 0; i < 256; ++i) p[i] = KtNat8(i);
  for (int i = 1; i <= 256; ++i) std::swap(p[i - 1], p[KtNat32(KtInt32(Draw() * 255.0f + 0.5f)) & 255]);
}

// Hands the status back unchecked, so the tests can use it for values that must be refused as well
// as for accepted ones.
KtStatus SetControl(KtNat32 id, KtNat32 type, KtNat32 value) {
  KtData cell{};
  cell.type = type;
  cell.value.n32 = value;
  return KiControlSet(id, &cell);
}

TEST_F(NoiseTest, TablesAreTheGlibcSequencesInStartUpOrder) {
  const KvSiNoise &n = kv_si_noise();
  // The classic method's tables come from seed 1, vectors first and permutation second. Both read
  // one running sequence, so swapping the two loops would change both tables.
  srand48(1);
  std::vector<KtFloat> g(2048);
  for (int k = 0; k < 2048; k += 4) {
    // A braced list is evaluated left to right, so the four draws land in r in sequence order. As
    // function arguments their order would be unspecified.
    KtFloat r[4] = {Draw(), Draw(), Draw(), Draw()};
    const KtFloat len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // Just the first three components are normalised; the fourth stays a raw draw. The test on len
    // avoids 0/0 when all three draws are zero.
    if (len > 0.0f) r[0] /= len, r[1] /= len, r[2] /= len;
    std::memcpy(&g[k], r, sizeof r);
  }
  std::vector<KtInt32> p(512);
  for (int i = 0; i < 512; ++i) p[i] = i;
  // The factor here is 511 with truncation, unlike the rounding in Shuffle256: a draw of 0.5 gives
  // 255.5 and so index 255.
  for (int i = 0; i < 512; ++i) std::swap(p[i], p[KtInt32(Draw() * 511.0f)]);
  ASSERT_NE(n.classic_vectors, nullptr);
  EXPECT_EQ(std::memcmp(n.classic_vectors, g.data(), g.size() * sizeof(KtFloat)), 0);
  EXPECT_EQ(std::memcmp(n.classic_permutation, p.data(), p.size() * sizeof(KtInt32)), 0);

  // The four remaining tables share one sequence from seed 0, in this order: gradients, their
  // permutation, sparse impulses, sparse permutation. A draw added or dropped in one shifts all
  // that follow.
  srand48(0);
  std::vector<KtFloat> grad(3 * 256);
  for (int k = 0; k < 256; ++k) {
    // The declarators run left to right, so z takes the first draw and theta the second. Uniform z
    // with uniform angle spreads directions evenly over the sphere; a draw of 0.25 gives z = 0.5
    // and r = sqrt(0.75), about 0.866.
    const KtFloat z = 1.0f - 2.0f * Draw(), r = std::sqrt(1.0f - z * z), theta = Draw() * 6.2831855f;
    grad[3 * k] = r * std::cos(theta), grad[3 * k + 1] = r * std::sin(theta), grad[3 * k + 2] = z;
  }
  std::vector<KtNat8> gp(256), sp(256);
  Shuffle256(gp);
  std::vector<KtFloat> impulses(4 * 1001);
  for (KtFloat &x : impulses) x = Draw();
  Shuffle256(sp);
  EXPECT_EQ(std::memcmp(n.gradients, grad.data(), grad.size() * sizeof(KtFloat)), 0);
  EXPECT_EQ(std::memcmp(n.gradient_permutation, gp.data(), 256), 0);
  EXPECT_EQ(std::memcmp(n.sparse_impulses, impulses.data(), impulses.size() * sizeof(KtFloat)), 0);
  EXPECT_EQ(std::memcmp(n.sparse_permutation, sp.data(), 256), 0);
  // Entry i is a raised cosine of sqrt(i/100): entry 0 is 1, entry 25 is (cos(pi/2) + 1) / 2 =
  // 0.5, and it falls to 0 at entry 100.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(n.sparse_kernel[i], KtFloat((std::cos(std::numbers::pi * std::sqrt(i / 100.0)) + 1.0) * 0.5)) << i;
  EXPECT_EQ(n.sparse_kernel[100], 0.0f);
  // Entry k is the first octave's amplitude when k octaves are summed with halving amplitudes. For
  // k = 3 it is 4/7, and 4/7 + 2/7 + 1/7 = 1. Entry 0 is set to 1 because the formula would divide
  // by zero.
  for (KtNat32 k = 0; k <= 10; ++k)
    EXPECT_EQ(n.octaves[k], k ? KtFloat(std::ldexp(1.0, int(k) - 1) / (std::ldexp(1.0, int(k)) - 1)) : 1.0f);

  // Start-up leaves the shared generator where these draws left glibc's,
  // and a second start builds the same tables.
  ASSERT_EQ(kv_si_init_noise(), 0u);
  EXPECT_EQ(std::memcmp(kv_si_noise().gradients, grad.data(), grad.size() * sizeof(KtFloat)), 0);
  // Nothing has drawn from glibc's generator since the sparse shuffle, so both generators should
  // stand at the same place. A draw inserted anywhere above would break this comparison.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KiRandomFloat(), Draw()) << i;
}

TEST_F(NoiseTest, GradientNoiseClosedForms) {
  const KvSiNoise &n = kv_si_noise();
  for (int k = 0; k < 256; ++k) {
    const KtFloat *g = n.gradients + 3 * k;
    EXPECT_NEAR(std::sqrt(double(g[0]) * g[0] + double(g[1]) * g[1] + double(g[2]) * g[2]), 1.0, 1e-6) << k;
  }
  // At a lattice point the offset to the corner is zero, so its gradient contributes nothing and
  // the scale and bias alone remain. It is computed in float by the same steps so that the
  // comparisons below can be exact.
  const KtFloat lattice = (0.0f + 0.6f) * 0.85f;
  EXPECT_NEAR(lattice, 0.51f, 1e-7f);
  for (KtFloat x : {-300.0f, -1.0f, 0.0f, 7.0f, 255.0f, 1000.0f}) {
    const KtFloat p[3] = {x, 3.0f - x, 12.0f};
    EXPECT_EQ(KiNoise3Perlin(p), lattice) << x;
  }
  srand48(42);
  bool varies = false;
  for (int i = 0; i < 100000; ++i) {
    // The range of about -300 to 300 covers negative coordinates and more than one period of 256
    // on the axis.
    const KtFloat x = (Draw() - 0.5f) * 600.0f, y = (Draw() - 0.5f) * 600.0f;
    const KtFloat p1[3] = {x, 0, 0}, p2[3] = {x, y, 0};
    ASSERT_EQ(KiNoise1Perlin(x), KiNoise3Perlin(p1)) << x;
    ASSERT_EQ(KiNoise2Perlin(x, y), KiNoise3Perlin(p2)) << x << " " << y;
    // Just off the plane the far layer is blended in: the plane's value is its limit.
    const KtFloat off[3] = {x, y, 1e-6f};
    ASSERT_NEAR(KiNoise3Perlin(off), KiNoise3Perlin(p2), 2e-6f) << x << " " << y;
    // Guards against a noise function that returns one constant, which would pass all the
    // equalities in this loop.
    varies |= KiNoise2Perlin(x, y) != lattice;
  }
  EXPECT_TRUE(varies);
  for (int i = 0; i < 1000; ++i) {  // quarter steps: p + 256 is exact
    const KtFloat p[3] = {KtFloat(lrand48() % 400) * 0.25f - 50, KtFloat(lrand48() % 400) * 0.25f - 50,
                          KtFloat(lrand48() % 400) * 0.25f - 50};
    // Shifting one axis at a time shows that the period holds for each alone, not just for the
    // three together.
    for (int a = 0; a < 3; ++a) {
      KtFloat q[3] = {p[0], p[1], p[2]};
      q[a] += 256.0f;
      ASSERT_EQ(KiNoise3Perlin(q), KiNoise3Perlin(p)) << a;
    }
  }
}

TEST_F(NoiseTest, ClassicNoiseLatticeValuesAndFolding) {
  const KvSiNoise &n = kv_si_noise();
  // The mask folds any integer into 0..511, negative ones included: 600 becomes 88 and -1 becomes
  // 511.
  const auto h = [&](KtInt32 i) { return KtNat32(n.classic_permutation[KtNat32(i) & 511]); };
  for (KtInt32 i : {0, 1, 17, 300, 511, 600}) {
    // The permutation entry indexes the flat float table directly, with no stride of four, so
    // lattice values come from its first 512 floats.
    EXPECT_EQ(KiNoise1Classic(i), n.classic_vectors[h(i)]) << i;
    // The hash nests with the last coordinate innermost.
    EXPECT_EQ(KiNoise2Classic(i, 5), n.classic_vectors[h(i + h(5))]) << i;
    const KtFloat p[3] = {KtFloat(i), 9.0f, 2.0f};
    EXPECT_EQ(KiNoise3Classic(p), n.classic_vectors[h(i + h(9 + h(2)))]) << i;
  }
  // These values are exact in binary, and so are their sums with 512. The floor of -3.25 is -4,
  // which masks to 508, the cell of 508.75, with offset 0.75 in both.
  for (KtFloat x : {-3.25f, -100.5f, -0.125f, -511.75f}) {
    EXPECT_EQ(KiNoise1Classic(x), KiNoise1Classic(x + 512.0f)) << x;
    const KtFloat p[3] = {1.5f, x, 0.25f}, q[3] = {1.5f, x + 512.0f, 0.25f};
    EXPECT_EQ(KiNoise3Classic(p), KiNoise3Classic(q)) << x;
  }
  const KtFloat p[3] = {1.3f, 2.7f, 0.0f};
  EXPECT_NE(KiNoise2Classic(1.3f, 2.7f), KiNoise3Classic(p)) << "its own hash and no z term";
}

TEST_F(NoiseTest, TurbulenceIsTheOctaveSumOfTheSameMethod) {
  struct Method {
    KtFloat (*noise)(const KtFloat *);
    KtFloat (*turbulence)(const KtFloat *, KtNat32);
  };
  for (const Method &m : {Method{KiNoise3Classic, KiTurbulence3Classic}, Method{KiNoise3Perlin, KiTurbulence3Perlin},
                          Method{KiNoise3SparseConv, KiTurbulence3SparseConv}}) {
    const KtFloat p[3] = {0.37f, -1.9f, 4.1f};
    for (KtNat32 octaves : {0u, 1u, 3u, 8u, 10u}) {
      KtFloat w[3] = {p[0], p[1], p[2]}, sum = 0.0f;
      KtFloat a = octaves ? KtFloat(std::ldexp(1.0, int(octaves) - 1) / (std::ldexp(1.0, int(octaves)) - 1)) : 1.0f;
      for (KtNat32 o = 0; o < octaves; ++o) {
        const KtFloat v = m.noise(w);
        // Doubled after the sample, so the first octave is taken at p itself. With zero octaves
        // the loop never runs and the sum is 0.
        w[0] *= 2, w[1] *= 2, w[2] *= 2;
        sum += std::fabs(v * a);
        a *= 0.5f;
      }
      EXPECT_EQ(m.turbulence(p, octaves), sum) << octaves;
    }
    // Counts above 10 give the result for 10, the last count checked in the octave table; the next
    // line covers the largest unsigned count.
    EXPECT_EQ(m.turbulence(p, 25), m.turbulence(p, 10));
    EXPECT_EQ(m.turbulence(p, 0xFFFFFFFFu), m.turbulence(p, 10));
    EXPECT_EQ(m.turbulence(p, 1), std::fabs(m.noise(p)));
  }
  EXPECT_EQ(KiTurbulence1Perlin(2.3, 4), KiTurbulence2Perlin(2.3, 0.0, 4));
  EXPECT_EQ(KiTurbulence2Classic(2.3, 1.1, 1), std::fabs(KiNoise2Classic(2.3f, 1.1f)));
}

TEST_F(NoiseTest, MethodAndImpulseControls) {
  const KtFloat p[3] = {0.3f, 1.7f, -2.2f};
  // Holds in any test order only if a method switched by another test does not carry over into
  // this one.
  EXPECT_EQ(kv_si_get_noise_method(), 1u);
  EXPECT_EQ(KiNoise3(p), KiNoise3Perlin(p));
  EXPECT_EQ(SetControl(KI_CONTROL_SHADING_NOISE_METHOD, KI_TYPE_ENUM, 3), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_si_get_noise_method(), 1u);
  ASSERT_EQ(SetControl(KI_CONTROL_SHADING_NOISE_METHOD, KI_TYPE_ENUM, 2), 0u);
  EXPECT_EQ(KiNoise3(p), KiNoise3SparseConv(p));
  EXPECT_EQ(KiTurbulence3(p, 4), KiTurbulence3SparseConv(p, 4));
  EXPECT_EQ(KiNoise1(0.7), KiNoise1SparseConv(0.7));
  EXPECT_EQ(KiTurbulence2(0.7, 0.2, 2), KiTurbulence2SparseConv(0.7, 0.2, 2));
  ASSERT_EQ(SetControl(KI_CONTROL_SHADING_NOISE_IMPULSES, KI_TYPE_NAT32, 1000), 0u);
  EXPECT_EQ(SetControl(KI_CONTROL_SHADING_NOISE_IMPULSES, KI_TYPE_NAT32, 1001), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_si_get_num_impulses(), 1000u);
  const KtFloat many = KiNoise3SparseConv(p);  // walks past the table's end
  EXPECT_GE(many, 0.0f);
  EXPECT_TRUE(std::isfinite(many));
  ASSERT_EQ(SetControl(KI_CONTROL_SHADING_NOISE_IMPULSES, KI_TYPE_NAT32, 0), 0u);
  EXPECT_EQ(KiNoise3SparseConv(p), 0.0f) << "no impulses: 0, not 0/0";
  EXPECT_EQ(KiTurbulence3SparseConv(p, 5), 0.0f);
  ASSERT_EQ(SetControl(KI_CONTROL_SHADING_NOISE_IMPULSES, KI_TYPE_NAT32, 1), 0u);
  srand48(5);
  for (int i = 0; i < 2000; ++i) {
    const KtFloat q[3] = {(Draw() - 0.5f) * 40, (Draw() - 0.5f) * 40, (Draw() - 0.5f) * 40};
    const KtFloat v = KiNoise3SparseConv(q);
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 27.0f);
  }
  // -0.5 lies in cell -1 at offset 0.5: the same as 255.5 (period 256 of the hash).
  const KtFloat a[3] = {-0.5f, 0.25f, 0.25f}, b[3] = {255.5f, 0.25f, 0.25f};
  EXPECT_EQ(KiNoise3SparseConv(a), KiNoise3SparseConv(b));
}

TEST_F(NoiseTest, NonFiniteCoordinatesStayInsideTheTables) {
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN(), inf = std::numeric_limits<KtFloat>::infinity();
  // 3e9 and -3e9 are finite but lie outside a 32-bit signed integer, so they test the step from
  // coordinate to cell number as NaN and infinity do.
  for (KtFloat x : {nan, inf, -inf, 3e9f, -3e9f}) {
    const KtFloat p[3] = {x, 0.5f, x};
    (void)KiNoise3Classic(p), (void)KiNoise3Perlin(p), (void)KiNoise3SparseConv(p);
    (void)KiNoise1Classic(x), (void)KiNoise2Perlin(x, x), (void)KiTurbulence3Classic(p, 3);
    // A comparison with NaN is false, so this also requires the sum to be a number.
    EXPECT_GE(KiNoise3SparseConv(p) + 0.0f, 0.0f) << x;  // NaN impulses never pass the distance test
  }
}

// A method chosen on one thread is what every other thread's next call uses.
TEST_F(NoiseTest, NoiseThreadsSeeAMethodSwitch) {
  std::atomic<int> phase{0};
  std::atomic<int> agreed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 7; ++t)
    threads.emplace_back([&, t] {
      const KtFloat p[3] = {0.25f * t, 1.5f, -0.75f};
      while (phase.load() == 0) std::this_thread::yield();
      // Both calls must give the classic result for the thread to count, so noise and turbulence
      // are each shown to follow the switch.
      if (KiNoise3(p) == KiNoise3Classic(p) && KiTurbulence3(p, 3) == KiTurbulence3Classic(p, 3)) ++agreed;
    });
  ASSERT_EQ(SetControl(KI_CONTROL_SHADING_NOISE_METHOD, KI_TYPE_ENUM, 0), 0u);
  // Stored after the method is set. A thread that sees 1 therefore also sees everything done
  // before this store, so no thread samples too early.
  phase = 1;
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(agreed.load(), 7);
}

}  // namespace
