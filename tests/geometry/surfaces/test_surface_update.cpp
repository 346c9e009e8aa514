// The surface update: the face and evaluated surface made once, the
// sub-face grid from the discontinuity tables or their refusal, curves
// bound to the face's surface, and the order repair of stored face edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/module.h"
#include "ki/driver_ids.h"
#include "ki/faceter.h"
#include "ki/image.h"
#include "ki/multi_thread.h"
#include "ki/multi_thread_ids.h"
#include "support/fakes/fake_faceter.h"
#include "support/surfaces/uv_segments.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace {

class SurfaceUpdateTest : public SurfacesTest {
 protected:
  void SetUp() override {
    SurfacesTest::SetUp();
    lines = NewUvSegmentClass("test:update-line");
    ASSERT_NE(lines, nullptr);
  }
  void TearDown() override {
    KiSurfaceCurveClassDestroy(lines);
    SurfacesTest::TearDown();
  }
  KtPrim Plane() {
    // The unit square, evaluable: the real faceter may facet it.
    KtPrim p = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane),
                                        velum_test::NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}));
    double box[4] = {0, 1, 0, 1};
    KtData cell{};
    cell.type = KI_TYPE_DOUBLE_PTR;
    cell.value.ptr = box;
    EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &cell), 0u);
    const KtNat32 flat = KI_SURF_FLAG_PLANAR | KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR;  // one facet is enough
    EXPECT_EQ(KiPrimitiveSetSurfaceFlags(p, flat, flat), 0u);
    return p;
  }
    // A trimming loop of straight face edges through the points, closed.
  KtFaceLoop *Loop(KtPrim p, std::vector<std::array<double, 2>> points) {
    KtFaceLoop *l = nullptr;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto &a = points[i], &b = points[(i + 1) % points.size()];
      EXPECT_EQ(KiFaceLoopAddFaceEdge(&l, Line(a[0], a[1], b[0], b[1], 0, 1)), 0u);
    }
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    return l;
  }
  // The count and array properties set as they stand, unchecked.
  static void Discs(KtPrim p, KtNat32 count_id, KtNat32 array_id, const std::vector<double> &values) {
    KtNat32 n = KtNat32(values.size());
    KtDouble *array = nullptr;
    if (n) {
      array = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
      std::copy(values.begin(), values.end(), array);
    }
    KtData cell{KI_TYPE_NAT32_PTR, 0, {}};
    cell.value.ptr = &n;
    ASSERT_EQ(KiPrimitiveSetProperty(p, count_id, &cell), 0u);
    cell.type = KI_TYPE_DOUBLE_PTR;
    cell.value.ptr = &array;
    ASSERT_EQ(KiPrimitiveSetProperty(p, array_id, &cell), 0u);
  }
  KtFaceEdge *Line(double u0, double v0, double u1, double v1, double t0, double t1) {
    return NewUvSegmentEdge(lines, {u0, v0}, {u1, v1}, t0, t1);
  }
  KtSurfaceCurveClass *lines = nullptr;
};

