// The checker patterns against POV-Ray 3.7's own checker on the same
// geometry, point sampled at one ray a pixel: "cubes" on a sphere (cube
// side half of scale x 1.00017) and "wrapped checker" on the plane y = 0
// placed by "arbitrary plane" with s = x and t = z. The two pictures'
// masks of red cells agree away from a one-pixel band round each edge
// (POV-Ray samples pixel centres, the full tracer pixel corners).
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>

#include "ki/full_tracer_ids.h"
#include "ki/shader.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace checker_peers {
namespace {

namespace pov = velum_test::povray;

constexpr unsigned kW = 320, kH = 240;

class CheckerPeerTest : public velum_test::WholeEngineTest {};

enum class Look { kNone, kRed, kWhite };
std::vector<Look> Looks(const std::vector<float> &rgb) {
  std::vector<Look> m(rgb.size() / 3);
  for (size_t i = 0; i < m.size(); ++i)
    m[i] = rgb[3 * i] <= 0.05f ? Look::kNone : rgb[3 * i + 1] < 0.5f * rgb[3 * i] ? Look::kRed : Look::kWhite;
  return m;
}

struct Setting {
  const char *name;
  KtData value;
};

struct PeerCase {
  const char *label;
  KtNat32 shader_class;
  const char *shader;
  std::vector<Setting> settings;  // the red cell is the one at the origin
  const char *space;              // a texture space shader, or null
  std::vector<Setting> space_settings;
  pov::Mesh mesh;
  pov::Camera camera;
  double pov_side;  // POV-Ray's checker cell
  double pov_y;     // its offset along y, keeping a plane at y = 0 inside one layer of cells
};

// The share of steady pixels (the peer's look the same over the pixel's
// neighbours) where both pictures agree; red and white must both show.
double Agreement(const std::vector<float> &ours, const pov::Picture &peer) {
  std::vector<float> peer_rgb;
  for (unsigned char v : peer.rgb) peer_rgb.push_back(v / 255.0f);
  const std::vector<Look> a = Looks(ours), b = Looks(peer_rgb);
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
  EXPECT_GT(judged, size_t(kW * kH / 8)) << "surface to compare";
  EXPECT_GT(reds, judged / 5) << "both colours show";
  EXPECT_LT(reds, judged * 4 / 5) << "both colours show";
  return judged ? double(agree) / double(judged) : 0;
}

TEST_F(CheckerPeerTest, CheckersMatchPovRaysChecker) {
  if (access(VELUM_POVRAY, X_OK) != 0) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed: no peer to compare with";
  constexpr float kScale = 0.7f;
  const KtData scale = kv_cell_float(kScale), red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0),
               white = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
  const PeerCase cases[] = {
      // "cubes" calls the cube at the origin even; POV-Ray gives it its first colour.
      {"cubes on a sphere", KI_SHADER_CLASS_COLOUR, "cubes", {{"scale", scale}, {"even colour", red}}, nullptr, {},
       pov::Sphere(0, 0, 0, 1, 128, 64), {{0, 0, 4}, {0, 0, 0}, 40, kW, kH}, kScale * 1.00017 / 2, 0},
      // The wrapped checker's cell at the origin takes the odd colour; up (0, 0, -1) makes s = x and t = z.
      {"wrapped checker on a plane", KI_SHADER_CLASS_COLOUR, "wrapped checker",
       {{"scale", scale}, {"odd colour", red}, {"even colour", white}}, "arbitrary plane",
       {{"normal vector", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0)},
        {"up", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1)}},
       pov::Ground(2, 8), {{0.3f, 2.2f, 2.6f}, {0, 0, -0.2f}, 45, kW, kH}, kScale / 2, -kScale / 4},
  };
  for (const PeerCase &c : cases) {
    SCOPED_TRACE(c.label);
    KtShader pattern = KiShaderCreate(c.shader_class, c.shader);
    ASSERT_NE(pattern, nullptr);
    for (const Setting &s : c.settings) ASSERT_EQ(KiShaderSetArg(pattern, s.name, &s.value), 0u) << s.name;
    KtShader space = c.space ? KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, c.space) : nullptr;
    ASSERT_EQ(space != nullptr, c.space != nullptr);
    for (const Setting &s : c.space_settings) ASSERT_EQ(KiShaderSetArg(space, s.name, &s.value), 0u) << s.name;
    std::ostringstream pigment;
    pigment.precision(9);
    pigment << "pigment { checker color rgb <1, 0, 0> color rgb <1, 1, 1> scale " << c.pov_side << " translate <0, "
            << c.pov_y << ", 0> }";
    std::vector<float> ours;
    pov::Picture peer;
    {
      pov::MatteScene scene;
      const float light[3] = {3, 4, 5}, low[3] = {-2, -2, -2}, high[3] = {2, 2, 2};
      ASSERT_EQ(scene.Add(c.mesh, pattern, pigment.str(), space), 0u);
      ASSERT_EQ(scene.Light(light, 1, 0x10000, low, high), 0u);
      ASSERT_EQ(scene.View(c.camera, true), 0u);
      ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
      ours = scene.Pixels();
      std::ostringstream text;
      scene.WritePov(text, "", "");
      std::string why;
      ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, text.str(), kW, kH, &peer, &why)) << why;
    }
    if (space) KiShaderDestroy(space);
    KiShaderDestroy(pattern);
    ASSERT_EQ(peer.width, kW);
    ASSERT_EQ(peer.height, kH);
    EXPECT_GE(Agreement(ours, peer), 0.995);
  }
}

}  // namespace
}  // namespace checker_peers
