// Duplicate sides: a two-sided square becomes a one-sided mesh of itself
// and a reversed copy (plane and normals negated, corners 1, 4, 3, 2 of
// the copies), counts double, lists change only their two-sided members,
// groups are left alone, and a failure at any allocation point leaves the
// primitive exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "geometry/geomops/kept_prims.h"
#include "geometry/poly/poly_fixture.h"
#include "ki/geomops.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"

namespace {

using namespace velum_test;

using DuplicateSides = KeptPrimsTest;

// Checks the duplication of sides on single primitives, on reference lists and through the
// execute, using KeptPrimsTest's Keep and its readers of vertices, polygons and corners. The
// success tests compare positions, planes, normals and texture coordinates between each original
// and its copy. The failure test takes a full State of a cube before the call and again after each
// failed run, so the operation has to be all or nothing. Normal() reads through the property
// pointer and needs vertices that carry normals.
Point Normal(KtPrim p, KtVert v) {
  KtData c{};
  KiVertexGetProperty(p, v, KI_PROP_VERT_NORMAL, &c);
  const auto *f = static_cast<const KtFloat *>(c.value.ptr);
  return {f[0], f[1], f[2]};
}

// A two-sided square with outward-ish vertex normals and texture coordinates.
KtPrim TwoSidedSquare() {
  const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // The normals differ from one another, as do the texture pairs, so a copy matched with the wrong
  // vertex fails the comparisons.
  const std::vector<Point> normals = {{0, 0, 1}, {0.1f, 0, 1}, {0, 0.2f, 1}, {0.3f, 0, 1}};
  const KtFloat uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const KtNat32 ids[3] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_TEXTURE};
  KtData cells[3] = {Values(pts.data()), Values(normals.data()), Values(uv)};
  KtPrim p = KiPrimitiveCreatePolygon(4, 3, ids, cells);
  // A failed creation is passed on as null; sidedness 1 makes the square two-sided.
  if (p) KiPrimitiveSetSidedness(p, 1);
  return p;
}

TEST_F(DuplicateSides, ASquareGetsAReversedCopyOverCopiedVertices) {
  KtPrim p = Keep(TwoSidedSquare());
  ASSERT_TRUE(KiPrimitiveGetSidedness(p));
  // Positions and plane are taken before the call, as the call rewrites the primitive in place.
  std::vector<Point> original;
  for (KtVert v : Vertices(p)) original.push_back(World(p, v));
  const auto plane = PlaneOf(p, Polygons(p)[0]);
  ASSERT_EQ(KiPrimitiveDuplicateSides(p), 0u);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_MESH);
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_SIDEDNESS);
  const auto polys = Polygons(p);
  ASSERT_EQ(polys.size(), 2u);
  const auto verts = Vertices(p);
  ASSERT_EQ(verts.size(), 8u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(World(p, verts[i]), original[i]);  // the originals first
  EXPECT_EQ(PlaneOf(p, polys[0]), plane);
  EXPECT_EQ(Count(p, KI_PROP_PRIM_NPOLYS), 2u);
  EXPECT_EQ(Count(p, KI_PROP_PRIM_NVERTS), 8u);
  const auto copy_plane = PlaneOf(p, polys[1]);
  // Exact equality holds because negation does not round, and a zero equals its negative in
  // floating point.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(copy_plane[k], -plane[k]);
  // The copies come after the originals, backwards: copy of vertex i at 7 - i.
  const auto corners = Corners(p, polys[0]), copied = Corners(p, polys[1]);
  ASSERT_EQ(copied.size(), 4u);
  // Maps an original to its copy by place in the vertex order: vertex 1 has its copy at 6, vertex
  // 3 at 4.
  const auto copy_of = [&](KtVert v) {
    const size_t i = std::find(verts.begin(), verts.end(), v) - verts.begin();
    return verts[7 - i];
  };
  // The copy keeps the first corner and runs the others backwards, which turns the winding over.
  // If the corners are vertices 0, 1, 2, 3, the copy's are vertices 7, 4, 5, 6.
  const std::vector<KtVert> expected = {copy_of(corners[0]), copy_of(corners[3]), copy_of(corners[2]),
                                        copy_of(corners[1])};
  EXPECT_EQ(copied, expected);
  for (size_t i = 0; i < 4; ++i) {
    const KtVert v = verts[i], c = verts[7 - i];
    EXPECT_EQ(World(p, c), World(p, v));
    const Point n = Normal(p, v), m = Normal(p, c);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m[k], -n[k]);
    KtData a{}, b{};
    KiVertexGetProperty(p, v, KI_PROP_VERT_TEXTURE, &a);
    KiVertexGetProperty(p, c, KI_PROP_VERT_TEXTURE, &b);
    // Compared byte for byte: texture coordinates are carried over unchanged, unlike the normals.
    EXPECT_EQ(std::memcmp(a.value.ptr, b.value.ptr, 2 * sizeof(KtFloat)), 0);
  }
}

