// The facet merge on two unit squares side by side in z = 0, A over
// [0,1]x[0,1] and B over [1,2]x[0,1], sharing the edge x = 1 with shared
// points at y = 0, 1/2, 1. Each face's facets are fans whose boundary
// along the edge has its own density, as the faceter leaves them, with the
// boundary records the zip reads. After the merge, with every corner read
// as the vertex its links end at: the shared edge's vertices are the same
// on both sides, no corner lies inside another polygon's side, and the
// area is 2. Moving takes the facets out of the surfaces; retaining leaves
// them, their corners and their links as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"
#include "support/engine_fixture.h"
#include "support/allocation_failure.h"
#include "support/engine_install.h"
#include "support/surfaces/analytic_surfaces.h"
#include "support/surfaces/uv_segments.h"

namespace velum_test::facet_merge_test {

template <typename T>
T Read(KtStatus (*get)(KtPrim, T, KtNat32, KtData *), KtPrim p, T e, KtNat32 id) {
  KtData c{};
  return get(p, e, id, &c) == 0 && c.value.ptr ? *static_cast<T *>(c.value.ptr) : T{};
}
template <typename T>
KtData Ptr(T *value) {
  KtData c{};
  c.type = KI_TYPE_GENERIC_PTR;
  c.value.ptr = value;
  return c;
}
KtVert Link(KtPrim p, KtVert v) {
  KtData c{};
  return KiVertexGetProperty(p, v, KI_PROP_VERT_COVERT, &c) == 0 && c.value.ptr ? *static_cast<KtVert *>(c.value.ptr)
                                                                                 : nullptr;
}
std::array<double, 3> Position(KtPrim p, KtVert v) {
  KtData c{};
  std::array<double, 3> x{};
  if (KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &c) == 0 && c.value.ptr)
    for (int k = 0; k < 3; ++k) x[k] = static_cast<const KtFloat *>(c.value.ptr)[k];
  return x;
}
template <typename T>
std::vector<T> Ring(KtPrim p, T first, KtNat32 next_id, KtStatus (*get)(KtPrim, T, KtNat32, KtData *)) {
  std::vector<T> out;
  for (T x = first; x && out.size() < 100000;) {
    out.push_back(x);
    x = Read(get, p, x, next_id);
    if (x == first) break;
  }
  return out;
}
std::vector<KtVert> Corners(KtPrim p, KtPoly poly) {
  std::vector<KtVert> out;
  KtData c{};
  if (KiPolygonGetProperty(p, poly, KI_PROP_POLY_VREFS, &c) != 0 || !c.value.ptr) return out;
  const KtVref ring = *static_cast<KtVref *>(c.value.ptr);
  for (KtVref n = ring ? ring->next : nullptr; n; n = n->next) {
    out.push_back(n->vertex);
    if (n == ring || out.size() > 1000) break;
  }
  return out;
}

// A polygon as the positions of the vertices its corners stand for.
using Polygon = std::vector<std::array<double, 3>>;
std::vector<Polygon> Resolved(KtPrim p) {
  std::vector<Polygon> out;
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell) != 0 || !cell.value.ptr) return out;
  for (KtPoly poly : Ring(p, *static_cast<KtPoly *>(cell.value.ptr), KI_PROP_POLY_NEXT, KiPolygonGetProperty)) {
    Polygon q;
    for (KtVert v : Corners(p, poly)) {
      for (int n = 0; n < 64 && Link(p, v) && Link(p, v) != v; ++n) v = Link(p, v);
      if (q.empty() || q.back() != Position(p, v)) q.push_back(Position(p, v));
    }
    if (q.size() > 1 && q.front() == q.back()) q.pop_back();
    out.push_back(q);
  }
  return out;
}
double Area(const Polygon &q) {
  double a = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    const auto &p = q[i], &r = q[(i + 1) % q.size()];
    a += p[0] * r[1] - r[0] * p[1];
  }
  return a / 2;
}

