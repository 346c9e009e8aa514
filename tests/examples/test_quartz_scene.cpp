// The Quartz scene as a user renders it: each of its four views (named
// after their render styles) through velum_render into a PNG that pngcheck
// passes and libpng reads, whose shapes cover the pixels the ray tracer's
// view covers, and whose shadow-catcher ground darkens where POV-Ray 3.7
// puts the spot's shadows of the same shapes, ground and light. The
// pictures stay in the test's folder to be looked at.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "quartz_scene.h"
#include "support/command_picture.h"
#include "support/png_pixels.h"
#include "support/povray_scene.h"
#include "support/quartz_twin.h"
#include "support/shell_support.h"

#ifndef VELUM_RENDER_PROGRAM
#error "VELUM_RENDER_PROGRAM must name velum_render"
#endif

namespace quartz_scene_test {

namespace q = quartz_scene;
namespace pov = velum_test::povray;
constexpr unsigned kWidth = 320, kHeight = 240;
using Mask = std::vector<bool>;

using velum_test::IoU;
size_t Count(const Mask &m) { return size_t(std::count(m.begin(), m.end(), true)); }

// A row's most common colour: the sky, or the ground the catcher shows it on.
std::array<int, 3> RowMode(const std::vector<png_byte> &rgb, unsigned y) {
  std::map<std::array<int, 3>, int> seen;
  for (unsigned x = 0; x < kWidth; ++x) {
    const png_byte *p = &rgb[3 * (size_t(y) * kWidth + x)];
    ++seen[{p[0], p[1], p[2]}];
  }
  return std::max_element(seen.begin(), seen.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
}

// Each pixel of the picture with its index and its row's colour.
template <class F>
Mask Classified(const std::vector<png_byte> &rgb, F is) {
  Mask out(size_t(kWidth) * kHeight, false);
  for (unsigned y = 0; y < kHeight; ++y) {
    const std::array<int, 3> ground = RowMode(rgb, y);
    for (unsigned x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      out[i] = is(&rgb[3 * i], ground, i);
    }
  }
  return out;
}

// The catcher's ground keeps the row's colour scaled: a full shadow keeps
// a fifth of it (the scene's "shadow brightness"), half a shadow (the
// half-covered ball's, or a penumbra's middle) three fifths. Darkened: past
// the middle, on a pixel that is no shape's.
Mask Darkened(const std::vector<png_byte> &rgb, const Mask &shapes) {
  return Classified(rgb, [&](const png_byte *p, const std::array<int, 3> &ground, size_t i) {
    return !shapes[i] && p[0] < 0.55 * ground[0] && p[1] < 0.55 * ground[1] && p[2] < 0.55 * ground[2];
  });
}

// Pixels of the shapes: away from the row's colour, among those that no
// shadow falls on (`shaded`: the catcher shows shadows where the simple
// shaded style draws plain ground).
Mask Shapes(const std::vector<png_byte> &rgb, const Mask &shaded) {
  return Classified(rgb, [&](const png_byte *p, const std::array<int, 3> &ground, size_t i) {
    return std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]) > 30 && !shaded[i];
  });
}

// The mask grown by r pixels each way.
Mask Grown(const Mask &m, int r) {
  Mask out(m.size(), false);
  for (int y = 0; y < int(kHeight); ++y)
    for (int x = 0; x < int(kWidth); ++x)
      if (m[size_t(y) * kWidth + x])
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            if (x + dx >= 0 && x + dx < int(kWidth) && y + dy >= 0 && y + dy < int(kHeight))
              out[size_t(y + dy) * kWidth + (x + dx)] = true;
  return out;
}

class QuartzScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/velum_quartz_scene";
    std::remove(folder_.c_str());
    velum_test::Shell("mkdir -p '" + folder_ + "'");
  }
  // The view's picture through velum_render, checked by pngcheck.
  std::vector<png_byte> Render(const std::string &style) {
    std::string file = folder_ + "/" + style + ".png";
    std::replace(file.begin() + long(folder_.size()), file.end(), ' ', '-');
    return velum_test::CommandPicture(std::string(VELUM_RENDER_PROGRAM) + " -q -s " + std::to_string(kWidth) + "x" +
                                          std::to_string(kHeight) + " -v '" + style + "' -o '" + file + "' '" +
                                          VELUM_DATA_DIR + "/scenes/quartz-shaders.kga'",
                                      file, kWidth, kHeight);
  }
  static std::string folder_;
};
std::string QuartzScene::folder_;

TEST_F(QuartzScene, EveryStyleCoversTheRayTracersShapesAndTheCatcherHoldsTheSpotsShadows) {
#ifndef VELUM_POVRAY
  GTEST_SKIP() << "no povray";
#else
  pov::Picture lit, unshadowed;
  std::string why;
  for (bool shadows : {true, false})
    ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, velum_test::QuartzTwin(shadows, true, kWidth, kHeight), kWidth, kHeight,
                               shadows ? &lit : &unshadowed, &why))
        << why;
  // POV-Ray's shapes glow red; its shadow is where the light keeps less than
  // half of what it gives without shadows, any shadow where it keeps less.
  Mask povShapes(size_t(kWidth) * kHeight), povShadow(povShapes.size()), anyShadow(povShapes.size());
  for (size_t i = 0; i < povShapes.size(); ++i) {
    const unsigned char *s = &lit.rgb[3 * i], *u = &unshadowed.rgb[3 * i];
    povShapes[i] = u[0] > 200 && u[0] > u[1] + 60;  // the half-covered ball shows the ground through it
    povShadow[i] = !povShapes[i] && u[1] > 12 && s[1] < 0.45 * u[1];
    anyShadow[i] = !povShapes[i] && u[1] > 12 && s[1] < 0.95 * u[1];
  }
  ASSERT_GT(Count(povShadow), 500u) << "POV-Ray's shadows";
  const Mask shaded = Grown(anyShadow, 2);

  std::vector<png_byte> traced = Render("ray traced");
  ASSERT_EQ(traced.size(), size_t(kWidth) * kHeight * 3);
  const Mask tracedShapes = Shapes(traced, shaded);
  ASSERT_GT(Count(tracedShapes), 5000u);
  Mask povSeen = povShapes;  // POV-Ray's shapes where no shadow falls, as ours are taken
  for (size_t i = 0; i < povSeen.size(); ++i) povSeen[i] = povSeen[i] && !shaded[i];
  EXPECT_GE(IoU(tracedShapes, povSeen), 0.9) << "the ray tracer's shapes against POV-Ray's";
  std::printf("ray traced shapes against POV-Ray's: IoU %.3f\n", IoU(tracedShapes, povSeen));
  for (const char *style : q::kStyles) {
    SCOPED_TRACE(style);
    std::vector<png_byte> rgb = Render(style);
    ASSERT_EQ(rgb.size(), traced.size());
    const Mask shapes = Shapes(rgb, shaded), darkened = Darkened(rgb, povShapes);
    EXPECT_GE(IoU(shapes, tracedShapes), 0.95) << "the shapes against the ray tracer's";
    std::printf("%s: shapes IoU %.3f against the ray tracer's, darkening IoU %.3f against POV-Ray's shadow\n", style,
                IoU(shapes, tracedShapes), IoU(darkened, povShadow));
    // The simple shaded style draws the ground plain and casts no shadows.
    if (std::string(style) != "simple shaded") {
      EXPECT_GE(IoU(darkened, povShadow), 0.9) << Count(darkened) << " darkened, " << Count(povShadow) << " in shadow";
    }
  }
#endif
}

}  // namespace quartz_scene_test
