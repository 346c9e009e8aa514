// The contour, mosaic, pencil, colour-wash and lines-and-fill styles:
// their settings by index, types and defaults; the NPR controls, shaders
// and post-process lists each style asks for, worked from the stated
// formulas on a view or model of known size; the edge material, the
// scene's materials and the controls given back after a render, also when
// a set-up fails part-way; pixel rules pinned on hand-made buffers; and
// the pictures: the pencils' strokes against the hidden-line renderer's
// visible lines, the rough pencil over white without a background, the
// contour and the lines and fill inside the A-buffer's coverage, the
// mosaic's tiles uniform and as many as the grid's cells. Each picture is
// written as a PNG and read back by PIL and pngcheck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/npr_ids.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ids.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/sketch.h"
#include "ki/standard_renderer_ids.h"
#include "render/scanline/scene_fixture.h"
#include "render/sketch/styles/contour.h"
#include "render/sketch/styles/mosaic.h"
#include "render/sketch/styles/pencil_styles.h"
#include "render/sketch/styles/wash_fill.h"
#include "sketch_checks.h"
#include "sketch_png.h"
#include "system/kit/cells.h"

namespace {

using scanline_test::Ground;
using scanline_test::Sphere;

using sketch_test::ControlCell;
using sketch_test::NPREdgeMaterial;
using sketch_test::ShaderName;
float ControlFloat(KtNat32 id) { return ControlCell(id).value.f32; }
bool ControlOn(KtNat32 id) { return ControlCell(id).value.boolean != KI_FALSE; }

// Settings by index: the type a get answers, the default's value words, a
// set copying the value words whatever the cell's type, 2 past the table.
TEST(StyleArgs, TypesDefaultsAndRefusals) {
  using P = std::pair<KtNat32, std::vector<float>>;
  const P black = {KI_TYPE_COLOUR, {0, 0, 0}}, grey = {KI_TYPE_COLOUR, {0.4f, 0.4f, 0.4f}};
  auto f = [](float v) { return P{KI_TYPE_FLOAT, {v}}; };
  const P on = {KI_TYPE_BOOLEAN, {}}, off = {KI_TYPE_BOOLEAN, {0}};
  struct Case {
    const char *name;
    KiSketchStyle *(*make)();
    std::vector<P> params;
    int renders, shadows;
  } cases[] = {
      {"mosaic", KiSketchStyleCreateMosaic, {black, f(1.5f), f(0.25f), f(0.5f), off, f(0)}, 2, 0},
      {"hand drawn", KiSketchStyleCreateHandDrawn, {f(1), black, f(0.2f), f(0.5f), f(1)}, 2, 0},
      {"soft pencil", KiSketchStyleCreateSoftPencil, {f(3), grey, f(0.5f), f(0.5f), f(0.5f)}, 2, 0},
      {"rough pencil", KiSketchStyleCreateRoughPencil, {f(0.3f), black, f(0.5f), f(0.5f), f(0.5f)}, 4, 0},
      {"colour wash", KiSketchStyleCreateColourWash, {f(1), grey, f(0.4f), f(0.5f)}, 3, 1},
  };
  for (const Case &c : cases) {
    KiSketchStyle *s = c.make();
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(kv_sk_style(s)->NumberOfRenders(), c.renders) << c.name;
    EXPECT_EQ(kv_sk_style(s)->RequireShadows(), c.shadows) << c.name;
    for (KtNat32 i = 0; i < c.params.size(); ++i) {
      KtData out{};
      ASSERT_EQ(KiSketchStyleGetArg(s, i, &out), 0u) << c.name << i;
      EXPECT_EQ(out.type, c.params[i].first) << c.name << i;
      if (out.type == KI_TYPE_BOOLEAN) {
        EXPECT_EQ(out.value.boolean != KI_FALSE, c.params[i].second.empty()) << c.name << i;
      } else {
        for (size_t k = 0; k < c.params[i].second.size(); ++k) EXPECT_EQ(out.value.f[k], c.params[i].second[k]) << c.name << i;
      }
      KtData in = kv_cell_triple(KI_TYPE_INT32, 0.25f + KtFloat(i), 2, 3);  // the type is not looked at
      ASSERT_EQ(KiSketchStyleSetArg(s, i, &in), 0u);
      ASSERT_EQ(KiSketchStyleGetArg(s, i, &out), 0u);
      EXPECT_EQ(out.type, c.params[i].first);
      EXPECT_EQ(out.value.f[0], 0.25f + KtFloat(i));
    }
    KtData cell{};
    const KtNat32 past = KtNat32(c.params.size());
    EXPECT_EQ(KiSketchStyleSetArg(s, past, &cell), 2u) << c.name;
    EXPECT_EQ(KiSketchStyleGetArg(s, past, &cell), 2u) << c.name;
    KiSketchStyleDestroy(s);
  }
}

// Lines and colour fill: indices 1 to 20 (15 and 19 both the line width),
// 0 and past 20 not supported, a null cell refused.
TEST(StyleArgs, LinesAndFillByIndex) {
  KiSketchStyle *s = KiSketchStyleCreateLinesColourFill();
  ASSERT_NE(s, nullptr);
  const std::vector<std::pair<KtNat32, float>> defaults = {
      {0, 0},  {KI_TYPE_FLOAT, 10},     {KI_TYPE_FLOAT, 1.2f},  {KI_TYPE_FLOAT, 8},   {KI_TYPE_FLOAT, -45},
      {KI_TYPE_BOOLEAN, 1},             {KI_TYPE_FLOAT, 0.2f},  {KI_TYPE_FLOAT, 18},  {KI_TYPE_FLOAT, 0.8f},
      {KI_TYPE_BOOLEAN, 1},             {KI_TYPE_BOOLEAN, 0},   {KI_TYPE_FLOAT, 1},   {KI_TYPE_FLOAT, 1},
      {KI_TYPE_FLOAT, 0.4f},            {KI_TYPE_FLOAT, 1},     {KI_TYPE_FLOAT, 1},   {KI_TYPE_BOOLEAN, 1},
      {KI_TYPE_BOOLEAN, 0},             {KI_TYPE_FLOAT, 1},     {KI_TYPE_FLOAT, 1},   {KI_TYPE_COLOUR, 0}};
  for (KtNat32 i = 1; i <= 20; ++i) {
    KtData out{};
    ASSERT_EQ(KiSketchStyleGetArg(s, i, &out), 0u) << i;
    EXPECT_EQ(out.type, defaults[i].first) << i;
    if (out.type == KI_TYPE_BOOLEAN) {
      EXPECT_EQ(out.value.boolean != KI_FALSE, defaults[i].second != 0) << i;
    } else {
      EXPECT_EQ(out.value.f[0], defaults[i].second) << i;
    }
  }
  KtData w = kv_cell_float(2.5f), out{};
  ASSERT_EQ(KiSketchStyleSetArg(s, 19, &w), 0u);
  ASSERT_EQ(KiSketchStyleGetArg(s, 15, &out), 0u);
  EXPECT_EQ(out.value.f32, 2.5f);
  EXPECT_EQ(static_cast<KcLinesColourFill *>(kv_sk_style(s))->GetLineWidth(), 2.5f);
  for (KtNat32 bad : {0u, 21u, 1000u}) {
    EXPECT_EQ(KiSketchStyleGetArg(s, bad, &out), KI_STATUS_NOT_SUPPORTED) << bad;
    EXPECT_EQ(KiSketchStyleSetArg(s, bad, &out), KI_STATUS_NOT_SUPPORTED) << bad;
  }
  EXPECT_EQ(KiSketchStyleSetArg(s, 3, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiSketchStyleGetArg(s, 3, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sk_style(s)->NumberOfRenders(), 3);
  EXPECT_EQ(kv_sk_style(s)->RequireShadows(), 1);
  KiSketchStyleDestroy(s);
}

// The wash colours from the average colour through HSV: grey (0.5, 0.5,
// 0.5) with wash 0.5 gives (0.75, ...) under (0.8, ...); pure red gives hue
// 0, saturation 0.55, value 0.95 under saturation 0.11.
TEST(StyleArgs, WashColoursFromTheAverageColour) {
  float bg[3], clouds[3];
  const float grey[3] = {0.5f, 0.5f, 0.5f}, red[3] = {1, 0, 0};
  KcColourWash::WashColours(grey, 0.5f, bg, clouds);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(bg[k], 0.75, 1e-6);
    EXPECT_NEAR(clouds[k], 0.8, 1e-6);
  }
  KcColourWash::WashColours(red, 0.5f, bg, clouds);
  // HSV (0, s, v) is (v, v (1 - s), v (1 - s)).
  EXPECT_NEAR(bg[0], 0.95, 1e-6);
  EXPECT_NEAR(bg[1], 0.95 * 0.45, 1e-6);
  EXPECT_NEAR(bg[2], 0.95 * 0.45, 1e-6);
  EXPECT_NEAR(clouds[0], 0.95, 1e-6);
  EXPECT_NEAR(clouds[1], 0.95 * 0.89, 1e-6);
  EXPECT_NEAR(clouds[2], 0.95 * 0.89, 1e-6);
}

// n = 5 x line count truncated, negative as 0; n + 2 renders.
TEST(StyleArgs, RoughPencilPassesFollowTheLineCount) {
  const std::pair<float, int> cases[] = {{0.5f, 4}, {0, 2}, {-0.7f, 2}, {0.19f, 2}, {1, 7}, {NAN, 2}};
  for (auto [count, renders] : cases) {
    KcRoughSketch s;
    KtData c = kv_cell_float(count);
    s.ParamSetData(2, &c);
    EXPECT_EQ(s.NumberOfRenders(), renders) << count;
  }
}

class StyleTest : public scanline_test::SceneTest {
 protected:
  static constexpr KtNat32 kSize = 128;
  void TearDown() override {
    KiScreenBufferSet(nullptr);
    for (KtScreenBuffer b : buffers_) KiScreenBufferDestroy(b);
    SceneTest::TearDown();
  }
  // A grey sphere on a lighter plane under one point light.
  void Scene(bool sky) {
    const KtPoint from = {0, 2.2f, 5.5f}, to = {0, 0.7f, 0};
    Camera(kSize, kSize, from, to);
    Add(Sphere({0, 1, 0}, 1, 12, 24), "matte", {0.7f, 0.7f, 0.7f});
    Add(Ground(1.6f, 2), "matte", {0.9f, 0.9f, 0.9f});
    Light({3, 6, 4}, false);
    if (sky) Sky({1, 1, 1});
  }
  // A sphere whose bounds diagonal is 100 (radius 50 / sqrt 3).
  void ModelOfSize100() {
    const KtPoint from = {0, 0, 300}, to = {0, 0, 0};
    Camera(640, 480, from, to);
    Add(Sphere({0, 0, 0}, KtFloat(50 / std::sqrt(3.0)), 12, 24), "matte", {0.7f, 0.7f, 0.7f});
  }
  KtScreenBuffer Buffer(KtScreenBufferVal planes) {
    return buffers_.emplace_back(sketch_test::MakeBuffer(kSize, kSize, planes));
  }
  // The style drawn into an RGBA float buffer: rows of RGBA.
  std::vector<KtFloat> Draw(KiSketchStyle *style, KtStatus expect = 0) {
    KtScreenBuffer b = Buffer(KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
    KiScreenBufferSet(b);
    KtData off = kv_cell_boolean(KI_TRUE), was{};
    KiControlGet(KI_CONTROL_SCRBUF_NO_DRIVER, &was);
    KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);
    EXPECT_EQ(KiSketchStyleRender(style, 1), expect);
    KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &was);
    KiScreenBufferSet(nullptr);
    std::vector<KtFloat> out(size_t(kSize) * kSize * 4);
    for (KtNat32 y = 0; y < kSize; ++y) EXPECT_EQ(KiScreenBufferGetScanRGBAFloat(b, y, &out[size_t(y) * kSize * 4]), 0u);
    return out;
  }
  // The A-buffer's own render of the scene without a background: where
  // its alpha is above 0.
  sketch_test::Mask Coverage() {
    KtScreenBuffer ref = Buffer(KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
    KiScreenBufferSet(ref);
    KtData q = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGBA_FLOAT), old{};
    KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &old);
    KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &q);
    EXPECT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
    KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &old);
    KiScreenBufferSet(nullptr);
    sketch_test::Mask cover(size_t(kSize) * kSize);
    std::vector<KtFloat> row(size_t(kSize) * 4);
    for (KtNat32 y = 0; y < kSize; ++y) {
      EXPECT_EQ(KiScreenBufferGetScanRGBAFloat(ref, y, row.data()), 0u);
      for (KtNat32 x = 0; x < kSize; ++x) cover[size_t(y) * kSize + x] = row[4 * x + 3] > 0;
    }
    return cover;
  }
  sketch_test::Mask Lines() {
    return sketch_test::VisibleLines(image_, kSize, [&](KtInt32 x, KtInt32 y) { return Pixel(x, y)[0]; });
  }
  std::vector<KtScreenBuffer> buffers_;
};

