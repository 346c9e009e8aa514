// Materials against the change clock: derived values computed once per
// tick, set operations that advance it only on a change, null and default
// arguments, shadeable colours evaluated once, filter steps through the
// module's call-backs, the default-component controls, the anti-aliasing
// footprint of the average colour, and render threads copying materials
// at once.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "ki/shading_antialias.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/shading_material.h"
#include "ki/thread.h"
#include "support/diagnostics_support.h"
#include "support/threads_support.h"

namespace kishader_test {
namespace {

using MaterialTest = ShadingTest;

// The run counter in g_seen tells a stored answer from a fresh one: it goes 1, 1, 2 over a first
// call, a repeat, and a call after a tick.
TEST_F(MaterialTest, AverageColourRunsTheColourShaderOncePerClockTick) {
  KtMaterial m = KiMaterialCreate();
  KtShader red = Red();
  ASSERT_EQ(KiMaterialSetShader(m, red), 0u);
  // Drops the test's own use. The material holds another, which keeps the shader alive for the
  // rest of the test.
  KiShaderDecrementReferenceCount(red);
  KtFloat c[3] = {};
  g_seen = Seen{};
  ASSERT_EQ(KiMaterialGetAverageColour(m, c), 0u);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_EQ(c[2], 0.0f);
  EXPECT_EQ(g_seen.runs, 1);
  EXPECT_EQ(g_seen.N[2], 1.0f) << "the neutral point faces +z";
  ASSERT_EQ(KiMaterialGetAverageColour(m, c), 0u);
  EXPECT_EQ(g_seen.runs, 1) << "the stored colour while the clock stands";
  KvShaderAdvanceTime();
  ASSERT_EQ(KiMaterialGetAverageColour(m, c), 0u);
  EXPECT_EQ(g_seen.runs, 2) << "a tick makes it stale";
  KtFloat blue[3] = {0, 0, 1};
  // No explicit tick follows: changing the shader's argument has to make the stored colour stale
  // by itself.
  ASSERT_EQ(KiMaterialSetColour(m, blue), 0u);
  ASSERT_EQ(KiMaterialGetAverageColour(m, c), 0u);
  EXPECT_EQ(c[2], 1.0f) << "an argument change advanced the clock";
  EXPECT_EQ(KiMaterialReset(m), 0u);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
}

TEST_F(MaterialTest, SetOperationsAdvanceTheClockOnlyOnAChange) {
  KtMaterial m = KiMaterialCreate();
  KtShader red = Red(), light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  KtShader planar = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  struct Row {
    const char *what;
    KtShader shader;
    KtStatus status;
    bool advances;
  };
  // The rows build on one another: the second is a repeat only because the first has put red in
  // the slot, and the two refusals must leave it there.
  for (const Row &r : {Row{"a new colour", red, 0, true}, Row{"the same again", red, 0, false},
                       Row{"a light", light, KI_STATUS_BAD_ARGUMENT, false},
                       Row{"no shader", nullptr, KI_STATUS_BAD_ARGUMENT, false}}) {
    const KtNat32 before = KvShaderCurrentTime();
    const KtNat32 uses = r.shader ? Uses(r.shader) : 0;
    EXPECT_EQ(KiMaterialSetShader(m, r.shader), r.status) << r.what;
    EXPECT_EQ(KvShaderCurrentTime() != before, r.advances) << r.what;
    // A refused shader must not gain a use, or the single decrement at the end of the test would
    // leave it alive.
    if (r.shader && r.status) {
      EXPECT_EQ(Uses(r.shader), uses) << r.what;
    }
  }
  EXPECT_EQ(KiMaterialGetShader(m, kColour), red);
  const KtNat32 before = KvShaderCurrentTime();
  EXPECT_EQ(KiMaterialSetTextureSpace(m, planar), 0u);
  EXPECT_NE(KvShaderCurrentTime(), before);
  // Null is a valid argument here and empties the slot, whereas KiMaterialSetShader refuses it.
  EXPECT_EQ(KiMaterialSetTextureSpace(m, nullptr), 0u);
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, kColour, "no such prototype"), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialGetShader(m, kColour), red) << "a prototype that cannot be made changes nothing";
  for (KtShader s : {red, light, planar}) KiShaderDecrementReferenceCount(s);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
}

