// The public faceting calls as a client makes them: a table of primitives
// through create, destroy and detach; culling and the view-independent
// refinement; an interrupt pending; memory refused at every allocation
// point; a sphere faceted within its refinement; the polygon count of a
// reference list against counting by hand; and the curvature of a sphere
// and a torus against their closed forms, at a pole and in its fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

#include "facet_mesh.h"
#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/patches.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/program_run.h"
#include "support/surfaces/analytic_surfaces.h"

namespace facet_interface {

using namespace velum_test::facet_mesh;
using velum_test::ShapeKind;
constexpr double kPi = std::numbers::pi;
constexpr KtNat32 kSphereFlags = KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_VMAX_POLE;
constexpr double kSphereBox[4] = {0, 2 * kPi, -kPi / 2, kPi / 2};

// A new refinement bounded by the surface deviation alone.
KtFacetRefinement *SurfaceDeviationAlone(double d) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  KtData c{};
  c.type = KI_TYPE_DOUBLE;
  c.value.f64 = d;
  EXPECT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_SURF_DEV, &c), 0u);
  c.value.f64 = 0;
  for (KtNat32 k : {KI_FACET_CRITERION_FLATNESS, KI_FACET_CRITERION_ASPECT_RATIO, KI_FACET_CRITERION_NORMAL_DEVIATION,
                    KI_FACET_CRITERION_MIN_FACET_SIZE})
    EXPECT_EQ(KiFacetRefinementSetCriterion(r, k, &c), 0u);
  return r;
}

class FacetInterface : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_DRIVER, KI_MODULE_GEOMETRY,
                                                KI_MODULE_TRANSFORM, KI_MODULE_SURFACES, KI_MODULE_FACETER,
                                                KI_MODULE_PATCH}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(classes.Register(), 0u);
  }
  void TearDown() override {
    for (KtPrim p : made) KiPrimitiveDestroy(p);
    for (KtFacetRefinement *r : refinements) KiFacetRefinementDestroy(r);
    classes.Unregister();
    EngineTest::TearDown();
  }
  KtPrim Ring(std::initializer_list<double> a, const double box[4], KtNat32 flags, bool keep = true) {
    KtPrim p = velum_test::NewShapePrimitive(classes.Full(ShapeKind::kRing), velum_test::NewShape(ShapeKind::kRing, a),
                                             box, flags);
    EXPECT_NE(p, nullptr);
    if (keep) made.push_back(p);
    return p;
  }
  KtPrim Sphere(double radius, double x = 0, bool keep = true) {
    return Ring({x, 0, 0, 0, radius}, kSphereBox, kSphereFlags, keep);
  }
  KtFacetRefinement *SurfaceDeviation(double d) {
    refinements.push_back(SurfaceDeviationAlone(d));
    return refinements.back();
  }
  static KtPrim Facets(KtPrim p) {
    KtData cell{};
    return KiPrimitiveGetProperty(p, KI_PROP_PRIM_FACETS, &cell) == 0 && cell.value.ptr
               ? *static_cast<KtPrim *>(cell.value.ptr)
               : nullptr;
  }
  static KtNat32 *StatusWord() {
    KtData cell{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell), 0u);
    return static_cast<KtNat32 *>(cell.value.ptr);
  }
  static void SetViewDependent(bool on) {
    KtData cell{};
    cell.type = KI_TYPE_BOOLEAN;
    cell.value.boolean = on;
    ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &cell), 0u);
  }
  static void SetFailureMask(KtNat32 mask) { ASSERT_EQ(KvFacetSetFailureMask(mask), 0u); }
  velum_test::AnalyticClasses classes;
  std::vector<KtPrim> made;
  std::vector<KtFacetRefinement *> refinements;
};