// The hand drawn set-up on a model of size 100: noise and wobble from D,
// the taper clamped, the edge width over the resolution width; its
// clean-up switches the sketchy edges and the wobble off and leaves the
// edge material its colour.
TEST_F(StyleTest, HandDrawnSetsTheEdgeControlsFromTheModelSize) {
  ModelOfSize100();
  KcHandDrawn s;
  const float D = s.GetModelSize(nullptr);
  ASSERT_NEAR(D, 100, 1e-3);
  KtData red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0);
  s.ParamSetData(1, &red);
  ASSERT_EQ(s.SetUpRender(), 0);
  EXPECT_NEAR(ControlFloat(KI_CONTROL_NPR_NOISE1_SCALE), 165, 165e-5);
  EXPECT_NEAR(ControlFloat(KI_CONTROL_NPR_NOISE1_AMPLITUDE), 0.4, 0.4e-5);
  EXPECT_NEAR(ControlFloat(KI_CONTROL_NPR_WOBBLE_INTERVAL), 0.3, 0.3e-5);
  EXPECT_EQ(ControlFloat(KI_CONTROL_NPR_NOISE2_SCALE), 1.0f);
  EXPECT_EQ(ControlFloat(KI_CONTROL_NPR_NOISE2_AMPLITUDE), 0.0f);
  EXPECT_EQ(ControlFloat(KI_CONTROL_NPR_WOBBLE_RANDOM), 0.0f);
  EXPECT_FLOAT_EQ(ControlFloat(KI_CONTROL_NPR_NEAR_SIZE), 1.0f / 1280);  // 1 point = 1 pixel at 72 dpi
  EXPECT_FLOAT_EQ(ControlFloat(KI_CONTROL_NPR_FAR_SIZE), 1.0f / 1280);
  EXPECT_EQ(ControlCell(KI_CONTROL_NPR_MIN_WIDTH).value.f64, 0.5);
  EXPECT_TRUE(ControlOn(KI_CONTROL_NPR_WOBBLE));
  EXPECT_TRUE(ControlOn(KI_CONTROL_NPR_SKETCHY));
  EXPECT_NEAR(ControlFloat(KI_CONTROL_NPR_SKETCHY_THIN), 0.001, 1e-6);
  KtData taper{};
  s.ParamGetData(4, &taper);
  EXPECT_EQ(taper.value.f32, 0.999f);
  s.CleanUpRender();
  EXPECT_FALSE(ControlOn(KI_CONTROL_NPR_WOBBLE));
  EXPECT_FALSE(ControlOn(KI_CONTROL_NPR_SKETCHY));
  KtData colour{};
  KtShader c = KiMaterialGetShader(NPREdgeMaterial(), KI_SHADER_CLASS_COLOUR);
  EXPECT_STREQ(ShaderName(c), "plain");
  ASSERT_EQ(KiShaderGetArg(c, "colour", &colour), 0u);
  EXPECT_EQ(colour.value.f[0], 1.0f);
  EXPECT_EQ(colour.value.f[1], 0.0f);
}

