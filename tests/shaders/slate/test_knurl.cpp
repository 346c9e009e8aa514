// The relief mechanism every relief displacement is made of (a linear
// relief's exact normal, a flat one leaving N alone, the record zeroed at
// load and freed at unload), and "wrapped knurl": the record its uniforms
// fill, the relief against its closed form (apex, borders, plain
// pyramids, the rounded ridge written out independently in double), finite
// and continuous over every blend including the one whose corner factor is
// 0, and negative coordinates continuing the cells.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "shaders/slate/displacement/relief.h"
#include "shaders/slate/relief_test.h"

namespace {

using relief_test::ReliefTest;

struct Slope {
  KtFloat a, b;
};
KtFloat slope_st(KtDouble s, KtDouble t, void *r) {
  const auto *p = static_cast<const Slope *>(r);
  return static_cast<KtFloat>(p->a * s + p->b * t);
}
enum class Uni { record, count };

class ReliefMechanism : public ReliefTest {
 protected:
  // Shades through the mechanism with `record` in slot 0 of a bare instance.
  void ShadeWith(void *record) {
    KtData cell{};
    cell.type = KI_TYPE_POINTER;
    cell.value.ptr = record;
    KtShaderData d{};
    d.uniform_count = 1;
    d.uniforms = &cell;
    ShadeContext c{nullptr, g_, d};
    EXPECT_EQ((slate::Relief2D<Slope, slope_st, Uni::record>(c)), 0u);
  }
};

TEST_F(ReliefMechanism, ALinearReliefGivesItsExactNormalAndAFlatOneLeavesN) {
  for (KtFloat a : {0.5f, -2.0f, 0.1f}) {
    Flat();
    Slope r{a, 0};
    ShadeWith(&r);
    const double len = std::sqrt(1.0 + a * a);
    EXPECT_NEAR(g_->N[0], -a / len, 1e-4) << a;
    EXPECT_NEAR(g_->N[1], 0, 1e-4) << a;
    EXPECT_NEAR(g_->N[2], 1 / len, 1e-4) << a;
  }
  // A constant relief, and no record at all (memory ran out): N as it was, bit for bit.
  const KtFloat tilted[3] = {0.6f, 0, 0.8f};
  for (bool record : {true, false}) {
    Flat();
    for (int i = 0; i < 3; ++i) g_->N[i] = tilted[i];
    Slope flat{0, 0};
    ShadeWith(record ? &flat : nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g_->N[i], tilted[i]) << i;
  }
}

class Knurl : public ReliefTest {
 protected:
  const KtFloat *Rec(KtShader s) { return static_cast<const KtFloat *>(Record(s)); }
  static KtFloat H(const KtFloat *r, double s, double t) { return knurl_st_func(s, t, const_cast<KtFloat *>(r)); }
};

TEST_F(Knurl, LoadZeroesTheRecordAndUnloadFreesIt) {
  KtShader s = Relief("wrapped knurl");
  ASSERT_NE(s, nullptr);
  const auto *r = static_cast<const KtFloat *>(KvShaderGetData(s)->uniforms[0].value.ptr);
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i], 0) << "word " << i << " before the first uniforms";
  EXPECT_EQ(KvShaderGetData(s)->flags[7], 0x6602u);
  // An unloaded instance (destroyed) leaks nothing: the sanitizer build checks it.
}

TEST_F(Knurl, UniformsFillTheRecordAndTheGpuSlots) {
  KtShader s = Relief("wrapped knurl");
  SetFloat(s, "scale", 2);
  SetFloat(s, "amplitude", 0.6f);
  const KtFloat *r = Rec(s);
  ASSERT_NE(r, nullptr);
  const double c = 0.9, e = (1 / c - 1) * 0.70710677;
  const double want[5] = {0.5, c, e, 1 - e * e, 2 * 0.3};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(r[i], want[i], 1e-6) << "word " << i;
  const KtData &p0 = Uniform(s, 1), &p1 = Uniform(s, 2);
  EXPECT_NEAR(p0.value.f[0], c, 1e-6);
  EXPECT_NEAR(p0.value.f[3], 0.3, 1e-6) << "the GPU height has no scale";
  EXPECT_EQ(p1.value.f32, 0.5f);
  // The limits of blend and scale.
  struct Case {
    KtFloat blend, scale;
    double frequency, threshold, offset, factor;
  } cases[] = {
      {0, 1, 1, 1, 0, 1},
      {1, 1, 1, 0.001, 999 * 0.70710677, 1 - std::pow(999 * 0.70710677, 2)},
      {0.5f, 0.00005f, 10000, 0.5, 0.70710677, 0.5},
  };
  for (const Case &k : cases) {
    SetFloat(s, "blend", k.blend);
    SetFloat(s, "scale", k.scale);
    r = Rec(s);
    EXPECT_NEAR(r[0], k.frequency, 1e-3) << k.blend;
    EXPECT_NEAR(r[1], k.threshold, 1e-6) << k.blend;
    EXPECT_NEAR(r[2], k.offset, 1e-3) << k.blend;
    EXPECT_NEAR(r[3], k.factor, std::fabs(k.factor) * 1e-5 + 1e-6) << k.blend;
  }
}

