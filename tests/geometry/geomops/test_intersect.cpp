// Edge loops and intersection: a keyholed square's loops (its bridge gone,
// its hole a loop of its own) and its re-formed ring; squares cut along
// their common line; a box through a plane leaving a hole and an island;
// the execute's empty-input answer; sides of no length collapsed and a
// spike welded away; a hole no bridge reaches failing its polygon without
// touching it. Areas are closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "geometry/geomops/kept_prims.h"
#include "geometry/geomops/mesh_shapes.h"
#include "geometry/poly/poly_fixture.h"
#include "ki/control.h"
#include "ki/geomops.h"
#include "ki/geomops_ids.h"
#include "ki/geomops_intersect.h"
#include "ki/geomops_utils.h"
#include "ki/system_ids.h"
#include "ki/transform.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"
#include "support/sanitizers.h"

namespace {

using namespace velum_test;

class Intersection : public KeptPrimsTest {
 protected:
  void TearDown() override {
    for (KtPrimRef r : lists_) KiPrimitiveReferenceDestroy(r, 0);
    KeptPrimsTest::TearDown();
  }
  KtPrimRef List(std::initializer_list<KtPrim> ps) {
    KtPrimRef list = nullptr;
    for (KtPrim p : ps) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    lists_.push_back(list);
    return list;
  }
  std::vector<KtPrimRef> lists_;
};

void SetBool(KtNat32 id, bool on) {
  KtData c = kv_cell_boolean(on);
  ASSERT_EQ(KiControlSet(id, &c), 0u);
}

KtEdgeLoop *LoopsOf(KtPrim p, KtPoly q) {
  KtData c{};
  KiPolygonGetProperty(p, q, KI_PROP_POLY_D0_DATA, &c);
  return c.value.ptr ? *static_cast<KtEdgeLoop **>(c.value.ptr) : nullptr;
}

std::vector<KtEdgeLoop *> Ring(KtEdgeLoop *first) {
  std::vector<KtEdgeLoop *> out;
  for (KtEdgeLoop *l = first; l && out.size() < 100; l = l->next) {
    out.push_back(l);
    if (l->next == first) break;
  }
  return out;
}

size_t Uses(const KtEdgeLoop *l) {
  size_t n = 0;
  for (const KtEdgeUse *u = l->uses; u && n < 1000; u = u->next)
    if (++n, u->next == l->uses) break;
  return n;
}

// Shoelace area of a polygon's corner ring in the plane z = const (or x = const).
double Area(KtPrim p, KtPoly q, int u, int v) {
  const auto c = Corners(p, q);
  double a = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const Point s = World(p, c[i]), e = World(p, c[(i + 1) % c.size()]);
    a += double(s[u]) * e[v] - double(e[u]) * s[v];
  }
  return std::fabs(a) / 2;
}

double TotalArea(KtPrim p, int u, int v) {
  double a = 0;
  for (KtPoly q : Polygons(p)) a += Area(p, q, u, v);
  return a;
}

// A 4 x 4 square with a 2 x 2 clockwise hole, as one ring with a doubled bridge.
KtPrim Keyholed() {
  return Polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0},
                  {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}, {1, 1, 0}});
}

TEST_F(Intersection, AKeyholeBecomesABoundaryAndAHoleAndIsBridgedBackToItsNearestCorners) {
  KtPrim p = Keep(Keyholed());
  ASSERT_EQ(kv_go_init_contents(p), 0u);
  const size_t edges_before = EdgeRing(p).size();
  ASSERT_EQ(kv_go_prim_create_loops(p), 0u);
  const auto polys = Polygons(p);
  ASSERT_EQ(polys.size(), 1u);
  const auto loops = Ring(LoopsOf(p, polys[0]));
  ASSERT_EQ(loops.size(), 2u);
  std::map<int, size_t> kinds;
  for (KtEdgeLoop *l : loops) kinds[l->kind] = Uses(l);
  EXPECT_EQ(kinds, (std::map<int, size_t>{{KI_LOOP_BOUNDARY, 4}, {KI_LOOP_HOLE, 4}}));
  EXPECT_EQ(EdgeRing(p).size(), edges_before - 2);  // both halves of the bridge are gone

  ASSERT_EQ(kv_go_prim_destroy_loops(p), 0u);
  EXPECT_EQ(LoopsOf(p, polys[0]), nullptr);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_HOLES);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_POLYGON);
  const auto corners = Corners(p, polys[0]);
  ASSERT_EQ(corners.size(), 10u);
  EXPECT_NEAR(Area(p, polys[0], 0, 1), 12.0, 1e-5);
  // The new bridge joins a corner of the square to its nearest hole corner.
  std::map<std::pair<float, float>, int> seen;
  for (KtVert v : corners) ++seen[{World(p, v)[0], World(p, v)[1]}];
  std::vector<std::pair<float, float>> twice;
  for (auto &[pt, n] : seen)
    if (n == 2) twice.push_back(pt);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_NEAR(std::hypot(twice[0].first - twice[1].first, twice[0].second - twice[1].second), std::sqrt(2.0), 1e-6);
}

