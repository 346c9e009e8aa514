// The edge-render styles: their settings by index and defaults; the NPR
// settings and edge material an edge pass starts from; the three ways the
// edge picture goes over the shaded one, pinned pixel by pixel; the shaded
// pass against a plain A-buffer render in the dressed materials; the edge
// buffer's strokes against the hidden-line renderer's visible lines; every
// setting and material back after a render; and the main job's scene
// drawn by each style and written as a PNG.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/npr_ids.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/sketch.h"
#include "ki/standard_renderer_ids.h"
#include "ki/vector_ids.h"
#include "render/scanline/scene_fixture.h"
#include "render/sketch/styles/edge_render.h"
#include "first_image_scene.h"
#include "sketch_checks.h"
#include "sketch_png.h"
#include "support/povray_scene.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace {

using scanline_test::Ground;
using scanline_test::Sphere;

using sketch_test::ControlCell;
using sketch_test::Mask;
using sketch_test::NPREdgeMaterial;
using sketch_test::ShaderName;

// Whether a prototype of that class and name is registered.
bool Registered(KtNat32 cls, const char *name) {
  KtShader s = KiShaderCreate(cls, name);
  if (s) KiShaderDestroy(s);
  return s != nullptr;
}
// The prototype's name when it is registered; else what the slot held.
void ExpectShader(KtMaterial m, KtNat32 cls, const char *name, KtShader before) {
  KtShader now = KiMaterialGetShader(m, cls);
  if (Registered(cls, name)) {
    EXPECT_STREQ(ShaderName(now), name);
  } else {
    EXPECT_EQ(now, before) << name << " is not registered: the slot keeps its shader";
  }
}

TEST(EdgeStyleArgs, TypesDefaultsAndRefusals) {
  struct Case {
    KiSketchStyle *(*make)();
    std::vector<std::pair<KtNat32, std::vector<float>>> params;  // type, default value words
    KtStatus unknown, null_cell;
  } cases[] = {
      {KiSketchStyleCreateCartoon, {{KI_TYPE_COLOUR, {0, 0, 0}}, {KI_TYPE_FLOAT, {1}}}, KI_STATUS_NOT_SUPPORTED,
       KI_STATUS_BAD_ARGUMENT},
      {KiSketchStyleCreateInkPrint, {{KI_TYPE_COLOUR, {0, 0, 0}}, {KI_TYPE_FLOAT, {1}}}, 2, 2},
      {KiSketchStyleCreateLinesShadows,
       {{KI_TYPE_COLOUR, {0, 0, 0}}, {KI_TYPE_FLOAT, {0.5f}}, {KI_TYPE_COLOUR, {0, 0, 0}},
        {KI_TYPE_COLOUR, {1, 1, 1}}, {KI_TYPE_BOOLEAN, {}}},
       2, 2},
  };
  for (const Case &c : cases) {
    KiSketchStyle *s = c.make();
    ASSERT_NE(s, nullptr);
    for (KtNat32 i = 0; i < c.params.size(); ++i) {
      KtData out{};
      ASSERT_EQ(KiSketchStyleGetArg(s, i, &out), 0u);
      EXPECT_EQ(out.type, c.params[i].first) << i;
      if (out.type == KI_TYPE_BOOLEAN) {
        EXPECT_EQ(out.value.boolean, KtBoolean(KI_TRUE));
      }
      for (size_t k = 0; k < c.params[i].second.size(); ++k) EXPECT_EQ(out.value.f[k], c.params[i].second[k]) << i;
      KtData in = kv_cell_triple(KI_TYPE_INT32, 0.25f + KtFloat(i), 2, 3);  // the type is not looked at
      ASSERT_EQ(KiSketchStyleSetArg(s, i, &in), 0u);
      ASSERT_EQ(KiSketchStyleGetArg(s, i, &out), 0u);
      EXPECT_EQ(out.type, c.params[i].first);
      EXPECT_EQ(out.value.f[0], 0.25f + KtFloat(i));
    }
    KtData cell{};
    const KtNat32 past = KtNat32(c.params.size());
    EXPECT_EQ(KiSketchStyleSetArg(s, past, &cell), c.unknown);
    EXPECT_EQ(KiSketchStyleGetArg(s, past, &cell), c.unknown);
    EXPECT_EQ(KiSketchStyleSetArg(s, 0, nullptr), c.null_cell);
    EXPECT_EQ(kv_sk_style(s)->NumberOfRenders(), 3);
    KiSketchStyleDestroy(s);
  }
  KcInkPrint ink;
  EXPECT_EQ(ink.RequireShadows(), 0);
  EXPECT_EQ(ink.BGColour()[0], 1.0f);
  EXPECT_EQ(ink.BGColour()[2], 1.0f);
  EXPECT_EQ(KcCartoon().RequireShadows(), 1);
}

