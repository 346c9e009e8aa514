// The implicit-geometry module's classes evaluated through surface
// primitives, against sympy's differentiation of each class's P(u, v)
// (data/imp_derivs.py); the frame, sign and circle-parameter cases; the
// module's entry and its refusal without the surfaces module.
#include <array>
#include <atomic>
#include <thread>
#include <vector>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "geometry/surfaces/surfaces_private.h"
#include "geometry/surfaces/curves/curve_records.h"

#include "ki/analytic.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/stream.h"
#include "ki/thread.h"
#include "ki/module.h"
#include "support/engine_fixture.h"

namespace {

using V3 = std::array<KtDouble, 3>;

// Fixture for the tests that need the classes registered. The implicit module needs the surfaces
// module to start, as ImpAloneTest shows, so both are installed here. ImpStreamTest builds on this
// class with a longer module list.
class ImpTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules(
                  {KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_IMPLICIT}),
              0u);
  }
};

// A surface primitive over the unit rectangle, owning the record.
KtPrim Surface(KtSurfaceClass *cls, KtImpSurf *r) {
  // From here the record belongs to the primitive. Callers end it with KiPrimitiveDestroy and do
  // not call the class's own destroy as well.
  KtPrim p = KiPrimitiveCreateSurface(cls, r);
  if (!p) return nullptr;
  // The order is u low, u high, v low, v high, the same as the rectangles passed to BoundsOf.
  KtDouble box[4] = {0, 1, 0, 1};
  KtData cell{};
  cell.type = KI_TYPE_DOUBLE_PTR;
  cell.value.ptr = box;
  EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &cell), 0u);
  return p;
}

