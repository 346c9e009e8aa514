// Generators: the generator curves' answers against their surface, the iso
// lines' placement on open and closed surfaces, the poly-line set stored
// protected, and in generator mode the iso lines cut at a square hole of
// the face (every piece inside the face, the pieces' lengths by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "facet_mesh.h"
#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/faceter.h"
#include "ki/faceter_generators.h"
#include "ki/geometry.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/surfaces/analytic_surfaces.h"
#include "support/surfaces/uv_segments.h"

namespace generators_test {

using velum_test::ShapeKind;
using velum_test::facet_mesh::P3;

// A surface of its own table: S(u, v) = (u, 2v, u v), flags as given.
KtStatus SurfPoint(KtSurface *, const KtDouble uv[2], KtDouble p[3]) {
  p[0] = uv[0], p[1] = 2 * uv[1], p[2] = uv[0] * uv[1];
  return 0;
}
KtStatus SurfDerivs(KtSurface *s, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  SurfPoint(s, uv, p);
  du[0] = 1, du[1] = 0, du[2] = uv[1];
  dv[0] = 0, dv[1] = 2, dv[2] = uv[0];
  return 0;
}
KtDouble UPeriod(KtSurface *) { return 3; }
const KtDouble kVDiscs[2] = {0.25, 0.5};
KtNat32 VDiscs(KtSurface *, const KtDouble **values) {
  *values = kVDiscs;
  return 2;
}

struct Line {
  std::vector<P3> points;
};

class Generators : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_DRIVER, KI_MODULE_GEOMETRY,
                                                KI_MODULE_TRANSFORM, KI_MODULE_SURFACES, KI_MODULE_FACETER}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(classes.Register(), 0u);
    lines = velum_test::NewUvSegmentClass("test:generator-trim");
    ASSERT_NE(lines, nullptr);
  }
  void TearDown() override {
    for (KtPrim p : made) KiPrimitiveDestroy(p);
    KiSurfaceCurveClassDestroy(lines);
    classes.Unregister();
    SetMode(false);
    EngineTest::TearDown();
  }
  // The unit square S(u, v) = (u, v, 0), with nu x nv generator lines.
  KtPrim Plane(KtNat32 nu, KtNat32 nv, KtNat32 flags = 0) {
    const double box[4] = {0, 1, 0, 1};
    KtPrim p = velum_test::NewShapePrimitive(classes.Full(ShapeKind::kPlane),
                                             velum_test::NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}), box,
                                             flags | KI_SURF_FLAG_PLANAR | KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR);
    EXPECT_NE(p, nullptr);
    made.push_back(p);
    for (auto [id, n] : {std::pair{KI_PROP_PRIM_NU, nu}, std::pair{KI_PROP_PRIM_NV, nv}}) {
      KtData cell{};
      cell.type = KI_TYPE_GENERIC_PTR;
      cell.value.ptr = &n;
      EXPECT_EQ(KiPrimitiveSetProperty(p, id, &cell), 0u);
    }
    return p;
  }
  // A trimming loop of straight face edges through the uv points, closed.
  void AddLoop(KtPrim p, const std::vector<velum_test::UvPoint> &points) {
    KtFaceLoop *l = velum_test::NewUvSegmentLoop(lines, points);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  }
  static void SetMode(bool on) {
    KtData cell{};
    cell.type = KI_TYPE_BOOLEAN;
    cell.value.boolean = on;
    ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_GENERATOR_MODE, &cell), 0u);
  }
  static KtPrim Held(KtPrim p) {
    KtData cell{};
    return KiPrimitiveGetProperty(p, KI_PROP_PRIM_GENERATORS, &cell) == 0 && cell.value.ptr
               ? *static_cast<KtPrim *>(cell.value.ptr)
               : nullptr;
  }
  // The generator poly-lines, each as its points in order.
  static std::vector<Line> Lines(KtPrim p) {
    const auto mesh = velum_test::facet_mesh::Read(Held(p));
    std::vector<Line> out;
    for (const auto &ring : mesh.polygons) {
      Line l;
      for (int i : ring) l.points.push_back(mesh.points[i]);
      out.push_back(l);
    }
    return out;
  }
  // The iso lines (constant x or y over their whole piece), by direction and value.
  static std::map<double, std::vector<std::pair<double, double>>> Pieces(const std::vector<Line> &all, int fixed) {
    std::map<double, std::vector<std::pair<double, double>>> out;
    for (const Line &l : all) {
      if (l.points.size() < 2) continue;
      const double c = l.points.front()[fixed];
      bool iso = true;
      for (const P3 &q : l.points) iso = iso && std::fabs(q[fixed] - c) < 1e-6;
      const int along = 1 - fixed;
      if (!iso) continue;
      double lo = 1e9, hi = -1e9;
      for (const P3 &q : l.points) lo = std::min(lo, q[along]), hi = std::max(hi, q[along]);
      out[std::round(c * 1e6) / 1e6].push_back({lo, hi});
    }
    return out;
  }
  velum_test::AnalyticClasses classes;
  KtSurfaceCurveClass *lines = nullptr;
  std::vector<KtPrim> made;
};

