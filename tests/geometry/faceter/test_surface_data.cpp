// Faceted patches end to end, judged against closed forms: analytic
// sphere, torus and (left-handed) cylinder surfaces initialised, subdivided
// by the convergence tests, tessellated and cleaned, their facets read back
// through the geometry model. Chord error against the true surface, counts
// against the sagitta rule, watertight seams and poles, normals and
// winding for each handedness and reversal; the convergence tests on both
// sides of each threshold; tessellation generators; degenerate derivatives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_surface_data.h"
#include "ki/geometry.h"
#include "support/engine_fixture.h"
#include "support/surfaces/analytic_surfaces.h"

namespace facet_patches {

using velum_test::ShapeKind;
constexpr double kPi = std::numbers::pi;
using P3 = std::array<double, 3>;

struct Mesh {
  std::vector<P3> points, normals;
  std::vector<std::vector<int>> polygons;
};

template <typename R, typename E>
R Link(KtStatus (*get)(KtPrim, E, KtNat32, KtData *), KtPrim p, E e, KtNat32 id) {
  KtData c{};
  return get(p, e, id, &c) == KI_STATUS_OK && c.value.ptr ? *static_cast<R *>(c.value.ptr) : R{};
}

// The output's polygons as corner indices into its vertices (positions, normals).
Mesh Read(KtPrim out) {
  Mesh m;
  std::map<KtVert, int> index;
  const auto of = [&](KtVert v) {
    auto [at, fresh] = index.emplace(v, int(m.points.size()));
    if (fresh) {
      KtData c{};
      P3 p{}, n{};
      if (KiVertexGetProperty(out, v, KI_PROP_VERT_WORLD, &c) == 0 && c.value.ptr)
        for (int k = 0; k < 3; ++k) p[k] = static_cast<const KtFloat *>(c.value.ptr)[k];
      if (KiVertexGetProperty(out, v, KI_PROP_VERT_NORMAL, &c) == 0 && c.value.ptr)
        for (int k = 0; k < 3; ++k) n[k] = static_cast<const KtFloat *>(c.value.ptr)[k];
      m.points.push_back(p);
      m.normals.push_back(n);
    }
    return at->second;
  };
  KtData cell{};
  if (!out || KiPrimitiveGetProperty(out, KI_PROP_PRIM_POLYS, &cell) != 0 || !cell.value.ptr) return m;
  const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
  for (KtPoly p = first; p;) {
    std::vector<int> ring;
    const KtVref start = Link<KtVref>(KiPolygonGetProperty, out, p, KI_PROP_POLY_VREFS);
    for (KtVref c = start; c; c = c->next) {
      ring.push_back(of(c->vertex));
      if (c->next == start || ring.size() > 1000) break;
    }
    m.polygons.push_back(ring);
    p = Link<KtPoly>(KiPolygonGetProperty, out, p, KI_PROP_POLY_NEXT);
    if (p == first || m.polygons.size() > 2000000) break;
  }
  return m;
}

P3 Sub(const P3 &a, const P3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 Cross(const P3 &a, const P3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const P3 &a, const P3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Triangles of the mesh (fans of its polygons), dropping those that have
// fewer than three distinct corners (a pole's collapsed corners).
std::vector<std::array<P3, 3>> Triangles(const Mesh &m) {
  std::vector<std::array<P3, 3>> t;
  for (const auto &ring : m.polygons)
    for (size_t i = 1; i + 1 < ring.size(); ++i) {
      std::array<P3, 3> tri = {m.points[ring[0]], m.points[ring[i]], m.points[ring[i + 1]]};
      const P3 n = Cross(Sub(tri[1], tri[0]), Sub(tri[2], tri[0]));
      if (Dot(n, n) > 1e-24) t.push_back(tri);
    }
  return t;
}

// The largest distance to the surface over a dense barycentric grid of every triangle.
template <typename Distance>
double ChordError(const Mesh &m, Distance d) {
  double worst = 0;
  constexpr int kSteps = 4;
  for (const auto &t : Triangles(m))
    for (int i = 0; i <= kSteps; ++i)
      for (int j = 0; i + j <= kSteps; ++j) {
        const double a = double(i) / kSteps, b = double(j) / kSteps, c = 1 - a - b;
        const P3 p = {a * t[0][0] + b * t[1][0] + c * t[2][0], a * t[0][1] + b * t[1][1] + c * t[2][1],
                      a * t[0][2] + b * t[1][2] + c * t[2][2]};
        worst = std::max(worst, d(p));
      }
  return worst;
}

double Area(const Mesh &m) {
  double a = 0;
  for (const auto &t : Triangles(m)) {
    const P3 n = Cross(Sub(t[1], t[0]), Sub(t[2], t[0]));
    a += 0.5 * std::sqrt(Dot(n, n));
  }
  return a;
}

class SurfaceData : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_FACETER}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(classes.Register(), 0u);
  }
  void TearDown() override {
    for (KtPrim p : made) KiPrimitiveDestroy(p);
    classes.Unregister();
    EngineTest::TearDown();
  }
  KtPrim Shape(ShapeKind kind, std::initializer_list<double> a, const double box[4], KtNat32 flags,
               bool normal_call_back = true) {
    KtSurfaceClass *c = normal_call_back ? classes.Full(kind) : classes.NoNormal(kind);
    KtPrim p = velum_test::NewShapePrimitive(c, velum_test::NewShape(kind, a), box, flags);
    EXPECT_NE(p, nullptr);
    KiPrimitiveUpdateSurface(p);
    made.push_back(p);
    return p;
  }
  static KtUseableFacetRefinement Refinement(double surf_dev, KtNat32 max_level = 16) {
    KtFacetRefinement *r = KiFacetRefinementCreate();
    KtData c{};
    c.type = KI_TYPE_DOUBLE;
    c.value.f64 = surf_dev;
    KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_SURF_DEV, &c);
    c.type = KI_TYPE_NAT32;
    c.value.n32 = max_level;
    KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_MAX_LEVEL, &c);
    KtUseableFacetRefinement u{};
    KvGetUseableFacetRefinement(r, &u);
    KiFacetRefinementDestroy(r);
    u.r.flags &= ~(KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_SIL_TOL | KV_FA_IN_USE_MIN_PIXEL_AREA |
                   KV_FA_IN_USE_NORM_DEV | KV_FA_IN_USE_ASPECT_RATIO | KV_FA_IN_USE_MIN_FACET_SIZE |
                   KV_FA_IN_USE_MIN_LEVEL);
    u.r.min_level = 0;
    return u;
  }
  struct Run {
    KtNat32 init = 0, state = 0;
    Mesh mesh;
  };
  // One face from initialisation to clean-up; the output read and destroyed.
  Run Facet(KtPrim p, KtUseableFacetRefinement u, KtFacetInterruptFunc interrupt = nullptr, void *view = nullptr,
            KtNat32 view_mode = 1) {
    Run run;
    KtStatus read = 0;
    KtPrimFace *face = kv_sf_prim_face(p, &read);
    EXPECT_NE(face, nullptr);
    auto sd = std::make_unique<KtSurfaceData>();
    const KtNat32 ids[] = {KI_PROP_VERT_NORMAL};
    run.init = KtNat32(KvSurfaceDataInit(sd.get(), face, p, KiContentsMatch(1, ids), view, nullptr, &u, nullptr, 0,
                                         KI_SURF_FLAG_SHARE, view_mode, nullptr, interrupt));
    if (run.init) {
      EXPECT_EQ(KvSurfaceVerticesBegin(sd.get()), 0u);
      KvSurfaceDataSubdivide(sd.get());
      EXPECT_EQ(KvSurfaceVerticesEnd(), 0u);
      if (!(sd->facet_data.state & KV_FA_STATE_STOP)) KvSurfaceDataTesselate(sd.get());
      KvFacetDataSetPrimitiveProps(&sd->facet_data);
    }
    run.state = sd->facet_data.state;
    KtPrim out = sd->facet_data.output;
    EXPECT_EQ(KvSurfaceDataClean(sd.get()), 0u);
    EXPECT_EQ(KvSurfaceDataClean(sd.get()), 0u);  // a second clean finds nothing left
    run.mesh = Read(out);
    if (out) KiPrimitiveDestroy(out);
    return run;
  }
  velum_test::AnalyticClasses classes;
  std::vector<KtPrim> made;
};

