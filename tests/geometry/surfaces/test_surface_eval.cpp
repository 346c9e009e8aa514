// Surface evaluation: the test classes against SymPy's derivatives of
// their closed forms (data/analytic_jets.txt), through both families; the
// range check of the primitive family; the orientation signs; the repair
// of degenerate normals and derivatives at poles and collapsed edges.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>

#include "geometry/surfaces/surfaces_private.h"
#include "surfaces_fixture.h"

namespace {

using velum_test::Distance;
using velum_test::NewShape;
using velum_test::NewShapePrimitive;
using velum_test::ShapeKind;

constexpr double kPi = std::numbers::pi;

class SurfaceEvalTest : public velum_test::SurfacesTest {
 protected:
  void TearDown() override {
    for (KtSurface *s : surfaces) KvEvalSurfaceInstDelete(s);
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    SurfacesTest::TearDown();
  }
  KtPrim Make(KtSurfaceClass *c, velum_test::ShapeData *shape, const double (&box)[4], KtBitfield flags = 0) {
    KtPrim p = NewShapePrimitive(c, shape, box, flags);
    prims.push_back(p);
    return p;
  }
  KtSurface *Evaluated(KtPrim p) {
    KtSurface *s = KvEvalSurfaceInstCreate();
    KtSurfaceClass **c = kv_sf_prim_value<KtSurfaceClass *>(p, KI_PROP_PRIM_SURF_CLASS);
    void **d = kv_sf_prim_value<void *>(p, KI_PROP_PRIM_SURF_DATA);
    EXPECT_EQ(KvEvalSurfaceInstUpdate(s, *c, p, *d), 1u);
    surfaces.push_back(s);
    return s;
  }
  std::vector<KtPrim> prims;
  std::vector<KtSurface *> surfaces;
};

struct JetRow {
  std::string shape;
  double u, v, jet[21];
};

std::vector<JetRow> ReadJets() {
  std::ifstream in(VELUM_SURFACES_DATA "/analytic_jets.txt");
  std::vector<JetRow> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    JetRow r;
    s >> r.shape >> r.u >> r.v;
    for (double &x : r.jet) s >> x;
    if (s) rows.push_back(r);
  }
  return rows;
}

// The shapes of the table, with the parameters the script differentiates.
TEST_F(SurfaceEvalTest, ClassesMatchSymbolicDerivativesThroughBothFamilies) {
  const std::vector<JetRow> rows = ReadJets();
  ASSERT_EQ(rows.size(), 1000u);
  const double wide[4] = {-10, 10, -10, 10};
  std::map<std::string, KtPrim> prim = {
      {"plane", Make(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {1, 2, 3, 2, 0, 1, 0, 3, -1}), wide)},
      {"bilinear", Make(classes.Full(ShapeKind::kBilinear),
                        NewShape(ShapeKind::kBilinear, {0, 0, 0, 2, 0, 1, 0, 1, 1, 2, 3, -1}), wide)},
      {"sphere", Make(classes.Full(ShapeKind::kRing), NewShape(ShapeKind::kRing, {0.5, -1, 2, 0, 1.5}), wide)},
      {"torus", Make(classes.Full(ShapeKind::kRing), NewShape(ShapeKind::kRing, {0, 0, 0, 3, 1}), wide)},
      {"cylinder", Make(classes.Full(ShapeKind::kCylinder), NewShape(ShapeKind::kCylinder, {2}), wide,
                        KI_SURF_FLAG_LEFT_HANDED)},
  };
  std::map<std::string, KtSurface *> surface;
  for (auto &[name, p] : prim) surface[name] = Evaluated(p);
  for (const JetRow &r : rows) {
    SCOPED_TRACE(r.shape + " at " + std::to_string(r.u) + ", " + std::to_string(r.v));
    KtPrim p = prim.at(r.shape);
    const double uv[2] = {r.u, r.v};
    double pt[3], n[3], du[3], dv[3], duu[3], duv[3], dvv[3];
    ASSERT_EQ(KiPrimitiveSurfaceDerivs2(p, uv, pt, du, dv, duu, duv, dvv), 0u);
    const double *got[] = {pt, nullptr, du, dv, duu, duv, dvv};
    for (int k = 0; k < 7; ++k)
      if (got[k]) {
        EXPECT_LT(Distance(got[k], r.jet + 3 * k), 1e-12) << "part " << k;
      }
    ASSERT_EQ(KiPrimitiveSurfacePoint(p, uv, pt), 0u);
    EXPECT_LT(Distance(pt, r.jet), 1e-12);
    ASSERT_EQ(KiPrimitiveSurfaceNormal(p, uv, n), 0u);
    EXPECT_LT(Distance(n, r.jet + 3), 1e-12);
    ASSERT_EQ(KiPrimitiveSurfaceDerivs1(p, uv, pt, du, dv), 0u);
    EXPECT_LT(Distance(du, r.jet + 6), 1e-12);
    EXPECT_LT(Distance(dv, r.jet + 9), 1e-12);
    // The surface family, its normal made from the derivatives as well.
    KtSurface *s = surface.at(r.shape);
    ASSERT_EQ(KiSurfaceGetNormal(s, uv, nullptr, n), 0u);
    EXPECT_LT(Distance(n, r.jet + 3), 1e-12);
    ASSERT_EQ(KiSurfaceGetNormalFromDerivs(s, uv, nullptr, du, dv, n), 0u);
    EXPECT_LT(Distance(n, r.jet + 3), 1e-12);
    ASSERT_EQ(KiSurfaceGetNonZeroDerivatives2(s, uv, nullptr, pt, du, dv, duu, duv, dvv), 0u);
    EXPECT_LT(Distance(duv, r.jet + 15), 1e-12);
  }
}

