// A red and white checker of s and t placed by "cylindrical" on an upright
// tube and by "spherical" on a ball, ray traced by the full tracer and by
// POV-Ray 3.7, whose function pigment paints the same checker from atan2
// and acos of the hit point: the two pictures agree pixel for pixel (within
// one pixel: POV-Ray samples pixel centres, the full tracer pixel corners),
// and the cells counted round the equator of our picture are those the
// closed form says the eye sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ki/full_tracer_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace quartz_texture_space_pictures {
namespace {

namespace pov = velum_test::povray;

constexpr unsigned kW = 320, kH = 240;
constexpr unsigned kAround = 16;  // checker cells round the axis
constexpr double kPi = 3.141592653589793;
// The eye on +x at the height of the row it looks along, 6 radii out.
constexpr float kEyeDistance = 6;

// Co := red where floor(around s) + floor(along t) is odd, else white.
KtStatus CheckerShade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const double cell = std::floor(d->args[0].value.f32 * g->s) + std::floor(d->args[1].value.f32 * g->t);
  const bool odd = std::fmod(std::fabs(cell), 2.0) == 1.0;
  g->Co[0] = 1, g->Co[1] = g->Co[2] = odd ? 0 : 1;
  return KI_STATUS_OK;
}

// An open tube round the y axis, vertices at the sphere's azimuths (from +z towards +x).
pov::Mesh Tube(float radius, float low, float high, unsigned around) {
  pov::Mesh m;
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned i = 0; i <= around; ++i) {
      const double azimuth = 2 * kPi * i / around;
      const std::array<float, 3> n = {float(std::sin(azimuth)), 0, float(std::cos(azimuth))};
      m.normal.push_back(n);
      m.point.push_back({radius * n[0], j ? high : low, radius * n[2]});
    }
  for (unsigned i = 0; i < around; ++i) {
    const unsigned a = i, b = i + 1, c = i + around + 1, d = c + 1;
    m.face.push_back({a, b, c});
    m.face.push_back({b, d, c});
  }
  return pov::Oriented(m, false);
}

enum class Cell { kNone, kRed, kWhite };
std::vector<Cell> Cells(const std::vector<float> &rgb) {
  std::vector<Cell> m(rgb.size() / 3);
  for (size_t i = 0; i < m.size(); ++i) {
    const float r = rgb[3 * i], g = rgb[3 * i + 1];
    m[i] = r <= 0.05f ? Cell::kNone : g < 0.5f * r ? Cell::kRed : Cell::kWhite;
  }
  return m;
}

struct Case {
  const char *space;
  pov::Mesh mesh;
  float along;           // checker cells per unit of t
  float row_height;      // the eye's height, inside a band of cells
  std::string s, t;      // POV-Ray's s and t of the hit point (x, y, z)
};

class TextureSpacePictureTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test checker", {0x7000000u},
                                            {{"around", kv_cell_float(kAround)}, {"along", kv_cell_float(1)}},
                                            CheckerShade),
              0u);
  }

  void Run(const Case &c) {
    KtShader checker = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test checker");
    KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, c.space);
    ASSERT_NE(checker, nullptr);
    ASSERT_NE(space, nullptr);
    const KtData along = kv_cell_float(c.along), axis = kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0),
                 origin = kv_cell_triple(KI_TYPE_POINT, -1, 0, 0);
    ASSERT_EQ(KiShaderSetArg(checker, "along", &along), 0u);
    // Upright, s from -x (the seam behind the ball) towards +z.
    ASSERT_EQ(KiShaderSetArg(space, "axis direction", &axis), 0u);
    ASSERT_EQ(KiShaderSetArg(space, "origin", &origin), 0u);
    std::ostringstream pigment;
    pigment << "pigment { function { mod(abs(floor(" << kAround << " * (" << c.s << ")) + floor(" << c.along << " * ("
            << c.t << "))), 2) } color_map { [0 rgb <1,1,1>] [1 rgb <1,0,0>] } }";
    const pov::Camera camera = {{kEyeDistance, c.row_height, 0}, {0, c.row_height, 0}, 30, kW, kH};
    std::vector<float> ours;
    pov::Picture peer;
    std::string why;
    {
      pov::MatteScene scene;
      const float light[3] = {8, 2, 1}, low[3] = {-1.5f, -1.5f, -1.5f}, high[3] = {1.5f, 1.5f, 1.5f};
      ASSERT_EQ(scene.Add(c.mesh, checker, pigment.str(), space), 0u);
      ASSERT_EQ(scene.Light(light, 1, 0x10000, low, high), 0u);
      ASSERT_EQ(scene.View(camera, true), 0u);
      ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
      ours = scene.Pixels();
      std::ostringstream text;
      scene.WritePov(text, "", "");
      if (access(VELUM_POVRAY, X_OK) == 0) {
        ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, text.str(), kW, kH, &peer, &why)) << why;
      }
    }
    KiShaderDestroy(space);
    KiShaderDestroy(checker);
    if (const char *keep = std::getenv("VELUM_KEEP_PICTURES")) {  // for a person to look at
      pov::Picture p{kW, kH, {}};
      for (float v : ours) p.rgb.push_back(static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f));
      pov::WritePpm(std::string(keep) + "/" + c.space + "_ours.ppm", p);
      if (!peer.rgb.empty()) pov::WritePpm(std::string(keep) + "/" + c.space + "_povray.ppm", peer);
    }
    const std::vector<Cell> a = Cells(ours);

    // Round the equator: the cell boundaries at multiples of 2 pi / 16 from
    // the seam, seen where the angle from the eye's direction is below
    // acos(r / d); the middle row crosses each once.
    const double seen = std::acos(1.0 / kEyeDistance);
    unsigned boundaries = 0;
    for (unsigned k = 0; k < kAround; ++k) {
      const double angle = std::remainder(2 * kPi * k / kAround - kPi, 2 * kPi);  // from +x, the eye's side
      boundaries += std::fabs(angle) < seen;
    }
    unsigned changes = 0, lit = 0;
    Cell last = Cell::kNone;
    for (unsigned x = 0; x < kW; ++x) {
      const Cell v = a[size_t(kH / 2) * kW + x];
      if (v == Cell::kNone) continue;
      changes += last != Cell::kNone && v != last, last = v, ++lit;
    }
    EXPECT_GT(lit, kW / 3) << "the row crosses the surface";
    EXPECT_EQ(changes, boundaries) << "cells round the equator";

    if (peer.rgb.empty()) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed: the equator count alone was checked";
    ASSERT_EQ(peer.width, kW);
    ASSERT_EQ(peer.height, kH);
    std::vector<float> peer_rgb;
    for (unsigned char v : peer.rgb) peer_rgb.push_back(v / 255.0f);
    const std::vector<Cell> b = Cells(peer_rgb);
    size_t judged = 0, agree = 0, red = 0;
    for (unsigned y = 1; y + 1 < kH; ++y)
      for (unsigned x = 1; x + 1 < kW; ++x) {
        const size_t i = size_t(y) * kW + x;
        if (a[i] == Cell::kNone) continue;
        ++judged, red += a[i] == Cell::kRed;
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx) near = b[size_t(int(y) + dy) * kW + size_t(int(x) + dx)] == a[i];
        agree += near;
      }
    ASSERT_GT(judged, size_t(kW * kH / 8)) << "surface to compare";
    EXPECT_GT(red, judged / 4) << "both colours show";
    EXPECT_LT(red, judged * 3 / 4) << "both colours show";
    EXPECT_GE(double(agree) / double(judged), 0.995) << agree << " of " << judged;
  }
};

// s = atan2(P.z, -P.x) / 2 pi, wrapped into [0, 1).
const std::string kS = "mod(atan2(z, -x) / (2 * pi) + 1, 1)";

TEST_F(TextureSpacePictureTest, CylindricalCheckerOnATubeMatchesPovRay) {
  // t = -P.y: two bands a unit, the eye's row inside (0 <= t < 0.5).
  Run({"cylindrical", Tube(1, -1.5f, 1.5f, 128), 2, -0.25f, kS, "-y"});
}

TEST_F(TextureSpacePictureTest, SphericalCheckerOnABallMatchesPovRay) {
  // t = -theta / pi, theta = acos(-P.y / |P|): seven bands from pole to
  // pole, so the equator lies inside one.
  Run({"spherical", pov::Sphere(0, 0, 0, 1, 128, 70), 7, 0,
       kS, "-acos(-y / sqrt(x * x + y * y + z * z)) / pi"});
}

}  // namespace
}  // namespace quartz_texture_space_pictures
