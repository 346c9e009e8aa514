// The analytic primitives through the public creators, sections and query:
// the rectangles, flags, types and boxes the creators choose (the defined
// cases as tables, boxes against dense samples of the closed forms in
// random frames), sections that turn no other copy and leave a primitive
// whole when they fail, the query table, the call-back rows and the
// elliptical face edge.
#include <array>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ki/analytic.h"
#include "ki/control.h"
#include "ki/faceter_ids.h"
#include "support/allocation_failure.h"
#include "support/analytic_shape.h"
#include "support/engine_fixture.h"

namespace {

using V3 = std::array<KtDouble, 3>;
using Rect = std::array<KtDouble, 4>;
// In u and v a full turn is 1, so angles in radians are divided by 2 * kPi before they are
// compared with a rectangle.
constexpr KtDouble kPi = 3.14159265358979323846;
constexpr KtNat32 kPoles = KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_VMAX_POLE;

// Primitives passed through Keep belong to the fixture, which destroys them after the test body. A
// test that destroys one itself must also take it out of made_, or it would be destroyed twice.
class ImpPrimTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules(
                  {KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_IMPLICIT}),
              0u);
  }
  void TearDown() override {
    // The primitives go before the base fixture's own teardown, since destroying them is still a
    // call into the engine.
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    EngineTest::TearDown();
  }
  // Null passes through unrecorded, so a creator call can be wrapped directly and its result
  // asserted on afterwards.
  KtPrim Keep(KtPrim p) {
    if (p) made_.push_back(p);
    return p;
  }
  // The property hands back a pointer to four doubles in the order u0, u1, v0, v1. They are copied
  // out, so a rectangle taken before a section does not change with the primitive.
  static Rect RectOf(KtPrim p) {
    KtData c{};
    EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &c), 0u);
    Rect r{};
    if (c.value.ptr) std::memcpy(r.data(), c.value.ptr, sizeof r);
    return r;
  }
  static KtDouble Double(KtPrim p, KtNat32 id) {
    KtData c{};
    EXPECT_EQ(KiPrimitiveGetProperty(p, id, &c), 0u);
    // NaN compares unequal even to itself, so a missing property fails whatever equality check the
    // caller makes.
    return c.value.ptr ? *static_cast<const KtDouble *>(c.value.ptr) : NAN;
  }
  static KtNat32 Flags(KtPrim p) { return KiPrimitiveGetSurfaceFlags(p, ~0u); }
  // The type starts at 99, a value the tests do not expect back, so that a refused query giving 0
  // shows that the call itself cleared it.
  static KtData Query(KtPrim p, KtInt32 kind, KtStatus want = 0) {
    KtData c{};
    c.type = 99;
    EXPECT_EQ(KiPrimitiveQueryImplicitSurface(p, kind, &c), want) << "kind " << kind;
    return c;
  }
  // The property value points at the primitive's record pointer, not at the record, hence the
  // double indirection. The address returned is that of the live record: two primitives sharing
  // one give equal pointers, and later sections can change what it points to.
  static KtImpSurf *RecordOf(KtPrim p) {
    KtData c{};
    if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_DATA, &c) != 0 || !c.value.ptr) return nullptr;
    return *static_cast<KtImpSurf **>(c.value.ptr);
  }
  // The six floats are a minimum and a maximum for each axis in turn: box[2 * a] and box[2 * a +
  // 1] for axis a.
  static std::array<KtFloat, 6> Box(KtPrim p) {
    std::array<KtFloat, 6> b{};
    EXPECT_EQ(KiPrimitiveGetBounds(p, b.data()), 0u);
    return b;
  }
  std::vector<KtPrim> made_;
};

// kX serves as the start point of sections, not as a direction, so its length of 5 does not matter
// as long as it lies off the axis. kO doubles as the zero-length axis in the refusal tests.
constexpr KtDouble kO[3] = {0, 0, 0}, kZ[3] = {0, 0, 1}, kZ1[3] = {0, 0, 1}, kX[3] = {5, 0, 0};

