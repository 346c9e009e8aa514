// "wrapped tread plate" and "cubes": the records their uniforms fill, and
// the reliefs against closed forms built from the shapes themselves, not
// from the cell tables: four bars per 4 x 4 repeat centred on the stated
// corners, each a circular top on a fillet meeting at distance i, in every
// blend and radius and for negative coordinates; a checkerboard of cubes
// of side 0.5, half the high level on every face, flat inside.
#include <gtest/gtest.h>

#include <cmath>

#include "shaders/slate/relief_test.h"

namespace {

using relief_test::ReliefTest;

class TreadPlate : public ReliefTest {
 protected:
  const KtFloat *Rec(KtShader s) { return static_cast<const KtFloat *>(Record(s)); }
  static KtFloat H(const KtFloat *r, double u, double v) {  // at (u, v) in cells
    return tread_st_func(u / r[0], v / r[0], const_cast<KtFloat *>(r));
  }
};

// The bar's section at distance D from its axis (or from its end's centre).
double section(double D, double r, double b, double height) {
  const double i = r * (1 - b), k = r * b;
  if (D >= r) return 0;
  if (D < i) return height * (std::sqrt(i * i - D * D) + k);
  return height * (k - std::sqrt(std::max(0.0, k * k - (r - D) * (r - D))));
}

// The plate from its bars: centred on (0, 0) and (2, 2) along u, on (0, 2)
// and (2, 0) along v, repeating every 4 cells, reaching 1 cell either way.
double plate(double u, double v, double r, double b, double height) {
  const double U = u - 4 * std::floor(u / 4), V = v - 4 * std::floor(v / 4);
  double best = 0;
  for (int cu = 0; cu <= 4; cu += 2)
    for (int cv = 0; cv <= 4; cv += 2) {
      const bool along_u = ((cu + cv) / 2) % 2 == 0;
      const double x = std::fabs(along_u ? U - cu : V - cv), y = std::fabs(along_u ? V - cv : U - cu);
      if (x > 1 || y > 1) continue;
      const double end = x - (1 - r);
      const double D = end > 0 ? std::sqrt(end * end + y * y) : y;
      best = std::max(best, section(D, r, b, height));
    }
  return best;
}

TEST_F(TreadPlate, RecordAndSlots) {
  KtShader s = Relief("wrapped tread plate");
  ASSERT_NE(s, nullptr);
  SetFloat(s, "scale", 2);
  SetFloat(s, "amplitude", 0.5f);
  const KtFloat *r = Rec(s);
  ASSERT_NE(r, nullptr);
  const KtFloat i = 0.4f * 0.8f, k = 0.4f * 0.2f;
  const KtFloat want[9] = {2, 0.6f, i, 0.4f, 0.16f, k, k * k, 0.25f, i * i};
  for (int w = 0; w < 9; ++w) EXPECT_NEAR(r[w], want[w], 1e-6) << "word " << w;
  const KtData &p1 = Uniform(s, 1), &p2 = Uniform(s, 2), &p3 = Uniform(s, 3);
  EXPECT_NEAR(p1.value.f[1], i, 1e-7);
  EXPECT_EQ(p2.value.f[1], 0.5f) << "the GPU height is the amplitude alone";
  EXPECT_EQ(p3.value.f32, 2.0f);
  SetFloat(s, "scale", 0.0002f);
  EXPECT_EQ(Rec(s)[0], 10000.0f);
}

TEST_F(TreadPlate, BarsFollowTheirShapeInEveryBlendAndRadius) {
  KtShader s = Relief("wrapped tread plate");
  struct Case {
    KtFloat radius, blend;
  } cases[] = {{0.4f, 0.2f}, {0.4f, 0}, {0.4f, 1}, {1, 0.3f}, {0.25f, 0.6f}};
  for (const Case &c : cases) {
    SetFloat(s, "radius", c.radius);
    SetFloat(s, "blend", c.blend);
    const KtFloat *r = Rec(s);  // scale 1: height 0.25
    ASSERT_NE(r, nullptr);
    double worst = 0;
    for (double u = -8.03; u < 8; u += 0.07)
      for (double v = -4.01; v < 4; v += 0.11) worst = std::max(worst, std::fabs(H(r, u, v) - plate(u, v, c.radius, c.blend, 0.25)));
    EXPECT_LT(worst, 1e-4) << "radius " << c.radius << " blend " << c.blend;
  }
}

TEST_F(TreadPlate, EdgeCasesOfTheSection) {
  KtShader s = Relief("wrapped tread plate");
  const KtFloat *r = Rec(s);
  const double i = r[2], k = r[5], h = r[7];
  // Top and fillet meet at D = i with the value k x height; both are
  // vertical there, so a step of d off it moves the height by about sqrt(d).
  EXPECT_NEAR(H(r, 0.3, i), k * h, 5e-5);
  EXPECT_NEAR(H(r, 0.3, i - 1e-6), k * h, 5e-4);
  EXPECT_NEAR(H(r, 0.3, i + 1e-6), k * h, 5e-4);
  EXPECT_NEAR(H(r, 0.3, 0), h * 0.4, 1e-6) << "the axis reaches height x radius";
  // Cell row 3 holds u = -0.5, the same as u = 3.5: period 4 cells both ways.
  for (double v : {0.1, 0.35, 1.7}) {
    EXPECT_EQ(H(r, -0.5, v), H(r, 3.5, v)) << v;
    EXPECT_EQ(H(r, v, -0.5), H(r, v, 3.5)) << v;
  }
  // A coordinate that is not finite (a frequency from a NaN scale) is flat, not a cell number out of a NaN.
  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
    EXPECT_EQ(H(r, bad, 0.3), 0) << bad;
    EXPECT_EQ(H(r, 0.3, bad), 0) << bad;
  }
  // Radius 0 is flat, and N stays as it was.
  SetFloat(s, "radius", 0);
  r = Rec(s);
  for (double u : {0.0, 0.1, 2.05, -1.3}) EXPECT_EQ(H(r, u, 0.02), 0) << u;
  SetFloat(s, "scale", 2.5f);
  EXPECT_EQ(NormalAt(s, 0.1f, 0.05f), (std::array<KtFloat, 3>{0, 0, 1}));
}