// The rough pencil's set-up: its own wobble, the pass offset D / 2, a
// grey "plain" transparency; its clean-up gives the edge material's own
// colour (and transparency, when it had one) back and holds no copies.
TEST_F(StyleTest, RoughPencilSetsUpAndGivesTheEdgeMaterialBack) {
  ModelOfSize100();
  KtMaterial m = NPREdgeMaterial();
  ASSERT_NE(m, nullptr);
  const std::string colour_before = ShaderName(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR));
  const std::string clear_before = ShaderName(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY));
  KcRoughSketch s;
  ASSERT_EQ(s.SetUpRender(), 0);
  EXPECT_NEAR(ControlFloat(KI_CONTROL_NPR_NOISE1_SCALE), 165, 165e-5);
  EXPECT_NEAR(ControlFloat(KI_CONTROL_NPR_NOISE1_AMPLITUDE), 1.25, 1.25e-5);  // 0.5 x D / 40
  EXPECT_NEAR(ControlFloat(KI_CONTROL_NPR_WOBBLE_INTERVAL), 1.0, 1e-5);       // 0.5 x D / 50
  EXPECT_NEAR(s.PassOffsetStep(), 50, 5e-4);
  EXPECT_FLOAT_EQ(ControlFloat(KI_CONTROL_NPR_NEAR_SIZE), 0.3f / 1280);
  EXPECT_TRUE(ControlOn(KI_CONTROL_NPR_WOBBLE));
  KtShader t = KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY);
  EXPECT_STREQ(ShaderName(t), "plain");
  KtData grey{};
  ASSERT_EQ(KiShaderGetArg(t, "colour", &grey), 0u);
  EXPECT_EQ(grey.value.f[0], 0.4f);
  EXPECT_NE(s.Saved().colour, nullptr);
  EXPECT_EQ(s.Saved().transparency == nullptr, clear_before.empty());
  KtData sketchy = kv_cell_boolean(KI_TRUE);
  KiControlSet(KI_CONTROL_NPR_SKETCHY, &sketchy);
  s.CleanUpRender();
  EXPECT_EQ(s.Saved().colour, nullptr);
  EXPECT_EQ(s.Saved().transparency, nullptr);
  EXPECT_EQ(ShaderName(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR)), colour_before);
  // A transparency slot that was empty keeps the pencil's: a slot cannot be emptied.
  EXPECT_EQ(ShaderName(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY)), clear_before.empty() ? "plain" : clear_before);
  EXPECT_FALSE(ControlOn(KI_CONTROL_NPR_WOBBLE));
  EXPECT_FALSE(ControlOn(KI_CONTROL_NPR_SKETCHY));
}

