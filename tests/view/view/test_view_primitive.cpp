// Projection and clipping of primitives: clipped rings against Boost.Geometry's
// intersection of the same screen polygons with the view's window, culling
// by winding, and the lifetimes of clipped rings and their crossing vertices.
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "ki/control.h"
#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/module.h"
#include "support/allocation_failure.h"
#include "view_fixture.h"

namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint, false, true>;  // counter-clockwise or not: areas taken absolute
using BBox = bg::model::box<BPoint>;

using velum_test::ViewEngineTest;
using Point = std::array<KtFloat, 3>;

template <class T>
T *At(const KtData &cell) {
  return static_cast<T *>(cell.value.ptr);
}

class ViewPrimitiveTest : public ViewEngineTest {
 protected:
  void SetUp() override {
    ViewEngineTest::SetUp();
    // Orthographic, looking along +z at the origin: screen x, y are affine in world x, y.
    const KtPoint from = {0, 0, -10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetResolution(nullptr, 400, 400, 1.0), 0u);
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 2.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  static KtPrim Mesh(const std::vector<Point> &points, const std::vector<KtNat32> &sizes,
                     const std::vector<KtNat32> &indices) {
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<Point *>(points.data());
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), 1, &id, &cell);
  }
  static void *Next(KtPrim p, void *poly) {
    KtData cell{};
    if (KiPolygonGetProperty(p, static_cast<KtPoly>(poly), KI_PROP_POLY_NEXT, &cell) || !cell.value.ptr) return nullptr;
    return *At<void *>(cell);
  }
  static std::vector<KtPoly> Polygons(KtPrim p) {
    KtData cell{};
    EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell), 0u);
    std::vector<KtPoly> out;
    void *first = *At<void *>(cell);
    for (void *q = first; q; q = Next(p, q)) {
      out.push_back(static_cast<KtPoly>(q));
      if (Next(p, q) == first) break;
    }
    return out;
  }
  static KtVref Clipped(KtPrim p, KtPoly poly) {
    KtData cell{};
    EXPECT_EQ(KiPolygonGetProperty(p, poly, KI_PROP_POLY_CLIPPED, &cell), 0u);
    return *At<KtVref>(cell);
  }
  static std::array<KtFloat, 4> Screen(KtPrim p, KtVert v) {
    KtData cell{};
    EXPECT_EQ(KiVertexGetProperty(p, v, KI_PROP_VERT_SCREEN, &cell), 0u);
    const KtFloat *s = At<KtFloat>(cell);
    return {s[0], s[1], s[2], s[3]};
  }
  static void *VertexNext(KtPrim p, KtVert v) {
    KtData cell{};
    EXPECT_EQ(KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &cell), 0u);
    return *At<void *>(cell);
  }
  // The ring's screen outline, divided by w.
  static BPolygon Outline(KtPrim p, KtVref ring) {
    BPolygon out;
    if (!ring) return out;
    KtVref n = ring;
    do {
      const auto s = Screen(p, n->vertex);
      out.outer().push_back(BPoint(s[0] / s[3], s[1] / s[3]));
      n = n->next;
    } while (n != ring);
    out.outer().push_back(out.outer().front());
    return out;
  }
  static size_t Count(KtVref ring) {
    size_t k = 0;
    if (!ring) return 0;
    KtVref n = ring;
    do ++k, n = n->next;
    while (n != ring);
    return k;
  }
  static BPolygon ScreenOf(const std::vector<Point> &pts) {
    BPolygon out;
    for (const Point &w : pts) {
      KtHPoint s;
      EXPECT_EQ(KiViewProjectWorldToScreen(w.data(), s), 0u);
      out.outer().push_back(BPoint(s[0] / s[3], s[1] / s[3]));
    }
    out.outer().push_back(out.outer().front());
    return out;
  }
  static double Clipped(BPolygon poly, const BBox &box) {
    bg::correct(poly);  // either winding
    std::vector<BPolygon> parts;
    bg::intersection(poly, box, parts);
    double a = 0;
    for (const BPolygon &q : parts) a += std::fabs(bg::area(q));
    return a;
  }
};

