// The Amber compound backgrounds: "ray cube" runs the sub-shader its ray
// kind chooses (a table of kinds); "two planes" projects a ray's meeting
// with its front or back plane through the current view, checked against
// the view's own pixel rays (an eye ray sees its own pixel, plus 0.06 of
// a pixel; the opposite ray sees the mirrored position on the back
// plane), with the extrapolation modes as closed forms of the unclamped
// position; and the two naming each other stop with diagnostic 1491.
//
// A probe background stands in for a picture: its "Cb" is the image
// position the plane handed it (xi, yi) and the pixel (xp, yp) it got.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "support/stored_args.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kViewWidth = 64, kViewHeight = 48;

KtStatus Probe(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  g.Cb[0] = std::bit_cast<KtFloat>(g.xi), g.Cb[1] = std::bit_cast<KtFloat>(g.yi);
  g.Cb[2] = KtFloat(g.xp) + KtFloat(g.yp) / 65536;  // both, for the restore test
  return KI_STATUS_OK;
}

class AmberBackgroundsTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, "amber probe", {0x5060300u}, {}, Probe), 0u);
    ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_BACKGROUND, "amber probe"), 6), 0u);
    Look(KI_VIEW_PROJECTION_PERSPECTIVE);
  }
  void TearDown() override {
    for (KtShader s : shaders_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  static void Look(KtEnum projection) {
    const KtFloat from[3] = {1, 2, 3}, to[3] = {4, 6, 3}, up[3] = {0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, projection, 50), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), kViewWidth, kViewHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(KiViewGet(), 0.1, 100), 0u);
  }
  KtShader Make(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  KtShader Plain(float r, float gr, float b) {
    KtShader s = Make("plain");
    KtData c = kv_cell_triple(KI_TYPE_COLOUR, r, gr, b);
    EXPECT_EQ(KiShaderSetArg(s, "colour", &c), 0u);
    return s;
  }
  static void Sub(KtShader s, const char *arg, KtShader sub) {
    KtData cell = kv_cell_pointer(KI_TYPE_SHADER, sub);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  static void Mode(KtShader s, const char *arg, KtNat32 mode) {
    KtData cell = kv_cell_enum(mode);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  // "Cb" of the shader for a ray; "Cb" marked beforehand.
  std::vector<float> Shade(KtShader s, const float O[3], const float D[3]) {
    for (int i = 0; i < 3; ++i) g->E[i] = O[i], g->unitI[i] = g->I[i] = D[i], g->Cb[i] = -1;
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
    return {g->Cb[0], g->Cb[1], g->Cb[2]};
  }
  KtShaderGlobals *g = nullptr;
  std::vector<KtShader> shaders_;
};

// ---- ray cube ----

TEST_F(AmberBackgroundsTest, RayCubeRunsTheSubShaderOfTheRayKind) {
  KtShader primary = Plain(1, 0, 0), secondary = Plain(0, 1, 0), reflected = Plain(0, 0, 1), refracted = Plain(1, 1, 0);
  struct Case {
    bool with_reflected, with_refracted;
    KtInt32 kind;
    std::vector<float> colour;
  };
  const std::vector<float> red = {1, 0, 0}, green = {0, 1, 0}, blue = {0, 0, 1}, yellow = {1, 1, 0};
  const Case cases[] = {
      {true, true, 5, red},    {true, true, 0, red},       {true, true, 1, blue},      {false, true, 1, green},
      {true, true, 2, yellow}, {true, true, 3, yellow},    {true, false, 2, green},    {true, false, 3, green},
      {true, true, 4, green},  {true, true, -1, green},    {true, true, 9, green},
  };
  const float O[3] = {0, 0, 0}, D[3] = {0, 0, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.with_reflected << c.with_refracted);
    KtShader cube = Make("ray cube");
    Sub(cube, "primary shader", primary);
    Sub(cube, "secondary shader", secondary);
    if (c.with_reflected) Sub(cube, "reflected shader", reflected);
    if (c.with_refracted) Sub(cube, "refracted shader", refracted);
    g->sample_type = c.kind;
    EXPECT_EQ(Shade(cube, O, D), c.colour);
  }
  // An image sample with only a secondary shader: black.
  KtShader cube = Make("ray cube");
  Sub(cube, "secondary shader", secondary);
  g->sample_type = 5;
  EXPECT_EQ(Shade(cube, O, D), (std::vector<float>{0, 0, 0}));
  // Without a primary shader the tone bits read a word of 0: bit 4 and 16.
  EXPECT_EQ(KvShaderGetData(cube)->flags[4] & (2u | 4u | 16u), 4u | 16u);
}

// ---- two planes ----

// Eye rays through pixel centres meet the front plane where the view
// projects them back to their own pixel, 0.06 pixel on; the opposite ray
// meets the back plane at the same place mirrored in y (perspective) or
// in x (orthographic). The position globals are put back.
TEST_F(AmberBackgroundsTest, PlanesProjectRaysBackToTheirPixels) {
  for (KtEnum projection : {KI_VIEW_PROJECTION_PERSPECTIVE, KI_VIEW_PROJECTION_ORTHOGRAPHIC}) {
    SCOPED_TRACE(projection);
    Look(projection);
    KtShader planes = Make("two planes");
    Sub(planes, "front shader", Make("amber probe"));
    Sub(planes, "back shader", Make("amber probe"));
    ASSERT_EQ(KiShaderPrerender(planes), 0u);
    for (KtInt32 px : {0, 7, 31, 63})
      for (KtInt32 py : {0, 20, 47}) {
        SCOPED_TRACE(testing::Message() << px << " " << py);
        const KtInt32 pixel[2] = {px, py};
        KtPoint O;
        KtVector D;
        ASSERT_EQ(KiViewProjectImageToWorld(pixel, O, D), 0u);
        KtHPoint screen;
        const KtPoint ahead = {O[0] + 10 * D[0], O[1] + 10 * D[1], O[2] + 10 * D[2]};
        ASSERT_EQ(KiViewProjectWorldToScreen(ahead, screen), 0u);
        const double x = screen[0] / screen[3] + 0.06 / kViewWidth, y = screen[1] / screen[3] + 0.06 / kViewHeight;
        EXPECT_NEAR(x, (px + 0.5 + 0.06) / kViewWidth, 1.0 / kViewWidth) << "the view's own image position";
        g->xi = g->yi = 77u, g->xp = g->yp = 5;
        const std::vector<float> front = Shade(planes, O, D);
        EXPECT_NEAR(front[0], x, 1e-4);
        EXPECT_NEAR(front[1], y, 1e-4);
        EXPECT_EQ(front[2], std::trunc(front[0] * KtFloat(kViewWidth)) + std::trunc(front[1] * KtFloat(kViewHeight)) / 65536) << "xp, yp";
        EXPECT_EQ(g->xi, 77u);
        EXPECT_EQ(g->xp, 5);
        const KtVector back_dir = {-D[0], -D[1], -D[2]};
        const std::vector<float> back = Shade(planes, O, back_dir);
        if (projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
          EXPECT_NEAR(back[0], x, 1e-4);
          EXPECT_NEAR(back[1], 1 - (y - 0.06 / kViewHeight) + 0.06 / kViewHeight, 1e-4) << "mirrored in y";
        } else {
          EXPECT_NEAR(back[0], 1 - (x - 0.06 / kViewWidth) + 0.06 / kViewWidth, 1e-4) << "mirrored in x";
        }
      }
  }
}

// A ray from the eye far to the side: its unclamped position (mode none)
// lies outside [0, 1]; tile is its fraction, smear its clamp.
TEST_F(AmberBackgroundsTest, PositionsOutsideTheImageAreTiledSmearedOrLeft) {
  KtShader planes = Make("two planes");
  Sub(planes, "front shader", Make("amber probe"));
  Mode(planes, "front extrapolation", 2);
  const KtFloat from[3] = {1, 2, 3};
  const float D[3] = {0.8f, 0.6f * 0.2f, 0.5f};  // ahead, far off to one side and up
  float n = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  const float U[3] = {D[0] / n, D[1] / n, D[2] / n};
  const std::vector<float> none = Shade(planes, from, U);
  ASSERT_TRUE(none[0] < 0 || none[0] > 1 || none[1] < 0 || none[1] > 1) << none[0] << " " << none[1];
  Mode(planes, "front extrapolation", 0);
  const std::vector<float> tile = Shade(planes, from, U);
  Mode(planes, "front extrapolation", 1);
  const std::vector<float> smear = Shade(planes, from, U);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(tile[i], none[i] - std::floor(none[i])) << i;
    EXPECT_FLOAT_EQ(smear[i], std::fmin(1.0f, std::fmax(0.0f, none[i]))) << i;
  }
  // A plane without a shader: black, whatever the other holds.
  const float back[3] = {-U[0], -U[1], -U[2]};
  EXPECT_EQ(Shade(planes, from, back), (std::vector<float>{0, 0, 0}));
}

