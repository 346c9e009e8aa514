// Spheres and cones as kind-12 primitives: their shape reads back from the
// shape property and their boxes are the closed-form extents; the 1e-10
// rules decide sphere or none, cylinder or cone.
#include <array>
#include <cmath>
#include <limits>

#include "ki/analytic.h"
#include "support/analytic_shape.h"
#include "support/engine_fixture.h"

namespace {

using Shape = velum_test::AnalyticShape;

class AnalyticTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u); }
  static Shape ShapeOf(KtPrim p) { return velum_test::ShapeOf(p); }
  static std::array<KtFloat, 6> Box(KtPrim p) {
    std::array<KtFloat, 6> b{};
    EXPECT_EQ(KiPrimitiveGetBounds(p, b.data()), 0u);
    return b;
  }
};

TEST_F(AnalyticTest, SphereKeepsCentreRadiusAndBox) {
  const KtDouble c[3] = {1.5, -2, 3};
  KtPrim s = KiPrimitiveCreateSphere(c, 0.25);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(s)), KI_PRIM_KIND_SURFACE);
  EXPECT_EQ(ShapeOf(s), (Shape{KI_ANALYTIC_SPHERE, 1.5, -2, 3, 1.5, -2, 3, 0.25, 0.25}));
  EXPECT_EQ(Box(s), (std::array<KtFloat, 6>{1.25f, 1.75f, -2.25f, -1.75f, 2.75f, 3.25f}));
  EXPECT_EQ(KiPrimitiveDestroy(s), 0u);
}

// The smallest radius a sphere takes is 1e-10; below, a negative, NaN or a
// missing centre give none.
TEST_F(AnalyticTest, SphereRadiusLimits) {
  const KtDouble c[3] = {0, 0, 0};
  KtPrim least = KiPrimitiveCreateSphere(c, 1e-10);
  ASSERT_NE(least, nullptr);
  EXPECT_EQ(ShapeOf(least)[7], 1e-10);
  KiPrimitiveDestroy(least);
  for (KtDouble r : {0.99e-10, 0.0, -1.0, std::numeric_limits<KtDouble>::quiet_NaN(),
                     std::numeric_limits<KtDouble>::infinity()})
    EXPECT_EQ(KiPrimitiveCreateSphere(c, r), nullptr) << r;
  EXPECT_EQ(KiPrimitiveCreateSphere(nullptr, 1), nullptr);
}

// Radii within 1e-10 of each other make a cylinder of the first radius;
// further apart, a cone keeping both.
TEST_F(AnalyticTest, CylinderOrConeByTheRadii) {
  const KtDouble a[3] = {0, 0, 0}, b[3] = {0, 0, 4};
  struct Case {
    KtDouble ra, rb;
    KtDouble kind, kept_rb;
  };
  for (const Case &k : {Case{1, 1, KI_ANALYTIC_CYLINDER, 1}, Case{1, 1 + 0.9e-10, KI_ANALYTIC_CYLINDER, 1},
                        Case{1, 1 + 1e-9, KI_ANALYTIC_CONE, 1 + 1e-9}, Case{0, 2, KI_ANALYTIC_CONE, 2},
                        Case{2, 0, KI_ANALYTIC_CONE, 0}}) {
    SCOPED_TRACE(k.rb);
    KtPrim p = KiPrimitiveCreateCone(a, b, k.ra, k.rb);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ShapeOf(p), (Shape{k.kind, 0, 0, 0, 0, 0, 4, k.ra, k.kept_rb}));
    KiPrimitiveDestroy(p);
  }
  EXPECT_EQ(KiPrimitiveCreateCone(a, b, 0, 0), nullptr);
  EXPECT_EQ(KiPrimitiveCreateCone(a, b, -1, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateCone(a, a, 1, 1), nullptr) << "no axis";
  EXPECT_EQ(KiPrimitiveCreateCone(a, nullptr, 1, 1), nullptr);
}

// A cone's box holds its two end discs: along the axis the ends, across
// it each disc's radius; a slanted axis shrinks the reach by √(1 − n²).
TEST_F(AnalyticTest, ConeBoxesHoldTheEndDiscs) {
  const KtDouble a[3] = {0, 0, 0}, b[3] = {0, 0, 4};
  KtPrim p = KiPrimitiveCreateCone(a, b, 1, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Box(p), (std::array<KtFloat, 6>{-3, 3, -3, 3, 0, 4}));
  KiPrimitiveDestroy(p);
  const KtDouble c[3] = {3, 4, 0};  // axis (0.6, 0.8, 0)
  KtPrim q = KiPrimitiveCreateCone(a, c, 1, 1);
  ASSERT_NE(q, nullptr);
  const auto box = Box(q);
  EXPECT_NEAR(box[0], -0.8, 1e-6);
  EXPECT_NEAR(box[1], 3.8, 1e-6);
  EXPECT_NEAR(box[2], -0.6, 1e-6);
  EXPECT_NEAR(box[3], 4.6, 1e-6);
  EXPECT_NEAR(box[4], -1, 1e-6);
  EXPECT_NEAR(box[5], 1, 1e-6);
  KiPrimitiveDestroy(q);
}

}  // namespace