// Seeded triangles scattered over and around the window: each clipped ring
// has the area Boost gives for the same screen triangle cut by the window.
TEST_F(ViewPrimitiveTest, ClippedRingsMatchBoostIntersections) {
  for (bool sub_image : {false, true}) {
    if (sub_image) {
      const KtNat32 rect[4] = {100, 299, 40, 239};
      ASSERT_EQ(KiViewSetSubImage(nullptr, rect), 0u);
      ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    }
    const float *w = velum_test::Param<float>(nullptr, 1);
    const BBox box(BPoint(w[0], w[2]), BPoint(w[1], w[3]));
    std::mt19937 rng(sub_image ? 7 : 11);
    std::uniform_real_distribution<float> u(-1.6f, 1.6f);
    std::vector<Point> points;
    std::vector<KtNat32> sizes, indices;
    for (int i = 0; i < 200; ++i) {
      for (int k = 0; k < 3; ++k) {
        indices.push_back(KtNat32(points.size()));
        points.push_back({u(rng), u(rng), 0});
      }
      sizes.push_back(3);
    }
    KtPrim mesh = Mesh(points, sizes, indices);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(KiPrimitiveSetSidedness(mesh, 1), 0u);
    EXPECT_EQ(KiPrimitiveProjectAndClip(mesh), 1);
    const std::vector<KtPoly> polys = Polygons(mesh);
    ASSERT_EQ(polys.size(), sizes.size());
    int empty = 0;
    for (size_t i = 0; i < polys.size(); ++i) {
      const std::vector<Point> tri(points.begin() + 3 * i, points.begin() + 3 * i + 3);
      const double expected = Clipped(ScreenOf(tri), box);
      KtVref ring = Clipped(mesh, polys[i]);
      const double got = std::fabs(bg::area(Outline(mesh, ring)));
      EXPECT_EQ(ring == nullptr, expected < 1e-12) << "triangle " << i;
      EXPECT_NEAR(got, expected, std::max(1e-5 * expected, 1e-7)) << "triangle " << i;
      empty += ring == nullptr;
    }
    EXPECT_GT(empty, 0);
    EXPECT_LT(empty, 200);
    EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
  }
}

TEST_F(ViewPrimitiveTest, ACrossingAddsInterpolatedVerticesOnTheEdge) {
  // Looking along +z with up +y the screen's x runs along -X: x = (1 - X) / 2,
  // so the corner at X = 2 lies beyond the left edge.
  KtPrim mesh = Mesh({{0, 0, 0}, {2, 0.5f, 0}, {0, 0.5f, 0}}, {3}, {0, 1, 2});
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(KiPrimitiveSetSidedness(mesh, 1), 0u);
  ASSERT_EQ(KiPrimitiveProjectAndClip(mesh), 1);
  KtPoly poly = Polygons(mesh)[0];
  KtVref ring = Clipped(mesh, poly);
  ASSERT_EQ(Count(ring), 4u);
  int made = 0;
  KtVref n = ring;
  do {
    if (!VertexNext(mesh, n->vertex)) {  // made by clipping
      ++made;
      const auto s = Screen(mesh, n->vertex);
      EXPECT_NEAR(s[0] / s[3], 0.0, 1e-6);
      KtData cell{};
      ASSERT_EQ(KiVertexGetProperty(mesh, n->vertex, KI_PROP_VERT_WORLD, &cell), 0u);
      EXPECT_NEAR(At<KtFloat>(cell)[0], 1.0, 1e-5) << "world interpolated with the screen";
    }
    n = n->next;
  } while (n != ring);
  EXPECT_EQ(made, 2);
  // Clipping twice without a new projection, then projecting again: the
  // rings made are released (the sanitizer build checks the leaks) and the
  // primitive's own vertices stay.
  EXPECT_EQ(KiPolygonClip(mesh, poly), 1);
  EXPECT_EQ(KiPolygonClip(mesh, nullptr), 1);
  EXPECT_EQ(Count(Clipped(mesh, poly)), 4u);
  EXPECT_EQ(KiPrimitiveProject(mesh), 0x40);
  EXPECT_EQ(Count(Clipped(mesh, poly)), 3u);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_VERTS, &cell), 0u);
  KtVert first = *At<KtVert>(cell);
  int ringed = 0;
  for (KtVert v = first; v; v = static_cast<KtVert>(VertexNext(mesh, v))) {
    ++ringed;
    if (VertexNext(mesh, v) == first) break;
  }
  EXPECT_EQ(ringed, 3);
  EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
}