class EdgeStyleTest : public scanline_test::SceneTest {
 protected:
  void TearDown() override {
    KiScreenBufferSet(nullptr);
    for (KtScreenBuffer b : buffers_) KiScreenBufferDestroy(b);
    SceneTest::TearDown();
  }
  KtScreenBuffer Buffer(KtNat32 w, KtNat32 h, KtScreenBufferVal planes) {
    return buffers_.emplace_back(sketch_test::MakeBuffer(w, h, planes));
  }
  static std::vector<KtFloat> Rgba(KtScreenBuffer b, KtNat32 w, KtNat32 h) {
    std::vector<KtFloat> out(size_t(w) * h * 4);
    for (KtNat32 y = 0; y < h; ++y) EXPECT_EQ(KiScreenBufferGetScanRGBAFloat(b, y, &out[size_t(y) * w * 4]), 0u);
    return out;
  }
  // A grey sphere on a lighter plane under one point light casting shadows.
  void Scene(KtNat32 size) {
    const KtPoint from = {0, 2.2f, 5.5f}, to = {0, 0.7f, 0};
    Camera(size, size, from, to);
    Add(Sphere({0, 1, 0}, 1, 12, 24), "matte", {0.7f, 0.7f, 0.7f});
    Add(Ground(1.6f, 2), "matte", {0.9f, 0.9f, 0.9f});
    Light({3, 6, 4}, true);
  }
  // The scene's materials in list order.
  std::vector<KtMaterial> Materials() const {
    std::vector<KtMaterial> m;
    for (KtPrimRef r = list_; r; r = r->next == list_ ? nullptr : r->next) m.push_back(KiPrimitiveGetMaterial(r->primitive));
    return m;
  }
  // A render into a float RGBA buffer as a sketch render sets it up.
  std::vector<KtFloat> Rendered(KtNat32 size, const std::function<KtStatus()> &run) {
    KtScreenBuffer b = Buffer(size, size, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
    KiScreenBufferSet(b);
    KtData q = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGBA_FLOAT), old{};
    KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &old);
    KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &q);
    KtData off = kv_cell_boolean(KI_TRUE), was{};
    KiControlGet(KI_CONTROL_SCRBUF_NO_DRIVER, &was);
    KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);
    EXPECT_EQ(run(), 0u);
    KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &old);
    KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &was);
    KiScreenBufferSet(nullptr);
    return Rgba(b, size, size);
  }
  std::vector<KtScreenBuffer> buffers_;
};