// A 10 x 10 square; a U-shaped hole opening upwards round a small hole in
// its middle, which no corner of the square sees (its lower corner also
// on the square's diagonal, through two corners of the U).
TEST_F(Intersection, AHoleHiddenInsideAnotherIsBridgedThroughIt) {
  for (const auto &[x0, y0] : {std::pair{4.6f, 4.8f}, std::pair{4.5f, 4.5f}}) {
    const float x1 = x0 + 0.8f, y1 = y0 + 0.8f;
    KtPrim p = Keep(Polygon({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {3, 3, 0}, {3, 7, 0},
                             {4, 7, 0}, {4, 4, 0}, {6, 4, 0}, {6, 7, 0}, {7, 7, 0}, {7, 3, 0}, {3, 3, 0},
                             {0, 0, 0}, {x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}, {x0, y0, 0}}));
    ASSERT_EQ(kv_go_init_contents(p), 0u);
    ASSERT_EQ(kv_go_prim_create_loops(p), 0u);
    ASSERT_EQ(Ring(LoopsOf(p, Polygons(p)[0])).size(), 3u);
    ASSERT_EQ(kv_go_prim_destroy_loops(p), 0u);
    const KtPoly q = Polygons(p)[0];
    EXPECT_EQ(Corners(p, q).size(), 20u);
    EXPECT_NEAR(Area(p, q, 0, 1), 100.0 - 10.0 - 0.64, 1e-4);
    // Corners met twice are the bridges' ends: one of the square, two of the U, one of the small hole.
    std::map<std::pair<float, float>, int> seen;
    for (KtVert v : Corners(p, q)) ++seen[{World(p, v)[0], World(p, v)[1]}];
    int square = 0, u = 0, inner = 0;
    for (auto &[pt, n] : seen) {
      EXPECT_LE(n, 2) << pt.first << " " << pt.second;
      if (n != 2) continue;
      const float x = pt.first;
      (x == 0 || x == 10 ? square : x == x0 || x == x1 ? inner : u) += 1;
    }
    EXPECT_EQ(square, 1) << x0;
    EXPECT_EQ(u, 2) << x0;
    EXPECT_EQ(inner, 1) << x0;
  }
}

TEST_F(Intersection, APolygonLeftOutForLoopsAlongOneLineStaysAPolygon) {
  // A hole whose lower side runs along the square's: the loops touch, and
  // the primitive is left out of the cut.
  KtPrim p = Keep(Polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 2, 0},
                           {3, 2, 0}, {3, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 4, 0}}));
  KtPrim wall = Keep(Polygon({{2, -1, -1}, {2, 5, -1}, {2, 5, 1}, {2, -1, 1}}));
  ASSERT_EQ(KiPrimitiveReferenceIntersect(List({p}), List({wall})), 0u);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_POLYGON);
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & (KI_PRIM_FLAG_MARKED | KI_PRIM_FLAG_VISITED));
  ASSERT_EQ(Polygons(p).size(), 1u);
  EXPECT_EQ(Corners(p, Polygons(p)[0]).size(), 10u);
}

// Two 2 x 2 squares crossing at right angles through their middles.
struct Crossing {
  KtPrim flat, upright;
};

