// The main job's scene (a red sphere, a mirror ball and a grey ground)
// ray traced over the real engine and written as PNG by the engine's file
// driver, held to pngcheck and read back by PIL (kept in
// VELUM_KEEP_PICTURES when set), under the lights of the image-based set:
// - a roof 4 above the ground with a 2 x 2 opening, lit by a distant light
//   from above through a "portal" over the opening (the emitter without
//   shadows of its own): the ground shows the patch that parallel light
//   through the opening gives, each of its points as the same light shows
//   it unobstructed within one level, and black under the roof; the roof
//   alone does the same to the distant light's own traced shadows;
// - an "environment" light of a constant global map with the "lighting
//   environment" background: the background's pixels are pi times what the
//   light shows, the value the kind's normalisation gives in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/image.h"
#include "ki/poly.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "support/sanitizers.h"
#include "system/kit/cells.h"
#include "first_image_lights.h"
#include "traced_picture.h"

namespace environment_render_test {

using V = std::array<double, 3>;
using Rgb = cobalt_test::TracedPicture::Rgb;

class EnvironmentRenderTest : public cobalt_test::FirstImageLights {
 protected:
  static void SetUpTestSuite() { StartEngine("environment render test"); }
  void ReleaseMore() override {
    KiEnvironmentSet(nullptr);
    if (map_) KiEnvironmentDestroy(map_);
    if (image_) KiImageDestroy(image_);
  }
  // A quad of the scene (drawn with the scene's default surface).
  KtPrim Quad(std::array<std::array<KtFloat, 3>, 4> v, bool in_scene = true) {
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, v.data());
    KtPrim p = KiPrimitiveCreatePolygon(4, 1, &id, &cell);
    EXPECT_NE(p, nullptr);
    if (p && in_scene) {
      scene_.list = KiPrimitiveReferenceAppend(scene_.list, KiPrimitiveReferenceCreate(p));
      EXPECT_EQ(KiPrimitiveListSet(scene_.list), 0u);
    }
    return p;
  }
  // A 20 x 20 roof at height 4 around the opening x in [-1.5, 0.5], z in [1, 3].
  void Roof() {
    constexpr KtFloat y = 4, x0 = -1.5f, x1 = 0.5f, z0 = 1, z1 = 3, far = 10;
    Quad({{{-far, y, -far}, {far, y, -far}, {far, y, z0}, {-far, y, z0}}});
    Quad({{{-far, y, z1}, {far, y, z1}, {far, y, far}, {-far, y, far}}});
    Quad({{{-far, y, z0}, {x0, y, z0}, {x0, y, z1}, {-far, y, z1}}});
    Quad({{{x1, y, z0}, {far, y, z0}, {far, y, z1}, {x1, y, z1}}});
  }
  // The light travels toward -(0.5, 1, 0.25): the opening's patch on the
  // ground is the opening moved by (-2, 0, -1).
  KtShader Distant(bool shadows) {
    return Make(KI_SHADER_CLASS_LIGHT, "distant",
                {{"location", kv_cell_triple(KI_TYPE_POINT, 0.5f, 1, 0.25f)},
                 {"to", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0)},
                 {"intensity", kv_cell_float(1)},
                 {"shadows", kv_cell_boolean(shadows ? 1 : 0)},
                 {"shadow resolution", kv_cell_int32(0)}});
  }
  // Ground points in view clear of the balls and their shadows, a little
  // inside or outside the patch (the opening moved by (-2, 0, -1)): inside
  // as the open light shows them, outside black.
  static void ExpectTheOpeningsPatch(const cobalt_test::TracedPicture &through,
                                     const cobalt_test::TracedPicture &open) {
    int lit = 0, dark = 0;
    for (double x = -3.25; x <= 3.26; x += 0.25)
      for (double z = -1; z <= 2.01; z += 0.25) {
        if (std::hypot(x, z) < 2.2 || std::hypot(x - 1.5, z) < 2.2) continue;  // the balls and their shadows
        const double u = x + 2, w = z + 1;  // where the ray toward the light crosses the roof
        const double inside = std::min({u + 1.5, 0.5 - u, w - 1, 3 - w});
        if (std::fabs(inside) < 0.2 * kShrink) continue;  // the patch's edge, between pixels (wider as they grow)
        const auto a = through.AtWorld({x, 0, z}), b = open.AtWorld({x, 0, z});
        if (!a || !b) continue;
        SCOPED_TRACE(testing::Message() << "ground " << x << " " << z);
        if (inside > 0) {
          ++lit;
          for (int c = 0; c < 3; ++c) EXPECT_NEAR((*a)[c], (*b)[c], 1) << "the light itself in the patch";
          EXPECT_GT(cobalt_test::TracedPicture::Sum(*a), 60);
        } else {
          ++dark;
          EXPECT_EQ(cobalt_test::TracedPicture::Sum(*a), 0) << "no light under the roof";
        }
      }
    EXPECT_GE(lit, 4);
    EXPECT_GE(dark, 20);
  }
  // The scene under the unobstructed distant light, the light then taken away.
  void RenderOpen(cobalt_test::TracedPicture &open) {
    Light(Distant(true));
    open.Render("open_light_");
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(scene_.lights, 0);
    scene_.lights = nullptr;
  }
  KtImage *image_ = nullptr;
  KtEnvironment map_ = nullptr;
};

