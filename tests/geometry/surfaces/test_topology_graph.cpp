// The boundary graph: face edges in loops, the walks, closedness and
// concatenation, companions on edge entities and the vertices at their
// corners, and the topology data reached from a face edge or loop.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "support/surfaces/uv_segments.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace {

class TopologyTest : public SurfacesTest {
 protected:
  void SetUp() override {
    SurfacesTest::SetUp();
    segment = NewUvSegmentClass("test:segment");
    ASSERT_NE(segment, nullptr);
  }
  void TearDown() override {
    for (KtFaceLoop *l : loops) EXPECT_EQ(KiFaceLoopDestroy(l), 0u);
    EXPECT_EQ(kv_sf_vertices_live(), 0u);  // the edges took their vertices with them
    KiSurfaceCurveClassDestroy(segment);
    SurfacesTest::TearDown();
  }
  KtFaceEdge *Edge(double u0, double v0, double u1, double v1, double t0 = 0, double t1 = 1) {
    return NewUvSegmentEdge(segment, {u0, v0}, {u1, v1}, t0, t1);
  }
  // A loop round the points in order.
  KtFaceLoop *Loop(const std::vector<std::array<double, 2>> &points, std::vector<KtFaceEdge *> *edges = nullptr) {
    KtFaceLoop *l = nullptr;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto &p = points[i], &q = points[(i + 1) % points.size()];
      KtFaceEdge *e = Edge(p[0], p[1], q[0], q[1]);
      EXPECT_EQ(KiFaceLoopAddFaceEdge(&l, e), 0u);
      if (edges) edges->push_back(e);
    }
    loops.push_back(l);
    return l;
  }
  static std::vector<KtFaceEdge *> Walk(KtFaceLoop *l) {
    std::vector<KtFaceEdge *> out;
    KtFaceEdge *stop = kv_get_next_face_edge(kv_get_last_face_edge(l));
    for (KtFaceEdge *f = kv_get_first_face_edge(l); f && out.size() < 100; f = kv_get_next_face_edge(f)) {
      out.push_back(f);
      if (kv_get_next_face_edge(f) == stop) break;
    }
    return out;
  }
  static KtSfVertex *StartVertex(KtFaceEdge *f) {
    KtEdgeEntity *e = kv_sf_edge_of(f);
    return e ? (kv_sf_along(f) ? e->start : e->end) : nullptr;
  }
  KtSurfaceCurveClass *segment = nullptr;
  std::vector<KtFaceLoop *> loops;
};

const std::vector<std::array<double, 2>> kSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Six faces of a cube, each a loop round four corners (corner = x + 2y + 4z),
// linked along the twelve edges they share.
struct CubeRun {
  KtFaceEdge *edge;
  int from, to;
};
class CubeTest : public TopologyTest {
 protected:
  void SetUp() override {
    TopologyTest::SetUp();
    const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    for (const auto &f : faces) {
      std::vector<KtFaceEdge *> edges;
      Loop(kSquare, &edges);
      for (int i = 0; i < 4; ++i) runs.push_back({edges[i], f[i], f[(i + 1) % 4]});
    }
    for (size_t i = 0; i < runs.size(); ++i)
      for (size_t j = i + 1; j < runs.size(); ++j) {
        const CubeRun &a = runs[i], &b = runs[j];
        const bool same = a.from == b.from && a.to == b.to, reversed = a.from == b.to && a.to == b.from;
        if (!same && !reversed) continue;
        ASSERT_EQ(KiFaceEdgeLink(a.edge, b.edge, reversed ? 1 : 0), 0u);
        ++links;
      }
  }
  // Each corner's one vertex, which every edge end there holds three times over.
  void ExpectCorners() {
    std::map<int, std::set<KtSfVertex *>> at_corner;
    std::set<KtEdgeEntity *> edges;
    for (const CubeRun &r : runs) {
      EXPECT_EQ(KvFaceEdgeNumberOfCompanions(r.edge), 2u);  // every ring closes with its two
      edges.insert(kv_sf_edge_of(r.edge));
      at_corner[r.from].insert(StartVertex(r.edge));
    }
    EXPECT_EQ(edges.size(), 12u);
    std::set<KtSfVertex *> all;
    for (const auto &[corner, vertices] : at_corner) {
      ASSERT_EQ(vertices.size(), 1u) << "corner " << corner;
      KtSfVertex *x = *vertices.begin();
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(x->count, 3) << "corner " << corner;
      all.insert(x);
    }
    EXPECT_EQ(all.size(), 8u);
    EXPECT_EQ(kv_sf_vertices_live(), 8u);  // every vertex replaced on the way is gone
  }
  std::vector<CubeRun> runs;
  int links = 0;
};

