// Quad trees: the four-way shape and its midpoints, the completion of
// split codes and the three-way shapes' handed-over edges, the restriction
// after random refinement on the analytic sphere, the level stop of a
// never-converging chain, seam matching, alignment with a neighbouring
// tree, and eight threads building trees at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "faceter_fixture.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/faceter_quads.h"
#include "ki/module.h"
#include "ki/thread.h"
#include "support/threads_support.h"

namespace {

using QuadTree = velum_test::FaceterFixture;
using FaceterThreads = QuadTree;

// A corner point: its parameters and its place on the unit sphere.
struct Pt {
  double u, v, xyz[3];
};
thread_local int t_live = 0;

Pt *At(double u, double v) {
  ++t_live;
  const double th = u * 2 * M_PI, ph = (v - 0.5) * M_PI;
  return new Pt{u, v, {std::cos(ph) * std::cos(th), std::cos(ph) * std::sin(th), std::sin(ph)}};
}
void *Mid(void *a, void *b) {
  const Pt *p = static_cast<Pt *>(a), *q = static_cast<Pt *>(b);
  return At((p->u + q->u) / 2, (p->v + q->v) / 2);
}
void Drop(void *p) {
  --t_live;
  delete static_cast<Pt *>(p);
}
KtQuad *Root(double u0, double v0, double u1, double v1) {
  void *c[4] = {At(u0, v0), At(u1, v0), At(u1, v1), At(u0, v1)};
  return KvRootQuadCreate(c);
}
const Pt *P(KtQuadEdge *e, int end) { return static_cast<const Pt *>(KvQuadEdgePoint(e, end)); }

void Leaves(KtQuad *q, std::vector<KtQuad *> &out) {
  if (KvLeafQuad(q)) return out.push_back(q);
  for (int i = 0; i < KvGetNumberOfQuadChildren(q); ++i) Leaves(KvGetQuadChild(q, i), out);
}

// The converged call-back of a test, reached through a thread's function.
thread_local std::function<KtNat8(KtQuad *)> t_rule;
KtNat8 Rule(KtQuad *q, KtQuad *) { return t_rule(q); }

TEST_F(QuadTree, FourWayToLevelTwo) {
  KtQuad *root = Root(0, 0, 1, 1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(KvGetNumberOfQuadChildren(nullptr), -1);
  EXPECT_EQ(KvCurrentQuadLevel(nullptr), -2);
  t_rule = [](KtQuad *q) { return KtNat8(KvCurrentQuadLevel(q) < 2 ? KV_QUAD_SPLIT_4 : KV_QUAD_LEAF); };
  ASSERT_EQ(KvSubdivideQuad(root, 1, 0, Rule, Mid, nullptr), 1);
  std::vector<KtQuad *> leaves;
  Leaves(root, leaves);
  ASSERT_EQ(leaves.size(), 16u);
  // Four-way order: SW, SE, NE, NW of SW, SE, NE, NW.
  const double corner[4][2] = {{0, 0}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
  for (size_t k = 0; k < 16; ++k) {
    const Pt *sw = P(KvQuadFindEdge(leaves[k], KV_QUAD_SOUTH), 0), *ne = P(KvQuadFindEdge(leaves[k], KV_QUAD_NORTH), 1);
    EXPECT_EQ(sw->u, corner[k / 4][0] + corner[k % 4][0] / 2) << k;
    EXPECT_EQ(sw->v, corner[k / 4][1] + corner[k % 4][1] / 2) << k;
    EXPECT_EQ(ne->u - sw->u, 0.25);
    EXPECT_EQ(KvCurrentQuadLevel(leaves[k]), 2);
    EXPECT_EQ(KvGetQuadSubdivisionMethod(leaves[k]), KV_QUAD_LEAF);
  }
  KvQuadDestroy(root, Drop, nullptr);
  EXPECT_EQ(t_live, 0);  // 25 points, each destroyed once
}

// Codes the shapes do not name are completed; every shape keeps the root's
// four boundary edges findable with their corners.
TEST_F(QuadTree, CodesCompleteAndEdgesStayFindable) {
  const struct {
    KtNat8 code, method, children;
  } cases[] = {{17, 21, 2}, {19, 23, 3}, {25, 29, 3}, {28, 29, 3}, {18, 26, 2}, {22, 30, 3},
               {24, 26, 2}, {20, 21, 2}, {27, 27, 3}, {31, 31, 4}, {0x30, 31, 4}, {16, 16, 0},
               {0, 0, 0},   {5, 5, 0}};
  for (const auto &c : cases) {
    KtQuad *root = Root(0, 0, 1, 1);
    t_rule = [&c](KtQuad *q) { return KtNat8(KvCurrentQuadLevel(q) == 0 && KvRootQuad(q) ? c.code : KV_QUAD_LEAF); };
    ASSERT_EQ(KvSubdivideQuad(root, 0, 0, Rule, Mid, nullptr), 1);
    EXPECT_EQ(KvGetQuadSubdivisionMethod(root), c.method) << int(c.code);
    EXPECT_EQ(KvGetNumberOfQuadChildren(root), c.children) << int(c.code);
    const double ends[4][4] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 1}, {0, 0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
      KtQuadEdge *e = KvQuadFindEdge(root, i);
      ASSERT_NE(e, nullptr) << int(c.code) << " edge " << i;
      EXPECT_EQ(P(e, 0)->u, ends[i][0]);
      EXPECT_EQ(P(e, 0)->v, ends[i][1]);
      EXPECT_EQ(P(e, 1)->u, ends[i][2]);
      EXPECT_EQ(P(e, 1)->v, ends[i][3]);
      const bool split = (c.method & 0x10) ? (c.method >> i) & 1 : (c.method >> i) & 1;
      EXPECT_EQ(KvQuadEdgeHalf(e, 0) != nullptr, split) << int(c.code) << " edge " << i;
    }
    KvQuadDestroy(root, Drop, nullptr);
    EXPECT_EQ(t_live, 0) << int(c.code);
  }
}

// Every leaf edge is split at most once: neighbouring leaves differ by at
// most one level.
void ExpectRestricted(KtQuad *root) {
  std::vector<KtQuad *> leaves;
  Leaves(root, leaves);
  for (KtQuad *l : leaves)
    for (int i = 0; i < 4; ++i) {
      KtQuadEdge *e = KvQuadFindEdge(l, i);
      ASSERT_NE(e, nullptr);
      for (int h = 0; h < 2; ++h)
        EXPECT_EQ(KvQuadEdgeHalf(KvQuadEdgeHalf(e, h), 0), nullptr)
            << "edge split twice: leaf at " << P(e, 0)->u << "," << P(e, 0)->v << " edge " << i << " levels "
            << KvCurrentQuadLongitudinalLevel(l) << "/" << KvCurrentQuadLatitudinalLevel(l) << " method "
            << KvGetQuadSubdivisionMethod(l) << " side " << (KvQuadEdgeSide(e, 0) == l) << (KvQuadEdgeSide(e, 1) == l);
    }
}

TEST_F(QuadTree, RandomRefinementStaysRestricted) {
  KtQuad *root = Root(0, 0, 1, 1);
  std::mt19937 random(115);
  int splits = 0, forced = 0;
  t_rule = [&](KtQuad *q) -> KtNat8 {
    if (KvRestrictedQuadSubdivision()) return ++forced, KV_QUAD_LEAF;  // forced: split across the edge only
    if (splits >= 1000 || KvCurrentQuadLevel(q) >= 8 || random() % 4) return KV_QUAD_LEAF;
    ++splits;
    const KtNat8 codes[] = {31, 21, 26, 23, 27, 29, 30};
    return codes[random() % 7];
  };
  for (int pass = 0; pass < 200 && splits < 1000; ++pass) ASSERT_EQ(KvSubdivideQuad(root, 1, -1, Rule, Mid, nullptr), 1);
  EXPECT_EQ(splits, 1000);
  EXPECT_GT(forced, 0);
  ExpectRestricted(root);
  KvQuadDestroy(root, Drop, nullptr);
  EXPECT_EQ(t_live, 0);
}

// A corner that never converges makes a chain that stops at the level stop;
// the forced neighbours keep the tree restricted.
TEST_F(QuadTree, ANeverConvergingChainStopsAtTheLevelStop) {
  KtQuad *root = Root(0, 0, 1, 1);
  long asked = 0;
  t_rule = [&](KtQuad *q) -> KtNat8 {
    ++asked;
    if (KvRestrictedQuadSubdivision()) return KV_QUAD_LEAF;
    return P(KvQuadFindEdge(q, KV_QUAD_SOUTH), 0)->u == 0 && P(KvQuadFindEdge(q, KV_QUAD_SOUTH), 0)->v == 0
               ? KV_QUAD_SPLIT_4
               : KV_QUAD_LEAF;
  };
  ASSERT_EQ(KvSubdivideQuad(root, 1, 0, Rule, Mid, nullptr), 1);
  std::vector<KtQuad *> leaves;
  Leaves(root, leaves);
  int deepest = 0;
  for (KtQuad *l : leaves) deepest = std::max(deepest, KvCurrentQuadLevel(l));
  EXPECT_EQ(deepest, KV_QUAD_LEVEL_STOP);
  EXPECT_LT(asked, 1 << 20);
  ExpectRestricted(root);
  KvQuadDestroy(root, Drop, nullptr);
  EXPECT_EQ(t_live, 0);
}

// The same split tree on both edges, midpoints of equal parameters.
void ExpectSameSplits(KtQuadEdge *a, KtQuadEdge *b, bool compare_u) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(KvQuadEdgeHalf(a, 0) != nullptr, KvQuadEdgeHalf(b, 0) != nullptr);
  if (!KvQuadEdgeHalf(a, 0)) return;
  const Pt *ma = P(KvQuadEdgeHalf(a, 0), 1), *mb = P(KvQuadEdgeHalf(b, 0), 1);
  EXPECT_EQ(compare_u ? ma->u : ma->v, compare_u ? mb->u : mb->v);
  for (int h = 0; h < 2; ++h) ExpectSameSplits(KvQuadEdgeHalf(a, h), KvQuadEdgeHalf(b, h), compare_u);
}

TEST_F(QuadTree, AClosedSeamIsMatched) {
  KtQuad *root = Root(0, 0, 1, 1);
  KvSetQuadPeriod(root, KV_QUAD_PERIODIC_U);
  EXPECT_EQ(KvGetQuadPeriod(root), KV_QUAD_PERIODIC_U);
  // Quads touching the east edge split down to level 3.
  t_rule = [](KtQuad *q) -> KtNat8 {
    const bool east = P(KvQuadFindEdge(q, KV_QUAD_EAST), 0)->u == 1;
    return east && KvCurrentQuadLevel(q) < 3 && !KvRestrictedQuadSubdivision() ? KV_QUAD_SPLIT_4 : KV_QUAD_LEAF;
  };
  ASSERT_EQ(KvSubdivideQuad(root, 1, 0, Rule, Mid, nullptr), 1);
  ExpectSameSplits(KvQuadFindEdge(root, KV_QUAD_EAST), KvQuadFindEdge(root, KV_QUAD_WEST), false);
  ExpectRestricted(root);
  KvQuadDestroy(root, Drop, nullptr);
  EXPECT_EQ(t_live, 0);
}

TEST_F(QuadTree, NeighbouringTreesAlignTheirEdges) {
  KtQuad *a = Root(0, 0, 1, 1), *b = Root(1, 0, 2, 1);
  KvSetQuadNeighbour(a, KV_QUAD_EAST, b);
  KvSetQuadNeighbour(b, KV_QUAD_WEST, a);
  t_rule = [](KtQuad *q) -> KtNat8 {
    const bool west = P(KvQuadFindEdge(q, KV_QUAD_WEST), 0)->u == 1;
    return west && KvCurrentQuadLevel(q) < 3 && !KvRestrictedQuadSubdivision() ? KV_QUAD_SPLIT_4 : KV_QUAD_LEAF;
  };
  ASSERT_EQ(KvSubdivideQuad(b, 1, 0, Rule, Mid, nullptr), 1);
  EXPECT_EQ(KvQuadAlignEdges(a, 1u << KV_QUAD_WEST, 1, Mid, nullptr), 0u);  // no neighbour there
  const KtNat32 bits = KvQuadAlignEdges(a, 1u << KV_QUAD_EAST, 1, Mid, nullptr);
  EXPECT_NE(bits & 0x2u, 0u);  // a deeper split subdivides this side
  ExpectSameSplits(KvQuadFindEdge(a, KV_QUAD_EAST), KvQuadFindEdge(b, KV_QUAD_WEST), false);
  ExpectRestricted(a);
  EXPECT_EQ(KvQuadAlignEdges(a, 1u << KV_QUAD_EAST, 1, Mid, nullptr), 0u);  // aligned already
  KvQuadDestroy(a, Drop, nullptr);
  KvQuadDestroy(b, Drop, nullptr);
  EXPECT_EQ(t_live, 0);
}

// Each polygon emitted: its points' parameters.
thread_local std::vector<std::vector<const Pt *>> t_polygons;
void Emit(KtInt32 n, void **points, void *) {
  std::vector<const Pt *> polygon;
  for (KtInt32 i = 0; i < n; ++i) polygon.push_back(static_cast<const Pt *>(points[i]));
  t_polygons.push_back(polygon);
}

// For every set of split edges and both triangulating modes: polygons
// counter-clockwise, areas summing to the leaf's (exact: halves and
// quarters), every corner and midpoint used; modes 0-2 one 4-8-gon.
TEST_F(QuadTree, LeafTessellationTable) {
  for (KtNat8 split = 0; split < 16; ++split) {
    KtQuad *leaf = Root(0, 0, 1, 1);
    t_rule = [split](KtQuad *) { return split ? split : KtNat8(KV_QUAD_LEAF); };
    ASSERT_EQ(KvSubdivideQuad(leaf, 0, 0, Rule, Mid, nullptr), 1);
    ASSERT_TRUE(KvLeafQuad(leaf));
    void *mids[4];
    ASSERT_EQ(KvGetQuadMidVertices(leaf, mids), __builtin_popcount(split));
    const size_t ring = 4 + size_t(__builtin_popcount(split));
    for (KtInt32 mode : {0, 3, 4}) {
      t_polygons.clear();
      KvTesselateRestrictedLeafQuad(leaf, mode, Emit);
      EXPECT_EQ(KvCurrentQuad(), leaf);
      double area = 0;
      std::vector<const Pt *> used;
      for (const auto &poly : t_polygons) {
        double twice = 0;
        for (size_t i = 0; i < poly.size(); ++i) {
          const Pt *a = poly[i], *b = poly[(i + 1) % poly.size()];
          twice += a->u * b->v - b->u * a->v;
          used.push_back(a);
        }
        EXPECT_GT(twice, 0) << "split " << int(split) << " mode " << mode;
        if (mode == 3) {
          EXPECT_EQ(poly.size(), 3u);
        }
        area += twice / 2;
      }
      EXPECT_EQ(area, 1.0) << "split " << int(split) << " mode " << mode;
      std::sort(used.begin(), used.end());
      used.erase(std::unique(used.begin(), used.end()), used.end());
      EXPECT_EQ(used.size(), ring) << "split " << int(split) << " mode " << mode;
      if (mode == 0) {
        EXPECT_EQ(t_polygons.size(), 1u);
      }
    }
    if (split == 0xF) {
      t_polygons.clear();
      KvTesselateRestrictedLeafQuad(leaf, 4, Emit);
      EXPECT_EQ(t_polygons.size(), 6u);
    }
    if (split == 0x5) {
      t_polygons.clear();
      KvTesselateRestrictedLeafQuad(leaf, 4, Emit);
      EXPECT_EQ(t_polygons.size(), 2u);
    }
    KvQuadDestroy(leaf, Drop, nullptr);
  }
  EXPECT_EQ(t_live, 0);
}

KtInt32 StopAtOnce(KtQuad *) { return 1; }
thread_local int t_visits = 0;
KtInt32 Count(KtQuad *) { return ++t_visits, 0; }

TEST_F(QuadTree, EdgeVerticesTraversalsAndTreeTessellation) {
  KtQuad *root = Root(0, 0, 1, 1);
  t_rule = [](KtQuad *q) { return KtNat8(KvCurrentQuadLevel(q) < 1 ? KV_QUAD_SPLIT_4 : KV_QUAD_LEAF); };
  ASSERT_EQ(KvSubdivideQuad(root, 1, 0, Rule, Mid, nullptr), 1);
  void *out[8];
  KtInt32 n = 8;
  EXPECT_EQ(KvGetQuadEdgeVertices(root, KV_QUAD_NORTH, &n, out), 3);
  EXPECT_EQ(static_cast<Pt *>(out[1])->u, 0.5);
  n = 2;
  EXPECT_EQ(KvGetQuadEdgeVertices(root, KV_QUAD_NORTH, &n, out), 2);
  n = 8;
  EXPECT_EQ(KvGetQuadEdgeVertices(root, 4, &n, out), 0);
  EXPECT_EQ(n, -2);
  EXPECT_EQ(KvGetQuadEdgeVertices(nullptr, 0, &n, out), 0);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(KvFindBoundaryEdges(KvGetQuadChild(root, 0)), 0x9u);  // south-west: south and west
  EXPECT_EQ(KvFindBoundaryEdges(root), 0xFu);

  EXPECT_EQ(KvApplyToQuad(root, StopAtOnce, 0), 1);
  EXPECT_EQ(KvCurrentQuad(), root);  // only the root visited
  t_visits = 0;
  EXPECT_EQ(KvApplyToQuad(root, Count, 0), 0);
  EXPECT_EQ(t_visits, 5);
  t_visits = 0;
  EXPECT_EQ(KvApplyToQuad(root, Count, 1), 0);
  EXPECT_EQ(t_visits, 4);

  t_polygons.clear();
  KvTesselateQuad(root, 3, Emit);
  EXPECT_EQ(t_polygons.size(), 8u);
  EXPECT_EQ(KvCurrentQuad(), nullptr);
  KvQuadDestroy(root, Drop, nullptr);
  EXPECT_EQ(t_live, 0);
}

KtInt32 NorthOnly(KtQuadVertex *, KtQuadEdge *e) { return P(e, 1)->v == 1; }

// Around the centre of a four-way split the spokes come south, east,
// north, west counter-clockwise; at a T-junction the walk passes along
// the larger quad's split edge; at the boundary clockwise stops and
// counter-clockwise goes on along it when asked.
TEST_F(QuadTree, WalksAroundAVertex) {
  KtQuad *root = Root(0, 0, 1, 1);
  // The root four ways, its south-west child once more.
  t_rule = [](KtQuad *q) -> KtNat8 {
    const Pt *sw = P(KvQuadFindEdge(q, KV_QUAD_SOUTH), 0);
    return KvCurrentQuadLevel(q) == 0 || (KvCurrentQuadLevel(q) == 1 && sw->u == 0 && sw->v == 0) ? KV_QUAD_SPLIT_4
                                                                                                   : KV_QUAD_LEAF;
  };
  ASSERT_EQ(KvSubdivideQuad(root, 1, 0, Rule, Mid, nullptr), 1);
  KtQuad *se = KvGetQuadChild(root, 1), *ne = KvGetQuadChild(root, 2);
  KtQuadEdge *south_spoke = KvQuadFindEdge(se, KV_QUAD_WEST);  // its halves: the SW child was split
  KtQuadEdge *east_spoke = KvQuadFindEdge(se, KV_QUAD_NORTH), *north_spoke = KvQuadFindEdge(ne, KV_QUAD_WEST);
  KtQuadEdge *lower = KvQuadEdgeHalf(south_spoke, 1);  // the half that ends at the centre
  ASSERT_NE(lower, nullptr);
  KtQuadVertex *centre = KvQuadEdgeVertex(lower, 1);
  EXPECT_EQ(KvQuadVertexGetNextCCWQuadEdge(centre, lower, 1, nullptr), east_spoke);
  EXPECT_EQ(KvQuadVertexGetNextCCWQuadEdge(centre, east_spoke, 1, nullptr), north_spoke);
  EXPECT_EQ(KvQuadVertexGetNextCWQuadEdge(centre, east_spoke, 0, nullptr), lower);
  EXPECT_EQ(KvQuadVertexGetNextCCWQuadEdge(centre, lower, 1, NorthOnly), north_spoke);
  // A T-junction: the midpoint of the south spoke, on the south-east child's west edge.
  KtQuadVertex *t = KvQuadEdgeVertex(lower, 0);
  KtQuadEdge *below = KvQuadEdgeHalf(south_spoke, 0);
  EXPECT_EQ(KvQuadVertexGetNextCCWQuadEdge(t, below, 1, nullptr), lower);  // through the larger quad
  EXPECT_EQ(KvQuadVertexGetNextCWQuadEdge(t, lower, 0, nullptr), below);
  // The boundary at corner 0.
  KtQuadEdge *south = KvQuadFindEdge(root, KV_QUAD_SOUTH), *west = KvQuadFindEdge(root, KV_QUAD_WEST);
  KtQuadEdge *s0 = KvQuadEdgeHalf(KvQuadEdgeHalf(south, 0), 0), *w0 = KvQuadEdgeHalf(KvQuadEdgeHalf(west, 0), 0);
  KtQuadVertex *c0 = KvQuadEdgeVertex(south, 0);
  EXPECT_EQ(KvQuadVertexGetNextCCWQuadEdge(c0, s0, 1, nullptr), w0);
  EXPECT_EQ(KvQuadVertexGetNextCWQuadEdge(c0, s0, 0, nullptr), nullptr);
  EXPECT_EQ(KvQuadVertexGetNextCCWQuadEdge(c0, w0, 1, nullptr), nullptr);
  EXPECT_EQ(KvQuadVertexGetNextCCWQuadEdge(c0, w0, 0, nullptr), s0);  // on along the boundary
  KvQuadDestroy(root, Drop, nullptr);
  EXPECT_EQ(t_live, 0);
}

// Sharing keeps the first point and drops the second, so each point is
// destroyed once: by its unshared vertex.
void *Keep(void *a, void *b) {
  if (a != b) Drop(b);
  return a;
}

TEST_F(QuadTree, SeamsAndNeighboursShareTheirPoints) {
  KtQuad *a = Root(0, 0, 1, 1), *b = Root(1, 0, 2, 1);
  KvSetQuadNeighbour(a, KV_QUAD_EAST, b);
  KvSetQuadNeighbour(b, KV_QUAD_WEST, a);
  t_rule = [](KtQuad *q) -> KtNat8 {
    const bool west = P(KvQuadFindEdge(q, KV_QUAD_WEST), 0)->u == 1;
    return west && KvCurrentQuadLevel(q) < 2 && !KvRestrictedQuadSubdivision() ? KV_QUAD_SPLIT_4 : KV_QUAD_LEAF;
  };
  ASSERT_EQ(KvSubdivideQuad(b, 1, 0, Rule, Mid, nullptr), 1);
  EXPECT_EQ(KvQuadShareEdges(a, 1u << KV_QUAD_EAST, nullptr, Keep), 0);  // split trees differ
  KvQuadAlignEdges(a, 1u << KV_QUAD_EAST, 1, Mid, nullptr);
  EXPECT_EQ(KvQuadShareEdges(a, 1u << KV_QUAD_EAST, nullptr, Keep), 1);
  void *ours[8], *theirs[8];
  KtInt32 n = 8, m = 8;
  KvGetQuadEdgeVertices(a, KV_QUAD_EAST, &n, ours);
  KvGetQuadEdgeVertices(b, KV_QUAD_WEST, &m, theirs);
  ASSERT_EQ(n, 5);
  ASSERT_EQ(m, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ours[i], theirs[i]) << i;

  // A u-closed root: its west and east sides carry the same points.
  KtQuad *c = Root(0, 0, 1, 1);
  KvSetQuadPeriod(c, KV_QUAD_PERIODIC_U);
  t_rule = [](KtQuad *q) -> KtNat8 {
    const bool east = P(KvQuadFindEdge(q, KV_QUAD_EAST), 0)->u == 1;
    return east && KvCurrentQuadLevel(q) < 2 && !KvRestrictedQuadSubdivision() ? KV_QUAD_SPLIT_4 : KV_QUAD_LEAF;
  };
  ASSERT_EQ(KvSubdivideQuad(c, 1, 0, Rule, Mid, nullptr), 1);
  KvShareQuadEdges(c, Keep);
  n = m = 8;
  KvGetQuadEdgeVertices(c, KV_QUAD_WEST, &n, ours);
  KvGetQuadEdgeVertices(c, KV_QUAD_EAST, &m, theirs);
  ASSERT_EQ(n, m);
  for (int i = 0; i < n; ++i) EXPECT_EQ(ours[i], theirs[i]) << i;

  // A pole: the north edge's vertices all take one point.
  KvCollapseQuadEdges(c, 1u << KV_QUAD_NORTH, Keep);
  n = 8;
  KvGetQuadEdgeVertices(c, KV_QUAD_NORTH, &n, ours);
  for (int i = 1; i < n; ++i) EXPECT_EQ(ours[i], ours[0]) << i;
  for (KtQuad *r : {a, b, c}) KvQuadDestroy(r, Drop, nullptr);
  EXPECT_EQ(t_live, 0);
}

// A u-closed tree refined at random (restriction 1) from a seed: the same
// seed gives the same tree.
KtQuad *Grown(unsigned seed, int wanted) {
  KtQuad *root = Root(0, 0, 1, 1);
  if (!root) return nullptr;
  KvSetQuadPeriod(root, KV_QUAD_PERIODIC_U);
  std::mt19937 random(seed);
  int splits = 0;
  t_rule = [&](KtQuad *q) -> KtNat8 {
    if (KvRestrictedQuadSubdivision() || splits >= wanted || KvCurrentQuadLevel(q) >= 9 || random() % 3)
      return KV_QUAD_LEAF;
    ++splits;
    const KtNat8 codes[] = {31, 21, 26, 23, 27, 29, 30};
    return codes[random() % 7];
  };
  for (int pass = 0; pass < 300 && splits < wanted; ++pass) KvSubdivideQuad(root, 1, -1, Rule, Mid, nullptr);
  t_rule = nullptr;
  return root;
}
// What a tree answers, as parameters: its polygons (mode 3), and from each
// leaf's south-west corner the next edge counter-clockwise.
std::vector<double> Answers(KtQuad *root) {
  std::vector<double> out;
  t_polygons.clear();
  KvTesselateQuad(root, 3, Emit);
  for (const auto &polygon : t_polygons) {
    out.push_back(double(polygon.size()));
    for (const Pt *x : polygon) out.push_back(x->u), out.push_back(x->v);
  }
  std::vector<KtQuad *> leaves;
  Leaves(root, leaves);
  for (KtQuad *l : leaves) {
    KtQuadEdge *e = KvQuadFindEdge(l, KV_QUAD_SOUTH);
    while (KvQuadEdgeHalf(e, 0)) e = KvQuadEdgeHalf(e, 0);
    KtQuadEdge *next = KvQuadVertexGetNextCCWQuadEdge(KvQuadEdgeVertex(e, 0), e, 1, nullptr);
    for (int end = 0; end < 2; ++end) out.push_back(next ? P(next, end)->u : -1), out.push_back(next ? P(next, end)->v : -1);
  }
  return out;
}
thread_local int t_data = 0;
KtInt32 GiveData(KtQuad *q) { return KvSetQuadData(q, new int(++t_data)), 0; }
void DropData(void *d) {
  --t_data;
  delete static_cast<int *>(d);
}

// Trees built from the blocks that destroyed trees left, beside trees still
// standing, answer as the first trees built from the lists did; every point
// and quad datum goes once, and a purge gives every block back.
TEST_F(QuadTree, TreesBuiltFromDestroyedTreesBlocksAnswerAsTheFirst) {
  KtFreeList *lists = KvFacetGetContext()->settings->quad_lists;
  KtNat32 before[4];
  for (int k = 0; k < 4; ++k) before[k] = lists[k]->blocks_in_use;
  KtQuad *big = Grown(7, 3000), *small = Grown(8, 20);
  ASSERT_TRUE(big && small);
  const std::vector<double> big_first = Answers(big), small_first = Answers(small);
  EXPECT_GT(big_first.size(), 20000u);
  EXPECT_EQ(KvApplyToQuad(big, GiveData, 0), 0);
  EXPECT_GT(t_data, 3000);
  KvQuadDestroy(big, Drop, DropData);
  EXPECT_EQ(t_data, 0);
  KtQuad *again = Grown(7, 3000);  // a's blocks while the small tree stands
  EXPECT_EQ(Answers(again), big_first);
  EXPECT_EQ(Answers(small), small_first);
  KvQuadDestroy(small, Drop, nullptr);
  KtQuad *other = Grown(9, 4000);  // more than the pool holds
  KtQuad *small_again = Grown(8, 20);
  EXPECT_EQ(Answers(small_again), small_first);
  KvQuadDestroy(again, Drop, nullptr);
  KvQuadDestroy(other, Drop, nullptr);
  KvQuadDestroy(small_again, Drop, nullptr);
  EXPECT_EQ(t_live, 0);
#ifndef VELUM_FREELIST_HEAP_BLOCKS  // a build of heap blocks keeps none between trees
  for (int k = 0; k < 3; ++k) EXPECT_GT(lists[k]->blocks_in_use, before[k]) << k << ": kept for the next tree";
#endif
  ASSERT_EQ(KiSystemPurge(), KI_STATUS_OK);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lists[k]->blocks_in_use, before[k]) << k;
}