// A pair is inside a range when strictly inside or relatively equal
// (1e-10) to an end; the result of a refusal reaches the status word.
TEST_F(SurfaceEvalTest, PrimitiveFamilyChecksThePairAgainstTheBox) {
  const double box[4] = {0, 1, 0, 1};
  KtPrim p = Make(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}), box);
  struct Case {
    double u, v;
    KtStatus status;
  } cases[] = {{0.5, 0.5, 0}, {1.0 + 5e-11, 0.5, 0}, {-5e-11, 1.0, 0}, {1.0 + 1e-8, 0.5, KI_STATUS_ERROR_BAD_ARGUMENT},
               {0.5, -1e-8, KI_STATUS_ERROR_BAD_ARGUMENT}, {NAN, 0.5, KI_STATUS_ERROR_BAD_ARGUMENT}};
  for (const Case &c : cases) {
    const double uv[2] = {c.u, c.v};
    double pt[3] = {9, 9, 9};
    SetStatusWord(0x1234);
    EXPECT_EQ(KiPrimitiveSurfacePoint(p, uv, pt), c.status) << c.u << ", " << c.v;
    EXPECT_EQ(StatusWord(), c.status);
    if (c.status == 0) {
      EXPECT_DOUBLE_EQ(pt[0], c.u);
    }
  }
  // No surface, no class slot, an empty range.
  const double uv[2] = {0.5, 0.5};
  double pt[3];
  EXPECT_EQ(KiPrimitiveSurfacePoint(nullptr, uv, pt), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtSurfaceClass *bare = KiSurfaceClassCreate();
  KtPrim q = KiPrimitiveCreateSurface(bare, nullptr);
  prims.push_back(q);
  EXPECT_EQ(KiPrimitiveSurfacePoint(q, uv, pt), KI_STATUS_ERROR_BAD_ARGUMENT) << "empty range {0, -1, 0, -1}";
  KtData cell{};
  cell.type = KI_TYPE_DOUBLE_PTR;
  double range[4] = {0, 1, 0, 1};
  cell.value.ptr = range;
  ASSERT_EQ(KiPrimitiveSetProperty(q, KI_PROP_PRIM_SURF_UV_BOUND, &cell), 0u);
  EXPECT_EQ(KiPrimitiveSurfacePoint(q, uv, pt), KI_STATUS_ERROR_BAD_ARGUMENT) << "no point slot";
  KiPrimitiveDestroy(q);
  prims.pop_back();
  KiSurfaceClassDestroy(bare);
}