// A soft pencil whose "eroded" cannot be made fails with 2 before drawing
// and holds no copies of the edge material's shaders, which are as they
// were; where "eroded" exists, its arguments follow the model size.
TEST_F(StyleTest, SoftPencilSetUpFailingPartWayKeepsNothing) {
  ModelOfSize100();
  KtMaterial m = NPREdgeMaterial();
  const std::string own = ShaderName(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR));
  KtShader probe = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "eroded");
  KcSoftPencil s;
  const int set_up = s.SetUpRender();
  if (probe) {
    KiShaderDestroy(probe);
    ASSERT_EQ(set_up, 0);
    KtShader e = KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY);
    const std::pair<const char *, float> args[] = {{"fuzz", 0.5f}, {"coverage", 0.55f}, {"scale", 1.8333333f}};
    for (auto [name, v] : args) {
      KtData cell{};
      ASSERT_EQ(KiShaderGetArg(e, name, &cell), 0u);
      EXPECT_NEAR(cell.value.f32, v, 1e-5) << name;
    }
    EXPECT_NEAR(ControlFloat(KI_CONTROL_NPR_NOISE1_SCALE), 150, 150e-5);
    s.CleanUpRender();
  } else {
    EXPECT_EQ(set_up, 2);
    EXPECT_EQ(s.Saved().colour, nullptr);
    EXPECT_EQ(s.Saved().transparency, nullptr);
    EXPECT_EQ(ShaderName(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR)), own);
    KtData c{};
    ASSERT_EQ(KiShaderGetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &c), 0u);
    EXPECT_EQ(c.value.f[0], 1.0f);  // the NPR module's white, not the pencil's grey
    KtScreenBuffer b = Buffer(KI_SCREEN_BUFFER_RGB);
    KiScreenBufferSet(b);
    EXPECT_EQ(KiSketchStyleRender(&s, 1), 2u);
    KiScreenBufferSet(nullptr);
  }
  EXPECT_FALSE(ControlOn(KI_CONTROL_NPR_WOBBLE));
}