// A unit vector, since (1 + 4 + 4) / 9 = 1. It is oblique to all three coordinate axes, so a
// swapped or negated frame axis shows up in the results. These constants have to agree with the
// ones the derivative table was generated from.
constexpr KtDouble kAxis[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
constexpr KtDouble kOrigin[3] = {1, -2, 0.5};

// The fields are filled by position from the included table, so their order must follow the order
// the table is written in. The name selects the class in MakeRecord.
struct Row {
  const char *name;
  KtDouble u, v;
  V3 p, pu, pv, puu, puv, pvv, n;
};
const Row kRows[] = {
#include "data/imp_derivs.inc"
};

// The record and class of a table row, made with the script's parameters.
KtImpSurf *MakeRecord(const std::string &name, KtSurfaceClass **cls) {
  // The comma operator does two things in one return: it first stores the class through cls, then
  // yields the new record as the function's value.
  if (name == "cone") return *cls = KvConeClass(), KvConeCreate(kOrigin, kAxis, 0.5);
  if (name == "cylinder") return *cls = KvCylinderClass(), KvCylinderCreate(kOrigin, kAxis, 1.5);
  if (name == "disk") return *cls = KvDiskClass(), KvDiskCreate(kOrigin, kAxis, 0.5, 2);
  if (name == "helix") return *cls = KvHelixClass(), KvHelixCreate(kOrigin, kAxis, 0.5, 2, 0.75);
  if (name == "paraboloid") return *cls = KvParaboloidClass(), KvParaboloidCreate(kOrigin, kAxis, 2);
  if (name == "sphere") return *cls = KvSphereClass(), KvSphereCreate(kOrigin, kAxis, 2);
  if (name == "torus") return *cls = KvTorusClass(), KvTorusCreate(kOrigin, kAxis, 0.5, 3);
  // Same class as the row above with a negative minor radius, so the table also covers the
  // inside-out torus.
  if (name == "torus_flipped") return *cls = KvTorusClass(), KvTorusCreate(kOrigin, kAxis, -0.5, 3);
  // An unknown name gives a null class and a null record, which the calling test stops on before
  // making a primitive.
  return *cls = nullptr, nullptr;
}

// The tolerance is absolute near zero and relative for large values: a wanted 0 allows 1e-9, a
// wanted 9 allows 1e-8.
void ExpectNear(const V3 &want, const KtDouble *got, const std::string &what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << what << " [" << i << "]";
}

// Makes a fresh record and primitive for each table row and compares one evaluation at the row's
// (u, v) with the stored vectors. The label built in the loop names the class and the parameters,
// so a failure can be traced to its row.
TEST_F(ImpTest, EveryClassMatchesSympyDerivativesAndNormals) {
  for (const Row &row : kRows) {
    KtSurfaceClass *cls = nullptr;
    KtImpSurf *r = MakeRecord(row.name, &cls);
    ASSERT_NE(r, nullptr) << row.name;
    KtPrim prim = Surface(cls, r);
    ASSERT_NE(prim, nullptr) << row.name;
    const std::string at = std::string(row.name) + " at (" + std::to_string(row.u) + ", " + std::to_string(row.v) + ")";
    const KtDouble uv[2] = {row.u, row.v};
    KtDouble p[3], pu[3], pv[3], puu[3], puv[3], pvv[3], n[3];
    ASSERT_EQ(KiPrimitiveSurfaceDerivs1(prim, uv, p, pu, pv), 0u) << at;
    ExpectNear(row.p, p, at + " P");
    ExpectNear(row.pu, pu, at + " Pu");
    ExpectNear(row.pv, pv, at + " Pv");
    const std::string name = row.name;
    // Second derivatives are not requested for the paraboloid, so those columns of its rows go
    // uncompared.
    if (name != "paraboloid") {
      ASSERT_EQ(KiPrimitiveSurfaceDerivs2(prim, uv, p, pu, pv, puu, puv, pvv), 0u) << at;
      ExpectNear(row.p, p, at + " P (second)");
      ExpectNear(row.puu, puu, at + " Puu");
      ExpectNear(row.puv, puv, at + " Puv");
      ExpectNear(row.pvv, pvv, at + " Pvv");
    }
    // Likewise the helix is not asked for a normal; ClosedFormCases makes the same exception.
    if (name != "helix") {
      ASSERT_EQ(KiPrimitiveSurfaceNormal(prim, uv, n), 0u) << at;
      ExpectNear(row.n, n, at + " N");
    }
    // Destroying the primitive also drops the record made for this row, as it was the only holder.
    KiPrimitiveDestroy(prim);
  }
}

// First checks the u and v axes that creation derives from w alone, then how KvDefineImpSurfUAxis
// turns them. Each expected triple is right-handed: for w = (0, 0, -1), u × v = (-1, 0, 0) × (0,
// 1, 0) = (0, 0, -1).
TEST_F(ImpTest, FramesFromTheAxis) {
  const KtDouble o[3] = {0, 0, 0};
  struct Case {
    V3 w, u, v;
  } cases[] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case &c : cases) {
    KtImpSurf *r = KvCylinderCreate(o, c.w.data(), 1);
    ASSERT_NE(r, nullptr);
    ExpectNear(c.u, r->u_axis, "u axis");
    ExpectNear(c.v, r->v_axis, "v axis");
    // No primitive took this record, so it is returned through its class's destroy.
    KvCylinderDestroy(r);
  }
  // Re-aiming: a point on the axis changes nothing; with the flipped flag the
  // axis used is -w, and a point along +x still gives u = +x.
  const KtDouble z[3] = {0, 0, 1}, on_axis[3] = {0, 0, 5}, along_y[3] = {0, 3, 1}, along_x[3] = {2, 0, 0};
  KtImpSurf *r = KvCylinderCreate(o, z, 1);
  ASSERT_NE(r, nullptr);
  // A return of 0 means no direction could be taken from the point, because nothing is left of (0,
  // 0, 5) once its part along w is removed. The old u axis must survive.
  EXPECT_EQ(KvDefineImpSurfUAxis(r, on_axis, 0), 0);
  ExpectNear({1, 0, 0}, r->u_axis, "unchanged");
  // The point (0, 3, 1) loses its part along z and becomes (0, 3, 0), so u is (0, 1, 0) after
  // scaling to unit length. Then v = w × u = (0, 0, 1) × (0, 1, 0) = (-1, 0, 0).
  EXPECT_EQ(KvDefineImpSurfUAxis(r, along_y, 0), 1);
  ExpectNear({0, 1, 0}, r->u_axis, "aimed");
  ExpectNear({-1, 0, 0}, r->v_axis, "right-handed");
  // The flag is set by hand and w_axis stays +z, so only the flag can reverse the handedness: v =
  // (0, 0, -1) × (1, 0, 0) = (0, -1, 0).
  r->flags |= KI_IMP_SURF_FLIPPED_AXIS;
  EXPECT_EQ(KvDefineImpSurfUAxis(r, along_x, 0), 1);
  ExpectNear({1, 0, 0}, r->u_axis, "flipped, aimed");
  ExpectNear({0, -1, 0}, r->v_axis, "flipped, right-handed about -w");
  KvCylinderDestroy(r);
}

