// The creation and trimming interface: each creator's refusals, the box,
// flags and discontinuities it leaves on the primitive, patch meshes built
// over shared control meshes (element counts and wrap-round, locating,
// scaled derivatives, continuity across element borders), cubic bases set
// and read, linear and B-spline face edges and the trimming loops they make.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/geometry.h"
#include "ki/surfaces.h"
#include "patches_fixture.h"

namespace velum_test {
namespace {

using PatchCreateTest = PatchesTest;

// Returns a pointer to the property's own storage, or null when the query fails. T is the type
// stored there, so for a property that is itself a pointer T is a pointer type and the caller
// dereferences once more. The helpers below do so without a check and need a valid surface
// primitive.
template <class T>
const T *Prop(KtPrim p, KtNat32 id) {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, id, &cell) != 0u) return nullptr;
  return static_cast<const T *>(cell.value.ptr);
}
void *Data(KtPrim p) { return *Prop<void *>(p, KI_PROP_PRIM_SURF_DATA); }
// The order is u min, u max, v min, v max.
std::vector<double> UvBound(KtPrim p) {
  const KtDouble *b = Prop<KtDouble>(p, KI_PROP_PRIM_SURF_UV_BOUND);
  return {b[0], b[1], b[2], b[3]};
}
std::vector<double> Discs(KtPrim p, KtNat32 count_id, KtNat32 array_id) {
  const KtNat32 n = *Prop<KtNat32>(p, count_id);
  // The array is asked for only when the count is not zero. With none, v is null and the empty
  // range null to null + 0 makes an empty vector.
  const KtDouble *v = n ? *Prop<KtDouble *>(p, array_id) : nullptr;
  return std::vector<double>(v, v + n);
}
// The mask of all ones asks for every flag, so comparisons with the result also catch bits that
// should not be set.
KtBitfield Flags(KtPrim p) { return KiPrimitiveGetSurfaceFlags(p, 0xFFFFFFFFu); }

// Owns a primitive for the length of a scope, so it is destroyed even when an ASSERT leaves the
// test early. Copying a holder would destroy the primitive twice; the tests build each one in
// place. Null is accepted.
struct PrimHolder {
  KtPrim p;
  ~PrimHolder() {
    if (p) KiPrimitiveDestroy(p);
  }
};

// nu x nv points (x = i, y = j, z = f(i, j)), rows of u.
std::vector<double> Grid(int nu, int nv, const std::function<double(int, int)> &z) {
  // Point (i, j) starts at 3 * (j * nu + i), the layout the creators read, with u running fastest.
  std::vector<double> out;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) out.insert(out.end(), {double(i), double(j), z(i, j)});
  return out;
}
// Neither flat nor symmetric in i and j, so rows taken for columns show in the numbers: Wavy(1, 0)
// is about 0.99 and Wavy(0, 1) about 0.30.
double Wavy(int i, int j) { return std::sin(1.3 * i + 0.4) * std::cos(0.7 * j) + 0.1 * i * j; }