class FacetMerge : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_TRANSFORM,
                                                KI_MODULE_SURFACES, KI_MODULE_FACETER}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(classes.Register(), 0u);
    lines = NewUvSegmentClass("test:merge-trim");
    ASSERT_NE(lines, nullptr);
    KtData on{};
    on.type = KI_TYPE_BOOLEAN;
    on.value.boolean = 1;
    ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_RETAIN_EDGE_DATA, &on), 0u);
    const KtNat32 ids[] = {KI_PROP_VERT_COVERT, KI_PROP_VERT_NEXT, KI_PROP_VERT_WORLD, KI_PROP_POLY_VREFS,
                           KI_PROP_POLY_NEXT,   KI_PROP_POLY_FLAGS};
    contents = KiContentsUnion(KiContentsGetDefault(), 6, ids);
    ASSERT_NE(contents, nullptr);
  }
  void TearDown() override {
    for (KtFaceEdge *e : shared) {  // the boundary records are the test's
      e->reserved = nullptr;
      if (KtEdgeEntity *edge = kv_sf_edge_of(e)) edge->reserved = nullptr;
    }
    for (KtPrim p : made) KiPrimitiveDestroy(p);
    KiSurfaceCurveClassDestroy(lines);
    classes.Unregister();
    EngineTest::TearDown();
  }

  // A plane face over the unit square at x offset, its loop counter-clockwise; its edge on x = 1.
  KtPrim Face(double offset, KtFaceEdge **on_edge, bool planar = true) {
    const double box[4] = {0, 1, 0, 1};
    KtPrim p = velum_test::NewShapePrimitive(
        classes.Full(velum_test::ShapeKind::kPlane),
        velum_test::NewShape(velum_test::ShapeKind::kPlane, {offset, 0, 0, 1, 0, 0, 0, 1, 0}), box,
        (planar ? KI_SURF_FLAG_PLANAR : 0) | KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR);
    EXPECT_NE(p, nullptr);
    made.push_back(p);
    const int shared_side = offset == 0 ? 1 : 3;  // A's right side, B's left
    std::vector<KtFaceEdge *> edges;
    KtFaceLoop *l = NewUvSegmentLoop(lines, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false, &edges);
    EXPECT_NE(l, nullptr);
    if (l) *on_edge = edges[shared_side];
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    return p;
  }

  KtVert Vertex(KtPrim facets, double x, double y) {
    KtVert v = KiVertexCreate(facets);
    KtFloat w[3] = {KtFloat(x), KtFloat(y), 0};
    KtData c = Ptr(w);
    EXPECT_EQ(KiVertexSetProperty(facets, v, KI_PROP_VERT_WORLD, &c), 0u);
    c = Ptr(&v);
    EXPECT_EQ(KiVertexSetProperty(facets, v, KI_PROP_VERT_COVERT, &c), 0u);
    vertices.push_back(v);
    return v;
  }
  KtPoly Triangle(KtPrim facets, KtVert a, KtVert b, KtVert c) {
    KtPoly p = KiPolygonCreate(facets);
    KtVref last = nullptr;
    for (KtVert v : {a, b, c}) {
      KtVref n = KiVertexReferenceCreate(v);
      if (last) n->next = last->next, last->next = n;
      last = n;
    }
    KtData cell = Ptr(&last);
    EXPECT_EQ(KiPolygonSetProperty(facets, p, KI_PROP_POLY_VREFS, &cell), 0u);
    polygons.push_back(p);
    return p;
  }
  // Links the records made since the last call into the primitive's rings.
  void Rings(KtPrim facets) {
    for (size_t i = 0; i < vertices.size(); ++i) {
      KtVert next = vertices[(i + 1) % vertices.size()];
      KtData c = Ptr(&next);
      KiVertexSetProperty(facets, vertices[i], KI_PROP_VERT_NEXT, &c);
    }
    for (size_t i = 0; i < polygons.size(); ++i) {
      KtPoly next = polygons[(i + 1) % polygons.size()];
      KtData c = Ptr(&next);
      KiPolygonSetProperty(facets, polygons[i], KI_PROP_POLY_NEXT, &c);
    }
    KtData c = Ptr(&polygons[0]);
    KiPrimitiveSetProperty(facets, KI_PROP_PRIM_POLYS, &c);
    c = Ptr(&vertices[0]);
    KiPrimitiveSetProperty(facets, KI_PROP_PRIM_VERTS, &c);
    vertices.clear();
    polygons.clear();
  }

  // The face's facets: a fan from its far corner over its samples along
  // x = 1 at y = i / n, and the boundary records of that side.
  KtPrim Facets(KtPrim surface, KtFaceEdge *e, int n, double offset, double jitter) {
    const bool right = offset == 0;  // A fans from (0,0); B from (2,0)
    const double far = right ? 0 : 2;
    KtPrim f = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
    EXPECT_NE(f, nullptr);
    KtVert corner = Vertex(f, far, 0), top = Vertex(f, far, 1);
    std::vector<KtVert> side;
    std::vector<double> ys;
    for (int i = 0; i <= n; ++i) {
      ys.push_back(double(i) / n + (i > 0 && i < n && i * 2 != n ? jitter : 0));
      side.push_back(Vertex(f, 1, ys.back()));
    }
    std::vector<KtPoly> along(n);
    for (int i = 0; i < n; ++i)
      along[i] = right ? Triangle(f, corner, side[i], side[i + 1]) : Triangle(f, corner, side[i + 1], side[i]);
    if (right) Triangle(f, corner, side[n], top);
    else Triangle(f, corner, top, side[n]);
    Rings(f);
    // Boundary samples along the face's loop direction: A up, B down.
    std::vector<KtSegment *> segs(n + 1);
    for (int i = 0; i <= n; ++i) {
      KtVert v = side[i];
      KtSurfaceVertex &s = records.emplace_back();
      s.u = 1 - offset, s.v = ys[i];
      s.point[0] = 1, s.point[1] = ys[i], s.point[2] = 0;
      s.output = v;
      s.edge_polygon = i < n ? along[i] : nullptr;
      if (!right) s.edge_polygon = nullptr;  // B's polygons are found by their corners
      if (i == 0 || i == n) s.flags = 0x10;
      KtSegment &g = segments.emplace_back();
      g.x = s.u, g.y = s.v, g.user = &s;
      segs[i] = &g;
    }
    for (int i = 0; i < n; ++i) (right ? segs[i]->next : segs[i + 1]->next) = right ? segs[i + 1] : segs[i];
    // The face-edge list over the shared points, in the edge's order (y up).
    KtFaceEdgeSegList &list = face_lists.emplace_back();
    for (int k = 0; k < 3; ++k) {
      KtFaceEdgeSeg &fs = face_segments.emplace_back();
      fs.edge_segment = &edge_points[k];
      fs.uv[0] = 1 - offset, fs.uv[1] = edge_points[k].t;
      fs.segment = segs[k * n / 2];
      if (k) face_segments[face_segments.size() - 2].next = &fs;
      (k ? list.last : list.first) = &fs;
      list.last = &fs;
    }
    e->reserved = &list;
    shared.push_back(e);
    KtData c = Ptr(&f);
    EXPECT_EQ(KiPrimitiveSetProperty(surface, KI_PROP_PRIM_FACETS, &c), 0u);
    return f;
  }

  struct Pair {
    KtPrim a, b, fa, fb;
  };
  Pair Build(int na, int nb, double jitter = 0, bool planar = true) {
    for (int k = 0; k < 3; ++k) {
      edge_points[k].t = k / 2.0;
      edge_points[k].point[0] = 1, edge_points[k].point[1] = k / 2.0, edge_points[k].point[2] = 0;
      edge_points[k].next = k < 2 ? &edge_points[k + 1] : nullptr;
    }
    KtFaceEdge *ea = nullptr, *eb = nullptr;
    Pair p{};
    p.a = Face(0, &ea, planar);
    p.b = Face(1, &eb, planar);
    EXPECT_EQ(KiFaceEdgeLink(ea, eb, 1), 0u);
    EXPECT_EQ(kv_sf_along(ea), 1u);
    EXPECT_EQ(kv_sf_along(eb), 0u);
    EXPECT_EQ(KvFaceEdgeGetMergeCompanion(ea), eb);
    EXPECT_EQ(KvEntityGetPrimitive(&eb->header), p.b);
    p.fa = Facets(p.a, ea, na, 0, 0);
    p.fb = Facets(p.b, eb, nb, 1, jitter);
    return p;
  }
  KtPrimRef List(std::initializer_list<KtPrim> prims) {
    KtPrimRef l = nullptr;
    for (KtPrim p : prims) l = KiPrimitiveReferenceAppend(l, KiPrimitiveReferenceCreate(p));
    lists.push_back(l);
    return l;
  }
  static KtPrim Held(KtPrim surface) {
    KtData c{};
    return KiPrimitiveGetProperty(surface, KI_PROP_PRIM_FACETS, &c) == 0 && c.value.ptr ? *static_cast<KtPrim *>(c.value.ptr)
                                                                                      : nullptr;
  }
  void ExpectWatertight(KtPrim result, size_t polygon_count) {
    const std::vector<Polygon> all = Resolved(result);
    EXPECT_EQ(all.size(), polygon_count);
    double area = 0;
    std::set<double> left, right;  // the shared edge's vertices of each side
    std::set<std::array<double, 3>> points;
    for (const Polygon &q : all) {
      area += Area(q);
      double cx = 0;
      for (const auto &p : q) cx += p[0] / q.size(), points.insert(p);
      for (const auto &p : q)
        if (p[0] == 1) (cx < 1 ? left : right).insert(p[1]);
    }
    EXPECT_NEAR(area, 2.0, 1e-6);
    EXPECT_EQ(left, right);
    for (const Polygon &q : all)  // no vertex strictly inside a polygon's side
      for (size_t i = 0; i < q.size(); ++i) {
        const auto &p = q[i], &r = q[(i + 1) % q.size()];
        for (const auto &x : points) {
          const double cross = (r[0] - p[0]) * (x[1] - p[1]) - (r[1] - p[1]) * (x[0] - p[0]);
          const double dot = (x[0] - p[0]) * (r[0] - p[0]) + (x[1] - p[1]) * (r[1] - p[1]);
          const double len = (r[0] - p[0]) * (r[0] - p[0]) + (r[1] - p[1]) * (r[1] - p[1]);
          EXPECT_FALSE(std::fabs(cross) < 1e-9 && dot > 1e-9 && dot < len - 1e-9)
              << "T-junction at (" << x[0] << ", " << x[1] << ")";
        }
      }
  }

  velum_test::AnalyticClasses classes;
  KtSurfaceCurveClass *lines = nullptr;
  KtContents contents = nullptr;
  std::vector<KtPrim> made;
  std::vector<KtPrimRef> lists;
  std::vector<KtVert> vertices;
  std::vector<KtPoly> polygons;
  std::vector<KtFaceEdge *> shared;
  KtEdgeSeg edge_points[3] = {};
  std::deque<KtSurfaceVertex> records;
  std::deque<KtSegment> segments;
  std::deque<KtFaceEdgeSeg> face_segments;
  std::deque<KtFaceEdgeSegList> face_lists;

 public:
  ~FacetMerge() override {
    for (KtPrimRef l : lists) KiPrimitiveReferenceDestroy(l, 0);
  }
};

