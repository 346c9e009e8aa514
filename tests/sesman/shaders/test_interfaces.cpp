// The session manager's interface shaders as a client sees them after the
// session manager's start: every one registered with its capabilities, the
// controllers' capability constraints, the tone list and background tone
// mode of the tone-map controller, the scene's flag mirroring, the
// scenery's published flags and orientation record, the material's units
// mirroring and the on-set moves of "primitive attributes".
#include "interface_fixture.h"
#include "ki/builtin_shaders.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/session.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shader_kit.h"

namespace {

using velum_test::InterfaceShaderTest;

// A post-process effect made for controllers (capability 254).
constexpr KtNat32 kControllerEffectCaps[] = {254};
// Only the fields named here are given; the designated initialiser leaves the rest at their
// defaults. The post-process test registers this spec itself and then creates the shader by
// user_name, so registration has to come before creation.
constexpr ShaderSpec kControllerEffect = {.user_name = "test controller effect",
                                          .class_id = KI_SHADER_CLASS_POSTPROCESS,
                                          .version = 0x7080300u,
                                          .features = kControllerEffectCaps};

// Shaders made through the helpers belong to the fixture, which destroys them after the test. A
// test that hands a shader to another owner has to create it without these helpers.
class InterfacesTest : public InterfaceShaderTest {
 protected:
  // Each call creates a new instance, so two calls with the same class and name give two distinct
  // shaders. A failed creation is reported but does not stop the test, since a fatal gtest
  // assertion cannot be used in a function that returns a value; callers that depend on the result
  // assert it themselves.
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  KtShader Interface(const char *name) { return Make(KI_SHADER_CLASS_INTERFACE, name); }
  // Destruction runs in reverse order of creation and before the base class tears down. In the
  // tone map test the two tones therefore go before the controller whose arguments still name
  // them, and the controller's own destruction must still return 0.
  void TearDown() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it) EXPECT_EQ(KiShaderDestroy(*it), 0u);
    InterfaceShaderTest::TearDown();
  }
  // The cell points to the last node of a circular list, and a null pointer means an empty list.
  // Counting starts at 1 for that last node and goes round until it is met again: with a single
  // node, next is the node itself, so the loop body never runs and the answer is 1. The ring has
  // to be closed for the walk to end.
  static int ListLength(KtData cell) {
    auto last = static_cast<KtShaderRef>(cell.value.ptr);
    if (!last) return 0;
    int n = 1;
    for (KtShaderRef r = last->next; r != last; r = r->next) ++n;
    return n;
  }
  // Holds the non-null results of Make in creation order. A shader listed here must not also be
  // destroyed elsewhere, or TearDown would destroy it a second time.
  std::vector<KtShader> made;
};