TEST_F(MaterialTest, NullAndDefaultArgumentsAnswerTheirDocumentedValues) {
  KtMaterial def = KiMaterialCreate();  // the default material's shaders
  ASSERT_NE(def, nullptr);
  // Starting from non-zero values shows that the refused call still writes black instead of
  // leaving the array as it was.
  KtFloat colour[3] = {5, 5, 5};
  EXPECT_EQ(KiMaterialGetAverageColour(nullptr, colour), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f) << "black";
  EXPECT_EQ(KiMaterialReset(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialIsOpaque(nullptr), 0);
  EXPECT_EQ(KiMaterialIsOpaque(def), 1) << "\"none\" and \"matte\" report no transmission";
  EXPECT_EQ(KiMaterialSupportsPatchProps(def), 0) << "anti-aliasing bit 0x800 is clear";
  // A non-null start value that is never dereferenced; finding null afterwards proves the call
  // wrote to it.
  char *name = reinterpret_cast<char *>(1);
  EXPECT_EQ(KiMaterialGetName(nullptr, def, &name), 0u);
  EXPECT_EQ(name, nullptr) << "no call-back and no primitive";
  EXPECT_EQ(KiMaterialGetName(nullptr, nullptr, &name), KI_STATUS_BAD_ARGUMENT);
  KtMaterial m = KiMaterialCopy(def);
  // Holds because def was the last material made before the copy. Creating another one between the
  // two would break the expectation.
  EXPECT_EQ(KiMaterialGetId(m), KiMaterialGetId(def) + 1) << "ids follow creation";
  EXPECT_EQ(KiMaterialIncrementReferenceCount(m), 2u);
  EXPECT_EQ(KiMaterialDecrementReferenceCount(m), 1u);
  // The count went 1, 2, 1, 0, so m is gone here and must not be passed to KiMaterialDestroy as
  // well.
  EXPECT_EQ(KiMaterialDecrementReferenceCount(m), 0u) << "the last use destroys it";
  EXPECT_EQ(KiMaterialDestroy(def), 0u);
}

TEST_F(MaterialTest, ShadeableColoursAreEvaluatedOnce) {
  KtShader red = Red();
  KtFloat out[3] = {0, 0, 0};
  KtNat32 word = 7;
  // Without a shader there is nothing to evaluate, so the word's 7 comes back as the result. With
  // a shader the result is 0 and the word is overwritten with it.
  EXPECT_EQ(KiShaderEvaluateShadeableColour(out, nullptr, &word), 7u) << "the word's value";
  EXPECT_EQ(KiShaderEvaluateShadeableColour(out, red, &word), 0u);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(word, 0u);
  KtShader cell = red;
  out[0] = 0;
  // Static because a lambda passed as a plain function pointer cannot capture a local. It is
  // cleared separately since a static initialiser runs once per process, not once per test run.
  static KtNat32 *notified;
  notified = nullptr;
  auto notify = [](KtNat32 *w) { notified = w; };
  EXPECT_EQ(KiShaderLazyEvaluateShadeableColour(out, &cell, notify, &word), out);
  EXPECT_EQ(out[0], 1.0f);
  // An emptied cell marks the colour as evaluated, which is why the second call below finds
  // nothing to do and keeps 0.25.
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(notified, &word);
  // The notify function leaves the word alone, so this 1 was stored by the lazy call itself.
  EXPECT_EQ(word, 1u);
  out[0] = 0.25f;
  KiShaderLazyEvaluateShadeableColour(out, &cell, notify, &word);
  EXPECT_EQ(out[0], 0.25f) << "the second call leaves the colour alone";
  KiShaderDecrementReferenceCount(red);
}

KtShadingModuleContext *Module() { return static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING)); }

// Making any material creates the default one as a side effect, so a throwaway is enough. The
// returned pointer is borrowed from the shared part of the context, and callers take no use of it.
KtMaterial DefaultMaterial() {
  KiMaterialDestroy(KiMaterialCreate());  // makes it when it is not made yet
  return Module()->shared->default_material;
}