class SquaresCrossing : public Intersection {
 protected:
  Crossing Make() {
    return {Keep(Polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}})),
            Keep(Polygon({{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}}))};
  }
};

TEST_F(SquaresCrossing, BothAreSplitAlongTheirCommonLineWhenEdgesGoToBoth) {
  SetBool(KI_CONTROL_GEOMOPS_EDGES_TO_BOTH, true);
  const Crossing c = Make();
  ASSERT_EQ(KiPrimitiveReferenceIntersect(List({c.flat}), List({c.upright})), 0u);
  for (auto [p, u, v] : {std::tuple{c.flat, 0, 1}, std::tuple{c.upright, 1, 2}}) {
    const auto polys = Polygons(p);
    ASSERT_EQ(polys.size(), 2u);
    for (KtPoly q : polys) {
      EXPECT_NEAR(Area(p, q, u, v), 2.0, 1e-5);
      EXPECT_EQ(Corners(p, q).size(), 4u);  // the crossed sides split at the line
      EXPECT_EQ(LoopsOf(p, q), nullptr);
    }
    EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_MESH);
    EXPECT_FALSE(KiPrimitiveGetFlags(p) & (KI_PRIM_FLAG_VISITED | KI_PRIM_FLAG_MARKED));
    EXPECT_TRUE(KiPrimitiveGetInternalFlags(p) & 1u);
  }
}

TEST_F(SquaresCrossing, OnlyTheFirstListIsCutByDefaultAndAFinishedPrimitiveIsLeftAlone) {
  const Crossing c = Make();
  ASSERT_EQ(KiPrimitiveReferenceIntersect(List({c.flat}), List({c.upright})), 0u);
  EXPECT_EQ(Polygons(c.flat).size(), 2u);
  EXPECT_EQ(Polygons(c.upright).size(), 1u);
  EXPECT_NEAR(TotalArea(c.flat, 0, 1), 4.0, 1e-5);
  EXPECT_NEAR(TotalArea(c.upright, 1, 2), 4.0, 1e-5);
  // Both now carry the finished flag: a second pass changes nothing.
  ASSERT_EQ(KiPrimitiveReferenceIntersect(List({c.flat}), List({c.upright})), 0u);
  EXPECT_EQ(Polygons(c.flat).size(), 2u);
}

TEST_F(SquaresCrossing, PlainInsertionAddsTheEdgeBetweenFreeVerticesAndLeavesThePolygon) {
  SetBool(KI_CONTROL_GEOMOPS_NO_SPLIT, true);
  const Crossing c = Make();
  ASSERT_EQ(KiPrimitiveReferenceIntersect(List({c.flat}), List({c.upright})), 0u);
  ASSERT_EQ(Polygons(c.flat).size(), 1u);
  EXPECT_EQ(Corners(c.flat, Polygons(c.flat)[0]).size(), 4u);  // the crossed sides are not split
  EXPECT_EQ(EdgeRing(c.flat).size(), 5u);  // its four sides and the new edge
  EXPECT_EQ(Vertices(c.flat).size(), 6u);  // the new edge's two free ends
}

TEST_F(Intersection, ABoxThroughAPlaneLeavesAHoleAndAnIsland) {
  KtPrim plane = Keep(Polygon({{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}}));
  std::vector<Point> pts = CubePoints();
  for (Point &q : pts) q = {q[0] - 0.5f, q[1] - 0.5f, q[2] - 0.5f};
  KtPrim box = Keep(Mesh(pts, std::vector<KtNat32>(6, 4), kCubeFaces));
  ASSERT_EQ(KiPrimitiveReferenceIntersect(List({plane}), List({box})), 0u);
  const auto polys = Polygons(plane);
  ASSERT_EQ(polys.size(), 2u);
  std::vector<double> areas;
  for (KtPoly q : polys) areas.push_back(Area(plane, q, 0, 1));
  std::sort(areas.begin(), areas.end());
  EXPECT_NEAR(areas[0], 1.0, 1e-5);   // the island inside the box
  EXPECT_NEAR(areas[1], 15.0, 1e-5);  // the plane round it, bridged to its hole
  EXPECT_TRUE(KiPrimitiveGetFlags(plane) & KI_PRIM_FLAG_HOLES);
  EXPECT_EQ(Polygons(box).size(), 6u);  // the second list is not cut
}