TEST_F(SurfaceUpdateTest, DiscontinuitiesGiveTheGridOrARefusal) {
  std::vector<double> many(65535);
  for (size_t i = 0; i < many.size(); ++i) many[i] = (i + 1.0) / (many.size() + 1.0);
  const struct {
    const char *what;
    std::vector<double> u, v;
    KtStatus status;
    KtNat16 columns, rows;
  } rows[] = {
      {"none", {}, {}, 0, 0, 0},
      {"one each way", {0.5}, {0.25}, 0, 2, 2},
      {"one in u, two in v", {0.5}, {0.25, 0.75}, 0, 2, 3},
      {"repeated", {0.5, 0.5}, {}, KI_STATUS_ERROR_BAD_ARGUMENT, 0, 0},
      {"unsorted", {}, {0.75, 0.25}, KI_STATUS_ERROR_BAD_ARGUMENT, 0, 0},
      {"on the box", {0.0}, {}, KI_STATUS_ERROR_BAD_ARGUMENT, 0, 0},
      {"out of the box", {}, {1.5}, KI_STATUS_ERROR_BAD_ARGUMENT, 0, 0},
      {"65535", many, {}, KI_STATUS_ERROR_BAD_ARGUMENT, 0, 0},
  };
  for (const auto &r : rows) {
    KtPrim p = Plane();
    Discs(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, r.u);
    Discs(p, KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC, r.v);
    EXPECT_EQ(KiPrimitiveUpdateSurface(p), r.status) << r.what;
    KtStatus read = 0;
    KtPrimFace *face = kv_sf_prim_face(p, &read);
    ASSERT_NE(face, nullptr) << r.what;
    EXPECT_EQ(face->columns, r.columns) << r.what;
    EXPECT_EQ(face->rows, r.rows) << r.what;
    EXPECT_EQ(face->sub_faces != nullptr, r.columns != 0) << r.what;
    if (r.columns == 2 && r.rows == 3) {
      // Rows in v first: the first row spans [v min, first v discontinuity].
      KtDouble lo = 0, hi = 0;
      KtSurface *s = face->sub_faces[1]->surface;
      s->ops->v_range(s, &lo, &hi);
      EXPECT_EQ(lo, 0.0);
      EXPECT_EQ(hi, 0.25);
      s->ops->u_range(s, &lo, &hi);
      EXPECT_EQ(lo, 0.5);
      EXPECT_EQ(hi, 1.0);
      s = face->sub_faces[5]->surface;
      s->ops->v_range(s, &lo, &hi);
      EXPECT_EQ(lo, 0.75);
      EXPECT_EQ(hi, 1.0);
    }
    KiPrimitiveDestroy(p);
  }
}

TEST_F(SurfaceUpdateTest, TheUpdateRunsOnceAndBindsTheCurves) {
  KtPrim p = Plane();
  KtFaceLoop *l = nullptr;
  KtFaceEdge *e = Line(0.2, 0.2, 0.8, 0.2, 0, 1);
  ASSERT_EQ(KiFaceLoopAddFaceEdge(&l, e), 0u);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  e->curve->surface = nullptr;
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  KtSurface *s = KiPrimitiveGetSurface(p);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(e->curve->surface, s);
  EXPECT_NE(s->flags & 0x200000u, 0u);
  e->curve->surface = nullptr;
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  EXPECT_EQ(e->curve->surface, nullptr) << "the second update stops at the flag";
  EXPECT_EQ(KiPrimitiveGetSurface(p), s);
  EXPECT_EQ(KvEntityGetPrimitive(&e->header), p);
  KtPrim polygons = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_POLYGON), KI_PRIM_KIND_POLYGON);
  EXPECT_EQ(KiPrimitiveGetSurface(polygons), nullptr);
  EXPECT_EQ(KiPrimitiveUpdateSurface(polygons), KI_STATUS_ERROR_BAD_ARGUMENT);
  KiPrimitiveDestroy(polygons);
  KiPrimitiveDestroy(p);
}

// The box of a plane's corners over the parameter box: what a class's
// bounds call-back answers.
KtStatus PlaneBounds(void *data, const KtDouble box[4], KtBounds *bounds) {
  const auto *s = static_cast<const ShapeData *>(data);
  for (int a = 0; a < 3; ++a) {
    double lo = 1e300, hi = -1e300;
    for (double u : {box[0], box[1]})
      for (double v : {box[2], box[3]}) {
        const double x = s->a[a] + u * s->a[3 + a] + v * s->a[6 + a];
        lo = std::min(lo, x), hi = std::max(hi, x);
      }
    bounds->v[2 * a] = KtFloat(lo), bounds->v[2 * a + 1] = KtFloat(hi);
  }
  return KI_STATUS_OK;
}