// Null, a mesh, a group and a surface through every call: the kinds the
// calls refuse answer KI_STATUS_BAD_ARGUMENT or null and change nothing;
// the surface's facets are stored protected, given back unprotected and
// destroyed; the reserved entries answer null.
TEST_F(FacetInterface, CallsOnATableOfPrimitives) {
  KtPrim mesh = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_KIND_MESH);
  KtPrim group = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_GROUP), KI_PRIM_KIND_GROUP);
  made.insert(made.end(), {mesh, group});
  for (KtPrim p : {KtPrim(nullptr), mesh, group}) {
    EXPECT_TRUE(KI_FAILED(KiPrimitiveCreateFacets(p, nullptr)));  // refused by the surface update
    EXPECT_EQ(KiPrimitiveDestroyFacets(p), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(KiPrimitiveDestroyGenerators(p), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(KiPrimitiveDetachFacets(p), nullptr);
    EXPECT_EQ(KiPrimitiveDetachGenerators(p), nullptr);
    EXPECT_EQ(KiPrimitiveGetFacetRefinement(p), nullptr);
  }
  KtPrim sphere = Sphere(1);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(sphere, SurfaceDeviation(1e-2)), 0u);
  EXPECT_EQ(KiPrimitiveDestroyFacets(sphere), 0u);  // none yet
  EXPECT_EQ(KiPrimitiveDetachFacets(sphere), nullptr);
  ASSERT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), 0u);
  KtPrim first = Facets(sphere);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(KiPrimitiveGetFlags(first) & KI_PRIM_FLAG_PROTECTED);
  EXPECT_TRUE(KI_FAILED(KiPrimitiveDestroy(first)));  // attached: refused
  ASSERT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), 0u);
  ASSERT_NE(Facets(sphere), nullptr);
  KtPrim detached = KiPrimitiveDetachFacets(sphere);
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(Facets(sphere), nullptr);
  EXPECT_FALSE(KiPrimitiveGetFlags(detached) & KI_PRIM_FLAG_PROTECTED);
  EXPECT_EQ(KiPrimitiveDestroy(detached), 0u);  // the caller's now
  ASSERT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveDestroyFacets(sphere), 0u);
  EXPECT_EQ(Facets(sphere), nullptr);
  for (KtPrim p : {KtPrim(nullptr), sphere}) {
    EXPECT_EQ(KiPrimitiveCreateSegments(p, sphere), nullptr);
    EXPECT_EQ(KiPrimitiveDetachSegments(p), nullptr);
    EXPECT_EQ(KiPrimitiveDestroySegments(p), nullptr);
    EXPECT_EQ(KiFaceEdgeGetVertices(p, sphere), nullptr);
  }
  EXPECT_EQ(Facets(sphere), nullptr);
}

// A sphere faceted through the public call: every point of its facets lies
// within the refinement's surface deviation of the sphere, and a finer
// refinement gives more facets.
TEST_F(FacetInterface, SphereWithinItsSurfaceDeviation) {
  const double r = 2;
  KtPrim sphere = Sphere(r);
  size_t previous = 0;
  for (double d : {2e-2, 2e-3}) {
    ASSERT_EQ(KiPrimitiveSetFacetRefinement(sphere, SurfaceDeviation(d)), 0u);
    ASSERT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), 0u) << d;
    const Mesh m = Read(Facets(sphere));
    const size_t n = Triangles(m).size();
    EXPECT_GT(n, previous) << d;
    previous = n;
    // The deviation is measured at the refinement's samples; a denser grid may see a little more.
    EXPECT_LE(ChordError(m, [r](const P3 &q) { return std::fabs(std::sqrt(Dot(q, q)) - r); }), 1.1 * d) << d;
  }
}

// The same with a view to cull by: the engine up to shading.
class FacetInterfaceInView : public FacetInterface {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModulesExcept({KI_MODULE_MEMORY}, KI_MODULE_FULL_TRACER), 0u);
    for (KtModuleEntry e : {KiEntrySurfaces, KiEntryFaceter, KiEntryPatchGeometry}) ASSERT_EQ(KiInstallModule(e), 0u);
  }
  // A 64 x 48 perspective view from (0, 0, 10) towards the point.
  static void LookAt(const KtPoint to) {
    const KtPoint from = {0, 0, 10};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 64, 48, 1.0), 0u);
  }
  // Surface deviation 5e-2 with flatness 1 in use: a view-dependent refinement.
  KtFacetRefinement *OnScreen() {
    KtFacetRefinement *r = SurfaceDeviation(5e-2);
    KtData flat{};
    flat.type = KI_TYPE_DOUBLE;
    flat.value.f64 = 1.0;
    EXPECT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_FLATNESS, &flat), 0u);
    return r;
  }
};

