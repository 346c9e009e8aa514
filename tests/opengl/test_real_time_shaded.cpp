// The "real time shaded" render style: its 44 parameters against the
// table of the style's definition, its 51 uniform slots, and the bracket
// of saved controls around a render. Every control the prerender touches
// is first set to a random value the control accepts; after the style's
// render each reads back as it was, type included, with the scene-graph
// module (133) installed and without it. The primitive list is converted
// again only when "lighting" changes, and the target frame rate is left
// alone when "guarantee frame rate" flips during the render. The
// background's ramp is built again only when "background quality" (or
// its texture size) changes.
#include <GL/gl.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/opengl.h"
#include "ki/parameter.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/traversable_ids.h"
#include "ki/view.h"
#include "opengl/gl_image_engine.h"
#include "opengl/style_checks.h"
#include "support/diagnostics_support.h"
#include "support/engine_install.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"

namespace {

// Stands in for an open upper end. ExpectLimit compares both ends even where one is not finite, so
// a constraint open above must really store 1e20 there.
constexpr double kOpen = 1e20;
// One constraint pair widened to double, so that the NAT32, FLOAT and DOUBLE rows can share a
// table. A false finite flag marks that end as open, but its number is still compared.
struct Limit {
  double lo, hi;
  bool lo_finite, hi_finite;
};
// Also what Stored returns for a null constraint, so a row with kNone passes when the parameter
// has no constraint at all.
constexpr Limit kNone = {0, 0, false, false};
constexpr Limit From(double lo) { return {lo, kOpen, true, false}; }
constexpr Limit Between(double lo, double hi) { return {lo, hi, true, true}; }

// One expected parameter. The fallback is held as a double whatever the type is: 1 for a boolean
// that is on, 3 for an enumeration's value 3.
struct ParamRow {
  const char *name;
  KtNat32 type;
  double fallback;
  // When this is not empty the test reads the RANGE item as an enumeration constraint and ignores
  // the two limits below, so only enumeration rows may fill it.
  std::vector<KtNat32> values;  // an enumeration's RANGE list
  Limit range, hint;
  KtNat32 version, uid;
};
constexpr KtNat32 B = KI_TYPE_BOOLEAN, E = KI_TYPE_ENUM, F = KI_TYPE_FLOAT, N = KI_TYPE_NAT32, D = KI_TYPE_DOUBLE;
// The order matters: row i is compared with the i-th definition in insertion order, and the uids
// run from 58 to 101 in step with it. The last row repeats the name of row 20 with an earlier
// version and a shorter value list; it is the older definition, fetched separately through the
// history, so it must stay last.
const ParamRow kParams[] = {
    {"textures", B, 1, {}, kNone, kNone, 0x07000300, 58},
    {"transparency", B, 1, {}, kNone, kNone, 0x07000300, 59},
    {"lighting", B, 1, {}, kNone, kNone, 0x07000300, 60},
    {"shadows", E, 0, {0, 1, 2}, kNone, kNone, 0x07000300, 61},
    {"guarantee frame rate", B, 1, {}, kNone, kNone, 0x07000300, 62},
    {"frame rate", F, 5.0, {}, From(1), Between(1, 60), 0x07000300, 63},
    {"distance influence", F, 0.5, {}, Between(0, 1), kNone, 0x07080300, 64},
    {"programmable shading", B, 0, {}, kNone, kNone, 0x07040300, 65},
    {"mipmapping", B, 0, {}, kNone, kNone, 0x07060300, 66},
    {"texture quality", E, 0, {0, 1}, kNone, kNone, 0x07000300, 67},
    {"transparency quality", E, 0, {0, 1, 2}, kNone, kNone, 0x07000300, 68},
    {"lighting accuracy", E, 1, {0, 1}, kNone, kNone, 0x07000300, 69},
    {"background quality", E, 2, {0, 1, 2}, kNone, kNone, 0x07000300, 70},
    {"colour quality", E, 3, {0, 1, 2, 3}, kNone, kNone, 0x07000300, 71},
    {"save model memory", B, 1, {}, kNone, kNone, 0x07000300, 72},
    {"precompile geometry", B, 1, {}, kNone, kNone, 0x07000300, 73},
    {"soft shadows", B, 0, {}, kNone, kNone, 0x08010300, 74},
    {"ambient occlusion mode", E, 0, {0, 1}, kNone, kNone, 0x08020300, 75},
    {"ambient occlusion radius", F, 0.2, {}, From(1e-6), Between(0.1, 10), 0x08020300, 76},
    {"ambient occlusion contrast", F, 1.25, {}, From(0), Between(0.1, 10), 0x08020300, 77},
    {"ambient occlusion quality", E, 1, {0, 1, 2, 4, 5, 6}, kNone, kNone, 0x08030300, 78},
    {"ambient occlusion display", E, 1, {0, 1}, kNone, kNone, 0x08020300, 79},
    {"ambient occlusion blur radius", F, 1.0, {}, From(0), Between(1, 20), 0x08020300, 80},
    {"ambient occlusion tile border", F, 0.25, {}, From(0), Between(0, 1), 0x08030300, 81},
    {"maximum texture size", N, 64, {}, kNone, kNone, 0x07000300, 82},
    {"maximum background texture size", N, 256, {}, kNone, kNone, 0x07000300, 83},
    {"clamp image textures", B, 0, {}, kNone, kNone, 0x07020300, 84},
    {"maximum image texture size", N, 64, {}, kNone, kNone, 0x07020300, 85},
    {"colour smoothing", B, 1, {}, kNone, kNone, 0x07000300, 86},
    {"faceting quality", E, 0, {0, 1, 2}, kNone, kNone, 0x07000300, 87},
    {"use primitive facet refinements", B, 0, {}, kNone, kNone, 0x08030300, 88},
    {"shadow depth", E, 1, {0, 1}, kNone, kNone, 0x07000300, 89},
    {"real time plus expansion", E, 0, {0, 1}, kNone, kNone, 0x07040300, 90},
    {"shadow filter size", N, 5, {}, Between(1, 20), kNone, 0x08010300, 91},
    {"penumbra width", N, 5, {}, Between(1, 256), kNone, 0x08010300, 92},
    {"shadow map bias", F, 0.005, {}, From(0), kNone, 0x08020300, 93},
    {"shadow gradient clamp", F, 85.0, {}, Between(0, 90), Between(75, 85), 0x08020300, 94},
    {"environment light quality", N, 2, {}, Between(1, 7), kNone, 0x08030300, 95},
    {"environment light max angle", F, 35.0, {}, Between(0, 90), kNone, 0x08030300, 96},
    {"environment light intensity", F, 1.0, {}, From(0), kNone, 0x08030300, 97},
    {"stereo distance factor", D, 1.0, {}, From(1e-6), Between(0.5, 2), 0x08030300, 98},
    {"stereo 3D factor", D, 1.0, {}, From(1e-6), Between(0.5, 2), 0x08030300, 99},
    {"low polygon threshold", N, 20, {}, kNone, kNone, 0x07000300, 100},
    {"ambient occlusion quality", E, 1, {0, 1, 2}, kNone, kNone, 0x08020300, 101},
};

// A range constraint's one limit pair as stored, in its base type.
Limit Stored(const KtData &cell) {
  // The cell must hold a range constraint or null. An enumeration's constraint has another layout,
  // which is why the caller branches on the row's value list before coming here.
  const auto *c = static_cast<const KtParamRangeConstraint *>(cell.value.ptr);
  if (!c) return kNone;
  EXPECT_EQ(c->count, 1u);
  // The limits are untyped storage whose element width follows base_type, so each end has to be
  // read through the matching pointer type. Element 0 is the lower end and element 1 the upper.
  const auto at = [&](int i) -> double {
    switch (c->base_type) {
      case 2: return static_cast<const KtNat32 *>(c->limits)[i];
      case 3: return static_cast<const KtFloat *>(c->limits)[i];
      case 4: return static_cast<const KtDouble *>(c->limits)[i];
      default: return static_cast<const KtInt32 *>(c->limits)[i];
    }
  };
  return {at(0), at(1), c->finite[0] != 0, c->finite[1] != 0};
}

// The checks do not stop the test, so one run reports each end that differs. The trace tells a
// range failure from a hint failure.
void ExpectLimit(const Limit &got, const Limit &want, const char *what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.lo_finite, want.lo_finite);
  EXPECT_EQ(got.hi_finite, want.hi_finite);
  // The tolerance grows with the value, because FLOAT limits lose digits when stored. For 0.1 it
  // is about 1.1e-6. For the open end, 1e20 as a float is off by about 2e12, well inside the
  // allowed 1e14.
  EXPECT_NEAR(got.lo, want.lo, 1e-6 * (1 + std::fabs(want.lo)));
  EXPECT_NEAR(got.hi, want.hi, 1e-6 * (1 + std::fabs(want.hi)));
}