TEST_F(PatchCreateTest, CreatorsRefuseWhatTheirPatchesCannotHold) {
  // The 8 x 8 grid is large enough for each size tried below, so a refusal comes from the
  // arguments and not from a lack of points. In falling the knots drop from 0.7 to 0.5.
  const std::vector<double> g = Grid(8, 8, Wavy), k3 = {0, 0, 0, 0.5, 1, 1, 1}, falling = {0, 0, 0, 0.7, 0.5, 1, 1};
  const double *p = g.data();
  // Each call spoils one thing and keeps the others usable: a null array, a count below the
  // minimum or the order, a step of 0 or one that does not fit, an order of 1, a reversed range,
  // or falling knots.
  const std::function<KtPrim()> refused[] = {
      [&] { return KiPrimitiveCreateBiLinearPatch(0, nullptr); },
      [&] { return KiPrimitiveCreateBiLinearMesh(0, 1, 0, 3, 0, p); },
      [&] { return KiPrimitiveCreateBiLinearMesh(0, 3, 0, 1, 0, p); },
      [&] { return KiPrimitiveCreateBiLinearMesh(0, 3, 0, 3, 0, nullptr); },
      [&] { return KiPrimitiveCreateBiCubicPatch(0, nullptr); },
      [&] { return KiPrimitiveCreateBiCubicMesh(0, 3, 1, 0, 4, 1, 0, p); },
      [&] { return KiPrimitiveCreateBiCubicMesh(0, 4, 0, 0, 4, 1, 0, p); },
      [&] { return KiPrimitiveCreateBiCubicMesh(0, 8, 3, 0, 4, 1, 0, p); },  // (8 - 4) not a multiple of 3
      [&] { return KiPrimitiveCreateBiCubicMesh(0, 4, 1, 0, 8, 3, 0, p); },
      [&] { return KiPrimitiveCreateBezierPatch(0, 1, 3, p); },
      [&] { return KiPrimitiveCreateBezierPatch(0, 3, 3, nullptr); },
      [&] { return KiPrimitiveCreateBSplinePatch(0, 4, 3, k3.data(), 0, 1, 1, 3, k3.data(), 0, 1, p); },
      [&] { return KiPrimitiveCreateBSplinePatch(0, 4, 1, k3.data(), 0, 1, 4, 3, k3.data(), 0, 1, p); },
      [&] { return KiPrimitiveCreateBSplinePatch(0, 2, 3, k3.data(), 0, 1, 4, 3, k3.data(), 0, 1, p); },
      [&] { return KiPrimitiveCreateBSplinePatch(0, 4, 3, nullptr, 0, 1, 4, 3, k3.data(), 0, 1, p); },
      [&] { return KiPrimitiveCreateBSplinePatch(0, 4, 3, k3.data(), 0, 1, 4, 3, k3.data(), 0, 1, nullptr); },
      [&] { return KiPrimitiveCreateBSplinePatch(0, 4, 3, k3.data(), 0.6, 0.5, 4, 3, k3.data(), 0, 1, p); },
      [&] { return KiPrimitiveCreateBSplinePatch(0, 4, 3, falling.data(), 0, 1, 4, 3, k3.data(), 0, 1, p); },
  };
  for (size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(refused[i](), nullptr) << i;
}

TEST_F(PatchCreateTest, SinglePatchesCarryTheirBoxAndFlags) {
  const std::vector<double> flat = Grid(2, 2, [](int, int) { return 0.0; });
  PrimHolder bl{KiPrimitiveCreateBiLinearPatch(0, flat.data())};
  ASSERT_NE(bl.p, nullptr);
  EXPECT_EQ(UvBound(bl.p), (std::vector<double>{0, 1, 0, 1}));
  // The whole flag word is compared, so a stray closed or pole bit would fail too.
  EXPECT_EQ(Flags(bl.p), KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR);
  // Three corners have z = 0 and the fourth z = 1, so they share no plane, while lines of constant
  // u or v remain straight. Both linear flags stay and the planar one goes.
  const std::vector<double> twisted = Grid(2, 2, [](int i, int j) { return double(i * j); });
  PrimHolder tw{KiPrimitiveCreateBiLinearPatch(0, twisted.data())};
  EXPECT_EQ(Flags(tw.p), KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR);
  const std::vector<double> g4 = Grid(4, 4, [](int, int) { return 0.0; });
  PrimHolder bc{KiPrimitiveCreateBiCubicPatch(0, g4.data())};
  ASSERT_NE(bc.p, nullptr);
  EXPECT_EQ(Flags(bc.p), 0u);  // a bicubic patch sets none, flat or not
  // a Bezier cone: the first row one point
  std::vector<double> cone = Grid(3, 3, [](int i, int j) { return double(j * j * (i + 1)); });
  // Row j = 0 already has y = 0 and z = 0. Clearing x as well puts its three points at the origin,
  // which makes the whole edge v = 0 one point.
  for (int i = 0; i < 3; ++i) cone[3 * i] = cone[3 * i + 1] = 0;
  PrimHolder bz{KiPrimitiveCreateBezierPatch(0, 3, 3, cone.data())};
  ASSERT_NE(bz.p, nullptr);
  EXPECT_EQ(UvBound(bz.p), (std::vector<double>{0, 1, 0, 1}));
  EXPECT_TRUE(Flags(bz.p) & KI_SURF_FLAG_VMIN_POLE);
  EXPECT_FALSE(Flags(bz.p) & KI_SURF_FLAG_PLANAR);
  KtDouble pt[3];
  // On the edge v = 0 the value of u must not matter, so a point in its middle has to be the pole.
  ASSERT_EQ(KiPrimitiveSurfacePoint(bz.p, std::array<double, 2>{0.5, 0}.data(), pt), 0u);
  EXPECT_NEAR(pt[0], 0, 1e-15);  // the pole
  EXPECT_NEAR(pt[1], 0, 1e-15);
}

TEST_F(PatchCreateTest, BSplineDomainsAreClampedToTheKnotsAndTrimmedDomainsLoseClosure) {
  const std::vector<double> k = {0, 0, 0, 0.5, 1, 1, 1};
  // columns 0 and 3 one point each: closed in u with poles at both u ends
  std::vector<double> g = Grid(4, 3, [](int i, int j) { return double(i * (3 - i) + j); });
  // Moving both end columns to the origin makes the surface begin and end in the same point, hence
  // closed, and makes each u end a pole.
  for (int j = 0; j < 3; ++j)
    for (int i : {0, 3}) g[3 * (j * 4 + i)] = g[3 * (j * 4 + i) + 1] = g[3 * (j * 4 + i) + 2] = 0;
  const KtBitfield u_bits = KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UMIN_POLE | KI_SURF_FLAG_UMAX_POLE;
  const struct {
    // u0 and u1 are the range asked for, box is the range that must be stored, and u_flags are the
    // u bits that must remain. In the second case closure goes because u = 0.2 no longer meets u =
    // 1. In the last the start lies 1e-12 past the end and is still accepted and stored as given,
    // whereas 0.6 to 0.5 is refused above.
    double u0, u1;
    std::vector<double> box;
    KtBitfield u_flags;
  } cases[] = {
      {-1, 2, {0, 1, 0, 1}, u_bits},                                              // clamped to the knots
      {0.2, 1, {0.2, 1, 0, 1}, KI_SURF_FLAG_UMIN_POLE | KI_SURF_FLAG_UMAX_POLE},  // one end trimmed
      {0.2, 0.8, {0.2, 0.8, 0, 1}, 0},                                            // both ends
      {0.5 + 1e-12, 0.5, {0.5 + 1e-12, 0.5, 0, 1}, 0},                            // equal within the tolerance
  };
  for (const auto &c : cases) {
    PrimHolder h{KiPrimitiveCreateBSplinePatch(0, 4, 3, k.data(), c.u0, c.u1, 3, 3,
                                               std::vector<double>{0, 0, 0, 1, 1, 1}.data(), 0, 1, g.data())};
    ASSERT_NE(h.p, nullptr) << c.u0;
    EXPECT_EQ(UvBound(h.p), c.box) << c.u0;
    // The mask leaves out the linear, planar and v flags, which this test does not cover.
    EXPECT_EQ(Flags(h.p) & u_bits, c.u_flags) << c.u0;
  }
}

TEST_F(PatchCreateTest, OnlyRealCreasesBecomeDiscontinuities) {
  // For order 3 a double knot at 0.5 allows a break in the tangent but does not force one. Five
  // points of order 3 take the 8 knots in k.
  const std::vector<double> k = {0, 0, 0, 0.5, 0.5, 1, 1, 1}, kv = {0, 0, 1, 1};
  for (bool crease : {true, false}) {
    // With the crease z runs 0, 1, 2, 1, 0 over the columns, so the slope turns from rising to
    // falling at the middle column, which the surface passes at u = 0.5. Without it the net is
    // flat, and the same double knot must not be reported.
    const std::vector<double> g = Grid(5, 2, [&](int i, int) { return crease ? 2.0 - std::abs(i - 2) : 0.0; });
    PrimHolder bs{KiPrimitiveCreateBSplinePatch(0, 5, 3, k.data(), 0, 1, 2, 2, kv.data(), 0, 1, g.data())};
    ASSERT_NE(bs.p, nullptr);
    EXPECT_EQ(Discs(bs.p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC),
              crease ? std::vector<double>{0.5} : std::vector<double>{});
    // Three columns make two elements that meet at u = 1/2. The middle column is raised to 1 or
    // left level, so the border is a real crease or none.
    const std::vector<double> m = Grid(3, 2, [&](int i, int) { return crease && i == 1 ? 1.0 : 0.0; });
    PrimHolder bl{KiPrimitiveCreateBiLinearMesh(0, 3, 0, 2, 0, m.data())};
    ASSERT_NE(bl.p, nullptr);
    EXPECT_EQ(Discs(bl.p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC),
              crease ? std::vector<double>{0.5} : std::vector<double>{});
    EXPECT_EQ(Discs(bl.p, KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC), std::vector<double>{});
    // The crease bends the surface in u, which removes the u linear and planar flags. Along v it
    // is still straight.
    EXPECT_EQ(Flags(bl.p) & (KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR),
              crease ? KI_SURF_FLAG_V_LINEAR : KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR);
  }
}

TEST_F(PatchCreateTest, MeshesCountAndWrapTheirElements) {
  const std::vector<double> g = Grid(7, 7, Wavy);
  const struct {
    // An open mesh has (nu - 4) / step + 1 elements: 7 columns at step 3 give 2, and 6 at step 1
    // give 3. A closed one has nu / step, as the last elements borrow the first columns: 6 at step
    // 3 give 2, and 5 at step 1 give 5.
    KtInt32 nu, step, closed;
    KtNat32 elements;
  } cases[] = {{7, 3, 0, 2}, {6, 3, 1, 2}, {4, 1, 0, 1}, {6, 1, 0, 3}, {5, 1, 1, 5}};
  for (const auto &c : cases) {
    PrimHolder h{KiPrimitiveCreateBiCubicMesh(0, c.nu, c.step, c.closed, 4, 1, 0, g.data())};
    ASSERT_NE(h.p, nullptr) << c.nu;
    auto *m = static_cast<KtPatchMesh *>(Data(h.p));
    EXPECT_EQ(m->patch.nu, c.elements) << c.nu;
    EXPECT_EQ(m->patch.nv, 1u);
    EXPECT_EQ(m->patch.type, KI_PATCH_BICUBIC | KI_PATCH_MESH);
    EXPECT_EQ(Flags(h.p), c.closed ? KI_SURF_FLAG_U_CLOSED : 0u);
    // the last element's columns, wrapping past the last column
    const auto *e = static_cast<KtBiCubicPatch *>(m->patches[c.elements - 1]);
    // Elements point into the mesh's one array of points and have no copies. For 6 closed columns
    // at step 3 the last element starts at column 3 and takes columns 3, 4, 5 and 0.
    for (KtInt32 col = 0; col < 4; ++col)
      EXPECT_EQ(e->patch.point_pointers[col], m->patch.points + 3 * ((KtInt32(c.elements - 1) * c.step + col) % c.nu))
          << c.nu << " " << col;
  }
  PrimHolder bl{KiPrimitiveCreateBiLinearMesh(0, 4, 1, 2, 0, g.data())};
  ASSERT_NE(bl.p, nullptr);
  auto *m = static_cast<KtPatchMesh *>(Data(bl.p));
  // Closed, four columns give four elements, one more than the three an open mesh would have.
  EXPECT_EQ(m->patch.nu, 4u);
  EXPECT_EQ(m->patch.nv, 1u);
  const auto *last = static_cast<KtPatch *>(m->patches[3]);
  EXPECT_EQ(last->point_pointers[0], m->patch.points + 3 * 3);
  EXPECT_EQ(last->point_pointers[1], m->patch.points);  // joins column 3 to column 0
  EXPECT_TRUE(Flags(bl.p) & KI_SURF_FLAG_U_CLOSED);
}

TEST_F(PatchCreateTest, MeshesLocateTheirElementsAndScaleDerivatives) {
  const std::vector<double> g = Grid(6, 5, Wavy);
  PrimHolder h{KiPrimitiveCreateBiCubicMesh(0, 6, 1, 0, 5, 1, 0, g.data())};
  ASSERT_NE(h.p, nullptr);
  const KtDouble *bspline = nullptr;
  // At step 1 neighbouring elements share three of their four columns. The Bezier basis set at
  // creation would not join them: one element ends on column 3 while the next begins on column 1.
  // The B-spline basis does, and the border checks below rely on it.
  ASSERT_EQ(KiGetStandardCubicBasis(1, &bspline), 0u);
  ASSERT_EQ(KiPrimitiveSetBases(h.p, bspline, bspline), 0u);
  auto *m = static_cast<KtPatchMesh *>(Data(h.p));
  ASSERT_EQ(m->patch.nu, 3u);
  ASSERT_EQ(m->patch.nv, 2u);
  const KtPatchFuncs *mf = KvPatchMeshFuncs(), *ef = KvBiCubicPatchFuncs();
  // The mesh is 3 x 2 elements, numbered row * 3 + column. u = 0.5 scales to 1.5, so column 1 at s
  // = 0.5; v = 0.75 scales to 1.5, so row 1 at t = 0.5; that is element 4. At u = 1 the scaled
  // value 3 stays in the last column with s = 1. Beyond the end, u = 1.2 scales to 3.6 and gives
  // column 2 with s = 1.6.
  const struct {
    double u, v;
    int element;
    double s, t;
  } cases[] = {{0.5, 0.75, 4, 0.5, 0.5},
               {1, 0.25, 2, 1, 0.5},
               {0, 1, 3, 0, 1},
               {-0.1, 0.5, 3, -0.3, 0},
               {1.2, 1.4, 5, 1.6, 1.8}};  // outside: the nearest element, extended
  for (const auto &c : cases) {
    const KtDouble uv[2] = {c.u, c.v}, st[2] = {c.s, c.t};
    KtDouble p[3], du[3], dv[3], q[3], eu[3], ev[3];
    ASSERT_EQ(mf->derivs1(m, uv, p, du, dv), 0u);
    ASSERT_EQ(ef->derivs1(m->patches[c.element], st, q, eu, ev), 0u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p[k], q[k], 1e-12) << c.u << " " << c.v;
      // By the chain rule the mesh's derivative is the element's times the number of elements that
      // way, as s = 3u - column and t = 2v - row.
      EXPECT_NEAR(du[k], 3 * eu[k], 1e-11) << c.u << " " << c.v;
      EXPECT_NEAR(dv[k], 2 * ev[k], 1e-11) << c.u << " " << c.v;
    }
  }
  // across every element border: the same point, and under the B-spline basis the same scaled tangent
  for (double t : {0.0, 0.3, 0.9})
    for (int a = 0; a + 1 < 3; ++a) {
      // The end of element a, s = 1, is set against the start of element a + 1, s = 0. All
      // elements have the same width, so their own derivatives can be compared without scaling.
      KtDouble p1[3], u1[3], v1[3], p2[3], u2[3], v2[3];
      ef->derivs1(m->patches[a], std::array<double, 2>{1, t}.data(), p1, u1, v1);
      ef->derivs1(m->patches[a + 1], std::array<double, 2>{0, t}.data(), p2, u2, v2);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p1[k], p2[k], 1e-12);
        EXPECT_NEAR(u1[k], u2[k], 1e-12);
      }
    }
  // copies share the mesh: one destroy leaves it alive
  ASSERT_EQ(mf->copy(m), m);
  ASSERT_EQ(KvPatchMeshDestroy(m), 0u);
  KtDouble p[3];
  EXPECT_EQ(KiPrimitiveSurfacePoint(h.p, std::array<double, 2>{0.5, 0.5}.data(), p), 0u);
}