// A clipped ring or crossing vertex that cannot be made leaves its polygon
// invisible, which is all the answer can say: the engine's global status
// word carries the memory failure to the render around the call, and
// nothing made on the way is kept.
TEST_F(ViewPrimitiveTest, ARefusedClipRaisesTheGlobalStatus) {
  KtPrim mesh = Mesh({{0, 0, 0}, {2, 0.5f, 0}, {0, 0.5f, 0}}, {3}, {0, 1, 2});
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(KiPrimitiveSetSidedness(mesh, 1), 0u);
  const KtPoly poly = Polygons(mesh)[0];
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KvSystemSetGlobalStatus(0);
    KtInt32 visible = -1;
    run.Armed([&] {
      visible = KiPrimitiveProjectAndClip(mesh);
      return KvSystemGetGlobalStatus();
    });
    if (run.refused()) {
      EXPECT_EQ(KvSystemGetGlobalStatus(), KI_STATUS_NO_MEMORY);
      EXPECT_EQ(visible, 0);
      EXPECT_EQ(Clipped(mesh, poly), nullptr);
    } else {
      EXPECT_EQ(visible, 1);
      EXPECT_EQ(Count(Clipped(mesh, poly)), 4u);
    }
    KvSystemSetGlobalStatus(0);
    KiPrimitiveProject(mesh);  // the ring goes: each run starts from the corners
  });
  EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
}

// Blocks in use over every free list of the engine, found from a probe
// list's place in the registry. Single-threaded, so no block sits in a
// thread's cache.
size_t LiveBlocks() {
  KtFreeList probe = KiFreeListCreate(KI_ID(0x7F, 1), 16);
  EXPECT_NE(probe, nullptr);
  if (!probe) return 0;
  size_t live = 0;
  for (KtFreeList l = probe->next; l; l = l->next) live += l->blocks_in_use;
  for (KtFreeList l = probe->previous; l; l = l->previous) live += l->blocks_in_use;
  KiFreeListDestroy(probe);
  return live;
}

// Clipping again, and projecting again, releases the ring and crossing
// vertices each replaces: the records in use come back to the same count
// on every round (without a sanitizer too).
TEST_F(ViewPrimitiveTest, ClippingAgainReleasesWhatItReplaces) {
  KtPrim mesh = Mesh({{0, 0, 0}, {2, 0.5f, 0}, {0, 0.5f, 0}}, {3}, {0, 1, 2});
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(KiPrimitiveSetSidedness(mesh, 1), 0u);
  ASSERT_EQ(KiPrimitiveProjectAndClip(mesh), 1);
  KtPoly poly = Polygons(mesh)[0];
  const size_t settled = LiveBlocks();
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(KiPolygonClip(mesh, poly), 1);
    EXPECT_EQ(KiPolygonClip(mesh, nullptr), 1);
    EXPECT_EQ(LiveBlocks(), settled) << "clipping twice, round " << round;
    EXPECT_EQ(KiPrimitiveProjectAndClip(mesh), 1);
    EXPECT_EQ(LiveBlocks(), settled) << "projected again, round " << round;
  }
  EXPECT_EQ(Count(Clipped(mesh, poly)), 4u);
  EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
}