// A box wholly outside the view with flatness in use: old facets go,
// nothing is stored, 0 under the default mask, 0x20000012 and diagnostic
// 855 with failure code 0x2 in the mask; with view-independent refinement
// in force the same sphere is faceted.
TEST_F(FacetInterfaceInView, CulledOutsideTheView) {
  const KtPoint origin = {0, 0, 0};
  LookAt(origin);
  KtPrim far_away = Sphere(1, 1000);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(far_away, OnScreen()), 0u);
  const KtFloat box[6] = {999, 1001, -1, 1, -1, 1};  // the test class has no bounds of its own
  ASSERT_EQ(KiPrimitiveSetBounds(far_away, box), 0u);
  SetViewDependent(false);
  ASSERT_EQ(KiPrimitiveCreateFacets(far_away, nullptr), 0u);
  EXPECT_NE(Facets(far_away), nullptr);
  SetViewDependent(true);
  EXPECT_EQ(KiPrimitiveCreateFacets(far_away, nullptr), 0u);
  EXPECT_EQ(Facets(far_away), nullptr);
  SetFailureMask(KI_FACET_FAILURE_MASK_DEFAULT | KI_FACET_FAILURE_CULLED);
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KiPrimitiveCreateFacets(far_away, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(855).size(), 1u);
  SetFailureMask(KI_FACET_FAILURE_MASK_DEFAULT);
}

// A box nobody set says nothing of where a surface lies: with the view
// turned away from the origin the sphere is still faceted, but coarsely.
TEST_F(FacetInterfaceInView, UnsetBoundsAreNotCulled) {
  const KtPoint away = {0, 0, 20};
  LookAt(away);
  KtPrim sphere = Sphere(1, 0);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(sphere, OnScreen()), 0u);
  SetViewDependent(true);
  SetFailureMask(KI_FACET_FAILURE_MASK_DEFAULT | KI_FACET_FAILURE_CULLED);
  EXPECT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), 0u);
  EXPECT_NE(Facets(sphere), nullptr);
  // Behind the eye it has no size on screen: flatness must not refine it
  // (it once went to the deepest level, a million triangles).
  EXPECT_LE(Triangles(Read(Facets(sphere))).size(), 4096u);
  SetFailureMask(KI_FACET_FAILURE_MASK_DEFAULT);
}

// Without a view there is nothing to measure on screen: the built-in
// default's flatness gives way to normal deviation 20 degrees (warning
// 636), so an unflagged plane is a few facets, not two million, and a
// sphere stays within that angle.
TEST_F(FacetInterface, WithoutAViewTheDefaultsStayRenderable) {
  const double box[4] = {0, 1, 0, 1};
  KtPrim plane = velum_test::NewShapePrimitive(classes.Full(ShapeKind::kPlane),
                                               velum_test::NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}), box, 0);
  made.push_back(plane);
  KtPrim sphere = Sphere(1);
  for (bool dependent : {true, false}) {
    SCOPED_TRACE(dependent);
    SetViewDependent(dependent);
    velum_test::DiagnosticRecorder recorder;
    ASSERT_EQ(KiPrimitiveCreateFacets(plane, nullptr), 0u);
    EXPECT_LE(Triangles(Read(Facets(plane))).size(), 32u);
    if (dependent) {
      EXPECT_GE(recorder.With(636).size(), 1u);  // independent mode supplies the angle itself
    }
    ASSERT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), 0u);
    const size_t n = Triangles(Read(Facets(sphere))).size();
    EXPECT_GE(n, 64u);  // 20 degrees around the equator: at least 18 steps
    EXPECT_LE(n, 4096u);
  }
}

std::atomic<int> g_interrupts{0};
KtStatus Interrupted() { return ++g_interrupts, KI_DRIVER_INTERRUPTED; }

