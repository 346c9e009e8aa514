// The area-light scenes as a user renders them, through velum_render into
// PNG files that pngcheck passes and PIL and libpng read alike (kept in
// VELUM_KEEP_PICTURES when set). area-light.kga: the umbra and the fully
// lit ground around the sphere's soft shadow are where POV-Ray 3.7 puts
// them with a dense area light of the same panel over the same sphere and
// ground, seen by the same camera (each picture's shadowed ground over its
// unshadowed one: area-light-floor.kga, and POV-Ray's sphere casting
// none). window-tube.kga: the sky's patch of light falls on the floor
// under the ceiling's window, and the sphere hides the tube above it from
// its foot while the open floor sees it whole. drop-scenery.kga: the sky
// shadow its catchers put under the box is where POV-Ray's ground under
// the same box darkens under a sky dome, inside the sky catcher's reach
// (each picture's ground over its unshadowed one: the flat sky the
// catchers show, and POV-Ray's box casting none).
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "area_scene.h"
#include "five_lights_scene.h"
#include "support/command_picture.h"
#include "support/povray_scene.h"
#include "support/shell_support.h"
#include "vl/render/drop_scenery_math.h"

#ifndef VELUM_RENDER_PROGRAM
#error "VELUM_RENDER_PROGRAM must name velum_render"
#endif

namespace area_scenes_test {

namespace a = area_scene;
namespace pov = velum_test::povray;
constexpr unsigned kWidth = 320, kHeight = 240;
using Mask = std::vector<bool>;
using velum_test::IoU;

class AreaScenes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char *keep = std::getenv("VELUM_KEEP_PICTURES");
    if (keep && *keep) {
      folder_ = keep;
      return;
    }
    char folder[] = "/tmp/velum-area-scenes-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  static void TearDownTestSuite() {
    const char *keep = std::getenv("VELUM_KEEP_PICTURES");
    if (!(keep && *keep)) velum_test::Shell("rm -rf '" + folder_ + "'");
  }
  // The scene rendered by velum_render at the test's size: its RGB bytes.
  static std::vector<png_byte> Render(const char *scene) {
    const std::string file = folder_ + "/" + scene + ".png";
    std::vector<png_byte> rgb = velum_test::CommandPicture(
        std::string(VELUM_RENDER_PROGRAM) + " -q -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
            " -o '" + file + "' '" + VELUM_DATA_DIR + "/scenes/" + scene + ".kga'",
        file, kWidth, kHeight);
    const velum_test::PilDecoded pil = velum_test::PilDecode(file);
    EXPECT_EQ(pil.mode, "RGB") << pil.hex;
    std::string hex;
    for (png_byte b : rgb) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_TRUE(pil.hex == hex) << "PIL and libpng read other pixels of " << file;
    return rgb;
  }
  // The mean of the green channel over the 5 x 5 pixels about a world point.
  static double GreenAt(const std::vector<png_byte> &rgb, a::Point p) {
    unsigned c = 0, r = 0;
    EXPECT_TRUE(a::PixelOf(p, kWidth, kHeight, &c, &r)) << p[0] << " " << p[1] << " " << p[2];
    double sum = 0;
    int n = 0;
    for (int dr = -2; dr <= 2; ++dr)
      for (int dc = -2; dc <= 2; ++dc) {
        const int y = int(r) + dr, x = int(c) + dc;
        if (x < 0 || y < 0 || x >= int(kWidth) || y >= int(kHeight) || rgb.size() != size_t(kWidth) * kHeight * 3)
          continue;
        sum += rgb[(size_t(y) * kWidth + size_t(x)) * 3 + 1], ++n;
      }
    return n ? sum / n : 0;
  }
  static std::string folder_;
};
std::string AreaScenes::folder_;