TEST_F(InterfacesTest, TheStartRegistersEveryShaderWithItsCapabilities) {
  // Each row names capabilities that must be present, not the complete set: an extra one would
  // pass unnoticed, except 305, which is checked for every row.
  const struct {
    KtNat32 class_id;
    const char *name;
    std::vector<KtNat32> capabilities;
  } cases[] = {
      {KI_SHADER_CLASS_TEXTURE_SPACE, "uv layout", {4}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "st layout", {4, 250}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "concatenate", {4}},
      {KI_SHADER_CLASS_INTERFACE, "light studio", {16, 106}},
      {KI_SHADER_CLASS_INTERFACE, "scene", {16, 108}},
      {KI_SHADER_CLASS_INTERFACE, "material", {16, 103}},
      {KI_SHADER_CLASS_INTERFACE, "scenery", {16, 109}},
      {KI_SHADER_CLASS_INTERFACE, "rendering controller", {16, 128, 301}},
      {KI_SHADER_CLASS_INTERFACE, "render controller", {16, 128, 302}},
      {KI_SHADER_CLASS_INTERFACE, "GI controller", {16, 128, 303}},
      {KI_SHADER_CLASS_INTERFACE, "radiosity controller", {16, 128, 304}},
      {KI_SHADER_CLASS_INTERFACE, "tone map controller", {16, 128, 307}},
      {KI_SHADER_CLASS_INTERFACE, "post process controller", {16, 128, 308}},
      {KI_SHADER_CLASS_INTERFACE, "primitive attributes", {16, 128, 309}},
      {KI_SHADER_CLASS_INTERFACE, "primitive flags", {16, 128, 310}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader s = Make(c.class_id, c.name);
    ASSERT_NE(s, nullptr);
    for (KtNat32 cap : c.capabilities) {
      // Starts at the opposite of the expected answer, so a call that returned 0 without writing
      // its result would fail the check. The variable for the negative check below starts at 1 for
      // the same reason.
      KtBoolean has = 0;
      EXPECT_EQ(KiShaderHasCapability(s, cap, &has), 0u);
      EXPECT_TRUE(has) << cap;
    }
    KtBoolean other = 1;
    EXPECT_EQ(KiShaderHasCapability(s, 305, &other), 0u);  // no shader here offers photon maps
    EXPECT_FALSE(other);
  }
  // The control-interface class number the interfaces module reads.
  EXPECT_EQ(KiInterfaceGetClass(Interface("GI controller")), 128u);
}

// Set reports a refusal through a non-zero status, and the test compares only accepted against
// refused, not the particular error code.
TEST_F(InterfacesTest, ControllerArgumentsTakeOnlyShadersWithEveryListedCapability) {
  KtShader rendering = Interface("rendering controller");
  KtShader render = Interface("render controller");
  KtShader gi = Interface("GI controller");
  KtShader scene = Interface("scene");  // 16 and 108: no render style
  // The rows run in order on the same shaders, so their sequence matters. "GI control" first takes
  // gi, then null, then refuses render; the read after the loop expects null, which shows both
  // that null replaced gi and that the refused shader was not stored. Another accepted "GI
  // control" row at the end would change that final value.
  const struct {
    KtShader target;
    const char *argument;
    KtShader value;
    bool accepted;
  } cases[] = {
      {rendering, "GI control", gi, true},
      {rendering, "GI control", nullptr, true},
      {rendering, "GI control", render, false},  // 302, not 303
      {rendering, "render control", render, true},
      {rendering, "tone map control", gi, false},
      {render, "standard render", scene, false},  // a style must carry 117
      {gi, "radiosity control", gi, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argument);
    // Every value goes in as KI_TYPE_INTERFACE, the null one included, so a refusal cannot be put
    // down to a differing cell type.
    const KtStatus status = Set(c.target, c.argument, Pointer(KI_TYPE_INTERFACE, c.value));
    EXPECT_EQ(status == 0, c.accepted) << status;
  }
  KtData held = Get(rendering, "GI control");
  EXPECT_EQ(held.value.ptr, nullptr);  // the refused value did not replace the null accepted last
}

// Setting an argument is not enough here: the published list and the global tone mode are read
// only after KiShaderReset, which has to follow each group of changes.
TEST_F(InterfacesTest, ToneMapControllerBuildsItsListAndSetsTheBackgroundMode) {
  KtShader controller = Interface("tone map controller");
  ASSERT_NE(controller, nullptr);
  // No tone map: a null list, and the mode is still set.
  KtData zero = Word(KI_TYPE_ENUM, 0);
  // The control is shared engine state, not part of the controller. Forcing it to 0 first means
  // the 1 read below must have come from the controller.
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, &zero), 0u);
  ASSERT_EQ(Set(controller, "apply to background", Word(KI_TYPE_ENUM, 1)), 0u);
  ASSERT_EQ(KiShaderReset(controller), 0u);
  EXPECT_EQ(Get(controller, "kitonelist").value.ptr, nullptr);
  KtData mode{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, &mode), 0u);
  EXPECT_EQ(mode.value.n32, 1u);
  // Only the secondary set: one reference to it.
  KtShader tone = Make(KI_SHADER_CLASS_TONE, "unknown");
  ASSERT_NE(tone, nullptr);
  ASSERT_EQ(Set(controller, "secondary tone map", Pointer(KI_TYPE_SHADER, tone)), 0u);
  ASSERT_EQ(KiShaderReset(controller), 0u);
  KtData list = Get(controller, "kitonelist");
  // This has to be a fatal check, because the next line dereferences the list pointer, which is
  // null for an empty list.
  ASSERT_EQ(ListLength(list), 1);
  EXPECT_EQ(static_cast<KtShaderRef>(list.value.ptr)->shader, tone);
  // Both set: primary first. A second uniforms run leaves one list, and the
  // referenced shaders live on (the list owns only its nodes).
  KtShader primary = Make(KI_SHADER_CLASS_TONE, "unknown");
  ASSERT_EQ(Set(controller, "primary tone map", Pointer(KI_TYPE_SHADER, primary)), 0u);
  ASSERT_EQ(KiShaderReset(controller), 0u);
  // Only the background mode changes before this next reset; both tone arguments stay as they
  // were. The list must be rebuilt rather than extended, so its length is still 2 afterwards.
  ASSERT_EQ(Set(controller, "apply to background", Word(KI_TYPE_ENUM, 2)), 0u);
  ASSERT_EQ(KiShaderReset(controller), 0u);
  list = Get(controller, "kitonelist");
  ASSERT_EQ(ListLength(list), 2);
  // The cell names the last node, so its next is the first one. With both arguments set, next
  // holds the primary and the named node itself holds the secondary, giving the order primary,
  // secondary.
  EXPECT_EQ(static_cast<KtShaderRef>(list.value.ptr)->next->shader, primary);
  EXPECT_EQ(static_cast<KtShaderRef>(list.value.ptr)->shader, tone);
  EXPECT_EQ(KiShaderGetShaderPrototype(tone), KiShaderGetShaderPrototype(primary));  // both still whole
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, &mode), 0u);
  EXPECT_EQ(mode.value.n32, 2u);
  // A tone argument refuses a shader that is not a tone.
  EXPECT_NE(Set(controller, "primary tone map", Pointer(KI_TYPE_SHADER, Interface("GI controller"))), 0u);
}

