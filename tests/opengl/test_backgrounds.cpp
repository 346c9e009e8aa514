// Backgrounds drawn by the renderer on a headless GL context and read
// back: the colour kinds and the clear-mask rules; gradients and the
// horizon band row by row against their ramps worked out here from the
// tables (texel values, texel centres, linear filtering); image tiling and
// the scaled image's aspect modes from their rules; bakes at powers of
// two, a "mixed" of bakeable children as the ray tracer shows it; cube,
// sphere and panorama environments, and a mirror's reflection,
// against the shading core's own look-up along each pixel's direction;
// nesting that leads back to itself stops; a map build that runs out of
// memory is made at the next frame. Frames are 64 x 64.
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/multi_thread_ids.h"
#include "ki/image.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/opengl.h"
#include "ki/poly.h"
#include "ki/opengl_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_material.h"
#include "ki/shading_ids.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "opengl/gl_image_engine.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_install.h"
#include "support/gl_support.h"
#include "support/shader_prototypes.h"
#include "support/stored_args.h"
#include "system/kit/cells.h"

namespace gl_backgrounds {

constexpr KtNat32 kSize = 64;
using Rgb = std::array<double, 3>;

KtData Colour(double r, double g, double b) {
  return kv_cell_triple(KI_TYPE_COLOUR, KtFloat(r), KtFloat(g), KtFloat(b));
}
KtData ShaderCell(KtShader s) { return kv_cell_pointer(KI_TYPE_SHADER, s); }

class GLBackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    engine_.Start(kSize, kSize);
    if (HasFatalFailure()) return;
    Look({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, KI_VIEW_PROJECTION_PERSPECTIVE, 60);
    clear_ = {0.25, 0.5, 0.75};
    KtData c = Colour(clear_[0], clear_[1], clear_[2]);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_CLEAR_COLOUR, &c), 0u);
    using velum_test::PrototypeArgument;
    const KtData black = Colour(0, 0, 0);
    // The background prototypes no library registers yet, with their argument
    // names; the Amber library's "two planes", "ray cube" and "environment" and the Slate
    // library's "scaled image" are their own.
    const std::vector<std::pair<const char *, std::vector<PrototypeArgument>>> prototypes = {
        {"graduated", {{"top colour", black}, {"bottom colour", black}}},
        {"graduated three colour", {{"top colour", black}, {"middle colour", black}, {"bottom colour", black}}},
        {"none", {}},
        {"image", {{"file name", kv_cell_pointer(KI_TYPE_STRING, nullptr)}, {"image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}}},
    };
    for (const auto &[name, arguments] : prototypes)
      ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, name, {0x7000000u}, arguments), 0u) << name;
  }
  void TearDown() override {
    if (!engine_.up) return;
    KiBackgroundSet(nullptr);
    for (KtShader s : shaders_) KiShaderDestroy(s);
    engine_.Stop();
  }
  static void Look(std::array<KtFloat, 3> from, std::array<KtFloat, 3> to, std::array<KtFloat, 3> up, KtEnum kind,
                   KtFloat angle) {
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from.data(), to.data(), up.data(), kind, angle), 0u);
  }
  static void Control(KtNat32 id, KtData cell) { ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id; }
  KtShader Background(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  static void Arg(KtShader s, const char *name, KtData d) { ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name; }
  std::array<int, 3> Pixel(KtNat32 x, KtNat32 y) const {
    const auto *p = static_cast<const unsigned char *>(image_->Data) + size_t(y) * image_->RowOffset + 3 * x;
    return {p[0], p[1], p[2]};
  }
  // Renders with the background set; the status of the background set, through the render's.
  KtStatus Render(KtShader background) {
    EXPECT_EQ(KiBackgroundSet(background), 0u);
    velum_test::DiagnosticRecorder seen;
    const KtStatus s = KiOpenGLRender();
    EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(939).empty()) << "no GL error at image end";
    return s;
  }
  static int Byte(double c) { return int(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5); }
  // Every pixel against want(x, y), within tolerance; rows in skip are not looked at.
  void ExpectPixels(const std::function<Rgb(KtNat32, KtNat32)> &want, int tolerance,
                    const std::vector<KtNat32> &skip = {}) const {
    int wrong = 0;
    for (KtNat32 y = 0; y < kSize; ++y) {
      if (std::find(skip.begin(), skip.end(), y) != skip.end()) continue;
      for (KtNat32 x = 0; x < kSize; ++x) {
        const auto got = Pixel(x, y);
        const Rgb w = want(x, y);
        for (int k = 0; k < 3; ++k)
          if (std::abs(got[k] - Byte(w[k])) > tolerance && wrong++ < 6)
            ADD_FAILURE() << x << "," << y << "[" << k << "]: " << got[k] << " not " << Byte(w[k]);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  void ExpectEveryPixel(Rgb c, int tolerance = 1) const {
    ExpectPixels([&](KtNat32, KtNat32) { return c; }, tolerance);
  }
  // The colour of a 1-D texture of n byte texels at s, GL_LINEAR, clamped at the ends.
  static Rgb Sample(const std::vector<std::array<int, 3>> &texels, double s) {
    const double u = s * double(texels.size()) - 0.5;
    const int i0 = std::clamp(int(std::floor(u)), 0, int(texels.size()) - 1);
    const int i1 = std::clamp(int(std::floor(u)) + 1, 0, int(texels.size()) - 1);
    const double f = std::clamp(u - std::floor(u), 0.0, 1.0);
    Rgb c;
    for (int k = 0; k < 3; ++k) c[k] = ((1 - f) * texels[size_t(i0)][k] + f * texels[size_t(i1)][k]) / 255.0;
    return c;
  }
  // A texel byte from a linear channel, gamma-encoded with 1/g: 255 above 1, else the truncation.
  static int TexelByte(double c, double g) {
    const double e = std::pow(c, 1.0 / g);
    return e > 1.0 ? 255 : int(e * 255.0);
  }

  velum_test::GLImageEngine engine_;
  KtImage *&image_ = engine_.image;
  std::vector<KtShader> shaders_;
  Rgb clear_{};
};

// The colour kinds and the clear mask, as a table of backgrounds and the colour every pixel shows.
TEST_F(GLBackgroundTest, ColourKindsClearToTheirColours) {
  KtShader plain = Background("plain");
  Arg(plain, "colour", Colour(0.9, 0.2, 0.4));
  KtShader none = Background("none");
  KtShader graduated = Background("graduated");
  Arg(graduated, "top colour", Colour(1, 0.6, 0)), Arg(graduated, "bottom colour", Colour(0, 0.2, 0.4));
  KtShader three = Background("graduated three colour");
  Arg(three, "top colour", Colour(1, 0, 0)), Arg(three, "middle colour", Colour(0, 1, 0));
  Arg(three, "bottom colour", Colour(0, 0, 1));
  KtShader horizon = Background("horizon");
  Arg(horizon, "sky colour", Colour(0.2, 0.4, 1)), Arg(horizon, "horizon sky colour", Colour(0.6, 0.8, 1));
  KtShader empty_planes = Background("two planes");
  KtShader empty_cube = Background("ray cube");
  KtShader planes = Background("two planes");
  Arg(planes, "front shader", ShaderCell(plain));
  KtShader cube = Background("ray cube");
  Arg(cube, "primary shader", ShaderCell(planes));
  struct Case {
    const char *what;
    KtShader shader;
    KtEnum quality;
    Rgb colour;
  };
  const Case cases[] = {
      {"no background", nullptr, 4, clear_},
      {"plain, unconverted", plain, 4, {0.9, 0.2, 0.4}},
      {"plain, textures off", plain, 0, {0.9, 0.2, 0.4}},
      {"none is opaque black", none, 4, {0, 0, 0}},
      {"graduated, textures off: the mean", graduated, 0, {0.5, 0.4, 0.2}},
      {"three colours, textures off: middle ignored", three, 3, {0.5, 0, 0.5}},
      {"horizon, textures off: sky and horizon sky", horizon, 0, {0.4, 0.6, 1}},
      {"two planes without a front", empty_planes, 4, clear_},
      {"ray cube without a primary", empty_cube, 4, clear_},
      {"two planes shows its front", planes, 4, {0.9, 0.2, 0.4}},
      {"ray cube shows its primary", cube, 4, {0.9, 0.2, 0.4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Control(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(c.quality));
    EXPECT_EQ(Render(c.shader), 0u);
    ExpectEveryPixel(c.colour);
  }
  // Bit 0 clear: the colour buffer keeps the last frame whatever the background.
  Control(KI_CONTROL_OPENGL_CLEAR_MASK, kv_cell_word(KI_TYPE_BITFIELD, 2));
  EXPECT_EQ(Render(none), 0u);
  ExpectEveryPixel({0.9, 0.2, 0.4});
  // Scaled image with textures off, and with no image to show: its border colour.
  Control(KI_CONTROL_OPENGL_CLEAR_MASK, kv_cell_word(KI_TYPE_BITFIELD, 3));
  KtShader scaled = Background("scaled image");
  Arg(scaled, "border colour", Colour(0.1, 0.3, 0.5));
  for (KtEnum quality : {0u, 4u}) {
    Control(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(quality));
    EXPECT_EQ(Render(scaled), 0u);
    ExpectEveryPixel({0.1, 0.3, 0.5});
  }
}

// Two shaders that name each other stop at the nesting limit, in set-up and invalidation.
TEST_F(GLBackgroundTest, BackgroundsThatLeadBackToThemselvesStop) {
  KtShader a = Background("ray cube"), b = Background("two planes");
  // The setter refuses the link that closes the loop; stored data may hold it.
  Arg(a, "primary shader", ShaderCell(b));
  const KtData to_a = ShaderCell(a);
  EXPECT_EQ(KiShaderSetArg(b, "front shader", &to_a), KI_STATUS_BAD_ARGUMENT);
  velum_test::StoreArg(b, "front shader", to_a);
  velum_test::DiagnosticRecorder seen;
  EXPECT_EQ(KiBackgroundSet(a), 0u);
  EXPECT_TRUE(KI_FAILED(KiOpenGLRender()));
  EXPECT_FALSE(velum_test::DiagnosticLog::Numbered(1491).empty());
}

// A two-colour gradient: 512 texels from bottom to top with gamma in and
// out, drawn with s from 0 at the bottom edge to 1 at the top; each row
// is the filtered ramp at its centre. Cached: a changed colour shows only
// once the record is gone.
TEST_F(GLBackgroundTest, AGradientsRowsAreItsGammaRampAtTheRowCentres) {
  const double gamma = 2.2;
  Control(KI_CONTROL_OPENGL_GAMMA_CORRECTION, kv_cell_boolean(1));
  Control(KI_CONTROL_OPENGL_GAMMA, kv_cell_float(KtFloat(gamma)));
  const Rgb top = {1.0, 0.5, 0.1}, bottom = {0.05, 0.3, 0.9};
  KtShader s = Background("graduated");
  Arg(s, "top colour", Colour(top[0], top[1], top[2])), Arg(s, "bottom colour", Colour(bottom[0], bottom[1], bottom[2]));
  std::vector<std::array<int, 3>> ramp(512);
  for (size_t i = 0; i < ramp.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const double a = std::pow(top[k], gamma), b = std::pow(bottom[k], gamma), f = double(i) / 511.0;
      ramp[i][k] = TexelByte(b + (a - b) * f, gamma);
    }
  EXPECT_EQ(Render(s), 0u);
  auto row = [&](KtNat32, KtNat32 y) { return Sample(ramp, 1.0 - (y + 0.5) / kSize); };
  ExpectPixels(row, 1);
  EXPECT_LT(Pixel(0, 0)[2], Pixel(0, kSize - 1)[2]) << "the top colour at the top";
  Arg(s, "top colour", Colour(0, 0, 0));
  EXPECT_EQ(Render(s), 0u);
  ExpectPixels(row, 1);
  // The renderer's restart empties the cache: the new colour shows.
  ASSERT_EQ(KiOpenGLTerminate(), 0u);
  ASSERT_EQ(KiOpenGLInitialise(), 0u);
  EXPECT_EQ(Render(s), 0u);
  EXPECT_LT(Pixel(0, 0)[0], 10) << "the new top colour after the cache was emptied";
  // So does an invalidation of the shader, by either door.
  Arg(s, "top colour", Colour(1, 1, 1));
  EXPECT_EQ(Render(s), 0u);
  EXPECT_LT(Pixel(0, 0)[0], 10) << "still the cached ramp";
  EXPECT_EQ(KiOpenGLShaderInvalidate(s, 0xFF), 0u);
  EXPECT_EQ(Render(s), 0u);
  EXPECT_GT(Pixel(0, 0)[0], 200) << "the shader's invalidation dropped the ramp";
  Arg(s, "top colour", Colour(0, 0, 0));
  EXPECT_EQ(KiOpenGLInvalidate(s, 2, 0xFF), 0u);
  EXPECT_EQ(Render(s), 0u);
  EXPECT_LT(Pixel(0, 0)[0], 10) << "the background kind's invalidation dropped it too";
}

// The cache knows a shader by its identity, not its address alone: a new
// shader where a destroyed one stood (here the same record given another
// serial id, as a new shader at a reused address has) gets its own ramp.
TEST_F(GLBackgroundTest, ANewShaderAtACachedAddressGetsItsOwnRamp) {
  KtShader s = Background("graduated");
  Arg(s, "top colour", Colour(1, 1, 1)), Arg(s, "bottom colour", Colour(1, 1, 1));
  EXPECT_EQ(Render(s), 0u);
  EXPECT_GT(Pixel(0, 0)[0], 200);
  Arg(s, "top colour", Colour(0, 0, 0)), Arg(s, "bottom colour", Colour(0, 0, 0));
  ASSERT_EQ(KiShaderSetId(s, KiShaderGetId(s) + 0x10000u), 0u);
  EXPECT_EQ(Render(s), 0u);
  EXPECT_LT(Pixel(0, 0)[0], 10) << "the old shader's ramp";
}

// Three colours: two ramps over the upper and lower halves, each sampled
// between its second and its last-but-one texel centre.
TEST_F(GLBackgroundTest, AThreeColourGradientSplitsTheViewInTwoRamps) {
  const Rgb top = {1, 0, 0.2}, middle = {0.1, 1, 0.3}, bottom = {0, 0.4, 1};
  KtShader s = Background("graduated three colour");
  Arg(s, "top colour", Colour(top[0], top[1], top[2])), Arg(s, "middle colour", Colour(middle[0], middle[1], middle[2]));
  Arg(s, "bottom colour", Colour(bottom[0], bottom[1], bottom[2]));
  auto ramp = [](const Rgb &a, const Rgb &b) {
    std::vector<std::array<int, 3>> r(512);
    for (size_t i = 0; i < r.size(); ++i)
      for (int k = 0; k < 3; ++k) r[i][k] = TexelByte(b[k] + (a[k] - b[k]) * (double(i) / 511.0), 1.0);
    return r;
  };
  const auto upper = ramp(top, middle), lower = ramp(middle, bottom);
  const double high = 510.5 / 512, low = 1.5 / 512;
  EXPECT_EQ(Render(s), 0u);
  ExpectPixels(
      [&](KtNat32, KtNat32 y) {
        const double ndc = 1.0 - 2.0 * (y + 0.5) / kSize;  // -1 .. 1 upwards
        return ndc > 0 ? Sample(upper, low + (high - low) * ndc) : Sample(lower, low + (high - low) * (ndc + 1));
      },
      1);
}

// The horizon ramp from its table (gamma off): four colour regions, read
// at the strip's texel centres; the strip's coordinate is linear down the
// window, which lies in a plane facing the eye.
class GLHorizonTest : public GLBackgroundTest {
 protected:
  static std::vector<std::array<int, 3>> Ramp(const Rgb &sky, const Rgb &hsky, const Rgb &hground, const Rgb &ground) {
    std::vector<std::array<int, 3>> t(1024);
    auto put = [&](size_t i, const Rgb &a, const Rgb &b, double f) {
      for (int k = 0; k < 3; ++k) t[i][k] = TexelByte(a[k] + (b[k] - a[k]) * f, 1.0);
    };
    for (size_t i = 0; i < 2; ++i) put(i, sky, sky, 0);
    for (int k = 0; k <= 340; ++k) put(size_t(2 + k), sky, hsky, k / 340.0);
    for (int k = 1; k <= 338; ++k) put(size_t(342 + k), hsky, hground, k / 339.0);
    for (int k = 0; k <= 340; ++k) put(size_t(681 + k), hground, ground, k / 340.0);
    for (size_t i = 1022; i < 1024; ++i) put(i, ground, ground, 0);
    return t;
  }
};

// Looking along the horizon with the camera level: the horizon line is
// the middle of the view. Without a band the sky runs from the sky centre
// at 1.1 x the top to the horizon-sky centre on the line, the ground from
// the horizon-ground centre to the ground centre at 1.1 x the bottom; a
// band of blend b spans 0.01 b of the half-height either side.
TEST_F(GLHorizonTest, ALevelViewShowsTheRampAboveAndBelowTheMiddle) {
  const Rgb sky = {0.1, 0.3, 0.9}, hsky = {0.7, 0.8, 1.0}, hground = {0.6, 0.5, 0.3}, ground = {0.2, 0.3, 0.05};
  KtShader s = Background("horizon");
  Arg(s, "sky colour", Colour(sky[0], sky[1], sky[2])), Arg(s, "horizon sky colour", Colour(hsky[0], hsky[1], hsky[2]));
  Arg(s, "horizon ground colour", Colour(hground[0], hground[1], hground[2]));
  Arg(s, "ground colour", Colour(ground[0], ground[1], ground[2]));
  const auto ramp = Ramp(sky, hsky, hground, ground);
  constexpr double kSky = 1.5 / 1024, kHSky = 342.5 / 1024, kHGround = 681.5 / 1024, kGround = 1022.5 / 1024;
  for (double blend : {0.0, 20.0}) {
    SCOPED_TRACE(blend);
    Arg(s, "horizon blend", kv_cell_float(KtFloat(blend)));
    EXPECT_EQ(Render(s), 0u);
    const double w = 0.01 * blend;  // of the half-height
    ExpectPixels(
        [&](KtNat32, KtNat32 y) {
          const double h = 1.0 - 2.0 * (y + 0.5) / kSize;  // half-heights above the line
          double at;
          if (h >= w) at = kHSky + (kSky - kHSky) * (h - w) / (1.1 - w);
          else if (h <= -w) at = kHGround + (kGround - kHGround) * (-h - w) / (1.1 - w);
          else at = kHSky + (kHGround - kHSky) * (w - h) / (2 * w);
          return Sample(ramp, at);
        },
        2, blend == 0 ? std::vector<KtNat32>{kSize / 2 - 1, kSize / 2} : std::vector<KtNat32>{});
  }
}

// The horizon drawn by GL against the engine's ray tracer on the same view
// with no geometry (the traced picture evaluates the shader along each
// pixel's ray). In the view's vertical plane, the two middle columns, they
// agree within 3/255 away from the rows at the horizon line (2/255 but for
// one row near the bottom, measured). Off that plane
// GL's strip, a ramp linear down the window, and the rays' elevations part
// by up to 8/255 at the view's sides (measured): the GL drawing is
// that strip.
TEST_F(GLHorizonTest, AHorizonIsWhatTheRayTracerShowsInTheViewsVerticalPlane) {
  KtShader s = Background("horizon");
  Arg(s, "sky colour", Colour(0.1, 0.3, 0.9)), Arg(s, "horizon sky colour", Colour(0.7, 0.8, 1.0));
  Arg(s, "horizon ground colour", Colour(0.6, 0.5, 0.3)), Arg(s, "ground colour", Colour(0.2, 0.3, 0.05));
  Look({0, 0, 0}, {0, 1, -0.1f}, {0, 0, 1}, KI_VIEW_PROJECTION_PERSPECTIVE, 60);
  KtData threads = kv_cell_word(KI_TYPE_INT32, KtNat32(-2));  // on this thread
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  ASSERT_EQ(KiBackgroundSet(s), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  std::vector<std::array<int, 3>> traced;
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x) traced.push_back(Pixel(x, y));
  EXPECT_EQ(Render(s), 0u);
  // Looking 0.1 down, the line is above the middle: (1 - 0.1 / tan 30 deg) half-heights from the top.
  const double line = kSize / 2.0 * (1 - 0.1 / std::tan(30 * 3.14159265358979 / 180));
  int wrong = 0;
  for (KtNat32 y = 0; y < kSize; ++y) {
    if (std::fabs(y + 0.5 - line) < 2) continue;
    for (KtNat32 x : {kSize / 2 - 1, kSize / 2})
      for (int k = 0; k < 3; ++k)
        if (std::abs(Pixel(x, y)[k] - traced[size_t(y) * kSize + x][k]) > 3 && wrong++ < 6)
          ADD_FAILURE() << x << "," << y << "[" << k << "]: " << Pixel(x, y)[k] << " traced "
                        << traced[size_t(y) * kSize + x][k];
  }
  EXPECT_EQ(wrong, 0);
}

// The shortcuts: straight down shows the ground colour, straight up the
// sky, a parallel view the sky when level; "horizon up" (0, 0, 0) is +z.
TEST_F(GLHorizonTest, StraightUpOrDownAndParallelViewsClearToOneColour) {
  KtShader s = Background("horizon");
  Arg(s, "sky colour", Colour(0.1, 0.3, 0.9)), Arg(s, "ground colour", Colour(0.2, 0.3, 0.05));
  Arg(s, "horizon up", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 0));
  Look({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, KI_VIEW_PROJECTION_PERSPECTIVE, 60);
  EXPECT_EQ(Render(s), 0u);
  ExpectEveryPixel({0.2, 0.3, 0.05});
  Look({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, KI_VIEW_PROJECTION_PERSPECTIVE, 60);
  EXPECT_EQ(Render(s), 0u);
  ExpectEveryPixel({0.1, 0.3, 0.9});
  Look({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4);
  EXPECT_EQ(Render(s), 0u);
  ExpectEveryPixel({0.1, 0.3, 0.9});
  Look({0, 0, 0}, {0, 1, -0.2f}, {0, 0, 1}, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4);
  EXPECT_EQ(Render(s), 0u);
  ExpectEveryPixel({0.2, 0.3, 0.05});
}

// Image backgrounds: sources made here, texel by texel, nearest filtering.
class GLImageBackgroundTest : public GLBackgroundTest {
 protected:
  void SetUp() override {
    GLBackgroundTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Control(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(1));
  }
  void TearDown() override {
    for (KtImage *i : images_) KiImageDestroy(i);
    GLBackgroundTest::TearDown();
  }
  // A w x h image of depth 24 (or 8: grey) whose pixel (x, y) is colour(x, y).
  KtImage *Image(KtNat32 w, KtNat32 h, KtNat32 depth, const std::function<Rgb(KtNat32, KtNat32)> &colour) {
    KtImage *im = KiImageCreate();
    EXPECT_NE(im, nullptr);
    im->Width = w, im->Height = h, im->Depth = depth;
    if (depth == 8) im->Format = KI_IMAGE_KIND_8BIT;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    images_.push_back(im);
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        auto *p = static_cast<unsigned char *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * (depth / 8);
        const Rgb c = colour(x, y);
        for (KtNat32 k = 0; k < depth / 8; ++k) p[k] = KtNat8(Byte(c[k]));
      }
    return im;
  }
  static Rgb Bytes(const KtImage *im, KtNat32 x, KtNat32 y) {
    const auto *p = static_cast<const unsigned char *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * (im->Depth / 8);
    return im->Depth == 8 ? Rgb{p[0] / 255.0, p[0] / 255.0, p[0] / 255.0} : Rgb{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
  }
  std::vector<KtImage *> images_;
};

Rgb Checker(KtNat32 x, KtNat32 y) { return {(x * 8 % 256) / 255.0, (y * 16 % 256) / 255.0, ((x + y) % 2) * 0.8}; }

// "image" repeats at pixel size from the top left: the view repeats
// every 32 x 16 pixels exactly, and away from the edges of the source's
// 4 x 4 blocks (the texture is the source resampled to the view's power
// of two) pixel (x, y) shows source pixel (x mod w, y mod h); for RGB and
// for grey bytes.
TEST_F(GLImageBackgroundTest, AnImageTilesTheViewAtItsPixelSize) {
  for (KtNat32 depth : {24u, 8u}) {
    SCOPED_TRACE(depth);
    KtImage *im = Image(32, 16, depth, [](KtNat32 x, KtNat32 y) { return Checker(x / 4, y / 4); });
    KtShader s = Background("image");
    Arg(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, im));
    EXPECT_EQ(Render(s), 0u);
    int wrong = 0;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        wrong += Pixel(x, y) != Pixel(x % 32, y % 16);
        if (x % 4 == 0 || x % 4 == 3 || y % 4 == 0 || y % 4 == 3) continue;
        const Rgb want = Bytes(im, x % 32, y % 16);
        for (int k = 0; k < 3; ++k) wrong += std::abs(Pixel(x, y)[k] - Byte(want[k])) > 1;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Names from scene data stay under the texture search paths, and no image
// at all is a failure shown as the clear colour.
TEST_F(GLImageBackgroundTest, AnImageNameOutsideTheSearchPathsIsRefused) {
  for (const char *name : {"/etc/hostname", "../../secret.png", "missing.png"}) {
    SCOPED_TRACE(name);
    KtShader s = Background("image");
    Arg(s, "file name", kv_cell_pointer(KI_TYPE_STRING, name));
    EXPECT_TRUE(KI_FAILED(Render(s)));
    ExpectEveryPixel(clear_);
  }
}

// "scaled image" modes from their rules, for a 32 x 16 image (left half
// a, right half b) in a square view: the image's rectangle in the view
// and the border colour outside it.
TEST_F(GLImageBackgroundTest, ScaledImageModesPlaceTheImageByTheirRules) {
  const Rgb a = {0.8, 0.2, 0.1}, b = {0.1, 0.6, 0.9}, border = {0.3, 0.3, 0.0};
  KtImage *halves = Image(32, 16, 24, [&](KtNat32 x, KtNat32) { return x < 16 ? a : b; });
  KtImage *tile = Image(32, 16, 24, Checker);
  struct Case {
    KtEnum mode;
    KtImage *image;
    std::function<Rgb(KtNat32, KtNat32)> want;
  };
  const Case cases[] = {
      {0, halves, [&](KtNat32 x, KtNat32) { return x < 32 ? a : b; }},  // stretched over the view
      {1, halves, [&](KtNat32, KtNat32) { return a; }},                 // fills, keeps its aspect: the left half
      {2, halves, [&](KtNat32 x, KtNat32 y) { return y < 16 || y >= 48 ? border : x < 32 ? a : b; }},  // whole, centred
      {3, halves, [&](KtNat32 x, KtNat32) { return x < 32 ? a : b; }},  // the centred square fills the view
      {4, halves, [&](KtNat32 x, KtNat32) { return x < 32 ? a : b; }},  // fills, cropped and centred
      {5, tile, [&](KtNat32 x, KtNat32 y) { return Bytes(tile, x % 32, y % 16); }},  // repeats at pixel size
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    KtShader s = Background("scaled image");
    Arg(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, c.image));
    Arg(s, "aspect mode", kv_cell_enum(c.mode));
    Arg(s, "border colour", Colour(border[0], border[1], border[2]));
    EXPECT_EQ(Render(s), 0u);
    ExpectPixels(c.want, 1);
  }
}

// A border colour beyond 0..1 shows clamped: by GL's border clamp, or
// (a context without it, its own process) by the frame painted into the
// texture, whose bytes are clamped before they are stored.
TEST_F(GLImageBackgroundTest, AScaledImagesBorderColourIsClampedToBytes) {
  KtImage *im = Image(32, 16, 24, [](KtNat32, KtNat32) { return Rgb{0.1, 0.2, 0.3}; });
  KtShader s = Background("scaled image");
  Arg(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, im));
  Arg(s, "aspect mode", kv_cell_enum(2));
  velum_test::StoreArg(s, "border colour", Colour(2.0, -1.0, 0.5));  // past the setter's range, as stored data may hold it
  EXPECT_EQ(Render(s), 0u);
  for (KtNat32 y : {0u, 8u, 15u, 48u, 63u})
    for (KtNat32 x : {0u, 20u, 63u}) {
      const auto got = Pixel(x, y);
      EXPECT_EQ(got[0], 255) << x << "," << y;
      EXPECT_EQ(got[1], 0) << x << "," << y;
      EXPECT_NEAR(got[2], 127.5, 1) << x << "," << y;
    }
  EXPECT_NEAR(Pixel(20, 32)[2], Byte(0.3), 1) << "the image inside";
}

// A brightness of 2.5: two extra units add the image and the base unit
// modulates it by 0.5; 0.5 halves it on one unit.
TEST_F(GLImageBackgroundTest, ScaledImageBrightnessAboveOneAddsUnits) {
  const Rgb c = {0.2, 0.1, 0.3};
  KtImage *im = Image(16, 16, 24, [&](KtNat32, KtNat32) { return c; });
  for (double brightness : {2.5, 0.5}) {
    SCOPED_TRACE(brightness);
    KtShader s = Background("scaled image");
    Arg(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, im));
    Arg(s, "image brightness", kv_cell_float(KtFloat(brightness)));
    EXPECT_EQ(Render(s), 0u);
    ExpectEveryPixel({Byte(c[0]) / 255.0 * brightness, Byte(c[1]) / 255.0 * brightness, Byte(c[2]) / 255.0 * brightness}, 2);
  }
}

// Environment backgrounds against the shading core's own look-up of the
// same environment along each pixel's direction (from the eye through the
// pixel's centre on the view window). Pixels where the look-up itself
// jumps between neighbours (face edges, the panorama's seam) are left out.
class GLEnvironmentBackgroundTest : public GLImageBackgroundTest {
 protected:
  void TearDown() override {
    KiEnvironmentSet(nullptr);
    if (environment_) KiEnvironmentDestroy(environment_);
    GLImageBackgroundTest::TearDown();
  }
  static void ViewDoubles(KtNat32 kind, double *out, int n) {
    KtData cell{};
    ASSERT_EQ(KiViewGetParameter(KiViewGet(), kind, &cell), 0u);
    for (int i = 0; i < n; ++i)
      out[i] = cell.type == 15 ? static_cast<const KtDouble *>(cell.value.ptr)[i]
                               : double(static_cast<const KtFloat *>(cell.value.ptr)[i]);
  }
  // The core's look-up through pixel (x, y), at fractional pixel coordinates.
  Rgb Lookup(double x, double y) const {
    double eye[3], edges[6], corner[3];
    ViewDoubles(4, eye, 3), ViewDoubles(14, edges, 6), ViewDoubles(15, corner, 3);
    KtFloat d[3], at[3];
    for (int i = 0; i < 3; ++i) {
      d[i] = KtFloat(corner[i] + edges[i] * x / kSize + edges[3 + i] * y / kSize - eye[i]);
      at[i] = KtFloat(eye[i]);
    }
    KtFloat c[3] = {0, 0, 0};
    KiEnvironmentSample(c, environment_, at, d, 0.0);
    return {c[0], c[1], c[2]};
  }
  // The frame against the look-up within tolerance; the pixels compared.
  int ExpectLookups(int tolerance) const {
    int wrong = 0, compared = 0;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        const Rgb want = Lookup(x + 0.5, y + 0.5);
        bool smooth = true;
        for (const auto &[dx, dy] : {std::pair{-1.0, 0.0}, {1.0, 0.0}, {0.0, -1.0}, {0.0, 1.0}}) {
          const Rgb n = Lookup(x + 0.5 + dx, y + 0.5 + dy);
          for (int k = 0; k < 3; ++k) smooth &= std::abs(n[k] - want[k]) < 8 / 255.0;
        }
        if (!smooth) continue;
        ++compared;
        const auto got = Pixel(x, y);
        for (int k = 0; k < 3; ++k)
          if (std::abs(got[k] - Byte(want[k])) > tolerance && wrong++ < 6)
            ADD_FAILURE() << x << "," << y << "[" << k << "]: " << got[k] << " not " << Byte(want[k]);
      }
    EXPECT_EQ(wrong, 0);
    return compared;
  }
  void UseGlobal(KtEnvironment e) {
    ASSERT_NE(e, nullptr);
    environment_ = e;
    ASSERT_EQ(KiEnvironmentSet(e), 0u);
  }
  KtEnvironment environment_ = nullptr;
};

// Six faces, each its own smooth ramp, seen through six views (one per
// face): the face orientations and their order are those of the core.
TEST_F(GLEnvironmentBackgroundTest, ACubeAtInfinityMatchesTheCoresLookUpOnEveryFace) {
  KtImage *faces[6];
  for (int f = 0; f < 6; ++f)
    faces[f] = Image(64, 64, 24, [f](KtNat32 x, KtNat32 y) {
      return Rgb{0.2 + 0.3 * x / 64.0, 0.25 + 0.3 * y / 64.0, 0.1 + 0.15 * f};
    });
  UseGlobal(KiEnvironmentCreateCube(faces));
  Control(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(4));
  KtShader s = Background("environment");
  const std::array<KtFloat, 3> looks[6][2] = {{{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},
                                              {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}}};
  for (const auto &look : {std::array<std::array<KtFloat, 3>, 2>{{{1, 0.2f, 0.1f}, {0, 0, 1}}}}) {
    Look({0, 0, 0}, look[0], look[1], KI_VIEW_PROJECTION_PERSPECTIVE, 40);
    EXPECT_EQ(Render(s), 0u);
    EXPECT_GT(ExpectLookups(2), 2000);
  }
  for (const auto &look : looks) {
    SCOPED_TRACE(testing::Message() << look[0][0] << " " << look[0][1] << " " << look[0][2]);
    Look({0, 0, 0}, look[0], look[1], KI_VIEW_PROJECTION_PERSPECTIVE, 70);
    EXPECT_EQ(Render(s), 0u);
    EXPECT_GT(ExpectLookups(2), 2000);
  }
}

// A black mirror facing the eye with a cube environment: reflection-map
// generation (in the environment's frame) shows at each pixel the core's
// look-up along the view ray reflected off the plane. The mirror is a fine
// grid: GL interpolates the reflection between vertices.
TEST_F(GLEnvironmentBackgroundTest, AMirrorReflectsTheCubeAlongTheReflectedRays) {
  KtImage *faces[6];
  for (int f = 0; f < 6; ++f)
    faces[f] = Image(64, 64, 24, [f](KtNat32 x, KtNat32 y) {
      return Rgb{0.2 + 0.3 * x / 64.0, 0.25 + 0.3 * y / 64.0, 0.1 + 0.15 * f};
    });
  UseGlobal(KiEnvironmentCreateCube(faces));
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  const KtFloat black[3] = {0, 0, 0};
  ASSERT_EQ(KiMaterialSetColour(m, black), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "environment"), 0u);
  // The Amber "environment" reflectance as a pure mirror of the global map.
  KtShader reflectance = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_NE(reflectance, nullptr);
  const char *const factors[] = {"ambient factor", "diffuse factor", "specular factor", "environment factor"};
  for (const char *arg : factors) {
    KtData cell = kv_cell_float(arg == factors[3] ? 1.0f : 0.0f);
    ASSERT_EQ(KiShaderSetArg(reflectance, arg, &cell), 0u) << arg;
  }
  constexpr int kGrid = 24;
  std::vector<KtFloat> at, up;
  std::vector<KtNat32> corners, indices;
  for (int j = 0; j <= kGrid; ++j)
    for (int i = 0; i <= kGrid; ++i)
      at.insert(at.end(), {KtFloat(-4 + 8.0 * i / kGrid), KtFloat(-4 + 8.0 * j / kGrid), 0}), up.insert(up.end(), {0, 0, 1});
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      const KtNat32 v = KtNat32(j * (kGrid + 1) + i);
      corners.push_back(4);
      indices.insert(indices.end(), {v, v + 1, v + kGrid + 2, v + kGrid + 1});
    }
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData cells[2] = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, at.data()), kv_cell_pointer(KI_TYPE_FLOAT_PTR, up.data())};
  KtPrim mirror = KiPrimitiveCreateMesh(KtNat32(corners.size()), nullptr, corners.data(), indices.data(), 2, ids, cells);
  ASSERT_NE(mirror, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(mirror, m), 0u);
  KtPrimRef list = KiPrimitiveReferenceCreate(mirror);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  Control(KI_CONTROL_OPENGL_LIGHTING, kv_cell_enum(2));
  Control(KI_CONTROL_OPENGL_COLOUR_QUALITY, kv_cell_enum(2));
  Look({1, 0.5f, 5}, {0, 0, 0}, {0, 1, 0}, KI_VIEW_PROJECTION_PERSPECTIVE, 50);
  EXPECT_EQ(Render(Background("none")), 0u);
  double eye[3], edges[6], corner[3];
  ViewDoubles(4, eye, 3), ViewDoubles(14, edges, 6), ViewDoubles(15, corner, 3);
  auto reflected = [&](double x, double y) {
    KtFloat d[3], at0[3] = {0, 0, 0}, c[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) d[i] = KtFloat(corner[i] + edges[i] * x / kSize + edges[3 + i] * y / kSize - eye[i]);
    d[2] = -d[2];
    KiEnvironmentSample(c, environment_, at0, d, 0.0);
    return Rgb{c[0], c[1], c[2]};
  };
  int wrong = 0, compared = 0;
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x) {
      const Rgb want = reflected(x + 0.5, y + 0.5);
      bool smooth = true;
      for (const auto &[dx, dy] : {std::pair{-1.0, 0.0}, {1.0, 0.0}, {0.0, -1.0}, {0.0, 1.0}}) {
        const Rgb n = reflected(x + 0.5 + dx, y + 0.5 + dy);
        for (int k = 0; k < 3; ++k) smooth &= std::abs(n[k] - want[k]) < 8 / 255.0;
      }
      if (!smooth) continue;
      ++compared;
      for (int k = 0; k < 3; ++k)
        if (std::abs(Pixel(x, y)[k] - Byte(want[k])) > 3 && wrong++ < 6)
          ADD_FAILURE() << x << "," << y << "[" << k << "]: " << Pixel(x, y)[k] << " not " << Byte(want[k]);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(compared, 2000);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(mirror);
  KiMaterialDestroy(m);
}