// "distance" beyond the far clipping distance moves both planes; a ray
// from a point off the eye then meets the front plane elsewhere. Two
// instances keep their own distance, whatever ran last.
TEST_F(AmberBackgroundsTest, EachInstanceKeepsItsOwnDistance) {
  KtShader near_planes = Make("two planes"), far_planes = Make("two planes");
  Sub(near_planes, "front shader", Make("amber probe"));
  Sub(far_planes, "front shader", Make("amber probe"));
  KtData d = kv_cell_float(1000);
  ASSERT_EQ(KiShaderSetArg(far_planes, "distance", &d), 0u);
  ASSERT_EQ(KiShaderPrerender(near_planes), 0u);
  ASSERT_EQ(KiShaderPrerender(far_planes), 0u);
  // Viewing direction (3, 4, 0)/5 from (1, 2, 3); a ray along it from a
  // point 5 to the side: on a plane at distance L it lies 5 off the axis.
  const float O[3] = {1 + 4, 2 - 3, 3}, D[3] = {0.6f, 0.8f, 0};
  const std::vector<float> a = Shade(near_planes, O, D), b = Shade(far_planes, O, D), a2 = Shade(near_planes, O, D);
  EXPECT_EQ(a, a2);
  EXPECT_GT(std::fabs(a[0] - 0.5f), 5 * std::fabs(b[0] - 0.5f)) << "ten times as far: a tenth as far from the middle";
}