TEST_F(Knurl, ApexBordersAndPlainPyramids) {
  KtShader s = Relief("wrapped knurl");
  const KtFloat *r = Rec(s);  // scale 1, amplitude 1: apex 0.5
  ASSERT_NE(r, nullptr);
  struct Case {
    double s, t, h;
  } cases[] = {
      {0.5, 0.5, 0.5},   {3.5, -1.5, 0.5}, {-0.5, -0.5, 0.5},  // cell centres, either side of 0
      {0, 0.3, 0},       {1, 0.5, 0},      {0.7, 2, 0},       {-1, -0.2, 0},  // borders
      {0.75, 0.5, 0.125}, {-0.25, 0.5, 0.125},               // mid-face: 0.5 (1 - 0.5)^2
  };
  for (const Case &c : cases) EXPECT_NEAR(H(r, c.s, c.t), c.h, 1e-6) << c.s << ", " << c.t;
  // Blend 0: plain pyramids everywhere, height (1 - P)^2 / 2.
  SetFloat(s, "blend", 0);
  r = Rec(s);
  for (double u = -1.95; u < 2; u += 0.1)
    for (double v = -1.95; v < 2; v += 0.13) {
      const double a = std::fabs(u - std::floor(u) - 0.5), b = std::fabs(v - std::floor(v) - 0.5);
      const double P = 2 * std::max(a, b);
      ASSERT_NEAR(H(r, u, v), 0.5 * (1 - P) * (1 - P), 1e-6) << u << ", " << v;
    }
}

// The rounded ridge as first written: (S - sqrt(S^2 - 2g(P^2 + Q^2))) / g, in
// double, at the point whose distances from its cell's centre are a and b.
double written_form_at(const KtFloat *r, double a, double b) {
  const double P = 2 * (a < b ? b : a), Q = 2 * (b < a ? b : a);
  // g from the record's e, exactly: the record's own g, rounded to single
  // precision, has lost most of 1 - g = e^2 for the smallest blends.
  const double c = r[1], e = r[2], g = 1 - e * e, h = r[4];
  if (Q > c * P) {
    const double S = P + Q, rr = (S - std::sqrt(S * S - 2 * g * (P * P + Q * Q))) / g * 0.70710677 * (0.70710677 + e);
    return rr > 1 ? 0 : h * (1 - rr) * (1 - rr);
  }
  return h * (1 - P) * (1 - P);
}
double centre_distance(double u) { return std::fabs(u - std::floor(u) - 0.5); }

TEST_F(Knurl, EveryBlendIsFiniteContinuousAndAsWrittenAwayFromItsPole) {
  KtShader s = Relief("wrapped knurl");
  ASSERT_NE(s, nullptr);
  constexpr int kGrid = 200;
  constexpr double kStep = 1.0 / kGrid;
  // The blend whose corner offset is 1 (g = 0), and its neighbours in single precision.
  const KtFloat pole = static_cast<KtFloat>(1 - 1 / (1 + std::sqrt(2.0)));
  std::vector<KtFloat> blends;
  for (int i = 0; i < 1000; ++i) blends.push_back(static_cast<KtFloat>(i / 999.0));
  KtFloat b = pole;
  for (int i = 0; i < 4; ++i) b = std::nextafter(b, 0.0f);
  for (int i = 0; i < 9; ++i, b = std::nextafter(b, 1.0f)) blends.push_back(b);
  // Each row's and column's distance from its cell's centre once, not per point.
  std::vector<double> centre(kGrid + 1);
  for (int i = 0; i <= kGrid; ++i) centre[i] = centre_distance(i * kStep);
  double nearest_pole = 1;
  for (KtFloat blend : blends) {
    SetFloat(s, "blend", blend);
    const KtFloat *r = Rec(s);
    ASSERT_NE(r, nullptr);
    nearest_pole = std::min(nearest_pole, std::fabs(double(r[3])));
    const bool far = std::fabs(r[3]) > 0.05;
    double worst_jump = 0, worst_gap = 0;
    for (int i = 0; i <= kGrid; ++i) {
      KtFloat before = H(r, i * kStep, 0);
      for (int j = 0; j <= kGrid; ++j) {
        const double u = i * kStep, v = j * kStep;
        const KtFloat h = H(r, u, v);
        if (!std::isfinite(h)) FAIL() << "blend " << blend << " at " << u << ", " << v;
        worst_jump = std::max(worst_jump, std::fabs(double(h) - before));
        before = h;
        if (far) worst_gap = std::max(worst_gap, std::fabs(h - written_form_at(r, centre[i], centre[j])));
      }
    }
    // The steepest slope of the relief is 2 x apex per unit of P, P moving 2 per unit of u.
    EXPECT_LE(worst_jump, 4 * 0.5 * kStep * 1.5) << "a step at blend " << blend;
    EXPECT_LE(worst_gap, 1e-6) << "blend " << blend;
  }
  EXPECT_LT(nearest_pole, 1e-6) << "the sweep reaches the blend whose corner factor is 0";
}

TEST_F(Knurl, AmplitudeZeroLeavesTheNormalAlone) {
  // Without a view the step is 1 in s and t: a period of 2.5 keeps the samples apart.
  KtShader s = Relief("wrapped knurl");
  SetFloat(s, "scale", 2.5f);
  SetFloat(s, "amplitude", 0);
  EXPECT_EQ(NormalAt(s, 0.3f, 0.1f), (std::array<KtFloat, 3>{0, 0, 1}));
  SetFloat(s, "amplitude", 1);
  EXPECT_LT(NormalAt(s, 0.3f, 0.1f)[2], 0.99f) << "the same point with a relief tilts N";
}

}  // namespace