// POV-Ray's twin: the sphere glowing pure red (no green, so never taken
// for ground), a white matte ground, the panel as 33 x 33 lights.
std::string PovTwin(bool shadow) {
  std::ostringstream out;
  out << "global_settings { assumed_gamma 1 ambient_light 0 }\nbackground { rgb 0 }\n";
  pov::WriteCamera(out, {{a::kEye[0], a::kEye[1], a::kEye[2]}, {a::kLookAt[0], a::kLookAt[1], a::kLookAt[2]},
                         a::kFieldOfView, kWidth, kHeight});
  const a::Point &c = a::kPanelCentre;
  out << "light_source { <" << c[0] << "," << c[1] << "," << c[2] << "> color rgb 1 area_light <" << a::kPanelSide
      << ",0,0>, <0,0," << a::kPanelSide << ">, 33, 33 area_illumination on }\n";
  out << "box { <" << -a::kGroundHalf << ",-1," << -a::kGroundHalf << ">, <" << a::kGroundHalf << ",0,"
      << a::kGroundHalf << "> pigment { rgb 1 } finish { ambient 0 diffuse 1 } }\n";
  out << "sphere { <" << a::kSphere[0] << "," << a::kSphere[1] << "," << a::kSphere[2] << ">, " << a::kRadius
      << " pigment { rgb <1,0,0> } finish { ambient 0 emission 1 diffuse 0 }" << (shadow ? "" : " no_shadow") << " }\n";
  return out.str();
}

TEST_F(AreaScenes, ThePanelsUmbraAndLitGroundAreWherePovRayPutsThem) {
  const std::vector<png_byte> shadowed = Render("area-light"), floor = Render("area-light-floor");
  ASSERT_EQ(shadowed.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(floor.size(), shadowed.size());
#ifndef VELUM_POVRAY
  GTEST_SKIP() << "no povray";
#else
  pov::Picture theirs, clear;
  std::string why;
  for (bool shadow : {true, false})
    ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, PovTwin(shadow), kWidth, kHeight, shadow ? &theirs : &clear, &why)) << why;
  if (const char *keep = std::getenv("VELUM_KEEP_PICTURES"); keep && *keep)
    pov::WritePpm(std::string(keep) + "/area-light-povray.ppm", theirs);
  // Umbra: under 5 % of the unshadowed light; lit: over 95 %; ground alone
  // (the glowing sphere and the black sky have no green in POV-Ray's
  // unshadowed picture), and only where both unshadowed grounds are bright
  // enough to tell.
  const size_t n = size_t(kWidth) * kHeight;
  Mask umbra[2] = {Mask(n), Mask(n)}, lit[2] = {Mask(n), Mask(n)};  // ours, POV-Ray's
  size_t ground = 0, penumbra = 0;
  for (size_t i = 0; i < n; ++i) {
    const double base = clear.rgb[3 * i + 1], mine = floor[3 * i + 1];
    if (base < 8 || mine < 8) continue;
    ++ground;
    const double ratio[2] = {shadowed[3 * i + 1] / mine, theirs.rgb[3 * i + 1] / base};
    for (int k = 0; k < 2; ++k) umbra[k][i] = ratio[k] < 0.05, lit[k][i] = ratio[k] > 0.95;
    penumbra += !umbra[0][i] && !lit[0][i];
  }
  ASSERT_GT(ground, n / 4) << "the ground is seen";
  size_t umbrae = 0;
  for (size_t i = 0; i < n; ++i) umbrae += umbra[1][i];
  ASSERT_GT(umbrae, 500u) << "POV-Ray's umbra is seen";
  EXPECT_GT(penumbra, 500u) << "a penumbra ring between umbra and lit ground";
  const double u = IoU(umbra[0], umbra[1]), l = IoU(lit[0], lit[1]);
  std::printf("area light against POV-Ray: umbra IoU %.3f, lit IoU %.3f, %zu penumbra pixels\n", u, l, penumbra);
  EXPECT_GE(u, 0.95) << "umbra IoU";
  EXPECT_GE(l, 0.95) << "lit IoU";
#endif
}