TEST_F(Intersection, NothingToIntersectIsAWarning) {
  KtPrim line = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
  KiPrimitiveSetFlags(line, (KiPrimitiveGetFlags(line) & ~0xFu) | KI_PRIM_KIND_LINE);
  KtPrim square = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  EXPECT_EQ(KiPrimitiveReferenceIntersect(List({line}), List({square})), 16u);
  KtGeometryState state = KiGeometryStateGet();
  ASSERT_EQ(KiGeometryStateSetInputList(state, List({square})), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_GEOMOPS_INTERPENETRATE), 16u);  // one primitive, no self-intersection
  ASSERT_EQ(KiGeometryStateSetInputList(state, nullptr), 0u);
}

TEST_F(SquaresCrossing, InterpenetrationCutsTheFirstOfTheList) {
  const Crossing c = Make();
  KtGeometryState state = KiGeometryStateGet();
  ASSERT_EQ(KiGeometryStateSetInputList(state, List({c.upright, c.flat})), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_GEOMOPS_INTERPENETRATE), 0u);
  ASSERT_EQ(KiGeometryStateSetInputList(state, nullptr), 0u);
  EXPECT_EQ(Polygons(c.upright).size(), 2u);
  EXPECT_EQ(Polygons(c.flat).size(), 1u);
  EXPECT_NEAR(TotalArea(c.upright, 1, 2), 4.0, 1e-5);
}

double MeshArea(KtPrim p) {
  double a = 0;
  for (KtPoly q : Polygons(p)) a += KiPolygonEvaluateArea(p, q);
  return a;
}

TEST_F(Intersection, MeshesThroughEachOtherKeepTheirArea) {
  SetBool(KI_CONTROL_GEOMOPS_EDGES_TO_BOTH, true);
  KtPrim s = Keep(UvSphere(0.8, 2.0, 0.1, 0.05, 12).Primitive()), t = Keep(Torus(2.0, 0.5, 16).Primitive());
  const double sa = MeshArea(s), ta = MeshArea(t);
  const size_t sn = Polygons(s).size(), tn = Polygons(t).size();
  ASSERT_EQ(KiPrimitiveReferenceIntersect(List({s}), List({t})), 0u);
  EXPECT_GT(Polygons(s).size(), sn);
  EXPECT_GT(Polygons(t).size(), tn);
  EXPECT_NEAR(MeshArea(s), sa, 1e-4 * sa);
  EXPECT_NEAR(MeshArea(t), ta, 1e-4 * ta);
  EXPECT_FALSE((KiPrimitiveGetFlags(s) | KiPrimitiveGetFlags(t)) & KI_PRIM_FLAG_MARKED);
}

TEST_F(SquaresCrossing, APieceShorterThanTheMinimumLengthAddsNoEdge) {
  KtData ten = kv_cell_float(10);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_MIN_EDGE_LENGTH, &ten), 0u);
  const Crossing c = Make();
  ASSERT_EQ(KiPrimitiveReferenceIntersect(List({c.flat}), List({c.upright})), 0u);
  ASSERT_EQ(Polygons(c.flat).size(), 1u);
  // The crossed sides are still split where the line leaves the square.
  EXPECT_EQ(Corners(c.flat, Polygons(c.flat)[0]).size(), 6u);
  EXPECT_NEAR(TotalArea(c.flat, 0, 1), 4.0, 1e-5);
}