TEST_F(EnvironmentRenderTest, APortalLetsInTheOpeningsPatchOfTheLightAndNothingElse) {
  cobalt_test::TracedPicture open(kWidth, kHeight);
  RenderOpen(open);

  // The roof, and the pane over its opening as the portal; the emitter
  // casts no shadows of its own, so whatever reaches the ground came
  // through the pane.
  Roof();
  KtPrim pane = Quad({{{-1.5f, 4, 1}, {0.5f, 4, 1}, {0.5f, 4, 3}, {-1.5f, 4, 3}}});
  KtShader portal = Make(KI_SHADER_CLASS_LIGHT, "portal",
                         {{"primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, pane)},
                          {"light shader", kv_cell_pointer(KI_TYPE_SHADER, Distant(false))}});
  Light(portal);
  cobalt_test::TracedPicture through(kWidth, kHeight);
  through.Render("portal_");
  ExpectTheOpeningsPatch(through, open);
}

// The roof's quads, of no material and one-sided with their fronts to the
// room, stop the distant light's own traced shadow rays: the ground shows
// the opening's patch as the portal lets it in.
TEST_F(EnvironmentRenderTest, TheRoofAloneShadowsTheDistantLightsOwnRays) {
  cobalt_test::TracedPicture open(kWidth, kHeight);
  RenderOpen(open);
  Roof();
  Light(Distant(true));
  cobalt_test::TracedPicture roofed(kWidth, kHeight);
  roofed.Render("roofed_");
  ExpectTheOpeningsPatch(roofed, open);
}

TEST_F(EnvironmentRenderTest, TheBackgroundShowsPiTimesWhatTheEnvironmentLightShows) {
  image_ = KiHDRIImageCreate();
  ASSERT_NE(image_, nullptr);
  image_->Width = 64, image_->Height = 32;
  ASSERT_FALSE(KI_FAILED(KiImageAllocateData(image_)));
  const KtFloat grey[3] = {4, 4, 4};
  for (KtInt32 y = 0; y < 32; ++y)
    for (KtInt32 x = 0; x < 64; ++x) KiImageSetPixelRGBFloatFast(image_, x, y, grey);
  map_ = KiEnvironmentCreateLatitudeLongitude(image_);
  ASSERT_NE(map_, nullptr);
  ASSERT_EQ(KiEnvironmentSet(map_), 0u);
  // A grey map's channels light with intensity / sqrt 3 whatever its radiance: 0.5 here.
  Light(Make(KI_SHADER_CLASS_LIGHT, "environment",
             {{"intensity", kv_cell_float(KtFloat(0.5 * std::sqrt(3.0)))}, {"number of samples", kv_cell_nat32(64)}}));
  KiBackgroundSet(Make(KI_SHADER_CLASS_BACKGROUND, "lighting environment", {}));
  cobalt_test::TracedPicture picture(kWidth, kHeight);
  picture.Render("environment_background_");
  KiBackgroundSet(scene_.sky);
  // The top row is all background.
  for (KtNat32 x = 0; x < kWidth; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(picture.rgb()[3 * x + c], 127.5, 4.0) << x;
}

}  // namespace environment_render_test