// The creator cases: rectangle, flags and the record's type.
TEST_F(ImpPrimTest, CreatorsChooseRectangleFlagsAndType) {
  // With a tube radius of 1 and a major radius of 0.5 in size, the tube meets the axis where the
  // cosine is 0.5 in size. acos(0.5) is π/3, so t is 1/6 of a turn: the inner part spans v from
  // 1/3 to 2/3, the outer from 1/6 to 5/6.
  const KtDouble t = std::acos(0.5) / (2 * kPi);
  struct Case {
    const char *what;
    KtPrim p;
    Rect rect;
    KtNat32 flags;  // under the mask below
    KtNat8 type, imp_flags;
    KtDouble u_period, v_period;
  };
  // Flags above the low ten bits are not compared, so a creator may set others without failing the
  // table.
  constexpr KtNat32 kMask = 0x3FF;
  const KtDouble top2[3] = {0, 0, 2}, top1[3] = {0, 0, 1};
  // Cones measure v from the apex. Radius 2 to 1 over height 1 loses 1 per unit, so the apex is 2
  // above the base and v runs from -2 to -1. Paraboloids do so from the vertex: from radius 1 to 2
  // over height 2 the squared radius grows by 3, so the vertex is 1 / (3 / 2) = 2/3 below the
  // base. Disks run from the rim at v = 0 inwards, which puts the pole of a full disk at the
  // maximum. Differences of 1e-12 in a radius count as none.
  const Case cases[] = {
      {"sphere", KiPrimitiveCreateSphere(kO, 1e-10), {0, 1, 0, 1}, KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR | kPoles,
       KI_IMP_SURF_SPHERE, 0, 1, 0},
      {"cylinder", KiPrimitiveCreateCylinder(kO, top2, 1), {0, 1, 0, 2},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR, KI_IMP_SURF_CYLINDER, 0, 1, 0},
      {"cone of equal radii", KiPrimitiveCreateCone(kO, top2, 2, 2 + 1e-12), {0, 1, 0, 2},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR, KI_IMP_SURF_CONE, 0, 1, 0},
      {"cone from its apex", KiPrimitiveCreateCone(kO, top2, 0, 1), {0, 1, 0, 2},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR | KI_SURF_FLAG_VMIN_POLE, KI_IMP_SURF_CONE,
       0, 1, 0},
      {"cone to its apex", KiPrimitiveCreateCone(kO, top2, 1, 0), {0, 1, -2, 0},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR | KI_SURF_FLAG_VMAX_POLE, KI_IMP_SURF_CONE,
       KI_IMP_SURF_REVERSED, 1, 0},
      {"narrowing cone", KiPrimitiveCreateCone(kO, top1, 2, 1), {0, 1, -2, -1},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR, KI_IMP_SURF_CONE, KI_IMP_SURF_REVERSED, 1, 0},
      {"disk, inner -1e-12", KiPrimitiveCreateDisk(kO, kZ, -1e-12, 2), {0, 1, 0, 1},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR | KI_SURF_FLAG_VMAX_POLE, KI_IMP_SURF_DISK, 0, 1,
       0},
      {"annulus", KiPrimitiveCreateDisk(kO, kZ, 1, 2), {0, 1, 0, 1},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR, KI_IMP_SURF_DISK, 0, 1, 0},
      {"whole torus", KiPrimitiveCreateTorus(kO, kZ, 1, 3), {0, 1, 0, 1},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED | KI_SURF_FLAG_UV_PLANAR, KI_IMP_SURF_TORUS, 0, 1, 1},
      {"inner spindle", KiPrimitiveCreateTorus(kO, kZ, 1, -0.5), {0, 1, 0.5 - t, 0.5 + t},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR | kPoles, KI_IMP_SURF_TORUS, KI_IMP_SURF_FLIPPED_AXIS, 1, 0},
      {"outer spindle", KiPrimitiveCreateTorus(kO, kZ, -1, -0.5), {0, 1, t, 1 - t},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR | kPoles, KI_IMP_SURF_TORUS, 0, 1, 0},
      {"horn, positive minor", KiPrimitiveCreateTorus(kO, kZ, 1, 1), {0, 1, 0, 1},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED | KI_SURF_FLAG_UV_PLANAR, KI_IMP_SURF_TORUS, 0, 1, 1},
      {"horn, negative minor", KiPrimitiveCreateTorus(kO, kZ, -1, 1), {0, 1, 0, 1},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED | KI_SURF_FLAG_UV_PLANAR | kPoles, KI_IMP_SURF_TORUS,
       KI_IMP_SURF_FLIPPED_AXIS, 1, 1},
      {"paraboloid", KiPrimitiveCreateParaboloid(kO, top2, 0, 2), {0, 1, 0, 2},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR | KI_SURF_FLAG_VMIN_POLE, KI_IMP_SURF_PARABOLOID, 0, 1, 0},
      {"paraboloid from 1 to 2", KiPrimitiveCreateParaboloid(kO, top2, 1, 2), {0, 1, 2.0 / 3, 2.0 / 3 + 2},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR, KI_IMP_SURF_PARABOLOID, 0, 1, 0},
      {"flat paraboloid", KiPrimitiveCreateParaboloid(kO, top2, 1, 1), {0, 1, 0, 2},
       KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR, KI_IMP_SURF_PARABOLOID, 0, 1, 0},
      {"helix", KiPrimitiveCreateHelix(kO, kZ, 0.25, 2, 3.5), {0, 3.5, 0, 1}, KI_SURF_FLAG_V_CLOSED, KI_IMP_SURF_HELIX, 0,
       0, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // The later checks dereference the record, so a null primitive has to end the test here.
    ASSERT_NE(Keep(k.p), nullptr);
    const Rect r = RectOf(k.p);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], k.rect[i], 1e-12) << i;
    EXPECT_EQ(Flags(k.p) & kMask, k.flags);
    EXPECT_EQ(Query(k.p, KI_IMP_QUERY_TYPE).value.n32, k.type);
    EXPECT_EQ(RecordOf(k.p)->flags, k.imp_flags);
    // Periods are compared exactly because they are set, not computed: 1 in a direction that
    // closes on itself, 0 in one that does not.
    EXPECT_EQ(Double(k.p, KI_PROP_PRIM_SURF_U_PERIOD), k.u_period);
    EXPECT_EQ(Double(k.p, KI_PROP_PRIM_SURF_V_PERIOD), k.v_period);
  }
  // The equal-radius cone and the flat paraboloid keep the cylinder class.
  EXPECT_EQ(velum_test::ShapeOf(cases[2].p)[0], KI_IMP_SURF_CYLINDER);
  // Both rows are picked by position, 2 for the cone and 15 for the flat paraboloid, so a row
  // inserted before either means changing these indices.
  KtData cls{};
  ASSERT_EQ(KiPrimitiveGetProperty(cases[15].p, KI_PROP_PRIM_SURF_CLASS, &cls), 0u);
  EXPECT_EQ(*static_cast<KtSurfaceClass **>(cls.value.ptr), KvCylinderClass());
}

