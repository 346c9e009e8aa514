// The material entity type: the default material and the components an
// update makes from the engine material, the variables under the generic
// ids and the type's own, the material scale with its tolerance and the
// interface's push, the change bits of an update as the shading module is
// told them, the automatic texture space, linking and which children the
// material lets go.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>

#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "ki/shader_table_arguments.h"
#include "sesman/types/material/material_fixture.h"

namespace {

using velum_test::Colour;
using velum_test::Float;
using velum_test::kCoordinates;
using velum_test::kPart0;
using velum_test::kScaled;
using velum_test::kScaledPair;
using velum_test::kScaleVar;

// The checks count upwards from kColour: component slot i is expected to hold class kColour + i,
// so slot 2 is the transparency. They rest on the first four class ids being consecutive and in
// the same order as the slots.
constexpr KtNat32 kColour = KI_SHADER_CLASS_COLOUR, kReflectance = KI_SHADER_CLASS_REFLECTANCE;
constexpr KtNat32 kTransparency = KI_SHADER_CLASS_TRANSPARENCY, kDisplacement = KI_SHADER_CLASS_DISPLACEMENT;
constexpr KtNat32 kSpace = KI_SHADER_CLASS_TEXTURE_SPACE;

// The helpers look at one material from two sides. Record gives the type data with its flags,
// scale and slots; the engine material behind it holds the shaders as an update left them. A value
// set on a component shows on the engine side after an update, so most tests change something,
// update, then compare.
class Materials : public velum_test::MaterialTest {
 protected:
  // Reads the double held by the interface shader itself, not the float in the type data, so a
  // test can tell whether a new scale was written to both places.
  static KtDouble InterfaceScale(KtEntity e) {
    return velum_test::Arg(Record(e)->descriptor->shader, "scale").value.f64;
  }
  // Reads the engine material's copy of a component's shader, where scaled values end up. The
  // result comes from the cell's float member, so it suits float arguments and not colours or
  // pointers.
  static KtFloat EngineArg(KtEntity e, KtNat32 shader_class, const char *name) {
    return velum_test::Arg(KiMaterialGetShader(Record(e)->material, shader_class), name).value.f32;
  }
  // The class's action callback, as the core calls it.
  static KtStatus Action(KtEntity e, KtNat32 action, ...) {
    // The callback takes a started va_list and pulls the arguments by type. Nothing converts them
    // on the way through the ellipsis, so callers must pass the exact types: a bare nullptr or a
    // plain int literal would not match, hence their static_cast<KtEntity>(nullptr) and
    // KtNat32{...}.
    va_list args;
    va_start(args, action);
    const KtStatus s = kv_sn_callback<KtEntityActionFunc>(e->item->entity_class, kAction)(e, e->item->data, action, args);
    va_end(args);
    return s;
  }
  // Goes through the variable as a caller would, with a double cell; the type refuses a float one.
  // The status is returned so that each test asserts it where it matters.
  static KtStatus SetScale(KtEntity e, KtDouble scale) {
    KtData cell = kv_cell_double(scale);
    return KiEntitySetVariable(e, kScaleVar, &cell);
  }
};

TEST_F(Materials, TheDefaultMaterialIsPlasticAndAMaterialMadeWithoutOneCopiesIt) {
  KtMaterial d = sn_get_default_material();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Prototype(KiMaterialGetShader(d, kColour)), "plain");
  EXPECT_EQ(Prototype(KiMaterialGetShader(d, kReflectance)), "plastic");
  EXPECT_EQ(Prototype(KiMaterialGetShader(d, kTransparency)), "none");
  EXPECT_EQ(Prototype(KiMaterialGetShader(d, kDisplacement)), "none");
  const KtData white = velum_test::Arg(KiMaterialGetShader(d, kColour), "colour");
  EXPECT_EQ(std::vector<KtFloat>(white.value.f, white.value.f + 3), std::vector<KtFloat>({1, 1, 1}));
  const struct {
    const char *name;
    KtFloat value;
  } plastic[] = {{"ambient factor", 1.0f}, {"diffuse factor", 0.75f}, {"specular factor", 0.5f}, {"roughness", 0.01f}};
  for (const auto &a : plastic)
    EXPECT_FLOAT_EQ(velum_test::Arg(KiMaterialGetShader(d, kReflectance), a.name).value.f32, a.value) << a.name;
  EXPECT_EQ(velum_test::Arg(KiMaterialGetShader(d, kReflectance), "specular colour").value.f[1], 1.0f);
  EXPECT_EQ(sn_get_default_material(), d) << "made once";