// Every control the prerender saves, in slot order, with its type.
struct Watched {
  KtNat32 control, type;
  // True for the entries at 18, 19 and 26. Without the module these are left out of both the
  // scramble and the comparison.
  bool frame_rate;  // the scene-graph module's
};
const Watched kWatched[] = {
    {KI_CONTROL_OPENGL_TEXTURES, B, false}, {KI_CONTROL_OPENGL_TEXTURE_COORDINATES, B, false},
    {KI_CONTROL_OPENGL_TRANSPARENCY, E, false}, {KI_CONTROL_OPENGL_TEXTURE_QUALITY, E, false},
    {KI_CONTROL_OPENGL_TEXTURE_QUALITY_LEVEL, E, false}, {KI_CONTROL_OPENGL_LIGHTING, E, false},
    {KI_CONTROL_OPENGL_LIGHTING_ACCURACY, E, false}, {KI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, N, false},
    {KI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, N, false}, {KI_CONTROL_OPENGL_BACKGROUND_QUALITY, E, false},
    {KI_CONTROL_OPENGL_DRAW_MODE, E, false}, {KI_CONTROL_OPENGL_COLOUR_QUALITY, E, false},
    {KI_CONTROL_OPENGL_GEOMETRY_CACHE, E, false}, {KI_CONTROL_OPENGL_FACETING_QUALITY, E, false},
    {KI_CONTROL_OPENGL_FACET_REFINEMENTS, B, false}, {KI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, N, false},
    {KI_CONTROL_OPENGL_SHADOWS, E, false}, {KI_CONTROL_OPENGL_SHADOW_DEPTH, E, false},
    {KI_CONTROL_SCENE_GRAPH_RENDER, B, true}, {KI_CONTROL_SCENE_GRAPH_FRAME_RATE, F, true},
    {KI_CONTROL_OPENGL_SPARE_SWITCH, B, false}, {KI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, B, false},
    {KI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, N, false}, {KI_CONTROL_SHADING_AA_MODE, KI_TYPE_BITFIELD, false},
    {KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, B, false}, {KI_CONTROL_OPENGL_MIPMAPPING, B, false},
    {KI_CONTROL_SCENE_GRAPH_INFLUENCE, F, true}, {KI_CONTROL_OPENGL_SOFT_SHADOWS, B, false},
    {KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE, N, false}, {KI_CONTROL_OPENGL_PENUMBRA_WIDTH, N, false},
    {KI_CONTROL_OPENGL_SHADOW_MAP_BIAS, F, false}, {KI_CONTROL_OPENGL_SHADOW_GRADIENT_CLAMP, F, false},
    {KI_CONTROL_OPENGL_AO_MODE, E, false}, {KI_CONTROL_OPENGL_AO_RADIUS, F, false},
    {KI_CONTROL_OPENGL_AO_CONTRAST, F, false}, {KI_CONTROL_OPENGL_AO_QUALITY, E, false},
    {KI_CONTROL_OPENGL_AO_DISPLAY, E, false}, {KI_CONTROL_OPENGL_AO_BLUR_RADIUS, F, false},
    {KI_CONTROL_OPENGL_AO_TILE_BORDER, F, false}, {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY, N, false},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_MAX_ANGLE, F, false},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_INTENSITY, F, false},
    {KI_CONTROL_OPENGL_STEREO_DISTANCE_FACTOR, D, false}, {KI_CONTROL_OPENGL_STEREO_3D_FACTOR, D, false},
};
// Guards the slot numbering: an entry dropped or added by mistake would shift the later ones
// against the uniform slots.
static_assert(std::size(kWatched) == 44);