// A frame that runs out of memory while the environment's maps are made
// shows the clear colour; the next frame makes them and shows the map (a
// failed build is not kept as a record without a texture).
TEST_F(GLEnvironmentBackgroundTest, AFailedMapBuildIsRetriedAtTheNextFrame) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  KtImage *faces[6];
  for (int f = 0; f < 6; ++f)
    faces[f] = Image(64, 64, 24, [f](KtNat32 x, KtNat32 y) { return Rgb{0.3 + 0.004 * x, 0.3 + 0.004 * y, 0.1 * f}; });
  UseGlobal(KiEnvironmentCreateCube(faces));
  Control(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(4));
  Look({0, 0, 0}, {1, 0.2f, 0.1f}, {0, 0, 1}, KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  std::vector<std::array<int, 3>> reference;
  auto frame = [&] {
    std::vector<std::array<int, 3>> f;
    for (KtNat32 y = 0; y < kSize; y += 4)
      for (KtNat32 x = 0; x < kSize; x += 4) f.push_back(Pixel(x, y));
    return f;
  };
  {
    KtShader s = Background("environment");
    EXPECT_EQ(Render(s), 0u);
    reference = frame();
    ASSERT_NE(Pixel(kSize / 2, kSize / 2), Pixel(0, 0)) << "the map, not one colour";
    ASSERT_EQ(KiOpenGLTerminate(), 0u);
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
  }
  int failed_builds = 0;
  for (uint64_t point = 1; point < 2000; ++point) {
    KtShader s = Background("environment");
    ASSERT_EQ(KiBackgroundSet(s), 0u);
    velum_test::AllocationSweepRun run(point);
    run.Armed([] { return KiOpenGLRender(); });
    if (!run.refused()) break;
    failed_builds += frame() != reference;
    EXPECT_EQ(Render(s), 0u);
    ASSERT_EQ(frame(), reference) << "the frame after refusal " << point;
    // Next point from an empty cache, so that the build runs again.
    ASSERT_EQ(KiOpenGLTerminate(), 0u);
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
  }
  EXPECT_GT(failed_builds, 0) << "some refusal stopped a build";
}