TEST_F(CubeTest, TwelveEdgesMeetInEightCornersOfThree) {
  EXPECT_EQ(links, 12);
  ExpectCorners();
  std::set<KtSfVertex *> all;
  for (const CubeRun &r : runs) all.insert(StartVertex(r.edge));
  // Linking again changes nothing; an edge's ends already share their vertices.
  KtFaceEdge *partner = runs[0].edge->topology->companion;
  EXPECT_EQ(KiFaceEdgeLink(runs[0].edge, partner, 1), 0u);
  EXPECT_EQ(KvFaceEdgeNumberOfCompanions(partner), 2u);
  EXPECT_EQ(KvEdgeUpdateVertex(kv_sf_edge_of(runs[0].edge), 1), 0u);
  for (KtSfVertex *x : all) EXPECT_EQ(x->count, 3);
  EXPECT_EQ(kv_sf_vertices_live(), 8u);
}

// An edge split at 0.3 with its companion and merged back.
TEST_F(CubeTest, ASplitCarriesTheCompanionAndAMergeUndoesIt) {
  KtFaceEdge *f = runs[0].edge, *g = f->topology->companion;
  KtEdgeEntity *e = kv_sf_edge_of(f);
  const KtNat32 f_along = kv_sf_along(f), g_along = kv_sf_along(g);
  KtSfVertex *start = e->start, *end = e->end;
  KtFaceEdge *first = nullptr;
  KtFaceEdge *second = KvFaceEdgeSplit(f, 0.3, &first);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->start, 0.0);
  EXPECT_EQ(second->start, 0.3);
  EXPECT_EQ(kv_sf_face_edge_finish(second), 1.0);
  EXPECT_EQ(kv_sf_face_edge_finish(first), 0.3);
  // The companion runs against f: it is cut 0.3 from its finish.
  KtFaceEdge *g1 = kv_sf_first_sub_edge(g), *g2 = g1 ? g1->next : nullptr;
  ASSERT_TRUE(g1 && g2);
  EXPECT_NEAR(g2->start, 0.7, 1e-15);
  // Halves keep their source's bits; the half at e's start side stays on e.
  for (KtFaceEdge *h : {first, second}) EXPECT_EQ(kv_sf_along(h), f_along);
  for (KtFaceEdge *h : {g1, g2}) EXPECT_EQ(kv_sf_along(h), g_along);
  KtEdgeEntity *e2 = kv_sf_edge_of(second);
  ASSERT_NE(e2, e);
  EXPECT_EQ(kv_sf_edge_of(first), e);
  EXPECT_TRUE(KvFaceEdgeIsCompanion(first, g2));
  EXPECT_TRUE(KvFaceEdgeIsCompanion(second, g1));
  EXPECT_EQ(e->start, start);
  EXPECT_EQ(e2->end, end);
  ASSERT_EQ(e->end, e2->start);
  EXPECT_EQ(e->end->count, 2);
  EXPECT_EQ(kv_sf_vertices_live(), 9u);
  // The walks pass through the halves.
  EXPECT_EQ(kv_get_next_face_edge(first), second);
  EXPECT_EQ(KvFaceEdgePrev(second), first);
  EXPECT_EQ(kv_get_next_face_edge(second), runs[1].edge);
  EXPECT_EQ(KvFaceEdgePrev(runs[1].edge), second);
  // Merged back: unsplit, companions and bits as before, one vertex a corner.
  KtFaceEdge *whole = nullptr;
  ASSERT_EQ(KvFaceEdgeMerge(first, &whole), 0u);
  EXPECT_EQ(whole, f);
  ASSERT_EQ(KvFaceEdgeMerge(g1, &whole), 0u);
  EXPECT_EQ(whole, g);
  EXPECT_EQ(kv_sf_first_sub_edge(f), nullptr);
  EXPECT_EQ(kv_sf_edge_of(f), e);
  EXPECT_EQ(f->topology->companion, g);
  EXPECT_EQ(kv_sf_along(f), f_along);
  EXPECT_EQ(kv_sf_along(g), g_along);
  EXPECT_EQ(KvEdgeUpdateVertex(e, 0) | KvEdgeUpdateVertex(e, 1), 0u);
  ExpectCorners();
}

