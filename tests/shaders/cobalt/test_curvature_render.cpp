// "gaussian curvature" in a full ray-traced picture over the real engine,
// written as a PNG by the engine's file driver and read back by PIL:
// a sphere, an open cylinder and a torus whose meshes carry their
// curvatures in closed form, shown unlit. Each point checked is placed by
// the scene's own geometry and the view's mapping, and its pixel's hue is
// the hue the curvature scale gives the closed-form curvature there: 1/r^2
// on the sphere, 0 on the cylinder, positive on the torus's outer
// equator, negative on its inner one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "curvature_meshes.h"
#include "example_start.h"
#include "traced_picture.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "support/shell_support.h"

namespace {

using V = std::array<double, 3>;

constexpr KtFloat kLo = -6, kHi = 6;
const V kEye = {0, 4, 7}, kAt = {0, 0.8, 0};
const V kSphere = {-2.4, 1, 0}, kCylinder = {0, 0, 0.3}, kTorus = {2.5, 0.5, 0};
constexpr double kSphereR = 1, kCylinderR = 0.6, kMajor = 1, kMinor = 0.35;

// The hue (degrees) the scale gives curvature k.
double ScaleHue(double k) { return std::clamp((k - kLo) / (kHi - kLo), 0.0, 1.0) * 300; }

// The hue of an 8-bit colour, by the hexcone.
double HueOf(const std::array<int, 3> &c) {
  const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
  const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
  if (d <= 0) return -1;
  double h = hi == r ? std::fmod((g - b) / d, 6.0) : hi == g ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  return h < 0 ? h + 360 : h;
}

class CurvatureRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("curvature render test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }

  void SetUp() override {
    const curvature_scene::CurvedMesh meshes[3] = {
        curvature_scene::Sphere({KtFloat(kSphere[0]), KtFloat(kSphere[1]), KtFloat(kSphere[2])}, kSphereR, 48, 24),
        curvature_scene::Cylinder({KtFloat(kCylinder[0]), KtFloat(kCylinder[1]), KtFloat(kCylinder[2])}, kCylinderR, 2,
                                  48),
        curvature_scene::Torus({KtFloat(kTorus[0]), KtFloat(kTorus[1]), KtFloat(kTorus[2])}, kMajor, kMinor, 64, 48)};
    for (const auto &mesh : meshes) {
      KtMaterial m = curvature_scene::GaussianMaterial(kLo, kHi);
      ASSERT_NE(m, nullptr);
      KtPrim prim = mesh.Make();
      ASSERT_NE(prim, nullptr);
      ASSERT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
      KiMaterialDestroy(m);
      list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
    }
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    sky_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(sky_, nullptr);
    KtData c = first_image_scene::Cell(KI_TYPE_COLOUR);  // black
    ASSERT_EQ(KiShaderSetArg(sky_, "colour", &c), 0u);
    ASSERT_EQ(KiBackgroundSet(sky_), 0u);
    view_ = KiViewCreate();
    ASSERT_NE(view_, nullptr);
    const KtPoint from = {KtFloat(kEye[0]), KtFloat(kEye[1]), KtFloat(kEye[2])};
    const KtPoint to = {KtFloat(kAt[0]), KtFloat(kAt[1]), KtFloat(kAt[2])};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view_, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 50.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view_, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    KiBackgroundSet(nullptr);
    if (sky_) KiShaderDestroy(sky_);
    KiViewSet(nullptr);
    if (view_) KiViewDestroy(view_);
  }

  // The picture drawn through the PNG file driver, held to pngcheck and
  // read back by PIL (kept in VELUM_KEEP_PICTURES when that is set).
  void Render() {
    cobalt_test::TracedPicture picture(kWidth, kHeight);
    picture.Render("curvature_");
    rgb_ = picture.rgb();
  }
  std::optional<std::array<int, 3>> AtWorld(V p) const {
    const KtPoint w = {KtFloat(p[0]), KtFloat(p[1]), KtFloat(p[2])};
    KtInt32 px[2];
    if (KiViewProjectWorldToImage(w, px) != 0 || px[0] < 0 || px[1] < 0 || px[0] >= KtInt32(kWidth) ||
        px[1] >= KtInt32(kHeight))
      return std::nullopt;
    const size_t i = 3 * (size_t(px[1]) * kWidth + size_t(px[0]));
    return std::array<int, 3>{rgb_[i], rgb_[i + 1], rgb_[i + 2]};
  }

  static constexpr KtNat32 kWidth = 320, kHeight = 200;
  KtPrimRef list_ = nullptr;
  KtShader sky_ = nullptr;
  KtView view_ = nullptr;
  std::vector<int> rgb_;
};

V Toward(V from, V to, double distance, bool flat) {
  V d = {to[0] - from[0], flat ? 0 : to[1] - from[1], to[2] - from[2]};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {from[0] + distance * d[0] / l, from[1] + distance * d[1] / l, from[2] + distance * d[2] / l};
}

TEST_F(CurvatureRenderTest, EachSurfaceShowsTheHueOfItsGaussianCurvature) {
  Render();
  struct Case {
    const char *what;
    V point;
    double curvature;
  };
  const V cylinder_mid = {kCylinder[0], kCylinder[1] + 1, kCylinder[2]};
  const Case cases[] = {
      {"the sphere, 1/r^2", Toward(kSphere, kEye, kSphereR, false), 1 / (kSphereR * kSphereR)},
      {"the cylinder, 0", Toward(cylinder_mid, kEye, kCylinderR, true), 0},
      {"the torus outside, positive", Toward(kTorus, kEye, kMajor + kMinor, true),
       curvature_scene::TorusGauss(kMajor, kMinor, 0)},
      {"the torus inside, negative", Toward(kTorus, kEye, -(kMajor - kMinor), true),
       curvature_scene::TorusGauss(kMajor, kMinor, std::acos(-1.0))},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto pixel = AtWorld(k.point);
    ASSERT_TRUE(pixel.has_value());
    EXPECT_NEAR(HueOf(*pixel), ScaleHue(k.curvature), 3.0)
        << "rgb " << (*pixel)[0] << " " << (*pixel)[1] << " " << (*pixel)[2];
    EXPECT_GE(std::max({(*pixel)[0], (*pixel)[1], (*pixel)[2]}), 250) << "a full hue, unlit";
  }
  // The torus's sign change: its top circle (K = 0) shows the cylinder's hue.
  const auto top = AtWorld({kTorus[0], kTorus[1] + kMinor, kTorus[2] - kMajor});
  ASSERT_TRUE(top.has_value());
  EXPECT_NEAR(HueOf(*top), ScaleHue(0), 6.0);
  const auto background = AtWorld({0, 6, -20});
  ASSERT_TRUE(background.has_value());
  EXPECT_EQ(*background, (std::array<int, 3>{0, 0, 0}));
}

}  // namespace