// An interrupt pending: the old facets stay in 286 and the call answers
// 0x20000042 (0 without code 0x80 in the mask); the driver is asked once a call.
TEST_F(FacetInterface, InterruptKeepsTheOldFacets) {
  KtPrim sphere = Sphere(1);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(sphere, SurfaceDeviation(5e-2)), 0u);
  ASSERT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), 0u);
  KtPrim old = Facets(sphere);
  ASSERT_NE(old, nullptr);
  const KtFunc saved = KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT);
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<KtFunc>(&Interrupted)), 0u);
  g_interrupts = 0;
  EXPECT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), KI_STATUS_FACET_INTERRUPTED);
  EXPECT_EQ(Facets(sphere), old);
  EXPECT_EQ(g_interrupts.load(), 1);
  SetFailureMask(KI_FACET_FAILURE_MEMORY);
  EXPECT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), 0u);
  EXPECT_EQ(Facets(sphere), old);
  SetFailureMask(KI_FACET_FAILURE_MASK_DEFAULT);
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT, saved), 0u);
}

// Memory refused at every allocation point of a second faceting: a failure
// status, the primitive holding its old facets intact or none (a failure
// after they were destroyed), never a partial result, and no block kept.
TEST_F(FacetInterface, MemoryRefusedAtEveryPoint) {
  KtNat32 *word = StatusWord();
  ASSERT_NE(word, nullptr);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtPrim sphere = Sphere(1, 0, false);
    KtFacetRefinement *r = SurfaceDeviation(0.2);
    ASSERT_EQ(KiPrimitiveSetFacetRefinement(sphere, r), 0u);
    refinements.pop_back();
    KiFacetRefinementDestroy(r);
    ASSERT_EQ(KiPrimitiveCreateFacets(sphere, nullptr), 0u);
    KtPrim old = Facets(sphere);
    const size_t old_polygons = Read(old).polygons.size();
    const KtStatus s = run.Armed([&] { return KiPrimitiveCreateFacets(sphere, nullptr); });
    std::atomic_ref<KtNat32>(*word).fetch_and(~0x4u);  // the owner clears it
    KtPrim now = Facets(sphere);
    if (run.refused()) {
      EXPECT_TRUE(KI_FAILED(s));
      if (now) {
        EXPECT_EQ(now, old);
        EXPECT_EQ(Read(now).polygons.size(), old_polygons);
        EXPECT_TRUE(KiPrimitiveGetFlags(now) & KI_PRIM_FLAG_PROTECTED);
      }
    } else {
      EXPECT_NE(now, nullptr);
    }
    EXPECT_EQ(KiPrimitiveDestroy(sphere), 0u);
  });
  EXPECT_GT(points, 10u);
}