TEST_F(TopologyTest, AFaceEdgeOfLengthZeroOnAnEdgeIsNotSplit) {
  KtFaceLoop *l = nullptr;
  KtFaceEdge *point = Edge(0.5, 0.5, 0.5, 0.5, 0.25, 0.25);
  KiFaceLoopAddFaceEdge(&l, point);
  loops.push_back(l);
  ASSERT_EQ(KiFaceEdgeLink(point, point, 0), 0u);
  KtFaceEdge *first = nullptr;
  EXPECT_EQ(KvFaceEdgeSplit(point, 0.25, &first), nullptr);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kv_sf_first_sub_edge(point), nullptr);
  EXPECT_EQ(KvFaceEdgeNumberOfCompanions(point), 1u);
}

TEST_F(TopologyTest, LinksKeepTheirDirectionBits) {
  std::vector<KtFaceEdge *> e;
  for (int i = 0; i < 5; ++i) Loop(kSquare, &e);
  KtFaceEdge *a = e[0], *b = e[4], *c = e[8], *d = e[12], *alone = e[16];
  // Itself: the only companion of a new edge, along it.
  ASSERT_EQ(KiFaceEdgeLink(alone, alone, 0), 0u);
  EXPECT_EQ(KvFaceEdgeNumberOfCompanions(alone), 1u);
  EXPECT_EQ(kv_sf_along(alone), 1u);
  // a-b along; then c onto b against it.
  ASSERT_EQ(KiFaceEdgeLink(a, b, 0), 0u);
  ASSERT_EQ(KiFaceEdgeLink(c, b, 1), 0u);
  EXPECT_EQ(kv_sf_along(c), kv_sf_along(b) ^ 1u);
  EXPECT_EQ(KvFaceEdgeNumberOfCompanions(a), 3u);
  // Two rings joined: d's ring takes bits against a's edge.
  KtFaceEdge *f = e[13];
  ASSERT_EQ(KiFaceEdgeLink(d, f, 0), 0u);
  ASSERT_EQ(KiFaceEdgeLink(a, d, 1), 0u);  // a and d both along their edges, running against each other
  EXPECT_EQ(KvFaceEdgeNumberOfCompanions(a), 5u);
  EXPECT_EQ(kv_sf_edge_of(d), kv_sf_edge_of(a));
  EXPECT_EQ(kv_sf_along(d), 0u);
  EXPECT_EQ(kv_sf_along(f), 0u);
  EXPECT_TRUE(KvFaceEdgeIsCompanion(a, f));
  EXPECT_FALSE(KvFaceEdgeIsCompanion(a, alone));
  // Unlinking takes every record and the edge.
  ASSERT_EQ(KiFaceEdgeLink(a, nullptr, 0), 0u);
  for (KtFaceEdge *x : {a, b, c, d, f}) EXPECT_EQ(x->topology, nullptr);
  EXPECT_EQ(KiFaceEdgeLink(a, nullptr, 0), KI_STATUS_ERROR_BAD_ARGUMENT);
  // A face edge in no loop is refused, and nothing changes.
  KtFaceEdge *loose = Edge(0, 0, 1, 0);
  EXPECT_EQ(KiFaceEdgeLink(loose, b, 0), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(b->topology, nullptr);
  KtFaceLoop *l = nullptr;
  ASSERT_EQ(KiFaceLoopAddFaceEdge(&l, loose), 0u);
  loops.push_back(l);
}

TEST_F(TopologyTest, TopologyDataReachesTheLevelsAsked) {
  std::vector<KtFaceEdge *> e;
  Loop(kSquare, &e);
  KtFaceLoop *other = Loop(kSquare, &e);
  ASSERT_EQ(KiFaceEdgeLink(e[0], e[4], 1), 0u);
  KtEdgeEntity *edge = kv_sf_edge_of(e[0]);
  int mark = 0;
  EXPECT_EQ(KiFaceEdgeSetTopologyData(e[0], 0x14, &mark), 0u);
  EXPECT_EQ(e[0]->header.topology_data, uintptr_t(&mark));
  EXPECT_EQ(StartVertex(e[0])->data, uintptr_t(&mark));
  EXPECT_EQ(edge->header.topology_data, 0u);
  EXPECT_EQ(KiFaceEdgeSetTopologyData(e[0], 0x40, &mark), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtInt32 count = edge->start->count;
  KvEdgeSetProp(edge, 0x18, 7);
  EXPECT_EQ(edge->header.topology_data, 7u);
  EXPECT_EQ(edge->start->data, 7u);
  EXPECT_EQ(edge->start->count, count);
  // A loop's data and, with 0x04, every face edge's in walk order.
  EXPECT_EQ(KiFaceLoopSetTopologyData(other, 0x06, &count), 0u);
  EXPECT_EQ(other->header.topology_data, uintptr_t(&count));
  for (int i = 4; i < 8; ++i) EXPECT_EQ(e[i]->header.topology_data, uintptr_t(&count));
  EXPECT_EQ(KiFaceLoopSetTopologyData(nullptr, 0x02, &count), KI_STATUS_ERROR_BAD_ARGUMENT);
  // The owner search climbs from a face edge to its loop.
  EXPECT_EQ(KvEntityFindOwner(&e[5]->header, KI_ENTITY_PRIM_FACE_LOOP), &other->header);
  EXPECT_EQ(_KvEntityFindProp(KI_ENTITY_PRIM_FACE_LOOP, &e[5]->header), uintptr_t(&count));
}

TEST_F(TopologyTest, LoopsWalkCloseAndJoin) {
  std::vector<KtFaceEdge *> e;
  KtFaceLoop *square = Loop(kSquare, &e);
  EXPECT_EQ(Walk(square), e);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kv_get_next_face_edge(e[i]), e[(i + 1) % 4]);
    EXPECT_EQ(KvFaceEdgePrev(e[i]), e[(i + 3) % 4]);
  }
  EXPECT_EQ(KvFaceLoopIsClosed(square), 1u);
  // An edge already in a loop is refused; both loops stay as they were.
  KtFaceLoop *other = Loop({{0, 0}, {2, 0}}, &e);
  EXPECT_EQ(KiFaceLoopAddFaceEdge(&other, e[0]), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(Walk(square).size(), 4u);
  EXPECT_EQ(Walk(other).size(), 2u);
  // Closed within 1e-10 relative: a gap of 1e-9 near 1000 closes, near 0.001 not.
  for (auto [at, closed] : {std::pair{1000.0, 1u}, std::pair{0.001, 0u}}) {
    KtFaceLoop *l = nullptr;
    KiFaceLoopAddFaceEdge(&l, Edge(at, at, at + 1, at));
    KiFaceLoopAddFaceEdge(&l, Edge(at + 1, at, at + 1e-9, at));
    loops.push_back(l);
    EXPECT_EQ(KvFaceLoopIsClosed(l), closed) << at;
  }
  // Joining unowned loops: the first's edges in front of the second's.
  const std::vector<KtFaceEdge *> before = Walk(other), square_edges = Walk(square);
  EXPECT_EQ(KiFaceLoopConcatenate(other, square), square);
  std::vector<KtFaceEdge *> joined = before;
  joined.insert(joined.end(), square_edges.begin(), square_edges.end());
  EXPECT_EQ(Walk(square), joined);
  EXPECT_EQ(Walk(other).size(), 0u);
  for (KtFaceEdge *f : joined) EXPECT_EQ(f->loop, &square->header);
  EXPECT_EQ(KiFaceLoopConcatenate(nullptr, square), square);
  // Cleaning through a null edge empties the loop's edges, the loop stays.
  KtFaceLoop *cleaned = Loop(kSquare);
  loops.pop_back();
  EXPECT_EQ(KiFaceLoopAddFaceEdge(&cleaned, nullptr), 0u);
  cleaned->first = cleaned->last = nullptr;
  EXPECT_EQ(KiFaceLoopDestroy(cleaned), 0u);
  EXPECT_EQ(KiFaceLoopDestroy(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(TopologyTest, FaceEdgesTakeTheirCurvesRange) {
  KtFaceEdge *f = KiFaceEdgeCreate(segment, new UvSegment{{0, 0}, {1, 1}}, 2, 5, 0, 0, 0, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->start, 2.0);
  EXPECT_EQ(kv_sf_face_edge_finish(f), 5.0);
  EXPECT_EQ(kv_sf_type(&f->header), KI_ENTITY_PRIM_FACE_EDGE);
  // A finished curve given twice is used as it is.
  KtSurfaceCurve *c = KvSurfCurveCreate(segment, new UvSegment{{0, 0}, {1, 0}}, nullptr, -1, 3, 0, 0, 0, nullptr);
  KtFaceEdge *g = KiFaceEdgeCreate(reinterpret_cast<KtSurfaceCurveClass *>(c), c, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->curve, c);
  EXPECT_EQ(g->start, -1.0);
  EXPECT_EQ(kv_sf_face_edge_finish(g), 3.0);
  EXPECT_EQ(KiFaceEdgeCreate(nullptr, nullptr, 0, 1, 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtFaceLoop *l = nullptr;
  KiFaceLoopAddFaceEdge(&l, f);
  KiFaceLoopAddFaceEdge(&l, g);
  loops.push_back(l);
}

}  // namespace
}  // namespace velum_test

namespace velum_test {
namespace {

class FaceTest : public TopologyTest {
 protected:
  void TearDown() override {
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    TopologyTest::TearDown();
  }
  KtPrim Plane() {
    const double box[4] = {0, 1, 0, 1};
    KtPrim p = NewShapePrimitive(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}),
                                 box, 0);
    prims.push_back(p);
    return p;
  }
  // A loop the primitive will own.
  KtFaceLoop *Owned(KtPrim p, const std::vector<std::array<double, 2>> &points, std::vector<KtFaceEdge *> *edges = nullptr) {
    KtFaceLoop *l = Loop(points, edges);
    loops.pop_back();
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    return l;
  }
  static KtPrimFace *Face(KtPrim p) {
    KtStatus status = 0;
    return kv_sf_prim_face(p, &status);
  }
  std::vector<KtPrim> prims;
};

TEST_F(FaceTest, LoopsAttachToTheSurfacesFace) {
  KtPrim p = Plane();
  KtFaceLoop *outer = Owned(p, kSquare);
  KtPrimFace *face = Face(p);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->primitive, p);
  EXPECT_EQ(face->count, 1u);
  EXPECT_EQ(face->loops, outer);
  EXPECT_EQ(outer->owner, &face->header);
  KtFaceLoop *hole = Owned(p, {{0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8}});
  EXPECT_EQ(face->loops, hole);  // newest first
  EXPECT_EQ(hole->next, outer);
  EXPECT_EQ(KiPrimitiveAddFaceLoop(p, hole), KI_STATUS_ERROR_BAD_ARGUMENT) << "already owned";
  EXPECT_EQ(KiPrimitiveAddFaceLoop(nullptr, hole), KI_STATUS_ERROR_BAD_ARGUMENT);
  // The owner search climbs from a face edge to the face.
  KtFaceEdge *edge = kv_get_first_face_edge(hole);
  EXPECT_EQ(KvEntityFindOwner(&edge->header, KI_ENTITY_PRIM_FACE), &face->header);
  // A copy shares the face; destroying it takes one use.
  KtPrim copy = KiPrimitiveCopy(p, KiPrimitiveGetContents(p));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Face(copy), face);
  EXPECT_EQ(face->count, 2u);
  KiPrimitiveDestroy(copy);
  EXPECT_EQ(face->count, 1u);
  // Destroying an owned loop takes it out of the face.
  EXPECT_EQ(KiFaceLoopDestroy(hole), 0u);
  EXPECT_EQ(face->loops, outer);
  EXPECT_EQ(outer->next, nullptr);
  // A null loop removes the trimming.
  EXPECT_EQ(KiPrimitiveAddFaceLoop(p, nullptr), 0u);
  EXPECT_EQ(Face(p), nullptr);
}

TEST_F(FaceTest, AJoinedLoopStaysInTheFace) {
  KtPrim p = Plane();
  std::vector<KtFaceEdge *> e;
  KtFaceLoop *first = Owned(p, {{0, 0}, {1, 0}}, &e);
  KtFaceLoop *second = Loop({{1, 0}, {1, 1}, {0, 0}}, &e);
  loops.pop_back();  // the face takes it
  KtPrimFace *face = Face(p);
  EXPECT_EQ(KiFaceLoopConcatenate(first, second), second);
  EXPECT_EQ(face->loops, second);
  EXPECT_EQ(second->owner, &face->header);
  EXPECT_EQ(Walk(second), e);
  // Loops of two faces are not joined.
  KtPrim q = Plane();
  KtFaceLoop *other = Owned(q, kSquare);
  EXPECT_EQ(KiFaceLoopConcatenate(other, second), nullptr);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(Walk(other).size(), 4u);
}

TEST_F(FaceTest, HandednessChangedTwiceIsAsBefore) {
  KtPrim p = Plane(), q = Plane();
  std::vector<KtFaceEdge *> e, n;
  Owned(p, kSquare, &e);
  Owned(q, kSquare, &n);
  ASSERT_EQ(KiFaceEdgeLink(e[0], n[2], 1), 0u);
  KtFaceEdge *second = KvFaceEdgeSplit(e[1], 0.4, nullptr);
  ASSERT_NE(second, nullptr);
  KtPrimFace *face = Face(p);
  KtFaceLoop *loop = face->loops;
  const std::vector<KtFaceEdge *> walk = Walk(loop);
  std::vector<std::pair<double, double>> ranges;
  for (KtFaceEdge *f : walk) ranges.emplace_back(f->start, kv_sf_face_edge_finish(f));
  const KtNat32 along = kv_sf_along(e[0]), flags = face->surface->flags;
  KvPrimFaceChangeHandedness(face);
  std::vector<KtFaceEdge *> reversed = Walk(loop);
  EXPECT_EQ(reversed.size(), walk.size());
  EXPECT_EQ(kv_sf_along(e[0]), along ^ 1u);
  EXPECT_EQ(face->surface->flags, flags ^ KI_SURF_FLAG_LEFT_HANDED);
  EXPECT_EQ(e[0]->start, 1.0);
  EXPECT_EQ(kv_sf_face_edge_finish(e[0]), 0.0);
  KvPrimFaceChangeHandedness(face);
  EXPECT_EQ(Walk(loop), walk);
  for (size_t i = 0; i < walk.size(); ++i) {
    EXPECT_EQ(walk[i]->start, ranges[i].first) << i;
    EXPECT_EQ(kv_sf_face_edge_finish(walk[i]), ranges[i].second) << i;
  }
  EXPECT_EQ(kv_sf_along(e[0]), along);
  EXPECT_EQ(face->surface->flags, flags);
}

KtStatus count_edge(KtEdgeEntity *, void *data) {
  ++*static_cast<int *>(data);
  return 0;
}
KtStatus count_vertex(KtSfVertex *x, void *data) {
  if (x) ++*static_cast<int *>(data);
  return 0;
}

TEST_F(FaceTest, TopologyDataAndWalksOverAFace) {
  KtPrim p = Plane(), q = Plane();
  std::vector<KtFaceEdge *> e, n;
  Owned(p, kSquare, &e);
  Owned(q, kSquare, &n);
  ASSERT_EQ(KiFaceEdgeLink(e[0], n[2], 1), 0u);  // first companion in p's face
  ASSERT_EQ(KiFaceEdgeLink(n[1], e[3], 1), 0u);  // first companion in q's face
  int edges = 0, vertices = 0;
  EXPECT_EQ(KvPrimFaceApplyToEdges(Face(p), count_edge, &edges), 0u);
  EXPECT_EQ(edges, 1);
  EXPECT_EQ(KvPrimFaceApplyToVertices(Face(p), count_vertex, &vertices), 0u);
  EXPECT_EQ(vertices, 2);
  int mark = 0;
  EXPECT_EQ(KiPrimitiveSetTopologyData(p, 0x05, &mark), 0u);
  EXPECT_EQ(Face(p)->header.topology_data, uintptr_t(&mark));
  for (KtFaceEdge *f : e) EXPECT_EQ(f->header.topology_data, uintptr_t(&mark));
  EXPECT_EQ(n[0]->header.topology_data, 0u);
  EXPECT_EQ(KiPrimitiveSetTopologyData(p, 0x40, &mark), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtPrim polygon = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_KIND_POLYGON);
  EXPECT_EQ(KiPrimitiveSetTopologyData(polygon, 0x01, &mark), KI_STATUS_ERROR_BAD_ARGUMENT);
  if (polygon) KiPrimitiveDestroy(polygon);
  // The first sub-face's loops run over the same face edges.
  KtFaceLoop *plain = KvPrimFaceCreateFaceLoops(Face(p));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->owner, &Face(p)->loops->header);
  EXPECT_EQ(Walk(plain), e);
  EXPECT_EQ(e[0]->link, &plain->header);
  for (KtFaceEdge *f : e) f->link = nullptr;
  KvEntityDelete(&plain->header);
}

}  // namespace
}  // namespace velum_test