// A polygon wholly inside keeps its own corner ring as its clipped ring and
// clipping makes no record for it, round after round; one that leaves only
// through the far plane, the last one tested, is still cut there.
TEST_F(ViewPrimitiveTest, AWhollyInsidePolygonKeepsItsCornersAndTheLastPlaneStillCuts) {
  KtPrim inside = Mesh({{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {3}, {0, 1, 2});
  ASSERT_NE(inside, nullptr);
  ASSERT_EQ(KiPrimitiveSetSidedness(inside, 1), 0u);
  KtPoly poly = Polygons(inside)[0];
  KtData cell{};
  ASSERT_EQ(KiPolygonGetProperty(inside, poly, KI_PROP_POLY_VREFS, &cell), 0u);
  const KtVref corners = *At<KtVref>(cell);
  ASSERT_EQ(KiPrimitiveProjectAndClip(inside), 1);
  const size_t settled = LiveBlocks();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(KiPolygonClip(inside, poly), 1);
    EXPECT_EQ(Clipped(inside, poly), corners) << "round " << round;
    EXPECT_EQ(KiPrimitiveProjectAndClip(inside), 1);
    EXPECT_EQ(LiveBlocks(), settled) << "round " << round;
  }
  EXPECT_EQ(Count(corners), 3u) << "the corner ring is whole";
  EXPECT_EQ(KiPrimitiveDestroy(inside), 0u);

  // Far lies 1000 along the view from the eye at z = -10: the corner at
  // z = 1490 is outside it alone, the other two at z = 490.
  KtPrim deep = Mesh({{0, 0, 490}, {0.5f, 0, 1490}, {0, 0.5f, 490}}, {3}, {0, 1, 2});
  ASSERT_NE(deep, nullptr);
  ASSERT_EQ(KiPrimitiveSetSidedness(deep, 1), 0u);
  ASSERT_EQ(KiPrimitiveProjectAndClip(deep), 1);
  const KtVref ring = Clipped(deep, Polygons(deep)[0]);
  ASSERT_EQ(Count(ring), 4u);
  float deepest = 0;
  KtVref n = ring;
  do {
    const auto sc = Screen(deep, n->vertex);
    deepest = std::max(deepest, sc[2] / sc[3]);
    n = n->next;
  } while (n != ring);
  EXPECT_NEAR(deepest, 1.0f, 1e-5) << "cut at the far plane";
  EXPECT_EQ(KiPrimitiveDestroy(deep), 0u);
}

TEST_F(ViewPrimitiveTest, OneSidedPolygonsFacingAwayAreCulled) {
  // The same triangle in both windings: exactly one faces the eye.
  KtPrim a = Mesh({{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {3}, {0, 1, 2});
  KtPrim b = Mesh({{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {3}, {0, 2, 1});
  ASSERT_TRUE(a && b);
  const KtInt32 ra = KiPrimitiveProjectAndClip(a), rb = KiPrimitiveProjectAndClip(b);
  EXPECT_EQ(ra + rb, 1);
  KtPrim away = ra ? b : a;
  EXPECT_EQ(Clipped(away, Polygons(away)[0]), nullptr);
  EXPECT_EQ(KiPrimitiveProject(away), 0);
  EXPECT_EQ(KiPrimitiveDestroy(a), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(b), 0u);
}

// A primitive that cannot be projected at all (its layout keeps no screen
// positions, or there is none) answers 0 as before, and the status form
// tells it from one that is merely culled.
TEST_F(ViewPrimitiveTest, ThePrimitivesThatCannotBeProjectedAreToldFromCulledOnes) {
  KtPrim facing = Mesh({{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {3}, {0, 1, 2});
  KtPrim away = Mesh({{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {3}, {0, 2, 1});
  KtPrim blind = Mesh({{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {3}, {0, 1, 2});
  ASSERT_TRUE(facing && away && blind);
  const KtNat32 screen = KI_PROP_VERT_SCREEN;
  KtContents without = KiContentsSubtract(KiPrimitiveGetContents(blind), 1, &screen);
  ASSERT_NE(without, nullptr);
  ASSERT_EQ(KiPrimitiveSetContents(blind, without), 0u);
  if (KiPrimitiveProject(facing) == 0) std::swap(facing, away);  // whichever winding faces the eye
  const struct {
    KtPrim primitive;
    KtStatus status;
    KtInt32 result;
  } cases[] = {{facing, KI_STATUS_OK, 1}, {away, KI_STATUS_OK, 0}, {blind, KI_STATUS_BAD_ARGUMENT, 0},
               {nullptr, KI_STATUS_BAD_ARGUMENT, 0}};
  for (const auto &c : cases) {
    KtInt32 result = -1;
    EXPECT_EQ(KvPrimitiveProject(c.primitive, &result), c.status);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(KiPrimitiveProject(c.primitive), c.result) << "the plain form answers as it always did";
  }
  EXPECT_EQ(KiPrimitiveDestroy(facing), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(away), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(blind), 0u);
}

TEST_F(ViewPrimitiveTest, ACrossingAtAVertexCountsItOutside) {
  // The corner at X = 1 lies exactly on the left plane (screen x = 0).
  KtPrim mesh = Mesh({{0, 0, 0}, {1, 0.5f, 0}, {0, 0.5f, 0}}, {3}, {0, 1, 2});
  ASSERT_EQ(KiPrimitiveSetSidedness(mesh, 1), 0u);
  ASSERT_EQ(KiPrimitiveProjectAndClip(mesh), 1);
  KtVref ring = Clipped(mesh, Polygons(mesh)[0]);
  size_t made = 0, k = 0;
  KtVref n = ring;
  do {
    if (!VertexNext(mesh, n->vertex)) {
      ++made;
      const auto s = Screen(mesh, n->vertex);
      EXPECT_FLOAT_EQ(s[0] / s[3], 0.0f) << "at the corner's place";
      EXPECT_FLOAT_EQ(s[1] / s[3], 0.25f);
    }
    ++k, n = n->next;
  } while (n != ring);
  // Both edges at the corner cross the plane there: the corner (value 0,
  // outside) gives way to two crossing vertices in its place.
  EXPECT_EQ(made, 2u);
  EXPECT_EQ(k, 4u);
  EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
}

TEST_F(ViewPrimitiveTest, ClippedCopiesCutAPixelRowAndLeaveTheWindow) {
  using Create = KtPoly (*)(KtPrim, KtPoly, const KtInt32 *, const KtFloat *, KtInt32);
  using Destroy = KtStatus (*)(KtPrim, KtPoly, KtPoly);
  auto create = reinterpret_cast<Create>(KiCallBackGet(KI_CALL_BACK_VIEW_CLIP_POLY_CREATE));
  auto destroy = reinterpret_cast<Destroy>(KiCallBackGet(KI_CALL_BACK_VIEW_CLIP_POLY_DESTROY));
  ASSERT_TRUE(create && destroy);
  const std::vector<Point> tri = {{-0.5f, -0.5f, 0}, {1.5f, 0.2f, 0}, {0, 0.8f, 0}};
  KtPrim mesh = Mesh(tri, {3}, {0, 1, 2});
  ASSERT_EQ(KiPrimitiveSetSidedness(mesh, 1), 0u);
  ASSERT_EQ(KiPrimitiveProjectAndClip(mesh), 1);
  KtPoly source = Polygons(mesh)[0];
  const float *w = velum_test::Param<float>(nullptr, 1);
  const std::array<float, 4> before = {w[0], w[1], w[2], w[3]};
  const KtInt32 ids[2] = {2, 3};
  const int row = 150;
  const KtFloat values[2] = {row / 400.0f, (row + 1) / 400.0f};
  KtPoly copy = create(mesh, source, ids, values, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ((std::array<float, 4>{w[0], w[1], w[2], w[3]}), before);
  const BBox band(BPoint(0, values[0]), BPoint(1, values[1]));
  EXPECT_NEAR(std::fabs(bg::area(Outline(mesh, Clipped(mesh, copy)))), Clipped(ScreenOf(tri), band), 1e-7);
  EXPECT_EQ(destroy(mesh, copy, source), 0u);
  // The source's own crossing vertices survived and are unmarked again.
  KtVref ring = Clipped(mesh, source);
  KtVref n = ring;
  int made = 0;
  do made += VertexNext(mesh, n->vertex) == nullptr, n = n->next;
  while (n != ring);
  EXPECT_GT(made, 0);
  EXPECT_EQ(create(mesh, source, ids, values, 7), nullptr) << "more than six planes";
  const KtInt32 twice[2] = {1, 1};
  EXPECT_EQ(create(mesh, source, twice, values, 2), nullptr) << "a plane twice";
  EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
}

}  // namespace

namespace {

// A kept polygon index against the full walk: two copies of one mesh of
// scattered triangles (small ones, long ones across the scene), one keeping an index, projected and clipped through
// random views (perspective ones from inside the scene, so that corners lie
// behind the eye; orthographic ones a fraction of the scene wide): the
// same answer, the same polygons with clipped rings, their corners' screen
// positions bit for bit, and the index naming exactly those polygons.
// Walks of the kept copy outside its index (a projection alone, a clip, a
// view with sub-image planes) leave the next indexed pass right.
TEST_F(ViewPrimitiveTest, AKeptIndexClipsWhatTheWalkClips) {
  std::mt19937 rng(184);
  std::uniform_real_distribution<float> u(-3, 3), small(-0.2f, 0.2f);
  std::vector<Point> points;
  std::vector<KtNat32> sizes, indices;
  for (int i = 0; i < 600; ++i) {
    const Point c = {u(rng), u(rng), u(rng)};
    for (int k = 0; k < 3; ++k) {
      indices.push_back(KtNat32(points.size()));
      if (i % 50 == 0) points.push_back({u(rng), u(rng), u(rng)});  // long
      else points.push_back({c[0] + small(rng), c[1] + small(rng), c[2] + small(rng)});
    }
    sizes.push_back(3);
  }
  for (bool two_sided : {false, true}) {
    SCOPED_TRACE(two_sided ? "two-sided" : "one-sided");
    KtPrim kept = Mesh(points, sizes, indices), walked = Mesh(points, sizes, indices);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(walked, nullptr);
    ASSERT_EQ(KiPrimitiveSetSidedness(kept, two_sided), 0u);
    ASSERT_EQ(KiPrimitiveSetSidedness(walked, two_sided), 0u);
    ASSERT_EQ(KvPrimitivePolygonIndexKeep(kept, 1), 0u);
    const std::vector<KtPoly> a = Polygons(kept), b = Polygons(walked);
    ASSERT_EQ(a.size(), b.size());
    int pruned = 0, shown_total = 0;
    for (int view = 0; view < 60; ++view) {
      SCOPED_TRACE(view);
      const bool perspective = view % 2;
      const KtPoint from = {u(rng), u(rng), u(rng)};
      const KtPoint to = {from[0] + small(rng), from[1] + small(rng), from[2] + 0.3f};
      const KtVector up = {small(rng), 1, small(rng)};
      const double size = perspective ? 20 + 60 * (u(rng) + 3) / 6 : 0.2 + (u(rng) + 3) / 6;
      ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up,
                                 perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC, size),
                0u);
      ASSERT_EQ(KiViewSetClipping(nullptr, perspective ? 0.05 : -8.0, 8.0), 0u);
      const KtNat32 part[4] = {100, 299, 40, 239}, whole[4] = {0, 399, 0, 399};
      if (view == 40 || view == 41) {
        ASSERT_EQ(KiViewSetSubImage(nullptr, view == 40 ? part : whole), 0u);
      }
      if (view % 9 == 8) {  // a walk outside the index in between
        KtInt32 answer = 0;
        ASSERT_EQ(KvPrimitiveProject(kept, &answer), 0u);
        EXPECT_EQ(KiPolygonClip(kept, nullptr), KiPrimitiveProjectAndClip(walked));
      }
      ASSERT_EQ(KiPrimitiveProjectAndClip(kept), KiPrimitiveProjectAndClip(walked));
      std::vector<KtPoly> with_rings;
      for (size_t i = 0; i < a.size(); ++i) {
        const KtVref ra = Clipped(kept, a[i]), rb = Clipped(walked, b[i]);
        ASSERT_EQ(ra == nullptr, rb == nullptr) << "polygon " << i;
        if (!ra) continue;
        with_rings.push_back(a[i]);
        ASSERT_EQ(Count(ra), Count(rb)) << "polygon " << i;
        KtVref na = ra, nb = rb;
        do {
          EXPECT_EQ(Screen(kept, na->vertex), Screen(walked, nb->vertex)) << "polygon " << i;
          na = na->next, nb = nb->next;
        } while (na != ra);
      }
      KtPoly const *shown = nullptr;
      KtNat32 count = 0;
      const bool served = KvPrimitiveProjectedPolygons(kept, &shown, &count);
      EXPECT_EQ(served, view != 40) << "a sub-image's planes are not the plain ones";
      if (served) {
        EXPECT_EQ(std::vector<KtPoly>(shown, shown + count), with_rings);
        shown_total += int(count);
      }
      if (view % 9 == 8) {
        KtInt32 answer = 0;
        ASSERT_EQ(KvPrimitiveProject(kept, &answer), 0u);
        EXPECT_FALSE(KvPrimitiveProjectedPolygons(kept, &shown, &count)) << "walked outside the index";
        ASSERT_EQ(KvPrimitiveProject(walked, &answer), 0u);
      }
      pruned += served && count < a.size() / 4;
    }
    EXPECT_GT(pruned, 30);   // most views see a few of the polygons
    EXPECT_GT(shown_total, 60);  // and do see some
    EXPECT_EQ(KvPrimitivePolygonIndexKeep(nullptr, 0), 0u);
    EXPECT_FALSE(KvPrimitiveProjectedPolygons(kept, nullptr, nullptr));
    EXPECT_EQ(KiPrimitiveDestroy(kept), 0u);
    EXPECT_EQ(KiPrimitiveDestroy(walked), 0u);
  }
}

}  // namespace