// The edge settings from the line width: 1 point at pixel size (0, 0) is
// one pixel, and a 640-pixel view makes the half width 1/1280 of it.
TEST_F(EdgeStyleTest, EdgeSettingsAndTheEdgeMaterial) {
  const KtPoint from = {0, 0, 5}, to = {0, 0, 0};
  Camera(640, 480, from, to);
  KcCartoon cartoon;
  KtData red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0);
  ASSERT_EQ(cartoon.ParamSetData(KcCartoon::line_colour, &red), 0u);
  KtData on = kv_cell_boolean(KI_TRUE);
  KiControlSet(KI_CONTROL_NPR_SKETCHY, &on);
  KiControlSet(KI_CONTROL_NPR_WOBBLE, &on);
  KtMaterial m = NPREdgeMaterial();
  ASSERT_NE(m, nullptr);
  KtShader reflectance = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  KtShader transparency = KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY);
  ASSERT_EQ(cartoon.SetEdgeParams(640, 480), 1);
  EXPECT_EQ(ControlCell(KI_CONTROL_NPR_NEAR_SIZE).value.f32, KtFloat(1.0 / 1280));
  EXPECT_EQ(ControlCell(KI_CONTROL_NPR_FAR_SIZE).value.f32, KtFloat(1.0 / 1280));
  EXPECT_EQ(ControlCell(KI_CONTROL_NPR_MIN_WIDTH).value.f64, 0.5);
  EXPECT_EQ(ControlCell(KI_CONTROL_NPR_SKETCHY).value.boolean, KtBoolean(KI_FALSE));
  EXPECT_EQ(ControlCell(KI_CONTROL_NPR_WOBBLE).value.boolean, KtBoolean(KI_FALSE));
  ASSERT_EQ(NPREdgeMaterial(), m);  // the module's one edge material
  KtShader c = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  EXPECT_STREQ(ShaderName(c), "plain");
  KtData got{};
  ASSERT_EQ(KiShaderGetArg(c, "colour", &got), 0u);
  EXPECT_EQ(got.value.f[0], 1.0f);
  EXPECT_EQ(got.value.f[1], 0.0f);
  ASSERT_TRUE(Registered(KI_SHADER_CLASS_REFLECTANCE, "constant")) << "the library's own";
  EXPECT_STREQ(ShaderName(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE)), "constant");
  EXPECT_NE(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), reflectance);
  ExpectShader(m, KI_SHADER_CLASS_TRANSPARENCY, "none", transparency);
  // Two points at 72 dpi over 2.54 mm pixels: 2/7.2 pixels.
  KcInkPrint ink;
  KtData two = kv_cell_float(2);
  ink.ParamSetData(KcInkPrint::gap_width, &two);
  ink.SetPixelSize(2.54f, 2.54f);
  ASSERT_EQ(ink.SetEdgeParams(640, 480), 1);
  EXPECT_NEAR(ControlCell(KI_CONTROL_NPR_NEAR_SIZE).value.f32, 2 / 7.2 / 1280, 1e-9);
  // The ink print has no edge colour of its own: white "z colour" when it
  // exists, else the material keeps the colour it had.
  ExpectShader(m, KI_SHADER_CLASS_COLOUR, "z colour", c);
  if (Registered(KI_SHADER_CLASS_COLOUR, "z colour")) {
    for (const char *end : {"near colour", "far colour"}) {
      ASSERT_EQ(KiShaderGetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), end, &got), 0u);
      EXPECT_EQ(got.value.f[0], 1.0f);
      EXPECT_EQ(got.value.f[2], 1.0f);
    }
  }
  EXPECT_EQ(ink.SetEdgeParams(0, 0), 0);  // no view width: nothing to scale by
}

