// Faceted patches end to end, judged against closed forms: analytic
// sphere, torus and (left-handed) cylinder surfaces initialised, subdivided
// by the convergence tests, tessellated and cleaned, their facets read back
// through the geometry model. Chord error against the true surface, counts
// against the sagitta rule, watertight seams and poles, normals and
// winding for each handedness and reversal; the convergence tests on both
// sides of each threshold; tessellation generators; degenerate derivatives;
// faces cut into pieces and a rational B-spline patch through the face faceting.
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
#include "ki/patches.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/sanitizers.h"
#include "support/surfaces/analytic_surfaces.h"
#include "facet_mesh.h"

namespace facet_patches {

using velum_test::ShapeKind;
constexpr double kPi = std::numbers::pi;
using namespace velum_test::facet_mesh;
using velum_test::facet_mesh::Link;  // over the other files' own

class SurfaceData : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules(
                  {KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_FACETER, KI_MODULE_PATCH}),
              0u);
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

// The edges of every triangle by rounded end points: each used once each
// way, but for edges the caller expects open (a border).
void ExpectWatertight(const Mesh &m, bool (*border)(const P3 &, const P3 &) = nullptr) {
  using Key = std::array<long long, 3>;
  const auto key = [](const P3 &p) {
    return Key{std::llround(p[0] * 1e6), std::llround(p[1] * 1e6), std::llround(p[2] * 1e6)};
  };
  std::map<std::pair<Key, Key>, int> directed;
  for (const auto &t : Triangles(m))
    for (int i = 0; i < 3; ++i)
      if (!border || !border(t[i], t[(i + 1) % 3])) ++directed[{key(t[i]), key(t[(i + 1) % 3])}];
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
      {"sphere", ShapeKind::kRing, {0, 0, 0, 0, 1}, {0, 2 * kPi, -kPi / 2, kPi / 2}, kSphereFlags, SphereDistance,
       4 * kPi, VELUM_TEST_ASAN || VELUM_TEST_TSAN ? std::vector<double>{1e-2, 1e-3} : std::vector<double>{1e-2, 1e-3, 1e-4}},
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
        KtPrim p = left ? Shape(ShapeKind::kCylinder, {1}, cylinder_box,
                                flags | KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR, call_back)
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
  for (KtNat32 f :
       {0u, KI_SURF_FLAG_REVERSED, KI_SURF_FLAG_LEFT_HANDED, KI_SURF_FLAG_REVERSED | KI_SURF_FLAG_LEFT_HANDED}) {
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

// A record over a face, set up but not subdivided; the test owns the output.
struct Record {
  std::unique_ptr<KtSurfaceData> sd = std::make_unique<KtSurfaceData>();
  KtUseableFacetRefinement u{};
  ~Record() {
    KtPrim out = sd->facet_data.output;
    KvSurfaceDataClean(sd.get());
    if (out) KiPrimitiveDestroy(out);
  }
  bool Init(KtPrim p, const KtUseableFacetRefinement &refinement, void *view = nullptr) {
    u = refinement;
    KtStatus read = 0;
    return KvSurfaceDataInit(sd.get(), kv_sf_prim_face(p, &read), p, nullptr, view, nullptr, &u, nullptr, 0, 0, 1,
                             nullptr, nullptr) == 1;
  }
};

// A view looking down z in orthographic projection, 1000 pixels a unit.
KtFacetView TopView() {
  KtFacetView v{};
  v.near_limit = -1e20;
  v.x_size = v.y_size = 1000;
  v.depth_scale = 0;
  v.matrix[0][0] = v.matrix[1][1] = v.matrix[3][3] = 1;
  v.flags = KV_FA_VIEW_INSIDE;
  return v;
}

// The patch u in [0, 0.2], v in [0.1, 0.2] of the unit sphere (u longitude,
// v latitude): squared deviations of its edges' mid-points from the
// chords, (1 - cos 0.1)^2 times cos^2 v for edges 0 (v = 0.1) and 2
// (v = 0.2) and (1 - cos 0.05)^2 for edges 1 and 3; the corner normals
// turn by 1 - cos = cos^2 v (1 - cos 0.2) along u and 1 - cos 0.1 along v.
TEST_F(SurfaceData, ConvergenceTestsOnBothSidesOfEachThreshold) {
  const double box[4] = {0, 0.2, 0.1, 0.2};
  KtPrim p = Shape(ShapeKind::kRing, {0, 0, 0, 0, 1}, box, 0);
  const double sag = 1 - std::cos(0.1), e0 = std::pow(std::cos(0.1) * sag, 2), e2 = std::pow(std::cos(0.2) * sag, 2);
  const double e1 = std::pow(1 - std::cos(0.05), 2);
  const double n02 = std::pow(std::cos(0.2), 2) * (1 - std::cos(0.2)), n13 = 1 - std::cos(0.1);
  KtFacetView view = TopView();
  KtUseableFacetRefinement base = Refinement(1e-3);
  base.r.flags |= KV_FA_IN_USE_FLATNESS;  // the corners projected
  Record rec;
  ASSERT_TRUE(rec.Init(p, base, &view));
  KtSurfaceData *sd = rec.sd.get();
  sd->facet_data.sampling[0][0] = 0;  // the sampled confirmation asks nothing here
  for (KtSurfaceVertex *v : sd->corners) v->flags |= 0x1u;  // seen facing: no silhouette
  void *points[4] = {sd->corners[0], sd->corners[1], sd->corners[2], sd->corners[3]};
  KtQuad *quad = KvRootQuadCreate(points);
  ASSERT_NE(quad, nullptr);
  // Screen deviations on the top view: the bulge of edges 0 and 2 lies in
  // the screen's plane (x 1000 pixels); the meridians' bulge mostly in x.
  const double f0 = e0 * 1e6, f2 = e2 * 1e6;
  const struct {
    const char *what;
    KtNat32 flags;
    double surf_dev, flatness, norm_dev, min_facet_size;
    KtNat16 max_level, min_u;
    KtNat8 code;
  } rows[] = {
      {"surf_dev above every edge", KV_FA_IN_USE_SURF_DEV, e0 * 1.01, 0, 0, 0, 16, 0, KV_QUAD_LEAF},
      {"surf_dev between edge 2 and 0", KV_FA_IN_USE_SURF_DEV, 0.5 * (e0 + e2), 0, 0, 0, 16, 0, 0x1},
      {"surf_dev equal to edge 0 fails it", KV_FA_IN_USE_SURF_DEV, e0, 0, 0, 0, 16, 0, 0x1},
      {"surf_dev between edges 1 and 2", KV_FA_IN_USE_SURF_DEV, 0.5 * (e1 + e2), 0, 0, 0, 16, 0, 0x15},
      {"surf_dev below every edge", KV_FA_IN_USE_SURF_DEV, e1 * 0.99, 0, 0, 0, 16, 0, 0x1F},
      {"at max_level anything converges", KV_FA_IN_USE_SURF_DEV, 1e-30, 0, 0, 0, 0, 0, KV_QUAD_LEAF},
      {"below min_level in u only", KV_FA_IN_USE_SURF_DEV, 1, 0, 0, 0, 16, 1, KV_QUAD_SPLIT_U},
      {"no criterion but aspect: the default code", KV_FA_IN_USE_ASPECT_RATIO, 0, 0, 0, 0, 16, 0, KV_QUAD_SPLIT_4},
      {"below min_facet_size", KV_FA_IN_USE_SURF_DEV | KV_FA_IN_USE_MIN_FACET_SIZE, 1e-30, 0, 0, 0.03, 16, 0,
       KV_QUAD_LEAF},
      {"above min_facet_size", KV_FA_IN_USE_SURF_DEV | KV_FA_IN_USE_MIN_FACET_SIZE, 1e-30, 0, 0, 0.01, 16, 0, 0x1F},
      {"norm_dev between the turns", KV_FA_IN_USE_NORM_DEV, 0, 0, 0.5 * (n02 + n13), 0, 16, 0, 0x15},
      {"norm_dev above both turns", KV_FA_IN_USE_NORM_DEV, 0, 0, 1.05 * 0.0199, 0, 16, 0, KV_QUAD_LEAF},
      {"flatness above every edge", KV_FA_IN_USE_FLATNESS, 0, f0 * 1.01, 0, 0, 16, 0, KV_QUAD_LEAF},
      {"flatness: one edge, quarter points close", KV_FA_IN_USE_FLATNESS, 0, 0.5 * (f0 + f2), 0, 0, 16, 0, 0x1},
      {"flatness below edges 0 and 2", KV_FA_IN_USE_FLATNESS, 0, f2 * 0.9, 0, 0, 16, 0, 0x15},
  };
  for (const auto &r : rows) {
    KtUseableFacetRefinement &u = *sd->refinement;
    u = base;
    u.r.flags = r.flags;
    u.r.surf_dev = r.surf_dev;
    u.r.flatness = r.flatness;
    u.r.norm_dev = r.norm_dev;
    u.r.min_facet_size = r.min_facet_size;
    u.r.aspect_ratio = 100;
    u.r.max_level = r.max_level;
    sd->min_level[0] = r.min_u;
    sd->min_level[1] = 0;
    sd->deepest_level[0] = sd->deepest_level[1] = 0;  // the root seen before
    KtSurfaceVertex *const c[4] = {sd->corners[0], sd->corners[1], sd->corners[2], sd->corners[3]};
    EXPECT_EQ(check_convergence(quad, sd, c), r.code) << r.what;
  }
  // The root quad of a surface closed both ways splits in four untested; the
  // sampled confirmation refuses a quad whose interior bulges past surf_dev.
  KtSurfaceVertex *const c[4] = {sd->corners[0], sd->corners[1], sd->corners[2], sd->corners[3]};
  *sd->refinement = base;
  sd->refinement->r.flags = KV_FA_IN_USE_SURF_DEV;
  sd->refinement->r.surf_dev = e0 * 1.01;
  sd->refinement->r.max_level = 16;
  sd->deepest_level[0] = sd->deepest_level[1] = -1;
  sd->surface->flags |= KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED;
  EXPECT_EQ(check_convergence(quad, sd, c), KV_QUAD_SPLIT_4);
  sd->surface->flags &= ~(KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED);
  sd->facet_data.sampling[0][0] = 2;
  EXPECT_EQ(check_convergence(quad, sd, c), KV_QUAD_SPLIT_4) << "both bulges meet inside";
  sd->refinement->r.surf_dev = 4 * e0 * 1.01;
  EXPECT_EQ(check_convergence(quad, sd, c), KV_QUAD_LEAF);
  KvQuadDestroy(quad, nullptr, nullptr);
}

TEST_F(SurfaceData, AspectFloorScalesWithTheModel) {
  // Edges 0 and 2 of 5e-5: a sliver in a unit model splits across v; the same
  // lengths in a model 7e-5 across are its normal size.
  const double box[4] = {0, 1, 0, 1};
  const struct {
    std::initializer_list<double> plane;
    KtNat8 code;
  } rows[] = {
      {{0, 0, 0, 5e-5, 0, 0, 0, 1, 0}, KV_QUAD_SPLIT_V},
      {{0, 0, 0, 5e-5, 0, 0, 0, 5e-5, 0}, 0},
  };
  for (const auto &r : rows) {
    Record rec;
    ASSERT_TRUE(rec.Init(Shape(ShapeKind::kPlane, r.plane, box, 0), Refinement(1e-3)));
    KtSurfaceVertex *const c[4] = {rec.sd->corners[0], rec.sd->corners[1], rec.sd->corners[2], rec.sd->corners[3]};
    EXPECT_EQ(check_aspect_ratio(rec.sd.get(), c, 0, 4), r.code);
  }
}

TEST_F(SurfaceData, SubFaceGridGetsAChildPerCell) {
  const double box[4] = {0, 1, 0, 1};
  velum_test::ShapeData *plane = velum_test::NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0});
  KtPrim p = velum_test::NewShapePrimitive(classes.Full(ShapeKind::kPlane), plane, box, 0);
  made.push_back(p);
  const auto discs = [&](KtNat32 count_id, KtNat32 array_id, std::vector<double> values) {
    KtNat32 n = KtNat32(values.size());
    auto *array = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
    std::copy(values.begin(), values.end(), array);
    KtData cell{KI_TYPE_NAT32_PTR, 0, {}};
    cell.value.ptr = &n;
    ASSERT_EQ(KiPrimitiveSetProperty(p, count_id, &cell), 0u);
    cell.type = KI_TYPE_DOUBLE_PTR;
    cell.value.ptr = &array;
    ASSERT_EQ(KiPrimitiveSetProperty(p, array_id, &cell), 0u);
  };
  discs(KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, {0.5});
  discs(KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC, {0.25, 0.75});
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  Record rec;
  ASSERT_TRUE(rec.Init(p, Refinement(1e-3)));
  EXPECT_EQ(rec.sd->grid[0], 1u);
  EXPECT_EQ(rec.sd->grid[1], 2u);
  ASSERT_NE(rec.sd->children, nullptr);
  for (int i = 0; i < 6; ++i) {
    const KtSurfaceData &child = rec.sd->children[i];
    EXPECT_EQ(child.root, rec.sd.get());
    ASSERT_NE(child.corners[0], nullptr);
    EXPECT_EQ(child.corners[0]->u, child.box[0]);
    EXPECT_EQ(child.corners[2]->v, child.box[3]);
  }
  EXPECT_EQ(rec.sd->children[1].box[0], 0.5);  // row by row, u first
  EXPECT_EQ(rec.sd->children[2].box[2], 0.25);
}