const double kSphereBox[4] = {0, 2 * kPi, -kPi / 2, kPi / 2};
constexpr KtNat32 kSphereFlags = KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_VMAX_POLE;

double SphereDistance(const P3 &p) { return std::fabs(std::sqrt(Dot(p, p)) - 1); }
double TorusDistance(const P3 &p) {
  const double ring = std::hypot(p[0], p[1]) - 2;
  return std::fabs(std::hypot(ring, p[2]) - 0.5);
}

// The edges of every triangle by rounded end points: each used once each way.
void ExpectWatertight(const Mesh &m) {
  using Key = std::array<long long, 3>;
  const auto key = [](const P3 &p) { return Key{std::llround(p[0] * 1e6), std::llround(p[1] * 1e6), std::llround(p[2] * 1e6)}; };
  std::map<std::pair<Key, Key>, int> directed;
  for (const auto &t : Triangles(m))
    for (int i = 0; i < 3; ++i) ++directed[{key(t[i]), key(t[(i + 1) % 3])}];
  int open = 0, doubled = 0;
  for (const auto &[edge, n] : directed) {
    if (n > 1) ++doubled;
    auto back = directed.find({edge.second, edge.first});
    if (back == directed.end()) ++open;
  }
  EXPECT_EQ(open, 0) << "edges without a neighbour";
  EXPECT_EQ(doubled, 0) << "edges used twice the same way";
}