class CubesRelief : public ReliefTest {
 protected:
  const KtFloat *Rec(KtShader s) { return static_cast<const KtFloat *>(Record(s, 1)); }
  static KtFloat H(const KtFloat *r, KtFloat x, KtFloat y, KtFloat z) {
    const KtFloat p[3] = {x, y, z};
    return cubes_P_func(p, const_cast<KtFloat *>(r));
  }
};

TEST_F(CubesRelief, RecordFrequencyAndSlots) {
  KtShader s = Relief("cubes");
  ASSERT_NE(s, nullptr);
  SetFloat(s, "scale", 2);
  SetFloat(s, "cubes displacement", -0.5f);
  const KtFloat *r = Rec(s);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], 0);
  EXPECT_FLOAT_EQ(r[1], -0.01f);
  EXPECT_FLOAT_EQ(r[2], 0.0375f);
  EXPECT_FLOAT_EQ(Uniform(s, 0).value.f32, 1 / (2 * 1.00017f));
  const KtData &p = Uniform(s, 2);
  EXPECT_EQ(std::vector<KtFloat>(p.value.f, p.value.f + 4),
            (std::vector<KtFloat>{Uniform(s, 0).value.f32, r[1], 0, r[2]}));
  Store(s, 1, 0.0000005f);  // below the dictionary's range: as stored data may hold it
  Rec(s);
  EXPECT_EQ(Uniform(s, 0).value.f32, 1000000.0f);
}

TEST_F(CubesRelief, ACheckerboardOfCubesWithHalfHeightFaces) {
  KtShader s = Relief("cubes");
  SetFloat(s, "cubes displacement", 1);
  SetFloat(s, "displacement amplitude", 0.4f);
  const KtFloat *r = Rec(s);
  ASSERT_NE(r, nullptr);
  const KtFloat high = 0.4f;
  // Cube (i, j, k) of side 0.5 is raised when i + j + k is even, on either side of 0.
  for (int i = -3; i < 3; ++i)
    for (int j = -2; j < 2; ++j)
      for (int k = -2; k < 2; ++k) {
        const KtFloat c[3] = {0.5f * i + 0.25f, 0.5f * j + 0.25f, 0.5f * k + 0.25f};
        const bool raised = ((i + j + k) % 2 + 2) % 2 == 0;
        ASSERT_EQ(H(r, c[0], c[1], c[2]), raised ? high : 0) << i << " " << j << " " << k;
        // Flat inside: farther than the half fuzz (0.0375) from every face.
        ASSERT_EQ(H(r, c[0] + 0.1f, c[1] - 0.1f, c[2] + 0.05f), raised ? high : 0);
        // Half the high level on the face between it and its neighbour along x.
        ASSERT_NEAR(H(r, 0.5f * (i + 1), c[1], c[2]), 0.5f * high, 1e-6) << i << " " << j << " " << k;
      }
  // The step across a face is continuous and monotone over the fuzz.
  KtFloat last = H(r, 0.46f, 0.25f, 0.25f);
  for (KtFloat x = 0.46f; x < 0.54f; x += 0.002f) {
    const KtFloat h = H(r, x, 0.25f, 0.25f);
    EXPECT_LE(h, last + 1e-7f) << x;  // falling from the raised cube into the lowered one
    EXPECT_LE(last - h, 0.05f) << x;
    last = h;
  }
  // Fuzz 0: a hard step, the face itself on the lowered side.
  SetFloat(s, "fuzz", 0);
  r = Rec(s);
  EXPECT_EQ(H(r, 0.4999f, 0.25f, 0.25f), high);
  EXPECT_EQ(H(r, 0.5001f, 0.25f, 0.25f), 0);
}

TEST_F(CubesRelief, FlatReliefLeavesTheNormal) {
  KtShader s = Relief("cubes");
  SetFloat(s, "cubes displacement", 0);
  const auto n = NormalAt(s, 0.48f, 0.13f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[i], i == 2 ? 1 : 0, 1e-6) << i;
  SetFloat(s, "cubes displacement", 1);
  SetFloat(s, "displacement amplitude", 1);
  SetFloat(s, "scale", 1);
  // Just inside a raised cube's face at x = 0.5 the relief falls along +x:
  // N tilts to +x (off the face z = 0, where every height is half).
  Flat();
  AtP(0.5f, 0.25f, 0.25f);
  Shade(s, KI_SHADER_ENTRY_FULL);
  EXPECT_GT(g_->N[0], 0.01f);
}

}  // namespace