// Threads with no copies of their own (no execute runs) build trees at
// once while the main thread sets a control.
TEST_F(FaceterThreads, EightThreadsBuildQuadTreesAtOnce) {
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) ASSERT_EQ(KiThreadStarting(), 0u);  // the lists lock from here on
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        KtQuad *root = Root(0, 0, 1, 1);
        t_rule = [t](KtQuad *q) {
          return KtNat8(KvCurrentQuadLevel(q) < 2 + t % 3 ? KV_QUAD_SPLIT_4 : KV_QUAD_LEAF);
        };
        if (!root || KvSubdivideQuad(root, 1, 0, Rule, Mid, nullptr) != 1) bad.fetch_add(1);
        std::vector<KtQuad *> leaves;
        Leaves(root, leaves);
        if (leaves.size() != size_t(1) << (2 * (2 + t % 3))) bad.fetch_add(1);
        KvQuadDestroy(root, Drop, nullptr);
        if (t_live != 0) bad.fetch_add(1);
      }
    });
  for (int i = 0; !stop.load() && i < 200; ++i) {
    KtData v = velum_test::Double(i % 2 ? 1e-8 : 1e-10);
    KiControlSet(KI_CONTROL_FACET_TOLERANCE_4, &v);
  }
  for (auto &w : workers) w.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(bad.load(), 0);
}

