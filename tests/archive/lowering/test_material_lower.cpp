// Lowering material entities to texture images: the fake session manager
// (a module of its own, answering the entity call-backs) holds the
// material entity and shader entities below it, the geometry model holds
// the private scene, and a fake renderer module (the A-buffer render execute)
// draws the polygon's colour through the current image driver into its
// target image while it records the view, camera, lights, background,
// pipeline and polygon it was given. Every test checks that the engine
// state the lowering replaced is back afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fakes/fake_session.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/kva_material.h"
#include "ki/shading_material.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/fake_module_entry.h"
#include "support/model_records.h"
#include "support/shader_support.h"

namespace {

using fake_session::ArgOf;
using fake_session::Float;
using fake_session::Register;
using fake_session::Triple;

// The execute id pairs a module number with a number inside it. The same id is given to the
// lowering as its render mode in SetUp and compared in RendererExecute, so a lowering that ignored
// the setting would get an error from the fake and leave the run count at 0.
constexpr KtNat32 kRenderExecute = KI_ID(32, 2);  // the A-buffer renderer (module 32)
constexpr KtNat32 kRendererModule = 32u;

// ---- the fake renderer ----

struct Render {
  // Goes up before the polygon is checked, so a run that fails later still counts. Tests of
  // refused requests rely on it being 0.
  int runs = 0;
  KtNat32 width = 0, height = 0;
  double aspect = 0, dimension = 0;
  KtFloat from[3] = {}, to[3] = {}, up[3] = {};
  KtEnum projection = 0;
  // Both lists follow the vertex ring, so index 1 or 2 in a test means the second or third vertex
  // from the ring's start.
  std::vector<std::vector<float>> world, texture;  // the polygon's vertices
  std::string colour_shader, displacement_shader, pipeline, light, background;
  // Copies of argument cells, taken while the lowering's temporary scene is in force; a cell stays
  // zero when its shader was missing.
  KtData light_location{}, light_intensity{}, clouds_scale{}, clouds_colour{}, clouds_detail{};
  KtData wrapped_aspect{}, wrapped_scale{}, pipeline_scale{}, pipeline_addition{};
  KtFloat drawn[3] = {};
};
// The execute call-back receives nothing but an id, so the record has to be global. Vertices are
// appended to it, so a test that lowers in a loop assigns a fresh Render before each pass.
Render g_render;

std::string NameOf(KtShader s) { return velum_test::ShaderName(s); }

KtData ShaderArg(KtShader s, const char *name) {  // quietly empty without the shader
  KtData d{};
  if (s) KiShaderGetArg(s, name, &d);
  return d;
}

void RecordPolygon(Render &r, KtPrim p) {
  const KtContents contents = KiPrimitiveGetContents(p);
  // The offset is looked up once because the vertices of one primitive share its layout. The
  // polygon must carry texture coordinates.
  const KtInt32 uv = KiContentsFindOffset(contents, KI_PROP_VERT_TEXTURE);
  for (unsigned char *v : velum_test::Ring(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT)) {
    r.world.push_back(velum_test::World(p, v));
    const float *t = &velum_test::At<float>(v, uv);
    r.texture.push_back({t[0], t[1]});
  }
}

// Shades the polygon's colour once and draws it over the whole image
// through the current driver.
KtStatus RendererExecute(KtNat32 execute) noexcept {
  // Comes before the count, so a call with another id leaves the record as it was.
  if (execute != kRenderExecute) return KI_STATUS_BAD_ARGUMENT;
  Render &r = g_render;
  ++r.runs;
  KtView view = KiViewGet();
  KiViewGetResolution(view, &r.width, &r.height, &r.aspect);
  KiViewGetPinhole(view, r.from, r.to, r.up, &r.projection, &r.dimension);
  std::vector<KtPrim> prims = velum_test::Primitives(KiPrimitiveListGet());
  // A lowering hands over exactly one polygon. With none or several, the view is already recorded,
  // but nothing is shaded or drawn and the failure goes back through the status.
  if (prims.size() != 1) return KI_STATUS_FAIL;
  RecordPolygon(r, prims[0]);
  KtMaterial m = KiPrimitiveGetMaterial(prims[0]);
  KtShader colour = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  r.colour_shader = NameOf(colour);
  // These two arguments belong to this shader alone; for other colour shaders the cells keep their
  // zeros.
  if (r.colour_shader == "wrapped image") {
    r.wrapped_aspect = ShaderArg(colour, "aspect ratio");
    r.wrapped_scale = ShaderArg(colour, "scale");
  }
  r.displacement_shader = NameOf(KiMaterialGetShader(m, KI_SHADER_CLASS_DISPLACEMENT));
  KtData cell{};
  KiControlGet(KI_CONTROL_SHADING_PIPELINE, &cell);
  auto *pipeline = static_cast<KtShader>(cell.value.ptr);
  r.pipeline = NameOf(pipeline);
  r.pipeline_scale = ShaderArg(pipeline, "scale factor");
  r.pipeline_addition = ShaderArg(pipeline, "use addition");
  KtShaderRef lights = KiLightListGet();
  // The list is a ring, so an entry that is its own successor means exactly one light. With no
  // light or several, the name stays empty and a test expecting "distant" fails.
  if (lights && lights->next == lights) {
    r.light = NameOf(lights->shader);
    r.light_location = ShaderArg(lights->shader, "location");
    r.light_intensity = ShaderArg(lights->shader, "intensity");
  }
  KtShader background = KiBackgroundGet();
  r.background = NameOf(background);
  r.clouds_scale = ShaderArg(background, "scale");
  r.clouds_colour = ShaderArg(background, "background colour");
  r.clouds_detail = ShaderArg(background, "detail");

  // Globals left by an earlier run are cleared first, so the colour read below comes from this
  // shader.
  KiShaderGlobalsReset();
  KiShaderReset(colour);  // its uniforms made, as a renderer's set-up makes them (a stand-in has none)
  KtStatus status = KiShaderExecute(colour);
  // Taken straight after the shader has run, before the driver calls that follow.
  std::memcpy(r.drawn, KiShaderGetGlobals()->Co, sizeof r.drawn);
  std::vector<KtNat8> row(size_t{r.width} * 3);
  // One row serves for the whole image: i % 3 picks the channel and the 0 to 1 colour is scaled
  // and rounded to a byte. For width 2 and colour (1, 0, 0) the six bytes are 255 0 0 255 0 0.
  // Colours must stay within 0 to 1 to fit a byte.
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<KtNat8>(std::lround(r.drawn[i % 3] * 255.0f));
  // The bounds are inclusive, so a 2 by 2 image spans 0 to 1 both ways. Statuses are gathered with
  // OR, so a failing scan line still lets the image be ended and the failure still reaches the
  // caller.
  status |= KiDriverImageBegin(nullptr, 0, r.width - 1, 0, r.height - 1);
  for (KtNat32 y = 0; y < r.height; ++y) status |= KiDriverScanRGBNat8(nullptr, y, row.data());
  status |= KiDriverImageEnd(nullptr);
  return status;
}

KtStatus NothingToDo() { return KI_STATUS_OK; }

const KtModuleDescriptor kRenderer{
    .id = kRendererModule, .name = "kiabuf", .initialise = &NothingToDo, .execute = &RendererExecute};
constexpr KtModuleEntry RendererEntry = velum_test::FakeModuleEntry<kRenderer>;

// ---- shaders of the library ----

KtStatus ShadeColour(KtShaderPrototype, void *globals, KtShaderData *data, void *) {
  KtData c = ArgOf(data, "colour");
  std::memcpy(static_cast<KtShaderGlobals *>(globals)->Co, c.value.f, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

KtStatus ShadeBlue(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = g->Co[1] = 0.0f;
  g->Co[2] = 1.0f;
  return KI_STATUS_OK;
}

// s = 2 x + 0.5, t = 4 y: half a repeat per unit along x, a quarter along y.
KtStatus ShadePlanar(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // The 0.5 shifts the pattern without changing how often it repeats; the expected repeats, 1/2
  // and 1/4, come from the slopes. s is taken from Pw and t from P, so both must be filled in for
  // the two repeats to come out.
  g->s = g->Pw[0] * 2.0f + 0.5f;
  g->t = g->P[1] * 4.0f;
  return KI_STATUS_OK;
}

// The state a lowering must leave as it found it.
struct EngineState {
  KtGeometryState geometry;
  KtShaderRef lights;
  KtView view;
  KtNat32 width, height;
  double aspect;
  KtShader background, pipeline;
  KtDriver driver;
  KtEnum units;
  KtFloat length_scale;
  // Takes the snapshot through the public getters. Start from zeros, so that a getter that fills
  // nothing leaves the same value in both snapshots.
  static EngineState Now() {
    EngineState s{};
    s.geometry = KiGeometryStateGet();
    s.lights = KiLightListGet();
    s.view = KiViewGet();
    // Resolution belongs to the view, so comparing the view handle alone would miss a lowering
    // that resized the application's own view and left it so.
    KiViewGetResolution(s.view, &s.width, &s.height, &s.aspect);
    s.background = KiBackgroundGet();
    KtData cell{};
    KiControlGet(KI_CONTROL_SHADING_PIPELINE, &cell);
    s.pipeline = static_cast<KtShader>(cell.value.ptr);
    s.driver = KiDriverGet();
    // The same cell is used again; its pipeline pointer was copied out above, before this call
    // overwrites it.
    KiControlGet(KI_CONTROL_GEOMETRY_UNITS, &cell);
    s.units = cell.value.n32;
    KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &cell);
    s.length_scale = cell.value.f32;
    return s;
  }
  // Handles are compared by identity: a scene rebuilt with equal contents does not count as put
  // back. Non-fatal checks are used so that one failure still shows every field that differs.
  void ExpectSame(const EngineState &o) const {
    EXPECT_EQ(geometry, o.geometry);
    EXPECT_EQ(lights, o.lights);
    EXPECT_EQ(view, o.view);
    EXPECT_EQ(width, o.width);
    EXPECT_EQ(height, o.height);
    EXPECT_EQ(aspect, o.aspect);
    EXPECT_EQ(background, o.background);
    EXPECT_EQ(pipeline, o.pipeline);
    EXPECT_EQ(driver, o.driver);
    EXPECT_EQ(units, o.units);
    EXPECT_EQ(length_scale, o.length_scale);
  }
};

// Fixture that starts an engine with the two fake modules, gives the lowering known settings and
// registers the shaders it looks up by name. Shaders, materials and scene parts made through its
// helpers are destroyed in TearDown while the engine is still up; images returned by the lowering
// are the test's to destroy.
class MaterialLowerTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_GEOMETRY, KI_MODULE_INTERFACES,
                                                KI_MODULE_VIEW, KI_MODULE_TRANSFORM, KI_MODULE_POLYGONS,
                                                KI_MODULE_DRIVER, KI_MODULE_SHADING}),
              0u);
    ASSERT_EQ(KiInstallModule(RendererEntry), 0u);
    ASSERT_EQ(KiInstallModule(fake_session::EntrySession), 0u);
  }
  // The engine's own "plain" colour, or an engine without it that registers
  // a stand-in only when the test asks.
  virtual bool WithPlain() { return true; }
  void SetUp() override {
    // Both fakes are emptied before the engine starts, so nothing recorded by an earlier test is
    // seen.
    fake_session::Reset();
    g_render = Render{};
    EngineTest::SetUp();
    // Tests change these settings and do not put them back, so each test starts from the values
    // here. The sizes differ on purpose: a width of 192 shows that forced scaling was used, and
    // 128 that the default size was.
    KvKVAMaterialForceScaling(0);
    KvKVAMaterialSetLowerResolution(192);
    KvKVAMaterialSetLowerRenderMode(kRenderExecute);
    KvKVAMaterialSetDisplacementScale(1.0f);
    KvKVAMaterialSetDefaultSize(128);
    KvKVAMaterialEnableDisplacementAddition(0);
    KvKVAMaterialEnableIntermediateOutput(0);
    if (!WithPlain()) WithoutPlain();
    ASSERT_EQ(Register(KI_SHADER_CLASS_REFLECTANCE, "matte", {}), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_REFLECTANCE, "constant", {}), 0u);
    for (KtNat32 c : {KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT}) ASSERT_EQ(Register(c, "none", {}), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_DISPLACEMENT, "bumps", {}), 0u);
    // The defaults differ from what the lowering is expected to set (scale 2.5, colour 0.67,
    // detail 2), so the recorded values prove that it set them and did not just create the shader.
    ASSERT_EQ(Register(KI_SHADER_CLASS_BACKGROUND, "clouds",
                       {{"scale", Float(1)}, {"background colour", Triple(KI_TYPE_COLOUR, 0, 0, 0)},
                        {"detail", fake_session::Int(0)}}),
              0u);
    // Registered only if absent, so the engine's own shader is used where there is one.
    if (!KvShaderExists(KI_SHADER_CLASS_LIGHT, "distant")) {  // a stand-in where the engine has none
      ASSERT_EQ(Register(KI_SHADER_CLASS_LIGHT, "distant",
                         {{"location", Triple(KI_TYPE_POINT, 0, 0, 1)}, {"intensity", Float(1)}}),
                0u);
      ASSERT_EQ(fake_session::SetLightData("distant", 2, 0x40), 0u);  // a point-like light
    }
    if (!KvShaderExists(KI_SHADER_CLASS_COLOUR, "wrapped image")) {  // the source images are blue
      ASSERT_EQ(Register(KI_SHADER_CLASS_COLOUR, "wrapped image",
                         {{"image", fake_session::Pointer(nullptr)}, {"file name", fake_session::Text(nullptr)},
                          {"aspect ratio", Float(1)}, {"scale", Float(1)}},
                         ShadeBlue),
                0u);
    }
    // Defaults of false and 1 again differ from the true and 0.5 that the displacement test asks
    // for.
    ASSERT_EQ(Register(KI_SHADER_CLASS_PIPELINE, "add displacement",
                       {{"use addition", fake_session::Boolean(0)}, {"scale factor", Float(1)}}),
              0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_TEXTURE_SPACE, "planar", {}, ShadePlanar), 0u);
  }
  void TearDown() override {
    // Instances go before the engine does, as their destruction needs the shader database.
    for (KtShader s : owned_) KiShaderDestroy(s);
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    if (scene_lights_) KiShaderReferenceDestroy(scene_lights_, 1);
    if (scene_background_) KiShaderDestroy(scene_background_);
    // Must follow the light list: the application's light was made from this prototype and still
    // uses it.
    if (unregistered_) KiShaderPrototypeDestroyInstance(unregistered_);
    EngineTest::TearDown();
    fake_session::Reset();
  }
  // Needs a started engine and must run before the test makes a material, or the material would be
  // given a "plain" colour shader at once.
  void WithoutPlain() {
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(p, nullptr);
    // Taken out of the registry before it is destroyed, so no lookup by name can reach a freed
    // prototype.
    ASSERT_EQ(KiShaderPrototypeUnregister(p), 0u);
    ASSERT_EQ(KiShaderPrototypeDestroyInstance(p), 0u);
  }
  void RegisterPlain() {
    ASSERT_EQ(Register(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", Triple(KI_TYPE_COLOUR, 1, 1, 1)}}, ShadeColour),
              0u);
  }

  // Hands the shader to TearDown and returns it, so creation and use fit in one expression. The
  // check is non-fatal because googletest's fatal ones need a function returning void.
  KtShader Own(KtShader s) {
    EXPECT_NE(s, nullptr);
    owned_.push_back(s);
    return s;
  }
  KtMaterial Material() {
    materials_.push_back(KiMaterialCreate());
    return materials_.back();
  }
  // Attaches without taking ownership; callers wrap a new shader in Own first.
  KtShader Set(KtMaterial m, KtShader s) {
    EXPECT_EQ(KiMaterialSetShader(m, s), 0u);
    return s;
  }
  // A scene of the application's own that the lowering must put back: a
  // light, a background, a view of its own resolution, custom units.
  void SceneOfTheApplication() {
    // Not passed through Own: the light and the background have members of their own, so TearDown
    // can destroy them in the order the prototype needs.
    scene_lights_ = KiShaderReferenceCreate(KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant"));
    ASSERT_EQ(KiLightListSet(scene_lights_), 0u);
    scene_background_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "clouds");
    ASSERT_EQ(KiBackgroundSet(scene_background_), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), 640, 480, 1.25), 0u);
    KtData scale{};
    // Read first, so the cell already has the type the control uses and just its value changes.
    ASSERT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &scale), 0u);
    scale.value.f32 = 2.5f;
    ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &scale), 0u);  // custom unit 33
  }
  KtShader Wrapped(KtImage *source, float aspect, float scale) {
    KtShader w = Own(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image"));
    KtData image = fake_session::Pointer(source), a = Float(aspect), s = Float(scale);
    EXPECT_EQ(KiShaderSetArg(w, "image", &image), 0u);
    EXPECT_EQ(KiShaderSetArg(w, "aspect ratio", &a), 0u);
    EXPECT_EQ(KiShaderSetArg(w, "scale", &s), 0u);
    return w;
  }
  // A blue image, as the stand-in "wrapped image" draws.
  KtImage *SourceImage(KtNat32 width, KtNat32 height) {
    KtImage *im = KiImageCreate();
    im->Width = width;
    im->Height = height;
    // The check does not stop the function, so the loop below tests Data again before writing.
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    for (KtNat32 y = 0; y < height && im->Data; ++y)
      for (KtNat32 x = 0; x < width; ++x) {
        // Rows are stepped by RowOffset, in bytes, which may be more than 3 * width. Pixel x = 5,
        // y = 2 lies at 2 * RowOffset + 15.
        auto *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + 3 * x;
        p[0] = p[1] = 0, p[2] = 255;
      }
    return im;
  }
  struct Result {
    KtStatus status;
    KtImage *image;
    double u, v;
  };
  // Fills the outputs with values the lowering could not produce, so a test can tell an output
  // left alone from one set to null or to 1. Scales default to 1, which leaves the polygon a unit
  // square.
  Result Lower(fake_session::FakeEntity *e, KtNat32 mode, double sx = 1.0, double sy = 1.0) {
    Result r{0, reinterpret_cast<KtImage *>(&sentinel_), -7.0, -7.0};
    r.status = KiKVAMaterialToLower(fake_session::Handle(e), mode, sx, sy, &r.image, &r.u, &r.v);
    return r;
  }
  // Compares addresses and never follows the pointer. Null does not count as untouched: it means
  // the lowering cleared the output.
  bool Untouched(const Result &r) const { return r.image == reinterpret_cast<const KtImage *>(&sentinel_); }

  std::vector<KtShader> owned_;
  std::vector<KtMaterial> materials_;
  KtShaderRef scene_lights_ = nullptr;
  KtShader scene_background_ = nullptr;
  KtShaderPrototype unregistered_ = nullptr;
  int sentinel_ = 0;
};