// The edge cases that the tests above leave open.
TEST_F(MaterialTest, EdgeCasesOfCopiesAndTheDefaultMaterial) {
  KtMaterial def = DefaultMaterial();
  ASSERT_NE(def, nullptr);
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(KiMaterialGetShader(m, kColour), KiMaterialGetShader(def, kColour)) << "copies, not shared shaders";
  const KtFloat red[3] = {1, 0, 0};
  ASSERT_EQ(KiMaterialSetColour(m, red), 0u);
  KtFloat c[3];
  ASSERT_EQ(KiMaterialGetAverageColour(def, c), 0u);
  // Green is the telling component: white and red both have 1 in c[0], but red has 0 here.
  EXPECT_EQ(c[1], 1.0f) << "the default stays white";
  EXPECT_EQ(KiMaterialIncrementReferenceCount(def), 0u);
  EXPECT_EQ(KiMaterialDecrementReferenceCount(def), 0u);
  EXPECT_EQ(def->reference_count, 1u) << "the default material is not use-counted";
  EXPECT_EQ(KiMaterialIncrementReferenceCount(nullptr), 0u);

  // The texture-space flags stay while a main slot is empty.
  KtShader planar = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  EXPECT_EQ(KiMaterialSetTextureSpace(m, planar), 0u);
  KtShader wrong = KiShaderCreate(kColour, "plain");
  EXPECT_EQ(KiMaterialSetTextureSpace(m, wrong), KI_STATUS_BAD_ARGUMENT);
  KiShaderDecrementReferenceCount(wrong);
  EXPECT_EQ(KiMaterialGetTextureSpace(m), planar) << "a shader of another class leaves the slot";
  KiShaderDecrementReferenceCount(planar);
  // The flag is forced by hand so that its survival of the next set shows that no recomputation
  // took place.
  m->needs_texture_space = 1;
  KiShaderDestroy(m->displacement);
  // The destroyed shader must not stay reachable, since later calls on m, its destruction
  // included, would otherwise meet a dangling pointer.
  m->displacement = nullptr;
  EXPECT_EQ(KiMaterialSetShader(m, Red()), 0u);
  EXPECT_EQ(m->needs_texture_space, 1u) << "not recomputed while the displacement slot is empty";
  // Red() was passed straight in without a local handle, so the use from its creation is dropped
  // through the slot. The material's own use remains until the destroy.
  KiShaderDecrementReferenceCount(m->colour);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);

  // The plug-in light calls accept anything and do nothing.
  void *list = &list, *data = &data;
  const KtStatus answers[] = {KiMaterialPluginLightAttach(def, &c), KiMaterialPluginLightDetach(def, &c),
                              KiMaterialPluginLightIsAttached(nullptr, nullptr), KiMaterialPluginLightListGet(def, &list),
                              KiMaterialPluginLightSetData(def, &c, &c), KiMaterialPluginLightGetData(def, &c, &data)};
  for (KtStatus a : answers) EXPECT_EQ(a, 0u);
  EXPECT_EQ(list, &list);
  EXPECT_EQ(data, &data);
}

// The cell borrows the text without copying it, so the string must outlive the cell. The callers
// here pass string literals.
KtData TextCell(const char *s) {
  KtData cell{};
  cell.type = KI_TYPE_STRING;
  cell.value.str = s;
  return cell;
}

