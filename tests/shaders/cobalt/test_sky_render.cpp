// The main job's scene (a red sphere, a mirror ball and a grey ground) lit
// by a "CIE clear" sky in place of its point light, ray traced over the
// real engine and written as a PNG by the engine's file driver, held to
// pngcheck and read back by PIL (kept in VELUM_KEEP_PICTURES when set).
// Pinned where geometry decides it: the ground beside the sphere's foot,
// which the sphere hides from much of the sky, is darker than open ground;
// the sphere's top, which sees the whole sky, is brighter than its side
// facing the ground; and the picture with 1, 2 and 8 render threads is the
// unfarmed one byte for byte (no jitter: noise factor 0), though each
// sample's occluder cache has seen other points before.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/shading.h"
#include "ki/view.h"
#include "system/kit/cells.h"
#include "support/sanitizers.h"
#include "traced_picture.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace sky_render_test {

using first_image_scene::Cell;
using V = std::array<double, 3>;
using Rgb = cobalt_test::TracedPicture::Rgb;

class SkyRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("sky render test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }

  void SetUp() override {
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kWidth, kHeight, scene_, &step), 0u) << step;
    // The sky in place of the point light: the scene is y up, north away from the eye.
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(scene_.lights, 1);
    KtShader sky = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sky");
    ASSERT_NE(sky, nullptr);
    scene_.lights = KiShaderListCreate(1, &sky);
    const struct {
      const char *name;
      KtData value;
    } args[] = {
        {"type", kv_cell_enum(3)},
        {"sun altitude", kv_cell_float(40)},
        {"sun azimuth", kv_cell_float(30)},
        {"north", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1)},
        {"up", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0)},
        {"shadows", kv_cell_boolean(1)},
        {"intensity", kv_cell_float(40)},  // units 7: the zenith luminance itself
        {"intensity units", kv_cell_enum(7)},
    };
    for (const auto &a : args) ASSERT_EQ(KiShaderSetArg(sky, a.name, &a.value), 0u) << a.name;
    ASSERT_EQ(KiLightListSet(scene_.lights), 0u);
  }
  void TearDown() override { first_image_scene::Release(scene_); }

  // The picture through the PNG driver, read back by PIL.
  void Render() {
    picture_.Render("sky_");
    rgb_ = picture_.rgb();
  }
  std::optional<Rgb> AtWorld(V p) const { return picture_.AtWorld(p); }
  static int Sum(const Rgb &c) { return cobalt_test::TracedPicture::Sum(c); }

  // A quarter of the pixels under the sanitizers, which run every worker count's frame ten times slower.
  static constexpr KtNat32 kShrink = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 2 : 1;
  static constexpr KtNat32 kWidth = 160 / kShrink, kHeight = 120 / kShrink;
  first_image_scene::Scene scene_;
  cobalt_test::TracedPicture picture_{kWidth, kHeight};
  std::vector<int> rgb_;
};

TEST_F(SkyRenderTest, TheSphereShadowsTheGroundAtItsFoot) {
  Render();
  // The red sphere stands at (0, 1, 0) with radius 1 on the ground y = 0.
  const auto foot = AtWorld({0, 0, 1.05}), open = AtWorld({-3, 0, 2.5});
  const auto top = AtWorld({0, 1.95, 0.3}), low = AtWorld({0, 0.25, 0.97});
  ASSERT_TRUE(foot && open && top && low);
  EXPECT_GT(Sum(*open), 30) << "the open ground is lit";
  EXPECT_LT(Sum(*foot), Sum(*open) * 3 / 4) << "the sphere hides much of the sky from its foot";
  EXPECT_GT((*top)[0], (*low)[0]) << "the sphere's top sees more sky than its underside";
  EXPECT_GT((*top)[0], 2 * std::max((*top)[1], (*top)[2])) << "and is red";
}

TEST_F(SkyRenderTest, EveryWorkerCountDrawsTheUnfarmedPicture) {
  KtData threads = Cell(KI_TYPE_INT32);
  std::vector<int> alone;
  for (const KtInt32 n : {0, 1, 2, 8}) {
    SCOPED_TRACE(n);
    threads.value.i32 = n;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
    Render();
    if (n == 0) alone = rgb_;
    else {
      size_t differ = 0, worst = 0;
      for (size_t i = 0; i < rgb_.size(); ++i)
        if (rgb_[i] != alone[i]) ++differ, worst = std::max<size_t>(worst, std::abs(rgb_[i] - alone[i]));
      // Points shade in another order on every count: the occluder cache
      // must answer as the tracer would, or some byte moves.
      EXPECT_EQ(differ, 0u) << n << " workers; worst " << worst;
    }
  }
  threads.value.i32 = -1;
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads);
}

}  // namespace sky_render_test