// A failed read is reported with the control's number but does not stop the test; the caller then
// gets a cell that started zeroed.
KtData Get(KtNat32 id) {
  KtData d{};
  EXPECT_EQ(KiControlGet(id, &d), 0u) << std::hex << id;
  return d;
}

// The display lists that exist as the list render starts, and after it.
std::vector<GLuint> g_rts_before, g_rts_after;
std::vector<GLuint> RtsLists() {
  std::vector<GLuint> names;
  // Asks for each name in turn, so only lists named 1 to 255 are counted, and the context that
  // owns them must be current.
  for (GLuint n = 1; n < 256; ++n)
    if (glIsList(n)) names.push_back(n);
  return names;
}
// The renderer's own callback, which both hooks below call on to. A test has to fill it before it
// installs a hook, or the hook would call through null.
KtStatus (*g_rts_render)(KtPrimRef) noexcept = nullptr;
// Stands in for the list render and counts around it. A list made by the render is only in the
// second snapshot, while one deleted earlier in the frame is already missing from the first.
KtStatus RtsListsAround(KtPrimRef list) noexcept {
  g_rts_before = RtsLists();
  const KtStatus s = g_rts_render(list);
  g_rts_after = RtsLists();
  return s;
}

// With the scene-graph module (true) or without it.
class RealTimeShadedTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    // Names the modules to leave out: none when the parameter is true, the scene-graph module
    // alone when it is false.
    const std::vector<KtNat32> skipped = GetParam() ? std::vector<KtNat32>{} : std::vector<KtNat32>{KI_MODULE_SCENE_GRAPH};
    engine_.Start(32, 24, skipped);
    // A fatal check inside Start returns only from Start, so it has to be asked for here before
    // the style is created on an engine that may not be running.
    if (HasFatalFailure()) return;
    style_ = KiInterfaceCreate("real time shaded");
    ASSERT_NE(style_, nullptr);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed or skipped, so the engine may never have
    // started.
    if (!engine_.up) return;
    // The style goes while the engine is still up; stopping comes last.
    if (style_) KiShaderDestroy(style_);
    engine_.Stop();
  }
  // The assertion leaves only this helper, not the calling test, so after a refused argument the
  // test runs on with the failure recorded under the argument's name.
  void Arg(const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(style_, name, &value), 0u) << name; }
  KtShaderData &Data() { return *static_cast<KtShaderData *>(KiShaderGetData(style_)); }
  // Each watched control set to a random value it accepts; what it holds then.
  std::vector<KtData> Scramble(std::mt19937 &random) {
    std::vector<KtData> held;
    for (const Watched &w : kWatched) {
      if (w.frame_rate && !GetParam()) {
        // An empty placeholder keeps held[i] lined up with kWatched[i], which ExpectHeld relies
        // on.
        held.push_back(KtData{});
        continue;
      }
      // Some draws fall outside what a control accepts, an enumeration with fewer than four values
      // for instance, so a refused value is drawn again, up to 20 times.
      for (int attempt = 0; attempt < 20; ++attempt) {
        KtData v{};
        switch (w.type) {
          case KI_TYPE_FLOAT: v = kv_cell_float(std::uniform_real_distribution<float>(0.2f, 0.9f)(random)); break;
          case KI_TYPE_DOUBLE: v = kv_cell_double(std::uniform_real_distribution<double>(0.6, 1.9)(random)); break;
          case KI_TYPE_BOOLEAN: v = kv_cell_boolean(KtBoolean(random() & 1)); break;
          // The mask leaves bits 0 and 7 clear and draws the others freely.
          case KI_TYPE_BITFIELD: v = kv_cell_word(w.type, KtNat32(random() & 0xF7E)); break;
          // Gives multiples of 32 from 32 to 224: a draw of 9 leaves 2 after the modulo, then 3 *
          // 32 = 96.
          case KI_TYPE_NAT32: v = kv_cell_nat32(KtNat32(1 + random() % 7) * 32); break;
          default: v = kv_cell_enum(KtNat32(random() % 4)); break;
        }
        if (KiControlSet(w.control, &v) == KI_STATUS_OK) break;
      }
      // Read back rather than remembered from the draw. If all 20 draws were refused, or the
      // control stores something other than it was given, the comparison still starts from what it
      // really holds.
      held.push_back(Get(w.control));
    }
    return held;
  }
  // Expects the vector from Scramble, in the same order. The type is checked against the saved
  // cell and also against the table, so a value given back under another type fails even if its
  // bits agree.
  void ExpectHeld(const std::vector<KtData> &held) {
    for (size_t i = 0; i < std::size(kWatched); ++i) {
      if (kWatched[i].frame_rate && !GetParam()) continue;
      SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << kWatched[i].control);
      const KtData now = Get(kWatched[i].control);
      EXPECT_EQ(now.type, held[i].type);
      EXPECT_EQ(now.type, kWatched[i].type);
      // A double needs its whole 64-bit value compared. The other types fit in 32 bits, so their
      // bits are compared, which for floats demands an exact return and not a near one.
      if (now.type == KI_TYPE_DOUBLE) EXPECT_EQ(now.value.f64, held[i].value.f64);
      else EXPECT_EQ(now.value.n32, held[i].value.n32);
    }
  }

  velum_test::GLImageEngine engine_;
  // A reference into engine_, so it has to be declared after it.
  KtImage *&image_ = engine_.image;
  KtShader style_ = nullptr;
};