// The pencils' strokes lie on the hidden-line renderer's visible lines,
// dilated by the strokes' reach (half the width, the wobble and a pixel).
// The rough pencil without a background lays its strokes over white:
// every pixel's colour is (1 - alpha) + stroke, black strokes, so r = g =
// b = 1 - alpha.
TEST_F(StyleTest, PencilStrokesLieOnTheVisibleLines) {
  struct Case {
    const char *name;
    KiSketchStyle *(*make)();
    bool sky;
    double reach;
  } cases[] = {{"hand_drawn", KiSketchStyleCreateHandDrawn, true, 3}, {"rough_pencil", KiSketchStyleCreateRoughPencil, false, 4}};
  for (const Case &c : cases) {
    Scene(c.sky);
    const sketch_test::Mask lines = Lines();
    KiSketchStyle *style = c.make();
    const std::vector<KtFloat> pic = Draw(style);
    KiSketchStyleDestroy(style);
    sketch_test::Mask strokes(size_t(kSize) * kSize);
    for (size_t i = 0; i < strokes.size(); ++i) {
      const KtFloat *p = &pic[4 * i];
      strokes[i] = p[0] + p[1] + p[2] < 2.7f;  // thin, partly transparent strokes are light
      if (!c.sky) {
        ASSERT_NEAR(p[0], 1 - p[3], 1e-5) << i;
        ASSERT_EQ(p[0], p[1]);
        ASSERT_EQ(p[1], p[2]);
      }
    }
    size_t count = 0;
    const double precision = sketch_test::Precision(strokes, lines, kSize, c.reach, &count);
    EXPECT_GT(count, 100u) << c.name;
    EXPECT_GE(precision, 0.95) << c.name << ": " << count << " stroke pixels";
    EXPECT_FALSE(ControlOn(KI_CONTROL_NPR_WOBBLE)) << c.name;
    EXPECT_EQ(ControlCell(KI_CONTROL_NPR_EDGE_LIST).value.ptr, nullptr) << c.name;
    sketch_test::WritePng(pic, kSize, std::string("sketch_") + c.name);
    ClearScene();
    if (KtShaderRef lights = KiLightListGet()) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights, 1);
    }
    if (KtShader sky = KiBackgroundGet()) {
      KiBackgroundSet(nullptr);
      KiShaderDestroy(sky);
    }
    KiViewSet(nullptr), KiViewDestroy(view_), view_ = nullptr;
    KiImageDestroy(image_), image_ = nullptr;
  }
}

// The colour wash dresses every primitive in a copy of its material over
// the one shared "constant" reflectance (the library's) and gives the
// originals back; its edge pass is sketchy with thinning 0.05. Without
// "solid clouds" in the library a render answers KI_STATUS_BAD_ARGUMENT
// and draws nothing.
TEST_F(StyleTest, ColourWashDressesEachPrimitiveAndGivesItBack) {
  Scene(false);
  std::vector<KtMaterial> own;
  for (KtPrimRef r = list_; r; r = r->next == list_ ? nullptr : r->next) own.push_back(KiPrimitiveGetMaterial(r->primitive));
  KcColourWash wash;
  size_t i = 0;
  KtShader constant = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "constant");
  ASSERT_NE(constant, nullptr);
  KiShaderDestroy(constant);
  ASSERT_EQ(wash.SaveShaders(), 0u);
  KtShader shared = nullptr;
  i = 0;
  for (KtPrimRef r = list_; r && wash.HeldRenderList(); r = r->next == list_ ? nullptr : r->next, ++i) {
    KtMaterial m = KiPrimitiveGetMaterial(r->primitive);
    EXPECT_NE(m, own[i]);
    KtShader refl = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
    EXPECT_STREQ(ShaderName(refl), "constant");
    if (!shared) shared = refl;
    EXPECT_EQ(refl, shared);  // one reflectance for all
    KtShader probe = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "solid clouds");
    EXPECT_STREQ(ShaderName(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR)), probe ? "solid clouds" : "plain");
    if (probe) KiShaderDestroy(probe);
  }
  ASSERT_EQ(wash.RestoreShaders(), 0u);
  i = 0;
  for (KtPrimRef r = list_; r; r = r->next == list_ ? nullptr : r->next, ++i) EXPECT_EQ(KiPrimitiveGetMaterial(r->primitive), own[i]);
  ASSERT_EQ(wash.SetEdgeParams(kSize, kSize), 1);
  EXPECT_TRUE(ControlOn(KI_CONTROL_NPR_SKETCHY));
  EXPECT_NEAR(ControlFloat(KI_CONTROL_NPR_SKETCHY_THIN), 0.05, 1e-7);
  KtShader probe = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "solid clouds");
  if (!probe) {
    KtScreenBuffer b = Buffer(KI_SCREEN_BUFFER_RGB);
    KiScreenBufferSet(b);
    EXPECT_EQ(KiSketchStyleRender(&wash, 1), KI_STATUS_BAD_ARGUMENT);
    KiScreenBufferSet(nullptr);
  } else {
    KiShaderDestroy(probe);
  }
  i = 0;
  for (KtPrimRef r = list_; r; r = r->next == list_ ? nullptr : r->next, ++i) EXPECT_EQ(KiPrimitiveGetMaterial(r->primitive), own[i]);
}