// A surface nobody gave bounds gets its class's from the update, so culling
// sees it where it stands; bounds a caller set stay.
TEST_F(SurfaceUpdateTest, TheUpdateGivesUnsetBoundsFromTheClass) {
  KtSurfaceClass *c = classes.Full(ShapeKind::kPlane);
  ASSERT_EQ(KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_BOUNDS, reinterpret_cast<KtFunc>(&PlaneBounds)), 0u);
  const double box[4] = {0, 2, 0, 1};
  KtPrim far = NewShapePrimitive(c, NewShape(ShapeKind::kPlane, {100, 50, -20, 1, 0, 0, 0, 0, 3}), box, 0);
  KtPrim set = NewShapePrimitive(c, NewShape(ShapeKind::kPlane, {100, 50, -20, 1, 0, 0, 0, 0, 3}), box, 0);
  ASSERT_TRUE(far && set);
  const KtFloat mine[6] = {-1, 1, -1, 1, -1, 1};
  ASSERT_EQ(KiPrimitiveSetBounds(set, mine), 0u);
  for (KtPrim p : {far, set}) ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  KtFloat got[6];
  ASSERT_EQ(KiPrimitiveGetBounds(far, got), 0u);
  EXPECT_EQ(std::vector<KtFloat>(got, got + 6), (std::vector<KtFloat>{100, 102, 50, 50, -20, -17}));
  ASSERT_EQ(KiPrimitiveGetBounds(set, got), 0u);
  EXPECT_EQ(std::vector<KtFloat>(got, got + 6), std::vector<KtFloat>(mine, mine + 6));
  KiPrimitiveDestroy(far);
  KiPrimitiveDestroy(set);
}

// Three face edges stored against the loop's direction come out running
// head to tail; a loop of two is left alone.
TEST_F(SurfaceUpdateTest, FaceEdgeOrderTurnsEdgesStoredBackwards) {
  KtPrim p = Plane(), q = Plane();
  KtFaceLoop *l = nullptr, *two = nullptr;
  KtFaceEdge *edges[3] = {Line(0.2, 0.2, 0.8, 0.2, 1, 0), Line(0.8, 0.2, 0.5, 0.8, 1, 0),
                          Line(0.5, 0.8, 0.2, 0.2, 1, 0)};
  for (KtFaceEdge *e : edges) ASSERT_EQ(KiFaceLoopAddFaceEdge(&l, e), 0u);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  KtFaceEdge *pair[2] = {Line(0.2, 0.2, 0.8, 0.2, 1, 0), Line(0.8, 0.2, 0.2, 0.2, 1, 0)};
  for (KtFaceEdge *e : pair) ASSERT_EQ(KiFaceLoopAddFaceEdge(&two, e), 0u);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(q, two), 0u);
  _pref second{nullptr, q}, first{&second, p};
  second.next = &first;  // circular
  ASSERT_EQ(KiPrimitiveReferenceFaceEdgeOrder(&first), 0u);
  for (KtFaceEdge *e : edges) {
    EXPECT_EQ(e->start, 0.0);
    EXPECT_EQ(kv_sf_face_edge_finish(e), 1.0);
  }
  for (KtFaceEdge *e : pair) EXPECT_EQ(e->start, 1.0) << "two edges are never reordered";
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(q);
}


// Destroying a trimming loop takes the plain loops made from it out of
// the sub-faces; the plain loops of other trimming loops stay.
TEST_F(SurfaceUpdateTest, ADestroyedLoopLeavesTheSubFaces) {
  KtPrim p = Plane();
  Discs(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, {0.5});
  KtFaceLoop *a = nullptr, *b = nullptr;
  for (auto [loop, v] : {std::pair{&a, 0.1}, std::pair{&b, 0.6}}) {
    ASSERT_EQ(KiFaceLoopAddFaceEdge(loop, Line(0.1, v, 0.3, v, 0, 1)), 0u);
    ASSERT_EQ(KiFaceLoopAddFaceEdge(loop, Line(0.3, v, 0.2, v + 0.2, 0, 1)), 0u);
    ASSERT_EQ(KiFaceLoopAddFaceEdge(loop, Line(0.2, v + 0.2, 0.1, v, 0, 1)), 0u);
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, *loop), 0u);
  }
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  KtStatus read = 0;
  KtPrimFace *face = kv_sf_prim_face(p, &read);
  ASSERT_NE(face, nullptr);
  ASSERT_EQ(face->columns, 2);
  KtFaceLoop *plain = face->sub_faces[0]->loops;  // both lie left of the cut: the update left them whole
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(plain->next, nullptr);
  EXPECT_EQ(face->sub_faces[1]->loops, nullptr);
  KtFaceLoop *from_b = plain->owner == reinterpret_cast<KtTopologyEntity *>(b) ? plain : plain->next;
  ASSERT_EQ(from_b->owner, reinterpret_cast<KtTopologyEntity *>(b));
  EXPECT_EQ(KiFaceLoopDestroy(a), 0u);
  EXPECT_EQ(face->sub_faces[0]->loops, from_b);
  EXPECT_EQ(from_b->next, nullptr);
  KiPrimitiveDestroy(p);
}

