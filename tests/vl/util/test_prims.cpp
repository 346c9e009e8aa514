// Prims, prim lists and transforms over the real engine: the answers of
// empty wrappers (each next to the same call doing its work), list order,
// transfer and clearing against the primitives' liveness, bounds against
// closed forms, sign-bit normal reversal, and mesh merging: chains by
// limit, layouts and transforms kept apart, counts against a recount, the
// merged world positions equal to the originals, and polygons that name
// their new primitive once the emptied one is destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/entity.h"
#include "ki/geometry.h"
#include "ki/matrix.h"
#include "ki/poly.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "support/vl_fixture.h"
#include "velum/vl_material.h"
#include "velum/vl_prim.h"

namespace velum_test {
namespace {

using Point = std::array<float, 3>;

// A strip of n unit quads along x at height z, with vertex normals when asked.
KtPrim Strip(KtNat32 n, float z, bool normals = false) {
  std::vector<float> points, norms;
  for (KtNat32 i = 0; i <= n; ++i)
    for (float y : {0.0f, 1.0f}) {
      points.insert(points.end(), {float(i), y, z});
      norms.insert(norms.end(), {0.0f, 0.0f, 1.0f});
    }
  std::vector<KtNat32> sizes(n, 4), faces;
  for (KtNat32 i = 0; i < n; ++i) faces.insert(faces.end(), {2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData cells[2]{};
  cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
  cells[0].value.ptr = points.data();
  cells[1].value.ptr = norms.data();
  return KiPrimitiveCreateMesh(n, nullptr, sizes.data(), faces.data(), normals ? 2 : 1, ids, cells);
}

template <class T>
T Read(KtPrim p, KtNat32 id) {
  KtData cell{};
  T value{};
  if (KiPrimitiveGetProperty(p, id, &cell) == 0 && cell.value.ptr) std::memcpy(&value, cell.value.ptr, sizeof value);
  return value;
}

// Every vertex of the ring, mapped to world space by the primitive's transform.
std::vector<Point> WorldPoints(KtPrim p) {
  std::vector<Point> out;
  KtTransform t = KiPrimitiveGetTransform(p);
  KtVert first = Read<KtVert>(p, KI_PROP_PRIM_VERTS);
  for (KtVert v = first; v;) {
    KtData cell{}, next{};
    EXPECT_EQ(KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &cell), 0u);
    Point a, b;
    std::memcpy(a.data(), cell.value.ptr, sizeof a);
    if (t) KiTransformPoint(b.data(), a.data(), t), a = b;
    out.push_back(a);
    if (KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &next) != 0) break;
    std::memcpy(&v, next.value.ptr, sizeof v);
    if (v == first) break;
  }
  return out;
}

// The polygons of the ring, walked with the polygon alone (as scan-line renderers do).
KtNat32 CountPolygonsAlone(KtPrim p) {
  KtNat32 n = 0;
  KtPoly first = Read<KtPoly>(p, KI_PROP_PRIM_POLYS);
  for (KtPoly poly = first; poly;) {
    KtData next{};
    if (KiPolygonGetProperty(nullptr, poly, KI_PROP_POLY_NEXT, &next) != 0 || !next.value.ptr) break;
    ++n;
    std::memcpy(&poly, next.value.ptr, sizeof poly);
    if (poly == first) break;
  }
  return n;
}

std::vector<KtPrim> Held(velum::PrimList &list) {
  std::vector<KtPrim> out;
  for (velum::Prim *p = list.GetFirst(); p; p = list.GetNext()) out.push_back(p->GetPrim());
  return out;
}

class PrimsTest : public SessionLayerTest {};

TEST_F(PrimsTest, EmptyWrappersAnswerTheirStatusesAndFullOnesDoTheWork) {
  velum::Prim empty, full(Strip(2, 0));
  velum::Transform identity;
  KtEntity entity = KiEntityCreateMaterial("m", nullptr);
  ASSERT_NE(entity, nullptr);
  velum::MaterialImpl material(entity);
  float box[6];
  struct Case {
    const char *what;
    KtStatus empty;
    KtStatus (*call)(velum::Prim &, const velum::Transform &, velum::Material &, float *);
  } cases[] = {
      {"GetVisibility", 1, [](velum::Prim &p, const velum::Transform &, velum::Material &, float *) {
         return KtStatus(p.GetVisibility());
       }},
      {"SetVisibility", VL_FAIL, [](velum::Prim &p, const velum::Transform &, velum::Material &, float *) {
         return p.SetVisibility(0);
       }},
      {"SetTransform", VL_FAIL, [](velum::Prim &p, const velum::Transform &t, velum::Material &, float *) {
         return p.SetTransform(&t);
       }},
      {"Reverse", VL_INVALID, [](velum::Prim &p, const velum::Transform &, velum::Material &, float *) {
         return p.Reverse();
       }},
      {"ReverseNormals", VL_INVALID, [](velum::Prim &p, const velum::Transform &, velum::Material &, float *) {
         return p.ReverseNormals();
       }},
      {"GetBounds", VL_INVALID, [](velum::Prim &p, const velum::Transform &, velum::Material &, float *b) {
         return p.GetBounds(b);
       }},
      {"SetShadowProps", VL_INVALID, [](velum::Prim &p, const velum::Transform &, velum::Material &, float *) {
         return p.SetShadowProps(0, 0);
       }},
      {"SetMaterial", VL_INVALID, [](velum::Prim &p, const velum::Transform &, velum::Material &m, float *) {
         return p.SetMaterial(&m);
       }},
      {"SetSidedness", VL_INVALID, [](velum::Prim &p, const velum::Transform &, velum::Material &, float *) {
         return p.SetSidedness(1);
       }},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(empty, identity, material, box), c.empty) << c.what;
    const KtStatus done = c.call(full, identity, material, box);
    // Shadow settings answer failure although both were applied, as front ends expect.
    const KtStatus expected = std::strcmp(c.what, "SetShadowProps") == 0 ? VL_INVALID
                              : std::strcmp(c.what, "GetVisibility") == 0 ? 1 : 0;
    EXPECT_EQ(done, expected) << c.what;
  }
  KtPrim p = full.GetPrim();
  EXPECT_EQ(full.GetVisibility(), 0);  // SetVisibility(0) took
  EXPECT_EQ(KiPrimitiveGetShadowCast(p), 0);
  EXPECT_EQ(KiPrimitiveGetShadowReceive(p), 0);
  EXPECT_EQ(KiPrimitiveGetSidedness(p), 1);
  EXPECT_EQ(KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_MATERIAL), entity);
  EXPECT_EQ(KiPrimitiveGetTransform(p) != nullptr, true);
  EXPECT_EQ(full.SetTransform(nullptr), VL_FAIL);
  EXPECT_EQ(full.SetMaterial(nullptr), VL_INVALID);
  EXPECT_EQ(full == empty, false);
  velum::Prim alias(p, 0);
  EXPECT_TRUE(full == alias);
}

