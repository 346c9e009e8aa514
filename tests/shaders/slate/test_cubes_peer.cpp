// "cubes" on a sphere, ray traced here and by POV-Ray 3.7 with its own
// checker pattern of the same cube size (half of scale x 1.00017): the
// two pictures' masks of even (red) cubes agree away from a one-pixel band
// round each edge.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>

#include "ki/full_tracer_ids.h"
#include "ki/shader.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace cubes_peer {
namespace {

namespace pov = velum_test::povray;

constexpr unsigned kW = 320, kH = 240;
const pov::Camera kCamera = {{0, 0, 4}, {0, 0, 0}, 40, kW, kH};
constexpr float kScale = 0.7f;

class CubesPeerTest : public velum_test::WholeEngineTest {};

enum class Look { kNone, kRed, kWhite };
std::vector<Look> Looks(const std::vector<float> &rgb) {
  std::vector<Look> m(rgb.size() / 3);
  for (size_t i = 0; i < m.size(); ++i)
    m[i] = rgb[3 * i] <= 0.05f ? Look::kNone : rgb[3 * i + 1] < 0.5f * rgb[3 * i] ? Look::kRed : Look::kWhite;
  return m;
}

TEST_F(CubesPeerTest, CubesOnASphereMatchPovRaysChecker) {
  if (access(VELUM_POVRAY, X_OK) != 0) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed: no peer to compare with";
  KtShader cubes = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "cubes");
  ASSERT_NE(cubes, nullptr);
  const KtData scale = kv_cell_float(kScale), red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0);
  ASSERT_EQ(KiShaderSetArg(cubes, "scale", &scale), 0u);
  ASSERT_EQ(KiShaderSetArg(cubes, "even colour", &red), 0u);
  // POV-Ray's checker gives its first colour to the cube at the origin, which "cubes" calls even.
  std::ostringstream pigment;
  pigment.precision(9);
  pigment << "pigment { checker color rgb <1, 0, 0> color rgb <1, 1, 1> scale " << kScale * 1.00017 / 2 << " }";
  std::vector<float> ours;
  pov::Picture peer;
  {
    pov::MatteScene scene;
    const float light[3] = {3, 4, 5}, low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
    ASSERT_EQ(scene.Add(pov::Sphere(0, 0, 0, 1, 128, 64), cubes, pigment.str()), 0u);
    ASSERT_EQ(scene.Light(light, 1, 0x10000, low, high), 0u);
    ASSERT_EQ(scene.View(kCamera, true), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    ours = scene.Pixels();
    std::ostringstream text;
    scene.WritePov(text, "", "");
    std::string why;
    ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, text.str(), kW, kH, &peer, &why)) << why;
  }
  KiShaderDestroy(cubes);
  ASSERT_EQ(peer.width, kW);
  ASSERT_EQ(peer.height, kH);
  std::vector<float> peer_rgb;
  for (unsigned char v : peer.rgb) peer_rgb.push_back(v / 255.0f);
  const std::vector<Look> a = Looks(ours), b = Looks(peer_rgb);
  // Judged where the peer's look is the same over the pixel's neighbours.
  size_t judged = 0, agree = 0, reds = 0;
  for (unsigned y = 1; y + 1 < kH; ++y)
    for (unsigned x = 1; x + 1 < kW; ++x) {
      const size_t i = size_t(y) * kW + x;
      bool steady = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) steady = steady && b[size_t(int(y) + dy) * kW + size_t(int(x) + dx)] == b[i];
      if (!steady || b[i] == Look::kNone) continue;
      ++judged, agree += a[i] == b[i], reds += b[i] == Look::kRed;
    }
  ASSERT_GT(judged, size_t(kW * kH / 8)) << "surface to compare";
  EXPECT_GT(reds, judged / 4) << "both colours show";
  EXPECT_LT(reds, judged * 3 / 4) << "both colours show";
  EXPECT_GE(double(agree) / double(judged), 0.995) << agree << " of " << judged;
}

}  // namespace
}  // namespace cubes_peer