TEST_F(DuplicateSides, AListChangesOnlyItsTwoSidedMembersAndGroupsStay) {
  KtPrim two = Keep(TwoSidedSquare());
  KtPrim one = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  KtPrimRef list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(two), KiPrimitiveReferenceCreate(one));
  // With 0 as the second argument, the one-sided triangle is passed over and keeps its single
  // polygon.
  EXPECT_EQ(KiPrimitiveReferenceDuplicateSides(list, 0), 0u);
  EXPECT_EQ(Polygons(two).size(), 2u);
  EXPECT_EQ(Polygons(one).size(), 1u);
  {
    DiagnosticRecorder recorder;
    // all: the one-sided ones too (the first is one-sided since its own duplication), each warned
    EXPECT_EQ(KiPrimitiveReferenceDuplicateSides(list, 1), 0u);
    const auto warned = recorder.With(1323);
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
    // The warnings come in list order, each naming its primitive in its first cell.
    EXPECT_EQ(warned[0].cells[0].value.ptr, static_cast<void *>(two));
    EXPECT_EQ(warned[1].cells[0].value.ptr, static_cast<void *>(one));
  }
  EXPECT_EQ(Polygons(one).size(), 2u);
  // Doubled twice by now: 1 to 2 in the first call, 2 to 4 in this one.
  EXPECT_EQ(Polygons(two).size(), 4u);
  // Destroys the references and not the primitives: one goes into another list below.
  KiPrimitiveReferenceDestroy(list, 0);

  // Execute 0x160003: the two-sided primitives of the input list.
  KtPrim listed = Keep(TwoSidedSquare());
  KtPrimRef input = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(listed), KiPrimitiveReferenceCreate(one));
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_GEOMOPS_DUPLICATE_SIDES), 0u);
  EXPECT_EQ(Polygons(listed).size(), 2u);
  // Still 2 from the earlier call, since the execute passes over one-sided members.
  EXPECT_EQ(Polygons(one).size(), 2u);
  // The engine's input list is cleared before the references it was given are destroyed.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 0);

  KtPrimRef members = KiPrimitiveReferenceCreate(Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})));
  KtPrim group = Keep(KiPrimitiveCreateGroup(members));
  KiPrimitiveReferenceDestroy(members, 0);
  const KtNat32 flags = KiPrimitiveGetFlags(group);
  EXPECT_EQ(KiPrimitiveDuplicateSides(group), 0u);
  // A group answers success and keeps its flags, although its member is a polygon.
  EXPECT_EQ(KiPrimitiveGetFlags(group), flags);
  EXPECT_EQ(KiPrimitiveDuplicateSides(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDuplicateSides(nullptr, 1), 0u);
}

// Everything the operation may change: the flags, the layout, the rings
// and every vertex and polygon record byte for byte.
struct State {
  // Vertices, polygons and corners are held as handles, so two states compare equal only when
  // taken from the same primitive with its records still at the same addresses.
  KtNat32 flags;
  KtContents contents;
  std::vector<KtVert> vertices;
  std::vector<KtPoly> polygons;
  std::vector<std::vector<KtVert>> corners;
  // The vertex records first, then the polygon records, each in ring order.
  std::vector<std::vector<unsigned char>> records;
  bool operator==(const State &) const = default;
};
State TakeState(KtPrim p) {
  State s{KiPrimitiveGetFlags(p), KiPrimitiveGetContents(p), Vertices(p), Polygons(p), {}, {}};
  // Record sizes follow from the primitive's own contents, so added properties such as normals are
  // part of the comparison.
  const KtNat32 vsize = KiContentsGetEntitySize(s.contents, KI_CONTENTS_VERTEX_RECORD),
                psize = KiContentsGetEntitySize(s.contents, KI_CONTENTS_POLYGON_RECORD);
  for (KtVert v : s.vertices) {
    const auto *b = reinterpret_cast<const unsigned char *>(v);
    s.records.emplace_back(b, b + vsize);
  }
  for (KtPoly q : s.polygons) {
    s.corners.push_back(Corners(p, q));
    const auto *b = reinterpret_cast<const unsigned char *>(q);
    s.records.emplace_back(b, b + psize);
  }
  return s;
}

TEST_F(DuplicateSides, AFailureAtAnyPointLeavesThePrimitiveAsItWas) {
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    // Each run needs a fresh cube, because a run that succeeds changes it.
    KtPrim cube = Mesh(CubePoints(), {4, 4, 4, 4, 4, 4}, kCubeFaces);
    ASSERT_NE(cube, nullptr);
    const KtNat32 normal = KI_PROP_VERT_NORMAL;
    // Gives the vertices a normal, so the operation has normals to handle here too.
    ASSERT_EQ(KiPrimitiveSetContents(cube, KiContentsUnion(KiPrimitiveGetContents(cube), 1, &normal)), 0u);
    KiPrimitiveSetSidedness(cube, 1);
    const State before = TakeState(cube);
    // Only the duplication runs armed; building the cube and taking its state stay outside the
    // injected failure.
    const KtStatus s = run.Armed([&] { return KiPrimitiveDuplicateSides(cube); });
    // The no-memory status is tested on its own as well, so it counts as a failure even where
    // KI_FAILED does not cover it.
    if (KI_FAILED(s) || s == KI_STATUS_NO_MEMORY) {
      EXPECT_EQ(TakeState(cube), before) << run.point();
    } else {
      // Six faces and six reversed copies.
      EXPECT_EQ(Polygons(cube).size(), 12u) << run.point();
    }
    KiPrimitiveDestroy(cube);
  });
  // Eight vertices and six polygons already make 14 allocations; the corners must add to them.
  EXPECT_GT(points, 14u) << "eight vertices, six polygons and their corners";
}

}  // namespace