TEST_F(ImpTest, ClosedFormCases) {
  const KtDouble o[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  KtDouble p[3], pu[3], pv[3], puu[3], puv[3], pvv[3], n[3];
  // Evaluates one point and leaves the results in the arrays captured by reference, which the
  // expectations after each call read. When second is false, puu, puv and pvv keep whatever an
  // earlier call left there, so only check them after a call with second true.
  auto eval = [&](KtSurfaceClass *cls, KtImpSurf *r, KtDouble u, KtDouble v, bool second) {
    KtPrim prim = Surface(cls, r);
    // A fatal assertion returns from the lambda only, not from the test, and it compiles here
    // because the lambda returns void.
    ASSERT_NE(prim, nullptr);
    const KtDouble uv[2] = {u, v};
    const KtStatus s = second ? KiPrimitiveSurfaceDerivs2(prim, uv, p, pu, pv, puu, puv, pvv)
                              : KiPrimitiveSurfaceDerivs1(prim, uv, p, pu, pv);
    EXPECT_EQ(s, 0u);
    // The normal is requested even at degenerate points such as the sphere's pole, the collapsed
    // disk rim and the paraboloid at v 0, and it must succeed there too. For the helix n keeps its
    // earlier value.
    if (cls != KvHelixClass()) {
      EXPECT_EQ(KiPrimitiveSurfaceNormal(prim, uv, n), 0u);
    }
    KiPrimitiveDestroy(prim);
  };
  const KtDouble two_pi = 2 * M_PI;
  // One unit of u is a full turn and v runs from the -w pole at 0 through the equator at 0.5. With
  // radius 2, u 0 therefore lands on +x and u 0.25 on +y.
  eval(KvSphereClass(), KvSphereCreate(o, z, 2), 0, 0.5, false);
  ExpectNear({2, 0, 0}, p, "sphere equator at u 0");
  eval(KvSphereClass(), KvSphereCreate(o, z, 2), 0.25, 0.5, false);
  ExpectNear({0, 2, 0}, p, "sphere equator at u 0.25");
  // At v 0 the whole circle of u shrinks to the pole, so the 0.6 is arbitrary.
  eval(KvSphereClass(), KvSphereCreate(o, z, 2), 0.6, 0, false);
  ExpectNear({0, 0, -2}, p, "sphere pole");
  // Here P = (cos 2πu, sin 2πu, v), so at u 0 the u derivative is (0, 2π, 0) and carries the
  // factor 2π from the unit parameter range.
  eval(KvCylinderClass(), KvCylinderCreate(o, z, 1), 0, 0.3, false);
  ExpectNear({0, two_pi, 0}, pu, "cylinder Pu");
  ExpectNear({0, 0, 1}, pv, "cylinder Pv");
  ExpectNear({1, 0, 0}, n, "cylinder normal");
  // With a half-angle of 45 degrees the tangent is 1 and the radius equals v. P is then linear in
  // v, which makes Pvv zero and Puv at u 0 equal to (0, 2π, 0).
  eval(KvConeClass(), KvConeCreate(o, z, M_PI / 4), 0, 0.5, true);
  ExpectNear({0, two_pi, 0}, puv, "cone Puv");
  ExpectNear({0, 0, 0}, pvv, "cone Pvv");
  // On the disk v runs inwards, from the outer rim at 0 to the inner rim at 1. An inner radius of
  // 0 puts the whole inner rim on the centre, whatever u is.
  eval(KvDiskClass(), KvDiskCreate(o, z, 0, 1), 0.7, 1, true);
  ExpectNear({0, 0, 0}, p, "disk inner rim");
  // The radius here is 1 - v, so it shrinks as v grows and Puv has the opposite sign to the
  // cone's.
  eval(KvDiskClass(), KvDiskCreate(o, z, 0, 1), 0, 0.5, true);
  ExpectNear({0, -two_pi, 0}, puv, "disk Puv");
  ExpectNear({0, 0, 0}, pvv, "disk Pvv");
  ExpectNear({0, 0, 1}, n, "disk normal");
  eval(KvHelixClass(), KvHelixCreate(o, z, 0.5, 2, 2), 0.3, 0, true);
  EXPECT_NEAR(pu[2], 2, 1e-12);
  ExpectNear({0, 0, 0}, puv, "helix Puv at v 0");
  eval(KvParaboloidClass(), KvParaboloidCreate(o, z, 2), 0.3, 0, false);
  ExpectNear({0, 0, 0}, pv, "paraboloid Pv at v 0");
}

// Creation sets the flipped flag when exactly one of the two radii is negative. A negative major
// radius is stored positive and the minor radius keeps its sign. Here (1, -3) sets the flag and
// (-1, -3) does not; the stream test covers (-0.5, 3), which sets it.
TEST_F(ImpTest, TorusSignRules) {
  const KtDouble o[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  KtImpSurf *a = KvTorusCreate(o, z, 1, -3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->flags & KI_IMP_SURF_FLIPPED_AXIS, KI_IMP_SURF_FLIPPED_AXIS);
  ExpectNear({0, 0, -1}, a->w_axis, "negated axis");
  // The class's own parameters lie directly behind the common KtImpSurf part, so a + 1 points at
  // them: index 0 is the minor radius and index 1 the major. Changing the record's layout breaks
  // this cast and the others like it.
  EXPECT_EQ(reinterpret_cast<KtDouble *>(a + 1)[1], 3.0);  // major radius kept positive
  KvTorusDestroy(a);
  KtImpSurf *b = KvTorusCreate(o, z, -1, -3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags & KI_IMP_SURF_FLIPPED_AXIS, 0u);
  EXPECT_EQ(reinterpret_cast<KtDouble *>(b + 1)[0], -1.0);
  KtPrim prim = Surface(KvTorusClass(), b);
  ASSERT_NE(prim, nullptr);
  const KtDouble uv[2] = {0, 0};
  KtDouble p[3], n[3];
  ASSERT_EQ(KiPrimitiveSurfacePoint(prim, uv, p), 0u);
  ASSERT_EQ(KiPrimitiveSurfaceNormal(prim, uv, n), 0u);
  // The tube's centre is at x = 3 and the minor radius is -1, so (0, 0) maps to 3 - 1 = 2, the
  // side facing the axis. The normal still points away from the tube's centre, which here is -x.
  ExpectNear({2, 0, 0}, p, "inner equator");
  ExpectNear({-1, 0, 0}, n, "towards the axis");
  KiPrimitiveDestroy(prim);
}

TEST_F(ImpTest, CircleParametersAtBounds) {
  const KtDouble a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
  KtInt32 count = 0;
  KtDouble params[6];
  EXPECT_EQ(KvCircleParametersAtBounds(a, b, 0, 1, &count, params), 1);
  ASSERT_EQ(count, 5);
  const KtDouble whole[] = {0, 0.25, 0.5, 0.75, 1};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(params[i], whole[i]);
  EXPECT_EQ(KvCircleParametersAtBounds(a, b, 0.1, 0.3, &count, params), 1);
  ASSERT_EQ(count, 3);
  EXPECT_DOUBLE_EQ(params[0], 0.1);
  EXPECT_DOUBLE_EQ(params[1], 0.25);
  EXPECT_DOUBLE_EQ(params[2], 0.3);
}

// Copies share the record; it goes back to its free list once, at the last drop.
TEST_F(ImpTest, CopiesShareTheRecord) {
  const KtDouble o[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  KtImpSurf *r = KvSphereCreate(o, z, 1);
  ASSERT_NE(r, nullptr);
  KtPrim prim = Surface(KvSphereClass(), r);
  ASSERT_NE(prim, nullptr);
  KtPrim copy = KiPrimitiveCopy(prim, nullptr);
  ASSERT_NE(copy, nullptr);
  // One holder is the primitive and the other its copy. Reading r after the first destroy is valid
  // only because the copy still holds the record.
  EXPECT_EQ(r->reference_count, 2u);
  KiPrimitiveDestroy(prim);
  EXPECT_EQ(r->reference_count, 1u);
  KiPrimitiveDestroy(copy);
  KtImpSurf *again = KvSphereCreate(o, z, 1);
#if !VELUM_FREELIST_HEAP_BLOCKS  // where blocks are heap blocks, the sanitizers see the release instead
  // By now r is only an address to compare, since its last holder is gone. A match shows that the
  // block was returned and is the next one handed out.
  EXPECT_EQ(again, r) << "the free list hands the block out again";
#endif
  KvSphereDestroy(again);
}

TEST_F(ImpTest, EntryAnswersAndCallBacks) {
  KtData cell{};
  ASSERT_EQ(KiEntryImplicitGeometry(6, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "kiimp");
  ASSERT_EQ(KiEntryImplicitGeometry(4, &cell), 0u);
  EXPECT_EQ(cell.value.n32, KI_MODULE_IMPLICIT);
  // A selector the module has no answer for still returns success; the caller can tell from the
  // cell's type of 0.
  ASSERT_EQ(KiEntryImplicitGeometry(8, &cell), 0u);
  EXPECT_EQ(cell.type, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_IMP_CREATE_SPHERE + 1), nullptr);  // past the table
  EXPECT_NE(KvEvalSurfaceLookup("kv:torus"), nullptr);
  // Looking a class up by name gives the very object the accessor returns, so comparing class
  // pointers is a valid test of type.
  EXPECT_EQ(KvEvalSurfaceLookup("kv:torus"), KvTorusClass());
}

}  // namespace

namespace {

// The class's bounds over a rectangle, through the evaluated surface.
KtBounds BoundsOf(KtPrim prim, const KtDouble rect[4]) {
  // In the result v[2 * i] is the low side on axis i and v[2 * i + 1] the high side. A missing
  // surface is reported and yields the zeroed box.
  KtBounds b{};
  KtSurface *s = KiPrimitiveGetSurface(prim);
  EXPECT_NE(s, nullptr);
  if (s) {
    EXPECT_EQ(s->ops->bound(s, rect, &b), 0u);
  }
  return b;
}

// Random frames and radii: over the whole rectangle the box is the closed
// form (a circle of radius ρ about unit n reaches ρ·√(1 − n_i²) on axis i,
// tilted or not); over a random part of it every sampled point lies inside.
TEST_F(ImpTest, BoundsHoldTheSurfaceInAnyFrame) {
  // The fixed seed makes every run draw the same frames, so a trial number in a failure message
  // can be reproduced.
  std::mt19937 rng(125);
  std::uniform_real_distribution<KtDouble> unit(-1, 1), pos(0.2, 3), part(0, 1);
  for (int trial = 0; trial < 300; ++trial) {
    KtDouble n[3] = {unit(rng), unit(rng), unit(rng)};
    if (trial == 0) n[0] = n[1] = n[2] = 1;  // the circle about (1, 1, 1)/√3
    const KtDouble len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Very short vectors are skipped because dividing by a length near zero would magnify rounding
    // in the direction.
    if (len < 0.1) continue;
    for (KtDouble &x : n) x /= len;
    const KtDouble o[3] = {unit(rng), unit(rng), unit(rng)};
    // R is always larger than r, so the tube never reaches the axis. The angle stays between 0.2
    // and 1.2 radians, below π/2, which keeps the cone's tangent finite.
    const KtDouble r = pos(rng), R = r + pos(rng), angle = 0.2 + part(rng);
    struct Case {
      KtSurfaceClass *cls;
      KtImpSurf *rec;
      std::function<KtDouble(int, KtDouble *)> extent;  // half-width about o on axis i; centre shift out
    };
    // The factor √(1 − n_i²) for axis i. Rounding can push n_i² just above 1, and the clamp keeps
    // the root from becoming NaN.
    auto rim = [&](int i) { return std::sqrt(std::fmax(0.0, 1 - n[i] * n[i])); };
    // All five records are made before the loop, and each passes to its primitive when its turn
    // comes. The torus alternates the sign of its minor radius between trials, while its expected
    // reach uses r either way.
    const Case cases[] = {
        {KvCylinderClass(), KvCylinderCreate(o, n, r),
         [&](int i, KtDouble *lo) { *lo = std::fmin(0, n[i]); return r * rim(i); }},
        {KvConeClass(), KvConeCreate(o, n, angle),
         [&](int i, KtDouble *lo) { *lo = std::fmin(0, n[i]); return std::tan(angle) * rim(i); }},
        {KvDiskClass(), KvDiskCreate(o, n, r / 2, r), [&](int i, KtDouble *lo) { *lo = 0; return r * rim(i); }},
        {KvSphereClass(), KvSphereCreate(o, n, r), [&](int, KtDouble *lo) { *lo = 0; return r; }},
        {KvTorusClass(), KvTorusCreate(o, n, trial % 2 ? r : -r, R),
         [&](int i, KtDouble *lo) { *lo = 0; return R * rim(i) + r; }},
    };
    for (const Case &c : cases) {
      ASSERT_NE(c.rec, nullptr);
      KtPrim prim = Surface(c.cls, c.rec);
      ASSERT_NE(prim, nullptr);
      const KtDouble whole[4] = {0, 1, 0, 1};
      const KtBounds b = BoundsOf(prim, whole);
      for (int i = 0; i < 3; ++i) {
        KtDouble lo = 0;
        const KtDouble reach = c.extent(i, &lo);
        // The cone's and cylinder's far end lies one unit along n; the cone's rim is there.
        const KtDouble want_lo = o[i] + lo - reach, want_hi = o[i] + std::fmax(0, n[i]) + reach;
        const bool ruled = c.cls == KvCylinderClass() || c.cls == KvConeClass();
        const KtDouble lo_want = ruled ? want_lo : o[i] - reach, hi_want = ruled ? want_hi : o[i] + reach;
        if (c.cls == KvConeClass()) {  // the apex and the rim one unit on
          // The apex is a single point with no reach of its own. With n_i = 0.6 and a tangent of 1
          // the rim spans o_i - 0.2 to o_i + 1.4 and covers the apex; a narrow cone's rim can lie
          // wholly beyond it, and then the apex sets the low side.
          const KtDouble apex = o[i], rim_lo = o[i] + n[i] - reach, rim_hi = o[i] + n[i] + reach;
          EXPECT_NEAR(b.v[2 * i], std::fmin(apex, rim_lo), 1e-5) << "cone lo " << i << " trial " << trial;
          EXPECT_NEAR(b.v[2 * i + 1], std::fmax(apex, rim_hi), 1e-5) << "cone hi " << i << " trial " << trial;
        } else {
          EXPECT_NEAR(b.v[2 * i], lo_want, 1e-5) << i << " trial " << trial;
          EXPECT_NEAR(b.v[2 * i + 1], hi_want, 1e-5) << i << " trial " << trial;
        }
      }
      // A random part: every sampled point inside.
      KtDouble rect[4] = {part(rng), 0, part(rng), 0};
      // The u range may run past 1, beyond the full turn, while v is cut off at 1 on the next
      // line.
      rect[1] = rect[0] + 0.05 + part(rng);
      rect[3] = std::fmin(1, rect[2] + 0.05 + part(rng));
      // This can only happen when the drawn low v has already reached 1; restarting from 0 keeps
      // the range from being empty.
      if (rect[3] <= rect[2]) rect[2] = 0;
      const KtDouble box[4] = {rect[0], rect[1], rect[2], rect[3]};
      KtData cell{};
      cell.type = KI_TYPE_DOUBLE_PTR;
      cell.value.ptr = const_cast<KtDouble *>(box);
      ASSERT_EQ(KiPrimitiveSetProperty(prim, KI_PROP_PRIM_SURF_UV_BOUND, &cell), 0u);
      const KtBounds pb = BoundsOf(prim, rect);
      int outside = 0;  // counted, so a fault reports once per case
      for (int a = 0; a <= 24; ++a)
        for (int k = 0; k <= 24; ++k) {
          // The 25 by 25 grid includes the edges of the rectangle, where an extreme often lies.
          const KtDouble uv[2] = {rect[0] + (rect[1] - rect[0]) * a / 24, rect[2] + (rect[3] - rect[2]) * k / 24};
          KtDouble p[3];
          ASSERT_EQ(KiPrimitiveSurfacePoint(prim, uv, p), 0u);
          // The comparison has no tolerance: a sample on the face of the box passes, and one just
          // past it counts. One point can add up to three.
          for (int i = 0; i < 3; ++i) outside += p[i] < pb.v[2 * i] || p[i] > pb.v[2 * i + 1];
        }
      // The class number is the position in cases: 0 cylinder, 1 cone, 2 disk, 3 sphere, 4 torus.
      EXPECT_EQ(outside, 0) << "trial " << trial << " class " << (&c - cases) << " rect " << rect[0] << " "
                            << rect[1] << " " << rect[2] << " " << rect[3];
      KiPrimitiveDestroy(prim);
    }
  }
}

}  // namespace

namespace {

// Calls the curve class's functions directly on the record. The curve is c + a·cos 2πt + b·sin
// 2πt, so t = 0.25 gives c + b = (0.5, 1), and the derivative there is -2π·a = (-π, 0).
TEST_F(ImpTest, EllipseInTheParameterPlane) {
  const KtDouble c[2] = {0.5, 0.5}, a[2] = {0.5, 0}, b[2] = {0, 0.5};
  KtImpCurve *e = KvEllipseCreate(c, a, b);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->reference_count, 1u);
  EXPECT_EQ(e->curve_type, KI_IMP_CURVE_ELLIPSE);
  const KtSurfaceCurveClass *k = KvEllipseClass();
  ASSERT_NE(k, nullptr);
  ASSERT_NE(k->calls.uv_deriv, nullptr);
  KtDouble uv[2], duv[2];
  ASSERT_EQ(k->calls.uv_point(e, 0.25, uv), 0u);
  EXPECT_NEAR(uv[0], 0.5, 1e-15);
  EXPECT_NEAR(uv[1], 1.0, 1e-15);
  ASSERT_EQ(k->calls.uv_deriv(e, 0.25, uv, duv), 0u);
  EXPECT_NEAR(duv[0], -M_PI, 1e-14);
  EXPECT_NEAR(duv[1], 0, 1e-14);
  EXPECT_EQ(KvEllipseDestroy(e), 0u);
}

// Without the surfaces module there are no classes to register: the module refuses to start.
class ImpAloneTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u); }
};