TEST_P(RealTimeShadedTest, TheParametersAreTheStylesTableFieldByField) {
  velum_test::ExpectRealTimeStyleClass(style_);
  if (HasFatalFailure()) return;
  KtShaderPrototype p = KiShaderGetShaderPrototype(style_);
  KtData out{};
  // The arguments in force: all but the predecessor of "ambient occlusion
  // quality", which its history holds.
  ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_PARAMETERS, nullptr, &out), 0u);
  auto *params = static_cast<KtCollection>(out.value.ptr);
  KtNat32 count = 0;
  ASSERT_EQ(KiCollectionGetCount(params, KI_INDEX_INSERTION, &count), 0u);
  // The table has 44 rows, but the prototype lists 43, since the older "ambient occlusion quality"
  // is not among the arguments in force.
  ASSERT_EQ(count, std::size(kParams) - 1);
  std::vector<KtParameterDef> defs;
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    ASSERT_EQ(KiCollectionGetElement(params, KI_INDEX_INSERTION, i, &element), 0u);
    defs.push_back(static_cast<KtParameterDef>(element));
  }
  // Index 20 is the current "ambient occlusion quality", uid 78. The history is looked up from
  // that definition, so moving rows in the table means changing this index too.
  KtData current = kv_cell_pointer(KI_TYPE_GENERIC_PTR, defs[20]), history{};
  ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_PARAM_HISTORY, &current, &history), 0u);
  KtParameterDef older = nullptr;
  // Asks for the definition at 0x08020300, before the current one's 0x08030300. It must be a
  // different object, or the last row would be checked against the wrong definition.
  ASSERT_EQ(KiParameterHistoryGetDefAtVersion(static_cast<KtParameterHistory>(history.value.ptr), 0x08020300, &older), 0u);
  ASSERT_NE(older, defs[20]);
  // Appended last to meet the table's last row, which brings the list to 44.
  defs.push_back(older);
  for (KtNat32 i = 0; i < defs.size(); ++i) {
    const ParamRow &want = kParams[i];
    SCOPED_TRACE(testing::Message() << i << " \"" << want.name << "\"");
    KtParameterDef d = defs[i];
    velum_test::ExpectStyleParameter(d, want.name, want.type, want.fallback, want.version, want.uid);
    KtData range{}, hint{};
    KiParameterEnquire(d, KI_PARAM_ITEM_RANGE, &range);
    KiParameterEnquire(d, KI_PARAM_ITEM_HINT, &hint);
    if (!want.values.empty()) {
      const auto *list = static_cast<const KtParamEnumConstraint *>(range.value.ptr);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(std::vector<KtNat32>(list->values, list->values + list->count), want.values);
      // An enumeration carries its value list as the range and has no hint.
      EXPECT_EQ(hint.value.ptr, nullptr);
    } else {
      ExpectLimit(Stored(range), want.range, "range");
      ExpectLimit(Stored(hint), want.hint, "hint");
    }
  }
  // The style's data counts the older definition as an argument too: 43 in force and 1 older make
  // 44. The 51 uniform slots run from 0 to 50.
  EXPECT_EQ(Data().arg_count, 44u);
  EXPECT_EQ(Data().uniform_count, 51u);
}

