// "simple wood" without noise on a box, rings about z, ray traced here and
// by POV-Ray 3.7 with its wood pattern (concentric cylinders about z, ramp
// wave) at the same period and with hard bands at the radii where our band
// weight crosses one half (ring coordinate 0.4 and 0.865): the two
// pictures' light-band masks overlap, judged away from the band edges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "ki/full_tracer_ids.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace wood_peer {
namespace {

namespace pov = velum_test::povray;

constexpr unsigned kWoodW = 320, kWoodH = 240;
const pov::Camera kWoodCamera = {{2.2f, 3.0f, 4.5f}, {0, 0, 0}, 40, kWoodW, kWoodH};

class WoodPeerTest : public velum_test::WholeEngineTest {};

// Light-band pixels: more of the light colour (orange) than of the dark (blue).
std::vector<bool> Bands(const std::vector<float> &rgb) {
  std::vector<bool> m(rgb.size() / 3);
  for (size_t i = 0; i < m.size(); ++i) m[i] = rgb[3 * i] > rgb[3 * i + 2] && rgb[3 * i] > 0.03f;
  return m;
}
std::vector<bool> Lit(const std::vector<float> &rgb) {
  std::vector<bool> m(rgb.size() / 3);
  for (size_t i = 0; i < m.size(); ++i) m[i] = rgb[3 * i] + rgb[3 * i + 2] > 0.03f;
  return m;
}

TEST_F(WoodPeerTest, RingsOnABoxMatchPovRaysWood) {
  if (access(VELUM_POVRAY, X_OK) != 0) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed: no peer to compare with";
  KtShader wood = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "simple wood");
  ASSERT_NE(wood, nullptr);
  constexpr float kPeriod = 0.3f;
  const KtData scale = kv_cell_float(kPeriod), noise = kv_cell_float(0),
               axis = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1), light = kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 0),
               dark = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 1);
  ASSERT_EQ(KiShaderSetArg(wood, "scale", &scale), 0u);
  ASSERT_EQ(KiShaderSetArg(wood, "noise", &noise), 0u);
  ASSERT_EQ(KiShaderSetArg(wood, "axis direction", &axis), 0u);
  ASSERT_EQ(KiShaderSetArg(wood, "light wood colour", &light), 0u);
  ASSERT_EQ(KiShaderSetArg(wood, "dark wood colour", &dark), 0u);
  const std::string pigment =
      "pigment { wood ramp_wave scale " + std::to_string(kPeriod) +
      " color_map { [0 rgb <0,0,1>] [0.4 rgb <0,0,1>] [0.4 rgb <1,0.5,0>] [0.865 rgb <1,0.5,0>] "
      "[0.865 rgb <0,0,1>] [1 rgb <0,0,1>] } }";
  std::vector<float> ours, peer;
  {
    pov::MatteScene scene;
    const float low[3] = {-1, -1, -1}, high[3] = {1, 1, 1}, lamp[3] = {3, 4, 6};
    ASSERT_EQ(scene.Add(pov::Box(low, high), wood, pigment), 0u);
    ASSERT_EQ(scene.Light(lamp, 1, 0x10000, low, high), 0u);
    ASSERT_EQ(scene.View(kWoodCamera, true), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    ours = scene.Pixels();
    std::ostringstream text;
    scene.WritePov(text, "", "");
    pov::Picture picture;
    std::string why;
    ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, text.str(), kWoodW, kWoodH, &picture, &why)) << why;
    ASSERT_EQ(picture.width, kWoodW);
    ASSERT_EQ(picture.height, kWoodH);
    for (unsigned char c : picture.rgb) peer.push_back(c / 255.0f);
  }
  KiShaderDestroy(wood);
  const std::vector<bool> a = Bands(ours), b = Bands(peer), lit = Lit(peer);
  const auto steady = [&](const std::vector<bool> &m, unsigned x, unsigned y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int u = int(x) + dx, v = int(y) + dy;
        if (u < 0 || v < 0 || u >= int(kWoodW) || v >= int(kWoodH) || m[size_t(v) * kWoodW + u] != m[size_t(y) * kWoodW + x])
          return false;
      }
    return true;
  };
  size_t both = 0, either = 0, bands = 0;
  for (unsigned y = 0; y < kWoodH; ++y)
    for (unsigned x = 0; x < kWoodW; ++x) {
      const size_t i = size_t(y) * kWoodW + x;
      if (!steady(b, x, y) || !steady(lit, x, y)) continue;
      both += a[i] && b[i], either += a[i] || b[i], bands += b[i];
    }
  ASSERT_GT(bands, 2000u) << "band pixels to compare";
  EXPECT_GE(double(both) / double(either), 0.95) << both << " of " << either;
}

}  // namespace
}  // namespace wood_peer
