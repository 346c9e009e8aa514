// The "light scattering" foreground in a whole render: the main job's
// scene with a spotlight shining down beside the red sphere, ray traced and
// written as a PNG by the engine's file driver, held to pngcheck and read
// back by PIL (kept in VELUM_KEEP_PICTURES when set). The beam's air is
// brighter than the same render without haze while the air beside the
// beam is not; and 8 render threads, each with its own light list and
// march, draw the one-thread picture byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "example_start.h"
#include "traced_picture.h"
#include "first_image_scene.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/shading.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "support/sanitizers.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace light_scattering_render_test {

using first_image_scene::Cell;
using V = std::array<double, 3>;

class LightScatteringRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("light scattering render test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }

  void SetUp() override {
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kWidth, kHeight, scene_, &step), 0u) << step;
    KtShader point = scene_.lights->shader;
    KtShader spot = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
    ASSERT_NE(spot, nullptr);
    const struct {
      const char *name;
      KtData value;
    } args[] = {
        {"location", kv_cell_triple(KI_TYPE_POINT, -2.5f, 4.5f, 0)},
        {"to", kv_cell_triple(KI_TYPE_POINT, -2.5f, 0, 0)},
        {"cone angle", kv_cell_float(24)},
        {"intensity", kv_cell_float(3)},
        {"shadows", kv_cell_boolean(KI_FALSE)},
        {"scattering", kv_cell_boolean(KI_TRUE)},
    };
    for (const auto &a : args) ASSERT_EQ(KiShaderSetArg(spot, a.name, &a.value), 0u) << a.name;
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(scene_.lights, 0);
    const KtShader both[2] = {point, spot};
    scene_.lights = KiShaderListCreate(2, both);
    ASSERT_EQ(KiLightListSet(scene_.lights), 0u);
    fog_ = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "light scattering");
    ASSERT_NE(fog_, nullptr);
    const KtData density = kv_cell_float(0.15f), samples = kv_cell_int32(16);
    ASSERT_EQ(KiShaderSetArg(fog_, "fog density", &density), 0u);
    ASSERT_EQ(KiShaderSetArg(fog_, "samples", &samples), 0u);
  }
  void TearDown() override {
    KiForegroundSet(nullptr);
    KiShaderDestroy(fog_);
    KiShaderDestroy(medium_);
    first_image_scene::Release(scene_);
  }

  void Render() {
    cobalt_test::TracedPicture picture(kWidth, kHeight);
    picture.Render("beam_");
    rgb_ = picture.rgb();
  }
  int SumAt(V p) const {
    const KtPoint w = {KtFloat(p[0]), KtFloat(p[1]), KtFloat(p[2])};
    KtInt32 px[2];
    if (KiViewProjectWorldToImage(w, px) != 0 || px[0] < 0 || px[1] < 0 || px[0] >= KtInt32(kWidth) ||
        px[1] >= KtInt32(kHeight))
      return -1;
    const size_t i = 3 * (size_t(px[1]) * kWidth + size_t(px[0]));
    return rgb_[i] + rgb_[i + 1] + rgb_[i + 2];
  }
  static void Workers(KtInt32 n) {
    KtData threads = Cell(KI_TYPE_INT32);
    threads.value.i32 = n;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
  }

  static constexpr KtNat32 kShrink = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 2 : 1;
  static constexpr KtNat32 kWidth = 160 / kShrink, kHeight = 120 / kShrink;
  first_image_scene::Scene scene_;
  KtShader fog_ = nullptr, medium_ = nullptr;
  std::vector<int> rgb_;
};

TEST_F(LightScatteringRenderTest, TheBeamIsSeenInTheHazeAndNowhereElse) {
  Render();
  const std::vector<int> clear = rgb_;
  ASSERT_EQ(KiForegroundSet(fog_), 0u);
  Render();
  // Points in the air in the beam (the axis x = -2.5, z = 0) and beside it.
  const V in_beam[] = {{-2.5, 3, 0}, {-2.5, 2, 0}, {-2.5, 1, 0}};
  const V beside[] = {{-4.8, 3.5, 0}, {0.3, 3.2, -1}};
  std::vector<int> hazy_in, hazy_beside;
  for (const V &p : in_beam) hazy_in.push_back(SumAt(p));
  for (const V &p : beside) hazy_beside.push_back(SumAt(p));
  const std::vector<int> hazy = rgb_;
  rgb_ = clear;
  for (size_t i = 0; i < std::size(in_beam); ++i) {
    ASSERT_GE(SumAt(in_beam[i]), 0);
    EXPECT_GT(hazy_in[i], SumAt(in_beam[i]) + 30) << "in the beam at height " << in_beam[i][1];
  }
  for (size_t i = 0; i < std::size(beside); ++i) EXPECT_EQ(hazy_beside[i], SumAt(beside[i])) << "beside the beam";
}

TEST_F(LightScatteringRenderTest, EightThreadsDrawTheOneThreadPicture) {
  ASSERT_EQ(KiForegroundSet(fog_), 0u);
  Workers(1);
  Render();
  const std::vector<int> one = rgb_;
  Workers(8);
  Render();
  Workers(-1);
  size_t differ = 0;
  for (size_t i = 0; i < rgb_.size(); ++i) differ += rgb_[i] != one[i];
  EXPECT_EQ(differ, 0u);
}

}  // namespace light_scattering_render_test

namespace light_scattering_render_test {

// The same scene in a "scattering medium" (a light extinction and the
// spot's beam through the lights' ray illumination): the ground is dimmed
// and the beam's air lit, and 8 render threads, each making its own ray
// data for the spot, draw the one-thread picture within the ray
// illumination's jitter.
TEST_F(LightScatteringRenderTest, AScatteringMediumDimsTheSceneAndShowsTheBeam) {
  Workers(1);
  Render();
  const std::vector<int> clear = rgb_;
  medium_ = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "scattering medium");
  ASSERT_NE(medium_, nullptr);
  const KtData attenuation = kv_cell_float(0.05f), density = kv_cell_float(0.3f);
  ASSERT_EQ(KiShaderSetArg(medium_, "medium attenuation", &attenuation), 0u);
  ASSERT_EQ(KiShaderSetArg(medium_, "medium density", &density), 0u);
  ASSERT_EQ(KiForegroundSet(medium_), 0u);
  Render();
  const std::vector<int> one = rgb_;
  Workers(8);
  Render();
  Workers(-1);
  // The ray illumination jitters its samples along each row in the order
  // a thread meets the row's pixels, so threads move a few bytes; the
  // picture is the same within that noise.
  int worst = 0;
  double total = 0;
  for (size_t i = 0; i < rgb_.size(); ++i) worst = std::max(worst, std::abs(rgb_[i] - one[i])), total += std::abs(rgb_[i] - one[i]);
  EXPECT_LE(worst, 16) << "8 threads";
  EXPECT_LT(total / double(rgb_.size()), 0.5) << "8 threads";
  rgb_ = one;
  const int beam = SumAt({-2.5, 2, 0}), ground = SumAt({1.5, 0, 2.5});
  rgb_ = clear;
  EXPECT_GT(beam, SumAt({-2.5, 2, 0}) + 10) << "the beam's air";
  EXPECT_LT(ground, SumAt({1.5, 0, 2.5})) << "the ground through the medium";
}

}  // namespace light_scattering_render_test