// The "pen" list of lines and colour fill: 100 x 100 pixels with the
// defaults ask for 10000 x 10 / 9.6 = 10416 strokes, sizes in pixels.
TEST_F(StyleTest, LinesAndFillAskThePenForTheStatedArguments) {
  const KtPoint eye = {0, 0, 5}, centre = {0, 0, 0};
  Camera(100, 100, eye, centre);
  KcLinesColourFill fill;
  fill.SetPixelSize(2.54f, 2.54f);  // not followed
  fill.SetAntiAlias(0);
  KtShaderRef l = fill.SetUpPostProcess();
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(ShaderName(l->shader), "pen");
  auto arg = [&](const char *name) {
    KtData d{};
    EXPECT_EQ(KiShaderGetArg(l->shader, name, &d), 0u) << name;
    return d;
  };
  EXPECT_EQ(arg("count").value.i32, 10416);
  EXPECT_EQ(arg("stroke count").value.i32, 10);
  EXPECT_EQ(arg("stroke width").value.f32, 1.2f);
  EXPECT_EQ(arg("stroke length").value.f32, 8.0f);
  EXPECT_EQ(arg("stroke angle").value.f32, -45.0f);
  EXPECT_EQ(arg("stroke quality").value.i32, 1);
  EXPECT_EQ(arg("stroke transparency").value.f32, 0.4f);
  EXPECT_TRUE(arg("ignore alpha").value.boolean);
  EXPECT_FALSE(arg("mask modelz").value.boolean);
  EXPECT_EQ(arg("background colour").value.f[1], 1.0f);
  KiShaderReferenceDestroy(l, 1);
  EXPECT_EQ(fill.CreateEdgeTransparencyShader(), nullptr);  // solid lines
}

// Pixels of coverage below 0.5 are multiplied into the background: (0.5,
// 0.5, 0.5, 1) over (1, 0, 0) of coverage 0.25 becomes (0.375, 0, 0, 1); at
// coverage 0.5 it stays.
TEST_F(StyleTest, LinesAndFillMultiplyTheStrokesIntoTheUncoveredBackground) {
  const KtPoint eye = {0, 0, 5}, centre = {0, 0, 0};
  Camera(2, 1, eye, centre);
  KtScreenBuffer picture = KiScreenBufferCreate(), ground = KiScreenBufferCreate();
  buffers_.push_back(picture);
  KtNat32 size[2] = {2, 1};
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  for (KtScreenBuffer b : {picture, ground}) {
    ASSERT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    ASSERT_EQ(KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA), 0u);
  }
  KtFloat p[8] = {0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 1}, g[8] = {1, 0, 0, 0.25f, 1, 0, 0, 0.5f};
  ASSERT_EQ(KiScreenBufferSetScanRGBAFloat(picture, 0, p), 0u);
  ASSERT_EQ(KiScreenBufferSetScanRGBAFloat(ground, 0, g), 0u);
  ASSERT_EQ(KiScreenBufferSet(picture), 0u);
  KcLinesColourFill fill;
  EXPECT_EQ(fill.CombineBackground(ground), 0u);  // consumed
  EXPECT_EQ(fill.CombineBackground(nullptr), 0u);
  KtFloat out[8];
  ASSERT_EQ(KiScreenBufferGetScanRGBAFloat(picture, 0, out), 0u);
  const KtFloat want[8] = {0.375f, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1};
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(out[k], want[k]) << k;
}

// Lines and colour fill over a sky: the strokes and edges stay inside the
// A-buffer's coverage mask dilated by a stroke's reach, the background
// is the sky outside it, exactly.
TEST_F(StyleTest, LinesAndFillStayInsideTheCoverage) {
  Scene(false);
  const sketch_test::Mask cover = Coverage();
  const KtFloat sky[3] = {0.2f, 0.4f, 0.9f};
  Sky({sky[0], sky[1], sky[2]});
  KiSketchStyle *style = KiSketchStyleCreateLinesColourFill();
  const std::vector<KtFloat> pic = Draw(style);
  KiSketchStyleDestroy(style);
  sketch_test::WritePng(pic, kSize, "sketch_lines_colour_fill");
  const double reach = 8 * 1.8 / 2 + 1.2 + 1;  // half the longest stroke, its width and a pixel
  size_t inked = 0;
  for (int y = 0; y < int(kSize); ++y)
    for (int x = 0; x < int(kSize); ++x) {
      const KtFloat *p = &pic[(size_t(y) * kSize + size_t(x)) * 4];
      const bool ground = p[0] == sky[0] && p[1] == sky[1] && p[2] == sky[2];
      inked += !ground;
      if (!sketch_test::Near(cover, kSize, x, y, reach)) {
        ASSERT_TRUE(ground) << x << "," << y << ": " << p[0] << " " << p[1] << " " << p[2];
      }
    }
  EXPECT_GT(inked, size_t(kSize) * kSize / 10);
}


KtData ListArg(KtShaderRef list, size_t at, const char *name) {
  KtShaderRef r = list->next;  // a ring: the first element follows the last
  for (size_t i = 0; i < at; ++i) r = r->next;
  KtData d{};
  EXPECT_EQ(KiShaderGetArg(r->shader, name, &d), 0u) << name;
  return d;
}
const char *ListName(KtShaderRef list, size_t at) {
  KtShaderRef r = list->next;
  for (size_t i = 0; i < at; ++i) r = r->next;
  return ShaderName(r->shader);
}

// With post process lines off the solid black edges go over the strokes
// and stay black; with it on the strokes repaint them in the picture's
// colours, so far fewer black pixels are left.
TEST_F(StyleTest, LinesAndFillDrawTheEdgesOverOrUnderTheStrokes) {
  Scene(true);
  size_t black[2] = {0, 0};
  for (int on = 0; on < 2; ++on) {
    KcLinesColourFill fill;
    KtData ppl = kv_cell_boolean(on ? KI_TRUE : KI_FALSE), width = kv_cell_float(2);
    ASSERT_EQ(fill.ParamSetData(17, &ppl), 0u);
    ASSERT_EQ(fill.ParamSetData(15, &width), 0u);
    const std::vector<KtFloat> pic = Draw(&fill);
    for (size_t i = 0; i < pic.size(); i += 4) black[on] += pic[i] + pic[i + 1] + pic[i + 2] < 0.03f;
  }
  EXPECT_GT(black[0], 200u);
  EXPECT_LT(double(black[1]), 0.5 * double(black[0])) << black[1] << " of " << black[0];
}

