// Solid polka on a sphere, ray traced here and by POV-Ray 3.7 with a
// function pigment of the same lattice (hard edges: edge softness 0): the
// two pictures' spot masks overlap, away from the pixels on a spot's edge
// (POV-Ray samples pixel centres, the full tracer pixel corners).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ki/full_tracer_ids.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

namespace pov = velum_test::povray;

// Both pictures share this size, and the masks are indexed as y * kW + x, so the peer's width and
// height are asserted before its pixels are used.
constexpr unsigned kW = 320, kH = 240;
const pov::Camera kCamera = {{0, 0, 4}, {0, 0, 0}, 40, kW, kH};
constexpr float kSeparation = 0.5f, kRadius = 0.2f;

class PolkaPeerTest : public velum_test::WholeEngineTest {};

// Spot pixels: lit, and red rather than white.
std::vector<bool> Spots(const std::vector<float> &rgb) {
  std::vector<bool> m(rgb.size() / 3);
  // The 0.05 floor keeps black pixels out, and the green test compares against red so that shading
  // cancels: a white point lit to 0.4 has green 0.4, not below 0.2, while a red one has green near
  // 0.
  for (size_t i = 0; i < m.size(); ++i) m[i] = rgb[3 * i] > 0.05f && rgb[3 * i + 1] < 0.5f * rgb[3 * i];
  return m;
}
std::vector<bool> Lit(const std::vector<float> &rgb) {
  std::vector<bool> m(rgb.size() / 3);
  for (size_t i = 0; i < m.size(); ++i) m[i] = rgb[3 * i] > 0.05f;
  return m;
}

TEST_F(PolkaPeerTest, SpotsOnASphereMatchPovRay) {
  if (access(VELUM_POVRAY, X_OK) != 0) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed: no peer to compare with";
  KtShader polka = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "solid polka");
  ASSERT_NE(polka, nullptr);
  for (auto [name, v] : {std::pair{"separation", kSeparation}, std::pair{"radius", kRadius},
                         std::pair{"edge softness", 0.0f}}) {
    const KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(polka, name, &cell), 0u) << name;
  }
  // The same lattice in POV-Ray's function language: 0 inside a ball.
  std::ostringstream f;
  // Subtracting the cell's floor and then half a cell gives the offset from the cell's centre.
  // Floor keeps this right for negative coordinates: x = -0.1 is in cell -1, so -0.1 + 0.5 - 0.25
  // = 0.15.
  const float h = kSeparation / 2;
  f << "pigment { function { select(";
  for (const char *axis : {"x", "y", "z"})
    f << "pow(" << axis << " - " << kSeparation << " * floor(" << axis << " / " << kSeparation << ") - " << h << ", 2) + ";
  // The leading 0 closes the sum, since each axis term ends in a plus. select yields 0 when
  // squared distance minus 0.04 is negative, which the colour map turns red, and 1 otherwise.
  f << "0 - " << kRadius * kRadius << ", 0, 1) } color_map { [0 rgb <1,0,0>] [1 rgb <1,1,1>] } }";
  std::vector<float> ours, peer;
  {
    pov::MatteScene scene;
    const float light[3] = {3, 4, 5}, low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
    ASSERT_EQ(scene.Add(pov::Sphere(0, 0, 0, 1, 128, 64), polka, f.str()), 0u);
    ASSERT_EQ(scene.Light(light, 1, 0x10000, low, high), 0u);
    ASSERT_EQ(scene.View(kCamera, true), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    ours = scene.Pixels();
    // mkdtemp replaces the X's in place, so dir holds the real directory name afterwards.
    std::string dir = testing::TempDir() + "velum_slate_polka_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    {
      std::ofstream out(dir + "/scene.pov");
      scene.WritePov(out, "", "");
    }
    // Antialiasing is off so edges stay hard, and a file gamma of 1.0 keeps the values linear, as
    // the thresholds in Spots and Lit need.
    const std::string command = std::string(VELUM_POVRAY) + " +I" + dir + "/scene.pov +O" + dir + "/scene.ppm +FP +W" +
                                std::to_string(kW) + " +H" + std::to_string(kH) +
                                " -A +WT1 -D File_Gamma=1.0 > " + dir + "/povray.log 2>&1";
    // Failures here and in the read don't return, so the temporary files are still removed below.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    pov::Picture picture;
    EXPECT_TRUE(pov::ReadPpm(dir + "/scene.ppm", &picture));
    for (const char *name : {"/scene.pov", "/scene.ppm", "/povray.log"}) std::remove((dir + name).c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(picture.width, kW);
    ASSERT_EQ(picture.height, kH);
    for (unsigned char c : picture.rgb) peer.push_back(c / 255.0f);
  }
  KiShaderDestroy(polka);
  if (const char *keep = std::getenv("VELUM_KEEP_PICTURES")) {  // for a person to look at
    for (auto [name, rgb] : {std::pair{"polka_ours.ppm", &ours}, std::pair{"polka_povray.ppm", &peer}}) {
      pov::Picture p{kW, kH, {}};
      for (float v : *rgb) p.rgb.push_back(static_cast<unsigned char>(std::min(1.0f, std::max(0.0f, v)) * 255 + 0.5f));
      pov::WritePpm(std::string(keep) + "/" + name, p);
    }
  }
  const std::vector<bool> a = Spots(ours), b = Spots(peer), lit = Lit(peer);
  // Judged where POV-Ray's spot mask and its lit area are the same over the pixel's neighbours.
  const auto steady = [&](const std::vector<bool> &m, unsigned x, unsigned y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // Signed arithmetic lets u and v reach -1. A neighbour outside the picture counts as a
        // change, so border pixels are never judged.
        const int u = int(x) + dx, v = int(y) + dy;
        if (u < 0 || v < 0 || u >= int(kW) || v >= int(kH) || m[size_t(v) * kW + u] != m[size_t(y) * kW + x])
          return false;
      }
    return true;
  };
  size_t both = 0, either = 0, spots = 0;
  for (unsigned y = 0; y < kH; ++y)
    for (unsigned x = 0; x < kW; ++x) {
      const size_t i = size_t(y) * kW + x;
      // Only the peer's masks are filtered. A wrong spot of ours inside a steady area still counts
      // against the match.
      if (!steady(b, x, y) || !steady(lit, x, y)) continue;
      both += a[i] && b[i], either += a[i] || b[i], spots += b[i];
    }
  // Each peer spot also counts in either, so this keeps the division below from having a zero
  // divisor.
  ASSERT_GT(spots, 500u) << "spots to compare";
  // Intersection over union: 970 shared pixels of 1000 marked in at least one picture just passes.
  EXPECT_GE(double(both) / double(either), 0.97) << both << " of " << either;
}

}  // namespace