namespace velum_test {
namespace {

// Three faces on one edge along x: A (y >= 0) and B (y <= 0) in the plane
// z = 0, both facing +z, and a fin C (z >= 0) in y = 0. The sheet that
// continues A across the edge is B.
TEST_F(FaceTest, TheMergeCompanionContinuesTheSheet) {
  auto plane = [&](std::initializer_list<double> a) {
    const double box[4] = {0, 1, 0, 1};
    KtPrim p = NewShapePrimitive(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, a), box, 0);
    prims.push_back(p);
    return p;
  };
  std::vector<KtFaceEdge *> a, b, c;
  Owned(plane({0, 0, 0, 1, 0, 0, 0, 1, 0}), kSquare, &a);
  Owned(plane({0, -1, 0, 1, 0, 0, 0, 1, 0}), kSquare, &b);
  Owned(plane({0, 0, 0, 1, 0, 0, 0, 0, 1}), kSquare, &c);
  ASSERT_EQ(KiFaceEdgeLink(a[0], b[2], 1), 0u);
  EXPECT_EQ(KvFaceEdgeGetMergeCompanion(a[0]), b[2]) << "with one companion, that one";
  ASSERT_EQ(KiFaceEdgeLink(c[0], a[0], 0), 0u);
  EXPECT_EQ(KvFaceEdgeNumberOfCompanions(a[0]), 3u);
  EXPECT_EQ(KvFaceEdgeGetMergeCompanion(a[0]), b[2]);
  EXPECT_EQ(KvFaceEdgeGetMergeCompanion(b[2]), a[0]);
  EXPECT_EQ(KvFaceEdgeGetMergeCompanion(nullptr), nullptr);
}

}  // namespace
}  // namespace velum_test