// A mesh of 12 polygons, a polygon whose layout has no "next", an empty
// mesh and a group holding another mesh of 3: the count the rings give by hand.
TEST_F(FacetInterface, RefPolygonCountAgainstCountingByHand) {
  const auto mesh_of = [&](int n) {
    KtPrim m = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH), KI_PRIM_KIND_MESH);
    std::vector<KtPoly> ring;
    for (int k = 0; k < n; ++k) ring.push_back(KiPolygonCreate(m));
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    for (int k = 0; k < n; ++k) {
      cell.value.ptr = &ring[(k + 1) % n];
      EXPECT_EQ(KiPolygonSetProperty(m, ring[k], KI_PROP_POLY_NEXT, &cell), 0u);
    }
    if (n) {
      cell.value.ptr = &ring[0];
      EXPECT_EQ(KiPrimitiveSetProperty(m, KI_PROP_PRIM_POLYS, &cell), 0u);
    }
    return m;
  };
  KtPrim twelve = mesh_of(12), empty = mesh_of(0), three = mesh_of(3);
  const KtNat32 ids[] = {KI_PROP_PRIM_POLYS, KI_PROP_POLY_VREFS};
  KtPrim single = KiPrimitiveCreate(KiContentsMatch(2, ids), KI_PRIM_KIND_POLYGON);
  ASSERT_NE(single, nullptr);
  ASSERT_LT(KiContentsFindOffset(KiPrimitiveGetContents(single), KI_PROP_POLY_NEXT), 0);
  KtPrim group = KiPrimitiveCreateGroup(KiPrimitiveReferenceCreate(three));
  ASSERT_NE(group, nullptr);
  made.insert(made.end(), {group, twelve, empty, single, three});
  // By hand: the ring from property 262 through "next" until it comes back.
  KtNat32 by_hand = 1;  // the single polygon
  for (KtPrim m : {twelve, empty, three}) {
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(m, KI_PROP_PRIM_POLYS, &cell), 0u);
    const KtPoly first = cell.value.ptr ? *static_cast<KtPoly *>(cell.value.ptr) : nullptr;
    for (KtPoly p = first; p; ++by_hand) {
      p = Link<KtPoly>(KiPolygonGetProperty, m, p, KI_PROP_POLY_NEXT);
      if (p == first) p = nullptr;
    }
  }
  ASSERT_EQ(by_hand, 16u);
  KtPrimRef list = nullptr;
  for (KtPrim p : {twelve, single, empty, group}) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  EXPECT_EQ(KiPrimitiveRefPolygonCount(list), by_hand);
  EXPECT_EQ(KiPrimitiveRefPolygonCount(nullptr), 0u);
  KiPrimitiveReferenceDestroy(list, 0);
  // A ring that loops back short of its first polygon ends the count too.
  KtPrim looped = mesh_of(4);
  made.push_back(looped);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(looped, KI_PROP_PRIM_POLYS, &cell), 0u);
  const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
  const KtPoly second = Link<KtPoly>(KiPolygonGetProperty, looped, first, KI_PROP_POLY_NEXT);
  KtPoly last = second;
  for (int k = 0; k < 2; ++k) last = Link<KtPoly>(KiPolygonGetProperty, looped, last, KI_PROP_POLY_NEXT);
  KtPoly back = second;
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &back;
  ASSERT_EQ(KiPolygonSetProperty(looped, last, KI_PROP_POLY_NEXT, &cell), 0u);
  KtPrimRef one = KiPrimitiveReferenceCreate(looped);
  const KtNat32 n = KiPrimitiveRefPolygonCount(one);
  EXPECT_GE(n, 4u);
  EXPECT_LE(n, 8u);
  KiPrimitiveReferenceDestroy(one, 0);
  back = first;  // whole again, for the model's own walk at its destruction
  ASSERT_EQ(KiPolygonSetProperty(looped, last, KI_PROP_POLY_NEXT, &cell), 0u);
}

// ---- Curvature ----

struct Curvatures {
  KtStatus status;
  KtFloat k, h, a, lo, hi;
};

Curvatures At(KtSurface *s, double u, double v) {
  const KtDouble uv[2] = {u, v};
  KtDouble p[3], du[3], dv[3], duu[3], duv[3], dvv[3], n[3];
  EXPECT_EQ(s->ops->derivs2(s, uv, p, du, dv, duu, duv, dvv), 0u);
  EXPECT_EQ(KiSurfaceGetNormalFromDerivs(s, uv, nullptr, du, dv, n), 0u);
  Curvatures c{};
  c.status = KvFacetCalculateCurvature(s, uv, n, du, dv, duu, duv, dvv, 0x1F, &c.k, &c.h, &c.a, &c.lo, &c.hi);
  return c;
}

// A sphere of radius r: K = 1/r^2 and |H| = 1/r everywhere, absolute 2/r,
// both principal curvatures H (its discriminant is 0 up to rounding); at a
// pole, where the first form is degenerate, the same from the nearest ring.
TEST_F(FacetInterface, CurvatureOfASphere) {
  for (double r : {0.5, 2.0}) {
    KtPrim p = Sphere(r);
    ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
    KtSurface *s = KiPrimitiveGetSurface(p);
    ASSERT_NE(s, nullptr);
    for (double v : {-1.2, -0.3, 0.0, 0.7, kPi / 2, -kPi / 2})
      for (double u : {0.0, 1.0, 4.0}) {
        const Curvatures c = At(s, u, v);
        EXPECT_EQ(c.status, 0u) << r << " " << u << " " << v;
        EXPECT_NEAR(c.k, 1 / (r * r), 1e-6 / (r * r)) << r << " " << u << " " << v;
        EXPECT_NEAR(std::fabs(c.h), 1 / r, 1e-6 / r);
        EXPECT_NEAR(c.a, 2 / r, 1e-6 / r);
        EXPECT_NEAR(c.lo, c.h, 1e-6 / r);  // a NaN fails here
        EXPECT_NEAR(c.hi, c.h, 1e-6 / r);
      }
  }
}