TEST_F(MaterialLowerTest, AverageColourModeRendersTwoByTwoPixelsOfThePlainShaderUnderTheLight) {
  SceneOfTheApplication();
  // Taken after the application's scene is set up, so the comparison at the end covers that scene
  // and not the engine's defaults.
  const EngineState before = EngineState::Now();
  KtMaterial m = Material();
  KtShader red = Set(m, Own(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain")));
  KtData colour = Triple(KI_TYPE_COLOUR, 1, 0, 0);
  ASSERT_EQ(KiShaderSetArg(red, "colour", &colour), 0u);
  fake_session::FakeEntity *e = fake_session::MaterialEntity(m, "brick");
  fake_session::ShaderEntity(e, red);

  Result r = Lower(e, KI_KVA_MATERIAL_MODE_AVERAGE);
  ASSERT_EQ(r.status, 0u);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->Width, 2u);
  EXPECT_EQ(r.image->Height, 2u);
  const auto *px = static_cast<const KtNat8 *>(r.image->Data);
  for (KtNat32 i = 0; i < 4; ++i) {
    EXPECT_EQ(px[i * 3], 255);
    EXPECT_EQ(px[i * 3 + 1], 0);
    EXPECT_EQ(px[i * 3 + 2], 0);
  }
  // Without a texture space or a wrapped image the repeat stays at one unit in both directions.
  EXPECT_EQ(r.u, 1.0);
  EXPECT_EQ(r.v, 1.0);
  EXPECT_EQ(g_render.colour_shader, "plain") << "a plain shader of the average colour";
  EXPECT_EQ(g_render.projection, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  // The camera stands one unit above the centre of the unit square and looks straight down.
  // Framing 0.999 instead of 1 keeps the picture just inside the polygon's edges.
  EXPECT_FLOAT_EQ(g_render.from[0], 0.5f);
  EXPECT_FLOAT_EQ(g_render.from[1], 0.5f);
  EXPECT_FLOAT_EQ(g_render.from[2], 1.0f);
  EXPECT_FLOAT_EQ(g_render.to[2], 0.0f);
  EXPECT_FLOAT_EQ(g_render.up[1], 1.0f);
  EXPECT_DOUBLE_EQ(g_render.dimension, 0.999);
  EXPECT_EQ(g_render.light, "distant");
  // The application's own light is also a "distant" one, so the name alone would not show that it
  // was replaced; location and intensity do.
  EXPECT_FLOAT_EQ(g_render.light_location.value.f[0], 0.3536f);
  EXPECT_FLOAT_EQ(g_render.light_location.value.f[2], 0.7071f);
  EXPECT_FLOAT_EQ(g_render.light_intensity.value.f32, 1.08f);
  EXPECT_EQ(g_render.background, "clouds");
  EXPECT_FLOAT_EQ(g_render.clouds_scale.value.f32, 2.5f);
  EXPECT_FLOAT_EQ(g_render.clouds_colour.value.f[1], 0.67f);
  EXPECT_EQ(g_render.clouds_detail.value.i32, 2);
  // The search starts at the material entity itself and is limited to what lies below it.
  EXPECT_EQ(fake_session::g_last_find.root, fake_session::Handle(e));
  EXPECT_EQ(fake_session::g_last_find.search, KI_ENTITY_SEARCH_BELOW_MATERIAL);
  before.ExpectSame(EngineState::Now());
  KiImageDestroy(r.image);
}

TEST_F(MaterialLowerTest, AWrappedImageRendersAtItsSizeOrAtTheLowerResolution) {
  struct Case {
    KtBoolean force;
    KtNat32 width, height;
  };
  // Unforced, the picture takes the source's 512 by 256. Forced, the longer side becomes the lower
  // resolution of 192 and the other follows the proportions: 192 * 256 / 512 = 96.
  for (const Case &c : {Case{0, 512, 256}, Case{1, 192, 96}}) {
    SCOPED_TRACE(c.force ? "forced" : "source size");
    const EngineState before = EngineState::Now();
    KvKVAMaterialForceScaling(c.force);
    KtImage *source = SourceImage(512, 256);
    KtMaterial m = Material();
    KtShader wrapped = Set(m, Wrapped(source, 2.0f, 3.0f));
    KtShader planar = Own(KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar"));
    ASSERT_EQ(KiMaterialSetTextureSpace(m, planar), 0u);
    const KtNat32 tiled = 1;
    ASSERT_EQ(KvShaderSetFlags(wrapped, 0, &tiled), 0u);
    // Without this the second pass would add its four vertices to the first pass's and the size
    // check would see eight.
    g_render = Render{};

    Result r = Lower(fake_session::MaterialEntity(m, "tiles"), KI_KVA_MATERIAL_MODE_RENDER);
    ASSERT_EQ(r.status, 0u);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(r.image->Width, c.width);
    EXPECT_EQ(r.image->Height, c.height);
    EXPECT_EQ(g_render.width, c.width);
    EXPECT_EQ(g_render.height, c.height);
    EXPECT_EQ(static_cast<const KtNat8 *>(r.image->Data)[2], 255) << "drawn with the wrapped shader";
    EXPECT_EQ(g_render.colour_shader, "wrapped image");
    // The shader's own 2 and 3 are set aside during the render and go into the returned repeats
    // instead, so they are not applied twice.
    EXPECT_EQ(g_render.wrapped_aspect.value.f32, 1.0f) << "rendered at aspect 1";
    EXPECT_EQ(g_render.wrapped_scale.value.f32, 1.0f) << "and scale 1";
    EXPECT_EQ(ShaderArg(wrapped, "aspect ratio").value.f32, 2.0f) << "put back";
    EXPECT_EQ(ShaderArg(wrapped, "scale").value.f32, 3.0f);
    // For an image twice as wide as high the polygon is 1 by 0.5, so its centre lies at y = 0.25
    // and the framed height is 0.5 * 0.999 = 0.4995.
    EXPECT_FLOAT_EQ(g_render.from[1], 0.25f) << "framed on the wide square's half height";
    EXPECT_DOUBLE_EQ(g_render.dimension, 0.5 * 0.999);
    ASSERT_EQ(g_render.world.size(), 4u);
    EXPECT_FLOAT_EQ(g_render.world[2][1], 0.5f) << "the polygon is half as high as wide";
    // The texture space repeats every half unit in s and every quarter in t;
    // the shader's scale 3 and aspect ratio 2 apply on top.
    EXPECT_DOUBLE_EQ(r.u, 0.5 * 3.0 * 2.0);
    // The aspect ratio acts on u alone: u is 0.5 * 3 * 2 = 3, v is 0.25 * 3 = 0.75.
    EXPECT_DOUBLE_EQ(r.v, 0.25 * 3.0);
    before.ExpectSame(EngineState::Now());
    KiImageDestroy(r.image);
    KiImageDestroy(source);
  }
}

// The same fixture with the "plain" colour shader removed during set-up, so that a new material
// starts without a colour.
class BareMaterialTest : public MaterialLowerTest {
 protected:
  bool WithPlain() override { return false; }
};

TEST_F(BareMaterialTest, WithoutAColourShaderTheScalesStretchThePolygonAndThePixels) {
  KtMaterial m = Material();  // the default material has no colour shader yet
  ASSERT_EQ(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), nullptr);
  // Must follow the material's creation, which needs the shader absent, and precede the lowering,
  // which needs it present.
  RegisterPlain();
  Result r = Lower(fake_session::MaterialEntity(m), KI_KVA_MATERIAL_MODE_RENDER, 2.0, 1.0);
  ASSERT_EQ(r.status, 0u);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->Width, 128u);
  EXPECT_EQ(r.image->Height, 128u);
  // 128 by 128 pixels cover a polygon of 2 by 1, so each pixel is twice as wide as high. The
  // height is still 1, which is why the framed dimension stays 0.999.
  EXPECT_DOUBLE_EQ(g_render.aspect, 2.0);
  EXPECT_FLOAT_EQ(g_render.from[0], 1.0f);
  EXPECT_FLOAT_EQ(g_render.from[1], 0.5f);
  EXPECT_DOUBLE_EQ(g_render.dimension, 0.999);
  ASSERT_EQ(g_render.world.size(), 4u);
  EXPECT_FLOAT_EQ(g_render.world[1][0], 2.0f) << "two units wide";
  EXPECT_FLOAT_EQ(g_render.world[2][1], 1.0f);
  EXPECT_FLOAT_EQ(g_render.texture[1][0], 2.0f) << "u doubled";
  EXPECT_FLOAT_EQ(g_render.texture[1][1], 1.0f);
  // The scale of 2 shows in the polygon and its texture coordinates; it is not reported again in
  // the repeat.
  EXPECT_EQ(r.u, 1.0);
  KiImageDestroy(r.image);
}

TEST_F(MaterialLowerTest, OnlyARealDisplacementInstallsTheDisplacementPipeline) {
  KvKVAMaterialSetDisplacementScale(0.5f);
  KvKVAMaterialEnableDisplacementAddition(1);
  // "none" is a registered shader like "bumps", so the lowering has to judge by more than whether
  // a displacement shader is present.
  for (const char *name : {"none", "bumps"}) {
    SCOPED_TRACE(name);
    const EngineState before = EngineState::Now();
    KtMaterial m = Material();
    Set(m, Own(KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, name)));
    g_render = Render{};
    Result r = Lower(fake_session::MaterialEntity(m, "wall"), KI_KVA_MATERIAL_MODE_RENDER);
    ASSERT_EQ(r.status, 0u);
    const bool real = std::strcmp(name, "none") != 0;
    EXPECT_EQ(g_render.pipeline, real ? "add displacement" : "default");
    EXPECT_EQ(g_render.displacement_shader, real ? "bumps" : "none");
    if (real) {
      EXPECT_EQ(g_render.pipeline_scale.value.f32, 0.5f);
      EXPECT_EQ(g_render.pipeline_addition.value.boolean, 1u);
    }
    before.ExpectSame(EngineState::Now());
    KiImageDestroy(r.image);
  }
}