TEST_F(Intersection, SelfIntersectionCutsAMeshOfTwoShapesAndKeepsItsArea) {
  SetBool(KI_CONTROL_GEOMOPS_SELF_INTERSECT, true);
  SetBool(KI_CONTROL_GEOMOPS_EDGES_TO_BOTH, true);
  TriMesh both = UvSphere(0.8, 2.0, 0.1, 0.05, 12);
  const TriMesh torus = Torus(2.0, 0.5, 16);
  const KtNat32 base = KtNat32(both.points.size());
  both.points.insert(both.points.end(), torus.points.begin(), torus.points.end());
  for (KtNat32 c : torus.corners) both.corners.push_back(base + c);
  KtPrim m = Keep(both.Primitive());
  const double area = MeshArea(m);
  KtGeometryState state = KiGeometryStateGet();
  ASSERT_EQ(KiGeometryStateSetInputList(state, List({m})), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_GEOMOPS_INTERPENETRATE), 0u);
  ASSERT_EQ(KiGeometryStateSetInputList(state, nullptr), 0u);
  EXPECT_GT(Polygons(m).size(), both.triangles());
  EXPECT_NEAR(MeshArea(m), area, 1e-4 * area);
}

TEST_F(Intersection, SelfIntersectionCutsThePolygonsOfOnePrimitive) {
  SetBool(KI_CONTROL_GEOMOPS_SELF_INTERSECT, true);
  SetBool(KI_CONTROL_GEOMOPS_EDGES_TO_BOTH, true);
  KtPrim m = Keep(Mesh({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}},
                       {4, 4}, {0, 1, 2, 3, 4, 5, 6, 7}));
  KtGeometryState state = KiGeometryStateGet();
  ASSERT_EQ(KiGeometryStateSetInputList(state, List({m})), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_GEOMOPS_INTERPENETRATE), 0u);
  ASSERT_EQ(KiGeometryStateSetInputList(state, nullptr), 0u);
  const auto polys = Polygons(m);
  ASSERT_EQ(polys.size(), 4u);
  for (KtPoly q : polys) EXPECT_NEAR(KiPolygonEvaluateArea(m, q), 2.0, 1e-5);
}

// An interrupt that arrives as the operation starts: the system's status word says so.
KtStatus InterruptAtStart(KtNat32 progress, KtData *) {
  if (progress != KI_PROGRESS_GEOMOPS_BEGIN) return 0;
  KtData word = kv_cell(KI_TYPE_NULL);
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0) *static_cast<KtNat32 *>(word.value.ptr) |= 0x40u;
  return 0;
}

TEST_F(SquaresCrossing, AnInterruptWhileBoundsAreMadeIsReportedAndCutsNothing) {
  const Crossing c = Make();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&InterruptAtStart)), 0u);
  KtData on = kv_cell_boolean(true), all = kv_cell_word(KI_TYPE_BITFIELD, 0xFEu);
  ASSERT_EQ(KiProgressControlSet(0, KI_PROGRESS_CONTROL_ENABLED, &on), 0u);
  ASSERT_EQ(KiProgressControlSet(0, KI_PROGRESS_CONTROL_MASK, &all), 0u);
  const KtStatus status = KiPrimitiveReferenceIntersect(List({c.flat}), List({c.upright}));
  KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, nullptr);
  EXPECT_EQ(status, 64u);  // never 0, as if all were done
  KtData word = kv_cell(KI_TYPE_NULL);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word), 0u);
  EXPECT_TRUE(*static_cast<KtNat32 *>(word.value.ptr) & 0x40u);
  *static_cast<KtNat32 *>(word.value.ptr) &= ~0x40u;
  EXPECT_EQ(Polygons(c.flat).size(), 1u);
  EXPECT_FALSE(KiPrimitiveGetInternalFlags(c.flat) & 1u);
}

TEST_F(SquaresCrossing, ATransformedSquareIsCutWhereItIsAndKeepsItsOwnSpace) {
  SetBool(KI_CONTROL_GEOMOPS_EDGES_TO_BOTH, true);
  KtPrim flat = Keep(Polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}));
  KtPrim moved = Keep(Polygon({{5, -1, -1}, {5, 1, -1}, {5, 1, 1}, {5, -1, 1}}));  // x = 0 once moved
  KtTransform shift = KiTransformCreate();
  const KtDouble back[3] = {-5, 0, 0};
  ASSERT_EQ(KiTransformTranslate(shift, back), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(moved, shift), 0u);
  KiTransformDestroy(shift);
  ASSERT_TRUE(KiPrimitiveGetFlags(moved) & KI_PRIM_FLAG_TRANSFORMED);
  ASSERT_EQ(KiPrimitiveReferenceIntersect(List({flat}), List({moved})), 0u);
  ASSERT_EQ(Polygons(flat).size(), 2u);
  for (KtPoly q : Polygons(flat)) EXPECT_NEAR(Area(flat, q, 0, 1), 2.0, 1e-5);
  ASSERT_EQ(Polygons(moved).size(), 2u);
  for (KtVert v : Vertices(moved)) EXPECT_NEAR(World(moved, v)[0], 5.0f, 1e-5);
  for (KtPoly q : Polygons(moved)) EXPECT_NEAR(Area(moved, q, 1, 2), 2.0, 1e-5);
}

