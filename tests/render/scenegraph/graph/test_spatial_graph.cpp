// The loose octree: its prebuilt levels, the octant numbering, where a leaf
// goes by size and centre, counts and flags along the parent chain,
// listeners and the debug text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>

#include "render/scenegraph/graph/graph_fixture.h"

namespace {

using namespace scenegraph_test;
using Node = RcSpatialTraversable;

struct Graph : ::testing::Test {
  void SetUp() override {
    graph.BuildBegin();
    const float min[3] = {0, 0, 0}, max[3] = {16, 16, 16};
    graph.SetBounds(min, max);
  }
  RcSpatialGraph graph;
};

int CountNodes(const Node *node, int *deepest, int depth = 0) {
  *deepest = std::max(*deepest, depth);
  int n = 1;
  for (size_t i = 0; const Node *child = node->GetTraversableChild(i); ++i) n += CountNodes(child, deepest, depth + 1);
  return n;
}

TEST_F(Graph, BuildMakesFourCompleteLevelsOfLooseBoxes) {
  int deepest = 0;
  EXPECT_EQ(CountNodes(graph.GetRoot(), &deepest), 4681);
  EXPECT_EQ(deepest, 4);
  // Each box is its nominal cell grown by half the cell on every side.
  const Node *root = graph.GetRoot();
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(root->GetMin()[a], -8);
    EXPECT_EQ(root->GetMax()[a], 24);
  }
  EXPECT_EQ(root->GetFlags(), Node::kIsRoot | Node::kHasChildren);
}