// The first release named the modes as strings (cells 6 and 7): "smear"
// and "none" become 1 and 2, anything else or nothing tile (0).
TEST_F(AmberBackgroundsTest, TheAdaptorMapsTheOldModeStrings) {
  KtData out[2] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr), kv_cell_nat32(0x5060300u)};
  ASSERT_EQ(KiShaderGetEntry(Make("two planes"), KI_SHADER_ENTRY_ADAPTOR, out), 0u);
  auto adaptor = reinterpret_cast<KtShaderEntryFunc>(out[0].value.func);
  ASSERT_NE(adaptor, nullptr);
  const struct {
    const char *back, *front;
    KtNat32 back_mode, front_mode;
  } cases[] = {{"smear", "none", 1, 2}, {"tile", "smeared", 0, 0}, {nullptr, "Smear", 0, 0}, {"none", nullptr, 2, 0}};
  for (const auto &c : cases) {
    std::vector<KtData> args(9);
    if (c.back) args[6] = kv_cell_string(c.back);
    if (c.front) args[7] = kv_cell_string(c.front);
    args[0].value.n32 = args[1].value.n32 = 9;
    KtShaderData d{};
    d.arg_count = KtNat32(args.size());
    d.args = args.data();
    EXPECT_EQ(adaptor(&d), 0u);
    EXPECT_EQ(args[0].value.n32, c.back_mode) << (c.back ? c.back : "null");
    EXPECT_EQ(args[1].value.n32, c.front_mode) << (c.front ? c.front : "null");
  }
}

