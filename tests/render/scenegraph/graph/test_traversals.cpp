// The culling and prioritised traversals: screen-area priorities against
// their closed forms, the frame-time budget, the three stop conditions and
// the leaves buffer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "render/scenegraph/graph/graph_fixture.h"

namespace {

using namespace scenegraph_test;
constexpr double kPi = std::numbers::pi;

// The eye sits at the origin looking down -z, and the graph's bounds lie wholly in front of it. A
// leaf's squared distance is therefore just the sum of its squared centre coordinates, which the
// closed forms below rely on.
struct Scene {
  explicit Scene(double fov = 90, RcView::ProjectionType type = RcView::kPerspective) : view(640, 480) {
    const double eye[3] = {0, 0, 0}, target[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    view.SetViewData(eye, target, up, fov, 0.1, 640, 480, 1000, 0.5, type);
    // The context gets the address of a member; view is declared before context, so it is
    // destroyed after it.
    context.SetView(&view);
    graph.BuildBegin();
    const float min[3] = {-32, -32, -64}, max[3] = {32, 32, 0};
    graph.SetBounds(min, max);
  }
  RcView view;
  RcTraversalContext context;
  RcSpatialGraph graph;
};

TEST(Priority, ScreenAreaFollowsItsClosedForms) {
  struct {
    double fov;
    RcView::ProjectionType type;
    float influence;
    float centre[3];
    float radius;
    double expected;
  } cases[] = {
      // perspective scale cot^2(fov / 2): 1 at 90 degrees, 3 at 60
      {90, RcView::kPerspective, 0.5f, {0, 0, -10}, 2, kPi * 4 / 100},
      {60, RcView::kPerspective, 0.5f, {3, 4, 0}, 1, 3 * kPi / 25},
      {90, RcView::kPerspective, 0.5f, {0.001f, 0, 0}, 2, kPi * 4 / 1e-5},  // at the eye
      {90, RcView::kPerspective, 0.75f, {0, 0, -2}, 1, kPi / std::pow(4.0, 8)},
      {90, RcView::kPerspective, 1.0f, {0, 0, -2}, 1, kPi / std::pow(4.0, 16)},
      {90, RcView::kOrthographic, 0.5f, {0, 0, -500}, 3, kPi * 9},
      {90, RcView::kOrthographic, 0.5f, {0, 0, -5}, 3, kPi * 9},
  };
  for (const auto &c : cases) {
    Scene s(c.fov, c.type);
    RcSpatialTraversalPrioritize t(s.graph.GetRoot());
    // Data word 2 carries the influence as the raw bits of a float, hence the bit_cast rather than
    // a numeric conversion.
    t.SetData(2, std::bit_cast<uint32_t>(c.influence));
    t.BeginTraversal(&s.context, nullptr);
    // The ratio is compared because the expected values run from about 1e6 down to below 1e-9; an
    // absolute tolerance of 1e-5 would accept even 0 for the smallest.
    EXPECT_NEAR(t.EstimateScreenArea(c.centre, c.radius) / c.expected, 1, 1e-5) << c.fov << " " << c.influence;
  }
}

TEST(Priority, InfluenceToExponentAndTheDataWords) {
  // The rows fit 2x up to one half, with a floor of 1/16, and 32(x - 0.5) above it, with a floor
  // of 1. So 0.01 gives 0.02, raised to 0.0625, and 0.52 gives 0.64, raised to 1.
  const float table[][2] = {{0.5f, 1}, {1, 16}, {0, 0.0625f}, {0.75f, 8}, {0.25f, 0.5f}, {0.52f, 1}, {0.01f, 0.0625f}};
  for (const auto &row : table) EXPECT_FLOAT_EQ(RcSpatialTraversalPrioritize::CalcExponentFromInfluence(row[0]), row[1]);
  RcSpatialTraversalPrioritize t(nullptr);
  EXPECT_EQ(t.GetExponent(), 1);
  t.SetData(2, std::bit_cast<uint32_t>(0.75f));
  EXPECT_EQ(t.GetData(2), std::bit_cast<uint32_t>(0.75f));
  EXPECT_EQ(t.GetExponent(), 8);
  // Word 0 is the target frame rate, 25 unless set; an index with no meaning, such as 7 below,
  // reads as 0.
  EXPECT_EQ(t.GetData(0), 25u);
  t.SetData(1, 2);
  EXPECT_EQ(t.GetData(1), 2u);
  EXPECT_EQ(t.GetData(7), 0u);
}

TEST(Budget, DurationsFromTheFrameRate) {
  // Columns: frames per second, target, minimum and maximum in ms. The limits are 90% and 120% of
  // the already truncated target: 30 fps gives 33, then 29.7 and 39.6, cut to 29 and 39. Zero fps
  // gives zeros instead of a division by zero.
  const int table[][4] = {{25, 40, 36, 48}, {30, 33, 29, 39}, {10, 100, 90, 120}, {0, 0, 0, 0}};
  for (const auto &row : table) {
    RcSpatialTraversalPrioritize t(nullptr);
    t.SetTargetFPS(static_cast<uint32_t>(row[0]));
    EXPECT_EQ(t.GetTargetDuration(), row[1]) << row[0];
    EXPECT_EQ(t.GetMinimumDuration(), row[2]) << row[0];
    EXPECT_EQ(t.GetMaximumDuration(), row[3]) << row[0];
    EXPECT_EQ(t.GetData(0), static_cast<uint32_t>(row[0]));
  }
}

TEST(Budget, ThePrimitiveBudgetFollowsTheMeasuredFrameTime) {
  // 25 fps: target 40, kept as it is inside [36, 48].
  const double table[][2] = {{80, 50}, {38, 100}, {36, 100}, {48, 100}, {49, 81}, {20, 200}, {0, 4000}, {-5, 4000}};
  // Outside the band the budget becomes budget x target / measured, truncated: 100 x 40 / 49 = 81.
  // Zero and negative durations count as 1 ms, giving 4000.
  for (const auto &row : table) {
    RcSpatialTraversalPrioritize t(nullptr);
    t.SetPrimitiveBudget(100);
    t.UpdatePrimitivesBudget();
    EXPECT_EQ(t.GetPrimitiveBudget(), 100);  // no sample yet
    t.SetFrameDuration(row[0]);
    t.UpdatePrimitivesBudget();
    EXPECT_EQ(t.GetPrimitiveBudget(), static_cast<int>(row[1])) << row[0];
  }
}

TEST(Budget, ZeroFramesPerSecondDrawsNothingAndPollsInteractionEachLeaf) {
  Scene s;
  RcSpatialTraversalPrioritize t(s.graph.GetRoot());
  t.SetTargetFPS(0);
  // Stands for a later frame, where the budget follows from the previous one. With a target of 0
  // ms, 500 x 0 / 10 leaves 0.
  t.SetFirstTraversal(false);
  t.SetPrimitiveBudget(500);
  s.context.m_lastFrameDuration = 10;
  t.BeginTraversal(&s.context, nullptr);
  EXPECT_EQ(t.GetPrimitiveBudget(), 0);
  EXPECT_EQ(t.GetInteractionCondition()->m_interval, 1);
}

TEST(Budget, SamplesAverageOverARingOfThree) {
  RcSpatialTraversalPrioritize t(nullptr);
  // After this the ring is 30, 30, 30, so the mean is usable at once. Adding 60 makes it 30, 60,
  // 30, mean 40; after 90 and 120 it holds 120, 60, 90, mean 90.
  t.AddSample(30, 10, 7);  // the first sample fills the ring
  EXPECT_EQ(t.GetAverageDuration(), 30);
  EXPECT_EQ(t.GetAverageTriangles(), 10);
  t.AddSample(60, 20, 8);
  EXPECT_EQ(t.GetAverageDuration(), 40);
  EXPECT_EQ(t.GetAverageTriangles(), 13);  // integer mean of 10, 20, 10
  EXPECT_EQ(t.GetAveragePrimitives(), 7);
  t.AddSample(90, 30, 9);
  t.AddSample(120, 40, 10);  // replaces the first
  EXPECT_EQ(t.GetAverageDuration(), 90);
  EXPECT_EQ(t.GetAverageTriangles(), 30);

  // Slow frames shrink both budgets; fast ones grow what was used up.
  RcSpatialTraversalPrioritize slow(nullptr), fast(nullptr);
  // At 80 ms against a target of 40 both budgets halve. At 20 ms the triangle budget, fully used,
  // doubles, while the primitive budget, of which only 50 of 100 were used, stays at 100.
  for (auto *b : {&slow, &fast}) b->SetTriangleBudget(1000), b->SetPrimitiveBudget(100);
  slow.AddSample(80, 500, 50);
  slow.UpdateTrianglesBudget();
  EXPECT_EQ(slow.GetTriangleBudget(), 500);
  EXPECT_EQ(slow.GetPrimitiveBudget(), 50);
  fast.AddSample(20, 1000, 50);
  fast.UpdateTrianglesBudget();
  EXPECT_EQ(fast.GetTriangleBudget(), 2000);
  EXPECT_EQ(fast.GetPrimitiveBudget(), 100);
}

// Counts how often it is polled, so a test can check the interval as well as the answer.
struct PendingContext : RcTraversalContext {
  bool IsInteractionPending() override {
    ++asked;
    return pending;
  }
  bool pending = false;
  int asked = 0;
};

TEST(StopConditions, PrimitivesAndInteraction) {
  RcPriorStopCndPrimitives primitives;
  primitives.m_limit = 3;
  primitives.BeginTraversal();
  int drawn = 0;
  while (!primitives.StopProcessing()) primitives.CountLeaf(nullptr, nullptr), ++drawn;
  EXPECT_EQ(drawn, 3);

  PendingContext context;
  RcPriorStopCndInteraction interaction;
  interaction.m_context = &context;
  interaction.m_interval = 3;
  interaction.BeginTraversal();
  std::vector<bool> answers;
  for (int i = 0; i < 7; ++i) {
    interaction.CountLeaf(&context, nullptr);
    answers.push_back(interaction.StopProcessing());
  }
  EXPECT_EQ(answers, std::vector<bool>(7, false));
  EXPECT_EQ(context.asked, 2);  // only at counts 3 and 6
  // Seven leaves are counted by now. The eighth falls between polls; the ninth is a multiple of 3,
  // so only then is the pending interaction noticed.
  context.pending = true;
  interaction.CountLeaf(&context, nullptr);
  interaction.CountLeaf(&context, nullptr);
  EXPECT_TRUE(interaction.StopProcessing());
}

// The expected count matters only once it is reached: from there the condition stops when the time
// is inside the band or past the target. Before it, only passing the maximum stops. With 5 ms of
// preprocessing, four leaves of 10 ms count as 35, under the minimum of 36, so a fifth is drawn.
TEST(StopConditions, TheTimeConditionFollowsTheDrawingSpeed) {
  // Target 40, minimum 36, maximum 48; each leaf takes `step` ms.
  struct {
    int expected;
    double step;
    int preprocessing;
    int stopsAt;
    int achieved;
  } cases[] = {
      {10, 10, 0, 5, 5},   // late before the expected count: stop at the maximum, keep the first late count
      {10, 15, 0, 4, 3},   // first late at 3 (45 > 40), the maximum passed at 4
      {3, 10, 0, 4, 4},    // expected reached below the minimum: on until the target
      {4, 10, 0, 4, 4},    // expected reached inside [36, 48]
      {2, 1, 0, 40, 40},   // fast: past the expected count until the target
      {4, 10, 5, 5, 5},    // preprocessing time is not drawing time
  };
  for (const auto &c : cases) {
    double now = 0;
    RcTraversalContext context;
    // The timer reads the local variable through its pointer, so the test alone moves time; with
    // the frame start at 0, now is the elapsed time.
    context.SetTimer(std::make_unique<HandTimer>(&now));
    context.m_frameStart = 0;
    RcPriorStopCndTime time;
    time.m_expected = c.expected;
    time.m_target = 40, time.m_minimum = 36, time.m_maximum = 48;
    time.m_preprocessing = c.preprocessing;
    time.BeginTraversal();
    int count = 0;
    // The cap of 1000 turns a condition that never stops into a failed expectation instead of a
    // hang.
    while (!time.StopProcessing() && count < 1000) {
      // Time moves before the leaf is counted, so the condition sees that leaf's cost included.
      now += c.step;
      time.CountLeaf(&context, nullptr);
      ++count;
    }
    EXPECT_EQ(count, c.stopsAt) << c.expected << " " << c.step;
    EXPECT_EQ(time.m_achieved, c.achieved) << c.expected << " " << c.step;
  }
}

struct CulledScene : Scene {
  CulledScene() : Scene(60) {
    // A 5 x 5 x 5 grid of cubes in front of the eye and to its sides.
    for (int i = 0; i < 125; ++i) {
      // x and y run from -24 to 24 and z from -56 to -8. Index 62 is the middle of the grid, (0,
      // 0, -32), on the view axis.
      float x = -24 + 12.0f * (i % 5), y = -24 + 12.0f * (i / 5 % 5), z = -56 + 12.0f * (i / 25);
      leaves.push_back(MakeCube(x, y, z, 1));
      EXPECT_TRUE(graph.AddLeaf(leaves.back().get(), false));
    }
    // The leaves were added without updating the parent chain, so the counts must be settled here
    // before the total is read.
    graph.UpdateGraph();
    context.m_statistics[2] = graph.GetNumLeaves();
    // Visible leaves are marked with the frame number; 1 tells them from unmarked leaves, which
    // hold 0.
    context.m_frameNumber = 1;
  }
  std::vector<std::unique_ptr<RcLeaf>> leaves;
};

TEST(Traversal, CullMarksExactlyTheLeavesInTheFrustum) {
  CulledScene s;
  std::unique_ptr<RcSpatialTraversal> cull(s.graph.CreateTraversal(kRcTravCull));
  cull->Traverse(&s.context, nullptr);
  int visible = 0;
  for (const auto &leaf : s.leaves) {
    // A box that merely crosses the frustum counts as visible; only one fully outside is left
    // unmarked.
    bool in = s.view.GetFrustrum().ContainsAABB(leaf->GetMin(), leaf->GetMax()) != RcFrustrum::kOutside;
    EXPECT_EQ(leaf->GetVisibleFrame(), in ? 1 : 0);
    visible += in;
  }
  // These limits keep the test from passing with a view that shows nothing or everything.
  EXPECT_GT(visible, 10);
  EXPECT_LT(visible, 125);
  EXPECT_EQ(s.graph.CreateTraversal(1), nullptr);
}

TEST(Traversal, PrioritisedKeepsTheBestWithinTheBudget) {
  CulledScene s;
  std::unique_ptr<RcSpatialTraversal> cull(s.graph.CreateTraversal(kRcTravCull));
  // Culling runs first to mark the visible leaves; the prioritised pass then takes the mark back
  // from those beyond its budget.
  cull->Traverse(&s.context, nullptr);
  s.leaves[62]->SetUserPriority(1000);  // the centre cube, boosted
  std::unique_ptr<RcSpatialTraversalPrioritize> t(
      static_cast<RcSpatialTraversalPrioritize *>(s.graph.CreateTraversal(kRcTravPrioritize)));
  t->SetStopKind(RcSpatialTraversalPrioritize::kStopPrimitives);
  t->Traverse(&s.context, nullptr);
  // A first traversal takes a twentieth of all leaves in the graph, not of the visible ones: 125 /
  // 20 = 6.
  EXPECT_EQ(t->GetPrimitiveBudget(), 125 / 20);
  const RcPrioritizedLeavesBuffer &buffer = t->GetLeavesBuffer();
  // More than six entries are needed, or the cut-off in the loop below would go untested.
  ASSERT_GT(buffer.Used(), 6u);
  EXPECT_EQ(buffer.At(0), s.leaves[62].get());
  for (size_t i = 0; i < buffer.Used(); ++i) {
    const RcLeaf *leaf = buffer.At(i);
    if (i > 0) {
      EXPECT_GE(buffer.At(i - 1)->GetPriority(), leaf->GetPriority());
    }
    EXPECT_EQ(leaf->GetVisibleFrame(), i < 6 ? 1 : 0) << i;
    // cot^2(30 degrees) x pi r^2 / d^2 x user priority, r = sqrt(3)
    const float *c = leaf->GetCentre();
    double d2 = double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2];
    // A cube with half-edge 1 has r^2 = 3, and cot^2 of 30 degrees is 3, hence the two factors.
    EXPECT_NEAR(leaf->GetPriority() / (3 * kPi * 3 / d2 * leaf->GetUserPriority()), 1, 1e-5);
  }
  EXPECT_FALSE(t->IsFirstTraversal());
}

TEST(Traversal, AConditionThatStopsAtOnceUnmarksEveryLeaf) {
  CulledScene s;
  s.context.m_statistics[2] = 0;  // a budget of 0 leaves
  std::unique_ptr<RcSpatialTraversal> cull(s.graph.CreateTraversal(kRcTravCull));
  cull->Traverse(&s.context, nullptr);
  RcSpatialTraversalPrioritize t(s.graph.GetRoot());
  t.SetStopKind(RcSpatialTraversalPrioritize::kStopPrimitives);
  t.Traverse(&s.context, nullptr);
  // The buffer is still filled, so the zeros below come from the stop condition and not from an
  // empty traversal.
  EXPECT_GT(t.GetLeavesBuffer().Used(), 0u);
  for (const auto &leaf : s.leaves) EXPECT_EQ(leaf->GetVisibleFrame(), 0);
}

TEST(Traversal, ContextFactoryReportsSuccess) {
  // Starts at a value other than success, so the check proves that the factory wrote it.
  RcStatusType status{-1};
  std::unique_ptr<RcTraversalContext> context(RiTraversalContextCreate(&status));
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(status.code, kRcStatusSuccess);
  EXPECT_GT(context->GetTimer()->GetMiliseconds(), 0);  // initialised by the constructor
  std::unique_ptr<RcSpatialGraph> graph(RiSpatialGraphCreate(nullptr));
  ASSERT_NE(graph, nullptr);
  // A new graph has no root until it is built.
  EXPECT_EQ(graph->GetRoot(), nullptr);
}

}  // namespace
