// The default prioritised traversal: best-first drawing, continuation
// frames that resume where a frame stopped, leaves removed in between, the
// split of crowded nodes, the deferred listener and the time budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numbers>

#include "render/scenegraph/graph/graph_fixture.h"

namespace {

using namespace scenegraph_test;
using Item = RcSpatialTraversableSubItem;

struct RecordingContext : RcTraversalContext {
  bool IsInteractionPending() override { return pending; }
  void PostRedrawRequest(RedrawType type) override { requests.push_back(type); }
  bool pending = false;
  std::vector<uint32_t> requests;
};

// Cubes of one size in a grid inside [0, 64]^3, all in view from above.
struct Grid {
  explicit Grid(int n, double *clock = nullptr, double cost = 0) : view(640, 480), tally(static_cast<size_t>(n)) {
    const double eye[3] = {32, 32, 200}, target[3] = {32, 32, 32}, up[3] = {0, 1, 0};
    view.SetViewData(eye, target, up, 60, 0.1, 640, 480, 1000, 1, RcView::kPerspective);
    context.SetView(&view);
    graph.BuildBegin();
    const float min[3] = {0, 0, 0}, max[3] = {64, 64, 64};
    graph.SetBounds(min, max);
    for (int i = 0; i < n; ++i) {
      float x = 1.5f + 3.0f * (i % 20), y = 1.5f + 3.0f * (i / 20 % 20), z = 4.5f + 6.0f * (i / 400);
      auto *g = new CountingGeometry(&tally, i, clock, cost);
      g->order = &order;
      leaves.push_back(MakeCube(x, y, z, 0.5f, g));
      EXPECT_TRUE(graph.AddLeaf(leaves.back().get(), false));
    }
    graph.UpdateGraph();
    context.m_statistics[2] = graph.GetNumLeaves();
    traversal.reset(static_cast<RcSpatialTraversalDefPrioritize *>(graph.CreateTraversal(kRcTravDefPrioritize)));
  }
  // One frame: a new one with a new frame number, or a continuation.
  int Frame(bool continuation) {
    size_t before = order.size();
    if (!continuation) ++context.m_frameNumber;
    traversal->SetFrameType(continuation ? RcSpatialTraversal::kContinuationFrame : RcSpatialTraversal::kNewFrame);
    traversal->Traverse(&context, nullptr);
    return static_cast<int>(order.size() - before);
  }
  double PriorityOf(int id) const {  // pi r^2 cot^2(30 degrees) / d^2
    const float *c = leaves[static_cast<size_t>(id)]->GetCentre();
    double d2 = std::pow(c[0] - 32.0, 2) + std::pow(c[1] - 32.0, 2) + std::pow(c[2] - 200.0, 2);
    return std::numbers::pi * 0.75 * 3 / d2;
  }
  RcView view;
  RecordingContext context;
  RcSpatialGraph graph;
  std::vector<int> tally, order;
  std::vector<std::unique_ptr<RcLeaf>> leaves;
  std::unique_ptr<RcSpatialTraversalDefPrioritize> traversal;
};

TEST(DefaultTraversal, DrawsBestFirstAndPostsNothingWhenTheTreeRunsOut) {
  Grid g(400);
  g.context.m_statistics[2] = 1 << 20;  // a budget far above the scene
  g.traversal->SetStopKind(RcSpatialTraversalPrioritize::kStopPrimitives);
  g.traversal->SetData(3, std::bit_cast<uint32_t>(1.0f));  // climb back for any better alternative
  EXPECT_EQ(g.traversal->GetData(3), std::bit_cast<uint32_t>(1.0f));
  ASSERT_EQ(g.Frame(false), 400);
  for (int n : g.tally) EXPECT_EQ(n, 1);
  // Equal cubes: a node's bound is exact for its nearest possible leaf, so
  // with threshold 1 the leaves come out in non-increasing priority.
  for (size_t i = 1; i < g.order.size(); ++i)
    EXPECT_LE(g.PriorityOf(g.order[i]), g.PriorityOf(g.order[i - 1]) * (1 + 1e-6)) << i;
  EXPECT_TRUE(g.context.requests.empty());
}

TEST(DefaultTraversal, ContinuationFramesDrawEveryLeafExactlyOnce) {
  Grid g(400);
  g.traversal->SetStopKind(RcSpatialTraversalPrioritize::kStopPrimitives);
  // The new frame stops after the budget, 400 / 20 leaves.
  EXPECT_EQ(g.Frame(false), 20);
  EXPECT_EQ(g.context.requests, std::vector<uint32_t>{12});
  // Continuation frames end when the user interacts, polled every
  // budget / 4 leaves.
  g.context.pending = true;
  int frames = 0, drawn = 20;
  for (int n; (n = g.Frame(true)) > 0; ++frames) {
    EXPECT_EQ(n, 5);
    drawn += n;
  }
  EXPECT_EQ(frames, 76);
  EXPECT_EQ(drawn, 400);
  for (int n : g.tally) EXPECT_EQ(n, 1);
  EXPECT_EQ(g.context.requests.size(), 1u + 76u);  // the exhausted frame posts none
  EXPECT_EQ(g.context.requests.back(), 4u);
  // The next new frame, on time, starts over with the same budget.
  g.context.pending = false;
  g.context.m_lastFrameDuration = 40;
  EXPECT_EQ(g.Frame(false), 20);
}

// All nodes of the tree, depth first.
void Nodes(RcSpatialTraversable *node, std::vector<RcSpatialTraversable *> *out) {
  out->push_back(node);
  for (size_t i = 0; RcSpatialTraversable *child = node->GetTraversableChild(i); ++i) Nodes(child, out);
}

TEST(DefaultTraversal, LeavesRemovedBetweenAFrameAndItsContinuationAreNeverTouched) {
  Grid g(400);
  g.traversal->SetStopKind(RcSpatialTraversalPrioritize::kStopPrimitives);
  ASSERT_EQ(g.Frame(false), 20);
  // The node where drawing stopped has both cursors on leaves: remove the
  // leaf under each cursor, and some not reached yet, and destroy them.
  std::vector<RcSpatialTraversable *> nodes;
  Nodes(g.graph.GetRoot(), &nodes);
  std::vector<RcLeaf *> doomed;
  for (auto *node : nodes) {
    auto *data = RcPriorityData(node);
    if (data && data->m_currentItem && data->m_previousItem && data->m_currentItem->kind == Item::kLeaf &&
        data->m_previousItem->kind == Item::kLeaf && node->GetLeafCount() > 0) {
      doomed.push_back(data->m_currentItem->Leaf());
      doomed.push_back(data->m_previousItem->Leaf());
      break;
    }
  }
  ASSERT_EQ(doomed.size(), 2u) << "no node stopped between two leaves";
  for (int id : {0, 199, 399}) {
    RcLeaf *leaf = g.leaves[static_cast<size_t>(id)].get();
    if (g.tally[static_cast<size_t>(id)] == 0 && std::find(doomed.begin(), doomed.end(), leaf) == doomed.end())
      doomed.push_back(leaf);
  }
  std::map<RcLeaf *, int> drawnBefore;
  for (RcLeaf *leaf : doomed) {
    int id = static_cast<CountingGeometry *>(leaf->GetGeometry())->id;
    drawnBefore[leaf] = g.tally[static_cast<size_t>(id)];
    ASSERT_TRUE(leaf->GetSpatialParent()->RemoveLeafChild(leaf));
    g.leaves[static_cast<size_t>(id)].reset();  // destroyed: any later touch is a use after free
    g.tally[static_cast<size_t>(id)] = -100;
  }
  g.context.pending = true;
  int frames = 0;
  while (g.Frame(true) > 0) ASSERT_LT(++frames, 1000);
  int kept = 0;
  for (size_t id = 0; id < g.tally.size(); ++id) {
    if (g.tally[id] < 0) {
      EXPECT_EQ(g.tally[id], -100) << "removed leaf " << id << " was drawn";
      continue;
    }
    EXPECT_EQ(g.tally[id], 1) << id;
    ++kept;
  }
  EXPECT_EQ(kept, 400 - static_cast<int>(doomed.size()));
  EXPECT_EQ(drawnBefore[doomed[1]], 1);  // the previous cursor's leaf had been drawn
  EXPECT_EQ(drawnBefore[doomed[0]], 0);
  // A new frame over the rest still draws and ends cleanly.
  g.context.pending = false;
  g.context.m_lastFrameDuration = 40;
  EXPECT_EQ(g.Frame(false), 20);
}

TEST(DefaultTraversal, RecentlyDrawnLeavesArePreferred) {
  Grid g(1);
  g.traversal->BeginTraversal(&g.context, nullptr);
  g.context.m_frameNumber = 10;
  Item item(Item::kLeaf, g.leaves[0].get());
  double plain = g.traversal->PrioritizeSubNode(&g.context, &item);
  EXPECT_NEAR(plain / g.PriorityOf(0), 1, 1e-5);
  const double factor[] = {1, 2, 1.75, 1.5, 1.25, 1, 1, 1};  // frames since drawn: never, 1 ... 7
  for (int b = 1; b <= 7; ++b) {
    item.lastDrawn = 10 - b;
    EXPECT_DOUBLE_EQ(g.traversal->PrioritizeSubNode(&g.context, &item) / plain, factor[b]) << b;
  }
}

TEST(DefaultTraversal, ANodeSplitsAboveOneHundredLeaves) {
  for (int n : {100, 101}) {
    Grid g(0);
    // Tiny leaves spread over the level-4 cell [0, 4]^3.
    std::vector<std::unique_ptr<RcLeaf>> crowd;
    for (int i = 0; i < n; ++i) {
      crowd.push_back(MakeCube(0.2f + 0.35f * (i % 10), 0.2f + 0.35f * (i / 10 % 10), 0.5f + 3.0f * (i / 100), 0.05f));
      ASSERT_TRUE(g.graph.AddLeaf(crowd.back().get(), true));
    }
    RcSpatialTraversable *node = crowd[0]->GetSpatialParent();
    ASSERT_EQ(node->NumLeafChildren(), static_cast<size_t>(n));
    g.context.m_statistics[2] = n;
    g.Frame(false);
    EXPECT_EQ(node->NumTraversableChildren(), n > 100 ? 8u : 0u) << n;
    EXPECT_EQ(node->GetLeafCount(), n);
    if (n > 100) {
      EXPECT_EQ(Depth(crowd[0]->GetSpatialParent()), 5);
    }
    for (auto &leaf : crowd) leaf->GetSpatialParent()->RemoveLeafChild(leaf.get());
  }
}

TEST(DeferredListener, KeepsTheNodeBoundsInStepWithItsLeaves) {
  Grid g(0);
  auto small = MakeCube(1, 1, 1, 0.25f), big = MakeCube(2, 2, 2, 1.5f);
  ASSERT_TRUE(g.graph.AddLeaf(small.get(), true));
  ASSERT_TRUE(g.graph.AddLeaf(big.get(), true));
  g.context.m_statistics[2] = 2;
  g.traversal->SetStopKind(RcSpatialTraversalPrioritize::kStopPrimitives);
  g.Frame(false);  // builds the data and attaches the listener
  RcSpatialTraversable *node = big->GetSpatialParent();
  ASSERT_EQ(node, small->GetSpatialParent());
  ASSERT_EQ(g.graph.GetListeners().size(), 1u);
  EXPECT_FLOAT_EQ(RcPriorityData(node)->m_halfExtents[0], 1.5f);
  EXPECT_FLOAT_EQ(RcPriorityData(node->GetParent())->m_halfExtents[0], 1.5f);

  // Data built again without a rebuild keeps one listener.
  g.traversal->SetFirstTraversal(true);
  g.Frame(false);
  ASSERT_EQ(g.graph.GetListeners().size(), 1u);

  // A smaller, humbler leaf changes no maximum.
  auto tiny = MakeCube(1.2f, 1.2f, 1.2f, 0.1f);
  tiny->SetUserPriority(0.5f);
  ASSERT_TRUE(g.graph.AddLeaf(tiny.get(), true));
  ASSERT_EQ(tiny->GetSpatialParent(), node);
  EXPECT_FLOAT_EQ(RcPriorityData(node)->m_halfExtents[0], 1.5f);
  EXPECT_FLOAT_EQ(RcPriorityData(node)->m_userPriority, 1.0f);
  EXPECT_EQ(RcPriorityData(node)->m_deferred->object, tiny.get());

  // Removing the largest lowers the node and its ancestors to the next
  // largest leaf's full extent.
  ASSERT_TRUE(node->RemoveLeafChild(big.get()));
  for (RcSpatialTraversable *n = node; n; n = n->GetParent())
    EXPECT_FLOAT_EQ(RcPriorityData(n)->m_halfExtents[0], 0.5f) << Depth(n);

  // A raised priority reaches the root.
  small->SetUserPriority(7);
  EXPECT_FLOAT_EQ(RcPriorityData(g.graph.GetRoot())->m_userPriority, 7);
  // The added leaf is drawn in the next new frame, the removed one never.
  std::vector<int> tally(2);
  auto *a = new CountingGeometry(&tally, 0), *b = new CountingGeometry(&tally, 1);
  a->SetBounds(small->GetMin(), small->GetMax());
  b->SetBounds(tiny->GetMin(), tiny->GetMax());
  small->SetGeometry(a);
  tiny->SetGeometry(b);
  g.context.m_lastFrameDuration = 10;  // fast: the budget of 1 leaf grows to 4
  g.Frame(false);
  EXPECT_EQ(tally, (std::vector<int>{1, 1}));
}

TEST(DefaultTraversal, TheTimeConditionHoldsTheFrameNearItsTarget) {
  double clock = 0;
  Grid g(1200, &clock, 1.0);  // each draw takes 1 ms
  g.context.SetTimer(std::make_unique<HandTimer>(&clock));
  double duration = 0;
  for (int frame = 0; frame < 8; ++frame) {
    g.context.m_frameStart = clock;
    g.Frame(false);
    duration = clock - g.context.m_frameStart;
    g.context.m_lastFrameDuration = duration;
  }
  EXPECT_GE(duration, 36);
  EXPECT_LE(duration, 48);
}

}  // namespace