// One pixel of each kind in a 4 x 2 view: shaded (a), edge (e) and, where
// a background path runs, the background (b) = white.
TEST_F(EdgeStyleTest, EdgesGoOverThePictureAsEachStyleSays) {
  const KtPoint from = {0, 0, 5}, to = {0, 0, 0};
  Camera(4, 2, from, to);
  KtScreenBuffer picture = Buffer(4, 2, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
  const std::vector<KtFloat> shaded = {0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.6f, 0.6f, 1.0f,
                                       0.1f, 0.2f, 0.3f, 0.5f, 0.9f, 0.1f, 0.1f, 1.0f};
  // Column 0 and 1: an opaque black edge; 2: none; 3: half a red edge.
  const std::vector<KtFloat> edge = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0.5f};
  auto run = [&](KcEdgeRender &style, bool white_ground) {
    KiBackgroundSet(nullptr);
    if (white_ground) Sky({1, 1, 1});
    for (KtNat32 y = 0; y < 2; ++y) KiScreenBufferSetScanRGBAFloat(picture, y, shaded.data());
    KtScreenBuffer e = style.CreateEdgeBuffer(4, 2);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(Rgba(e, 4, 2)[3], 0.0f);  // alpha cleared
    for (KtNat32 y = 0; y < 2; ++y) KiScreenBufferSetScanRGBAFloat(e, y, edge.data());
    KiScreenBufferSet(picture);
    EXPECT_EQ(style.CombineBuffers(e), 1);
    EXPECT_EQ(style.DestroyEdgeBuffer(e), 0u);
    if (KtShader sky = KiBackgroundGet()) KiBackgroundSet(nullptr), KiShaderDestroy(sky);
    const std::vector<KtFloat> all = Rgba(picture, 4, 2);
    return std::vector<KtFloat>(all.begin(), all.begin() + 16);
  };
  auto expect = [](const std::vector<KtFloat> &got, const std::vector<KtFloat> &want, const char *what) {
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " channel " << i;
  };
  KcCartoon cartoon;
  KcInkPrint ink;
  KcLinesShadows lines;
  const std::vector<KtFloat> over = {0, 0, 0, 1, 0, 0, 0, 1, 0.1f, 0.2f, 0.3f, 0.5f, 0.95f, 0.05f, 0.05f, 1};
  expect(run(cartoon, true), over, "cartoon");  // no background path
  expect(run(lines, false), over, "lines, no background");
  // Lines with a background: rgb := (1 − a) b + a rgb first.
  expect(run(lines, true), {0, 0, 0, 1, 0, 0, 0, 1, 0.55f, 0.6f, 0.65f, 0.5f, 0.95f, 0.05f, 0.05f, 1}, "lines, white");
  // Ink print: transparent black gaps, or the background's colour with alpha 0.
  expect(run(ink, false), {0, 0, 0, 0, 0, 0, 0, 0, 0.1f, 0.2f, 0.3f, 0.5f, 0.45f, 0.05f, 0.05f, 0.5f}, "ink");
  expect(run(ink, true), {1, 1, 1, 0, 1, 1, 1, 0, 0.1f, 0.2f, 0.3f, 0.5f, 0.95f, 0.55f, 0.55f, 0.5f}, "ink, white");
  // A picture whose sub-image is not the view rectangle is left alone.
  for (KtNat32 y = 0; y < 2; ++y) KiScreenBufferSetScanRGBAFloat(picture, y, shaded.data());
  KtScreenBuffer e = cartoon.CreateEdgeBuffer(4, 2);
  const KtNat32 part[4] = {0, 2, 0, 1};
  ASSERT_EQ(KiScreenBufferSetSubImage(picture, part), 0u);
  for (KcEdgeRender *s : {static_cast<KcEdgeRender *>(&cartoon), static_cast<KcEdgeRender *>(&ink),
                          static_cast<KcEdgeRender *>(&lines)})
    EXPECT_EQ(s->CombineBuffers(e), 0);
  const KtNat32 whole[4] = {0, 3, 0, 1};
  KiScreenBufferSetSubImage(picture, whole);
  std::vector<KtFloat> twice = shaded;
  twice.insert(twice.end(), shaded.begin(), shaded.end());
  EXPECT_EQ(Rgba(picture, 4, 2), twice);
  cartoon.DestroyEdgeBuffer(e);
  EXPECT_EQ(cartoon.DestroyEdgeBuffer(nullptr), 0u);
}

// A style whose edge buffer is kept (a copy) before it is laid over.
template <class Style>
struct Keeping : Style {
  KtScreenBuffer kept = nullptr;
  ~Keeping() override {
    if (kept) KiScreenBufferDestroy(kept);
  }
  int CombineBuffers(KtScreenBuffer edges) override {
    if (kept) KiScreenBufferDestroy(kept);
    kept = KiScreenBufferCopy(edges);
    return Style::CombineBuffers(edges);
  }
};