TEST_F(Graph, OctantsAreNumberedWithTheLowerYHalfAsOne) {
  // index: x half, y half, z half (0 lower, 1 upper), as the numbering's table has it.
  const int halves[8][3] = {{0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  for (int i = 0; i < 8; ++i) {
    float p[3];
    for (int a = 0; a < 3; ++a) p[a] = halves[i][a] ? 12.0f : 4.0f;
    EXPECT_EQ(RcSpatialGraph::FindChildNodeIndex(8, 8, 8, p[0], p[1], p[2]), i);
    // Child i's box is that octant's cell, loosened: centre p, size 16.
    const Node *child = graph.GetRoot()->GetTraversableChild(static_cast<size_t>(i));
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(child->GetMin()[a], p[a] - 8) << i;
      EXPECT_EQ(child->GetMax()[a], p[a] + 8) << i;
    }
  }
  EXPECT_EQ(RcSpatialGraph::FindChildNodeIndex(8, 8, 8, 8, 8, 8), 7);
}

TEST_F(Graph, LeavesGoToTheDeepestLevelTheirSizeFits) {
  struct {
    float extent[3];
    int level;
  } cases[] = {
      {{16, 16, 16}, 0}, {{8.01f, 1, 1}, 0}, {{8, 8, 8}, 1},    {{1, 8, 1}, 1},   {{4, 4, 4}, 2},
      {{2, 0.5f, 2}, 3}, {{1, 1, 1}, 4},     {{0.1f, 0.1f, 0.1f}, 4}, {{0, 0, 0}, 4},
  };
  for (const auto &c : cases) {
    float min[3], max[3];
    for (int a = 0; a < 3; ++a) {
      min[a] = 8 - c.extent[a] / 2;
      max[a] = 8 + c.extent[a] / 2;
    }
    auto leaf = MakeLeaf(min, max);
    ASSERT_TRUE(graph.AddLeaf(leaf.get(), true));
    EXPECT_EQ(Depth(leaf->GetSpatialParent()), c.level) << c.extent[0] << " " << c.extent[1];
    ASSERT_TRUE(leaf->GetSpatialParent()->RemoveLeafChild(leaf.get()));
  }
  // A leaf centred on the cell centre goes to octant 7 at every level.
  auto small = MakeCube(8, 8, 8, 0.25f);
  ASSERT_TRUE(graph.AddLeaf(small.get(), true));
  const Node *n = graph.GetRoot()->GetTraversableChild(7);
  EXPECT_EQ(small->GetSpatialParent()->GetParent()->GetParent()->GetParent(), n);
  EXPECT_EQ(graph.GetNumLeaves(), 1);
}

TEST_F(Graph, LeavesOutsideTheBoundsAndBeforeBoundsAreRefused) {
  const float touchMin[3] = {0, 0, 0}, touchMax[3] = {1, 1, 16};
  auto touching = MakeLeaf(touchMin, touchMax);
  EXPECT_TRUE(graph.AddLeaf(touching.get(), true));
  const float overMin[3] = {0, 0, 0}, overMax[3] = {1, 1, 16.001f};
  auto over = MakeLeaf(overMin, overMax);
  EXPECT_FALSE(graph.AddLeaf(over.get(), true));
  EXPECT_EQ(over->GetSpatialParent(), nullptr);
  EXPECT_EQ(graph.GetNumLeaves(), 1);

  RcSpatialGraph unbounded;
  unbounded.BuildBegin();
  EXPECT_FALSE(unbounded.AddLeaf(touching.get(), true));
}

TEST_F(Graph, CountsAndFlagsFollowTheParentChain) {
  auto a = MakeCube(1, 1, 1, 0.1f), b = MakeCube(1.2f, 0.9f, 1.1f, 0.1f);
  ASSERT_TRUE(graph.AddLeaf(a.get(), true));
  ASSERT_TRUE(graph.AddLeaf(b.get(), true));
  Node *node = a->GetSpatialParent();
  ASSERT_EQ(node, b->GetSpatialParent());
  for (const Node *n = node; n; n = n->GetParent()) {
    EXPECT_EQ(n->GetLeafCount(), 2);
    EXPECT_TRUE(n->HasFlag(Node::kNotEmpty));
  }
  EXPECT_TRUE(node->HasFlag(Node::kHasLeaves));
  EXPECT_FALSE(node->GetParent()->HasFlag(Node::kHasLeaves));

  EXPECT_TRUE(node->RemoveLeafChild(a.get()));
  EXPECT_FALSE(node->RemoveLeafChild(a.get()));
  EXPECT_TRUE(node->RemoveLeafChild(b.get()));
  for (const Node *n = node; n; n = n->GetParent()) {
    EXPECT_EQ(n->GetLeafCount(), 0);
    EXPECT_FALSE(n->HasFlag(Node::kNotEmpty));
  }
  EXPECT_FALSE(node->HasFlag(Node::kHasLeaves));
}

TEST(Traversable, RemovalByIdMovesTheLastLeafAndUpdateFlagsSumsWhatChildrenHold) {
  RcSpatialTraversable root;
  Node *child = root.CreateTraversableChild();
  EXPECT_EQ(child->GetFlags(), 0u);  // a parent, yet no root bit before UpdateFlags
  RcLeaf l[3];
  for (auto &leaf : l) child->AddLeafChild(&leaf, true);
  EXPECT_EQ(root.GetLeafCount(), 3);
  EXPECT_TRUE(child->RemoveLeafChildById(0, true));
  EXPECT_EQ(child->GetLeafChild(0), &l[2]);
  EXPECT_EQ(child->GetLeafChild(1), &l[1]);
  EXPECT_TRUE(child->RemoveLeafChildById(1, false));  // the last slot: nothing moves
  EXPECT_EQ(child->GetLeafChild(0), &l[2]);
  EXPECT_FALSE(child->RemoveLeafChildById(1, true));
  EXPECT_EQ(root.GetLeafCount(), 2);  // without propagation the parent still counts it
  root.UpdateFlags(false);
  EXPECT_EQ(root.GetLeafCount(), 1);
  root.DestroyTraversableChildren();
  EXPECT_EQ(root.GetLeafCount(), 1);  // kept until the next UpdateFlags
  EXPECT_TRUE(root.HasFlag(Node::kNotEmpty));
  EXPECT_FALSE(root.HasFlag(Node::kHasChildren));
  root.UpdateFlags(true);
  EXPECT_EQ(root.GetLeafCount(), 0);
  EXPECT_EQ(root.GetFlags(), Node::kIsRoot);
}

TEST(GraphSplit, ACrowdedNodeSplitsOnlyWhatFitsTheChildren) {
  RcSpatialGraph graph;
  graph.BuildBegin();
  const float min[3] = {0, 0, 0}, max[3] = {16, 16, 16};
  graph.SetBounds(min, max);
  // Level-4 cells are 1 wide; the node at (0..1)^3 gets small leaves in
  // two of its octants and one exactly as large as a child cell.
  std::vector<std::unique_ptr<RcLeaf>> leaves;
  leaves.push_back(MakeCube(0.25f, 0.25f, 0.25f, 0.1f));
  leaves.push_back(MakeCube(0.75f, 0.75f, 0.75f, 0.1f));
  leaves.push_back(MakeCube(0.5f, 0.5f, 0.5f, 0.25f));  // extent 0.5 = the child cell: stays
  for (auto &l : leaves) ASSERT_TRUE(graph.AddLeaf(l.get(), false));
  graph.UpdateGraph();
  Node *node = leaves[0]->GetSpatialParent();
  ASSERT_EQ(Depth(node), 4);
  ASSERT_TRUE(graph.SubdivideNode(node));
  EXPECT_FALSE(graph.SubdivideNode(node));  // it has children now
  EXPECT_EQ(leaves[2]->GetSpatialParent(), node);
  EXPECT_EQ(Depth(leaves[0]->GetSpatialParent()), 5);
  // (0.25, 0.25, 0.25): lower x, lower y (index bit 2), lower z = octant 2.
  EXPECT_EQ(leaves[0]->GetSpatialParent(), node->GetTraversableChild(2));
  EXPECT_EQ(leaves[1]->GetSpatialParent(), node->GetTraversableChild(5));
  EXPECT_EQ(RcSpatialGraph::CountNonemptyChildren(node), 2);
  EXPECT_EQ(node->GetLeafCount(), 3);
  EXPECT_EQ(graph.GetNumLeaves(), 3);
  for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(node->GetTraversableChild(2)->GetMin()[a], -0.25f);

  // A node whose leaves are all as large as the child cells keeps no children.
  auto big = MakeCube(15.5f, 15.5f, 15.5f, 0.25f);
  ASSERT_TRUE(graph.AddLeaf(big.get(), true));
  Node *other = big->GetSpatialParent();
  ASSERT_TRUE(graph.SubdivideNode(other));
  EXPECT_EQ(other->NumTraversableChildren(), 0u);
  EXPECT_EQ(big->GetSpatialParent(), other);
}

TEST(GraphListeners, OwnershipAndTheOrderOfNotifications) {
  std::vector<std::string> log;
  int destroyed = 0;
  {
    RcSpatialGraph graph;
    auto *first = new RecordingListener(&log, &destroyed);
    graph.AddListener(first);
    graph.AddListener(first);
    graph.AddListener(nullptr);
    EXPECT_EQ(graph.GetListeners().size(), 1u);
    graph.BuildBegin();  // releases the listeners through their base
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(log.empty());

    auto *kept = new RecordingListener(&log, &destroyed);
    graph.AddListener(kept);
    graph.RemoveListener(kept);
    EXPECT_FALSE(graph.HasListener(kept));
    EXPECT_EQ(destroyed, 1);
    delete kept;
    EXPECT_EQ(destroyed, 2);

    graph.AddListener(new RecordingListener(&log, &destroyed));
    const float min[3] = {0, 0, 0}, max[3] = {16, 16, 16};
    graph.SetBounds(min, max);
    auto leaf = MakeCube(3, 3, 3, 0.2f);
    ASSERT_TRUE(graph.AddLeaf(leaf.get(), true));
    leaf->SetUserPriority(2);
    Node *node = leaf->GetSpatialParent();
    node->CreateTraversableChild();
    EXPECT_FALSE(node->RemoveLeafChild(nullptr));
    ASSERT_TRUE(node->RemoveLeafChild(leaf.get()));
    const std::vector<std::string> expected = {"leaf added", "leaf changed 1", "created", "added", "leaf removed"};
    EXPECT_EQ(log, expected);
    leaf->NotifyLeafChanged(2);  // only a priority change is passed on
    EXPECT_EQ(log.size(), expected.size());
  }
  EXPECT_EQ(destroyed, 3);  // the graph's destructor released the last
}

TEST(Leaf, GeometryBoundsAndTransforms) {
  const float min[3] = {0, 0, 0}, max[3] = {2, 4, 4};
  std::vector<int> tally(1);
  auto leaf = MakeLeaf(min, max, new CountingGeometry(&tally, 0));
  EXPECT_FLOAT_EQ(leaf->GetCentre()[1], 2);
  EXPECT_FLOAT_EQ(leaf->GetRadius(), 3);  // half the diagonal of 2 x 4 x 4
  leaf->Translate(0, 0, 0);
  EXPECT_FALSE(leaf->IsTransformed());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(leaf->GetMatrix().E()[i], i % 5 == 0 ? 1.0f : 0.0f);
  leaf->Translate(1, 0, -1);
  EXPECT_TRUE(leaf->IsTransformed());
  EXPECT_FLOAT_EQ(leaf->GetMin()[0], 1);
  EXPECT_FLOAT_EQ(leaf->GetMax()[2], 3);
  EXPECT_FLOAT_EQ(leaf->GetInverse().At(3, 0), -1);

  // A quarter turn about z after the translation: x' = -y, y' = x (row vectors).
  leaf->Rotate(0, 0, std::numbers::pi_v<float> / 2);
  EXPECT_NEAR(leaf->GetMin()[0], -4, 1e-5);
  EXPECT_NEAR(leaf->GetMax()[0], 0, 1e-5);
  EXPECT_NEAR(leaf->GetMin()[1], 1, 1e-5);
  EXPECT_NEAR(leaf->GetMax()[1], 3, 1e-5);
  EXPECT_NEAR(leaf->GetMin()[2], -1, 1e-5);
  EXPECT_TRUE(leaf->IsCulled(99.9f));
  EXPECT_FALSE(leaf->IsCulled(100));
}

TEST_F(Graph, CheckSpatialReplacesAMovedLeaf) {
  auto leaf = MakeCube(1, 1, 1, 0.1f);
  ASSERT_TRUE(graph.AddLeaf(leaf.get(), true));
  Node *before = leaf->GetSpatialParent();
  leaf->Translate(13, 13, 13);
  ASSERT_TRUE(leaf->CheckSpatial());
  EXPECT_NE(leaf->GetSpatialParent(), before);
  EXPECT_EQ(before->GetLeafCount(), 0);
  EXPECT_EQ(graph.GetNumLeaves(), 1);
  leaf->Translate(10, 0, 0);  // out of the bounds: in no node
  EXPECT_FALSE(leaf->CheckSpatial());
  EXPECT_EQ(leaf->GetSpatialParent(), nullptr);
  EXPECT_EQ(graph.GetNumLeaves(), 0);
}

TEST_F(Graph, DebugOutputGoesToTheGivenStream) {
  auto leaf = MakeCube(1, 1, 1, 0.1f);
  ASSERT_TRUE(graph.AddLeaf(leaf.get(), true));
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  graph.DebugOutput(out);
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  EXPECT_EQ(s.rfind("Octree Debug Output\n\n+ Traversable: Min: -8.000000,-8.000000,-8.000000 Max: 24.000000,24.000000,24.000000 \n"
                    "               CMin: 0.000000,0.000000,0.000000 CMax: 16.000000,16.000000,16.000000 \n",
                    0),
            0u);
  EXPECT_NE(s.find("LEAF: Min: 0.900000,0.900000,0.900000 Max: 1.100000,1.100000,1.100000 \n"), std::string::npos);
  EXPECT_EQ(s.find("ERROR"), std::string::npos);
  size_t opened = 0, closed = 0;
  for (size_t at = 0; (at = s.find("+ Traversable", at)) != std::string::npos; ++at) ++opened;
  for (size_t at = 0; (at = s.find("- Traversable \n", at)) != std::string::npos; ++at) ++closed;
  EXPECT_EQ(opened, 4681u);
  EXPECT_EQ(closed, 4681u);
}

}  // namespace