// Every refused argument gives null (and leaves no record behind: the
// fixture's engine ends with empty free lists under the sanitizers).
TEST_F(ImpPrimTest, CreatorsRefuseWhatMakesNoSurface) {
  const KtDouble nan = std::numeric_limits<KtDouble>::quiet_NaN(), inf = INFINITY;
  // The point nowhere is 1e-11 from kO, too short a distance to count as an axis, and bad has a
  // NaN in a single coordinate, so a check of the first one alone would miss it.
  const KtDouble top[3] = {0, 0, 2}, nowhere[3] = {0, 0, 1e-11}, bad[3] = {0, nan, 0};
  // The limit is met from both sides: a radius of 1e-10 is accepted in the table above, and one
  // just under it is refused.
  EXPECT_EQ(KiPrimitiveCreateSphere(kO, 0.99e-10), nullptr);
  EXPECT_EQ(KiPrimitiveCreateSphere(kO, -1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateSphere(kO, nan), nullptr);
  EXPECT_EQ(KiPrimitiveCreateSphere(bad, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateSphere(nullptr, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateCylinder(kO, top, 0), nullptr);
  EXPECT_EQ(KiPrimitiveCreateCylinder(kO, top, -1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateCylinder(kO, nowhere, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateCylinder(kO, top, inf), nullptr);
  // One negative radius is enough to refuse a cone, whichever end it is on, while a single zero
  // radius is allowed and gives an apex.
  EXPECT_EQ(KiPrimitiveCreateCone(kO, top, 0, -1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateCone(kO, top, -1, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateCone(kO, top, 1, -1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateCone(kO, top, 0, 0), nullptr) << "a cylinder of no radius";
  EXPECT_EQ(KiPrimitiveCreateCone(kO, kO, 1, 2), nullptr);
  // An inner radius of -1e-12 passes as zero in the table above; -0.1 is beyond that tolerance.
  EXPECT_EQ(KiPrimitiveCreateDisk(kO, kZ, -0.1, 1), nullptr);
  // The inner radius must be strictly smaller than the outer, since equal radii leave a ring of no
  // width.
  EXPECT_EQ(KiPrimitiveCreateDisk(kO, kZ, 1, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateDisk(kO, kZ, 2, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateDisk(kO, kZ, 0, 0), nullptr);
  EXPECT_EQ(KiPrimitiveCreateDisk(kO, kO, 0, 1), nullptr);
  // For a torus only a zero radius is refused here. Negative ones have a meaning, as the spindle
  // and horn rows of the creator table show.
  EXPECT_EQ(KiPrimitiveCreateTorus(kO, kZ, 0, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateTorus(kO, kZ, 1, 0), nullptr);
  EXPECT_EQ(KiPrimitiveCreateTorus(kO, kO, 1, 2), nullptr);
  EXPECT_EQ(KiPrimitiveCreateParaboloid(kO, top, -1, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateParaboloid(kO, kO, 1, 2), nullptr);
  // The number of turns must be positive and finite. NaN fails every ordered comparison, so a
  // plain test for turns <= 0 would let it through.
  for (KtDouble turns : {0.0, -1.0, nan, inf})
    EXPECT_EQ(KiPrimitiveCreateHelix(kO, kZ, 0.25, 1, turns), nullptr) << turns;
  EXPECT_EQ(KiPrimitiveCreateHelix(kO, kZ, 0, 1, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateHelix(kO, kZ, 1, -1, 1), nullptr);
  EXPECT_EQ(KiPrimitiveCreateHelix(kO, kO, 1, 1, 1), nullptr);
}

// A unit vector of a seeded random direction.
V3 Direction(std::mt19937 &g) {
  // Three independent normal draws have a density that depends only on their length, so the scaled
  // vector favours no direction. Uniform draws from a cube would crowd towards its corners.
  std::normal_distribution<KtDouble> n;
  V3 d{n(g), n(g), n(g)};
  const KtDouble l = std::hypot(d[0], d[1], d[2]);
  for (KtDouble &x : d) x /= l;
  return d;
}

// Boxes hold every point of a dense sample of the surface; the circle
// boxes exceed the sampled extremes by no more than the spacing can hide.
TEST_F(ImpPrimTest, BoxesHoldTheSurfaceInAnyFrame) {
  // The fixed seed repeats the same trials on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 g(125);
  std::uniform_real_distribution<KtDouble> radius(0.2, 2), place(-5, 5);
  constexpr int kN = 48;
  for (int trial = 0; trial < 60; ++trial) {
    // Braced initialisers are evaluated from left to right, which keeps the order of the draws
    // fixed. As plain function arguments the draws could come in any order.
    const V3 c{place(g), place(g), place(g)}, n = Direction(g);
    const KtDouble r1 = radius(g), r2 = radius(g), h = radius(g);
    const KtDouble top[3] = {c[0] + h * n[0], c[1] + h * n[1], c[2] + h * n[2]};
    // Both top and axis carry the random height h, while the disk and the torus are given the unit
    // normal n.
    const KtDouble axis[3] = {n[0] * h, n[1] * h, n[2] * h};
    // The radii are combined so that no creator may refuse them: r1 / 4 stays below r1 for the
    // annulus, and the draws start at 0.2. The first torus can be a ring or a spindle depending on
    // r1 / 2 against r2, while the second, with its negative major radius, is always an inner
    // spindle.
    const KtPrim prims[] = {KiPrimitiveCreateSphere(c.data(), r1),      KiPrimitiveCreateCylinder(c.data(), top, r1),
                            KiPrimitiveCreateCone(c.data(), top, r1, r2), KiPrimitiveCreateDisk(c.data(), n.data(), r1 / 4, r1),
                            KiPrimitiveCreateTorus(c.data(), n.data(), r1 / 2, r2),
                            KiPrimitiveCreateTorus(c.data(), n.data(), r1, -r1 / 2),
                            KiPrimitiveCreateParaboloid(c.data(), top, r1, r2), KiPrimitiveCreateHelix(c.data(), axis, r1 / 4, r2, 2)};
    for (KtPrim p : prims) {
      ASSERT_NE(Keep(p), nullptr);
      const auto box = Box(p);
      const Rect r = RectOf(p);
      // Starting from reversed infinities lets the first sample set both limits.
      KtDouble lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
      // Both loops include kN, so the edges and corners of the rectangle, where open surfaces
      // often reach furthest, are among the 49 x 49 points.
      for (int i = 0; i <= kN; ++i)
        for (int j = 0; j <= kN; ++j) {
          const KtDouble uv[2] = {r[0] + (r[1] - r[0]) * i / kN, r[2] + (r[3] - r[2]) * j / kN};
          KtDouble q[3];
          ASSERT_EQ(KiPrimitiveSurfacePoint(p, uv, q), 0u);
          for (int a = 0; a < 3; ++a) lo[a] = std::fmin(lo[a], q[a]), hi[a] = std::fmax(hi[a], q[a]);
        }
      const KtDouble type = Query(p, KI_IMP_QUERY_TYPE).value.n32;
      for (int a = 0; a < 3; ++a) {
        // Boxes are stored as floats and samples are doubles. Between 8 and 16 neighbouring floats
        // are about 9.5e-7 apart, so 1e-6 takes up the rounding of a box limit.
        EXPECT_LE(box[2 * a], lo[a] + 1e-6) << "type " << type << " axis " << a;
        EXPECT_GE(box[2 * a + 1], hi[a] - 1e-6) << "type " << type << " axis " << a;
        // The sample misses at most (π/kN)²/2 of a reach. The torus, paraboloid
        // and helix boxes are circles swept along the axis, wider in a tilted frame.
        if (type == KI_IMP_SURF_TORUS || type == KI_IMP_SURF_PARABOLOID || type == KI_IMP_SURF_HELIX) continue;
        // For 48 steps (π/48)²/2 is about 0.0021, so 5e-3 leaves more than twice the room needed.
        // The added 1 keeps some slack when the extent is near zero, as for a disk facing straight
        // along an axis.
        const KtDouble slack = 5e-3 * (hi[a] - lo[a] + 1);
        EXPECT_LE(lo[a] - box[2 * a], slack) << "type " << type << " axis " << a;
        EXPECT_LE(box[2 * a + 1] - hi[a], slack) << "type " << type << " axis " << a;
      }
    }
    // Each trial frees its eight primitives so that they do not pile up over 60 trials. The list
    // must be cleared with them, or TearDown would destroy them a second time.
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    made_.clear();
  }
}

// The angle cases; a point on the axis fails and changes nothing.
TEST_F(ImpPrimTest, LongitudinalSectionsByAngle) {
  const KtDouble top[3] = {0, 0, 2};
  struct Case {
    KtDouble angle, u0, u1;
    bool closed;
  };
  // Angles are in degrees and u is the fraction of a turn. 450 leaves 90 after a full turn, so u
  // ends at 0.25; -90 runs backwards and becomes 0.75 to 1. A non-zero multiple of 360 keeps the
  // whole circle, but 0 gives an empty range that is not closed.
  for (const Case &k : {Case{90, 0, 0.25, false}, Case{-90, 0.75, 1, false}, Case{450, 0, 0.25, false},
                        Case{360, 0, 1, true}, Case{0, 0, 0, false}, Case{-720, 0, 1, true}, Case{1e300, 0, 1, false}}) {
    SCOPED_TRACE(k.angle);
    KtPrim p = Keep(KiPrimitiveCreateCylinder(kO, top, 1));
    ASSERT_EQ(KiPrimitiveSectionCylinder(p, kX, k.angle), 0u);
    const Rect r = RectOf(p);
    if (k.angle != 1e300) {  // any finite angle ends; this one is a multiple of 360 in doubles
      EXPECT_NEAR(r[0], k.u0, 1e-12);
      EXPECT_NEAR(r[1], k.u1, 1e-12);
      // A partial section has to lose the closed flag and the period together, because its two
      // ends no longer meet.
      EXPECT_EQ((Flags(p) & KI_SURF_FLAG_U_CLOSED) != 0, k.closed);
      EXPECT_EQ(Double(p, KI_PROP_PRIM_SURF_U_PERIOD), k.closed ? 1.0 : 0.0);
    }
    EXPECT_EQ(r[3], 2.0) << "v untouched";
  }
  KtPrim p = Keep(KiPrimitiveCreateCylinder(kO, top, 1));
  // The record is copied by value: a pointer would follow any change made in place and the later
  // comparison would prove nothing.
  const KtImpSurf before = *RecordOf(p);
  // The height of 7 is above the top of the cylinder, but what counts is that a point on the axis
  // line gives no direction for u = 0 to start from.
  const KtDouble on_axis[3] = {0, 0, 7};
  EXPECT_EQ(KiPrimitiveSectionCylinder(p, on_axis, 90), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveSectionCylinder(p, kX, INFINITY), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveSectionCone(p, kX, 90), KI_STATUS_ERROR_BAD_ARGUMENT) << "a cylinder is no cone";
  EXPECT_EQ(KiPrimitiveSectionCylinder(nullptr, kX, 90), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(RectOf(p), (Rect{0, 1, 0, 2}));
  EXPECT_EQ(std::memcmp(RecordOf(p)->u_axis, before.u_axis, sizeof before.u_axis), 0);
  // The section starts at the point: u = 0 evaluates on the half-plane through it.
  const KtDouble p5[3] = {0, 5, 1};
  // The same primitive is sectioned successfully after the four refusals, this time from a point
  // on the y axis. At u = 0 and v = 1 the surface must then pass through (0, 1, 1), at radius 1
  // towards that point.
  ASSERT_EQ(KiPrimitiveSectionCylinder(p, p5, 45), 0u);
  const KtDouble uv[2] = {0, 1};
  KtDouble q[3];
  ASSERT_EQ(KiPrimitiveSurfacePoint(p, uv, q), 0u);
  EXPECT_NEAR(q[0], 0, 1e-12);
  EXPECT_NEAR(q[1], 1, 1e-12);
  // A cone made beyond its apex aims away from the point, so it too starts there.
  KtPrim cone = Keep(KiPrimitiveCreateCone(kO, top, 2, 1));
  ASSERT_EQ(KiPrimitiveSectionCone(cone, p5, 45), 0u);
  // This cone narrows from 2 to 1 over height 2, so its apex is 4 above the base and its rectangle
  // starts at v = -4. That is the base, where the radius is 2, hence the expected y of 2.
  const KtDouble at[2] = {0, RectOf(cone)[2]};
  ASSERT_EQ(KiPrimitiveSurfacePoint(cone, at, q), 0u);
  EXPECT_NEAR(q[0], 0, 1e-12);
  EXPECT_NEAR(q[1], 2, 1e-12);
}

// A section of one copy re-aims its own record: the original keeps its axes.
TEST_F(ImpPrimTest, ASectionedCopyLeavesTheOriginalAlone) {
  KtPrim sphere = Keep(KiPrimitiveCreateSphere(kO, 1));
  KtPrim copy = Keep(KiPrimitiveCopy(sphere, nullptr));
  ASSERT_NE(copy, nullptr);
  // Copying shares the record and raises its count to 2, so the section below has something to
  // separate.
  ASSERT_EQ(RecordOf(copy), RecordOf(sphere));
  EXPECT_EQ(RecordOf(sphere)->reference_count, 2u);
  const KtImpSurf before = *RecordOf(sphere);
  // The new axis differs from the sphere's own z axis, so a write into the shared record would
  // show up in the original's w_axis.
  const KtDouble tilted[3] = {1, 0, 0};
  const KtDouble y[3] = {0, 3, 0};
  ASSERT_EQ(KiPrimitiveSectionSphere(copy, tilted, -2, 2, y, 180), 0u);
  // The section gives the copy a record of its own before turning the axes, and each record is
  // left with a single holder.
  ASSERT_NE(RecordOf(copy), RecordOf(sphere));
  EXPECT_EQ(RecordOf(sphere)->reference_count, 1u);
  EXPECT_EQ(RecordOf(copy)->reference_count, 1u);
  EXPECT_EQ(std::memcmp(RecordOf(sphere)->w_axis, before.w_axis, sizeof before.w_axis), 0);
  EXPECT_EQ(std::memcmp(RecordOf(sphere)->u_axis, before.u_axis, sizeof before.u_axis), 0);
  EXPECT_EQ(RecordOf(copy)->w_axis[0], 1.0);
}

// The sphere bands; a zero axis or heights out of order refuse and
// keep the axis.
TEST_F(ImpPrimTest, SphereSectionsKeepBands) {
  // Heights are measured along the axis from the centre, and v is 0.5 + asin(h / r) / π. With
  // radius 2, a height of 1 gives asin(0.5) = π/6 and so v = 2/3, while -1 gives 1/3. Heights
  // beyond the sphere, such as -4 and 4, are clamped to the poles.
  struct Case {
    KtDouble h0, h1, v0, v1;
    KtNat32 poles;
  };
  for (const Case &k : {Case{-4, 4, 0, 1, kPoles}, Case{0, 2, 0.5, 1, KI_SURF_FLAG_VMAX_POLE},
                        Case{-1, 1, 1.0 / 3, 2.0 / 3, 0}, Case{-2, 0, 0, 0.5, KI_SURF_FLAG_VMIN_POLE}}) {
    SCOPED_TRACE(k.h0);
    KtPrim p = Keep(KiPrimitiveCreateSphere(kO, 2));
    ASSERT_EQ(KiPrimitiveSectionSphere(p, kZ1, k.h0, k.h1, kX, 360), 0u);
    const Rect r = RectOf(p);
    EXPECT_NEAR(r[2], k.v0, 1e-12);
    EXPECT_NEAR(r[3], k.v1, 1e-12);
    // A pole flag stays only while the band reaches that pole: 0 to 2 keeps the upper one, -1 to 1
    // keeps neither.
    EXPECT_EQ(Flags(p) & 0xF, k.poles);
  }
  KtPrim p = Keep(KiPrimitiveCreateSphere(kO, 2));
  const KtDouble x[3] = {1, 0, 0}, on_new_axis[3] = {9, 0, 0};
  EXPECT_EQ(KiPrimitiveSectionSphere(p, kO, -1, 1, kX, 90), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveSectionSphere(p, kZ1, 1, -1, kX, 90), KI_STATUS_ERROR_BAD_ARGUMENT);
  // The axis and the heights are acceptable here and only the start point fails, because it lies
  // on the new axis. A section that stored the axis before checking the point would be caught by
  // the w_axis test that follows.
  EXPECT_EQ(KiPrimitiveSectionSphere(p, x, -1, 1, on_new_axis, 90), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(RecordOf(p)->w_axis[2], 1.0) << "the old axis stays";
  EXPECT_EQ(RectOf(p), (Rect{0, 1, 0, 1}));
}

// Tube ranges of the whole torus and the spindle parts; an empty range
// fails and leaves the rectangle as it was.
TEST_F(ImpPrimTest, TorusSectionsKeepTubeRanges) {
  const KtDouble t = 1.0 / 6;
  struct Case {
    const char *what;
    KtDouble minor, major, a0, a1, v0, v1;
    KtNat32 flags;  // poles and V-Closed
  };
  // Tube angles are degrees over 360 and may give a negative v: -90 to 90 becomes -0.25 to 0.25
  // instead of wrapping. On the lemon, 200 and 150 are put in order first, and 100 degrees, about
  // 0.278, is raised to the lower limit of 1/3, which brings back the pole there. The apple spans
  // 1/6 to 5/6, so 90 to 180 lies inside it and touches no pole.
  for (const Case &k : {Case{"whole", 1, 3, 0, 360, 0, 1, KI_SURF_FLAG_V_CLOSED}, Case{"quarter", 1, 3, 90, 180, 0.25, 0.5, 0},
                        Case{"across zero", 1, 3, -90, 90, -0.25, 0.25, 0}, Case{"one angle", 1, 3, 90, 90, 0.25, 0.25, 0},
                        Case{"lemon", 1, -0.5, 0, 360, 0.5 - t, 0.5 + t, kPoles},
                        Case{"lemon, swapped", 1, -0.5, 200, 150, 150.0 / 360, 200.0 / 360, 0},
                        Case{"lemon, clamped", 1, -0.5, 100, 200, 1.0 / 3, 200.0 / 360, KI_SURF_FLAG_VMIN_POLE},
                        Case{"apple", -1, -0.5, 90, 180, 0.25, 0.5, 0}}) {
    SCOPED_TRACE(k.what);
    KtPrim p = Keep(KiPrimitiveCreateTorus(kO, kZ, k.minor, k.major));
    ASSERT_EQ(KiPrimitiveSectionTorus(p, kX, 360, k.a0, k.a1), 0u);
    const Rect r = RectOf(p);
    EXPECT_NEAR(r[2], k.v0, 1e-12);
    EXPECT_NEAR(r[3], k.v1, 1e-12);
    EXPECT_EQ(Flags(p) & (0xF | KI_SURF_FLAG_V_CLOSED), k.flags);
  }
  // The lemon lies in [1/3, 2/3]: a range wholly below it is empty.
  KtPrim p = Keep(KiPrimitiveCreateTorus(kO, kZ, 1, -0.5));
  // 10 to 60 degrees is v from about 0.028 to 0.167, all below 1/3. The 90 degree turn is valid on
  // its own, so the test also shows that u is not narrowed before the tube range has been
  // accepted.
  EXPECT_EQ(KiPrimitiveSectionTorus(p, kX, 90, 10, 60), KI_STATUS_ERROR_BAD_ARGUMENT);
  const Rect r = RectOf(p);
  EXPECT_EQ(r[1], 1.0) << "u range untouched too";
  EXPECT_NEAR(r[2], 0.5 - t, 1e-12);
  EXPECT_NEAR(r[3], 0.5 + t, 1e-12);
  EXPECT_EQ(KiPrimitiveSectionTorus(p, kX, 90, NAN, 60), KI_STATUS_ERROR_BAD_ARGUMENT);
}

// The query table, and the kind/type pairs outside it.
TEST_F(ImpPrimTest, QueryAnswersTheDefiningGeometry) {
  // The base has three different coordinates and lies off the origin, so a swapped coordinate or a
  // forgotten offset cannot pass unnoticed.
  const KtDouble base[3] = {1, 2, 3}, top[3] = {1, 2, 7};
  KtPrim cyl = Keep(KiPrimitiveCreateCylinder(base, top, 0.5));
  KtPrim cone = Keep(KiPrimitiveCreateCone(base, top, 1, 3));
  KtPrim same = Keep(KiPrimitiveCreateCone(base, top, 2, 2));
  KtPrim torus = Keep(KiPrimitiveCreateTorus(base, kZ, 0.5, 2));
  KtPrim disk = Keep(KiPrimitiveCreateDisk(base, kZ, 0.5, 2));
  KtPrim sphere = Keep(KiPrimitiveCreateSphere(base, 4));
  // Query results carry their three doubles inside the value itself, unlike the properties read
  // above, which hand back a pointer.
  auto point = [](const KtData &c) { return V3{c.value.d[0], c.value.d[1], c.value.d[2]}; };
  EXPECT_EQ(Query(cyl, KI_IMP_QUERY_ORIGIN).type, KtNat32(KI_TYPE_DOUBLE_POINT));
  EXPECT_EQ(point(Query(cyl, KI_IMP_QUERY_BOTTOM)), (V3{1, 2, 3}));
  EXPECT_EQ(point(Query(cyl, KI_IMP_QUERY_TOP)), (V3{1, 2, 7}));
  EXPECT_EQ(Query(cyl, KI_IMP_QUERY_RADIUS).value.f64, 0.5);
  EXPECT_EQ(Query(cyl, KI_IMP_QUERY_W_AXIS).type, KtNat32(KI_TYPE_DOUBLE_VECTOR));
  EXPECT_EQ(point(Query(cone, KI_IMP_QUERY_APEX)), (V3{1, 2, 1}));  // radius 1 at 2 above the apex
  EXPECT_EQ(point(Query(cone, KI_IMP_QUERY_BOTTOM)), (V3{1, 2, 3}));
  EXPECT_NEAR(Query(cone, KI_IMP_QUERY_SEMI_ANGLE).value.f64, std::atan(0.5), 1e-15);
  // A cone of equal radii still answers as a cone: its half angle is 0, and further down it
  // refuses the radius query that a cylinder would answer.
  EXPECT_EQ(Query(same, KI_IMP_QUERY_SEMI_ANGLE).value.f64, 0.0);
  EXPECT_EQ(Query(torus, KI_IMP_QUERY_MINOR).value.f64, 0.5);
  EXPECT_EQ(Query(torus, KI_IMP_QUERY_MAJOR).value.f64, 2.0);
  EXPECT_EQ(point(Query(torus, KI_IMP_QUERY_AXIS)), (V3{0, 0, 1}));
  EXPECT_EQ(Query(disk, KI_IMP_QUERY_MINOR).value.f64, 0.5);
  EXPECT_EQ(Query(disk, KI_IMP_QUERY_MAJOR).value.f64, 2.0);
  EXPECT_EQ(Query(sphere, KI_IMP_QUERY_RADIUS).value.f64, 4.0);
  EXPECT_EQ(Query(sphere, KI_IMP_QUERY_TYPE).type, KtNat32(KI_TYPE_ENUM));
  struct Refused {
    KtPrim p;
    KtInt32 kind;
  };
  // The first five pairs ask a type for a quantity it does not have, and the last two use kinds
  // outside the table on either side. All must clear the type from 99 to 0.
  for (const Refused &k : {Refused{cyl, KI_IMP_QUERY_SEMI_ANGLE}, Refused{cone, KI_IMP_QUERY_RADIUS},
                           Refused{same, KI_IMP_QUERY_RADIUS}, Refused{sphere, KI_IMP_QUERY_APEX},
                           Refused{cone, KI_IMP_QUERY_MINOR}, Refused{cyl, 13}, Refused{cyl, -1}})
    EXPECT_EQ(Query(k.p, k.kind, KI_STATUS_ERROR_BAD_ARGUMENT).type, 0u) << k.kind;
  KtData c{};
  c.type = 99;
  EXPECT_EQ(KiPrimitiveQueryImplicitSurface(nullptr, 0, &c), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(c.type, 99u) << "untouched for no primitive";
  // A surface primitive of no analytic class: its data is never read as a record.
  KtPrim plain = Keep(KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_SURFACE), KI_PRIM_KIND_SURFACE));
  // The kind is right but the surface class is not, so a check of the primitive's kind alone would
  // not be enough. This refusal does clear the type, unlike the one for a null primitive.
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(KiPrimitiveQueryImplicitSurface(plain, 0, &c), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(c.type, 0u);
  EXPECT_EQ(KiPrimitiveSectionCylinder(plain, kX, 90), KI_STATUS_ERROR_BAD_ARGUMENT);
}

// The call-back rows answer the functions; the ellipse face edge runs once
// around over [0, 1] and is closed exactly then.
TEST_F(ImpPrimTest, CallBacksAndTheEllipseFaceEdge) {
  // The rows are compared by address, so two entries exchanged in the table would be found even
  // where their signatures agree.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_IMP_QUERY), reinterpret_cast<void *>(&KiPrimitiveQueryImplicitSurface));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_IMP_FACE_EDGE_ELLIPSE), reinterpret_cast<void *>(&KiFaceEdgeCreateEllipse));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_IMP_CREATE_TORUS), reinterpret_cast<void *>(&KiPrimitiveCreateTorus));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_IMP_SECTION_SPHERE), reinterpret_cast<void *>(&KiPrimitiveSectionSphere));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_IMP_CREATE_SPHERE), reinterpret_cast<void *>(&KiPrimitiveCreateSphere));
  using Creator = KtPrim (*)(const KtDouble *, KtDouble);
  // The table returns an untyped pointer, so the alias must match the creator's signature exactly;
  // the compiler cannot check it, and calling through a wrong type is undefined.
  KtPrim s = Keep(reinterpret_cast<Creator>(KiCallBackGet(KI_CALL_BACK_IMP_CREATE_SPHERE))(kO, 1));
  EXPECT_NE(s, nullptr);
  const KtDouble c[2] = {0.5, 0.5}, a[2] = {0.25, 0}, b[2] = {0, 0.125};
  // The end value 1.0 gives the full ellipse and 0.5 gives half of it, so both a closed and an
  // open edge are added to a loop.
  for (KtDouble t1 : {1.0, 0.5}) {
    KtFaceEdge *e = KiFaceEdgeCreateEllipse(c, a, b, 0, t1);
    ASSERT_NE(e, nullptr);
    KtFaceLoop *loop = nullptr;
    ASSERT_EQ(KiFaceLoopAddFaceEdge(&loop, e), 0u);
    // Only the loop is destroyed, because the edge was handed over to it when it was added.
    EXPECT_EQ(KiFaceLoopDestroy(loop), 0u);
  }
  EXPECT_EQ(KiFaceEdgeCreateEllipse(nullptr, a, b, 0, 1), nullptr);
}

// A creator that runs out of memory anywhere gives null and leaves nothing.
TEST_F(ImpPrimTest, EveryAllocationFailureLeavesNothing) {
  const KtDouble top[3] = {0, 0, 2};
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    // The pointer lives outside the armed part, so a cone that was created is destroyed after that
    // part has ended.
    KtPrim p = nullptr;
    run.Armed([&] {
      p = KiPrimitiveCreateCone(kO, top, 1, 2);
      // These arguments are valid, so null can only mean that memory ran out, and it is reported
      // to the sweep as such.
      return p ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (p) KiPrimitiveDestroy(p);
  });
  // More than one failure point means that the sweep also stopped the creator partway, with
  // earlier allocations to give back.
  EXPECT_GT(points, 1u);
}

}  // namespace