TEST_F(EdgeStyleTest, TheShadedPassIsAPlainRenderInTheDressedMaterials) {
  constexpr KtNat32 n = 64;
  Scene(n);
  const std::vector<KtMaterial> own = Materials();
  KcInkPrint ink;
  KtData blue = kv_cell_triple(KI_TYPE_COLOUR, 0.1f, 0.2f, 0.8f);
  ink.ParamSetData(KcInkPrint::ink_colour, &blue);
  KcCartoon cartoon;
  struct Case {
    const char *name;
    KcEdgeRender *style;
    const char *colour, *reflectance;  // null: the primitive's own
  } cases[] = {{"ink print", &ink, "plain", "constant"}, {"cartoon", &cartoon, nullptr, "phong cartoon"}};
  for (const Case &c : cases) {
    const std::vector<KtFloat> styled = Rendered(n, [&] { return c.style->RenderShaded(1); });
    EXPECT_EQ(Materials(), own) << c.name;
    // The same materials made by hand: a copy of each with the style's
    // shaders in it (a prototype not registered leaves the slot as it is).
    const std::vector<KtFloat> plain = Rendered(n, [&] {
      std::vector<KtMaterial> dressed;
      for (KtMaterial m : own) {
        KtMaterial d = KiMaterialCopy(m);
        if (KtShader s = c.colour ? KiShaderCreate(KI_SHADER_CLASS_COLOUR, c.colour) : nullptr) {
          KiShaderSetArg(s, "colour", &blue);
          KiMaterialSetShader(d, s);
          KiShaderDestroy(s);
        }
        if (KtShader r = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, c.reflectance)) {
          KtData zero = kv_cell_float(0);
          if (!std::strcmp(c.reflectance, "phong cartoon")) KiShaderSetArg(r, "highlight intensity", &zero);
          KiMaterialSetShader(d, r);
          KiShaderDestroy(r);
        }
        dressed.push_back(d);
      }
      size_t i = 0;
      for (KtMaterial m : own) KiMaterialIncrementReferenceCount(m);  // kept while the primitives wear copies
      for (KtPrimRef p = list_; p; p = p->next == list_ ? nullptr : p->next) KiPrimitiveSetMaterial(p->primitive, dressed[i++]);
      const KtStatus s = KiExecute(KI_EXECUTE_ADVANCED_FULL);
      i = 0;
      for (KtPrimRef p = list_; p; p = p->next == list_ ? nullptr : p->next) KiPrimitiveSetMaterial(p->primitive, own[i++]);
      for (KtMaterial m : own) KiMaterialDecrementReferenceCount(m);
      for (KtMaterial d : dressed) KiMaterialDestroy(d);
      return s;
    });
    EXPECT_EQ(styled, plain) << c.name;  // bit-equal
    size_t covered = 0, blue_ink = 0;
    for (size_t i = 0; i < styled.size(); i += 4) {
      covered += styled[i + 3] > 0;
      blue_ink += styled[i + 3] > 0 && styled[i + 2] >= 4 * styled[i];  // 0.8 to 0.1, or unlit
    }
    EXPECT_GT(covered, size_t(n) * n / 4) << c.name;
    if (c.colour) {
      EXPECT_EQ(blue_ink, covered) << "every object in the ink colour";
    }
  }
}

// Every style: the materials and the transparent-shadow field read the
// same after the render, and the edge material wears the style's edges.
TEST_F(EdgeStyleTest, RendersGiveEverythingBackAndLeaveTheirEdgeShaders) {
  constexpr KtNat32 n = 48;
  Scene(n);
  KtData field = kv_cell_word(KI_TYPE_BITFIELD, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TRANSPARENT_SHADOW, &field), 0u);
  Sky({0.2f, 0.3f, 0.5f});
  KtShader sky = KiBackgroundGet();
  const std::vector<KtMaterial> own = Materials();
  KtScreenBuffer b = Buffer(n, n, KI_SCREEN_BUFFER_RGB);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  struct Case {
    const char *name;
    KiSketchStyle *(*make)();
    const char *edge_colour;
  } cases[] = {{"cartoon", KiSketchStyleCreateCartoon, "plain"},
               {"ink print", KiSketchStyleCreateInkPrint, "z colour"},
               {"lines and shadow", KiSketchStyleCreateLinesShadows, "plain"}};
  for (const Case &c : cases) {
    KiSketchStyle *s = c.make();
    KtData green = kv_cell_triple(KI_TYPE_COLOUR, 0, 1, 0);
    KiSketchStyleSetArg(s, 0, &green);
    EXPECT_EQ(KiSketchStyleRender(s, 1), 0u) << c.name;
    KiSketchStyleDestroy(s);
    EXPECT_EQ(Materials(), own) << c.name;
    EXPECT_EQ(ControlCell(KI_CONTROL_SHADING_TRANSPARENT_SHADOW).value.n32, 1u) << c.name;
    EXPECT_EQ(KiScreenBufferGet(), b);
    EXPECT_EQ(KiBackgroundGet(), sky) << c.name;
    KtMaterial m = NPREdgeMaterial();
    KtShader colour = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
    if (Registered(KI_SHADER_CLASS_COLOUR, c.edge_colour)) {
      EXPECT_STREQ(ShaderName(colour), c.edge_colour) << c.name;
    }
    if (!std::strcmp(c.edge_colour, "plain")) {
      KtData got{};
      KiShaderGetArg(colour, "colour", &got);
      EXPECT_EQ(got.value.f[1], 1.0f) << c.name;  // the line colour set above
    }
    EXPECT_STREQ(ShaderName(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE)), "constant");
  }
}