using Ring = std::vector<std::array<double, 2>>;
Ring Box(double lo, double hi, bool counter_clockwise) {
  Ring r = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
  return counter_clockwise ? r : Ring(r.rbegin(), r.rend());
}

// Trimming loops spread over the sub-face grid: per cell the loop count
// (-1: none, and marked outside), every piece inside its cell and on a
// curve bound to the cell's surface once split, and the pieces together
// covering the loops exactly once (the sum of u dv over them is the
// trimmed area, signed by the outer loop's direction). Empty cells are
// judged by parity, so a counter-clockwise outer loop leaves no hole.
TEST_F(SurfaceUpdateTest, TheSplitSpreadsTheLoopsOverTheCells) {
  const Ring start_in_cell_1 = {{0.9, 0.5}, {0.9, 0.9}, {0.1, 0.9}, {0.1, 0.1}, {0.9, 0.1}};
  const struct {
    const char *what;
    std::vector<Ring> loops;
    std::vector<double> u, v;
    std::vector<int> cells;  // v rows outer
    double area;
  } rows[] = {
      {"3x3, counter-clockwise", {Box(0.1, 0.9, true)}, {1 / 3.0, 2 / 3.0}, {1 / 3.0, 2 / 3.0},
       {1, 1, 1, 1, 0, 1, 1, 1, 1}, 0.64},
      {"3x3, clockwise", {Box(0.1, 0.9, false)}, {1 / 3.0, 2 / 3.0}, {1 / 3.0, 2 / 3.0},
       {1, 1, 1, 1, 0, 1, 1, 1, 1}, -0.64},
      {"left of the cut", {{{0.1, 0.1}, {0.4, 0.1}, {0.4, 0.9}, {0.1, 0.9}}}, {0.5}, {}, {1, -1}, 0.24},
      {"left of the cut, clockwise", {{{0.1, 0.9}, {0.4, 0.9}, {0.4, 0.1}, {0.1, 0.1}}}, {0.5}, {}, {1, -1}, -0.24},
      {"walk starts right of the cut", {start_in_cell_1}, {0.5}, {}, {1, 1}, 0.64},
      {"a hole over the centre cell", {Box(0.05, 0.95, true), Box(0.3, 0.7, false)}, {0.4, 0.6}, {0.4, 0.6},
       {2, 2, 2, 2, -1, 2, 2, 2, 2}, 0.65},
      {"a hole, directions reversed", {Box(0.05, 0.95, false), Box(0.3, 0.7, true)}, {0.4, 0.6}, {0.4, 0.6},
       {2, 2, 2, 2, -1, 2, 2, 2, 2}, -0.65},
  };
  for (const auto &r : rows) {
    KtPrim p = Plane();
    std::vector<KtFaceLoop *> trims;
    for (const Ring &ring : r.loops) trims.push_back(Loop(p, ring));
    Discs(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, r.u);
    Discs(p, KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC, r.v);
    ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u) << r.what;
    KtStatus read = 0;
    KtPrimFace *face = kv_sf_prim_face(p, &read);
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(size_t(face->columns) * face->rows, r.cells.size()) << r.what;
    double area = 0;
    for (size_t i = 0; i < r.cells.size(); ++i) {
      const std::string where = std::string(r.what) + ", cell " + std::to_string(i);
      KtFace *cell = face->sub_faces[i];
      KtSurface *s = cell->surface;
      double box[4];
      s->ops->u_range(s, &box[0], &box[1]);
      s->ops->v_range(s, &box[2], &box[3]);
      int count = 0;
      for (KtFaceLoop *l = cell->loops; l && count < 100; l = l->next, ++count) {
        EXPECT_NE(std::find(trims.begin(), trims.end(), reinterpret_cast<KtFaceLoop *>(l->owner)), trims.end())
            << where;
        KtFaceEdge *e = kv_get_first_face_edge(l), *last = kv_get_last_face_edge(l);
        for (int n = 0; e && n < 100; e = kv_get_next_face_edge(e), ++n) {
          auto *c = reinterpret_cast<KtCurve *>(e->curve);
          double a[2], b[2];
          c->curve_class->uv_point(c, e->start, a);
          c->curve_class->uv_point(c, kv_sf_face_edge_finish(e), b);
          for (const double *x : {a, b}) {
            EXPECT_TRUE(x[0] > box[0] - 1e-9 && x[0] < box[1] + 1e-9 && x[1] > box[2] - 1e-9 && x[1] < box[3] + 1e-9)
                << where << ": (" << x[0] << ", " << x[1] << ")";
          }
          area += (a[0] + b[0]) / 2 * (b[1] - a[1]);
          EXPECT_EQ(kv_sf_is_sub_edge(e) ? e->loop : e->link, &l->header) << where;
          if (c->curve_class->type(c) == KI_CURVE_TYPE_DISC) {
            EXPECT_EQ(reinterpret_cast<KvDiscSurfCurve *>(c)->surface, s) << where;
          }
          if (e == last) break;
        }
      }
      const bool marked = (s->flags & kKvSfCellOutside) != 0;
      EXPECT_EQ(r.cells[i] < 0 ? -1 : count, r.cells[i]) << where;
      EXPECT_EQ(marked, r.cells[i] < 0) << where;
    }
    EXPECT_NEAR(area, r.area, 1e-9) << r.what;
    KiPrimitiveDestroy(p);
  }
}