// Vertices of hand-made polygons, sent through the generators.
struct Polygons {
  std::vector<KtSurfaceVertex> v;
  explicit Polygons(std::initializer_list<P3> points) {
    for (const P3 &p : points) {
      KtSurfaceVertex x{};
      std::copy(p.begin(), p.end(), x.point);
      x.references = 1;
      v.push_back(x);
    }
  }
  std::vector<KtSurfaceVertex *> Of(std::initializer_list<int> at) {
    std::vector<KtSurfaceVertex *> out;
    for (int i : at) out.push_back(&v[size_t(i)]);
    return out;
  }
};

TEST_F(SurfaceData, GeneratorsSkipRepeatsReflectAndMarkTheBoundary) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  const double box[4] = {0, 1, 0, 1};
  KvSetRetainDataForEdgeSharing(1);
  Record rec;
  ASSERT_TRUE(rec.Init(Shape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}, box, 0), Refinement(1e-3)));
  KtFacetContext *ctx = KvFacetGetContext();
  ASSERT_EQ(KvSurfaceDataTesselate(rec.sd.get()), 0u);  // no tree yet: only the state is set
  KtPrim out = rec.sd->facet_data.output;
  Polygons pts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1e-9, 0, 0}});
  const auto emitted = [&](void (*g)(KtInt32, KtSurfaceVertex **, KtFacetContext *), std::initializer_list<int> at) {
    auto list = pts.Of(at);
    g(KtInt32(list.size()), list.data(), ctx);
    std::vector<int> order;
    KtPoly p = rec.sd->facet_data.last_poly;
    const KtVref start = Link<KtVref>(KiPolygonGetProperty, out, p, KI_PROP_POLY_VREFS);
    for (KtVref c = start; c; c = c->next) {
      for (size_t i = 0; i < pts.v.size(); ++i)
        if (pts.v[i].output == c->vertex || (pts.v[i].shared && pts.v[i].shared->output == c->vertex)) {
          order.push_back(int(i));
          break;
        }
      if (c->next == start) break;
    }
    return order;
  };
  EXPECT_EQ(emitted(generate_normal_polygon, {0, 1, 2, 4}), (std::vector<int>{1, 2, 4}));  // 4 repeats 0
  EXPECT_EQ(emitted(generate_normal_polygon, {0, 1, 1, 2}), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(emitted(generate_reflected_polygon, {0, 1, 2}), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(emitted(generate_reflected_polygon, {4, 1, 2, 0}), (std::vector<int>{2, 1, 4}));
  // One point left: emitted as one, which the facet data drops and counts.
  rec.sd->facet_data.state = 0;
  emitted(generate_normal_polygon, {0, 4, 0});
  EXPECT_EQ(rec.sd->facet_data.state, KV_FA_STATE_ONE_CORNER);
  rec.sd->facet_data.state = 0;

  const auto flags = [&] {
    KtData c{};
    KiPolygonGetProperty(out, rec.sd->facet_data.last_poly, KI_PROP_POLY_FLAGS, &c);
    return c.value.ptr ? *static_cast<const KtNat32 *>(c.value.ptr) : 0xFFFFFFFFu;
  };
  for (auto &x : pts.v) x.flags = KV_FA_VERTEX_GIVEN;  // every point from a trimming curve
  emitted(generate_normal_polygon_ret, {0, 1, 2});
  EXPECT_EQ(flags(), 0x120u);
  EXPECT_EQ(pts.v[0].edge_polygon, rec.sd->facet_data.last_poly);
  emitted(generate_normal_polygon_ret, {0, 1, 2, 3});
  EXPECT_EQ(flags() & 0x200u, 0x200u);
  pts.v[1].flags = pts.v[2].flags = 0;
  emitted(generate_normal_polygon_ret, {0, 1, 2});
  EXPECT_EQ(flags(), 0x60u);
  // Sixty points grow the index buffer to sixty-one.
  std::vector<P3> ring;
  for (int i = 0; i < 60; ++i) ring.push_back({std::cos(i * 2 * kPi / 60), std::sin(i * 2 * kPi / 60), 0});
  std::vector<KtSurfaceVertex> many(60);
  std::vector<KtSurfaceVertex *> list;
  for (int i = 0; i < 60; ++i) {
    std::copy(ring[i].begin(), ring[i].end(), many[i].point);
    list.push_back(&many[i]);
  }
  EXPECT_EQ(ctx->surface.capacity, 50u);
  // A buffer that cannot grow stops the face with the memory state, the old one kept.
  velum_test::AllocationSweepRun refused(1);
  refused.Armed([&] {
    generate_normal_polygon_ret(60, list.data(), ctx);
    return rec.sd->facet_data.state & KV_FA_STATE_STOP ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
  });
  EXPECT_TRUE(refused.refused());
  EXPECT_EQ(rec.sd->facet_data.state, KV_FA_STATE_STOP | KV_FA_STATE_MEMORY);
  EXPECT_EQ(ctx->surface.capacity, 50u);
  rec.sd->facet_data.state = 0;
  generate_normal_polygon_ret(60, list.data(), ctx);
  EXPECT_EQ(ctx->surface.capacity, 61u);
  EXPECT_EQ(rec.sd->facet_data.corner_count, 60u);
  for (auto *v : {&pts.v, &many})
    for (auto &x : *v) x.output = nullptr;  // the output's, destroyed with it
  KvSetRetainDataForEdgeSharing(0);
}

TEST_F(SurfaceData, DegenerateDerivativesAndNormalsEndBounded) {
  Record pole;
  KtPrim sphere = Shape(ShapeKind::kRing, {0, 0, 0, 0, 1}, kSphereBox, kSphereFlags);
  ASSERT_TRUE(pole.Init(sphere, Refinement(1e-2)));
  KtDouble du[3] = {0, 0, 0}, dv[3] = {-1, 0, 0};
  EXPECT_EQ(KvSurfaceDataRecalcDerivs(pole.sd.get(), 0.5, kPi / 2, du, dv), 0u);
  EXPECT_GT(std::hypot(du[0], du[1], du[2]), 1e-4);  // from beside the pole
  EXPECT_NEAR(du[2], 0, 1e-12);
  EXPECT_EQ(dv[0], -1.0);  // not degenerate: untouched
  // A surface that is one point: every probe vanishes, the passes end once
  // the square covers the box.
  const double box[4] = {0, 1, 0, 1};
  Record point;
  ASSERT_TRUE(point.Init(Shape(ShapeKind::kPoint, {1, 2, 3}, box, 0), Refinement(1e-2)));
  KtDouble a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, n[3] = {5, 5, 5};
  EXPECT_EQ(KvSurfaceDataRecalcDerivs(point.sd.get(), 0.5, 0.5, a, b), KI_STATUS_ERROR_INVALID);
  KtSurfaceVertex x{};
  x.u = x.v = 0.5;
  EXPECT_EQ(KvSurfaceDataRecalcNormal(point.sd.get(), &x, n), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(n[2], 1.0);
  EXPECT_EQ(KvSurfaceDataRecalcDerivNormal(point.sd.get(), &x, n), 0u);
  EXPECT_EQ(n[2], 1.0);
}

TEST_F(SurfaceData, TesselateBufferInitialiseAndTerminateOnce) {
  EXPECT_EQ(KvInitialiseTesselate(), KI_STATUS_BAD_ARGUMENT);  // made at the module's initialise
  EXPECT_EQ(KvTerminateTesselate(), 0u);
  EXPECT_EQ(KvTerminateTesselate(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvInitialiseTesselate(), 0u);
}

// A sphere and a torus cut into grids of pieces at discontinuities, faceted
// through the face faceting: the pieces' trees align and share their common
// edges and corners, so the union is watertight and within the chord bound.
TEST_F(SurfaceData, PiecesOfAFaceMeetWithoutCracks) {
  const struct {
    const char *what;
    std::initializer_list<double> shape;
    double box[4];
    KtNat32 flags;
    std::vector<double> u, v;
    double (*distance)(const P3 &);
  } rows[] = {
      {"sphere 2 x 2", {0, 0, 0, 0, 1}, {0, 2 * kPi, -kPi / 2, kPi / 2}, kSphereFlags, {kPi}, {0.3}, SphereDistance},
      {"torus 3 x 3", {0, 0, 0, 2, 0.5}, {0, 2 * kPi, 0, 2 * kPi}, KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED,
       {0.3, 2.5}, {2, 4.5}, TorusDistance},
  };
  for (const auto &r : rows) {
    velum_test::ShapeData *shape = velum_test::NewShape(ShapeKind::kRing, r.shape);
    KtPrim p = velum_test::NewShapePrimitive(classes.Full(ShapeKind::kRing), shape, r.box, r.flags);
    made.push_back(p);
    for (int axis = 0; axis < 2; ++axis) {
      const std::vector<double> &values = axis ? r.v : r.u;
      KtNat32 n = KtNat32(values.size());
      auto *array = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
      std::copy(values.begin(), values.end(), array);
      KtData cell{KI_TYPE_NAT32_PTR, 0, {}};
      cell.value.ptr = &n;
      const KtNat32 count_id = axis ? KI_PROP_PRIM_SURF_NUM_V_DISC : KI_PROP_PRIM_SURF_NUM_U_DISC;
      ASSERT_EQ(KiPrimitiveSetProperty(p, count_id, &cell), 0u);
      cell.type = KI_TYPE_DOUBLE_PTR;
      cell.value.ptr = &array;
      ASSERT_EQ(KiPrimitiveSetProperty(p, axis ? KI_PROP_PRIM_SURF_V_DISC : KI_PROP_PRIM_SURF_U_DISC, &cell), 0u);
    }
    ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u) << r.what;
    KtStatus read = 0;
    KtPrimFace *face = kv_sf_prim_face(p, &read);
    ASSERT_NE(face->sub_faces, nullptr) << r.what;
    KtUseableFacetRefinement u = Refinement(1e-3);
    u.r.flags |= KV_FA_IN_USE_ASPECT_RATIO;  // splits depend on each piece's own widths
    u.r.aspect_ratio = 1.5;
    KtPrim facets = nullptr;
    const KtNat32 state = KvPrimFaceCreateFacets(face, p, nullptr, nullptr, nullptr, &u, nullptr, 0,
                                                 KI_SURF_FLAG_SHARE, 1, nullptr, &facets);
    EXPECT_EQ(state & KV_FA_STATE_STOP, 0u) << r.what;
    ASSERT_NE(facets, nullptr) << r.what;
    EXPECT_TRUE(KiPrimitiveGetFlags(facets) & KI_PRIM_FLAG_PROTECTED);
    const Mesh m = Read(facets);
    EXPECT_GT(Triangles(m).size(), 100u) << r.what;
    EXPECT_LE(ChordError(m, r.distance), 2e-3) << r.what;
    ExpectWatertight(m);
    EXPECT_EQ(KvPrimFaceDestroyFacets(face, facets), 0u);
  }
}

// A B-spline patch end to end: the rational quadratic circle swept into a
// unit cylinder of height 1 (four arcs joined at double knots), faceted
// through the face faceting; its facets lie within twice surf_dev of the
// exact cylinder, close around its seam, face outward, and cover its area.
TEST_F(SurfaceData, RationalBSplineCylinderFacetsWithinTheChordBound) {
  const double h = std::sqrt(0.5);
  const double xy[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  std::vector<double> net;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 9; ++i) {
      const double w = i % 2 ? h : 1.0;
      net.insert(net.end(), {xy[i][0] * w, xy[i][1] * w, double(j) * w, w});
    }
  const double u_knots[] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}, v_knots[] = {0, 0, 1, 1};
  KtPrim p = KiPrimitiveCreateBSplinePatch(1, 9, 3, u_knots, 0, 1, 2, 2, v_knots, 0, 1, net.data());
  ASSERT_NE(p, nullptr);
  made.push_back(p);
  KiPrimitiveUpdateSurface(p);
  KtStatus read = 0;
  KtPrimFace *face = kv_sf_prim_face(p, &read);
  ASSERT_NE(face, nullptr);
  for (double tol : {1e-2, 1e-3}) {
    KtUseableFacetRefinement u = Refinement(tol);
    KtPrim facets = nullptr;
    const KtNat32 state = KvPrimFaceCreateFacets(face, p, nullptr, nullptr, nullptr, &u, nullptr, 0,
                                                 KI_SURF_FLAG_SHARE, 1, nullptr, &facets);
    EXPECT_EQ(state & KV_FA_STATE_STOP, 0u);
    ASSERT_NE(facets, nullptr);
    const Mesh m = Read(facets);
    EXPECT_GT(Triangles(m).size(), 8u);
    EXPECT_LE(ChordError(m, [](const P3 &q) { return std::fabs(std::hypot(q[0], q[1]) - 1); }), 2 * tol);
    const double area = Area(m);
    EXPECT_LT(area, 2 * kPi);
    EXPECT_GT(area, 2 * kPi * (1 - 4 * tol));
    ExpectWatertight(m, [](const P3 &a, const P3 &b) {
      return (a[2] == 0 && b[2] == 0) || (std::fabs(a[2] - 1) < 1e-6 && std::fabs(b[2] - 1) < 1e-6);
    });
    for (const auto &t : Triangles(m)) {
      const P3 w = Cross(Sub(t[1], t[0]), Sub(t[2], t[0]));
      ASSERT_GT(w[0] * t[0][0] + w[1] * t[0][1], 0) << "faces outward";
    }
    EXPECT_EQ(KvPrimFaceDestroyFacets(face, facets), 0u);
  }
}

// Samples inside a quad at the table's fractions: for n = 2 at (0.318309886,
// 0.367879441), (0.318309886, 0.818309886), (0.867879441, 0.367879441) and
// (0.867879441, 0.818309886) of the quad, on a plane whose point is (u, v).
TEST_F(SurfaceData, SamplePointsAndScales) {
  const double box[4] = {0, 2, 0, 4};
  Record rec;
  ASSERT_TRUE(rec.Init(Shape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}, box, 0), Refinement(1e-3)));
  rec.sd->facet_data.sampling[0][0] = 2;
  KtSurfaceVertex *const c[4] = {rec.sd->corners[0], rec.sd->corners[1], rec.sd->corners[2], rec.sd->corners[3]};
  KtDouble points[16][3];
  ASSERT_EQ(KvCalcSamplePoints(rec.sd.get(), c, points), 4);
  const double at[4][2] = {{0.318309886, 0.367879441}, {0.318309886, 0.818309886}, {0.867879441, 0.367879441},
                           {0.867879441, 0.818309886}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(points[k][0], 2 * at[k][0], 1e-9) << k;
    EXPECT_NEAR(points[k][1], 4 * at[k][1], 1e-9) << k;
  }
  // Derivative lengths 1 and 1 over four samples, halved: 1 each.
  KtDouble su = 0, sv = 0;
  KvCalcSamplePointsUVScales(rec.sd.get(), &su, &sv);
  EXPECT_NEAR(su, 1.0, 1e-12);
  EXPECT_NEAR(sv, 1.0, 1e-12);
  rec.sd->facet_data.sampling[0][0] = 0;  // no samples: nothing to scale, and the test passes
  KvCalcSamplePointsUVScales(rec.sd.get(), &su, &sv);
  EXPECT_EQ(su, 0.0);
  EXPECT_EQ(KvRandomSurfaceConvergence(rec.sd.get(), c, KV_FA_IN_USE_SURF_DEV), 1);
}

}  // namespace facet_patches