TEST_F(PrimsTest, ListsWalkNewestFirstTransferReversedAndClearAsAsked) {
  KtPrim a = Strip(1, 0), b = Strip(1, 1), c = Strip(1, 2), d = Strip(1, 3);
  velum::PrimList mine, other;
  EXPECT_EQ(mine.Transfer(nullptr), VL_INVALID);
  mine.AddPrim(new velum::Prim(a));
  mine.AddPrim(new velum::Prim(b));
  other.AddPrim(new velum::Prim(c));
  other.AddPrim(new velum::Prim(d));
  EXPECT_EQ(Held(mine), (std::vector<KtPrim>{b, a}));
  ASSERT_NE(mine.GetFirst(), nullptr);
  EXPECT_EQ(mine.Transfer(&other), VL_OK);
  EXPECT_EQ(mine.GetNext(), nullptr);  // the walk was reset
  EXPECT_EQ(other.GetFirst(), nullptr);
  // Taken from other's head (d, then c), each put at the head.
  EXPECT_EQ(Held(mine), (std::vector<KtPrim>{c, d, b, a}));
  mine.Clear(0);
  EXPECT_EQ(mine.Length(), 0u);
  for (KtPrim p : {a, b, c, d}) EXPECT_TRUE(KvPrimitiveIsLive(p));
  mine.AddPrim(new velum::Prim(a));
  mine.SetDestroyPrims(0);
  mine.Clear(1);
  EXPECT_TRUE(KvPrimitiveIsLive(a));
  mine.SetDestroyPrims(1);
  mine.AddPrim(new velum::Prim(a));
  mine.AddPrim(new velum::Prim(b));
  mine.Clear(1);
  EXPECT_FALSE(KvPrimitiveIsLive(a));
  EXPECT_FALSE(KvPrimitiveIsLive(b));
  other.AddPrim(new velum::Prim(c));
  other.AddPrim(new velum::Prim(d));
}  // other's destructor destroys c and d (a leak under the sanitizers otherwise)