TEST_F(ImpAloneTest, InitialiseNeedsTheSurfacesModule) {
  KtData cell{};
  // Selector 5 hands out the module's initialise function. It is called by hand because this
  // fixture installs the geometry module alone.
  ASSERT_EQ(KiEntryImplicitGeometry(5, &cell), 0u);
  ASSERT_NE(cell.value.func, nullptr);
  const auto initialise = reinterpret_cast<KtStatus (*)()>(cell.value.func);
  EXPECT_EQ(initialise(), KI_STATUS_MODULE_NOT_INITIALISED);
  // After the refusal the class accessor and the create function must answer null and not touch
  // state that was never set up.
  EXPECT_EQ(KvSphereClass(), nullptr);
  const KtDouble o[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  EXPECT_EQ(KvSphereCreate(o, z, 1), nullptr);  // no free list to take from
}

}  // namespace

namespace {

class ImpStreamTest : public ImpTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES,
                                                KI_MODULE_IMPLICIT, KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO,
                                                KI_MODULE_IOMGR}),
              0u);
  }
  // The base set-up has to run first, since it brings up the engine that KiSystemUpdate works on.
  void SetUp() override {
    ImpTest::SetUp();
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  }
  // The primitive through the legacy stream and back; null when the reader refuses it.
  static KtPrim RoundTrip(KtPrim p) {
    // By reference means the stream calls get the address of the handle, hence &p when writing and
    // &back when reading.
    const KtNat32 by_reference = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;
    _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    EXPECT_EQ(KiDataObjectWrite(by_reference, &p, out), 0u);
    // The bytes are copied out while the stream is still open, because the start pointer refers to
    // the stream's own memory.
    const std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
    KiStreamClose(out, KI_TRUE);
    auto *copy = static_cast<char *>(KiAllocate(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    _KtStream *in = KiStreamOpenMemory(copy, KtNat32(bytes.size()), KI_STREAM_READ);
    KtPrim back = nullptr;
    const KtStatus status = KiDataObjectRead(by_reference, &back, in);
    KiStreamClose(in, KI_TRUE);
    // A failed read may still leave a primitive behind; it is destroyed here so that callers never
    // receive a half-read one.
    if (KI_FAILED(status) && back) {
      KiPrimitiveDestroy(back);
      back = nullptr;
    }
    return back;
  }
  // The property yields the address of the slot that holds the record pointer, hence the double
  // indirection. The record is only borrowed: no reference is added, and it must not be used after
  // its last holder goes.
  static KtImpSurf *RecordOf(KtPrim p) {
    KtData cell{};
    if (KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_DATA, &cell)) || !cell.value.ptr) return nullptr;
    return *static_cast<KtImpSurf **>(cell.value.ptr);
  }
};