TEST_F(PatchCreateTest, BezierElementsStepThreeAreContinuous) {
  // Ten columns at step 3 give (10 - 4) / 3 + 1 = 3 elements. Neighbours share one column, 3 or 6,
  // and a Bezier element passes through its end columns, so the points meet there. Tangents need
  // not, and are not compared.
  const std::vector<double> g = Grid(10, 4, Wavy);
  PrimHolder h{KiPrimitiveCreateBiCubicMesh(0, 10, 3, 0, 4, 1, 0, g.data())};
  ASSERT_NE(h.p, nullptr);
  auto *m = static_cast<KtPatchMesh *>(Data(h.p));
  ASSERT_EQ(m->patch.nu, 3u);
  for (double v : {0.0, 0.2, 0.6, 1.0})
    for (double u : {1.0 / 3, 2.0 / 3}) {
      // The two points lie 1e-13 to either side of the border and so fall in different elements.
      // The tolerance of 1e-11 leaves room for the distance the surface moves between them.
      KtDouble a[3], b[3];
      ASSERT_EQ(KiPrimitiveSurfacePoint(h.p, std::array<double, 2>{u - 1e-13, v}.data(), a), 0u);
      ASSERT_EQ(KiPrimitiveSurfacePoint(h.p, std::array<double, 2>{u + 1e-13, v}.data(), b), 0u);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-11) << u << " " << v;
    }
}

