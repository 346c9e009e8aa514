// The "goniometric" light over a white "matte" square that faces +z,
// drawn by the real-time renderer on llvmpipe and by the full ray tracer.
// The light hangs at (0, 0, 2) aimed down with its 0-degree plane towards
// +x, so the horizontal angle of a ground point is atan2(y, x); its IES
// file (written here) is the downlight of the light tests made lopsided
// across its planes, so a mirrored or turned lookup shows. Both pictures
// are held to E = I(theta, C) cos(theta) / d^2, I the file's values
// linearly between its angles over their peak (units 0):
//  - the tracer evaluates the distribution itself: within 1/255, its
//    bytes' rounding;
//  - the GPU looks the distribution up in a texture of one texel per
//    angle, linearly filtered, angle i at texel i's centre; llvmpipe keeps
//    its filter weights to 1/256, and the angles come from single-precision
//    acos and atan: the GPU's I may be off by 1/32 of the largest step
//    between neighbouring texels around the direction (a half-texel slip
//    would be sixteen times that), in each of the two axes. That, times cos(theta) / d^2, plus 1/255 for
//    each picture's bytes, is the bound.
// GL samples pixel centres; the tracer gives each pixel the mean of its
// four corners' rays, so it is held to the closed form's mean there, and
// the two pictures' difference to the closed form's between those points.
// The outer ring of pixels is left out: its outer corners' rays graze the
// square's edges.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_material.h"
#include "ki/shading_texture.h"
#include "opengl/gl_square_picture.h"
#include "support/ies_text.h"
#include "support/temp_folder.h"

namespace goniometric_light_picture {
namespace {

constexpr KtNat32 kSide = 64;
constexpr double kPi = 3.14159265358979323846, kDeg = kPi / 180;
constexpr double kHeight = 2, kScale = 4;  // the light's height and intensity: 1 on the ground below it
constexpr int kPlaneStep = 30;               // degrees between the file's planes

const std::vector<int> kVertical = velum_test::Degrees(0, 90), kHorizontal = velum_test::Degrees(0, 360, kPlaneStep);

// Brighter towards +x and, less, towards +y, the more so away from the
// axis (where every plane meets, so all give one value).
double Candela(size_t i, size_t j) {
  const double c = kHorizontal[j] * kDeg;
  const double lopsided = std::sin(kVertical[i] * kDeg) * (0.5 * std::cos(c) + 0.25 * std::sin(c));
  return velum_test::DownlightCandela(kVertical[i]) * (1 + lopsided);
}

// The file's distribution at a ground point, linearly between its angles,
// with its half steps there: what the lookup may be off by.
struct Lit {
  double E, slack;
};
Lit Closed(double x, double y, double peak) {
  const double d2 = x * x + y * y + kHeight * kHeight, cosine = kHeight / std::sqrt(d2);
  double g = std::acos(cosine) / kDeg, c = std::atan2(y, x) / kDeg;
  if (c < 0) c += 360;
  const size_t i = std::min<size_t>(size_t(g), kVertical.size() - 2),
               j = std::min<size_t>(size_t(c / kPlaneStep), kHorizontal.size() - 2);
  const double fg = g - double(i), fc = c / kPlaneStep - double(j);
  const auto at = [](size_t a, size_t b) { return Candela(a, b); };
  const double I =
      (1 - fc) * ((1 - fg) * at(i, j) + fg * at(i + 1, j)) + fc * ((1 - fg) * at(i, j + 1) + fg * at(i + 1, j + 1));
  double step_v = 0, step_h = 0;  // the largest neighbouring steps around the direction, one texel out
  for (size_t a = i ? i - 1 : 0; a <= std::min(i + 2, kVertical.size() - 1); ++a)
    for (size_t b = j ? j - 1 : 0; b <= std::min(j + 2, kHorizontal.size() - 1); ++b) {
      if (a + 1 < kVertical.size()) step_v = std::max(step_v, std::fabs(at(a + 1, b) - at(a, b)));
      if (b + 1 < kHorizontal.size()) step_h = std::max(step_h, std::fabs(at(a, b + 1) - at(a, b)));
    }
  const double geometry = kScale * cosine / d2 / peak;
  return {I * geometry, (1.0 / 32) * (step_v + step_h) * geometry};
}

class GoniometricLightPictureTest : public velum_test::SquarePictureTest {
 protected:
  GoniometricLightPictureTest() : SquarePictureTest(kSide) {}
  void SetUp() override {
    SquarePictureTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string folder = velum_test::TempFolder();
    std::ofstream(folder + "/lopsided.ies") << velum_test::IesTypeC(kVertical, kHorizontal, Candela);
    KtData path = kv_cell_string(folder.c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
    light_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "goniometric");
    ASSERT_NE(light_, nullptr);
    Set("location", kv_cell_triple(KI_TYPE_POINT, 0, 0, KtFloat(kHeight)));
    Set("to", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0));
    Set("equator zero", kv_cell_triple(KI_TYPE_POINT, 1, 0, KtFloat(kHeight)));
    Set("fall off", kv_cell_word(KI_TYPE_ENUM, 5));  // 1 / d^2
    Set("intensity", kv_cell_float(KtFloat(kScale)));
    Set("file name", kv_cell_string("lopsided.ies"));
    UnderOneLight(light_);
  }
  void Set(const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(light_, name, &value), 0u) << name; }
  // Ground points across pixel (x, y): at = 0 its upper left corner, 1/2 its centre.
  double X(KtNat32 x, double at) const { return l_ + (x + at) * (r_ - l_) / kSide; }
  double Y(KtNat32 y, double at) const { return t_ - (y + at) * (t_ - b_) / kSide; }
  // The closed form as the tracer samples pixel (x, y): its corners' mean.
  double Corners(KtNat32 x, KtNat32 y, double peak) const {
    double sum = 0;
    for (int c = 0; c < 4; ++c) sum += Closed(X(x, c & 1), Y(y, c >> 1), peak).E;
    return sum / 4;
  }