// A hundred trimmed surfaces with a sub-face grid, updated (split, cell
// surfaces, curve pieces) and destroyed, give every record back.
TEST_F(SurfaceUpdateTest, HundredUpdatesAndDestroysGiveEveryRecordBack) {
  KtSurfVars *v = kv_sf_vars();
  ASSERT_NE(v, nullptr);
  const KtFreeList KtSurfVars::*lists[] = {
      &KtSurfVars::instance_list, &KtSurfVars::curve_list,          &KtSurfVars::disc_surface_list,
      &KtSurfVars::disc_curve_list, &KtSurfVars::face_list,         &KtSurfVars::prim_face_list,
      &KtSurfVars::face_edge_list, &KtSurfVars::prim_face_edge_list, &KtSurfVars::edge_topology_list,
      &KtSurfVars::face_loop_list, &KtSurfVars::prim_face_loop_list, &KtSurfVars::seg_list,
      &KtSurfVars::seg_record_list, &KtSurfVars::intersection_list};
  auto in_use = [&] {
    std::vector<KtNat32> n;
    for (auto l : lists) n.push_back(v->*l ? (v->*l)->blocks_in_use : 0);
    return n;
  };
  const std::vector<KtNat32> before = in_use();
  for (int i = 0; i < 100; ++i) {
    KtPrim p = Plane();
    Loop(p, Box(0.05, 0.95, i % 2 == 0));
    Loop(p, Box(0.3, 0.7, i % 2 != 0));
    Discs(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, {0.4, 0.6});
    Discs(p, KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC, {0.5});
    ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u) << i;
    ASSERT_EQ(KiPrimitiveDestroy(p), 0u) << i;
  }
  const std::vector<KtNat32> after = in_use();
  for (size_t i = 0; i < std::size(lists); ++i) EXPECT_EQ(after[i], before[i]) << "list " << i;
}

class SurfaceExpandTest : public SurfaceUpdateTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_FACETER, KI_MODULE_SURFACES}),
              0u);
  }
  void TearDown() override {
    fake_faceter::g_fail = nullptr;
    SurfaceUpdateTest::TearDown();
  }
  // The stand-in where the module keeps the faceter's functions (the next module update fetches them again).
  static void StandIn() {
    KtSurfVars *v = kv_sf_vars();
    ASSERT_NE(v, nullptr);
    v->fetched.create_facets = &fake_faceter::CreateFacets;
    v->fetched.detach_facets = &fake_faceter::DetachFacets;
  }
  static bool HasNormals(KtPrim p) { return KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_VERT_NORMAL) >= 0; }
};