  // A null engine material asks for a copy of the default one. The shaders are compared by address
  // as well, because sharing them would let an edit of this material reach the default and every
  // later copy.
  KtEntity e = KiEntityCreateMaterial("made", nullptr);
  ASSERT_NE(e, nullptr);
  KtMaterial m = Engine(e);
  EXPECT_NE(m, d) << "a copy, not the default itself";
  EXPECT_NE(KiMaterialGetShader(m, kReflectance), KiMaterialGetShader(d, kReflectance));
  EXPECT_FLOAT_EQ(EngineArg(e, kReflectance, "diffuse factor"), 0.75f);

  // The update made one shader entity per component, named for it, and no
  // texture space (nothing reads coordinates).
  const char *names[] = {"Colour", "Reflectance", "Transparency", "Displacement"};
  // No KiEntityUpdate is called in this test; reading the material's variables is enough to bring
  // the components into being. Each slot has its own held bit, KV_SN_MAT_HELD shifted by the slot
  // number, and it stays clear for a component the update made by itself.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    KtEntity c = Part(e, i);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KiEntityGetType(c, nullptr), KtNat32(KI_ENTITY_TYPE_SHADER));
    EXPECT_EQ(kv_sn_shader_entity_get_class(c), kColour + KtNat32(i));
    EXPECT_EQ(c->parent, e);
    EXPECT_EQ(TextName(c), names[i]);
    EXPECT_EQ(Record(e)->flags & (KV_SN_MAT_HELD << i), 0u) << "made by the update: not held as an entity";
  }
  EXPECT_EQ(Part(e, KV_SN_MAT_TEXTURE_SPACE), nullptr);
  EXPECT_EQ(EngineShader(e, kReflectance), "plastic");
  // The interface descriptor points at the type data.
  KtData index{};
  ASSERT_EQ(KiEntityGetVariable(e, KI_ENTITY_VAR_SHADER_INDEX, &index), 0u);
  EXPECT_EQ(index.value.n32, velum_test::kInterfaceIndex);
  // This pointer is the way back from the interface to the material: a scale pushed by the
  // interface shader finds the type data through it.
  EXPECT_EQ(velum_test::Arg(Record(e)->descriptor->shader, "interface data").value.ptr, Record(e));
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(Materials, VariablesAnswerUnderTheGenericAndTheTypesOwnIds) {
  KtEntity e = KiEntityCreateMaterial("variables", nullptr);
  ASSERT_NE(e, nullptr);
  KiEntityUpdate(e, 0);
  const struct {
    KtNat32 generic, own, type;
  } pairs[] = {
      {KI_ENTITY_VAR_WORKING_SHADER, 0x30000Bu, KI_TYPE_SHADER},
      {KI_ENTITY_VARIABLE_MATERIAL, 0x300001u, KI_TYPE_GENERIC_PTR},
      {KI_ENTITY_VAR_CLASS_DEFINED, 0x30000Du, KI_TYPE_BITFIELD},
      {KI_ENTITY_VAR_SHADER_INDEX, 0x30800Cu, KI_TYPE_NAT32},
      {KI_ENTITY_VAR_SHADER_STATE, 0x30800Eu, KI_TYPE_BITFIELD},
  };
  for (const auto &p : pairs) {
    SCOPED_TRACE(std::to_string(p.own));
    // Both cells start cleared because the last comparison reads the pointer member for each row,
    // and a 32-bit answer such as the shader index fills just part of it.
    KtData generic{}, own{};
    ASSERT_EQ(KiEntityGetVariable(e, p.generic, &generic), 0u);
    ASSERT_EQ(KiEntityGetVariable(e, p.own, &own), 0u);
    EXPECT_EQ(own.type, p.type);
    EXPECT_EQ(generic.type, p.type);
    EXPECT_EQ(own.value.ptr, generic.value.ptr);
  }
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(e, 0x30000Du, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x8C0001u);
  ASSERT_EQ(KiEntityGetVariable(e, 0x30000Fu, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_ENUM));
  EXPECT_EQ(cell.value.n32, 103u);
  ASSERT_EQ(KiEntityGetVariable(e, kScaleVar, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_DOUBLE));
  EXPECT_EQ(cell.value.f64, 1.0);
  ASSERT_EQ(KiEntityGetVariable(e, 0x30000Bu, &cell), 0u);
  EXPECT_EQ(Prototype(static_cast<KtShader>(cell.value.ptr)), "material");
  // Refusals: a wrong type, a read-only id, another type's id, and the
  // descriptor state while a component is linked.
  KtData wrong = Float(2);
  // The scale is a double, and a float cell is turned down instead of converted, even though the
  // type data stores the value as a float.
  EXPECT_EQ(KiEntitySetVariable(e, kScaleVar, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  KtData pointer = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  // The class callbacks are called directly from here on, so the statuses are the material type's
  // own answers and not what the core makes of them.
  auto set = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kSetVar);
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  EXPECT_EQ(set(e, e->item->data, kPart0, &pointer), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(get(e, e->item->data, 0x408002u, &cell), 2u);
  // With the probe bit set the id is only tested for, so a null cell is accepted. Record relies on
  // this same call.
  EXPECT_EQ(get(e, e->item->data, KI_ENTITY_ID_PROBE | kScaleVar, nullptr), 0u);
  ASSERT_EQ(KiEntityAction(e, 0x800Cu, Part(e, KV_SN_MAT_COLOUR), KtNat32{1}), 0u);
  EXPECT_TRUE(Record(e)->flags & KV_SN_MAT_LINKED);
  EXPECT_EQ(get(e, e->item->data, KI_ENTITY_VAR_SHADER_STATE, &cell), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(Materials, AScaleWithinTheToleranceChangesNothingAndTheInterfacesPushLandsInTheData) {
  KtEntity e = Material({Make(kColour, kScaled)});
  KiEntityUpdate(e, 0);
  // The float nearest to 1.000001 is about 1.00000095, which is not 1.0f. The exact comparison
  // that follows therefore shows that the small change was dropped, not that it was rounded away
  // when stored.
  ASSERT_EQ(SetScale(e, 1.0 + 1e-6), 0u);
  EXPECT_EQ(Record(e)->scale, 1.0f);
  EXPECT_EQ(Record(e)->flags & KV_SN_MAT_SCALE_CHANGED, 0u);
  EXPECT_EQ(Update(e), 0u) << "nothing to tell";
  // A real change is seen in three places before any update: the stored scale, the changed mark
  // and the interface's argument. The update then clears the mark.
  ASSERT_EQ(SetScale(e, 2.0), 0u);
  EXPECT_EQ(Record(e)->scale, 2.0f);
  EXPECT_TRUE(Record(e)->flags & KV_SN_MAT_SCALE_CHANGED);
  EXPECT_EQ(InterfaceScale(e), 2.0) << "written into the interface";
  Update(e);
  EXPECT_EQ(Record(e)->flags & KV_SN_MAT_SCALE_CHANGED, 0u);
  // The interface's own "scale", set as an argument, reaches the type data
  // at the next update through "interface data".
  ASSERT_EQ(SetArg(e, velum_test::kInterfaceScaleIndex, kv_cell_double(3.0)), 0u);
  // The argument went into the interface shader alone, so without this update the type data would
  // still hold the 2.0 set earlier.
  KiEntityUpdate(e, 0);
  EXPECT_EQ(Record(e)->scale, 3.0f);
  KtData scale{};
  ASSERT_EQ(KiEntityGetVariable(e, kScaleVar, &scale), 0u);
  EXPECT_EQ(scale.value.f64, 3.0);
  EXPECT_EQ(kv_sn_material_update_from_interface(nullptr, 1.0), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(Materials, AnUpdateReportsWhatChangedAsTheShadingModuleIsToldIt) {
  KtEntity e = Material({Make(kColour, kScaled)});
  // The first update reports the making of the material. Heard then empties the record, so that
  // the flags checked below belong to the single step before them.
  Update(e);
  Heard();
  KtEntity colour = Part(e, KV_SN_MAT_COLOUR), reflectance = Part(e, KV_SN_MAT_REFLECTANCE);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(reflectance, nullptr);
  // An argument's table index follows its shader's: "test scaled" is 6956 and its "size" is 6957.
  const KtNat32 size = velum_test::kScaledIndex + 1;

  // The only scalable argument scaled by the material scale in the engine
  // material's copy; the component's own shader keeps its value.
  ASSERT_EQ(SetScale(e, 2.0), 0u);
  // An update returns change bits, while the hook hears flags translated from them, so the two
  // numbers differ. The flag 0x400 comes from bit 10 alone in the table at the end of this test.
  EXPECT_EQ(Update(e), KV_SN_MAT_CHANGE_SCALED);
  EXPECT_EQ(Heard(), 0x400u);
  // The prototype's size of 2 times the material scale of 2. The product must not be written back
  // to the component, or the next update would scale it a second time.
  EXPECT_FLOAT_EQ(EngineArg(e, kColour, "size"), 4.0f);
  EXPECT_FLOAT_EQ(velum_test::Arg(kv_sn_shader_entity_get_shader_desc(colour)->shader, "size").value.f32, 2.0f);
  EXPECT_TRUE(Record(e)->flags & KV_SN_MAT_SCALES);
  KtData needs{};
  ASSERT_EQ(KiEntityGetVariable(e, velum_test::kNeedsVar, &needs), 0u);
  EXPECT_EQ(needs.value.n32, 0x20000u);
  EXPECT_EQ(Update(e), 0u) << "nothing moved since";

  // A changed argument moves the descriptor's parameter time; a scalable
  // argument does not, but its new scaled value is told.
  const KtNat32 diffuse = KiShaderStringGetIndex("reflectance", "matte", "diffuse factor");  // the engine's default
  ASSERT_EQ(SetArg(reflectance, diffuse, Float(0.3f)), 0u);
  // The parameter bit is shifted by the slot, so the report says which component's arguments
  // changed.
  EXPECT_EQ(Update(e), KV_SN_MAT_CHANGE_PARAMS << KV_SN_MAT_REFLECTANCE);
  EXPECT_EQ(Heard(), 0x100u);
  ASSERT_EQ(SetArg(colour, size, Float(5)), 0u);
  // No parameter bit is expected beside the scaled one. The new size of 5 is multiplied by the
  // scale, still 2, and gives 10.
  EXPECT_EQ(Update(e), KV_SN_MAT_CHANGE_SCALED);
  EXPECT_FLOAT_EQ(EngineArg(e, kColour, "size"), 10.0f);

  // Another prototype is a replaced shader; so is any change of a shader
  // with several scalable arguments.
  KtData pair = kv_cell_nat32(velum_test::kScaledPairIndex);
  ASSERT_EQ(KiEntitySetVariable(colour, KI_ENTITY_VAR_SHADER_INDEX, &pair), 0u);
  // The result is masked because other bits may come with a replaced shader. The scale of 2 still
  // applies to the new prototype, so its width of 3 becomes 6 in the engine material.
  EXPECT_EQ(Update(e) & KV_SN_MAT_CHANGE_SHADER, KV_SN_MAT_CHANGE_SHADER);
  EXPECT_EQ(Heard() & 0x1u, 0x1u);
  EXPECT_EQ(EngineShader(e, kColour), kScaledPair);
  EXPECT_FLOAT_EQ(EngineArg(e, kColour, "width"), 6.0f);
  ASSERT_EQ(SetScale(e, 3.0), 0u);
  // With two scalable arguments the same kind of scale change that gave the scaled bit before is
  // now reported as a replaced shader, and as nothing else.
  EXPECT_EQ(Update(e), KV_SN_MAT_CHANGE_SHADER);

  // With the interface's units switch off (its "kimaterialunitsscale"
  // false) the session's units scale multiplies in.
  KtData length = Float(10);
  ASSERT_EQ(SetArg(e, velum_test::kInterfaceScaleIndex + 1, kv_cell_boolean(0)), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &length), 0u);
  ASSERT_EQ(SetScale(e, 2.0), 0u);
  Update(e);
  // The three factors are the prototype's size 2, the material scale 2 and the session's length
  // scale 10, which make 40.
  EXPECT_FLOAT_EQ(EngineArg(e, kColour, "size"), 2 * 2 * 10.0f);
  KtData one = Float(1);
  // The length scale belongs to the session and not to this material, so it is put back to 1
  // instead of being left at 10.
  KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &one);

  // The change-bit table, whole: each change bit to its flags.
  const KtNat32 map[15] = {0x1, 0x8, 0x2, 0x10, 0x4, 0x20, 0x100, 0x40, 0x200, 0x80, 0x400, 0x100, 0x800, 0x200, 0x80};
  // Bits are sent one at a time, and Heard empties the record after each, so a wrong entry shows
  // up under its own bit. The table is not one to one: bits 6 and 11 both give 0x100, bits 8 and
  // 13 both 0x200, bits 9 and 14 both 0x80.
  for (KtNat32 bit = 0; bit < 15; ++bit) {
    ASSERT_EQ(kv_sn_material_invalidate(Record(e)->material, 1u << bit), 0u);
    EXPECT_EQ(Heard(), map[bit]) << "bit " << bit;
  }
  // Bit 15 is the first one past the fifteen entries of the table and is refused.
  EXPECT_EQ(kv_sn_material_invalidate(Record(e)->material, 0x8000u), KtStatus(KI_STATUS_BAD_ARGUMENT));
  kv_sn_material_change_hook_set(nullptr);
  EXPECT_EQ(kv_sn_material_invalidate(Record(e)->material, 0x1u), 0u) << "no hook: nothing to tell";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// Arguments changed one at a time, each followed by an update, leave the
// engine material's shader as a material made afresh with those values has it.
TEST_F(Materials, UpdatesAfterSingleArgumentsShadeAsAMaterialMadeWithTheValues) {
  // The diffuse factor appears twice on purpose: 0.75 must be overwritten by 0.25. The fresh
  // material is therefore made from the last three entries and leaves out the first.
  const std::pair<const char *, KtData> values[] = {
      {"diffuse factor", Float(0.75f)}, {"roughness", Float(0.3f)}, {"specular colour", Colour(0.1f, 0.2f, 0.3f)},
      {"diffuse factor", Float(0.25f)}};
  KtEntity e = Material({Make(kReflectance, "plastic")});
  Update(e);
  KtEntity reflectance = Part(e, KV_SN_MAT_REFLECTANCE);
  ASSERT_NE(reflectance, nullptr);
  for (const auto &[name, value] : values) {
    ASSERT_EQ(SetArg(reflectance, KiShaderStringGetIndex("reflectance", "plastic", name), value), 0u) << name;
    // Updating inside the loop makes each argument travel to the engine material by itself. One
    // update after the loop would carry them all together and miss an argument lost between
    // updates.
    Update(e);
  }
  KtEntity fresh = Material({Make(kReflectance, "plastic", {values[1], values[2], values[3]})}, "fresh");
  Update(fresh);
  KtShader updated = KiMaterialGetShader(Record(e)->material, kReflectance);
  KtShader made = KiMaterialGetShader(Record(fresh)->material, kReflectance);
  ASSERT_NE(updated, nullptr);
  ASSERT_NE(made, nullptr);
  // Starts at 1 so that a comparison which writes no result cannot pass as equal.
  KtNat32 differs = 1;
  ASSERT_EQ(KiShaderCompare(updated, made, &differs, nullptr), 0u);
  EXPECT_EQ(differs, 0u);
  EXPECT_FLOAT_EQ(EngineArg(e, kReflectance, "diffuse factor"), 0.25f);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(KiEntityDestroy(fresh), 0u);
}

TEST_F(Materials, AnUpdateWhileOneRunsOrWhileTheMaterialGoesDoesNothing) {
  KtEntity e = KiEntityCreateMaterial("busy", nullptr);
  // The callback is called directly to see the state it reports: 4 while an update is running, 8
  // while the material or one of its parts is going.
  auto update = kv_sn_callback<KtEntityUpdateFunc>(e->item->entity_class, kUpdate);
  const struct {
    KtNat32 flag, state;
  } cases[] = {{KV_SN_MAT_UPDATING, 4}, {KV_SN_MAT_DESTROYING, 8}, {KV_SN_MAT_PART_DYING, 8}};
  for (const auto &c : cases) {
    // The flag is set by hand to stand for the situation and cleared at the end of the round, so
    // that each case sees its own flag and the final destroy meets an unmarked material.
    Record(e)->flags |= c.flag;
    KtNat32 state = 0;
    EXPECT_EQ(update(e, e->item->data, 0, &state), 0u);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(Part(e, KV_SN_MAT_COLOUR), nullptr) << "no component was made";
    Record(e)->flags &= ~c.flag;
  }
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(Materials, TheAutomaticTextureSpaceComesWhenNeededStaysOnceEditedAndGoesWhenNot) {
  // Which colours need coordinates: flag word 0 of 1, or 3 for a "wrapped" one.
  const struct {
    const char *prototype;
    bool needs;
  } cases[] = {{kCoordinates, true}, {velum_test::kWrappedFlat, true}, {velum_test::kFlatWord, false}, {"plain", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prototype);
    KtEntity e = Material({Make(kColour, c.prototype)});
    KiEntityUpdate(e, 0);
    KtEntity space = Part(e, KV_SN_MAT_TEXTURE_SPACE);
    // Three views must agree: the slot, the automatic mark and the engine material's shader.
    // "wrapped flat" and "test flat word" carry the same flag word 3, so the name decides between
    // them.
    EXPECT_EQ(space != nullptr, c.needs);
    EXPECT_EQ(bool(Record(e)->flags & KV_SN_MAT_AUTO_SPACE), c.needs);
    EXPECT_EQ(EngineShader(e, kSpace), c.needs ? "st layout" : "");
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }

  KtEntity e = Material({Make(kColour, kCoordinates)});
  KiEntityUpdate(e, 0);
  KtEntity space = Part(e, KV_SN_MAT_TEXTURE_SPACE);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->parent, e);
  EXPECT_EQ(TextName(space), "Texture space");
  EXPECT_TRUE(sn_material_tex_space_is_auto(space));
  KiEntityUpdate(e, 0);
  EXPECT_EQ(Part(e, KV_SN_MAT_TEXTURE_SPACE), space) << "kept while needed";

  // Each argument the test looks at, moved off the automatic setting.
  const struct {
    KtNat32 index;
    KtData value;
  } edits[] = {{1210, Float(0.5f)}, {1211, Float(2)},   {1212, Float(2)}, {1213, Float(0.25f)}, {1214, Float(0.25f)},
               {1215, kv_cell_boolean(1)}, {1216, kv_cell_boolean(1)}, {1217, kv_cell_boolean(1)}, {1224, kv_cell_enum(2)}};
  // Each edit gets a material of its own, because one changed argument is enough to end the
  // automatic state. The material e stays unedited for the steps after the loop.
  for (const auto &edit : edits) {
    SCOPED_TRACE(edit.index);
    KtEntity other = Material({Make(kColour, kCoordinates)}, "other");
    KiEntityUpdate(other, 0);
    KtEntity made = Part(other, KV_SN_MAT_TEXTURE_SPACE);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(SetArg(made, edit.index, edit.value), 0u);
    // The answer comes from the arguments and changes at once, while the flags in the type data
    // follow at the next update: the automatic bit goes and the held bit of slot 4 comes.
    EXPECT_FALSE(sn_material_tex_space_is_auto(made));
    KiEntityUpdate(other, 0);
    EXPECT_EQ(Record(other)->flags & (KV_SN_MAT_AUTO_SPACE | (KV_SN_MAT_HELD << 4)), KV_SN_MAT_HELD << 4)
        << "edited: an entity of the material from now on";
    EXPECT_EQ(KiEntityDestroy(other), 0u);
  }

  // No longer needed: the automatic one goes and the engine material forgets it.
  KtData plain = kv_cell_nat32(velum_test::kPlainIndex);
  // "plain" reads no coordinates, so the reason for the automatic texture space is gone.
  ASSERT_EQ(KiEntitySetVariable(Part(e, KV_SN_MAT_COLOUR), KI_ENTITY_VAR_SHADER_INDEX, &plain), 0u);
  KiEntityUpdate(e, 0);
  EXPECT_EQ(Part(e, KV_SN_MAT_TEXTURE_SPACE), nullptr);
  EXPECT_EQ(Record(e)->flags & KV_SN_MAT_AUTO_SPACE, 0u);
  EXPECT_EQ(EngineShader(e, kSpace), "");

  // A texture space the user gives is held; taking it out clears the
  // engine material's at once, without an update.
  KtEntity given = KiEntityCreateTextureSpace("given", Make(kSpace, "uv"));
  ASSERT_EQ(KiEntitySetEntity(e, given, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_TAKE_OUT), 0u);
  EXPECT_EQ(Part(e, KV_SN_MAT_TEXTURE_SPACE), given);
  KiEntityUpdate(e, 0);
  // The colour is still "plain", so nothing needs a texture space here. A given one stays in use
  // all the same, where an automatic one would have been removed.
  EXPECT_EQ(EngineShader(e, kSpace), "uv");
  Heard();
  ASSERT_EQ(KiEntityDestroy(given), 0u);
  EXPECT_EQ(Part(e, KV_SN_MAT_TEXTURE_SPACE), nullptr);
  EXPECT_EQ(EngineShader(e, kSpace), "");
  EXPECT_EQ(Heard(), 0u) << "no update ran";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(Materials, OnlyComponentsHeldAsEntitiesLeaveAndAComponentOfAClassTakesItsSlot) {
  KtEntity e = KiEntityCreateMaterial("children", nullptr);
  KiEntityUpdate(e, 0);
  KtEntity colour = Part(e, KV_SN_MAT_COLOUR);
  // The held bit decides: the colour was made by the update and is not held, so destroying it is
  // refused and the slot keeps the same entity.
  EXPECT_NE(KiEntityDestroy(colour), 0u) << "a component the update made is part of the material";
  EXPECT_EQ(Part(e, KV_SN_MAT_COLOUR), colour);

  // A shader entity of a component class replaces that component and is held.
  KtEntity mine = KiEntityCreateShader("mine", Make(kColour, kScaled));
  ASSERT_EQ(KiEntitySetEntity(e, mine, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_TAKE_OUT), 0u);
  EXPECT_EQ(Part(e, KV_SN_MAT_COLOUR), mine);
  EXPECT_TRUE(Record(e)->flags & KV_SN_MAT_HELD);
  EXPECT_EQ(EngineShader(e, kColour), kScaled) << "the material was updated";
  KtEntity directory = Dir("no component", nullptr);
  EXPECT_NE(KiEntitySetEntity(e, directory, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_TAKE_OUT), 0u);
  // The refused directory was not taken over by the material, so the test still has to get rid of
  // it.
  Discard(directory);

  // Taken out, the next update makes the colour again from the engine material.
  ASSERT_EQ(KiEntityDestroy(mine), 0u);
  KtEntity again = Part(e, KV_SN_MAT_COLOUR);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(kv_sn_shader_entity_get_class(again), kColour);
  // The new component is "test scaled" and not the default "plain", because the engine material
  // kept the shader when its component was destroyed. A texture space behaves differently: taking
  // it out clears the engine material's shader too.
  EXPECT_EQ(Prototype(kv_sn_shader_entity_get_shader_desc(again)->shader), kScaled);

  // The list runs colour first.
  KtEntityRef list = nullptr;
  ASSERT_GE(KiEntityGetChildren(e, nullptr, 0, &list), 0);
  std::vector<KtEntity> listed;
  for (KtEntityRef r = list; r; r = r->next) listed.push_back(r->entity);
  // The list is freed once the entities have been copied out of it; they belong to the material
  // and stay valid for the comparison. Four are expected, as no colour here asks for a texture
  // space.
  kv_sn_entity_ref_destroy(list);
  ASSERT_EQ(listed.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(listed[i], Part(e, i));

  // Purging gives the components' shaders back and the next update sets them again.
  EXPECT_EQ(kv_sn_entity_purge(e, 0x10000000u), 0u);
  EXPECT_EQ(kv_sn_entity_purge(e, 0), 0u);
  EXPECT_EQ(EngineShader(e, kColour), "plain") << "the default material's";
  // The engine material holds "plain" at this point, so the "test scaled" shader that returns can
  // come only from the component, which outlives the purge.
  KiEntityUpdate(e, 0);
  EXPECT_EQ(EngineShader(e, kColour), kScaled);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(Materials, LinkingRestoresTheDefaultShaderAndUnlinkingClearsTheMark) {
  KtEntity e = Material({Make(kColour, kScaled)});
  KiEntityUpdate(e, 0);
  KtEntity stranger = KiEntityCreateShader("stranger", Make(kColour, "plain"));
  // The stranger was never placed in the material, so it fills none of its slots and cannot be
  // linked. It stays with the test, which discards it.
  EXPECT_EQ(KiEntityAction(e, 0x800Cu, stranger, KtNat32{1}), KtStatus(KI_STATUS_BAD_ARGUMENT))
      << "an entity that is no component of the material";
  kv_sn_entity_discard(stranger);
  ASSERT_EQ(KiEntityAction(e, 0x800Cu, Part(e, KV_SN_MAT_COLOUR), KtNat32{1}), 0u);
  EXPECT_TRUE(Record(e)->flags & KV_SN_MAT_LINKED);
  EXPECT_EQ(EngineShader(e, kColour), "plain") << "the default material's colour";
  // Without an entity the bits choose (the core keeps that form of the
  // action for an entity's own mark, so the class is asked directly).
  ASSERT_EQ(Action(e, 0x800Cu, static_cast<KtEntity>(nullptr), KtNat32{0x10000u}), 0u);
  EXPECT_EQ(Record(e)->flags & KV_SN_MAT_LINKED, 0u);
  // The bits from 0x10000 upwards pick the component and the lowest bit says link or unlink.
  // 0x10000 picks the colour and unlinks it; 0x20001 picks the next slot, the reflectance, and
  // links it.
  ASSERT_EQ(Action(e, 0x800Cu, static_cast<KtEntity>(nullptr), KtNat32{0x20001u}), 0u);
  // The mask 0x1F spans the linked marks of all five slots, so this also shows that no other slot
  // was marked.
  EXPECT_EQ(Record(e)->flags & (0x1Fu * KV_SN_MAT_LINKED), KV_SN_MAT_LINKED << 1) << "the reflectance";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(Materials, AMergeTakesTheOthersScaleAndComponentsAndNamesTheUnrenamedOnesAfterIt) {
  KtEntity mine = Material({Make(kColour, "plain")}, "mine"), theirs = Material({Make(kColour, kScaled)}, "theirs");
  KiEntityUpdate(mine, 0);
  KiEntityUpdate(theirs, 0);
  ASSERT_EQ(SetScale(theirs, 3.0), 0u);
  // Both components are fetched before the merge, since afterwards they are expected in the other
  // material's slots.
  KtEntity their_colour = Part(theirs, KV_SN_MAT_COLOUR), their_reflectance = Part(theirs, KV_SN_MAT_REFLECTANCE);
  KtData renamed = kv_cell_string("their reflectance");
  ASSERT_EQ(KiEntitySetVariable(their_reflectance, KI_ENTITY_VAR_NAME, &renamed), 0u);
  auto merge = kv_sn_callback<KtEntityMergeFunc>(mine->item->entity_class, kMerge);
  ASSERT_EQ(merge(mine, mine->item->data, theirs, theirs->item->data, nullptr, 0x10000u), 0u);
  EXPECT_EQ(Record(mine)->scale, 3.0f);
  // The slots are read straight from the type data, so the check sees what the merge left there
  // and not the answer to a variable read.
  EXPECT_EQ(Record(mine)->parts[KV_SN_MAT_COLOUR], their_colour) << "taken over";
  EXPECT_EQ(their_colour->parent, mine);
  EXPECT_EQ(TextName(their_colour), "theirs") << "a default component name becomes the other material's name";
  EXPECT_EQ(TextName(Record(mine)->parts[KV_SN_MAT_REFLECTANCE]), "their reflectance") << "a renamed one keeps its name";
  EXPECT_EQ(TextName(Record(mine)->parts[KV_SN_MAT_TRANSPARENCY]), "Transparency")
      << "\"none\" (index 47) keeps its component name";
  // A destroying mark left behind would make every later update of this material do nothing,
  // including the one on the next line.
  EXPECT_EQ(Record(mine)->flags & KV_SN_MAT_DESTROYING, 0u);
  KiEntityUpdate(mine, 0);
  EXPECT_EQ(EngineShader(mine, kColour), kScaled);
  // The donor has given its components away and must still be destroyed without error, and before
  // the material that now owns them.
  EXPECT_EQ(KiEntityDestroy(theirs), 0u);
  EXPECT_EQ(KiEntityDestroy(mine), 0u);
}

}  // namespace
