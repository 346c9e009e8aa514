// "wrapped dimple": the record its uniforms fill from the defaults, the
// height profile at points worked out by hand (cap, fillet, flat), its
// first derivative continuous where the cap meets the fillet and the
// fillet the flat surface, the limits that make it flat, and a separation
// of 0, which must leave a flat surface and "N" as it was (no NaN).
#include <gtest/gtest.h>

#include <cmath>

#include "ki/slate_shaders.h"
#include "support/shading_point.h"

namespace {

class Dimple : public velum_test::ShadingPointTest {
 protected:
  KtShader Made() {
    KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple");
    return s;
  }
  // The instance's record after its uniforms ran.
  const KtFloat *Record(KtShader s) {
    AtST(0.5f, 0.5f);
    Shade(s, KI_SHADER_ENTRY_PREVIEW);
    return static_cast<const KtFloat *>(KvShaderGetData(s)->uniforms[0].value.ptr);
  }
  static KtFloat H(const KtFloat *r, double s, double t) { return dimple_st_func(s, t, const_cast<KtFloat *>(r)); }
};

TEST_F(Dimple, DefaultRecordAndHeights) {
  KtShader s = Made();
  ASSERT_NE(s, nullptr);
  const KtFloat *r = Record(s);
  ASSERT_NE(r, nullptr);
  const KtFloat want[9] = {1, 0.5f, 0.25f, 0.25f, 0.181406f, 0.447214f, 0.2f, 0.025f, 0.000625f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], want[i], 1e-6) << "field " << i;
  const KtData p2 = KvShaderGetData(s)->uniforms[3];
  EXPECT_NEAR(p2.value.f[0], 0.000625f, 1e-9);
  EXPECT_NEAR(p2.value.f[1], 0.01f, 1e-9);
  struct Case {
    double s, t;
    KtFloat h;
  } cases[] = {
      {0.5, 0.5, 0.25f}, {1.5, 2.5, 0.25f}, {-0.5, -0.5, 0.25f},  // cell centres: R - D
      {0.5, 0.1, 0.05f},                                          // on the cap: sqrt(0.25 - 0.16) - 0.25
      {0.5, 0.07, 0.0068701f},                                    // on the fillet
      {0, 0, 0},                                                  // a corner: flat
  };
  for (const Case &c : cases) EXPECT_NEAR(H(r, c.s, c.t), c.h, 2e-6) << c.s << ", " << c.t;
}

TEST_F(Dimple, ProfileHasNoKinkWhereItsPiecesMeet) {
  KtShader s = Made();
  const KtFloat *r = Record(s);
  ASSERT_NE(r, nullptr);
  // Along t = 0.5 the distance from the centre is |s - 0.5|: one-sided slopes at each join.
  for (double join : {std::sqrt(double(r[4])), std::sqrt(double(r[6]))}) {
    const double h = 1e-5, x = 0.5 + join;
    const double before = (H(r, x, 0.5) - H(r, x - h, 0.5)) / h, after = (H(r, x + h, 0.5) - H(r, x, 0.5)) / h;
    EXPECT_NEAR(before, after, 0.02) << "join at distance " << join;
    EXPECT_NEAR(H(r, x - 1e-7, 0.5), H(r, x + 1e-7, 0.5), 1e-5) << "no step at " << join;
  }
}

TEST_F(Dimple, LimitsThatFlattenAndTheOlderArguments) {
  KtShader plain = Made();
  SetFloat(plain, "blend", 0);
  const KtFloat *r = Record(plain);
  ASSERT_NE(r, nullptr);
  EXPECT_NEAR(r[4], 0.1875f, 1e-6);
  EXPECT_NEAR(r[6], 0.1875f, 1e-6);
  EXPECT_NEAR(H(r, 0.5, 0.07), 0.005147f, 2e-6);  // still on the cap
  EXPECT_EQ(H(r, 0.5, 0.06), 0);                  // past its sharp rim
  KtShader deep = Made();
  SetFloat(deep, "centre depth", 0.6f);
  r = Record(deep);
  EXPECT_EQ(r[2], 0.5f) << "the depth stops at the radius";
  for (double t : {0.5, 0.3, 0.05}) EXPECT_EQ(H(r, 0.5, t), 0) << t;
  KtShader big = Made();
  SetFloat(big, "scale", 2);
  r = Record(big);
  EXPECT_NEAR(H(r, 1, 1), 0.5f, 1e-6);
  EXPECT_NEAR(KvShaderGetData(big)->uniforms[3].value.f[1], 0.02f, 1e-9);
  // The older "radius" and "centre depth" change nothing.
  KtShader old = Made();
  Store(old, 7, 0.9f), Store(old, 5, 0.05f);
  r = Record(old);
  EXPECT_NEAR(H(r, 0.5, 0.1), 0.05f, 2e-6);
}

TEST_F(Dimple, NoSeparationIsAFlatSurfaceAndLeavesTheNormal) {
  KtShader s = Made();
  SetFloat(s, "separation", 0);
  const KtFloat *r = Record(s);
  ASSERT_NE(r, nullptr);
  for (double st : {0.0, 0.3, -2.5}) EXPECT_EQ(H(r, st, st), 0) << st;
  KtShaderGlobals &g = AtST(0.3f, 0.7f);
  const KtFloat n[3] = {0, 0, 1};
  std::memcpy(g.N, n, sizeof n);
  Shade(s, KI_SHADER_ENTRY_FULL);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.N[i], n[i]) << i;
}

}  // namespace