// Facets held with the contents asked for are reused; held ones that lack
// them stay on the primitive while new ones are made and handed out; the
// failures (not a surface, no faceter, a faceting failure) give no list
// and leave their status in the status word.
TEST_F(SurfaceExpandTest, FacetsAreReusedOrMadeAndFailuresReported) {
  constexpr KtNat32 kFacetsWithNormals = KI_EXPAND_RENDER | 0x8u;
  KtPrim p = Plane();
  SetStatusWord(0);
  kv_sf_vars()->fetched.create_facets = nullptr;  // as while no faceter is installed
  EXPECT_EQ(KvPrimitiveExpandSurface(p, nullptr, kFacetsWithNormals), nullptr) << "no faceter yet";
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  StandIn();
  SetStatusWord(0);
  EXPECT_EQ(KvPrimitiveExpandSurface(p, nullptr, 0), nullptr) << "neither facets nor generators";
  EXPECT_EQ(StatusWord(), 0u);
  // Nothing held: made with normals, detached.
  KtPrimRef made = KvPrimitiveExpandSurface(p, KiContentsGetDefault(), kFacetsWithNormals | KI_EXPAND_PARENT);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->next, made) << "one element";
  EXPECT_TRUE(HasNormals(made->primitive));
  EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(made->primitive), KI_PROP_PRIM_PARENT), 0);
  EXPECT_EQ(fake_faceter::Held(p), nullptr) << "a new expansion is the caller's";
  EXPECT_EQ(KiPrimitiveReferenceDestroy(made, 1), 0u);
  // Held facets without normals stay; the expansion gets new ones.
  ASSERT_EQ(fake_faceter::CreateFacets(p, KiContentsGetDefault()), 0u);
  KtPrim plain = fake_faceter::Held(p);
  ASSERT_FALSE(HasNormals(plain));
  made = KvPrimitiveExpandSurface(p, KiContentsGetDefault(), kFacetsWithNormals);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->primitive, plain);
  EXPECT_TRUE(HasNormals(made->primitive));
  EXPECT_EQ(fake_faceter::Held(p), plain);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(made, 1), 0u);
  // Held facets with normals are the answer.
  const KtNat32 normal = KI_PROP_VERT_NORMAL;
  ASSERT_EQ(fake_faceter::CreateFacets(p, KiContentsUnion(KiContentsGetDefault(), 1, &normal)), 0u);
  KtPrim with = fake_faceter::Held(p);
  const int calls = fake_faceter::g_calls;
  KtPrimRef reused = KvPrimitiveExpandSurface(p, KiContentsGetDefault(), kFacetsWithNormals);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->primitive, with);
  EXPECT_EQ(fake_faceter::g_calls, calls) << "nothing faceted again";
  EXPECT_EQ(KiPrimitiveReferenceDestroy(reused, 0), 0u);
  // The model's expansion of a surface comes here.
  KtPrimRef via_model = KiPrimitiveExpand(p, KiContentsGetDefault(), kFacetsWithNormals);
  ASSERT_NE(via_model, nullptr);
  EXPECT_EQ(via_model->primitive, with);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(via_model, 0), 0u);
  // Failures.
  KtPrim q = Plane();
  fake_faceter::g_fail = q;
  SetStatusWord(0);
  EXPECT_EQ(KvPrimitiveExpandSurface(q, nullptr, KI_EXPAND_RENDER), nullptr);
  EXPECT_TRUE(KI_FAILED(StatusWord()));
  KtPrim polygons = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_POLYGON), KI_PRIM_KIND_POLYGON);
  SetStatusWord(0);
  EXPECT_EQ(KvPrimitiveExpandSurface(polygons, nullptr, KI_EXPAND_RENDER), nullptr);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  KiPrimitiveDestroy(polygons);
  KiPrimitiveDestroy(q);
  KiPrimitiveDestroy(p);
}

// With the image drivers: the farm's workers report through a driver of their own.
class SurfaceFacetThreads : public SurfaceExpandTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_FACETER,
                                    KI_MODULE_SURFACES}),
              0u);
  }
  static void Workers(KtInt32 n) {
    KtData cell{};
    cell.type = KI_TYPE_INT32;
    cell.value.i32 = n;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &cell), 0u);
  }
  // n planes into surfaces, and a list of them.
  KtPrimRef Planes(int n, std::vector<KtPrim> &surfaces) {
    KtPrimRef list = nullptr;
    for (int i = 0; i < n; ++i) {
      surfaces.push_back(Plane());
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(surfaces.back()));
    }
    return list;
  }
};