// Controls 0x50001-0x50004 name the default material's shaders; a
// prototype that cannot be made is refused and the shader stays.
TEST_F(MaterialTest, DefaultComponentControlsReadAndReplaceTheDefaultShaders) {
  // Registered first because the controls refuse a name without a prototype. These two become the
  // replacements below.
  ASSERT_EQ(Register(kColour, "marble", {}), 0u);
  ASSERT_EQ(Register(KI_SHADER_CLASS_TRANSPARENCY, "glass", {}), 0u);
  struct Row {
    KtNat32 control, class_id;
    // A null replacement means the row checks just the initial name and the refusal.
    const char *initial, *replacement;
  } rows[] = {
      {KI_CONTROL_SHADING_DEFAULT_COLOUR, kColour, "plain", "marble"},
      {KI_CONTROL_SHADING_DEFAULT_REFLECTANCE, KI_SHADER_CLASS_REFLECTANCE, "matte", nullptr},
      {KI_CONTROL_SHADING_DEFAULT_DISPLACEMENT, KI_SHADER_CLASS_DISPLACEMENT, "none", nullptr},
      {KI_CONTROL_SHADING_DEFAULT_TRANSPARENCY, KI_SHADER_CLASS_TRANSPARENCY, "none", "glass"},
  };
  for (const Row &r : rows) {
    KtData cell{};
    ASSERT_EQ(KiControlGet(r.control, &cell), 0u) << r.initial;
    EXPECT_EQ(cell.type, KI_TYPE_STRING);
    EXPECT_STREQ(cell.value.str, r.initial);
    KtData unknown = TextCell("no such prototype");
    EXPECT_EQ(KiControlSet(r.control, &unknown), KI_STATUS_BAD_ARGUMENT) << r.initial;
    ASSERT_EQ(KiControlGet(r.control, &cell), 0u);
    EXPECT_STREQ(cell.value.str, r.initial) << "a refused name keeps the shader";
    if (!r.replacement) continue;
    KtData name = TextCell(r.replacement);
    ASSERT_EQ(KiControlSet(r.control, &name), 0u);
    ASSERT_EQ(KiControlGet(r.control, &cell), 0u);
    EXPECT_STREQ(cell.value.str, r.replacement);
    // The control acts on the default material, so the effect is looked for in a material made
    // afterwards, in the slot for the row's class.
    KtMaterial m = KiMaterialCreate();
    EXPECT_STREQ(NameOf(KiMaterialGetShader(m, r.class_id)), r.replacement) << "new materials copy it";
    EXPECT_EQ(KiMaterialDestroy(m), 0u);
  }
  KtData number{};
  number.type = KI_TYPE_NAT32;
  number.value.n32 = 7;
  // The refusal has to rest on the cell's type, before its value is taken for a string pointer.
  EXPECT_EQ(KiControlSet(KI_CONTROL_SHADING_DEFAULT_COLOUR, &number), KI_STATUS_BAD_ARGUMENT)
      << "a number is never read as a name";
}

// What the anti-aliasing context's s,t part was handed.
struct Footprint {
  KtNat32 corners = 0;
  std::vector<KtFloat> s, t, points, normals;
  // The -1 and the zero corner count mean that nothing was recorded, so a call that never reaches
  // the recorder can be told from one that does.
  KtInt32 ray_kind = -1;
};
// Global because the recorder is a plain function pointer with no place for user data. The test
// resets it before each phase, or results of the previous one would linger.
Footprint g_footprint;