// A style whose passes can be made to fail, counting what ran.
struct Failing : KcCartoon {
  KtStatus dressing = KI_STATUS_OK;
  bool no_buffer = false, no_combination = false;
  int shaded = 0, edge_renders = 0, combined = 0;
  KtStatus SaveShaders() override {
    ++shaded;
    return dressing != KI_STATUS_OK ? dressing : KcCartoon::SaveShaders();
  }
  KtScreenBuffer CreateEdgeBuffer(KtNat32 w, KtNat32 h) override {
    ++edge_renders;
    return no_buffer ? nullptr : KcCartoon::CreateEdgeBuffer(w, h);
  }
  int CombineBuffers(KtScreenBuffer e) override {
    ++combined;
    return no_combination ? 0 : KcCartoon::CombineBuffers(e);
  }
};

// A failed dressing ends the render before anything is drawn; a missing
// edge buffer or a failed combination ends it with 2, the background and
// the picture's buffer given back either way.
TEST_F(EdgeStyleTest, FailedPassesEndTheRenderAndGiveEverythingBack) {
  constexpr KtNat32 n = 32;
  Scene(n);
  Sky({0.2f, 0.3f, 0.5f});
  KtShader sky = KiBackgroundGet();
  KtScreenBuffer b = Buffer(n, n, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  const std::vector<KtMaterial> own = Materials();
  const std::vector<KtFloat> blank = Rgba(b, n, n);
  Failing dress;
  dress.dressing = KI_STATUS_FAIL;
  EXPECT_EQ(KiSketchStyleRender(&dress, 1), KI_STATUS_FAIL);
  EXPECT_EQ(dress.edge_renders, 0);
  EXPECT_EQ(Rgba(b, n, n), blank);  // nothing drawn
  Failing buffer;
  buffer.no_buffer = true;
  EXPECT_EQ(KiSketchStyleRender(&buffer, 0), KI_STATUS_FAIL);
  EXPECT_EQ(buffer.shaded, 1);
  EXPECT_EQ(buffer.combined, 0);
  Failing combine;
  combine.no_combination = true;
  EXPECT_EQ(KiSketchStyleRender(&combine, 1), KI_STATUS_FAIL);
  EXPECT_EQ(combine.combined, 1);
  EXPECT_EQ(KiBackgroundGet(), sky);
  EXPECT_EQ(KiScreenBufferGet(), b);
  EXPECT_EQ(Materials(), own);
}

// The strokes of the edge pass lie on the hidden-line renderer's visible
// lines of the same view, and cover them.
TEST_F(EdgeStyleTest, EdgeStrokesLieOnTheVisibleLines) {
  constexpr KtNat32 n = 128;
  Scene(n);
  // The hidden-line renderer's picture: dark lines on white.
  const Mask line = sketch_test::VisibleLines(image_, n, [&](KtInt32 x, KtInt32 y) { return Pixel(x, y)[0]; });
  KtScreenBuffer b = Buffer(n, n, KI_SCREEN_BUFFER_RGB);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  Keeping<KcCartoon> style;
  KtData width = kv_cell_float(3);  // points: 3 pixels at 72 dpi
  style.ParamSetData(KcCartoon::line_width, &width);
  ASSERT_EQ(KiSketchStyleRender(&style, 1), 0u);
  ASSERT_NE(style.kept, nullptr);
  const std::vector<KtFloat> edges = Rgba(style.kept, n, n);
  std::vector<bool> stroke(size_t(n) * n);
  for (size_t i = 0; i < stroke.size(); ++i) stroke[i] = edges[4 * i + 3] >= 0.5f;
  const double reach = 1.5 + 1;  // half the stroke width and a pixel
  size_t strokes = 0, on_line = 0, lines = 0, covered = 0;
  for (int y = 0; y < int(n); ++y)
    for (int x = 0; x < int(n); ++x) {
      const size_t i = size_t(y) * n + size_t(x);
      if (stroke[i]) ++strokes, on_line += sketch_test::Near(line, n, int(x), int(y), reach);
      if (line[i]) ++lines, covered += sketch_test::Near(stroke, n, int(x), int(y), reach);
    }
  ASSERT_GT(strokes, 100u);
  ASSERT_GT(lines, 100u);
  EXPECT_GE(double(on_line) / double(strokes), 0.97) << on_line << " of " << strokes;
  EXPECT_GE(double(covered) / double(lines), 0.95) << covered << " of " << lines;
}

// The shadow reflectance the lines-and-shadow style dresses with: its
// colours, the current lights, and the background only when asked.
TEST_F(EdgeStyleTest, LinesAndShadowAskTheShadowReflectanceForTheirColours) {
  Scene(16);
  Sky({0.2f, 0.3f, 0.5f});
  KcLinesShadows style;
  KtData red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0);
  ASSERT_EQ(style.ParamSetData(2, &red), 0u);  // the shadow colour
  for (bool background : {true, false}) {
    KtData use = kv_cell_boolean(background ? KI_TRUE : KI_FALSE);
    ASSERT_EQ(style.ParamSetData(4, &use), 0u);
    KtShader r = style.CreateReflectanceShader();
    ASSERT_NE(r, nullptr) << "\"shadow\" is not registered";
    EXPECT_STREQ(ShaderName(r), "shadow");
    KtData got{};
    ASSERT_EQ(KiShaderGetArg(r, "shadow colour", &got), 0u);
    EXPECT_EQ(got.value.f[0], 1.0f);
    ASSERT_EQ(KiShaderGetArg(r, "fill colour", &got), 0u);
    EXPECT_EQ(got.value.f[1], 1.0f);
    ASSERT_EQ(KiShaderGetArg(r, "light list", &got), 0u);
    EXPECT_EQ(got.value.ptr, KiLightListGet());
    got = KtData{};
    ASSERT_EQ(KiShaderGetArg(r, "bg shader", &got), 0u);
    EXPECT_EQ(got.value.ptr, background ? static_cast<void *>(KiBackgroundGet()) : nullptr) << background;
    EXPECT_EQ(style.DestroyReflectanceShader(r), 0u);
  }
}