// POV-Ray's twin of drop-scenery.kga: the box glowing pure red, a white
// matte ground in the sky catcher's plane, lit by a uniform sky (a dome
// of parallel lights over equal solid angles, so the ground's light from
// it is its cosine-weighted open sky) and, with sun, by the sun too,
// giving half the open ground's light: the light catcher's floor for the
// sun's umbra.
std::string DropSceneryTwin(bool shadow, bool sun, float ground) {
  namespace fl = five_lights_scene;
  constexpr int kBands = 12, kAround = 24;
  constexpr double kFar = 100, kPi = 3.14159265358979;
  const double sun_share = sun ? 0.5 : 0;
  std::ostringstream out;
  out << "global_settings { assumed_gamma 1 ambient_light 0 }\nbackground { rgb 0 }\n";
  pov::WriteCamera(out, {{fl::kEye[0], fl::kEye[1], fl::kEye[2]}, {fl::kTarget[0], fl::kTarget[1], fl::kTarget[2]},
                         fl::kFieldOfView, kWidth, kHeight});
  const auto light = [&](double x, double y, double z, double power) {
    out << "light_source { <" << x * kFar << "," << y * kFar << "," << z * kFar << "> color rgb " << power
        << " parallel point_at <0,0,0> }\n";
  };
  for (int i = 0; i < kBands; ++i) {  // equal steps of the height's sine: equal solid angles
    const double up = (i + 0.5) / kBands, across = std::sqrt(1 - up * up);
    for (int j = 0; j < kAround; ++j) {
      const double a = 2 * kPi * (j + 0.5 * (i % 2)) / kAround;
      light(across * std::cos(a), up, across * std::sin(a), (1 - sun_share) * 2 / (kBands * kAround));
    }
  }
  if (sun) {
    const fl::Point &s = fl::kSunFrom;
    const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]), rise = s[1] / length;
    light(s[0] / length, rise, s[2] / length, sun_share / rise);
  }
  out << "plane { y, " << ground << " pigment { rgb 1 } finish { ambient 0 diffuse 1 } }\n";
  const fl::Point &h = fl::kBoxHalf;
  out << "box { <" << -h[0] << ",0," << -h[2] << ">, <" << h[0] << "," << 2 * h[1] << "," << h[2] << ">"
      << " pigment { rgb <1,0,0> } finish { ambient 0 emission 1 diffuse 0 }" << (shadow ? "" : " no_shadow") << " }\n";
  return out.str();
}