// A flipped torus comes back with its origin, axes, type and flags, w
// rebuilt as u × v (so reversed from the one written) and one holder.
TEST_F(ImpStreamTest, RecordsTravelThroughTheObjectStream) {
  // The negative minor radius makes creation set the flipped flag, which the comparison below
  // expects together with the reversed flag set by hand.
  KtImpSurf *r = KvTorusCreate(kOrigin, kAxis, -0.5, 3);
  ASSERT_NE(r, nullptr);
  r->flags |= KI_IMP_SURF_REVERSED;
  KtPrim p = Surface(KvTorusClass(), r);
  ASSERT_NE(p, nullptr);
  KtPrim back = RoundTrip(p);
  ASSERT_NE(back, nullptr);
  const KtImpSurf *b = RecordOf(back);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b, r);
  for (int i = 0; i < 3; ++i) {
    // Origin and the u and v axes are compared exactly, as they must travel unchanged. Only w is
    // recomputed, so it alone gets a tolerance.
    EXPECT_EQ(b->origin[i], r->origin[i]);
    EXPECT_EQ(b->u_axis[i], r->u_axis[i]);
    EXPECT_EQ(b->v_axis[i], r->v_axis[i]);
    EXPECT_NEAR(b->w_axis[i], -r->w_axis[i], 1e-15);
  }
  EXPECT_EQ(b->type, KI_IMP_SURF_TORUS);
  EXPECT_EQ(b->flags, KI_IMP_SURF_REVERSED | KI_IMP_SURF_FLIPPED_AXIS);
  EXPECT_EQ(b->reference_count, 1u);
  EXPECT_EQ(reinterpret_cast<const KtDouble *>(b + 1)[0], -0.5);
  EXPECT_EQ(reinterpret_cast<const KtDouble *>(b + 1)[1], 3.0);
  KiPrimitiveDestroy(back);
  KiPrimitiveDestroy(p);
}