struct Densities {
  int a, b;
  double jitter;  // moves B's inner samples off the shared points (not the middle one)
  size_t inserted;  // corners the zip adds
};

TEST_F(FacetMerge, BothModesLeaveNoTJunctionAndKeepTheArea) {
  const Densities table[] = {
      {4, 6, 0, 6},      // 0.25, 0.75 into B; 1/6, 1/3, 2/3, 5/6 into A
      {4, 8, 0, 4},      // 0.25 and 0.75 coincide; B's four others go into A
      {2, 2, 0, 0},      // only the shared points: linked, nothing inserted
      {4, 8, 1e-9, 4},   // within the coincidence tolerance: still coincide
      {4, 8, 1e-4, 8},   // beyond it: each side's inner samples go into the other
  };
  for (const Densities &d : table)
    for (KtNat32 retain : {0u, 1u})
      for (bool planar : {true, false}) {  // planar faces take corners; others split into triangles
      SCOPED_TRACE(::testing::Message() << d.a << " x " << d.b << " jitter " << d.jitter << " retain " << retain
                                        << " planar " << planar);
      const Pair p = Build(d.a, d.b, d.jitter, planar);
      const size_t triangles = d.a + 1 + d.b + 1 + (planar ? 0 : d.inserted);
      // What the sources hold, to hold retaining to it.
      std::map<KtPoly, std::vector<KtVert>> before;
      std::map<KtVert, KtVert> links;
      for (KtPrim f : {p.fa, p.fb}) {
        KtData cell{};
        KiPrimitiveGetProperty(f, KI_PROP_PRIM_POLYS, &cell);
        for (KtPoly q : Ring(f, *static_cast<KtPoly *>(cell.value.ptr), KI_PROP_POLY_NEXT, KiPolygonGetProperty))
          before[q] = Corners(f, q);
        KiPrimitiveGetProperty(f, KI_PROP_PRIM_VERTS, &cell);
        for (KtVert v : Ring(f, *static_cast<KtVert *>(cell.value.ptr), KI_PROP_VERT_NEXT, KiVertexGetProperty))
          links[v] = Link(f, v);
      }
      KtPrim result = KiPrimitiveMergeFacets(List({p.a, p.b}), retain);
      ASSERT_NE(result, nullptr);
      made.push_back(result);
      EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(result)), KI_PRIM_KIND_MESH);
      ExpectWatertight(result, triangles);
      size_t corners = 0;
      KtData cell{};
      KiPrimitiveGetProperty(result, KI_PROP_PRIM_POLYS, &cell);
      for (KtPoly q : Ring(result, *static_cast<KtPoly *>(cell.value.ptr), KI_PROP_POLY_NEXT, KiPolygonGetProperty))
        corners += Corners(result, q).size();
      EXPECT_EQ(corners, 3 * triangles + (planar ? d.inserted : 0));
      if (!retain) {
        EXPECT_EQ(Held(p.a), nullptr);
        EXPECT_EQ(Held(p.b), nullptr);
        continue;
      }
      EXPECT_EQ(Held(p.a), p.fa);
      EXPECT_EQ(Held(p.b), p.fb);
      for (const auto &[q, c] : before) {
        EXPECT_EQ(Corners(nullptr, q), c);
        KtData flags{};
        ASSERT_EQ(KiPolygonGetProperty(nullptr, q, KI_PROP_POLY_FLAGS, &flags), 0u);
        EXPECT_EQ(*static_cast<const KtNat32 *>(flags.value.ptr), 0u);  // the replaced mark only lived in the merge
      }
      for (const auto &[v, l] : links) EXPECT_EQ(Link(p.fa, v), l);
      for (const auto &[q, c] : before)  // no result polygon is a source's
        for (KtPoly r : Ring(result, *static_cast<KtPoly *>(cell.value.ptr), KI_PROP_POLY_NEXT, KiPolygonGetProperty))
          EXPECT_NE(r, q);
    }
}