// A cube at a fixed distance is a box about its centre: seen from an eye
// inside it, away from the centre.
TEST_F(GLEnvironmentBackgroundTest, AFixedCubeIsABoxAboutItsCentre) {
  KtImage *faces[6];
  for (int f = 0; f < 6; ++f)
    faces[f] = Image(64, 64, 24, [f](KtNat32 x, KtNat32 y) {
      return Rgb{0.2 + 0.3 * x / 64.0, 0.25 + 0.3 * y / 64.0, 0.1 + 0.15 * f};
    });
  const KtFloat centre[3] = {0.5f, -0.4f, 0.2f};
  UseGlobal(KiEnvironmentCreateFixedCube(faces, centre, 6.0));
  Control(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(4));
  KtShader s = Background("environment");
  Look({0, 0, 0}, {1, 0.3f, 0.2f}, {0, 0, 1}, KI_VIEW_PROJECTION_PERSPECTIVE, 60);
  EXPECT_EQ(Render(s), 0u);
  EXPECT_GT(ExpectLookups(3), 1500);
}

// A latitude-longitude map drawn by the panorama program.
TEST_F(GLEnvironmentBackgroundTest, APanoramaMatchesTheCoresLookUp) {
  KtImage *map = Image(128, 64, 24, [](KtNat32 x, KtNat32 y) {
    return Rgb{0.2 + 0.5 * x / 128.0, 0.2 + 0.5 * y / 64.0, 0.6 - 0.3 * x / 128.0};
  });
  UseGlobal(KiEnvironmentCreateLatitudeLongitude(map));
  Control(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(4));
  KtShader s = Background("environment");
  for (const auto &look : {std::array<KtFloat, 3>{1, 0.3f, 0.2f}, {-0.5f, -1, -0.4f}}) {
    Look({0, 0, 0}, look, {0, 0, 1}, KI_VIEW_PROJECTION_PERSPECTIVE, 70);
    EXPECT_EQ(Render(s), 0u);
    EXPECT_GT(ExpectLookups(3), 2000);
  }
}