TEST_F(PrimsTest, BoundsAreTheWorldUnionOrTheEmptyBox) {
  velum::PrimList list;
  float box[6] = {};
  EXPECT_EQ(list.GetBounds(box), VL_INVALID);
  const float empty[6] = {1e20f, -1e20f, 1e20f, -1e20f, 1e20f, -1e20f};
  EXPECT_EQ(std::vector<float>(box, box + 6), std::vector<float>(empty, empty + 6));
  // Strip of 2 at z 0 (0..2, 0..1, 0) and strip of 1 at z 1 moved by (5, -3, 2).
  velum::Prim *moved = new velum::Prim(Strip(1, 1));
  double m[4][4];
  velum::MatrixSetIdentity(m);
  m[3][0] = 5, m[3][1] = -3, m[3][2] = 2;  // points are rows: the translation is the last row
  velum::Transform shift(m);
  float p[3] = {1, 1, 1}, q[3];
  ASSERT_EQ(shift.transformPoint(q, p), 0u);
  ASSERT_EQ(std::vector<float>(q, q + 3), (std::vector<float>{6, -2, 3}));
  ASSERT_EQ(moved->SetTransform(&shift), 0u);
  ASSERT_EQ(moved->GetBounds(box), 0u);
  EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{5, 6, -3, -2, 3, 3}));
  list.AddPrim(new velum::Prim(Strip(2, 0)));
  list.AddPrim(new velum::Prim);  // no bounds: left out of the union
  list.AddPrim(moved);
  EXPECT_EQ(list.GetBounds(box), VL_INVALID);
  EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{0, 6, -3, 1, 0, 3}));
}

TEST_F(PrimsTest, ReversingNormalsFlipsTheirSignBits) {
  velum::Prim prim(Strip(1, 0, true));
  ASSERT_EQ(prim.ReverseNormals(), 0u);
  KtVert first = Read<KtVert>(prim.GetPrim(), KI_PROP_PRIM_VERTS);
  int seen = 0;
  for (KtVert v = first; v;) {
    KtData n{}, next{};
    ASSERT_EQ(KiVertexGetProperty(prim.GetPrim(), v, KI_PROP_VERT_NORMAL, &n), 0u);
    const float *f = static_cast<const float *>(n.value.ptr);
    EXPECT_TRUE(std::signbit(f[0]) && f[0] == 0 && std::signbit(f[1]) && f[1] == 0 && f[2] == -1) << seen;
    ++seen;
    KiVertexGetProperty(prim.GetPrim(), v, KI_PROP_VERT_NEXT, &next);
    std::memcpy(&v, next.value.ptr, sizeof v);
    if (v == first) break;
  }
  EXPECT_EQ(seen, 4);
}