TEST_F(PatchCreateTest, BasesAreSetAndReadOnBicubicPrimitivesOnly) {
  const KtDouble *b[4] = {};
  for (int k = 0; k < 4; ++k) ASSERT_EQ(KiGetStandardCubicBasis(k, &b[k]), 0u);
  // It starts at a known value so that the refused indices 4 and -1 can be shown not to write to
  // it.
  const KtDouble *untouched = b[0];
  EXPECT_EQ(KiGetStandardCubicBasis(4, &untouched), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiGetStandardCubicBasis(-1, &untouched), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(untouched, b[0]);
  const std::vector<double> g = Grid(5, 4, Wavy);
  PrimHolder patch{KiPrimitiveCreateBiCubicPatch(0, g.data())};
  PrimHolder mesh{KiPrimitiveCreateBiCubicMesh(0, 5, 1, 0, 4, 1, 0, g.data())};
  PrimHolder other{KiPrimitiveCreateBiLinearMesh(0, 5, 0, 4, 0, g.data())};
  // Patch and mesh take the same path here because the interface is the same for both, though the
  // mesh has to pass the bases on to its elements.
  for (KtPrim p : {patch.p, mesh.p}) {
    const KtDouble *u = nullptr, *v = nullptr;
    ASSERT_EQ(KiPrimitiveGetBases(p, &u, &v), 0u);
    EXPECT_EQ(u, b[0]);  // Bezier from creation
    EXPECT_EQ(v, b[0]);
    ASSERT_EQ(KiPrimitiveSetBases(p, b[2], b[3]), 0u);
    ASSERT_EQ(KiPrimitiveGetBases(p, &u, &v), 0u);
    EXPECT_EQ(u, b[2]);
    EXPECT_EQ(v, b[3]);
    EXPECT_EQ(KiPrimitiveSetBases(p, nullptr, b[1]), KI_STATUS_ERROR_BAD_ARGUMENT);
  }
  auto *m = static_cast<KtPatchMesh *>(Data(mesh.p));
  // Each element holds its own basis pointers, so the last one shows whether setting reached the
  // end of the array. It also shows that the refused null call just before left the earlier bases
  // in place.
  const auto *last = static_cast<KtBiCubicPatch *>(m->patches[m->patch.nu * m->patch.nv - 1]);
  EXPECT_EQ(last->u_basis, b[2]);  // every element
  const KtDouble *u = nullptr, *v = nullptr;
  EXPECT_EQ(KiPrimitiveGetBases(other.p, &u, &v), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveSetBases(other.p, b[1], b[1]), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveGetBases(nullptr, &u, &v), KI_STATUS_ERROR_BAD_ARGUMENT);
}

// ---- face edges and trimming ----

const KtSurfaceCurve *CurveOf(KtFaceEdge *e) { return e ? e->curve : nullptr; }

// Follows the ring from its first edge until it comes round again, with a bound of 100 in case the
// links are broken. The loop must not be null; one without edges counts 0.
int EdgesOf(const KtFaceLoop *l) {
  int n = 0;
  for (const KtFaceEdge *e = l->first; e && n < 100; e = e->next == l->first ? nullptr : e->next) ++n;
  return n;
}
// The list has the newest loop at its head, and inserting each count at the front restores the
// order of creation. A failed query and an empty face slot both give no loops.
std::vector<int> Loops(KtPrim p) {
  const auto *face = Prop<KtPrimFace *>(p, KI_PROP_PRIM_SURF_FACE);
  std::vector<int> out;
  for (const KtFaceLoop *l = face && *face ? (*face)->loops : nullptr; l; l = l->next)
    out.insert(out.begin(), EdgesOf(l));
  return out;
}

TEST_F(PatchCreateTest, LinearFaceEdgesSpanTheirParametersAndKeepRealCorners) {
  const KtDouble corner[6] = {0, 0, 1, 0, 1, 1}, straight[6] = {0, 0, 0.5, 0, 1, 0};
  const KtDouble square[10] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  EXPECT_EQ(KiFaceEdgeCreateLinear(1, nullptr, corner), nullptr);
  EXPECT_EQ(KiFaceEdgeCreateLinear(3, nullptr, nullptr), nullptr);
  // The parameters 0, 1, 1 never go down, but the last repeats, and that is enough for a refusal:
  // they must strictly rise.
  const KtDouble falling[3] = {0, 1, 1};
  EXPECT_EQ(KiFaceEdgeCreateLinear(3, falling, corner), nullptr);
  // n points are spread evenly over 0 to 1, so the inner points of the square lie at 0.25, 0.5 and
  // 0.75. An inner point counts as a discontinuity only where the line turns, which is why the
  // straight one has none. The square is closed because its last point repeats its first.
  const struct {
    int n;
    const KtDouble *uv;
    std::vector<double> discs;
    bool closed;
  } cases[] = {{3, corner, {0.5}, false}, {3, straight, {}, false}, {5, square, {0.25, 0.5, 0.75}, true}};
  for (const auto &c : cases) {
    KtFaceEdge *e = KiFaceEdgeCreateLinear(c.n, nullptr, c.uv);
    const KtSurfaceCurve *s = CurveOf(e);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->start, 0);
    EXPECT_EQ(s->finish, 1);
    EXPECT_EQ(s->flags, (c.closed ? kKvScClosed : 0) | kKvScLinear);
    EXPECT_EQ(std::vector<double>(s->discs, s->discs + s->count), c.discs);
    const auto *line = static_cast<const KtPieceWiseLine2d *>(s->data);
    // Three points give a second parameter of 0.5, five give 0.25.
    EXPECT_EQ(line->params[1], 1.0 / (c.n - 1));  // evenly spaced
    // The edge has no holder, so it is added to a loop and destroyed along with it.
    KtFaceLoop *loop = nullptr;
    ASSERT_EQ(KiFaceLoopAddFaceEdge(&loop, e), 0u);
    KiFaceLoopDestroy(loop);
  }
}