TEST_F(SurfaceData, SphereAndTorusChordErrorWithinSurfDevAndCountsBySagitta) {
  const struct {
    const char *what;
    ShapeKind kind;
    std::initializer_list<double> a;
    double box[4];
    KtNat32 flags;
    double (*distance)(const P3 &);
    double area;
    std::vector<double> tolerances;
  } shapes[] = {
      {"sphere", ShapeKind::kRing, {0, 0, 0, 0, 1}, {0, 2 * kPi, -kPi / 2, kPi / 2}, kSphereFlags, SphereDistance, 4 * kPi,
       {1e-2, 1e-3, 1e-4}},
      {"torus", ShapeKind::kRing, {0, 0, 0, 2, 0.5}, {0, 2 * kPi, 0, 2 * kPi},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED, TorusDistance, 4 * kPi * kPi * 2 * 0.5, {1e-2, 1e-3}},
  };
  for (const auto &s : shapes) {
    KtPrim p = Shape(s.kind, s.a, s.box, s.flags);
    size_t previous = 0;
    for (double tol : s.tolerances) {
      Run run = Facet(p, Refinement(tol));
      ASSERT_EQ(run.init, 1u) << s.what;
      EXPECT_EQ(run.state & KV_FA_STATE_STOP, 0u) << s.what;
      const size_t count = Triangles(run.mesh).size();
      ASSERT_GT(count, 0u) << s.what;
      // Edges within tol bound a quad's interior by twice that (both directions'
      // bulge meet at its centre, where a triangle's diagonal passes).
      const double chord = ChordError(run.mesh, s.distance);
      EXPECT_LE(chord, 2 * tol) << s.what << " at " << tol;
      EXPECT_GT(chord, tol / 8) << s.what << " at " << tol;  // not refined far past the need
      // Sagitta rule: an edge of angle t deviates by R(1 - cos t/2) ~ R t^2 / 8, so a
      // tenth of the tolerance asks for ten times the triangles; the levels halve
      // edges, so counts move in steps of up to four.
      if (previous) {
        const double ratio = double(count) / double(previous);
        EXPECT_GT(ratio, 10.0 / 4) << s.what << " at " << tol;
        EXPECT_LT(ratio, 10.0 * 4) << s.what << " at " << tol;
      }
      previous = count;
      // The inscribed area approaches the true one from below within the chord bound.
      const double area = Area(run.mesh);
      EXPECT_LT(area, s.area) << s.what;
      EXPECT_GT(area, s.area * (1 - 4 * tol)) << s.what;
      ExpectWatertight(run.mesh);
    }
  }
}

TEST_F(SurfaceData, NormalsAndWindingFollowEvaluationForEachHandednessAndReversal) {
  const double cylinder_box[4] = {0, 2 * kPi, 0, 1};
  for (bool left : {false, true})
    for (bool reversed : {false, true})
      for (bool call_back : {true, false}) {
        KtNat32 flags = (left ? KI_SURF_FLAG_LEFT_HANDED : 0) | (reversed ? KI_SURF_FLAG_REVERSED : 0);
        // The sphere is right-handed, the test cylinder left-handed, as each says.
        KtPrim p = left ? Shape(ShapeKind::kCylinder, {1}, cylinder_box, flags | KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR,
                                call_back)
                        : Shape(ShapeKind::kRing, {0, 0, 0, 0, 1}, kSphereBox, flags | kSphereFlags, call_back);
        Run run = Facet(p, Refinement(1e-3));
        ASSERT_EQ(run.init, 1u);
        const double outward = reversed ? -1 : 1;
        int checked = 0, bad_winding = 0, bad_normal = 0;
        for (const auto &ring : run.mesh.polygons) {
          if (ring.size() < 3) continue;
          const P3 &a = run.mesh.points[ring[0]], &b = run.mesh.points[ring[1]], &c = run.mesh.points[ring[2]];
          const P3 w = Cross(Sub(b, a), Sub(c, a));
          if (Dot(w, w) < 1e-20) continue;
          const P3 radial = left ? P3{a[0], a[1], 0} : a;  // outward at a
          ++checked;
          if (outward * Dot(w, radial) <= 0) ++bad_winding;
          for (int k : ring)
            if (outward * Dot(run.mesh.normals[k], left ? P3{run.mesh.points[k][0], run.mesh.points[k][1], 0}
                                                        : run.mesh.points[k]) <= 0)
              ++bad_normal;
        }
        EXPECT_GT(checked, 10);
        EXPECT_EQ(bad_winding, 0) << "left " << left << " reversed " << reversed << " call-back " << call_back;
        EXPECT_EQ(bad_normal, 0) << "left " << left << " reversed " << reversed << " call-back " << call_back;
      }
}