// The effect arguments filter by capability when they are set, while the list is built at the
// reset. With no effect set, the reset publishes a null list rather than a list with empty
// entries.
TEST_F(InterfacesTest, PostProcessControllerListsOnlyEffectsForControllers) {
  KtShader controller = Interface("post process controller");
  ASSERT_EQ(KiShaderReset(controller), 0u);
  EXPECT_EQ(Get(controller, "kipostprocesslist").value.ptr, nullptr);
  EXPECT_EQ(Get(controller, "kitonelist").value.ptr, nullptr);
  // A post-process shader without capability 254 is refused.
  KtShader effect = Make(KI_SHADER_CLASS_POSTPROCESS, "unknown");
  ASSERT_NE(effect, nullptr);
  EXPECT_NE(Set(controller, "tertiary effect", Pointer(KI_TYPE_SHADER, effect)), 0u);
  // One that carries it, in the third place only: a list of one reference.
  ASSERT_EQ(KvRegisterShaderSpec(&kControllerEffect), 0u);
  KtShader tertiary = Make(KI_SHADER_CLASS_POSTPROCESS, kControllerEffect.user_name);
  // The first two effect places stay unset. They must add no nodes of their own, which is why the
  // expected length is 1 and not 3.
  ASSERT_EQ(Set(controller, "tertiary effect", Pointer(KI_TYPE_SHADER, tertiary)), 0u);
  ASSERT_EQ(KiShaderReset(controller), 0u);
  KtData list = Get(controller, "kipostprocesslist");
  ASSERT_EQ(ListLength(list), 1);
  EXPECT_EQ(static_cast<KtShaderRef>(list.value.ptr)->shader, tertiary);
  EXPECT_EQ(Get(controller, "kitonelist").value.ptr, nullptr);  // declared, never written
}

