// A "wrapped brick" ground seen at a grazing angle, ray traced at one ray
// a pixel corner, each ray filtering the wall over its footprint in closed
// form: 1 and 8 render threads give the same picture, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ki/shader.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace grazing_brick {
namespace {

namespace pov = velum_test::povray;

constexpr unsigned kW = 160, kH = 120;

class GrazingBrickThreadsTest : public velum_test::WholeEngineTest {
 protected:
  // The ground under the brick wall, lit by one lamp, seen through a camera of the given size.
  void Scene(pov::MatteScene &scene, unsigned width, unsigned height) {
    KtShader brick = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped brick");
    KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
    ASSERT_TRUE(brick && space);
    const KtData normal = kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0), up = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1);
    EXPECT_EQ(KiShaderSetArg(space, "normal vector", &normal), 0u);
    EXPECT_EQ(KiShaderSetArg(space, "up", &up), 0u);
    const float lamp[3] = {4, 8, 6}, low[3] = {-60, -1, -60}, high[3] = {60, 1, 60};
    EXPECT_EQ(scene.Add(pov::Ground(60, 16), brick, "", space), 0u);
    KiShaderDestroy(brick);
    KiShaderDestroy(space);
    EXPECT_EQ(scene.Light(lamp, 1, 0x10000, low, high), 0u);
    EXPECT_EQ(scene.View(Camera(width, height), true), 0u);
  }
  static pov::Camera Camera(unsigned width, unsigned height) { return {{0, 0.6f, 6}, {0, 0.25f, -20}, 30, width, height}; }
  // The full tracer's picture, corner rays only, on the given threads.
  static pov::Picture Traced(unsigned width, unsigned height, KtInt32 threads) {
    pov::Picture p;
    EXPECT_EQ(pov::RenderFullTracer(Camera(width, height), threads, &p), 0u);
    return p;
  }
};

TEST_F(GrazingBrickThreadsTest, OneAndEightThreadsDrawTheSamePicture) {
  pov::MatteScene scene;
  Scene(scene, kW, kH);
  if (HasFatalFailure()) return;
  const pov::Picture one = Traced(kW, kH, 1), eight = Traced(kW, kH, 8);
  ASSERT_EQ(one.rgb.size(), size_t(kW) * kH * 3);
  EXPECT_EQ(one.rgb, eight.rgb);
  // The wall shows: brick and mortar differ in red.
  const auto [low, high] = std::minmax_element(one.rgb.begin() + size_t(kW) * (kH - 8) * 3, one.rgb.end());
  EXPECT_GT(*high - *low, 60);
}

}  // namespace
}  // namespace grazing_brick