TEST_P(RealTimeShadedTest, EveryControlTheRenderTouchesIsGivenBackWithItsType) {
  // The seeds are fixed, so a failing round can be repeated, and they differ so that the two runs
  // scramble differently.
  std::mt19937 random(GetParam() ? 1331 : 1311);
  // With the module the guarantee is on and the scene graph renders; without it the guarantee is
  // off and the plain render runs. This is why the expected status below depends on the parameter.
  Arg("guarantee frame rate", kv_cell_boolean(GetParam()));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The rounds vary the settings together: round 0 has lighting off and shadows 0, round 1
    // lighting on and shadows 1, round 2 lighting off, soft shadows on and shadows 2.
    Arg("lighting", kv_cell_boolean(KtBoolean(round & 1)));
    Arg("soft shadows", kv_cell_boolean(KtBoolean(round == 2)));
    Arg("shadows", kv_cell_enum(KtNat32(round)));
    const std::vector<KtData> held = Scramble(random);
    // The style answers its render: the scene graph's refuses the empty
    // scene (no primitive list), the plain one renders nothing.
    ASSERT_EQ(KiRenderStyleExecute(style_), GetParam() ? KI_STATUS_INVALID : 0u);
    // With the module this follows a render that was refused, so it also shows that the controls
    // come back when the render itself does not succeed.
    ExpectHeld(held);
  }
  KtNat32 flags = 0;
  ASSERT_EQ(KiShaderGetFlags(style_, 6, &flags), 0u);
  EXPECT_EQ(flags & 0x1u, GetParam() ? 1u : 0u) << "renders under the frame-rate guarantee";
  // The last slot records whether the guarantee was in force for the render.
  EXPECT_EQ(Data().uniforms[50].value.boolean, KtBoolean(GetParam()));
}