// The contour's field: 200 x 100 pixels hold 40000 floats, all 0.1; its
// list: "random stipple" asking for 200 x 4 x 100 x 0.525 = 42000 dots,
// curve 4 with object colours and 1 without, then "line integral
// convolution" along the sized field.
TEST_F(StyleTest, ContourFieldAndListFollowTheViewRectangle) {
  const KtPoint eye = {0, 0, 5}, centre = {0, 0, 0};
  Camera(200, 100, eye, centre);
  KcContour contour;
  ASSERT_EQ(contour.CreateScreenBuffer(), 0u);
  const KtNPRVectorField &f = contour.VectorField();
  ASSERT_EQ(f.width, 200u);
  ASSERT_EQ(f.height, 100u);
  for (size_t i = 0; i < 40000; ++i) ASSERT_EQ(f.data[i], 0.1f) << i;
  KtShaderRef l = contour.SetUpPostProcess();
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(ListName(l, 0), "random stipple");
  EXPECT_STREQ(ListName(l, 1), "line integral convolution");
  EXPECT_EQ(ListArg(l, 0, "dot count").value.i32, 42000);
  EXPECT_EQ(ListArg(l, 0, "curve").value.f32, 4.0f);
  EXPECT_EQ(ListArg(l, 0, "threshold").value.f32, 1.01f);
  EXPECT_EQ(ListArg(l, 1, "integral length").value.f32, 15.0f);
  EXPECT_EQ(ListArg(l, 1, "vector field").value.ptr, &f);
  KiShaderReferenceDestroy(l, 1);
  KtData off = kv_cell_boolean(KI_FALSE);
  contour.ParamSetData(3, &off);
  l = contour.SetUpPostProcess();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ListArg(l, 0, "curve").value.f32, 1.0f);
  EXPECT_FALSE(ListArg(l, 0, "object colours").value.boolean);
  KiShaderReferenceDestroy(l, 1);
  contour.FreeVectorField();
  EXPECT_EQ(contour.VectorField().data, nullptr);
}

// Contour renders with its two post-process controls left as the render
// flag set them; without "pencil seed" it fails with 2 before drawing.
TEST_F(StyleTest, ContourLeavesThePostProcessControlsByTheFlag) {
  Scene(true);
  KtShader seed = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "pencil seed");
  KiSketchStyle *style = KiSketchStyleCreateContour();
  if (!seed) {
    const std::vector<KtFloat> pic = Draw(style, KI_STATUS_FAIL);
    EXPECT_EQ(static_cast<KcContour *>(kv_sk_style(style))->VectorField().data, nullptr);
    KiSketchStyleDestroy(style);
    return;
  }
  KiShaderDestroy(seed);
  for (KtNat32 flag : {1u, 0u}) {
    KtScreenBuffer b = Buffer(KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
    KiScreenBufferSet(b);
    EXPECT_EQ(KiSketchStyleRender(style, flag), 0u) << flag;
    KiScreenBufferSet(nullptr);
    EXPECT_EQ(ControlCell(KI_CONTROL_POSTPROCESS_RENDER_EXECUTE).value.n32,
              flag ? KI_EXECUTE_ADVANCED_FULL : KI_EXECUTE_ADVANCED_INTERMEDIATE);
    EXPECT_EQ(ControlCell(KI_CONTROL_POSTPROCESS_POST_EXECUTE).value.n32,
              flag ? KI_EXECUTE_POSTPROCESS_FULL : KI_EXECUTE_POSTPROCESS);
    EXPECT_EQ(KiPostprocessListGet(), nullptr);
  }
  // Over a blue sky: the dots and their smearing stay on the objects (the
  // smearing reaches half the integral length), the sky outside is exact.
  KtShader white = KiBackgroundGet();
  KiBackgroundSet(nullptr);
  KiShaderDestroy(white);
  const sketch_test::Mask cover = Coverage();
  const KtFloat sky[3] = {0.2f, 0.4f, 0.9f};
  Sky({sky[0], sky[1], sky[2]});
  const std::vector<KtFloat> pic = Draw(style);
  sketch_test::WritePng(pic, kSize, "sketch_contour");
  KiSketchStyleDestroy(style);
  size_t inked = 0;
  for (int y = 0; y < int(kSize); ++y)
    for (int x = 0; x < int(kSize); ++x) {
      const KtFloat *p = &pic[(size_t(y) * kSize + size_t(x)) * 4];
      const bool ground = p[0] == sky[0] && p[1] == sky[1] && p[2] == sky[2];
      inked += !ground;
      if (!sketch_test::Near(cover, kSize, x, y, 15 / 2.0 + 1)) {
        ASSERT_TRUE(ground) << x << "," << y << ": " << p[0] << " " << p[1] << " " << p[2];
      }
    }
  EXPECT_GT(inked, size_t(kSize) * kSize / 10);
}