// The shared edge's end and middle vertices of A stand for B's, and a
// second call merges the same edge again (its pass is a new one).
TEST_F(FacetMerge, SharedPointsAreLinkedAndEachCallMergesAgain) {
  const Pair p = Build(2, 2);
  KtPrimRef list = List({p.a, p.b});
  for (int call = 0; call < 2; ++call) {
    KtPrim result = KiPrimitiveMergeFacets(list, 1);
    ASSERT_NE(result, nullptr);
    made.push_back(result);
    ExpectWatertight(result, 6);
    // Three corners on x = 1 per side, standing for three vertices in all.
    std::set<KtVert> ends;
    KtData cell{};
    KiPrimitiveGetProperty(result, KI_PROP_PRIM_POLYS, &cell);
    for (KtPoly q : Ring(result, *static_cast<KtPoly *>(cell.value.ptr), KI_PROP_POLY_NEXT, KiPolygonGetProperty))
      for (KtVert v : Corners(result, q))
        if (Position(result, v)[0] == 1) ends.insert(Link(result, v));
    EXPECT_EQ(ends.size(), 3u) << call;
  }
}

// Input that cannot be merged answers null and changes nothing.
TEST_F(FacetMerge, NothingToMergeAnswersNull) {
  EXPECT_EQ(KiPrimitiveMergeFacets(nullptr, 0), nullptr);
  KtPrim mesh = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
  made.push_back(mesh);
  EXPECT_EQ(KiPrimitiveMergeFacets(List({mesh}), 0), nullptr);  // not a surface
  KtFaceEdge *e = nullptr;
  KtPrim bare = Face(0, &e);
  EXPECT_EQ(KiPrimitiveMergeFacets(List({bare, mesh}), 1), nullptr);  // no facets
  // Facets without vertex links cannot be unified.
  KtPrim plain = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_KIND_MESH);
  ASSERT_NE(plain, nullptr);
  ASSERT_LT(KiContentsFindOffset(KiPrimitiveGetContents(plain), KI_PROP_VERT_COVERT), 0);
  KtData c = Ptr(&plain);
  ASSERT_EQ(KiPrimitiveSetProperty(bare, KI_PROP_PRIM_FACETS, &c), 0u);
  EXPECT_EQ(KiPrimitiveMergeFacets(List({bare}), 0), nullptr);
  EXPECT_EQ(Held(bare), plain);  // still the surface's
  // A list of one faceted surface moves its facets over unchanged.
  const Pair p = Build(4, 6);
  KtPrim one = KiPrimitiveMergeFacets(List({p.a, mesh, bare}), 0);
  ASSERT_NE(one, nullptr);
  made.push_back(one);
  EXPECT_EQ(Resolved(one).size(), 5u);
  EXPECT_EQ(Held(p.a), nullptr);
  EXPECT_EQ(Held(p.b), p.fb);
}