// A list of surfaces and polygons faceted on 1, 2 and 8 workers: every
// surface gets facets, no polygon does; a faceting failure on one
// primitive makes the whole call fail, and the execute says so too.
TEST_F(SurfaceFacetThreads, EverySurfaceOfTheListGetsFacetsOnAnyNumberOfWorkers) {
  StandIn();
  std::vector<KtPrim> surfaces, polygons;
  KtPrimRef list = nullptr;
  for (int i = 0; i < 72; ++i) {
    KtPrim p = i % 9 == 8 ? KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_POLYGON), KI_PRIM_KIND_POLYGON)
                          : Plane();
    (i % 9 == 8 ? polygons : surfaces).push_back(p);
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  }
  for (KtInt32 workers : {1, 2, 8}) {
    KtData cell{};
    cell.type = KI_TYPE_INT32;
    cell.value.i32 = workers;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &cell), 0u);
    for (KtPrim p : surfaces)
      if (KtPrim old = fake_faceter::DetachFacets(p)) KiPrimitiveDestroy(old);
    EXPECT_EQ(KvSurfaceFacetPrimitiveList(list, &fake_faceter::CreateFacets), 0u) << workers;
    for (KtPrim p : surfaces) EXPECT_NE(fake_faceter::Held(p), nullptr) << workers;
    for (KtPrim p : polygons) EXPECT_EQ(fake_faceter::Held(p), nullptr) << workers;
  }
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  StandIn();  // again: module updates fetch the faceter's (absent) functions anew
  EXPECT_EQ(KiExecute(KI_EXECUTE_SURFACE_FACETING), 0u) << "the execute farms the input list";
  // The execute facets through the faceter the module fetched: a surface
  // whose update fails (no class) fails it.
  KtData cls{};
  ASSERT_EQ(KiPrimitiveGetProperty(surfaces[5], KI_PROP_PRIM_SURF_CLASS, &cls), 0u);
  void *const saved = *static_cast<void **>(cls.value.ptr);
  void *none = nullptr;
  cls.type = KI_TYPE_GENERIC_PTR;
  cls.value.ptr = &none;
  ASSERT_EQ(KiPrimitiveSetProperty(surfaces[5], KI_PROP_PRIM_SURF_CLASS, &cls), 0u);
  EXPECT_TRUE(KI_FAILED(KiExecute(KI_EXECUTE_SURFACE_FACETING))) << "a failure is not answered 0";
  cls.value.ptr = const_cast<void **>(&saved);
  ASSERT_EQ(KiPrimitiveSetProperty(surfaces[5], KI_PROP_PRIM_SURF_CLASS, &cls), 0u);
  fake_faceter::g_fail = surfaces[5];
  EXPECT_TRUE(KI_FAILED(KvSurfaceFacetPrimitiveList(list, &fake_faceter::CreateFacets)));
  EXPECT_EQ(KvSurfaceFacetPrimitiveList(nullptr, &fake_faceter::CreateFacets), 0u);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
}

// Facets made on a worker on contents of the worker's own take the main
// registry's equivalent: the worker's contents end with the worker, and a
// primitive left on them was a use after free at its destroy.
KtStatus WideningFaceter(KtPrim p, KtContents) noexcept {
  const KtNat32 normal = KI_PROP_VERT_NORMAL;
  return fake_faceter::CreateFacets(p, KiContentsUnion(KiContentsGetDefault(), 1, &normal));
}

TEST_F(SurfaceFacetThreads, FacetsMadeOnWorkersEndOnTheMainContents) {
  Workers(8);
  std::vector<KtPrim> surfaces;
  KtPrimRef list = Planes(32, surfaces);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  StandIn();
  kv_sf_vars()->fetched.create_facets = &WideningFaceter;
  EXPECT_EQ(KiExecute(KI_EXECUTE_SURFACE_FACETING), 0u);
  const KtNat32 normal = KI_PROP_VERT_NORMAL;
  const KtContents main = KiContentsUnion(KiContentsGetDefault(), 1, &normal);
  for (KtPrim p : surfaces) {
    ASSERT_NE(fake_faceter::Held(p), nullptr);
    EXPECT_EQ(KiPrimitiveGetContents(fake_faceter::Held(p)), main);
  }
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
}