// A torus of radii R and r: K = cos v / (r (R + r cos v)), negative inside.
TEST_F(FacetInterface, CurvatureOfATorus) {
  const double R = 3, r = 1;
  const double box[4] = {0, 2 * kPi, 0, 2 * kPi};
  KtPrim p = Ring({0, 0, 0, R, r}, box, KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  KtSurface *s = KiPrimitiveGetSurface(p);
  for (double v : {0.0, 0.5, kPi / 2, 2.0, kPi, 4.0})
    for (double u : {0.3, 2.0}) {
      const Curvatures c = At(s, u, v);
      const double K = std::cos(v) / (r * (R + r * std::cos(v)));
      const double H = (R + 2 * r * std::cos(v)) / (2 * r * (R + r * std::cos(v)));
      EXPECT_EQ(c.status, 0u);
      EXPECT_NEAR(c.k, K, 1e-6) << v;
      EXPECT_NEAR(std::fabs(c.h), H, 1e-6) << v;
      // k1 - k2 through the table square root (relative error below 2^-12).
      const double spread = std::fabs(1 / r - std::cos(v) / (R + r * std::cos(v)));
      EXPECT_NEAR(c.hi - c.lo, spread, 3e-4 * spread) << v;
    }
}

// A surface that evaluates nowhere with degenerate derivatives, and one
// whose range is NaN (never covered): the fallback's signed 1e20 and 0
// outputs with 0x40000022, and at most 51 rings of corners asked.
std::atomic<int> g_evaluations{0};
KtDouble g_range = 1;
KtNat32 range_of(KtSurface *, KtDouble *lo, KtDouble *hi) { return *lo = 0, *hi = g_range, 0; }
KtStatus refuse(KtSurface *, const KtDouble *, KtDouble *, KtDouble *, KtDouble *, KtDouble *, KtDouble *, KtDouble *) {
  ++g_evaluations;
  return KI_STATUS_BAD_ARGUMENT;
}
KtStatus flat(KtSurface *, const KtDouble *, KtDouble *p, KtDouble *du, KtDouble *dv, KtDouble *duu, KtDouble *duv,
              KtDouble *dvv) {
  ++g_evaluations;
  for (int k = 0; k < 3; ++k) p[k] = du[k] = dv[k] = duu[k] = duv[k] = dvv[k] = 0;
  du[0] = dv[0] = 1;  // parallel: no normal, no first form
  return 0;
}
KtStatus flat1(KtSurface *, const KtDouble *, KtDouble *p, KtDouble *du, KtDouble *dv) {
  for (int k = 0; k < 3; ++k) p[k] = du[k] = dv[k] = 0;
  return 0;
}

TEST_F(FacetInterface, CurvatureFallback) {
  const KtDouble uv[2] = {0.5, 0.5}, n[3] = {0, 0, 1}, du[3] = {0, 0, 0}, dv[3] = {0, 1, 0}, duv[3] = {0, 0, 0};
  const struct {
    KtDouble duu[3], dvv[3];
    KtFloat k, h, a, lo, hi;
  } rows[] = {
      {{0, 0, 1}, {0, 0, 2}, 1e20f, 1e20f, 1e20f, 1e20f, 1e20f},     // nk 2, nh 1, s clamped to 0
      {{0, 0, -1}, {0, 0, 2}, -1e20f, -1e20f, 1e20f, -1e20f, 1e20f},  // nk -2, nh -1, s 3
      {{0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, 0},
  };
  KvSfSurfaceOps ops{};
  ops.u_range = ops.v_range = range_of;
  ops.derivs1 = flat1;
  _KtSurface surface{&ops, 0};
  for (const auto &row : rows)
    for (auto *evaluate : {&refuse, &flat}) {
      for (KtDouble range : {1.0, std::nan("")}) {
        ops.derivs2 = evaluate;
        g_range = range;
        g_evaluations = 0;
        KtFloat k = 7, h = 7, a = 7, lo = 7, hi = 7;
        EXPECT_EQ(KvFacetCalculateCurvature(&surface, uv, n, du, dv, row.duu, duv, row.dvv, 0x1F, &k, &h, &a, &lo, &hi),
                  KI_STATUS_FACET_CURVATURE_FALLBACK);
        EXPECT_EQ(k, row.k);
        EXPECT_EQ(h, row.h);
        EXPECT_EQ(a, row.a);
        EXPECT_EQ(lo, row.lo);
        EXPECT_EQ(hi, row.hi);
        EXPECT_LE(g_evaluations.load(), evaluate == &refuse ? 4 : 51 * 4);
        if (evaluate == &flat && range == 1.0) {
          EXPECT_EQ(g_evaluations.load(), 50 * 4);  // covered after 50
        }
      }
    }
  // Outputs not asked are left alone.
  KtFloat k = 7, h = 7;
  EXPECT_EQ(KvFacetCalculateCurvature(nullptr, uv, n, du, dv, rows[0].duu, duv, rows[0].dvv, 0x1, &k, nullptr, nullptr,
                                      nullptr, nullptr),
            KI_STATUS_FACET_CURVATURE_FALLBACK);
  EXPECT_EQ(k, 1e20f);
  EXPECT_EQ(h, 7);
}

}  // namespace facet_interface

namespace facet_interface {

// Programs of the bytecode machine reach the calls by name, primitives as
// the machine's checked handles: a patch made by the program is faceted
// through its handle, and a forged handle reaches no primitive.
class FacetProgram : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_VM, KI_MODULE_GEOMETRY,
                                                KI_MODULE_TRANSFORM, KI_MODULE_SURFACES, KI_MODULE_FACETER,
                                                KI_MODULE_PATCH}),
              0u);
  }
};