// Between the prerender and the postrender: the controls as the style's
// mapping gives them, then the saved values back.
TEST_P(RealTimeShadedTest, ThePrerenderMapsTheArgumentsOntoTheControls) {
  struct Setting {
    const char *name;
    KtData value;
  };
  // Arguments to set, then the controls to look at. A case needs at least one argument, because
  // the first one's name labels its failures. Several mappings are not one to one: "transparency
  // quality" 2 gives 3, or 0 with transparency off, and "faceting quality" 0, 1, 2 gives 1, 2, 0.
  struct Case {
    std::vector<Setting> args;
    std::vector<std::pair<KtNat32, KtNat32>> controls;  // control, value after the prerender
  } cases[] = {
      {{{"transparency", kv_cell_boolean(0)}, {"transparency quality", kv_cell_enum(2)}},
       {{KI_CONTROL_OPENGL_TRANSPARENCY, 0}}},
      {{{"transparency", kv_cell_boolean(1)}, {"transparency quality", kv_cell_enum(2)}},
       {{KI_CONTROL_OPENGL_TRANSPARENCY, 3}}},
      {{{"soft shadows", kv_cell_boolean(0)}, {"shadow filter size", kv_cell_nat32(9)}},
       {{KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE, 1}}},
      {{{"soft shadows", kv_cell_boolean(1)}, {"shadow filter size", kv_cell_nat32(9)}},
       {{KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE, 9}, {KI_CONTROL_OPENGL_SOFT_SHADOWS, 1}}},
      {{{"shadows", kv_cell_enum(2)}, {"shadow depth", kv_cell_enum(0)}},
       {{KI_CONTROL_OPENGL_SHADOWS, 2}, {KI_CONTROL_OPENGL_SHADOW_DEPTH, 1}}},
      {{{"faceting quality", kv_cell_enum(0)}}, {{KI_CONTROL_OPENGL_FACETING_QUALITY, 1}}},
      {{{"faceting quality", kv_cell_enum(1)}}, {{KI_CONTROL_OPENGL_FACETING_QUALITY, 2}}},
      {{{"faceting quality", kv_cell_enum(2)}}, {{KI_CONTROL_OPENGL_FACETING_QUALITY, 0}}},
      {{{"lighting", kv_cell_boolean(0)}}, {{KI_CONTROL_OPENGL_LIGHTING, 0}}},
      {{{"texture quality", kv_cell_enum(1)}},
       {{KI_CONTROL_OPENGL_TEXTURE_QUALITY, 2}, {KI_CONTROL_OPENGL_TEXTURE_QUALITY_LEVEL, 1}}},
      {{{"save model memory", kv_cell_boolean(1)}, {"precompile geometry", kv_cell_boolean(0)}},
       {{KI_CONTROL_OPENGL_GEOMETRY_CACHE, 2}}},
      {{{"colour smoothing", kv_cell_boolean(0)}, {"colour quality", kv_cell_enum(1)}},
       {{KI_CONTROL_OPENGL_DRAW_MODE, 0}, {KI_CONTROL_OPENGL_COLOUR_QUALITY, 1}}},
  };
  // Bit 0 is set together with others, so the prerender has something to keep and something to
  // clear: 0xF7F becomes 0x1, and the postrender must bring back 0xF7F.
  KtData aa = kv_cell_word(KI_TYPE_BITFIELD, 0xF7F);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_AA_MODE, &aa), 0u);
  // Neither 0 nor 1, so a prerender that wrote the boolean argument straight into the control
  // would be noticed when "lighting" is on.
  KtData lighting = kv_cell_enum(2);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_LIGHTING, &lighting), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0].name);
    // Arguments stay set from one case to the next, apart from "lighting", which is turned on
    // again at the end of each. A new case must therefore set each argument its expected values
    // depend on.
    for (const Setting &s : c.args) Arg(s.name, s.value);
    ASSERT_EQ(KiShaderReset(style_), 0u);
    ASSERT_EQ(KiShaderPrerender(style_), 0u);
    for (auto [control, value] : c.controls) EXPECT_EQ(Get(control).value.n32, value) << std::hex << control;
    EXPECT_EQ(Get(KI_CONTROL_SHADING_AA_MODE).value.n32, 0x1u) << "every bit but bit 0 cleared";
    ASSERT_EQ(KiShaderPostrender(style_), 0u);
    EXPECT_EQ(Get(KI_CONTROL_SHADING_AA_MODE).value.n32, 0xF7Fu);
    EXPECT_EQ(Get(KI_CONTROL_OPENGL_LIGHTING).value.n32, 2u);
    // Undoes the case that turns lighting off, so that the later cases and the check after the
    // loop run with it on.
    Arg("lighting", kv_cell_boolean(1));
  }
  // With "lighting" on, the lighting control keeps what it had.
  ASSERT_EQ(KiShaderPrerender(style_), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_LIGHTING).value.n32, 2u);
  ASSERT_EQ(KiShaderPostrender(style_), 0u);
}

// Cached GL data is dropped only when a setting baked into it changed.
// The renderer's own list render, without the scene-graph module's hooks.
class RealTimeShadedListTest : public RealTimeShadedTest {};