TEST_F(PatchCreateTest, BSplineFaceEdgesCloseAndRefuseOutsideTheirKnots) {
  const double w = std::sqrt(0.5);
  std::vector<double> circle;
  const double xy[9][3] = {{1, 0, 1},   {1, 1, w},  {0, 1, 1},  {-1, 1, w}, {-1, 0, 1},
                           {-1, -1, w}, {0, -1, 1}, {1, -1, w}, {1, 0, 1}};
  // The circle has centre (0.5, 0.5) and radius 0.25. Coordinates are stored already multiplied by
  // the weight: the point at (1, 1) with weight w becomes (0.75w, 0.75w, w).
  for (const auto &p : xy) circle.insert(circle.end(), {(0.5 + 0.25 * p[0]) * p[2], (0.5 + 0.25 * p[1]) * p[2], p[2]});
  // Nine points of order 3 need these 12 knots.
  const std::vector<double> k = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
  KtFaceEdge *e = KiFaceEdgeCreateBSpline(1, 9, 3, k.data(), 0, 1, circle.data());
  const KtSurfaceCurve *s = CurveOf(e);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags, kKvScClosed);
  EXPECT_EQ(s->count, 0);  // the double knots are tangent-continuous on a circle
  KtFaceLoop *loop = nullptr;
  ASSERT_EQ(KiFaceLoopAddFaceEdge(&loop, e), 0u);
  KiFaceLoopDestroy(loop);
  std::vector<double> falling = k;
  // Knot 5 drops to 0.2, below the 0.25 before it.
  falling[5] = 0.2;
  // A range past the knots is refused for an edge, by as little as 0.1, where the B-spline patch
  // creator clamps it. The later calls have fewer points than the order, an order of 1, and no
  // points.
  EXPECT_EQ(KiFaceEdgeCreateBSpline(1, 9, 3, k.data(), -0.1, 1, circle.data()), nullptr);
  EXPECT_EQ(KiFaceEdgeCreateBSpline(1, 9, 3, k.data(), 0, 1.1, circle.data()), nullptr);
  EXPECT_EQ(KiFaceEdgeCreateBSpline(1, 9, 3, falling.data(), 0, 1, circle.data()), nullptr);
  EXPECT_EQ(KiFaceEdgeCreateBSpline(1, 2, 3, k.data(), 0, 1, circle.data()), nullptr);
  EXPECT_EQ(KiFaceEdgeCreateBSpline(1, 9, 1, k.data(), 0, 1, circle.data()), nullptr);
  EXPECT_EQ(KiFaceEdgeCreateBSpline(1, 9, 3, k.data(), 0, 1, nullptr), nullptr);
}