// Takes the place of the context's s,t method and receives one argument per call. The floats are
// copied out, so the comparisons do not depend on how long the caller's arrays live. There are
// four corners: 4 values each for s and t, 12 for points and normals.
KtStatus RecordStArg(KtAAContext *, KtNat32 id, const KtData *v) {
  auto floats = [](const KtData *cell, size_t n) {
    // The values may arrive as a typed float array or behind a bare pointer; the cell's type
    // decides which member is valid.
    const auto *f = static_cast<const KtFloat *>(cell->type == KI_TYPE_FLOAT_ARRAY ? cell->value.array.data : cell->value.ptr);
    return std::vector<KtFloat>(f, f + n);
  };
  switch (id) {
    case KI_AA_ST_ARG_CORNER_COUNT: g_footprint.corners = v->value.n32; break;
    case KI_AA_ST_ARG_S_VALUES: g_footprint.s = floats(v, 4); break;
    case KI_AA_ST_ARG_T_VALUES: g_footprint.t = floats(v, 4); break;
    case KI_AA_ST_ARG_CORNER_POINTS: g_footprint.points = floats(v, 12); break;
    case KI_AA_ST_ARG_CORNER_NORMALS: g_footprint.normals = floats(v, 12); break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  auto *set = static_cast<KtAAContextSet *>(Module()->aa_contexts);
  // Must be read during the call: the module puts the previous ray kind back before the
  // average-colour call returns.
  g_footprint.ray_kind = set->ray_kind;
  return KI_STATUS_OK;
}

std::atomic<KtNat32> g_restarting{0};
// Installed below as the module's mt_restarting hook, so the test can switch the answer through
// g_restarting.
KtNat32 Restarting() { return g_restarting; }

TEST_F(MaterialTest, AverageColourHandsTheUnitSquareToThePatchColourContext) {
  KtShadingModuleContext *c = Module();
  ASSERT_NE(c->aa_mode & 0x800u, 0u) << "on by default";
  KtAAContext *patch = KiAAContextCreate();
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(KiAAContextSTSetArg(patch, KI_AA_ST_ARG_CORNER_COUNT, nullptr), KI_STATUS_NOT_SUPPORTED)
      << "no s,t method";
  // A new context has no s,t method, as the refusal above shows, so the recorder has to be
  // installed before any footprint can arrive.
  patch->st_set_arg = RecordStArg;
  KtAAContextSet set{};
  set.on = 1;
  set.ray_kind = KI_AA_RAY_PRIMARY;
  // Only the patch-colour slot is filled. The recorder is therefore reached just when the call
  // switches the ray kind from primary to patch colour.
  set.contexts[KI_AA_RAY_PATCH_COLOUR] = patch;
  void *own = c->aa_contexts;  // the module's set comes back after
  // The set is a local of this test, so the module must get its own pointer back before the
  // function returns.
  c->aa_contexts = &set;
  EXPECT_EQ(KiAAContextGet(), nullptr) << "no context for primary rays";
  g_footprint = Footprint{};
  KtMaterial m = KiMaterialCreate();
  KtFloat colour[3];
  ASSERT_EQ(KiMaterialGetAverageColour(m, colour), 0u);
  EXPECT_EQ(g_footprint.corners, 4u);
  EXPECT_EQ(g_footprint.ray_kind, KI_AA_RAY_PATCH_COLOUR);
  EXPECT_EQ(set.ray_kind, KI_AA_RAY_PRIMARY) << "the ray kind comes back";
  // Read with t below, the corners run (0,0), (0,1), (1,1), (1,0).
  EXPECT_EQ(g_footprint.s, (std::vector<KtFloat>{0, 0, 1, 1}));
  EXPECT_EQ(g_footprint.t, (std::vector<KtFloat>{0, 1, 1, 0}));
  // Each corner's point is (s, t, 0), in the same order; the second triple, 0, 1, 0, belongs to s
  // = 0, t = 1.
  EXPECT_EQ(g_footprint.points, (std::vector<KtFloat>{0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0}));
  // Given by bits because the normals are compared exactly. The value is about 0.57736, some
  // 9.7e-6 above 1/sqrt(3), so a freshly computed reciprocal root would fail that comparison while
  // still passing the loose check.
  const KtFloat k = std::bit_cast<KtFloat>(0x3F13CDDDu);
  EXPECT_NEAR(k, 1.0 / std::sqrt(3.0), 1e-5) << "unit corner normals";
  // The x sign follows s and the y sign follows t, negative at 0 and positive at 1, with z always
  // positive. The normals thus lean outwards from the square's centre.
  EXPECT_EQ(g_footprint.normals, (std::vector<KtFloat>{-k, -k, k, -k, k, k, k, k, k, k, -k, k}));
  EXPECT_EQ(c->execution_mode, KV_SI_EXECUTE_PREVIEW) << "the execution mode comes back";

  // With bit 0x800 clear no footprint is handed on.
  g_footprint = Footprint{};
  c->aa_mode &= ~0x800u;
  // Without this tick the stored colour would answer and the corner count would stay 0 whatever
  // the bit says.
  KvShaderAdvanceTime();
  ASSERT_EQ(KiMaterialGetAverageColour(m, colour), 0u);
  EXPECT_EQ(g_footprint.corners, 0u);
  c->aa_mode |= 0x800u;

  // While the render workers restart the colour shader is not run.
  KtShader red = Red();
  // Setting a new shader advances the clock, so the average is stale. The zero runs below then
  // come from the restarting hook, not from a stored colour.
  ASSERT_EQ(KiMaterialSetShader(m, red), 0u);
  KiShaderDecrementReferenceCount(red);
  g_restarting = 1;
  c->mt_restarting = reinterpret_cast<KtFunc>(Restarting);
  g_seen = Seen{};
  ASSERT_EQ(KiMaterialGetAverageColour(m, colour), 0u);
  EXPECT_EQ(g_seen.runs, 0);
  g_restarting = 0;
  // Makes certain the next call evaluates again, whatever the call during the restart left stored.
  KvShaderAdvanceTime();
  ASSERT_EQ(KiMaterialGetAverageColour(m, colour), 0u);
  EXPECT_EQ(g_seen.runs, 1);
  // The default colour is white, with green 1, so a 0 here proves that the red shader supplied the
  // result.
  EXPECT_EQ(colour[1], 0.0f) << "red once the workers run";
  c->mt_restarting = nullptr;
  c->aa_contexts = own;
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
  // The patch context goes last, once the set that refers to it is no longer installed and the
  // material is gone.
  EXPECT_EQ(KiAAContextDestroy(patch), 0u);
}

// The material's and the module's filter blocks through the call-backs
// other modules bind: a colour filter alone, an "all" filter (which empties
// the class filters), a colour filter under it (override bit 0x2), a new
// "all" filter (which clears the bit again) and the removal of "all".
TEST_F(MaterialTest, FilterStepsSetOverrideBitsAndHoldOneUseEach) {
  using MaterialGet = KtShader (*)(KtMaterial, KtNat32);
  using MaterialSet = KtStatus (*)(KtMaterial, KtNat32, KtShader);
  using ModuleGet = KtShader (*)(KtNat32);
  using ModuleSet = KtStatus (*)(KtNat32, KtShader);
  // The call-back table hands out untyped pointers, so each is cast to its real signature before
  // use; the material pair takes the material first, the module pair does not.
  const auto material_get = reinterpret_cast<MaterialGet>(KiCallBackGet(KI_CALL_BACK_SHADING_MATERIAL_GET_FILTER));
  const auto material_set = reinterpret_cast<MaterialSet>(KiCallBackGet(KI_CALL_BACK_SHADING_MATERIAL_SET_FILTER));
  const auto module_get = reinterpret_cast<ModuleGet>(KiCallBackGet(KI_CALL_BACK_SHADING_SHADER_GET_FILTER));
  const auto module_set = reinterpret_cast<ModuleSet>(KiCallBackGet(KI_CALL_BACK_SHADING_SHADER_SET_FILTER));
  ASSERT_TRUE(material_get && material_set && module_get && module_set) << "the four call-backs are bound";
  ASSERT_EQ(Register(KI_SHADER_CLASS_FILTER, "box", {}), 0u);
  // Four shaders of one prototype: they behave alike, so slots are told apart by address and by
  // use count alone.
  KtShader colour1 = KiShaderCreate(KI_SHADER_CLASS_FILTER, "box"), colour2 = KiShaderCreate(KI_SHADER_CLASS_FILTER, "box");
  KtShader all1 = KiShaderCreate(KI_SHADER_CLASS_FILTER, "box"), all2 = KiShaderCreate(KI_SHADER_CLASS_FILTER, "box");
  ASSERT_TRUE(colour1 && colour2 && all1 && all2);
  KtMaterial m = KiMaterialCreate();
  KtShadingModuleContext *c = Module();

  // One block seen the same way: set, get, override word and any-filter flag.
  struct Block {
    const char *name;
    std::function<KtStatus(KtNat32, KtShader)> set;
    std::function<KtShader(KtNat32)> get;
    // Functions rather than stored values, because both words change with every step and must be
    // read afresh.
    std::function<KtNat32()> overrides, any;
  };
  const Block blocks[] = {
      {"material", [&](KtNat32 k, KtShader f) { return material_set(m, k, f); },
       [&](KtNat32 k) { return material_get(m, k); }, [&] { return m->filter_overrides; },
       [&] { return m->any_filter; }},
      {"module", [&](KtNat32 k, KtShader f) { return module_set(k, f); }, [&](KtNat32 k) { return module_get(k); },
       [&] { return c->filter_words[0]; }, [&] { return c->filter_enable; }},
  };
  struct Step {
    const char *what;
    KtNat32 class_id;
    KtShader filter;
    // 0x10 belongs to the "all" slot and 0x2 to the colour slot. A colour filter set while 0x10 is
    // clear leaves 0x0; set after it, the word becomes 0x12.
    KtNat32 overrides;
    KtShader all, colour;                     // the two slots afterwards
    KtNat32 uses_c1, uses_c2, uses_a1, uses_a2;  // each filter's uses beyond the test's own
  };
  // The steps are cumulative, each starting from the slots the previous one left. Removing the
  // colour filter keeps bit 0x2, so the word stays 0x12 with an empty colour slot; removing "all"
  // clears that bit but keeps 0x10. The last step drops every use, so the module block starts with
  // the same counts as the material block.
  const Step steps[] = {
      {"a colour filter alone", kColour, colour1, 0x0, nullptr, colour1, 1, 0, 0, 0},
      {"an all filter empties it", KI_SHADER_CLASS_ALL, all1, 0x10, all1, nullptr, 0, 0, 1, 0},
      {"a colour filter under all", kColour, colour2, 0x12, all1, colour2, 0, 1, 1, 0},
      {"a new all filter", KI_SHADER_CLASS_ALL, all2, 0x10, all2, nullptr, 0, 0, 0, 1},
      {"a colour filter again", kColour, colour1, 0x12, all2, colour1, 1, 0, 0, 1},
      {"removing the colour filter", kColour, nullptr, 0x12, all2, nullptr, 0, 0, 0, 1},
      {"removing all", KI_SHADER_CLASS_ALL, nullptr, 0x10, nullptr, nullptr, 0, 0, 0, 0},
  };
  for (const Block &b : blocks) {
    for (const Step &s : steps) {
      SCOPED_TRACE(testing::Message() << b.name << ": " << s.what);
      const KtNat32 before = KvShaderCurrentTime();
      ASSERT_EQ(b.set(s.class_id, s.filter), 0u);
      // Removing a filter passes null and is expected to leave the clock where it was, unlike
      // storing one.
      EXPECT_EQ(KvShaderCurrentTime() != before, s.filter != nullptr) << "a stored filter advances the clock";
      EXPECT_EQ(b.overrides() & 0x1Fu, s.overrides);
      EXPECT_EQ(b.get(KI_SHADER_CLASS_ALL), s.all);
      EXPECT_EQ(b.get(kColour), s.colour);
      EXPECT_EQ(b.any(), KtNat32{s.all || s.colour});
      // One use is the test's own, from creation. A filter that has been displaced must fall back
      // to exactly that one.
      EXPECT_EQ(Uses(colour1) - 1, s.uses_c1);
      EXPECT_EQ(Uses(colour2) - 1, s.uses_c2);
      EXPECT_EQ(Uses(all1) - 1, s.uses_a1);
      EXPECT_EQ(Uses(all2) - 1, s.uses_a2);
    }
  }

  // A class without a filter slot, and a null material, are refused.
  velum_test::DiagnosticRecorder recorder;
  ASSERT_EQ(material_set(m, kColour, colour1), 0u);
  m->any_filter = 0;  // stale on purpose: the refusal still recomputes it
  EXPECT_EQ(material_set(m, KI_SHADER_CLASS_LIGHT, all1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(KV_SI_MSG_MATERIAL_BAD_CLASS).size(), 1u);
  EXPECT_EQ(m->any_filter, 1u);
  EXPECT_EQ(material_get(m, KI_SHADER_CLASS_LIGHT), nullptr);
  EXPECT_EQ(recorder.With(KV_SI_MSG_MATERIAL_GET_CLASS).size(), 1u);
  EXPECT_EQ(material_set(nullptr, kColour, colour1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(KV_SI_MSG_MATERIAL_SET_NULL).size(), 1u);
  EXPECT_EQ(material_get(nullptr, kColour), nullptr);
  EXPECT_EQ(recorder.With(KV_SI_MSG_MATERIAL_GET_NULL).size(), 1u);
  // Emptied so that the check below sees just what the module's getter reports; the material's
  // getter sent a message for the same class.
  recorder.Seen().clear();
  EXPECT_EQ(module_get(KI_SHADER_CLASS_LIGHT), nullptr);
  EXPECT_TRUE(recorder.Seen().empty()) << "the module's getter says nothing";

  // A copy holds its own filters; destroying the material releases its one.
  KtMaterial copy = KiMaterialCopy(m);
  EXPECT_EQ(copy->any_filter, 1u);
  // The copy has a filter shader of its own, so it adds no use to colour1 and destroying it takes
  // none away.
  EXPECT_NE(material_get(copy, kColour), colour1);
  EXPECT_EQ(KiMaterialDestroy(copy), 0u);
  // The test's use plus the one m holds; destroying m brings it down to 1.
  EXPECT_EQ(Uses(colour1), 2u);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
  EXPECT_EQ(Uses(colour1), 1u);
  for (KtShader s : {colour1, colour2, all1, all2}) KiShaderDestroy(s);
}

// Render threads make materials before any default material exists, and
// later take the shading context (with exact copies of the scene
// materials) while the application thread makes and destroys materials
// from the same record list. The default material exists once.
TEST_F(ShadingTest, EightThreadsCopyMaterialsAtOnceAndShareOneDefault) {
  constexpr int kThreads = 8, kRounds = 50;
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  // The first run is a race to create the default material, so it has to start with none in
  // existence.
  ASSERT_EQ(c->shared->default_material, nullptr) << "not made yet";
  // The body runs twice: first without an image, when a thread context need not carry material
  // copies, then during one, when each thread must find its own copy.
  const auto run = [&](bool image) {
    std::atomic<int> ready{0};
    std::vector<velum_test::EngineThread> threads(kThreads);
    // Starting at 1 makes a thread that never ran its body count as failed. Each thread writes
    // just its own element, and the results are read after the joins, so no lock is needed.
    std::vector<KtStatus> results(kThreads, 1);
    std::vector<KtMaterial> copied(kThreads, nullptr);
    for (int i = 0; i < kThreads; ++i)
      ASSERT_TRUE(threads[i].Start([&, i] {
        // A spinning barrier: nobody goes on until all eight have arrived. Without it early
        // threads could finish before the last one starts and the calls would hardly overlap.
        ++ready;
        while (ready < kThreads) {
        }
        // Gives this thread its own context, so it has to come before KiContext and be paired with
        // the KiContextDestroy at the end.
        results[i] = KiContextCopy();
        auto *own = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
        // Index 0 is valid only when the count is non-zero, so a context without copies leaves
        // null here.
        if (own && own->thread.material_count) copied[i] = static_cast<KtMaterial>(own->thread.materials[0].copy);
        for (int r = 0; r < kRounds; ++r) KiMaterialDestroy(KiMaterialCreate());  // the first makes the default
        // An exact copy is a different object with the original's id, whereas KiMaterialCopy hands
        // out a new id. The check comes before the context is destroyed, while the copy is still
        // there to read.
        if (image && (!copied[i] || copied[i] == c->shared->default_material ||
                      copied[i]->id != c->shared->default_material->id))
          results[i] |= 4;  // its own exact copy of the default
        results[i] |= KiContextDestroy();
      }));
    // The application thread competes with the workers, so a run makes and destroys 9 * 50 = 450
    // materials from the shared records.
    for (int r = 0; r < kRounds; ++r) KiMaterialDestroy(KiMaterialCreate());
    for (auto &t : threads) t.Join("material copies");
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], 0u) << i << (image ? " during an image" : "");
  };
  run(false);
  ASSERT_NE(c->shared->default_material, nullptr);
  // With those 450 materials all returned, the one block left is the default. A second default
  // from the race, or a leaked material, would raise the count.
  EXPECT_EQ(c->shared->materials->blocks_in_use, 1u) << "one default material, whoever made it";
  // Starting the image comes before the second run, because the thread contexts have to pick up
  // the exact copies when they are made.
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  run(true);
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  EXPECT_EQ(c->shared->materials->blocks_in_use, 1u) << "every exact copy went back";
}

}  // namespace
}  // namespace kishader_test