// Each slot of the two classes against the surface it forwards to.
TEST_F(Generators, CurvesAnswerForTheirSurfaceAtTheirFixedParameter) {
  KvSfSurfaceOps ops{};
  ops.point = SurfPoint;
  ops.derivs1 = SurfDerivs;
  ops.u_period = UPeriod;
  ops.v_discs = VDiscs;
  _KtSurface surface{&ops, KI_SURF_FLAG_V_CLOSED | KI_SURF_FLAG_V_LINEAR};
  KtGenCurve *u = KvGenCurveCreate(&surface, 0.25, 1), *v = KvGenCurveCreate(&surface, 0.25, 0);
  ASSERT_NE(u, nullptr);
  ASSERT_NE(v, nullptr);
  auto *cu = reinterpret_cast<KtCurve *>(u), *cv = reinterpret_cast<KtCurve *>(v);
  const KtCurveClass *ku = u->curve_class, *kv = v->curve_class;
  EXPECT_STREQ(ku->name(cu), "u-generator-curve");
  EXPECT_STREQ(kv->name(cv), "v-generator-curve");
  EXPECT_EQ(ku->type(cu), KV_GEN_CURVE_U_TYPE);
  EXPECT_EQ(kv->type(cv), KV_GEN_CURVE_V_TYPE);
  KtDouble uv[2], duv[2];
  ASSERT_EQ(ku->uv_deriv(cu, 0.5, uv, duv), 0u);
  EXPECT_EQ((std::array{uv[0], uv[1], duv[0], duv[1]}), (std::array{0.25, 0.5, 0.0, 1.0}));
  ASSERT_EQ(kv->uv_deriv(cv, 0.5, uv, duv), 0u);
  EXPECT_EQ((std::array{uv[0], uv[1], duv[0], duv[1]}), (std::array{0.5, 0.25, 1.0, 0.0}));
  // u line: t runs in v, so v's period, discontinuities, closure and order.
  EXPECT_EQ(ku->period(cu), 0.0) << "no v period operation";
  EXPECT_EQ(kv->period(cv), 3.0);
  const KtDouble *discs = nullptr;
  EXPECT_EQ(ku->discs(cu, &discs), 2u);
  EXPECT_EQ(discs, kVDiscs);
  EXPECT_EQ(kv->discs(cv, &discs), 0u) << "no u discontinuities operation";
  EXPECT_NE(ku->closed(cu), 0u);
  EXPECT_EQ(kv->closed(cv), 0u);
  EXPECT_EQ(ku->order(cu), 2u);
  EXPECT_EQ(kv->order(cv), 0u);
  KtDouble p[3], d[3];
  ASSERT_EQ(ku->evaluate(cu, 0.5, p, d), 0u);
  EXPECT_EQ((std::array{p[0], p[1], p[2], d[0], d[1], d[2]}), (std::array{0.25, 1.0, 0.125, 0.0, 2.0, 0.25}));
  ASSERT_EQ(kv->deriv(cv, 0.5, d), 0u);
  EXPECT_EQ((std::array{d[0], d[1], d[2]}), (std::array{1.0, 0.0, 0.25})) << "the u derivative at (0.5, 0.25)";
  ASSERT_EQ(kv->point(cv, 0.5, p), 0u);
  EXPECT_EQ((std::array{p[0], p[1], p[2]}), (std::array{0.5, 0.5, 0.125}));
  KtData cell{};
  EXPECT_EQ(curve_data_prop(u, 0.5, nullptr, KI_PROP_VERT_NORMAL, &cell), KI_STATUS_FAIL) << "no property operation";
  EXPECT_EQ(ku->arc_length == nullptr, false) << "completed by the curve initialise";
  EXPECT_EQ(KvInitialiseGeneratorCurve(), 0u) << "a second initialise keeps what is there";
  EXPECT_EQ(KvGenCurveDestroy(u), 0u);
  EXPECT_EQ(KvGenCurveDestroy(v), 0u);
}