TEST_F(PatchCreateTest, TrimmingMakesOneLoopPerCurveSet) {
  const std::vector<double> g = Grid(2, 2, [](int, int) { return 0.0; });
  PrimHolder h{KiPrimitiveCreateBiLinearPatch(0, g.data())};
  ASSERT_NE(h.p, nullptr);
  const KtDouble pts[] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, /* triangle */ 0.2, 0.2, 0.4, 0.2, 0.3, 0.4, 0.2, 0.2};
  const KtInt32 counts[2] = {5, 4};
  // No loops at all is a valid request and succeeds, even on a patch that has no trimming.
  EXPECT_EQ(KiPrimitiveLinearTrimming(h.p, 0, counts, pts), 0u);
  EXPECT_EQ(KiPrimitiveLinearTrimming(nullptr, 2, counts, pts), KI_STATUS_ERROR_BAD_ARGUMENT);
  ASSERT_FALSE(KI_FAILED(KiPrimitiveLinearTrimming(h.p, 2, counts, pts)));
  EXPECT_EQ(Loops(h.p), (std::vector<int>{4, 3}));
  // A single point makes no segment, so there is nothing to build a loop from, and the two loops
  // set before are gone as well.
  const KtInt32 one[1] = {1};
  KiPrimitiveLinearTrimming(h.p, 1, one, pts);  // no edges: the trimming goes
  EXPECT_EQ(Loops(h.p), std::vector<int>{});
  // two B-spline edges (straight quadratics) and a third that cannot be made
  const std::vector<double> k = {0, 0, 0, 1, 1, 1}, bp = {0, 0, 0.5, 0, 1, 0, 1, 0, 0.5, 0.5, 0, 0};
  // The first call below has one loop of two edges and reads two entries of each array. The second
  // claims three edges, and the third has order 4 with only 3 points, which cannot be made.
  const KtInt32 edges[1] = {2}, n[3] = {3, 3, 3}, order[3] = {3, 3, 4};
  const KtDouble t0[3] = {0, 0, 0}, t1[3] = {1, 1, 1};
  std::vector<double> knots = k;
  knots.insert(knots.end(), k.begin(), k.end());
  ASSERT_FALSE(KI_FAILED(KiPrimitiveBSplineTrimming(h.p, 0, 1, edges, n, order, knots.data(), t0, t1, bp.data())));
  EXPECT_EQ(Loops(h.p), std::vector<int>{2});
  const KtInt32 three[1] = {3};
  knots.insert(knots.end(), k.begin(), k.end());
  std::vector<double> bp3 = bp;
  bp3.insert(bp3.end(), bp.begin(), bp.begin() + 6);
  // The error is looked for with a mask and not by equality, so a status with further bits set
  // also passes.
  EXPECT_TRUE(KiPrimitiveBSplineTrimming(h.p, 0, 1, three, n, order, knots.data(), t0, t1, bp3.data()) &
              KI_STATUS_ERROR_BAD_ARGUMENT);
  // The two edges that could be made are not kept as a shorter loop, and the earlier loop is gone
  // too.
  EXPECT_EQ(Loops(h.p), std::vector<int>{});  // a failed trimming leaves none
}

}  // namespace
}  // namespace velum_test