// The sky's shadow is what the catchers show: the light catcher lifts the
// sun's umbra to its floor of 0.5 and adds the scene's ambient light
// (0.5), which makes it white. So the sky alone is the twin to match, and
// only inside the sky catcher's reach: its quad spans the box and as much
// again (q = H + max(H, V)), fading to white over its outer ten pixels,
// while POV-Ray's sky shadow goes on past it. The twin with the sun is
// measured alongside.
TEST_F(AreaScenes, TheDropScenerysSkyShadowIsPovRaysInsideTheSkyCatcher) {
  const std::vector<png_byte> ours = Render("drop-scenery");
  ASSERT_EQ(ours.size(), size_t(kWidth) * kHeight * 3);
#ifndef VELUM_POVRAY
  GTEST_SKIP() << "no povray";
#else
  namespace ds = velum::drop_scenery;
  namespace fl = five_lights_scene;
  const KtBounds bounds{{-fl::kBoxHalf[0], fl::kBoxHalf[0], 0, 2 * fl::kBoxHalf[1], -fl::kBoxHalf[2], fl::kBoxHalf[2]}};
  const double up[3] = {0, 1, 0};
  ds::Geometry g{};
  ds::QuadCorners sky{};
  ASSERT_EQ(ds::ComputeGeometry(bounds, up, &g), KI_STATUS_OK);
  ASSERT_EQ(ds::QuadFor(g, ds::Quad::Sky, false, 1.0f, &sky), KI_STATUS_OK);
  const float level = sky.position[0][1];
  pov::Picture skylit, sunlit, clear;
  std::string why;
  ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, DropSceneryTwin(false, false, level), kWidth, kHeight, &clear, &why)) << why;
  ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, DropSceneryTwin(true, false, level), kWidth, kHeight, &skylit, &why)) << why;
  ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, DropSceneryTwin(true, true, level), kWidth, kHeight, &sunlit, &why)) << why;
  if (const char *keep = std::getenv("VELUM_KEEP_PICTURES"); keep && *keep)
    pov::WritePpm(std::string(keep) + "/drop-scenery-povray.ppm", skylit);
  // The sky catcher's reach: its quad less the fades, off the box's footprint.
  const size_t n = size_t(kWidth) * kHeight;
  const float half = sky.position[0][0] - g.centre[0];
  const float reach = half - 10 * 2 * half / float(ds::ShadowSizesFor(fl::kResolutionQuality).shadow);
  Mask inside(n);
  constexpr int kSteps = 400;
  for (int i = 0; i <= kSteps; ++i)
    for (int k = 0; k <= kSteps; ++k) {
      const float x = g.centre[0] - reach + 2 * reach * i / kSteps, z = g.centre[2] - reach + 2 * reach * k / kSteps;
      unsigned c = 0, r = 0;
      if ((std::fabs(x) < fl::kBoxHalf[0] && std::fabs(z) < fl::kBoxHalf[2]) ||
          !a::PixelThrough({x, level, z}, fl::kEye, fl::kTarget, fl::kFieldOfView, kWidth, kHeight, &c, &r))
        continue;
      inside[size_t(r) * kWidth + c] = true;
    }
  // Shadow: under 90 % of the unshadowed light, on the ground alone (POV-Ray's
  // glowing box has no green); ours over the flat sky the catchers let
  // through, which the picture's corner shows.
  const double sky_green = ours[1];
  ASSERT_GT(sky_green, 8) << "the sky is seen";
  Mask shadowed[3] = {Mask(n), Mask(n), Mask(n)}, near[2] = {Mask(n), Mask(n)};  // ours, the sky's, with the sun
  size_t ground = 0, reached = 0;
  for (size_t i = 0; i < n; ++i) {
    const double base = clear.rgb[3 * i + 1];
    if (base < 8) continue;
    ++ground;
    shadowed[0][i] = ours[3 * i + 1] / sky_green < 0.9;
    shadowed[1][i] = skylit.rgb[3 * i + 1] / base < 0.9;
    shadowed[2][i] = sunlit.rgb[3 * i + 1] / base < 0.9;
    for (int k = 0; k < 2; ++k) near[k][i] = inside[i] && shadowed[k][i];
    reached += inside[i];
  }
  ASSERT_GT(ground, n / 2) << "the ground is seen";
  ASSERT_GT(reached, 200u) << "the sky catcher's ring is seen";
  size_t counts[2] = {}, both = 0;
  for (size_t i = 0; i < n; ++i)
    counts[0] += shadowed[0][i], counts[1] += shadowed[1][i], both += shadowed[0][i] && shadowed[1][i];
  ASSERT_GT(counts[1], 500u) << "POV-Ray's sky shadow is seen";
  const double in_reach = IoU(near[0], near[1]);
  std::printf("drop scenery against POV-Ray's sky: IoU %.3f in the sky catcher's reach (%zu pixels), %.3f on the "
              "whole ground (%zu shadowed pixels of ours, %zu of POV-Ray's, %zu of both); with the sun: IoU %.3f\n",
              in_reach, reached, IoU(shadowed[0], shadowed[1]), counts[0], counts[1], both,
              IoU(shadowed[0], shadowed[2]));
  EXPECT_GE(double(both), 0.95 * double(counts[0])) << "our shadow falls where POV-Ray's sky is hidden";
  EXPECT_GE(in_reach, 0.8) << "IoU in the sky catcher's reach";
#endif
}

TEST_F(AreaScenes, TheWindowsPatchAndTheTubesLongShadowFallOnTheFloor) {
  const std::vector<png_byte> rgb = Render("window-tube");
  ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
  // The floor under the window against the floor as far right of the tube's middle.
  const double x = (a::kWindowX0 + a::kWindowX1) / 2, z = (a::kWindowZ0 + a::kWindowZ1) / 2;
  const double under = GreenAt(rgb, {float(x), 0, float(z)}), mirrored = GreenAt(rgb, {float(-x), 0, float(z)});
  EXPECT_GT(under, 1.3 * mirrored) << "the sky's patch under the window";
  // The sphere's foot in front, straight under the tube, against open floor.
  const double foot = GreenAt(rgb, {0, 0, 1.05f}), open = GreenAt(rgb, {2.5f, 0, 2.5f});
  EXPECT_GT(open, 60) << "open floor sees the tube";
  EXPECT_LT(foot, open / 2) << "the sphere hides most of the tube from its foot";
  // The shadow runs along the tube: 0.6 from the foot along it, the floor
  // is darker than as far from the foot across it.
  const double along = GreenAt(rgb, {0.6f, 0, 1.05f}), across = GreenAt(rgb, {0, 0, 1.65f});
  EXPECT_LT(along, across / 1.5) << "the shadow is long along the tube";
}

}  // namespace area_scenes_test