// Records no evaluation could trust are refused whole.
TEST_F(ImpStreamTest, UnsoundRecordsAreRefused) {
  const KtDouble o[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  // Each entry damages one property of a valid unit sphere whose u axis is (1, 0, 0). The second
  // keeps v at unit length, since 0.36 + 0.64 = 1, but gives u · v = 0.6, so a check on lengths
  // alone would miss it.
  const std::function<void(KtImpSurf *)> spoil[] = {
      [](KtImpSurf *r) { r->u_axis[0] = 2; },                                   // not unit
      [](KtImpSurf *r) { r->v_axis[0] = 0.6, r->v_axis[1] = 0.8; },            // not orthogonal
      [](KtImpSurf *r) { reinterpret_cast<KtDouble *>(r + 1)[0] = NAN; },      // radius not a number
      [](KtImpSurf *r) { reinterpret_cast<KtDouble *>(r + 1)[0] = -1; },       // negative radius
      [](KtImpSurf *r) { r->type = 7; },                                       // no such type
      [](KtImpSurf *r) { r->origin[2] = INFINITY; },
  };
  for (const auto &f : spoil) {
    KtImpSurf *r = KvSphereCreate(o, z, 1);
    ASSERT_NE(r, nullptr);
    // The damage is done after creation, so the bad value reaches the stream and it is the reader
    // that has to notice it.
    f(r);
    KtPrim p = Surface(KvSphereClass(), r);
    ASSERT_NE(p, nullptr);
    KtPrim back = RoundTrip(p);
    // Two outcomes count as refusal: no primitive at all, or a primitive that carries no record.
    EXPECT_TRUE(back == nullptr || RecordOf(back) == nullptr) << (&f - spoil);
    if (back) KiPrimitiveDestroy(back);
    KiPrimitiveDestroy(p);
  }
}

}  // namespace