namespace pov = velum_test::povray;

// Intersection over union of two masks.
double IoU(const std::vector<bool> &a, const std::vector<bool> &b) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.size(); ++i) both += a[i] && b[i], either += a[i] || b[i];
  return either ? double(both) / double(either) : 1.0;
}

// A red sphere on a grey ground under a point light, in the engine and
// for POV-Ray: the shadow on the ground as the lines-and-shadow style
// paints it, as the engine's shadow rays cast it and as POV-Ray does.
class ShadowRegionTest : public EdgeStyleTest {
 protected:
  static constexpr KtNat32 kN = 128;
  static constexpr float kRed[3] = {0.8f, 0.2f, 0.2f}, kGrey[3] = {0.7f, 0.7f, 0.7f}, kLight[3] = {3, 6, 4};
  const pov::Camera camera_ = {{0, 2.2f, 5.5f}, {0, 0.7f, 0}, 45, kN, kN};
  const pov::Mesh sphere_ = pov::Sphere(0, 1, 0, 1, 64, 32), ground_ = pov::Ground(2.5f, 4);
  void SetUp() override {
    EdgeStyleTest::SetUp();
    Camera(kN, kN, camera_.eye, camera_.to);
    for (auto [mesh, colour] : {std::pair{&sphere_, kRed}, std::pair{&ground_, kGrey}}) {
      KtPrim p = pov::MeshPrimitive(*mesh);
      ASSERT_NE(p, nullptr);
      KtMaterial m = Material("matte", {colour[0], colour[1], colour[2]});
      ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
      KiMaterialDestroy(m);
      list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    }
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    Light({kLight[0], kLight[1], kLight[2]}, true);
  }
  static void Shadows(bool on) {
    KtData c = kv_cell_boolean(on ? KI_TRUE : KI_FALSE);
    ASSERT_EQ(KiShaderSetArg(KiLightListGet()->shader, "shadows", &c), 0u);
  }
  // Grey pixels that a light without shadows lights, with grey pixels all
  // round: the ground away from its border and from the sphere's outline,
  // where a pixel mixes both.
  template <class Get>
  static std::vector<bool> Ground(Get rgb) {
    std::vector<bool> g(size_t(kN) * kN), inner(g.size());
    for (size_t i = 0; i < g.size(); ++i) {
      const float *p = rgb(i);
      g[i] = p[0] > 0.02f && std::fabs(p[0] - p[1]) < 0.02f;
    }
    for (KtNat32 y = 1; y + 1 < kN; ++y)
      for (KtNat32 x = 1; x + 1 < kN; ++x) {
        bool all = true;
        for (int d = 0; d < 9; ++d) all = all && g[size_t(y + KtNat32(d / 3) - 1) * kN + x + KtNat32(d % 3) - 1];
        inner[size_t(y) * kN + x] = all;
      }
    return inner;
  }
  // POV-Ray's picture of the scene, its light casting shadows or not;
  // false without POV-Ray.
  bool RenderPov(bool shadows, pov::Picture *out) const {
    if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0) return false;
    std::string dir = testing::TempDir() + "velum_sketch_shadow_XXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    std::ostringstream p;
    p << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
    pov::WriteCamera(p, camera_);
    p << "background { rgb 0 }\nlight_source { <" << kLight[0] << "," << kLight[1] << "," << kLight[2]
      << "> color rgb 1" << (shadows ? "" : " shadowless") << " }\n";
    pov::WriteMesh(p, sphere_, kRed, "finish { ambient 0 diffuse 1 }");
    pov::WriteMesh(p, ground_, kGrey, "finish { ambient 0 diffuse 1 }");
    std::ofstream(dir + "/scene.pov") << p.str();
    const std::string command = std::string(VELUM_POVRAY) + " +I" + dir + "/scene.pov +O" + dir +
                                "/scene.ppm +FP +W" + std::to_string(kN) + " +H" + std::to_string(kN) +
                                " +A0.0 +AM1 +R3 +WT1 -D File_Gamma=1.0 > " + dir + "/povray.log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(pov::ReadPpm(dir + "/scene.ppm", out));
    for (const char *name : {"/scene.pov", "/scene.ppm", "/povray.log"}) std::remove((dir + name).c_str());
    rmdir(dir.c_str());
    return out->width == kN && out->height == kN;
  }
};