TEST_P(RealTimeShadedListTest, TheListIsConvertedAgainOnlyWhenLightingChanges) {
  // One triangle is enough: it is expected to become exactly one display list, which makes the
  // counts below easy to read.
  const KtFloat at[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
  const KtNat32 corners = 3, indices[] = {0, 1, 2}, id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, at);
  KtPrim mesh = KiPrimitiveCreateMesh(1, nullptr, &corners, indices, 1, &id, &cell);
  ASSERT_NE(mesh, nullptr);
  KtPrimRef list = KiPrimitiveReferenceCreate(mesh);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  Arg("guarantee frame rate", kv_cell_boolean(0));  // the renderer's own list render
  // Fetched before the hook replaces it, so the hook has the real render to call.
  g_rts_render = reinterpret_cast<KtStatus (*)(KtPrimRef) noexcept>(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER));
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&RtsListsAround)), 0u);
  const auto converted = [&] {  // display lists made for the frame
    EXPECT_EQ(KiRenderStyleExecute(style_), 0u);
    EXPECT_EQ(g_rts_after.size(), 1u);
    // The count after a frame is expected to be 1 each time. When this difference is 1 as well, no
    // list was left as the list render began: the old one had been dropped and a new one made. A
    // difference of 0 means the same list was there throughout.
    return g_rts_after.size() - g_rts_before.size();
  };
  EXPECT_EQ(converted(), 1u) << "the first render converts";
  EXPECT_EQ(converted(), 0u) << "nothing changed";
  Arg("lighting", kv_cell_boolean(0));
  EXPECT_EQ(converted(), 1u) << "\"lighting\" changed once";
  // The change counts once. The frame after it finds the new list in place and keeps it.
  EXPECT_EQ(converted(), 0u);
  Arg("background quality", kv_cell_enum(0));
  Arg("maximum texture size", kv_cell_nat32(128));
  // Both arguments changed before a single frame, and neither touches the converted geometry.
  EXPECT_EQ(converted(), 0u) << "the geometry keeps its lists";
  Arg("precompile geometry", kv_cell_boolean(0));
  Arg("lighting", kv_cell_boolean(1));
  // With precompiling off, the change of lighting neither drops the existing list nor makes one,
  // so the count stays at 1 before and after.
  EXPECT_EQ(converted(), 0u) << "\"lighting\" changed without precompiled geometry";
  // The renderer's callback goes back first, then the list is detached before its reference is
  // destroyed, and the mesh it refers to goes last.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(g_rts_render)), 0u);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(mesh);
}

// The horizon's 1,024-texel ramp, found among the context's 1-D
// textures: whether it still holds the mark the last frame left in its
// first texel (it was not built again), and marked anew.
bool g_rts_ramp_marked = false, g_rts_ramp_found = false;
KtStatus RtsMarkRamp(KtPrimRef list) noexcept {
  static const GLubyte kMark[4] = {1, 2, 3, 4};
  g_rts_ramp_found = g_rts_ramp_marked = false;
  // Looks at names 1 to 63 and stops at the first 1-D texture that is 1,024 texels wide. A name
  // that is not a texture is passed over, since binding it would create one.
  for (GLuint n = 1; n < 64 && !g_rts_ramp_found; ++n) {
    if (!glIsTexture(n)) continue;
    glBindTexture(GL_TEXTURE_1D, n);
    GLint width = 0;
    // Binding a texture first used with another target raises an error and leaves the binding as
    // it was. Reading the error clears it, and the width stays 0, so that name is skipped.
    if (glGetError() == GL_NO_ERROR) glGetTexLevelParameteriv(GL_TEXTURE_1D, 0, GL_TEXTURE_WIDTH, &width);
    if (width != 1024) continue;
    std::vector<GLubyte> texels(4 * 1024);
    glGetTexImage(GL_TEXTURE_1D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    g_rts_ramp_found = true;
    // Compared before the mark is written again below, so the answer is about the previous frame.
    // A ramp uploaded afresh has lost the four bytes in its first texel.
    g_rts_ramp_marked = std::equal(kMark, kMark + 4, texels.data());
    glTexSubImage1D(GL_TEXTURE_1D, 0, 0, 1, GL_RGBA, GL_UNSIGNED_BYTE, kMark);
  }
  glBindTexture(GL_TEXTURE_1D, 0);
  // Clears an error left by the last calls here, so the renderer does not find one it did not
  // cause.
  glGetError();
  return g_rts_render(list);
}

TEST_P(RealTimeShadedListTest, TheBackgroundIsBuiltAgainOnlyWhenBackgroundQualityChanges) {
  const KtFloat at[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
  const KtNat32 corners = 3, indices[] = {0, 1, 2}, id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, at);
  KtPrim mesh = KiPrimitiveCreateMesh(1, nullptr, &corners, indices, 1, &id, &cell);
  ASSERT_NE(mesh, nullptr);
  KtPrimRef list = KiPrimitiveReferenceCreate(mesh);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  KtShader horizon = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "horizon");
  ASSERT_NE(horizon, nullptr);
  ASSERT_EQ(KiBackgroundSet(horizon), 0u);
  Arg("guarantee frame rate", kv_cell_boolean(0));
  g_rts_render = reinterpret_cast<KtStatus (*)(KtPrimRef) noexcept>(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER));
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&RtsMarkRamp)), 0u);
  // Draws one frame and leaves the ramp marked for the next. Each call therefore answers for the
  // time since the call before, and the order of the calls below is part of the test.
  const auto kept = [&] {  // the ramp the frame drew with is the one the last frame marked
    EXPECT_EQ(KiRenderStyleExecute(style_), 0u);
    EXPECT_TRUE(g_rts_ramp_found);
    return g_rts_ramp_marked;
  };
  // The answer is not used: no earlier frame has left a mark, so this call only places the first
  // one.
  kept();
  EXPECT_TRUE(kept()) << "nothing changed";
  Arg("background quality", kv_cell_enum(1));
  EXPECT_FALSE(kept()) << "\"background quality\" changed once";
  // The rebuilt ramp was marked during the previous frame, so finding that mark shows it was built
  // once and then kept.
  EXPECT_TRUE(kept());
  Arg("lighting", kv_cell_boolean(0));
  EXPECT_TRUE(kept()) << "the background keeps its ramp when the lighting changes";
  // 512 differs from the default of 256, so this is a real change of size.
  Arg("maximum background texture size", kv_cell_nat32(512));
  EXPECT_FALSE(kept()) << "\"maximum background texture size\" changed";
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(g_rts_render)), 0u);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(horizon);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(mesh);
}