// The argument flags are read straight after the Set, before any reset, so the mirroring has to
// happen when "flags" is set. Only the published kiscene values wait for the reset.
TEST_F(InterfacesTest, SceneFlagsMirrorTheArgumentFlagWords) {
  KtShader scene = Interface("scene");
  // The word is 0x05 | 0x20 = 0x25, which sets three bits, while only two of the five arguments
  // below are expected to show bit 0. The published word must still carry all three.
  ASSERT_EQ(Set(scene, "flags", Word(KI_TYPE_BITFIELD, 0x05 | 0x20)), 0u);
  const struct {
    const char *argument;
    KtNat32 bit0;
  } expected[] = {{"background", 1}, {"scenery", 1}, {"foreground", 0}, {"environment", 0}, {"light studio", 0}};
  for (const auto &e : expected) {
    KtNat32 flags = 0;
    ASSERT_EQ(KiShaderGetArgFlags(scene, e.argument, &flags), 0u);
    EXPECT_EQ(flags & 1u, e.bit0) << e.argument;
  }
  ASSERT_EQ(KiShaderReset(scene), 0u);
  EXPECT_EQ(Get(scene, "kisceneflags").value.n32, 0x25u);
  EXPECT_EQ(Get(scene, "kiscenebackground").value.ptr, nullptr);  // a null argument publishes null
  EXPECT_NE(Set(scene, "flags", Word(KI_TYPE_BITFIELD, 0x80)), 0u);  // outside the mask
}

// The type is published in a variable of its own and must not leak into the flag word: with type 4
// and all three booleans off, the flags are still 0.
TEST_F(InterfacesTest, SceneryPublishesItsTypeFlagsAndOrientation) {
  // The first row turns on two booleans together and expects 0x3000, that is 0x1000 | 0x2000, so
  // it does not tell which bit belongs to which. The second row ties 0x4000 to "cast shadows"
  // alone.
  const struct {
    bool fix_base, fixed_in_world, cast_shadows;
    KtNat32 flags;
  } cases[] = {{true, true, false, 0x3000}, {false, false, true, 0x4000}, {false, false, false, 0}};
  for (const auto &c : cases) {
    // A new scenery for each row keeps settings of one row from reaching the next. All of them
    // live until TearDown.
    KtShader scenery = Interface("scenery");
    ASSERT_EQ(Set(scenery, "fix base", Word(KI_TYPE_BOOLEAN, c.fix_base)), 0u);
    ASSERT_EQ(Set(scenery, "fixed in world", Word(KI_TYPE_BOOLEAN, c.fixed_in_world)), 0u);
    ASSERT_EQ(Set(scenery, "cast shadows", Word(KI_TYPE_BOOLEAN, c.cast_shadows)), 0u);
    ASSERT_EQ(Set(scenery, "type", Word(KI_TYPE_ENUM, 4)), 0u);
    ASSERT_EQ(KiShaderReset(scenery), 0u);
    EXPECT_EQ(Get(scenery, "kisceneryflags").value.n32, c.flags);
    EXPECT_EQ(Get(scenery, "kiscenerytype").value.n32, 4u);
    EXPECT_NE(Get(scenery, "kisceneryorientation").value.ptr, nullptr);
  }
  // Type 4 was accepted in every row above, so this pins the upper end of the range: 5 is refused.
  EXPECT_NE(Set(Interface("scenery"), "type", Word(KI_TYPE_ENUM, 5)), 0u);
}