// "two planes" and "ray cube" naming each other (stored data: the setter
// refuses the link that closes the cycle) stop at 16 deep with 1491.
TEST_F(AmberBackgroundsTest, ACycleThroughARayCubeStopsWith1491) {
  KtShader cube = Make("ray cube"), planes = Make("two planes");
  Sub(planes, "front shader", cube);
  KtData closing = kv_cell_pointer(KI_TYPE_SHADER, planes);
  EXPECT_NE(KiShaderSetArg(cube, "primary shader", &closing), 0u) << "the setter refuses a cycle";
  velum_test::StoreArg(cube, "primary shader", closing);
  velum_test::DiagnosticRecorder seen;
  g->sample_type = 5;
  const float O[3] = {1, 2, 3}, D[3] = {0.6f, 0.8f, 0};
  EXPECT_EQ(Shade(planes, O, D), (std::vector<float>{0, 0, 0}));
  EXPECT_FALSE(seen.With(1491).empty());
}

}  // namespace

namespace {

namespace pov = velum_test::povray;

// A ball under a point light seen through the full ray tracer, behind it a
// "two planes" whose front is the probe (the picture is the image
// positions it hands on) and in front the "fog light" glowing around the
// lamp: one worker and eight give the same picture, byte for byte, each
// render thread prerendering its own view and counting its own use.
class AmberRenderTest : public velum_test::WholeEngineTest {};

TEST_F(AmberRenderTest, PlanesAndFogGiveOnePictureOnOneAndEightThreads) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, "amber probe", {0x5060300u}, {}, Probe), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_BACKGROUND, "amber probe"), 6), 0u);
  pov::MatteScene scene;
  const float grey[3] = {0.6f, 0.6f, 0.6f}, lamp[3] = {1.2f, 0.8f, 1.5f}, low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
  ASSERT_EQ(scene.Add(pov::Sphere(0, 0, 0, 0.6f, 24, 12), grey), 0u);
  ASSERT_EQ(scene.Light(lamp, 1, 0x10000u, low, high), 0u);  // the default components
  const pov::Camera camera{{0, 0, 4}, {0, 0, 0}, 45, 48, 36};
  ASSERT_EQ(scene.View(camera), 0u);
  KtShader light = KiLightListGet()->shader;
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiShaderSetArg(light, "scattering", &on), 0u);
  KtShader planes = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "two planes");
  KtShader probe = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "amber probe");
  KtShader fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog light");
  ASSERT_TRUE(planes && probe && fog);
  KtData sub = kv_cell_pointer(KI_TYPE_SHADER, probe);
  ASSERT_EQ(KiShaderSetArg(planes, "front shader", &sub), 0u);
  KtData rho = kv_cell_float(0.2f);
  ASSERT_EQ(KiShaderSetArg(fog, "fog density", &rho), 0u);
  ASSERT_EQ(KiBackgroundSet(planes), 0u);
  ASSERT_EQ(KiForegroundSet(fog), 0u);
  pov::Picture one, eight;
  ASSERT_EQ(pov::RenderFullTracer(camera, 1, &one), 0u);
  ASSERT_EQ(pov::RenderFullTracer(camera, 8, &eight), 0u);
  EXPECT_TRUE(one.rgb == eight.rgb);
  // The background is the image positions: red grows across the picture.
  const auto red = [&](unsigned x, unsigned y) { return int(one.rgb[(size_t(y) * camera.width + x) * 3]); };
  EXPECT_LT(red(1, 1), red(camera.width - 2, 1));
  KiForegroundSet(nullptr);
  pov::Picture clear;
  ASSERT_EQ(pov::RenderFullTracer(camera, 1, &clear), 0u);
  long glow = 0;
  for (size_t i = 0; i < clear.rgb.size(); ++i) glow += one.rgb[i] - clear.rgb[i];
  EXPECT_GT(glow, 0) << "the fog glows about the lamp";
  KiBackgroundSet(nullptr);
  KiShaderDestroy(fog);
  KiShaderDestroy(planes);
  KiShaderDestroy(probe);
}

}  // namespace