// Separate random triangles in the unit cube, as one mesh.
KtPrim Soup(unsigned seed, int n) {
  std::vector<Point> pts;
  std::vector<KtNat32> idx;
  unsigned x = seed;
  auto next = [&] { return (x = x * 1664525u + 1013904223u) / 4294967296.0f; };
  for (int i = 0; i < 3 * n; ++i) pts.push_back({next(), next(), next()}), idx.push_back(KtNat32(i));
  return Mesh(pts, std::vector<KtNat32>(n, 3), idx);
}

TEST_F(Intersection, RandomTriangleSoupsKeepTheirAreaWhereverTheyAreCut) {
  SetBool(KI_CONTROL_GEOMOPS_EDGES_TO_BOTH, true);
  // The sanitizers' run: a quarter of the seeds, and soups of 40, whose
  // triangles are still cut many times each (an eighth of the time).
  constexpr bool kSanitized = VELUM_TEST_ASAN || VELUM_TEST_TSAN;
  const unsigned seeds = kSanitized ? 3 : 12;
  const int soup = kSanitized ? 40 : 60;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    KtPrim a = Keep(Soup(seed, soup)), b = Keep(Soup(seed + 100, soup));
    const double aa = MeshArea(a), ba = MeshArea(b);
    const size_t an = Polygons(a).size();
    const KtStatus s = KiPrimitiveReferenceIntersect(List({a}), List({b}));
    EXPECT_FALSE(KI_FAILED(s)) << std::hex << s;
    EXPECT_GT(Polygons(a).size(), an) << seed;
    EXPECT_NEAR(MeshArea(a), aa, 1e-4 * aa) << seed;
    EXPECT_NEAR(MeshArea(b), ba, 1e-4 * ba) << seed;
  }
}

// A square cut by a wall at x = 0.3 (across it, or ending inside it at
// y = 0.5) and a wall across it at y = -0.2: the pieces' areas.
TEST_F(Intersection, TwoCutsSplitASquareIntoItsPieces) {
  const struct {
    float end;                   // of the first wall
    std::vector<double> areas;   // ascending
  } cases[] = {
      {2.0f, {0.7 * 0.8, 0.7 * 1.2, 1.3 * 0.8, 1.3 * 1.2}},
      {0.5f, {0.7 * 0.8, 1.3 * 0.8, 2 * 1.2}},  // above the full cut one piece, with a slit
  };
  for (const auto &c : cases) {
    KtPrim flat = Keep(Polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}));
    KtPrim walls = Keep(Mesh({{0.3f, -2, -1}, {0.3f, c.end, -1}, {0.3f, c.end, 1}, {0.3f, -2, 1},
                              {-2, -0.2f, -1}, {2, -0.2f, -1}, {2, -0.2f, 1}, {-2, -0.2f, 1}},
                             {4, 4}, {0, 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(KiPrimitiveReferenceIntersect(List({flat}), List({walls})), 0u);
    std::vector<double> areas;
    for (KtPoly q : Polygons(flat)) areas.push_back(Area(flat, q, 0, 1));
    std::sort(areas.begin(), areas.end());
    ASSERT_EQ(areas.size(), c.areas.size()) << c.end;
    for (size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], c.areas[i], 1e-5) << c.end;
  }
}