TEST_F(PrimsTest, TransformsMapAndTellMirrors) {
  double mirror[4][4], scale[4][4], out[4][4], zero[4][4] = {};
  velum::MatrixSetIdentity(mirror);
  velum::MatrixSetIdentity(scale);
  mirror[0][0] = -1;
  scale[1][1] = 3;
  velum::Transform flips(mirror), plain, none(zero);
  EXPECT_EQ(flips.IsReflective(), 1);
  EXPECT_EQ(plain.IsReflective(), 0);
  EXPECT_EQ(none.GetTransform(), nullptr);  // a singular matrix is refused
  EXPECT_EQ(none.IsReflective(), 0);
  float a[3] = {1, 2, 3}, b[3], n[3] = {1, 0, 0};
  EXPECT_EQ(none.transformPoint(b, a), VL_INVALID);
  EXPECT_EQ(none.TransformVector(b, a), VL_INVALID);
  EXPECT_EQ(none.TransformNormal(b, a, n), VL_INVALID);
  velum::MatrixMultiply(out, mirror, scale);
  velum::Transform both(out);
  ASSERT_EQ(both.TransformVector(b, a), 0u);
  EXPECT_EQ(std::vector<float>(b, b + 3), (std::vector<float>{-1, 6, 3}));
  ASSERT_EQ(both.TransformNormal(b, a, n), 0u);
  EXPECT_FLOAT_EQ(b[0], -1);
  EXPECT_FLOAT_EQ(b[1], 0);
  EXPECT_EQ(both.IsReflective(), 1);
}

// Polygon and vertex counts of a merged chain, against walking its rings.
void ExpectCounts(KtPrim p, KtNat32 polygons) {
  EXPECT_EQ(Read<KtNat32>(p, KI_PROP_PRIM_NPOLYS), polygons);
  EXPECT_EQ(CountPolygonsAlone(p), polygons);
  EXPECT_EQ(Read<KtNat32>(p, KI_PROP_PRIM_NVERTS), KtNat32(WorldPoints(p).size()));
}

TEST_F(PrimsTest, MergingJoinsChainsUpToTheLimit) {
  // Walk order 8, 5, 4 (added oldest first): 5 joins 8 (13), 4 starts anew as 13 > 10.
  KtPrim eight = Strip(8, 0), five = Strip(5, 1), four = Strip(4, 2);
  std::vector<Point> before;
  for (KtPrim p : {eight, five, four})
    for (const Point &q : WorldPoints(p)) before.push_back(q);
  velum::PrimList list;
  for (KtPrim p : {four, five, eight}) list.AddPrim(new velum::Prim(p));
  list.AddPrim(new velum::Prim);  // an empty wrapper at the head is passed over
  ASSERT_EQ(list.MergeMeshes(10), 0u);
  // The kept ones come back at the head in the order kept.
  ASSERT_EQ(Held(list), (std::vector<KtPrim>{four, eight}));
  ExpectCounts(eight, 13);
  ExpectCounts(four, 4);
  EXPECT_EQ(Read<KtNat32>(five, KI_PROP_PRIM_NPOLYS), 0u);
  EXPECT_NE(KiPrimitiveGetFlags(eight) & KI_PRIM_FLAG_MARKED, 0u);
  EXPECT_EQ(KiPrimitiveGetFlags(five) & KI_PRIM_FLAG_MARKED, 0u);
  // The emptied primitive goes; the polygons it gave name their new primitive.
  ASSERT_EQ(KiPrimitiveDestroy(five), 0u);
  EXPECT_EQ(CountPolygonsAlone(eight), 13u);
  std::vector<Point> after;
  for (KtPrim p : {eight, four})
    for (const Point &q : WorldPoints(p)) after.push_back(q);
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  float box[6];
  velum::Prim(eight, 0).GetBounds(box);
  EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{0, 8, 0, 1, 0, 1}));
}