velum_test::AsmUniform Net() {
  velum_test::AsmUniform u{"net", KI_TYPE_DOUBLE_ARRAY, {}};
  velum_test::PutU32(u.value, 48);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      for (double d : {double(i), double(j), std::sin(0.9 * i) * std::cos(0.6 * j)}) velum_test::PutF64(u.value, d);
  return u;
}

// p = KiPrimitiveCreateBiCubicPatch(0, net); s = KiPrimitiveCreateFacets(p,
// 0); f = KiPrimitiveDetachFacets(p); KiPrimitiveDestroy(f);
// KiPrimitiveDestroy(p); answers s.
TEST_F(FacetProgram, APatchIsFacetedThroughItsHandle) {
  KtFacetRefinement *r = SurfaceDeviationAlone(1e-2);  // the module's default from now on
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = r;
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_REFINEMENT, &cell), 0u);
  KiFacetRefinementDestroy(r);
  velum_test::OwnedProgram p = velum_test::OneFunctionProgram(
      {"KiPrimitiveCreateBiCubicPatch", "KiPrimitiveCreateFacets", "KiPrimitiveDetachFacets", "KiPrimitiveDestroy"},
      "prep_ncall\npushnarg_u4 0\nlduniform 0\npushnarg_sp\nncall 0\n"
      "dup\nprep_ncall\npushnarg_sp\npushnarg_u4 0\nncall 1\n"
      "swap\ndup\nprep_ncall\npushnarg_sp\nncall 2\n"
      "prep_ncall\npushnarg_sp\nncall 3\npop\n"
      "prep_ncall\npushnarg_sp\nncall 3\npop\nret 1",
      KI_TYPE_NAT32, {Net()});
  ASSERT_TRUE(p);
  KtData result;
  ASSERT_EQ(velum_test::RunProgram(p.get(), &result), 0u);
  EXPECT_EQ(result.value.n32, 0u);
}

TEST_F(FacetProgram, AForgedHandleReachesNoPrimitive) {
  velum_test::OwnedProgram p = velum_test::OneFunctionProgram(
      {"KiPrimitiveCreateFacets"}, "prep_ncall\npushnarg_u4 4096\npushnarg_u4 0\nncall 0\nret 1", KI_TYPE_NAT32);
  ASSERT_TRUE(p);
  KtData result;
  const KtStatus run = velum_test::RunProgram(p.get(), &result);
  EXPECT_TRUE(KI_FAILED(run) || KI_FAILED(result.value.n32)) << std::hex << run << " " << result.value.n32;
}

}  // namespace facet_interface

