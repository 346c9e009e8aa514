// The first picture with its small ball in each wrapped anisotropic
// reflectance, ray traced into an image in memory: the ball shows the
// terms' light (not black, not the sky), and 1, 2 and 8 render threads
// draw the same bytes, since each thread lends the terms' data to its own
// class records.
#include <gtest/gtest.h>

#include <cstdlib>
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

class AnisoRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("anisotropic render test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }

  static std::vector<int> Render() { return cobalt_test::RenderBytes(kWidth, kHeight); }
  static void Workers(KtInt32 n) { cobalt_test::SetWorkers(n); }
  static constexpr KtNat32 kShrink = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 2 : 1;
  static constexpr KtNat32 kWidth = 160 / kShrink, kHeight = 120 / kShrink;
};

TEST_F(AnisoRenderTest, EveryWorkerCountDrawsTheSameBall) {
  for (const char *ball : {"wrapped anisotropic", "wrapped circular anisotropic", "wrapped woven anisotropic"}) {
    SCOPED_TRACE(ball);
    first_image_scene::Scene scene;
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kWidth, kHeight, scene, &step, ball), 0u) << step;
    std::vector<int> alone;
    for (const KtInt32 n : {0, 2, 8}) {
      Workers(n);
      const std::vector<int> rgb = Render();
      ASSERT_EQ(rgb.size(), size_t(3) * kWidth * kHeight);
      if (n == 0) {
        alone = rgb;
        // The ball's centre (2.2, 0.7, -0.5) faces the eye and the light.
        const KtPoint centre = {2.2f, 0.7f, -0.2f};
        KtInt32 px[2];
        ASSERT_EQ(KiViewProjectWorldToImage(centre, px), 0u);
        const size_t i = 3 * (size_t(px[1]) * kWidth + size_t(px[0]));
        EXPECT_GT(rgb[i] + rgb[i + 1] + rgb[i + 2], 30) << "lit";
      } else {
        size_t differ = 0;
        for (size_t i = 0; i < rgb.size(); ++i) differ += rgb[i] != alone[i];
        EXPECT_EQ(differ, 0u) << n << " workers";
      }
    }
    Workers(-1);
    first_image_scene::Release(scene);
  }
}

}  // namespace