// Outward exactly when Reversed is clear, whether the normal comes from
// the call-back or from the derivatives, for a right-handed sphere and a
// left-handed cylinder.
TEST_F(SurfaceEvalTest, NormalsPointOutwardExactlyWhenReversedIsClear) {
  const double box[4] = {0, 2 * kPi, -1.4, 1.4};
  const double uv[2] = {0.7, 0.3};
  struct Shape {
    ShapeKind kind;
    std::initializer_list<double> a;
    KtBitfield handed;
  } shapes[] = {{ShapeKind::kRing, {0, 0, 0, 0, 2}, 0}, {ShapeKind::kCylinder, {2}, KI_SURF_FLAG_LEFT_HANDED}};
  for (const Shape &shape : shapes)
    for (bool with_normal : {true, false})
      for (bool reversed : {false, true}) {
        KtSurfaceClass *c = with_normal ? classes.Full(shape.kind) : classes.NoNormal(shape.kind);
        auto *data = NewShape(shape.kind, shape.a);
        KtSurface *s = Evaluated(Make(c, data, box, shape.handed | (reversed ? KI_SURF_FLAG_REVERSED : 0)));
        velum_test::ShapeJet j;
        velum_test::ShapeEvaluate(*data, uv[0], uv[1], j);
        double n[3];
        ASSERT_EQ(KiSurfaceCalculateNormal(s, uv, nullptr, n), 0u);
        const double outward = n[0] * j.n[0] + n[1] * j.n[1] + n[2] * j.n[2];
        EXPECT_NEAR(outward, reversed ? -1.0 : 1.0, 1e-12)
            << "shape " << int(shape.kind) << " call-back " << with_normal << " reversed " << reversed;
        ASSERT_EQ(KiSurfaceGetNormalFromDerivs(s, uv, nullptr, j.du, j.dv, n), 0u);
        EXPECT_NEAR(n[0] * j.n[0] + n[1] * j.n[1] + n[2] * j.n[2], reversed ? -1.0 : 1.0, 1e-12);
      }
  // The two rules apart: Reversed and Left-Handed both set.
  EXPECT_EQ(kv_sf_normal_sign(KI_SURF_FLAG_REVERSED | KI_SURF_FLAG_LEFT_HANDED, true), 1.0);
  EXPECT_EQ(kv_sf_normal_sign(KI_SURF_FLAG_REVERSED | KI_SURF_FLAG_LEFT_HANDED, false), -1.0);
}

// At a sphere's poles d/du vanishes: the normal made from the window's
// derivatives is the pole's limit normal, and the repaired d/du is the
// average of the corners' d/du where they do not vanish.
TEST_F(SurfaceEvalTest, PolesAndCollapsedEdgesGiveTheLimitNormal) {
  const double box[4] = {0, 2 * kPi, -kPi / 2, kPi / 2};
  auto *sphere = NewShape(ShapeKind::kRing, {0, 0, 0, 0, 1});
  KtSurface *s = Evaluated(Make(classes.NoNormal(ShapeKind::kRing), sphere, box));
  for (double pole : {kPi / 2, -kPi / 2}) {
    const double uv[2] = {1.0, pole};
    // The window grows by 1% of the box a side: in a cell of the size the
    // faceter reaches near a pole the mean normal is the limit normal.
    const double cell[4] = {0, 2 * kPi, pole > 0 ? pole - 1e-5 : pole, pole > 0 ? pole : pole + 1e-5};
    double n[3];
    ASSERT_EQ(KiSurfaceCalculateNormal(s, uv, cell, n), 0u);
    const double limit[3] = {0, 0, pole > 0 ? 1.0 : -1.0};
    EXPECT_LT(Distance(n, limit), 1e-6);
    double p[3], du[3], dv[3];
    ASSERT_EQ(KiSurfaceGetNonZeroDerivatives(s, uv, box, p, du, dv), 0u);
    // The first window's corners off the pole: v moved by 1% of pi.
    velum_test::ShapeJet a, b;
    const double dw = 0.01 * 2 * kPi, dl = 0.01 * kPi, v_in = pole > 0 ? pole - dl : pole + dl;
    velum_test::ShapeEvaluate(*sphere, 1.0 - dw, v_in, a);
    velum_test::ShapeEvaluate(*sphere, 1.0 + dw, v_in, b);
    const double mean[3] = {(a.du[0] + b.du[0]) / 2, (a.du[1] + b.du[1]) / 2, (a.du[2] + b.du[2]) / 2};
    EXPECT_LT(Distance(du, mean), 1e-12);
    EXPECT_GT(std::hypot(du[0], du[1], du[2]), 1e-3);
  }
  // A bilinear patch whose edge v = 1 collapses to a point: the normal
  // there is the limit of the normals below it.
  auto *tent = NewShape(ShapeKind::kBilinear, {0, 0, 0, 1, 0, 0, 0.5, 1, 1, 0.5, 1, 1});
  const double unit[4] = {0, 1, 0, 1};
  KtSurface *t = Evaluated(Make(classes.NoNormal(ShapeKind::kBilinear), tent, unit));
  const double uv[2] = {0.5, 1.0};
  double n[3];
  ASSERT_EQ(KiSurfaceCalculateNormal(t, uv, unit, n), 0u);
  velum_test::ShapeJet below;
  velum_test::ShapeEvaluate(*tent, 0.5, 1.0 - 1e-7, below);
  EXPECT_LT(Distance(n, below.n), 1e-6);
  ASSERT_EQ(KiSurfaceGetNormal(t, uv, unit, n), 0u) << "the normal operation falls back to du x dv";
  EXPECT_LT(Distance(n, below.n), 1e-6);
}

