// "wrapped knurl" (blend 0: plain pyramids) on a plate seen head-on and
// lit from the camera, ray traced beside the same plate without it: the
// relief shows, no pixel is brighter than the flat plate (a light at the
// eye lights a tilted normal less), pixels on cell borders (where the
// relief's slope is 0) match the flat plate within 1/255, and off the
// ridges the picture is mirror-symmetric about every cell's mid-lines and
// the plate's centre lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ki/shader.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace knurl_picture {
namespace {

namespace pov = velum_test::povray;

constexpr unsigned kSide = 80;  // pixels; 2 cells across, 40 pixels a cell
constexpr unsigned kCell = 40;

class KnurlPicture : public velum_test::WholeEngineTest {
 protected:
  // The plate z = 0 from -3 to 3 facing the eye, s = x and t = -y.
  static pov::Mesh Plate() {
    pov::Mesh m;
    m.point = {{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}};
    m.normal.assign(4, {0, 0, 1});
    m.face = {{0, 1, 2}, {0, 2, 3}};
    return m;
  }
  static pov::Camera Camera() {
    const double fov = 2 * std::atan(1.0 / 100) * 180 / M_PI;  // 2 units of the plate from bottom to top
    return {{0, 0, 100}, {0, 0, 0}, fov, kSide, kSide};
  }
  pov::Picture Render(KtShader relief) {
    pov::MatteScene scene;
    KtShader plain = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
    KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
    EXPECT_TRUE(plain && space);
    scene.Displacement(relief);
    EXPECT_EQ(scene.Add(Plate(), plain, "", space), 0u);
    KiShaderDestroy(plain);
    KiShaderDestroy(space);
    const float eye[3] = {0, 0, 100}, low[3] = {-3, -3, -1}, high[3] = {3, 3, 1};
    EXPECT_EQ(scene.Light(eye, 0.5f, 0x10000, low, high), 0u);
    EXPECT_EQ(scene.View(Camera(), true), 0u);
    pov::Picture p;
    EXPECT_EQ(pov::RenderFullTracer(Camera(), 2, &p), 0u);
    return p;
  }
};

TEST_F(KnurlPicture, PyramidsShowAndAreSymmetricAboutEveryCellsLines) {
  KtShader knurl = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped knurl");
  ASSERT_NE(knurl, nullptr);
  const KtData blend = kv_cell_float(0);
  ASSERT_EQ(KiShaderSetArg(knurl, "blend", &blend), 0u);
  const pov::Picture flat = Render(nullptr), relief = Render(knurl);
  KiShaderDestroy(knurl);
  ASSERT_EQ(flat.rgb.size(), size_t(kSide) * kSide * 3);
  ASSERT_EQ(relief.rgb.size(), flat.rgb.size());
  auto at = [](const pov::Picture &p, int x, int y) { return int(p.rgb[3 * (size_t(y) * kSide + x)]); };
  // Pixel centres on the plate (s = x, t = -y), kCell pixels a cell, the
  // plate's centre on the picture's.
  constexpr double kPitch = 1.0 / kCell;
  auto s_of = [](int i) { return (i + 0.5 - kSide / 2.0) * kPitch; };
  auto t_of = [](int j) { return (j + 0.5 - kSide / 2.0) * kPitch; };
  auto frac = [](double v) { return v - std::floor(v); };
  // Forward differences one step wide see a slope's jump from one side only:
  // leave out pixels within 2.5 pixels of a ridge (the diagonals; the
  // borders, where the slope is 0 on both sides, are no ridge).
  auto off_ridges = [&](int i, int j) {
    const double u = frac(s_of(i)), v = frac(t_of(j));
    return std::fabs(std::fabs(u - 0.5) - std::fabs(v - 0.5)) / std::sqrt(2.0) > 2.5 * kPitch;
  };
  const int plain = at(flat, kSide / 2, kSide / 2);
  int darkest = 255, brighter = 0, asymmetric = 0, compared = 0, border_off = 0, borders = 0;
  for (int j = 0; j < int(kSide); ++j)
    for (int i = 0; i < int(kSide); ++i) {
      const int v = at(relief, i, j);
      darkest = std::min(darkest, v);
      brighter += v > at(flat, i, j) + 1;
      const double u = frac(s_of(i)), w = frac(t_of(j));
      if (std::min(std::min(u, 1 - u), std::min(w, 1 - w)) < kPitch) {  // on a cell border: flat there
        ++borders;
        border_off += std::abs(v - at(flat, i, j)) > 1;
      }
      if (!off_ridges(i, j)) continue;
      // Mirrors about the cell's two mid-lines and about the plate's centre
      // lines, within 2/255 (the light at the eye is mirrored only about the
      // centre lines; a few rows of mirrored faces differ by 2).
      const int cell_i = int(std::floor(s_of(i))), cell_j = int(std::floor(t_of(j)));
      // The core differences forward by one step, here one pixel: the
      // mirror of a pixel's samples is the mirror pixel's one pixel back.
      const int mid_i = 2 * (kSide / 2 + cell_i * int(kCell) + int(kCell) / 2) - 2 - i;
      const int mid_j = 2 * (kSide / 2 + cell_j * int(kCell) + int(kCell) / 2) - 2 - j;
      for (auto [mi, mj] : {std::pair{mid_i, j}, std::pair{i, mid_j}, std::pair{int(kSide) - 2 - i, j},
                            std::pair{i, int(kSide) - 2 - j}}) {
        if (mi < 0 || mj < 0 || mi >= int(kSide) || mj >= int(kSide)) continue;
        ++compared;
        asymmetric += std::abs(v - at(relief, mi, mj)) > 2;
      }
    }
  EXPECT_GT(plain, 60) << "the flat plate is lit";
  EXPECT_LT(plain, 250) << "and not saturated";
  EXPECT_LT(darkest, plain - 20) << "the pyramids' faces turn from the light";
  EXPECT_EQ(brighter, 0);
  EXPECT_GT(compared, 10000);
  EXPECT_EQ(asymmetric, 0) << "of " << compared;
  EXPECT_GT(borders, 500);
  EXPECT_EQ(border_off, 0) << "of " << borders << " border pixels";
}

}  // namespace
}  // namespace knurl_picture