  KtShader light_ = nullptr;  // the fixture's to destroy
};

// The worst excesses over the bounds, in 1/255: each picture against the
// closed form at its own points, and the two against each other.
struct Held {
  double gl = -1e9, traced = -1e9, between = -1e9, largest = 0;
  int beyond = 0;  // pixels where the two pictures part by more than the bound
};

TEST_F(GoniometricLightPictureTest, TheGpuPictureIsTheTracedOneWithinTheLookupsFilterError) {
  double peak = 0;
  for (size_t i = 0; i < kVertical.size(); ++i)
    for (size_t j = 0; j < kHorizontal.size(); ++j) peak = std::max(peak, Candela(i, j));
  const auto hold = [&](const std::vector<Rgb> &gl, const std::vector<Rgb> &traced) {
    Held h;
    for (KtNat32 y = 1; y + 1 < kSide; ++y)
      for (KtNat32 x = 1; x + 1 < kSide; ++x) {
        const size_t k = size_t(y) * kSide + x;
        const Lit centre = Closed(X(x, 0.5), Y(y, 0.5), peak);
        const double corners = Corners(x, y, peak), g = gl[k][1], t = traced[k][1];
        // 1/255 for the GPU's bytes and as much for its single-precision lighting
        h.gl = std::max(h.gl, std::fabs(g - 255 * centre.E) - 255 * centre.slack - 2);
        h.traced = std::max(h.traced, std::fabs(t - 255 * corners) - 1);
        const double excess = std::fabs(g - t - 255 * (centre.E - corners)) - 255 * centre.slack - 2;
        h.between = std::max(h.between, excess);
        h.largest = std::max(h.largest, std::fabs(g - t));
        h.beyond += excess > 0;
      }
    return h;
  };
  const std::vector<Rgb> gl = Drawn(), traced = RayTraced();
  ASSERT_EQ(gl.size(), traced.size());
  // The bound's premise: a linearly filtered texel per angle, edge to edge,
  // over 0..180 degrees (s) and 0..360 (t).
  const auto *light = static_cast<const KtGenericLight *>(KiShaderGetData(light_));
  ASSERT_TRUE(light && light->shader_data);
  const auto *map = static_cast<const KtTextureInfo *>(light->shader_data->uniforms[8].value.ptr);  // "GonioMap"
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->width, 181u);
  EXPECT_EQ(map->height, kHorizontal.size());
  EXPECT_EQ(map->min_filter, 1u);
  EXPECT_EQ(map->mag_filter, 1u);
  Keep("goniometric_light", gl, traced);
  const Held h = hold(gl, traced);
  EXPECT_LE(h.traced, 0) << "the tracer against the closed form";
  EXPECT_LE(h.gl, 0) << "the GPU against the closed form and its filter";
  EXPECT_LE(h.between, 0) << "the largest difference " << h.largest;
  EXPECT_EQ(h.beyond, 0);
  RecordProperty("largest_difference", std::to_string(h.largest));
  std::printf("GL against traced: largest difference %.0f/255, worst excess over the bound %.2f/255\n", h.largest,
              h.between);

  // The light turned a quarter about its axis for the GPU alone: the
  // pictures part well beyond the bound.
  Set("rotation", kv_cell_float(90));
  const std::vector<Rgb> turned = Drawn();
  const Held t = hold(turned, traced);
  EXPECT_GT(t.beyond, int(kSide * kSide / 4)) << "a turned light is caught";
  EXPECT_GT(t.between, 10);
}

}  // namespace
}  // namespace goniometric_light_picture