// A worker's copy builds from locked lists of its own; what they held goes
// back to the module's lists when the copy goes.
TEST_F(FaceterThreads, ACopyBuildsFromListsOfItsOwn) {
  KtFreeList *module = KvFacetGetContext()->settings->quad_lists;
  const KtNat32 before = module[2]->blocks_in_use;
  KtNat32 own_in_use = 0, module_in_use = 0;
  bool locked = false;
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    KtFacetContext *c = KvFacetGetContext();
    ASSERT_NE(c->quad_lists[2], nullptr);
    locked = KiFreeListThreadSafetyGet(c->quad_lists[2]) == 0;
    KtQuad *root = Root(0, 0, 1, 1);
    t_rule = [](KtQuad *q) { return KtNat8(KvCurrentQuadLevel(q) < 2 ? KV_QUAD_SPLIT_4 : KV_QUAD_LEAF); };
    ASSERT_EQ(KvSubdivideQuad(root, 1, 0, Rule, Mid, nullptr), 1);
    own_in_use = c->quad_lists[2]->blocks_in_use;
    module_in_use = module[2]->blocks_in_use;
    KvQuadDestroy(root, Drop, nullptr);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  EXPECT_TRUE(locked);
  EXPECT_GE(own_in_use, 21u) << "the root, 4 and 16 quads (and what the thread's cache holds)";
  EXPECT_EQ(module_in_use, before);
  EXPECT_EQ(module[2]->blocks_in_use, before);
}

}  // namespace