TEST_F(InterfacesTest, LightStudioPushesItsFlagWordIntoItsEntity) {
  // Created directly and not through Make, because the entity takes the shader over. If it were in
  // the fixture's list as well, it would be destroyed twice.
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio");
  ASSERT_NE(shader, nullptr);
  KtEntity studio = KiEntityCreateLightStudio("studio", shader);  // takes the shader over
  ASSERT_NE(studio, nullptr);
  ASSERT_EQ(KvShaderSetEntity(shader, studio), 0u);
  KtData flags{};
  // Settings carry over from row to row, since one shader serves them all. That is why the third
  // row first puts the shadow settings back to 0. In the second row, shadows 2 gives 0x2, type 128
  // gives 0x80 and real-time shadows gives 0x20000, together 0x20082.
  const struct {
    const char *what;
    std::vector<std::pair<const char *, KtData>> settings;
    KtNat32 flags;
  } cases[] = {
      {"defaults", {}, 0},
      {"shadows 2, type 128, real time",
       {{"shadows", Word(KI_TYPE_ENUM, 2)}, {"shadow type", Word(KI_TYPE_ENUM, 128)},
        {"real-time shadows", Word(KI_TYPE_BOOLEAN, 1)}},
       0x20082},
      {"overrides, active only, fixed, intensity type 1",
       {{"shadows", Word(KI_TYPE_ENUM, 0)}, {"shadow type", Word(KI_TYPE_ENUM, 0)},
        {"real-time shadows", Word(KI_TYPE_BOOLEAN, 0)}, {"override shadow resolution", Word(KI_TYPE_BOOLEAN, 1)},
        {"active lights only", Word(KI_TYPE_BOOLEAN, 1)}, {"fixed in world", Word(KI_TYPE_BOOLEAN, 1)},
        {"intensity type", Word(KI_TYPE_ENUM, 1)}, {"override usage", Word(KI_TYPE_BOOLEAN, 1)}},
       0x4 | 0x8 | 0x10 | 0x10000 | 0x80000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &[name, value] : c.settings) ASSERT_EQ(Set(shader, name, value), 0u) << name;
    ASSERT_EQ(KiShaderReset(shader), 0u);
    // The flags are read from the entity and not from the shader, so this passes only if the reset
    // pushed the new word across.
    ASSERT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_FLAGS, &flags), 0u);
    EXPECT_EQ(flags.type, KI_TYPE_BITFIELD);
    EXPECT_EQ(flags.value.n32, c.flags);
  }
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

TEST_F(InterfacesTest, MaterialMirrorsUnitsScalingWithoutInterfaceData) {
  KtShader material = Interface("material");
  // Read before any Set or reset, so the published value must already follow the argument's
  // default of 1 when the shader is created.
  EXPECT_EQ(Get(material, "kimaterialunitsscale").value.n32, 1u);  // loaded from "enable units scaling"
  ASSERT_EQ(Set(material, "enable units scaling", Word(KI_TYPE_BOOLEAN, 0)), 0u);
  ASSERT_EQ(KiShaderReset(material), 0u);
  EXPECT_EQ(Get(material, "kimaterialunitsscale").value.n32, 0u);
  // A negative scale is refused at the Set, with no reset needed.
  EXPECT_NE(Set(material, "scale", KtData{KI_TYPE_DOUBLE, 0, {.f64 = -1}}), 0u);
}

TEST_F(InterfacesTest, PrimitiveAttributesKeepGivenValuesInTheirUniformSlots) {
  KtShader attributes = Interface("primitive attributes");
  KtShader view = Interface("rendering controller");  // any interface stands for a session view here
  ASSERT_EQ(Set(attributes, "session view", Pointer(KI_TYPE_INTERFACE, view)), 0u);
  // The Set above succeeded, yet reading the argument back gives null. The given value is found in
  // the first uniform slot of the shader's data instead, so Get cannot be used to confirm it.
  EXPECT_EQ(Get(attributes, "session view").value.ptr, nullptr);
  const KtShaderData *d = KvShaderGetData(attributes);
  ASSERT_NE(d, nullptr);
  // Fatal, so that the slot below is indexed only when the expected four exist.
  ASSERT_EQ(d->uniform_count, 4u);
  EXPECT_EQ(d->uniforms[0].value.ptr, view);
  // Shading without an entity or a selection changes nothing.
  KtShaderGlobals g{};
  // The shader has no entity here. The run must still report success and leave "material" null.
  EXPECT_EQ(KvShaderPerformExecution(attributes, &g, 3), 0u);
  EXPECT_EQ(Get(attributes, "material").value.ptr, nullptr);
}

}  // namespace