// A sphere map shows one flat colour: the map's texture at (0, 0), where
// linear filtering with repeat takes the mean of its four corner texels.
TEST_F(GLEnvironmentBackgroundTest, ASphereMapShowsOneFlatTexel) {
  KtImage *map = Image(32, 32, 24, [](KtNat32 x, KtNat32 y) { return Rgb{x / 40.0, y / 40.0, 0.5}; });
  UseGlobal(KiEnvironmentCreateSphere(map));
  KtImage *made[6] = {};
  ASSERT_EQ(KvEnvironmentCreateImages(environment_, 32, 32, made), 0u);
  ASSERT_NE(made[0], nullptr);
  const KtNat32 n = made[0]->Width - 1;
  Rgb mean{};
  for (const auto &[x, y] : {std::pair{0u, 0u}, {n, 0u}, {0u, n}, {n, n}}) {
    const Rgb c = Bytes(made[0], x, y);
    for (int k = 0; k < 3; ++k) mean[k] += c[k] / 4;
  }
  for (KtImage *im : made)
    if (im) KiImageDestroy(im);
  Control(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(4));
  EXPECT_EQ(Render(Background("environment")), 0u);
  ExpectEveryPixel(mean, 1);
  EXPECT_NE(Pixel(0, 0), (std::array<int, 3>{Byte(clear_[0]), Byte(clear_[1]), Byte(clear_[2])})) << "drawn, not cleared";
}