TEST_F(PrimsTest, MergingKeepsOtherLayoutsPlacesAndNonCastersApart) {
  // Walk order: base, moved elsewhere, other layout, non-caster, joinable, two-sided, empty.
  KtPrim base = Strip(3, 0), normals = Strip(2, 1, true), moved = Strip(2, 2), dark = Strip(2, 3),
         late = Strip(1, 4), twoSided = Strip(2, 5), none = KiPrimitiveCreate(KiPrimitiveGetContents(base), 3);
  KiPrimitiveSetShadowCast(dark, 0);
  KiPrimitiveSetSidedness(twoSided, 1);
  double m[4][4];
  velum::MatrixSetIdentity(m);
  m[3][2] = 7;
  velum::Transform shift(m);
  m[3][2] = -1;
  velum::Transform own(m);  // base gets a transform too, so that only the places differ
  KiPrimitiveSetTransform(moved, shift.GetTransform());
  KiPrimitiveSetTransform(base, own.GetTransform());
  ASSERT_EQ(KiPrimitiveGetContents(moved), KiPrimitiveGetContents(base));
  const std::vector<Point> normalsBefore = WorldPoints(normals), movedBefore = WorldPoints(moved);
  velum::PrimList list;
  for (KtPrim p : {none, twoSided, late, dark, normals, moved, base}) list.AddPrim(new velum::Prim(p));
  ASSERT_EQ(list.MergeMeshes(0), 0u);
  // A joinable caster after the non-caster starts a chain of its own, as 0 means 9999999.
  EXPECT_EQ(Held(list), (std::vector<KtPrim>{twoSided, late, dark, normals, moved, base}));
  ExpectCounts(base, 3);
  ExpectCounts(normals, 2);
  ExpectCounts(moved, 2);
  ExpectCounts(dark, 2);
  EXPECT_EQ(WorldPoints(normals), normalsBefore);
  EXPECT_EQ(WorldPoints(moved), movedBefore);
  EXPECT_TRUE(KvPrimitiveIsLive(none));  // neither joined nor kept: the caller's to destroy
  EXPECT_EQ(KiPrimitiveDestroy(none), 0u);
}

// Edge records name polygons of their own primitive: meshes with edges are never joined.
TEST_F(PrimsTest, JoiningRefusesPrimitivesWithEdgesAndBadPairs) {
  const KtNat32 ids[] = {KI_PROP_PRIM_EDGES, KI_PROP_PRIM_NEDGES, KI_PROP_POLY_EDGES, KI_PROP_EDGE_NEXT,
                         KI_PROP_EDGE_VREFS, KI_PROP_EDGE_POLYS};
  KtPrim a = Strip(2, 0), b = Strip(2, 1);
  for (KtPrim p : {a, b}) {
    ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), KtNat32(std::size(ids)), ids)), 0u);
    ASSERT_EQ(KiPrimitiveResetProperty(p, KI_PROP_PRIM_EDGES), 0u);
    ASSERT_NE(Read<KtEdge>(p, KI_PROP_PRIM_EDGES), nullptr);
  }
  ASSERT_EQ(KiPrimitiveGetContents(a), KiPrimitiveGetContents(b));
  EXPECT_EQ(KvPrimitiveJoin(a, b), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(KvPrimitiveJoin(a, a), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(KvPrimitiveJoin(a, nullptr), KtStatus(KI_STATUS_BAD_ARGUMENT));
  velum::PrimList list;
  list.AddPrim(new velum::Prim(b));
  list.AddPrim(new velum::Prim(a));
  ASSERT_EQ(list.MergeMeshes(0), 0u);
  EXPECT_EQ(Held(list), (std::vector<KtPrim>{b, a}));
  ExpectCounts(a, 2);
  ExpectCounts(b, 2);
}

}  // namespace
}  // namespace velum_test