namespace {

using ImpThreads = ImpTest;

// Copies made and dropped on eight threads keep the count: the class's
// copy and destroy call-backs, as render threads call them, never free the
// record while the first holder keeps it.
TEST_F(ImpThreads, CopiesOnEightThreadsKeepTheCount) {
  const KtDouble o[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  KtImpSurf *r = KvCylinderCreate(o, z, 1);
  ASSERT_NE(r, nullptr);
  const KvSfClassCalls &calls = KvCylinderClass()->calls;
  ASSERT_NE(calls.copy, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([r, &calls] {
      for (int i = 0; i < 2000; ++i) {
        // Each round adds two holders and drops two. With eight threads the count moves between 1
        // and 17, and a lost update would leave it wrong at the end or release the record early.
        void *c = calls.copy(r);
        calls.copy(c);
        calls.destroy(c);
        calls.destroy(c);
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(std::atomic_ref<KtNat32>(r->reference_count).load(), 1u);
  EXPECT_EQ(KvCylinderDestroy(r), 0u);
  KtImpSurf *again = KvCylinderCreate(o, z, 1);
#if !VELUM_FREELIST_HEAP_BLOCKS  // where blocks are heap blocks, the sanitizers see the release instead
  EXPECT_EQ(again, r) << "back on the free list once, after the last drop";
#endif
  KvCylinderDestroy(again);
}

// Eight threads section eight copies of one cylinder at once: each copy
// takes a record of its own, and the original keeps its axes and one holder.
struct SectionWork {
  KtPrim copy;
  int t;
  // Written by the worker and read by the main thread only after the join, so it needs no lock.
  bool done;
};

void *SectionOwnCopy(void *argument) {
  auto *w = static_cast<SectionWork *>(argument);
  // On failure done stays false, and the test reports that worker by its number.
  if (KiContextCopy() != 0) return nullptr;  // as a render worker starts: copies of the main thread's records
  // Every worker aims in a different direction, t + 1 radians around the axis, so a section that
  // turned the shared record would change its u axis.
  const KtDouble towards[3] = {std::cos(w->t + 1.0), std::sin(w->t + 1.0), 1};
  w->done = KiPrimitiveSectionCylinder(w->copy, towards, 90) == 0;
  KiContextDestroy();
  return nullptr;
}

TEST_F(ImpThreads, SectionsOfCopiesOnEightThreadsTurnOnlyTheirOwn) {
  const KtDouble o[3] = {0, 0, 0}, top[3] = {0, 0, 2};
  KtPrim first = KiPrimitiveCreateCylinder(o, top, 1);
  ASSERT_NE(first, nullptr);
  SectionWork work[8];
  // The copies are made on the main thread before any worker starts, so all of them begin with the
  // record of the first primitive.
  for (int t = 0; t < 8; ++t) work[t] = {KiPrimitiveCopy(first, nullptr), t, false};
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(first, KI_PROP_PRIM_SURF_DATA, &cell), 0u);
  KtImpSurf *shared = *static_cast<KtImpSurf **>(cell.value.ptr);
  // A snapshot by value, taken before the threads start, to compare the shared axes with
  // afterwards.
  const KtImpSurf before = *shared;
  KtThread threads[8];
  for (int t = 0; t < 8; ++t) threads[t] = KiThreadCreate(SectionOwnCopy, &work[t], nullptr);
  for (KtThread t : threads) EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  for (const SectionWork &w : work) EXPECT_TRUE(w.done) << w.t;
  EXPECT_EQ(std::memcmp(shared->u_axis, before.u_axis, sizeof before.u_axis), 0);
  // The copies are still alive here, so a count of 1 shows that each has let go of the shared
  // record and holds its own.
  EXPECT_EQ(std::atomic_ref<KtNat32>(shared->reference_count).load(), 1u);
  for (const SectionWork &w : work) KiPrimitiveDestroy(w.copy);
  KiPrimitiveDestroy(first);
}

}  // namespace
