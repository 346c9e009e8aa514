// The boundary graph: face edges in loops, the walks, closedness and
// concatenation, companions on edge entities and the vertices at their
// corners, and the topology data reached from a face edge or loop.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace {

// uv(t) = a + t (b - a).
struct Segment {
  double a[2], b[2];
};
KtStatus segment_uv(void *data, KtDouble t, KtDouble uv[2]) {
  const auto *s = static_cast<Segment *>(data);
  for (int i = 0; i < 2; ++i) uv[i] = s->a[i] + t * (s->b[i] - s->a[i]);
  return 0;
}
KtStatus segment_destroy(void *data) {
  delete static_cast<Segment *>(data);
  return 0;
}

class TopologyTest : public SurfacesTest {
 protected:
  void SetUp() override {
    SurfacesTest::SetUp();
    segment = KiSurfaceCurveClassCreate();
    ASSERT_EQ(KiSurfaceCurveClassSetName(segment, "test:segment"), 0u);
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(segment, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(segment_uv)), 0u);
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(segment, KI_SURF_CURVE_SLOT_DESTROY, reinterpret_cast<KtFunc>(segment_destroy)), 0u);
  }
  void TearDown() override {
    for (KtFaceLoop *l : loops) EXPECT_EQ(KiFaceLoopDestroy(l), 0u);
    EXPECT_EQ(kv_sf_vertices_live(), 0u);  // the edges took their vertices with them
    KiSurfaceCurveClassDestroy(segment);
    SurfacesTest::TearDown();
  }
  KtFaceEdge *Edge(double u0, double v0, double u1, double v1, double t0 = 0, double t1 = 1) {
    return KiFaceEdgeCreate(segment, new Segment{{u0, v0}, {u1, v1}}, t0, t1, 0, 1, 0, nullptr);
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
  KtFaceEdge *f = KiFaceEdgeCreate(segment, new Segment{{0, 0}, {1, 1}}, 2, 5, 0, 0, 0, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->start, 2.0);
  EXPECT_EQ(kv_sf_face_edge_finish(f), 5.0);
  EXPECT_EQ(kv_sf_type(&f->header), KI_ENTITY_PRIM_FACE_EDGE);
  // A finished curve given twice is used as it is.
  KtSurfaceCurve *c = KvSurfCurveCreate(segment, new Segment{{0, 0}, {1, 0}}, nullptr, -1, 3, 0, 0, 0, nullptr);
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