// Open: nu = 3 gives u = 0, 1/2, 1 and nv = 0 or 1 the one line at v max;
// closed in u: nu = 4 gives 0, 1/4, 1/2, 3/4 and none at u max, nu = 0 none.
TEST_F(Generators, IsoLinesFallWhereTheCountsAndClosurePutThem) {
  const struct {
    KtNat32 nu, nv, flags;
    std::vector<double> u, v;
  } rows[] = {
      {3, 0, 0, {0, 0.5, 1}, {1}},
      {1, 1, 0, {1}, {1}},
      {4, 2, KI_SURF_FLAG_U_CLOSED, {0, 0.25, 0.5, 0.75}, {0, 1}},
      {0, 3, KI_SURF_FLAG_U_CLOSED, {}, {0, 0.5, 1}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.nu << " x " << r.nv << " flags " << r.flags);
    KtPrim p = Plane(r.nu, r.nv, r.flags);
    ASSERT_EQ(KiPrimitiveCreateGenerators(p, nullptr), 0u);
    KtPrim g = Held(p);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(KiPrimitiveGetFlags(g) & (KI_PRIM_FLAG_OPEN | KI_PRIM_FLAG_PROTECTED),
              KI_PRIM_FLAG_OPEN | KI_PRIM_FLAG_PROTECTED);
    EXPECT_TRUE(KI_FAILED(KiPrimitiveDestroy(g))) << "attached: refused";
    const auto all = Lines(p);
    EXPECT_EQ(all.size(), r.u.size() + r.v.size());
    const auto u = Pieces(all, 0), v = Pieces(all, 1);
    std::vector<double> us, vs;
    for (const auto &[c, pieces] : u) {
      us.push_back(c);
      ASSERT_EQ(pieces.size(), 1u);
      EXPECT_NEAR(pieces[0].first, 0, 1e-6);
      EXPECT_NEAR(pieces[0].second, 1, 1e-6);
    }
    for (const auto &[c, pieces] : v) vs.push_back(c);
    EXPECT_EQ(us, r.u);
    EXPECT_EQ(vs, r.v);
    for (const Line &l : all)
      for (const P3 &q : l.points) EXPECT_NEAR(q[2], 0, 1e-6) << "on the surface";
    ASSERT_EQ(KiPrimitiveCreateGenerators(p, nullptr), 0u);  // replaces the held set
    EXPECT_NE(Held(p), nullptr);
    KtPrim detached = KiPrimitiveDetachGenerators(p);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(KiPrimitiveGetFlags(detached) & KI_PRIM_FLAG_PROTECTED, 0u);
    EXPECT_EQ(Held(p), nullptr);
    EXPECT_EQ(KiPrimitiveDestroy(detached), 0u);
  }
}

// A square hole (0.3, 0.7)^2 in the unit square: the boundary is drawn in
// either mode; with the mode off every iso line spans the square, with it
// on the line u = 1/2 (and v = 1/2) is cut into [0, 0.3] and [0.7, 1] and
// the lines missing the hole stay whole.
TEST_F(Generators, InGeneratorModeIsoLinesStopAtTheTrimmingLoops) {
  for (bool mode : {false, true}) {
    SCOPED_TRACE(mode ? "generator mode" : "mode off");
    SetMode(mode);
    KtPrim p = Plane(3, 3);
    AddLoop(p, {{0.3, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}});  // a hole, clockwise
    ASSERT_EQ(KiPrimitiveCreateGenerators(p, nullptr), 0u);
    const auto all = Lines(p);
    for (int fixed : {0, 1}) {
      const auto pieces = Pieces(all, fixed);
      for (double c : {0.0, 1.0}) {
        ASSERT_EQ(pieces.count(c), 1u) << c;
        ASSERT_EQ(pieces.at(c).size(), 1u) << c;
        EXPECT_NEAR(pieces.at(c)[0].second - pieces.at(c)[0].first, 1, 1e-6) << c;
      }
      ASSERT_EQ(pieces.count(0.5), 1u);
      auto middle = pieces.at(0.5);
      std::sort(middle.begin(), middle.end());
      if (!mode) {
        ASSERT_EQ(middle.size(), 1u);
        EXPECT_NEAR(middle[0].second - middle[0].first, 1, 1e-6);
      } else {
        ASSERT_EQ(middle.size(), 2u);
        EXPECT_NEAR(middle[0].first, 0, 1e-6);
        EXPECT_NEAR(middle[0].second, 0.3, 1e-6);
        EXPECT_NEAR(middle[1].first, 0.7, 1e-6);
        EXPECT_NEAR(middle[1].second, 1, 1e-6);
      }
      // The hole's sides, drawn as boundary curves in both modes.
      for (double c : {0.3, 0.7}) {
        ASSERT_EQ(pieces.count(c), 1u) << c;
        EXPECT_NEAR(pieces.at(c)[0].first, 0.3, 1e-6);
        EXPECT_NEAR(pieces.at(c)[0].second, 0.7, 1e-6);
      }
    }
  }
}