// "guarantee frame rate" turned on between the prerender and the
// postrender: the target frame rate was never saved, so it stays.
TEST_P(RealTimeShadedTest, AFrameRateNeverSavedIsNotWrittenBack) {
  if (!GetParam()) {  // neither saved nor set nor written back
    ASSERT_EQ(KiShaderReset(style_), 0u);
    ASSERT_EQ(KiShaderPrerender(style_), 0u);
    // Slots 18, 19 and 26 belong to the scene-graph controls, at the same positions as in
    // kWatched. A null type means that nothing was saved there.
    for (KtNat32 slot : {18u, 19u, 26u}) EXPECT_EQ(Data().uniforms[slot].type, KtNat32(KI_TYPE_NULL)) << slot;
    KtData none{};
    EXPECT_NE(KiControlGet(KI_CONTROL_SCENE_GRAPH_FRAME_RATE, &none), 0u);
    ASSERT_EQ(KiShaderPostrender(style_), 0u);
    return;
  }
  // 30 differs from the "frame rate" default of 5, so both a wrong write in the prerender and a
  // wrong restore afterwards would show.
  KtData rate = kv_cell_float(30);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SCENE_GRAPH_FRAME_RATE, &rate), 0u);
  Arg("guarantee frame rate", kv_cell_boolean(0));
  ASSERT_EQ(KiShaderReset(style_), 0u);
  velum_test::DiagnosticRecorder seen;
  ASSERT_EQ(KiShaderPrerender(style_), 0u);
  // Flipped after the prerender has run without the guarantee. A postrender that went by the
  // argument as it stands now would write back a rate that was never saved.
  Arg("guarantee frame rate", kv_cell_boolean(1));
  ASSERT_EQ(KiShaderPostrender(style_), 0u);
  EXPECT_FLOAT_EQ(Get(KI_CONTROL_SCENE_GRAPH_FRAME_RATE).value.f32, 30.0f);
  EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(1284).empty());
  // Saved under the guarantee and the guarantee dropped during the render:
  // what was saved goes back.
  ASSERT_EQ(KiShaderReset(style_), 0u);
  // The guarantee is still on from the step above, so this prerender saves 30 and puts the
  // argument's 5 in its place.
  ASSERT_EQ(KiShaderPrerender(style_), 0u);
  EXPECT_FLOAT_EQ(Get(KI_CONTROL_SCENE_GRAPH_FRAME_RATE).value.f32, 5.0f) << "\"frame rate\"";
  Arg("guarantee frame rate", kv_cell_boolean(0));
  ASSERT_EQ(KiShaderPostrender(style_), 0u);
  EXPECT_FLOAT_EQ(Get(KI_CONTROL_SCENE_GRAPH_FRAME_RATE).value.f32, 30.0f);
}

// The derived fixture is a suite of its own, so it can run without the module only, where the
// renderer's list render is the one in use.
INSTANTIATE_TEST_SUITE_P(SceneGraph, RealTimeShadedListTest, ::testing::Values(false),
                         [](const auto &) { return "WithoutModule133"; });
// Runs each test of the base fixture twice, once for each value of the parameter, with names that
// tell the two apart.
INSTANTIATE_TEST_SUITE_P(SceneGraph, RealTimeShadedTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "WithModule133" : "WithoutModule133"; });

}  // namespace