TEST_F(SurfaceData, MaxLevelAndInterruptStopCleanly) {
  KtPrim p = Shape(ShapeKind::kRing, {0, 0, 0, 2, 0.5}, kSphereBox, KI_SURF_FLAG_U_CLOSED);
  // A tolerance no level reaches: max_level bounds the tree.
  Run shallow = Facet(p, Refinement(1e-12, 3));
  EXPECT_EQ(shallow.state & KV_FA_STATE_STOP, 0u);
  EXPECT_LE(Triangles(shallow.mesh).size(), 2u * 64 * 64);
  EXPECT_GT(Triangles(shallow.mesh).size(), 0u);
  static int calls;
  calls = 0;
  Run stopped = Facet(p, Refinement(1e-4), [] { return KtInt32(++calls > 1); });
  EXPECT_EQ(stopped.state & (KV_FA_STATE_STOP | KV_FA_STATE_INTERRUPTED), KV_FA_STATE_STOP | KV_FA_STATE_INTERRUPTED);
}

TEST_F(SurfaceData, InitialisationFlagsAndCodes) {
  const double box[4] = {0, 1, 0, 1};
  const struct {
    KtNat32 flags;
    KtNat8 code;
    KtNat32 tess;
  } rows[] = {
      {0, KV_QUAD_SPLIT_4, 0x5000},
      {KI_SURF_FLAG_U_LINEAR, KV_QUAD_SPLIT_V, 0x5000},
      {KI_SURF_FLAG_V_LINEAR, KV_QUAD_SPLIT_U, 0x5000},
      {KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR, KV_QUAD_SPLIT_4, 0x5000},
      {KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR, KV_QUAD_LEAF, 0x4000},
      {KI_SURF_FLAG_PLANAR, KV_QUAD_SPLIT_4, 0x4000},
      {KI_SURF_FLAG_UV_PLANAR, KV_QUAD_SPLIT_4, 0x6000},
  };
  for (const auto &r : rows) {
    KtPrim p = Shape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}, box, r.flags);
    auto sd = std::make_unique<KtSurfaceData>();
    KtUseableFacetRefinement u = Refinement(1e-3);
    KtStatus read = 0;
    ASSERT_EQ(KvSurfaceDataInit(sd.get(), kv_sf_prim_face(p, &read), p, nullptr, nullptr, nullptr, &u, nullptr, 0, 0,
                                2, nullptr, nullptr),
              1);
    EXPECT_EQ(sd->default_code, r.code) << r.flags;
    EXPECT_EQ(sd->flags & 0x7000u, r.tess) << r.flags;
    EXPECT_EQ((sd->flags >> 26) & 3u, 2u);
    EXPECT_EQ(sd->deepest_level[0], -1);
    EXPECT_EQ(sd->corners[2]->u, 1.0);
    EXPECT_EQ(sd->corners[2]->references, 2);
    EXPECT_EQ(KvSurfaceDataClean(sd.get()), 0u);
    if (sd->facet_data.output) KiPrimitiveDestroy(sd->facet_data.output);
  }
  // Handedness: the second flags' reversal bit on exactly one of the two.
  for (KtNat32 f : {0u, KI_SURF_FLAG_REVERSED, KI_SURF_FLAG_LEFT_HANDED, KI_SURF_FLAG_REVERSED | KI_SURF_FLAG_LEFT_HANDED}) {
    KtPrim p = Shape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}, box, f);
    auto sd = std::make_unique<KtSurfaceData>();
    KtUseableFacetRefinement u = Refinement(1e-3);
    KtStatus read = 0;
    ASSERT_EQ(KvSurfaceDataInit(sd.get(), kv_sf_prim_face(p, &read), p, nullptr, nullptr, nullptr, &u, nullptr, 0, 0,
                                0, nullptr, nullptr),
              1);
    const bool one = (f == KI_SURF_FLAG_REVERSED) || (f == KI_SURF_FLAG_LEFT_HANDED);
    EXPECT_EQ((sd->second_flags & KV_FA_SD_REVERSED) != 0, one) << f;
    KvSurfaceDataClean(sd.get());
    if (sd->facet_data.output) KiPrimitiveDestroy(sd->facet_data.output);
  }
}

}  // namespace facet_patches