TEST_F(MaterialLowerTest, SealedAndProtectedShadersAreRefused) {
  SceneOfTheApplication();
  KtData allow{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADERDB_ALLOW_SEALED, &allow), 0u);
  allow.value.boolean = KI_TRUE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ALLOW_SEALED, &allow), 0u);
  struct Case {
    KtStatus (*lock)(KtShader);
    KtInt32 diagnostic;
  };
  // Pairs each way of locking a shader with the diagnostic it must raise; otherwise the two passes
  // are the same.
  for (const Case &c : {Case{KiShaderSeal, 1408}, Case{KiShaderProtect, 1433}}) {
    SCOPED_TRACE(c.diagnostic);
    const EngineState before = EngineState::Now();
    KtMaterial m = Material();
    KtShader locked = Own(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain"));
    ASSERT_EQ(c.lock(locked), 0u);
    ASSERT_TRUE(c.diagnostic == 1408 ? KiShaderIsSealed(locked) : KiShaderIsProtected(locked));
    fake_session::FakeEntity *e = fake_session::MaterialEntity(m, "secret");
    // The locked shader is never set on the material. It hangs two levels down, below an unlocked
    // one, so it is found only by searching the whole entity tree.
    fake_session::ShaderEntity(fake_session::ShaderEntity(e, Own(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain"))),
                               locked);
    // Created after the set-up, so it records what the lowering reports and nothing from before.
    velum_test::DiagnosticRecorder log;
    g_render = Render{};
    Result r = Lower(e, KI_KVA_MATERIAL_MODE_RENDER);
    EXPECT_EQ(r.status, KI_STATUS_ERROR_BAD_ARGUMENT);
    // Null rather than the sentinel: by this point the lowering has cleared its output.
    EXPECT_EQ(r.image, nullptr);
    EXPECT_EQ(g_render.runs, 0);
    const auto seen = log.With(c.diagnostic);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].module, 162u);
    EXPECT_EQ(seen[0].status, KI_STATUS_ERROR_BAD_ARGUMENT);
    // The diagnostic names the material entity that was asked for, not the shader entity that
    // caused the refusal.
    EXPECT_EQ(seen[0].cells[0].value.ptr, fake_session::Handle(e));
    before.ExpectSame(EngineState::Now());
  }
}