TEST_F(Intersection, CoplanarSquaresAreLeftAloneUnlessTheirEdgesAreToBeCutIn) {
  for (KtNat32 flags : {0u, 1u}) {
    KtData f = kv_cell_word(KI_TYPE_BITFIELD, flags);
    ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_COPLANAR_FLAGS, &f), 0u);
    KtPrim a = Keep(Polygon({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}));
    KtPrim b = Keep(Polygon({{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}}));
    ASSERT_EQ(KiPrimitiveReferenceIntersect(List({a}), List({b})), 0u);
    for (KtPrim p : {a, b}) {
      std::vector<double> areas;
      for (KtPoly q : Polygons(p)) areas.push_back(Area(p, q, 0, 1));
      std::sort(areas.begin(), areas.end());
      EXPECT_NEAR(TotalArea(p, 0, 1), 4.0, 1e-5);
      // Cut in: each splits into the shared unit square and the rest.
      EXPECT_EQ(areas, flags ? std::vector<double>({1.0, 3.0}) : std::vector<double>({4.0})) << flags;
    }
  }
}


// An edge's two ends, start first.
std::pair<KtVert, KtVert> Ends(KtPrim p, KtEdge e) {
  KtData r{};
  KiEdgeGetProperty(p, e, KI_PROP_EDGE_VREFS, &r);
  const KtVref v = *static_cast<KtVref *>(r.value.ptr);
  return {v->vertex, v->next->vertex};
}

bool Same(const Point &a, const Point &b) {
  return std::fabs(a[0] - b[0]) < 1e-6f && std::fabs(a[1] - b[1]) < 1e-6f && std::fabs(a[2] - b[2]) < 1e-6f;
}

// Sides that vanish: a side of no length (its ends 1e-9 apart) goes and its
// neighbours meet at one corner; a spike whose two sides run back over each
// other is welded away. Either way one boundary loop is left whose uses
// join end to start, none of them of no length, and the ring read back
// from it has that many corners and the closed-form area.
TEST_F(Intersection, SidesOfNoLengthCollapseAndASpikeIsWeldedAway) {
  const struct {
    const char *name;
    std::vector<Point> corners;
    size_t gone, uses;
    double area;
  } cases[] = {
      {"short side last", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 1e-9f, 0}}, 1, 4, 16},
      {"short side first", {{0, 1e-9f, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}}, 1, 4, 16},
      {"triangle", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {1e-9f, 0, 0}}, 1, 3, 8},
      {"spike", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 4, 0}, {2, 6, 0}, {2, 4, 0}, {0, 4, 0}}, 2, 5, 16},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtPrim p = Keep(Polygon(c.corners));
    ASSERT_EQ(kv_go_init_contents(p), 0u);
    const size_t edges = EdgeRing(p).size();
    ASSERT_EQ(edges, c.corners.size());
    ASSERT_EQ(kv_go_prim_create_loops(p), 0u);
    EXPECT_EQ(EdgeRing(p).size(), edges - c.gone);
    const KtPoly q = Polygons(p)[0];
    const auto loops = Ring(LoopsOf(p, q));
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0]->kind, KI_LOOP_BOUNDARY);
    ASSERT_EQ(Uses(loops[0]), c.uses);
    for (const KtEdgeUse *u = loops[0]->uses->next;; u = u->next) {
      auto [s, e] = Ends(p, u->edge);
      if (!(u->flags & KI_EDGE_USE_FORWARD)) std::swap(s, e);
      auto [ns, ne] = Ends(p, u->next->edge);
      EXPECT_EQ(u->next->flags & KI_EDGE_USE_FORWARD ? ns : ne, e);
      EXPECT_FALSE(Same(World(p, s), World(p, e)));
      if (u == loops[0]->uses) break;
    }

    ASSERT_EQ(kv_go_prim_destroy_loops(p), 0u);
    const auto corners = Corners(p, q);
    ASSERT_EQ(corners.size(), c.uses);
    for (size_t i = 0; i < corners.size(); ++i)
      EXPECT_FALSE(Same(World(p, corners[i]), World(p, corners[(i + 1) % corners.size()])));
    EXPECT_NEAR(Area(p, q, 0, 1), c.area, 1e-5);
    EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_POLYGON);
    EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_HOLES);
  }
}

