// The views' calls that take the scene's bounds, in the whole engine where
// the geometry model answers them from the current primitive list: with a
// null box, fitting, the clipping distances for a box and automatic clipping
// act on the box the geometry model reports, exactly as they do for that box
// given by hand; without a primitive list they are refused and change nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/status.h"
#include "ki/view.h"
#include "support/engine_fixture.h"

namespace {

class ViewSceneBounds : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    view_ = KiViewCreate();
    ASSERT_NE(view_, nullptr);
    const KtPoint from = {2, 3, 14}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view_, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view_, 64, 48, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 1);
    KiViewDestroy(view_);
    WholeEngineTest::TearDown();
  }
  // A tilted quad from (1, -2, -3) to (5, 2, 1): its box is known exactly.
  void Scene() {
    list_ = velum_test::QuadScene({{1, -2, -3}, {5, -2, 1}, {5, 2, 1}, {1, 2, -3}});
    ASSERT_NE(list_, nullptr);
  }
  static KtBounds Box() { return KtBounds{{1, 5, -2, 2, -3, 1}}; }
  struct Pose {
    KtPoint from, to;
    KtVector up;
    KtEnum projection;
    KtDouble dimension;
  };
  Pose Read() const {
    Pose p{};
    EXPECT_EQ(KiViewGetPinhole(view_, p.from, p.to, p.up, &p.projection, &p.dimension), 0u);
    return p;
  }
  KtView view_ = nullptr;
  KtPrimRef list_ = nullptr;
};

TEST_F(ViewSceneBounds, TheGeometryModelReportsTheListsBox) {
  Scene();
  KtFloat b[6] = {};
  ASSERT_EQ(KiBoundsGet(b), 0u);
  const KtBounds box = Box();
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(b[i], box.v[i]) << i;
}

TEST_F(ViewSceneBounds, ClippingDistancesOfTheSceneAreThoseOfItsBox) {
  Scene();
  const KtBounds box = Box();
  KtDouble near_given = 0, far_given = 0, near_scene = 0, far_scene = 0;
  ASSERT_EQ(KiViewGetBoundsClipping(view_, &box, &near_given, &far_given), 0u);
  ASSERT_EQ(KiViewGetBoundsClipping(view_, nullptr, &near_scene, &far_scene), 0u);
  EXPECT_DOUBLE_EQ(near_scene, near_given);
  EXPECT_DOUBLE_EQ(far_scene, far_given);
  EXPECT_LT(near_given, far_given);
  ASSERT_EQ(KiViewAutoClipping(view_), 0u);
  KtDouble near_set = 0, far_set = 0;
  ASSERT_EQ(KiViewGetClipping(view_, &near_set, &far_set), 0u);
  EXPECT_NEAR(near_set, std::max(near_given, 0.0), 1e-6 * far_given) << "automatic clipping takes the scene's box";
  EXPECT_NEAR(far_set, far_given, 1e-6 * far_given);
}

TEST_F(ViewSceneBounds, FittingTheSceneIsFittingItsBox) {
  Scene();
  const KtBounds box = Box();
  ASSERT_EQ(KiViewFit(view_, &box), 0u);
  const Pose given = Read();
  const KtPoint from = {2, 3, 14}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view_, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  ASSERT_EQ(KiViewFit(view_, nullptr), 0u);
  const Pose scene = Read();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(scene.from[i], given.from[i], 1e-4) << i;
    EXPECT_NEAR(scene.to[i], given.to[i], 1e-4) << i;
  }
  EXPECT_NEAR(given.to[0], 3, 1e-4) << "the fit looks at the box's centre";
  EXPECT_NEAR(given.to[1], 0, 1e-4);
  EXPECT_NEAR(given.to[2], -1, 1e-4);
}

TEST_F(ViewSceneBounds, WithoutAPrimitiveListTheSceneHasNoBoxToFit) {
  const Pose before = Read();
  EXPECT_TRUE(KI_FAILED(KiViewFit(view_, nullptr)));
  const Pose after = Read();
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(after.from[i], before.from[i]) << i;
}

}  // namespace