// A latitude-longitude map on a sphere of radius 3 about a centre the eye
// is away from: the fixed-panorama program traces the view rays to it.
TEST_F(GLEnvironmentBackgroundTest, AFixedPanoramaMatchesTheCoresLookUpFromTheEye) {
  KtImage *map = Image(128, 64, 24, [](KtNat32 x, KtNat32 y) {
    return Rgb{0.2 + 0.5 * x / 128.0, 0.2 + 0.5 * y / 64.0, 0.6 - 0.3 * x / 128.0};
  });
  const KtFloat centre[3] = {0.5f, -0.4f, 0.2f};
  UseGlobal(KiEnvironmentCreateFixedLatitudeLongitude(map, centre, 6.0));
  Control(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(4));
  KtShader s = Background("environment");
  Look({0, 0, 0}, {1, 0.3f, 0.2f}, {0, 0, 1}, KI_VIEW_PROJECTION_PERSPECTIVE, 70);
  EXPECT_EQ(Render(s), 0u);
  EXPECT_GT(ExpectLookups(3), 2000);
}

// No global environment: the clear colour, and no failure.
TEST_F(GLEnvironmentBackgroundTest, NoEnvironmentShowsTheClearColour) {
  KtShader s = Background("environment");
  EXPECT_EQ(Render(s), 0u);
  ExpectEveryPixel(clear_);
}