// The user interrupts through the driver: faceting a list farmed to two
// workers stops after the primitives already handed out, and says so.
std::atomic<int> g_interrupt_checks{0};
KtStatus DriverInterrupted() {
  ++g_interrupt_checks;
  return KI_DRIVER_INTERRUPTED;
}

TEST_F(SurfaceFacetThreads, ADriverInterruptStopsFarmedFaceting) {
  Workers(2);
  std::vector<KtPrim> surfaces;
  KtPrimRef list = Planes(12, surfaces);
  KtFunc const before = KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT);
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<KtFunc>(&DriverInterrupted)),
            0u);
  g_interrupt_checks = 0;
  SetStatusWord(0);
  const KtStatus st = KvSurfaceFacetPrimitiveList(list, &fake_faceter::CreateFacets);
  KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT, before);
  SetStatusWord(0);
  EXPECT_EQ(st & 0x40u, 0x40u) << std::hex << st;
  EXPECT_GE(g_interrupt_checks.load(), 1);
  const auto faceted = std::count_if(surfaces.begin(), surfaces.end(), [](KtPrim p) { return fake_faceter::Held(p); });
  EXPECT_LT(faceted, 12) << "no primitive handed out after the interrupt";
  KtData period{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_MULTI_THREAD_CHECK_PERIOD, &period), 0u);
  EXPECT_EQ(period.value.n32, 16u) << "the farm's period is the caller's again";
  KiPrimitiveReferenceDestroy(list, 1);
}

// The farmer writes each {thread, primitive} message a worker sends it as
// one line of the current driver's text output, the prefix once.
std::mutex g_text_lock;
std::vector<std::string> g_texts;
KtStatus CaptureText(const char *text) {
  std::lock_guard<std::mutex> hold(g_text_lock);
  g_texts.emplace_back(text);
  return 0;
}
thread_local int t_worker_mark;
KtStatus ReportingFaceter(KtPrim p, KtContents contents) noexcept {
  if (KiMultiThreadIsWorker()) {
    void *message[2] = {&t_worker_mark, p};
    KiMultiThreadWorkerOutput(0, message, sizeof message);
  }
  return fake_faceter::CreateFacets(p, contents);
}

TEST_F(SurfaceFacetThreads, TheFarmerWritesEachWorkerMessageAsALine) {
  g_texts.clear();
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_TEXT_OUTPUT, reinterpret_cast<KtFunc>(&CaptureText)), 0u);
  KtData cell{};
  cell.type = KI_TYPE_INT32;
  cell.value.i32 = 2;
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &cell), 0u);
  std::vector<KtPrim> surfaces;
  KtPrimRef list = nullptr;
  for (int i = 0; i < 4; ++i) {
    surfaces.push_back(Plane());
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(surfaces.back()));
  }
  EXPECT_EQ(KvSurfaceFacetPrimitiveList(list, &ReportingFaceter), 0u);
  ASSERT_EQ(g_texts.size(), surfaces.size());
  std::vector<std::string> expected;
  for (KtPrim p : surfaces) {
    std::ostringstream line;
    line << std::hex << "Primitive: 0x" << reinterpret_cast<uintptr_t>(p) << "\n";
    expected.push_back(line.str());
  }
  for (const std::string &text : g_texts) {
    ASSERT_EQ(text.rfind("Thread: 0x", 0), 0u) << text;
    EXPECT_EQ(text.find("0x0x"), std::string::npos) << text;
    const size_t at = text.find(": Primitive: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(std::stoull(text.substr(10, at - 10), nullptr, 16), 0u) << text;
    auto found = std::find(expected.begin(), expected.end(), text.substr(at + 2));
    ASSERT_NE(found, expected.end()) << text;
    expected.erase(found);  // each primitive once
  }
  KiPrimitiveReferenceDestroy(list, 1);
}

}  // namespace
}  // namespace velum_test