// Running out of memory anywhere in a retaining merge: null, every block
// given back, and the sources' corners and links as they were.
TEST_F(FacetMerge, ARetainingMergeOutOfMemoryLeavesTheSources) {
  for (bool planar : {true, false}) {
  SCOPED_TRACE(planar);
  const Pair p = Build(4, 6, 0, planar);
  KtPrimRef list = List({p.a, p.b});
  std::map<KtPoly, std::vector<KtVert>> corners;
  std::map<KtVert, KtVert> links;
  for (KtPrim f : {p.fa, p.fb}) {
    KtData cell{};
    KiPrimitiveGetProperty(f, KI_PROP_PRIM_POLYS, &cell);
    for (KtPoly q : Ring(f, *static_cast<KtPoly *>(cell.value.ptr), KI_PROP_POLY_NEXT, KiPolygonGetProperty))
      corners[q] = Corners(f, q);
    KiPrimitiveGetProperty(f, KI_PROP_PRIM_VERTS, &cell);
    for (KtVert v : Ring(f, *static_cast<KtVert *>(cell.value.ptr), KI_PROP_VERT_NEXT, KiVertexGetProperty))
      links[v] = Link(f, v);
  }
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtPrim result = nullptr;
    run.Armed([&] {
      result = KiPrimitiveMergeFacets(list, 1);
      return result ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (result) {
      ExpectWatertight(result, planar ? 12 : 18);
      KiPrimitiveDestroy(result);
    }
    for (const auto &[q, c] : corners) EXPECT_EQ(Corners(nullptr, q), c);
    for (const auto &[v, l] : links) EXPECT_EQ(Link(p.fa, v), l);
  });
  EXPECT_GT(points, 20u);
  }
}

}  // namespace velum_test::facet_merge_test