// A background whose colour is its pixel position in the bake: red the
// column / 512, green the row / 256.
KtStatus PositionBackground(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Cb[0] = KtFloat(g->xp) / 512.0f, g->Cb[1] = KtFloat(g->yp) / 256.0f, g->Cb[2] = 0;
  return 0;
}

// Any other background is baked once: "wrapped x resolution" 300 and "y"
// 100 under the default maximum of 256 bake 256 x 128 texels (each column
// of the 64-pixel view spans four, each row two); one the core refuses
// to bake gives 256 and the clear colour.
TEST_F(GLBackgroundTest, OtherBackgroundsAreBakedAtPowersOfTwo) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, "test position", {0x7000000u},
                                          {{"wrapped x resolution", kv_cell_word(KI_TYPE_NAT32, 300)},
                                           {"wrapped y resolution", kv_cell_word(KI_TYPE_NAT32, 100)}},
                                          PositionBackground),
            0u);
  KtShader s = Background("test position");
  const KtNat32 evaluable = 1, refused = 2;
  ASSERT_EQ(KvShaderSetFlags(s, 0, &evaluable), 0u);
  EXPECT_EQ(Render(s), 0u);
  for (KtNat32 x = 0; x < kSize; x += 7) EXPECT_NEAR(Pixel(x, 20)[0], (4.0 * x + 1.5) / 512 * 255, 1.5) << x;
  for (KtNat32 y = 0; y + 8 < kSize; y += 9)
    EXPECT_NEAR(std::abs(Pixel(5, y + 8)[1] - Pixel(5, y)[1]), 16.0 / 256 * 255, 1.5) << y;
  KtShader other = Background("test position");
  ASSERT_EQ(KvShaderSetFlags(other, 0, &refused), 0u);
  EXPECT_EQ(Render(other), 0u) << "256 counts as success";
  ExpectEveryPixel(clear_);
}