// Nothing to repair with: a constant point stops with (0, 0, 1) and
// 0x40000022 after five passes of the normal from derivatives, and the
// call-back normal search stops once the window covers the box; a class
// whose derivatives fail around the pair fails the search.
TEST_F(SurfaceEvalTest, FullyDegenerateSurfacesStopWithAFailure) {
  const double unit[4] = {0, 1, 0, 1};
  KtSurface *point = Evaluated(Make(classes.Full(ShapeKind::kPoint), NewShape(ShapeKind::kPoint, {1, 2, 3}), unit));
  KtSurface *bare = Evaluated(Make(classes.NoNormal(ShapeKind::kPoint), NewShape(ShapeKind::kPoint, {1, 2, 3}), unit));
  const double uv[2] = {0.5, 0.5}, zero[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  double n[3] = {7, 7, 7}, p[3], du[3], dv[3];
  EXPECT_EQ(KiSurfaceGetNormalFromDerivs(bare, uv, unit, zero, zero, n), KI_STATUS_ERROR_INVALID);
  EXPECT_LT(Distance(n, up), 0.0 + 1e-300);
  n[0] = 7;
  EXPECT_EQ(KiSurfaceGetNormal(point, uv, unit, n), KI_STATUS_ERROR_INVALID);
  EXPECT_LT(Distance(n, up), 1e-300);
  EXPECT_EQ(KiSurfaceGetNormal(point, uv, nullptr, n), KI_STATUS_ERROR_INVALID) << "the default box is never covered";
  EXPECT_EQ(KiSurfaceGetNonZeroDerivatives(bare, uv, unit, p, du, dv), KI_STATUS_ERROR_INVALID);
  KtSurface *pinhole = Evaluated(
      Make(classes.NoNormal(ShapeKind::kPinhole), NewShape(ShapeKind::kPinhole, {0, 0, 0}), {-1, 1, -1, 1}));
  const double origin[2] = {0, 0};
  EXPECT_EQ(KiSurfaceGetNonZeroDerivatives(pinhole, origin, nullptr, p, du, dv), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(KiSurfaceCalculateNormal(pinhole, uv, nullptr, n), KI_STATUS_ERROR_BAD_ARGUMENT) << "its own failure";
}

// A normal whose length is not a number is no normal: it fails.
KtStatus NanNormal(void *, const KtDouble *, KtDouble n[3]) {
  n[0] = n[1] = n[2] = NAN;
  return KI_STATUS_OK;
}
KtStatus NanDerivs(void *, const KtDouble *, KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  for (int i = 0; i < 3; ++i) p[i] = du[i] = dv[i] = NAN;
  return KI_STATUS_OK;
}
TEST_F(SurfaceEvalTest, NotANumberNormalsFail) {
  KtSurfaceClass *c = KiSurfaceClassCreate();
  ASSERT_EQ(KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_NORMAL, reinterpret_cast<KtFunc>(&NanNormal)), 0u);
  ASSERT_EQ(KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_DERIVS1, reinterpret_cast<KtFunc>(&NanDerivs)), 0u);
  const double unit[4] = {0, 1, 0, 1};
  KtPrim p = Make(c, nullptr, unit);
  KtSurface *s = Evaluated(p);
  const double uv[2] = {0.5, 0.5}, nan3[3] = {NAN, NAN, NAN};
  double n[3];
  EXPECT_EQ(KiSurfaceGetNormal(s, uv, nullptr, n), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(KiSurfaceGetNormalFromDerivs(s, uv, nullptr, nan3, nan3, n), KI_STATUS_ERROR_INVALID);
  KiPrimitiveDestroy(p);
  prims.pop_back();
  KiSurfaceClassDestroy(c);
}

}  // namespace