TEST_F(ShadowRegionTest, LinesAndShadowPaintTheRayTracedShadow) {
  if (!Registered(KI_SHADER_CLASS_REFLECTANCE, "shadow")) FAIL() << "\"shadow\" is not registered";
  Shadows(false);
  const std::vector<KtFloat> lit = Rendered(kN, [] { return KiExecute(KI_EXECUTE_ADVANCED_FULL); });
  Shadows(true);
  const std::vector<KtFloat> cast = Rendered(kN, [] { return KiExecute(KI_EXECUTE_ADVANCED_FULL); });
  KcLinesShadows style;
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(style.ParamSetData(4, &off), 0u);  // lit areas in the fill colour, white
  const std::vector<KtFloat> painted = Rendered(kN, [&] { return style.RenderShaded(1); });
  const std::vector<bool> ground = Ground([&](size_t i) { return &lit[4 * i]; });
  std::vector<bool> traced(ground.size()), ours(ground.size());
  size_t area = 0;
  for (size_t i = 0; i < ground.size(); ++i) {
    traced[i] = ground[i] && cast[4 * i] < 0.5f * lit[4 * i];
    ours[i] = ground[i] && painted[4 * i] < 0.5f;
    area += traced[i];
    ASSERT_FALSE(std::isnan(painted[4 * i])) << i;
  }
  ASSERT_GT(area, 300u) << "a shadow to compare";
  EXPECT_GE(IoU(ours, traced), 0.97);
  pov::Picture pl, pc;
  if (!RenderPov(false, &pl) || !RenderPov(true, &pc)) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed";
  std::vector<float> fl(pl.rgb.begin(), pl.rgb.end()), fc(pc.rgb.begin(), pc.rgb.end());
  for (float &v : fl) v /= 255;
  for (float &v : fc) v /= 255;
  const std::vector<bool> pground = Ground([&](size_t i) { return &fl[3 * i]; });
  std::vector<bool> peer(pground.size());
  for (size_t i = 0; i < peer.size(); ++i) peer[i] = pground[i] && fc[3 * i] < 0.5f * fl[3 * i];
  EXPECT_GE(IoU(ours, peer), 0.95) << "against POV-Ray";
}

}  // namespace