// The mosaic's grid at pixel size (0, 0): tiles of 10 pixels, gaps of
// 1.5; tile background turns "use alpha" off, anti-aliasing off turns
// "smooth width" to 0.
TEST_F(StyleTest, MosaicAsksTheGridForTheStatedArguments) {
  const KtPoint eye = {0, 0, 5}, centre = {0, 0, 0};
  Camera(100, 100, eye, centre);
  KcMosaic mosaic;
  KtData cell{};
  ASSERT_EQ(mosaic.ParamGetData(4, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_BOOLEAN));
  EXPECT_EQ(mosaic.ParamGetData(6, &cell), 2u);
  KtShaderRef l = mosaic.CreateShaders();
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(ShaderName(l->shader), "random grid");
  EXPECT_FLOAT_EQ(ListArg(l, 0, "size").value.f32, 10);
  EXPECT_FLOAT_EQ(ListArg(l, 0, "edge width").value.f32, 1.5f);
  EXPECT_EQ(ListArg(l, 0, "random amplitude").value.f32, 0.25f);
  EXPECT_EQ(ListArg(l, 0, "smooth width").value.f32, 1.0f);
  EXPECT_TRUE(ListArg(l, 0, "use alpha").value.boolean);
  KiShaderReferenceDestroy(l, 1);
  KtData on = kv_cell_boolean(KI_TRUE);
  mosaic.ParamSetData(4, &on);
  mosaic.SetAntiAlias(0);
  l = mosaic.CreateShaders();
  EXPECT_FALSE(ListArg(l, 0, "use alpha").value.boolean);
  EXPECT_EQ(ListArg(l, 0, "smooth width").value.f32, 0.0f);
  KiShaderReferenceDestroy(l, 1);
}

// The mosaic over the scene: tiles of one colour each between black gaps,
// as many as the grid's cells within 5 %, and no list left installed.
TEST_F(StyleTest, MosaicTilesAreUniformAndAsManyAsTheGridsCells) {
  Scene(true);
  KiSketchStyle *style = KiSketchStyleCreateMosaic();
  KtData background = kv_cell_boolean(KI_TRUE);  // every cell a tile, also over the sky
  KiSketchStyleSetArg(style, 4, &background);
  KtData red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0);  // gaps apart from the grey tiles
  KiSketchStyleSetArg(style, 0, &red);
  const std::vector<KtFloat> pic = Draw(style);
  KiSketchStyleDestroy(style);
  EXPECT_EQ(KiPostprocessListGet(), nullptr);
  sketch_test::WritePng(pic, kSize, "sketch_mosaic");
  // Tiles: 4-connected pixels without the gaps' red.
  const int n = int(kSize);
  auto at = [&](int x, int y) { return &pic[(size_t(y) * kSize + size_t(x)) * 4]; };
  auto gap = [&](int x, int y) { const KtFloat *p = at(x, y); return p[0] - std::max(p[1], p[2]) > 0.05f; };
  std::vector<int> label(size_t(n) * n, -1);
  std::vector<std::vector<size_t>> tiles;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      if (gap(x, y) || label[size_t(y) * n + size_t(x)] >= 0) continue;
      std::vector<size_t> stack = {size_t(y) * n + size_t(x)}, members;
      label[stack[0]] = int(tiles.size());
      while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        members.push_back(i);
        const int u = int(i % size_t(n)), v = int(i / size_t(n));
        const int nx[4] = {u + 1, u - 1, u, u}, ny[4] = {v, v, v + 1, v - 1};
        for (int k = 0; k < 4; ++k) {
          if (nx[k] < 0 || ny[k] < 0 || nx[k] >= n || ny[k] >= n || gap(nx[k], ny[k])) continue;
          const size_t j = size_t(ny[k]) * n + size_t(nx[k]);
          if (label[j] < 0) label[j] = int(tiles.size()), stack.push_back(j);
        }
      }
      tiles.push_back(members);
    }
  // Whole tiles only (not cut by the picture's border); uniform inside,
  // away from the gaps' smoothed rim.
  size_t whole = 0, uniform = 0;
  double area = 0;
  for (const auto &t : tiles) {
    bool border = false;
    for (size_t i : t) border |= i % size_t(n) == 0 || i % size_t(n) == size_t(n - 1) || i / size_t(n) == 0 || i / size_t(n) == size_t(n - 1);
    if (border || t.size() < 20) continue;
    ++whole, area += double(t.size());
    KtFloat lo[3] = {9, 9, 9}, hi[3] = {-9, -9, -9};
    for (size_t i : t) {
      const int u = int(i % size_t(n)), v = int(i / size_t(n));
      bool rim = false;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) rim |= gap(std::clamp(u + dx, 0, n - 1), std::clamp(v + dy, 0, n - 1));
      if (rim) continue;
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], at(u, v)[k]), hi[k] = std::max(hi[k], at(u, v)[k]);
    }
    uniform += hi[0] - lo[0] <= 1e-5f && hi[1] - lo[1] <= 1e-5f && hi[2] - lo[2] <= 1e-5f;
  }
  ASSERT_GT(whole, 20u);
  EXPECT_GE(double(uniform) / double(whole), 0.95) << uniform << " of " << whole;
  // The grid's cells over the picture: 13 x 13 cells of 10 pixels, the
  // last row and column cut by the border.
  const double cells = std::ceil(n / 10.0) * std::ceil(n / 10.0);
  EXPECT_NEAR(double(tiles.size()), cells, 0.05 * cells) << "mean tile " << area / double(whole);
}

}  // namespace