// A hole whose corner only touches the line u = 1/2 and turns back: the
// line is not cut there; the line v = 1/2 through the triangle is.
TEST_F(Generators, ALineTouchingACornerIsNotCut) {
  SetMode(true);
  KtPrim p = Plane(3, 3);
  AddLoop(p, {{0.2, 0.3}, {0.2, 0.7}, {0.5, 0.5}});  // clockwise, its corner on u = 1/2
  ASSERT_EQ(KiPrimitiveCreateGenerators(p, nullptr), 0u);
  const auto all = Lines(p);
  const auto u = Pieces(all, 0), v = Pieces(all, 1);
  ASSERT_EQ(u.count(0.5), 1u);
  ASSERT_EQ(u.at(0.5).size(), 1u);
  EXPECT_NEAR(u.at(0.5)[0].first, 0, 1e-6);
  EXPECT_NEAR(u.at(0.5)[0].second, 1, 1e-6);
  ASSERT_EQ(v.count(0.5), 1u);
  auto middle = v.at(0.5);
  std::sort(middle.begin(), middle.end());
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_NEAR(middle[0].second, 0.2, 1e-6);
  EXPECT_NEAR(middle[1].first, 0.5, 1e-6);
}

TEST_F(Generators, AnUnknownKindAndACurveOverItsRange) {
  KtPrim p = Plane(2, 2);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  KtFacetRefinement *refinement = KiFacetRefinementCreate();
  KtUseableFacetRefinement usable{};
  ASSERT_EQ(KvGetUseableFacetRefinement(refinement, &usable), 0u);
  const double box[4] = {0, 1, 0, 1};
  KtPrim out = reinterpret_cast<KtPrim>(1);
  void *face = nullptr;
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_FACE, &cell), 0u);
  face = *static_cast<void **>(cell.value.ptr);
  EXPECT_EQ(KvPrimFaceCreateGenerators(face, p, KiContentsGetDefault(), nullptr, nullptr, &usable, box, box, 2, 2, 4,
                                       nullptr, &out),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(out, reinterpret_cast<KtPrim>(1)) << "nothing touched";
  KtSurface *surface = KiPrimitiveGetSurface(p);
  KtGenCurve *c = KvGenCurveCreate(surface, 0.5, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(KvCurveCreateSegments(c, p, KiContentsGetDefault(), nullptr, nullptr, &usable, nullptr, 2, nullptr, &out),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvCurveCreateSegments(c, p, KiContentsGetDefault(), nullptr, nullptr, &usable, nullptr, 1, nullptr, &out),
            0u);
  ASSERT_NE(out, nullptr);
  const auto mesh = velum_test::facet_mesh::Read(out);
  ASSERT_EQ(mesh.polygons.size(), 1u);
  for (const P3 &q : mesh.points) EXPECT_NEAR(q[0], 0.5, 1e-6);
  EXPECT_TRUE(KiPrimitiveGetFlags(out) & KI_PRIM_FLAG_PROTECTED);
  KiPrimitiveSetFlags(out, KiPrimitiveGetFlags(out) & ~KI_PRIM_FLAG_PROTECTED);
  EXPECT_EQ(KiPrimitiveDestroy(out), 0u);
  KvGenCurveDestroy(c);
  KiFacetRefinementDestroy(refinement);
}

}  // namespace generators_test