TEST_F(MaterialLowerTest, AShaderThatCannotBeMadeSkipsTheRenderAndPutsEverythingBack) {
  SceneOfTheApplication();
  const EngineState before = EngineState::Now();
  KtShaderPrototype distant = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "distant");
  // With the name gone, the lowering cannot create its own light. The application's scene had to
  // be built first, as it needs the same shader.
  ASSERT_EQ(KiShaderPrototypeUnregister(distant), 0u);
  unregistered_ = distant;  // the application's light still uses it
  Result r = Lower(fake_session::MaterialEntity(Material(), "lamp"), KI_KVA_MATERIAL_MODE_RENDER);
  // Masked, because statuses combine by OR and other bits may be set as well.
  EXPECT_EQ(r.status & KI_STATUS_FATAL_NO_MEMORY, KI_STATUS_FATAL_NO_MEMORY);
  EXPECT_TRUE(Untouched(r)) << "no image was made";
  // The repeats were already set from -7 to 1 when the light failed, while the image output had
  // not been written.
  EXPECT_EQ(r.u, 1.0);
  EXPECT_EQ(g_render.runs, 0);
  before.ExpectSame(EngineState::Now());
}

TEST_F(MaterialLowerTest, BadRequestsAreRefusedBeforeAnythingChanges) {
  const EngineState before = EngineState::Now();
  fake_session::FakeEntity *e = fake_session::MaterialEntity(Material());
  fake_session::FakeEntity *shader_entity = fake_session::ShaderEntity(e, nullptr);
  KtImage *image = nullptr;
  double u = 0, v = 0;
  EXPECT_EQ(KiKVAMaterialToLower(nullptr, 0, 1, 1, &image, &u, &v), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_TRUE(Untouched(Lower(shader_entity, 0)));
  EXPECT_EQ(Lower(shader_entity, 0).status, KI_STATUS_ERROR_BAD_ARGUMENT) << "not a material entity";
  EXPECT_EQ(Lower(e, 2).status, KI_STATUS_ERROR_BAD_ARGUMENT) << "mode above 1";
  EXPECT_TRUE(Untouched(Lower(e, 2)));
  EXPECT_EQ(KiKVAMaterialToLower(fake_session::Handle(e), 0, 1, 1, nullptr, &u, &v), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiKVAMaterialToLower(fake_session::Handle(e), 0, 1, 1, &image, &u, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  // The searches are counted by the fake session: none shows that the arguments were turned down
  // before the entity tree was looked at.
  EXPECT_EQ(fake_session::g_last_find.calls, 0);
  EXPECT_EQ(g_render.runs, 0);

  // The session manager refuses the search below the material, then the
  // read of the material itself: nothing is rendered, the image is null.
  fake_session::g_refuse_find = true;
  Result refused = Lower(e, 0);
  EXPECT_EQ(refused.status, KI_STATUS_REFUSED);
  // Unlike the bad arguments above, which leave the output alone, a refusal by the session manager
  // leaves it null.
  EXPECT_EQ(refused.image, nullptr);
  fake_session::g_refuse_find = false;
  e->read_status = KI_STATUS_REFUSED;
  Result r = Lower(e, 0);
  EXPECT_TRUE(KI_FAILED(r.status));
  EXPECT_EQ(r.image, nullptr);
  EXPECT_EQ(g_render.runs, 0);
  before.ExpectSame(EngineState::Now());
}

TEST_F(MaterialLowerTest, TheIntermediateFileStaysInTheCurrentFolderWhateverTheEntityIsCalled) {
  namespace fs = std::filesystem;
  velum_test::ScratchFolder scratch;
  const fs::path work = fs::path(scratch.path()) / "work";
  // Two levels deep, so that "../escaped" would land in work and "../../escaped" in the scratch
  // folder itself, both still within reach of the search below.
  ASSERT_TRUE(fs::create_directories(work / "inner"));
  struct InFolder {  // the lowering writes into the current folder
    // Initialised before the constructor's body changes folder, so it holds the old one. The
    // object is declared after the scratch folder and is therefore destroyed first, which leaves
    // the folder before it is removed, even when a fatal check ends the test early.
    fs::path previous = fs::current_path();
    explicit InFolder(const fs::path &p) { fs::current_path(p); }
    ~InFolder() { fs::current_path(previous); }
  } in_folder(work / "inner");
  KvKVAMaterialEnableIntermediateOutput(1);
  for (const char *name : {"../escaped", "../../escaped", "/escaped", "sub/escaped", "..", ".", "\\..\\escaped"}) {
    SCOPED_TRACE(name);
    const EngineState before = EngineState::Now();
    Lower(fake_session::MaterialEntity(Material(), name), KI_KVA_MATERIAL_MODE_RENDER);
    std::vector<fs::path> made;
    // Searches the whole scratch tree, not just the current folder, so a file written one or two
    // levels up is counted too.
    for (const auto &entry : fs::recursive_directory_iterator(scratch.path()))
      if (entry.is_regular_file()) made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u) << "one file";
    EXPECT_EQ(made[0].parent_path(), work / "inner") << made[0];
    const std::string file = made[0].filename().string();
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
    EXPECT_NE(file.front(), '.') << file;
    EXPECT_EQ(made[0].extension(), ".tif");
    // An absolute name would end up outside the scratch tree, where the search cannot see it.
    EXPECT_FALSE(fs::exists("/escaped.tif"));
    // The next name again expects exactly one file.
    fs::remove(made[0]);
    before.ExpectSame(EngineState::Now());
  }
  Lower(fake_session::MaterialEntity(Material()), KI_KVA_MATERIAL_MODE_RENDER);
  EXPECT_TRUE(fs::exists(work / "inner" / "default.tif")) << "an unnamed entity";
}

}  // namespace