// A background that is a smooth function of the screen position it is
// shaded at (the bake's and the traced pixels' normalised x and y), and
// one of a constant colour.
KtStatus ScreenBackground(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtFloat x = std::bit_cast<KtFloat>(g->xi), y = std::bit_cast<KtFloat>(g->yi);
  g->Cb[0] = 0.2f + 0.3f * x, g->Cb[1] = 0.7f - 0.3f * y, g->Cb[2] = 0.1f + 0.2f * x * y;
  return 0;
}
KtStatus ConstantBackground(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Cb[0] = 0.9f, g->Cb[1] = 0.1f, g->Cb[2] = 0.6f;
  return 0;
}

// "mixed" is baked when its children are: a reset gives it the children's
// flag word 0, and the bake takes word 1 (a colour of the screen position
// alone). Over two such children the GL picture is the ray tracer's
// within 1/255, pixel for pixel; with a child that needs more than the
// screen position ("horizon", 3: the ray's direction) the mixed one has 3,
// is not baked, and GL shows the clear colour.
TEST_F(GLBackgroundTest, AMixedBackgroundOfBakeableChildrenIsTheRayTracersPicture) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, "test screen", {0x7000000u}, {}, ScreenBackground),
            0u);
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, "test constant", {0x7000000u}, {},
                                          ConstantBackground),
            0u);
  for (const char *name : {"test screen", "test constant"})  // the background class, as "mixed" asks of its children
    ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_BACKGROUND, name), 6), 0u);
  const KtNat32 screen_only = 1;
  KtShader base = Background("test screen"), over = Background("test constant");
  ASSERT_TRUE(base && over);
  ASSERT_EQ(KvShaderSetFlags(base, 0, &screen_only), 0u);
  ASSERT_EQ(KvShaderSetFlags(over, 0, &screen_only), 0u);
  KtShader mixed = Background("mixed");
  Arg(mixed, "base shader", ShaderCell(base));
  Arg(mixed, "mixed shader", ShaderCell(over));
  Arg(mixed, "mixing ratio", kv_cell_float(0.3f));
  ASSERT_EQ(KiShaderReset(mixed), 0u);
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(mixed, 0, &word), 0u);
  EXPECT_EQ(word, 1u) << "the children's word";

  KtData threads = kv_cell_word(KI_TYPE_INT32, KtNat32(-2));  // on this thread
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  ASSERT_EQ(KiBackgroundSet(mixed), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  std::vector<std::array<int, 3>> traced;
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x) traced.push_back(Pixel(x, y));
  // The traced picture is the mix of the children's colours (not the clear colour, not black).
  const auto &corner = traced[0];
  EXPECT_NEAR(corner[0], Byte(0.7 * 0.2 + 0.3 * 0.9), 8);
  EXPECT_NEAR(corner[1], Byte(0.3 * 0.1 + 0.7 * (0.7 - 0.3 * 0.0)), 16);
  EXPECT_EQ(Render(mixed), 0u);
  ExpectPixels([&](KtNat32 x, KtNat32 y) {
    const auto &t = traced[size_t(y) * kSize + x];
    return Rgb{t[0] / 255.0, t[1] / 255.0, t[2] / 255.0};
  }, 1);

  KtShader horizon = Background("horizon");
  KtShader with_horizon = Background("mixed");
  Arg(with_horizon, "mixed shader", ShaderCell(horizon));
  ASSERT_EQ(KiShaderReset(with_horizon), 0u);
  ASSERT_EQ(KiShaderGetFlags(with_horizon, 0, &word), 0u);
  EXPECT_EQ(word, 3u);
  EXPECT_EQ(Render(with_horizon), 0u);
  ExpectEveryPixel(clear_);
}

// The three panorama programs as the renderer builds them (the shared
// look-up in front of each fragment text) are valid GLSL.
TEST(GLBackgroundTexts, ThePanoramaProgramsCompile) {
  auto read = [](const char *name) {
    std::ifstream in(std::string(VELUM_OPENGL_BACKGROUNDS) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
  };
  const std::string lookup = read("panorama_lookup.glsl");
  const std::pair<const char *, const char *> programs[] = {{"panorama_vert.glsl", "panorama_frag.glsl"},
                                                            {"panorama_fixed_vert.glsl", "panorama_fixed_frag.glsl"},
                                                            {"panorama_fixed_vert.glsl", "panorama_hemisphere_frag.glsl"}};
  for (const auto &[vertex, fragment] : programs) {
    for (const auto &[stage, text] : {std::pair{"vert", read(vertex)}, {"frag", lookup + read(fragment)}}) {
      const std::string path = testing::TempDir() + "/background_program." + stage;
      std::ofstream(path) << "#version 110\n" << text;
      EXPECT_EQ(std::system(("glslangValidator '" + path + "' >/dev/null").c_str()), 0) << fragment << " " << stage;
      std::remove(path.c_str());
    }
  }
}

}  // namespace gl_backgrounds
