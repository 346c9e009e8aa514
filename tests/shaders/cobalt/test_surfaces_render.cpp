// The first picture with its small ball in each Cobalt lit surface, ray
// traced into an image in memory: the ball shows light (not black), and 1
// and 8 render threads draw the same bytes, since the surfaces only read
// their instances while shading.
#include <gtest/gtest.h>

#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/view.h"
#include "support/sanitizers.h"
#include "traced_picture.h"
#include "system/kit/cells.h"

namespace {

using first_image_scene::Cell;

class SurfacesRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("cobalt surfaces render test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }

  static std::vector<int> Render() { return cobalt_test::RenderBytes(kWidth, kHeight); }
  static void Workers(KtInt32 n) { cobalt_test::SetWorkers(n); }
  static constexpr KtNat32 kShrink = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 2 : 1;
  static constexpr KtNat32 kWidth = 96 / kShrink, kHeight = 72 / kShrink;
};

TEST_F(SurfacesRenderTest, OneAndEightWorkersDrawTheSameBall) {
  for (const char *ball : {"car paint", "multilayer paint", "translucency", "translucent plastic"}) {
    SCOPED_TRACE(ball);
    first_image_scene::Scene scene;
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kWidth, kHeight, scene, &step, ball), 0u) << step;
    Workers(0);
    const std::vector<int> alone = Render();
    ASSERT_EQ(alone.size(), size_t(3) * kWidth * kHeight);
    const KtPoint centre = {2.2f, 0.7f, -0.2f};  // the ball's side facing the eye and the light
    KtInt32 px[2];
    ASSERT_EQ(KiViewProjectWorldToImage(centre, px), 0u);
    const size_t i = 3 * (size_t(px[1]) * kWidth + size_t(px[0]));
    EXPECT_GT(alone[i] + alone[i + 1] + alone[i + 2], 30) << "lit";
    Workers(8);
    const std::vector<int> rgb = Render();
    size_t differ = 0;
    for (size_t k = 0; k < rgb.size() && k < alone.size(); ++k) differ += rgb[k] != alone[k];
    EXPECT_EQ(differ, 0u) << "8 workers";
    Workers(-1);
    first_image_scene::Release(scene);
  }
}

}  // namespace