// What a failed dissolve must leave alone: the edge ring and each edge's
// flags and corners, the polygons' flags and corner rings, and every loop's
// kind and uses.
using Snapshot = std::vector<std::vector<uintptr_t>>;
Snapshot Snap(KtPrim p) {
  Snapshot s;
  for (KtEdge e : EdgeRing(p)) {
    KtData f{}, r{};
    KiEdgeGetProperty(p, e, KI_PROP_EDGE_FLAGS, &f);
    KiEdgeGetProperty(p, e, KI_PROP_EDGE_VREFS, &r);
    const KtVref v = *static_cast<KtVref *>(r.value.ptr);
    s.push_back({uintptr_t(e), *static_cast<KtNat32 *>(f.value.ptr), uintptr_t(v->vertex), uintptr_t(v->next->vertex)});
  }
  for (KtPoly q : Polygons(p)) {
    KtData f{};
    KiPolygonGetProperty(p, q, KI_PROP_POLY_FLAGS, &f);
    s.push_back({uintptr_t(q), *static_cast<KtNat32 *>(f.value.ptr)});
    for (KtVert v : Corners(p, q)) s.back().push_back(uintptr_t(v));
    for (KtEdgeLoop *l : Ring(LoopsOf(p, q))) {
      s.push_back({uintptr_t(l), l->kind});
      for (const KtEdgeUse *u = l->uses->next;; u = u->next) {
        s.back().insert(s.back().end(), {uintptr_t(u), uintptr_t(u->edge), u->flags});
        if (u == l->uses) break;
      }
    }
  }
  return s;
}

// The keyholed square seen from below (its outer ring clockwise in x, y),
// its loop ring then entered at the hole and every boundary use marked as
// lying twice in the boundary: the dissolve joins the boundary to the hole,
// and each boundary corner admits a bridge only from outside the boundary,
// where no hole corner lies. No candidate, and no loop in the way to join
// first: the dissolve fails that polygon and returns instead of trying the
// same pair forever, and leaves it as it was. Put back, the loops dissolve.
TEST_F(Intersection, AHoleNoBridgeCanReachFailsItsPolygonAndLeavesItAlone) {
  KtPrim p = Keep(Polygon({{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}, {1, 1, 0},
                           {0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, {0, 0, 0}}));
  ASSERT_EQ(kv_go_init_contents(p), 0u);
  ASSERT_EQ(kv_go_prim_create_loops(p), 0u);
  const KtPoly q = Polygons(p)[0];
  const auto loops = Ring(LoopsOf(p, q));
  ASSERT_EQ(loops.size(), 2u);
  KtEdgeLoop *boundary = loops[0], *hole = loops[1];
  ASSERT_EQ(boundary->kind, KI_LOOP_BOUNDARY);
  ASSERT_EQ(hole->kind, KI_LOOP_HOLE);
  auto edit = [&](bool on) {
    for (KtEdgeUse *u = boundary->uses->next;; u = u->next) {
      u->flags = KtNat8(on ? u->flags | KI_EDGE_USE_DOUBLED : u->flags & ~KI_EDGE_USE_DOUBLED);
      if (u == boundary->uses) break;
    }
    KtData c{};
    KiPolygonGetProperty(p, q, KI_PROP_POLY_D0_DATA, &c);
    *static_cast<KtEdgeLoop **>(c.value.ptr) = on ? hole : boundary;
  };
  const Snapshot made = Snap(p);
  edit(true);
  const Snapshot before = Snap(p);
  ASSERT_NE(before, made);

  EXPECT_EQ(kv_go_prim_destroy_loops(p), KI_SEVERITY_ERROR | KI_STATUS_FAIL);
  EXPECT_EQ(Snap(p), before);
  EXPECT_EQ(kv_go_prim_destroy_loops(p), KI_SEVERITY_ERROR | KI_STATUS_FAIL);  // again: nothing was half done
  EXPECT_EQ(Snap(p), before);

  edit(false);
  ASSERT_EQ(Snap(p), made);
  ASSERT_EQ(kv_go_prim_destroy_loops(p), 0u);
  EXPECT_EQ(LoopsOf(p, q), nullptr);
  EXPECT_EQ(Corners(p, q).size(), 10u);
  EXPECT_NEAR(Area(p, q, 0, 1), 12.0, 1e-5);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_HOLES);
}

}  // namespace
