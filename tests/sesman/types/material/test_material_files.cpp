// Materials on disk and in copies: an unedited material writes only its
// shaders (none for "none"), components that are edited, renamed or
// shared travel as entities, the "MaterialEntity" element in both archive
// forms (checked against the exported schema by xmllint), legacy streams
// of every revision, and copies that fold what was not edited.
#include <gtest/gtest.h>

#include <string>

#include "ki/entity_reference.h"
#include "ki/iomgr_ids.h"
#include "sesman/types/material/material_fixture.h"

namespace {

using velum_test::Float;
using velum_test::kCoordinates;

constexpr KtNat32 kColourClass = KI_SHADER_CLASS_COLOUR, kReflectanceClass = KI_SHADER_CLASS_REFLECTANCE;

// The search restarts one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa". Text without a match gives 0.
size_t Occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Placed builds the small tree that the archive tests write, and EngineArg looks at the engine
// material behind the entity, so a test can tell whether an edit made on a component got that far.
class MaterialFiles : public velum_test::MaterialTest {
 protected:
  // A material holding a default copy, placed under a new directory.
  KtEntity Placed(KtEntity *top, KtMaterial material = nullptr) {
    *top = Dir("top", nullptr);
    // The checks in this helper are EXPECT and not ASSERT because a fatal gtest assertion can't be
    // used in a function that returns a value. A failure is recorded and the helper goes on.
    KtEntity e = KiEntityCreateMaterial("cloth", material);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(kv_sn_entity_place(*top, e), 0u);
    // The update makes the component entities. Callers ask for a component and edit it straight
    // after this helper returns, so it has to run here.
    KiEntityUpdate(e, 0);
    return e;
  }
  // Reads the f32 member of the argument's value, so the name must be that of a float argument.
  // The shader comes from the material in the entity's record, not from a component entity.
  static KtFloat EngineArg(KtEntity e, KtNat32 shader_class, const char *name) {
    return velum_test::Arg(KiMaterialGetShader(Record(e)->material, shader_class), name).value.f32;
  }
};

TEST_F(MaterialFiles, AnUneditedMaterialWritesOnlyItsShadersAndComesBackWhole) {
  for (const bool text : {true, false}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtEntity top = nullptr;
    KtEntity e = Placed(&top);
    ASSERT_NE(Part(e, KV_SN_MAT_REFLECTANCE), nullptr);
    std::string bytes;
    if (text) {
      // Only the XML form can be searched as text. The binary form is judged by what is read back
      // from it, with the same checks below for both.
      bytes = Xml(top);
      EXPECT_EQ(Occurrences(bytes, "<MaterialEntity"), 1u) << bytes;
      // The space after the name keeps longer element names that begin with "Entity" out of the
      // count, and the opening bracket keeps "MaterialEntity" out.
      EXPECT_EQ(Occurrences(bytes, "<Entity "), 2u) << "the directory and the material, no component";
      EXPECT_EQ(Occurrences(bytes, "<Shader\n"), 2u) << "\"plain\" and \"plastic\"; the two \"none\" are not written";
      EXPECT_EQ(bytes.find("type_name=\"none\""), std::string::npos);
      EXPECT_EQ(SchemaLint(bytes), "");
    } else {
      bytes = WriteBytes(top);
    }
    KtEntity back = ReadArchive(bytes, text);
    ASSERT_NE(back, nullptr);
    KtEntity read = OnlyChild(back);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(KiEntityGetType(read, nullptr), KtNat32(KI_ENTITY_TYPE_MATERIAL));
    // Shader and value are checked before the update below, so they must have come from the
    // archive itself.
    EXPECT_EQ(EngineShader(read, kReflectanceClass), "plastic");
    EXPECT_FLOAT_EQ(EngineArg(read, kReflectanceClass, "diffuse factor"), 0.75f);
    KiEntityUpdate(read, 0);
    // No component was in the archive, yet after the update each of the four slots is filled again
    // from the material's shaders.
    for (int i = 0; i < 4; ++i) EXPECT_NE(Part(read, i), nullptr) << i;
    Discard(back);
    Discard(top);
  }
}

TEST_F(MaterialFiles, EditedRenamedAndSharedComponentsTravelAsEntities) {
  enum class Edit { none, renamed, shared, hidden };
  const struct {
    // The column held is the expected outcome. It decides the entity count in the XML, 3 with the
    // component and 2 without, and the flag on the material read back.
    Edit edit;
    bool held;
  } cases[] = {{Edit::none, false}, {Edit::renamed, true}, {Edit::shared, true}, {Edit::hidden, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.edit));
    KtEntity top = nullptr;
    KtEntity e = Placed(&top);
    KtEntity colour = Part(e, KV_SN_MAT_COLOUR);
    ASSERT_NE(colour, nullptr);
    // The colour value is changed in all four cases, including the one named none. That case shows
    // that a changed value alone doesn't turn the component into an entity of the archive: the
    // value travels in the material's shader.
    ASSERT_EQ(SetArg(colour, KiShaderStringGetIndex("colour", "plain", "colour"), velum_test::Colour(0.25f, 0.5f, 1)),
              0u);
    KtEntity ref = nullptr;
    KtData cell{};
    switch (c.edit) {
      case Edit::none: break;
      case Edit::renamed:
        cell = kv_cell_string("my colour");
        ASSERT_EQ(KiEntitySetVariable(colour, KI_ENTITY_VAR_NAME, &cell), 0u);
        break;
      case Edit::shared:  // a use of the component by a reference: common variable 15 is not 0
        ref = kv_sn_reference_create("ref", 0, colour);
        ASSERT_NE(ref, nullptr);
        break;
      case Edit::hidden:
        // The word carries both the operation and the bits: the add flag asks for the hidden bit
        // to be added to the flags.
        cell = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_ENTITY_HIDDEN);
        ASSERT_EQ(KiEntitySetVariable(colour, KI_ENTITY_VAR_FLAGS, &cell), 0u);
        break;
    }
    const std::string xml = Xml(top);
    EXPECT_EQ(Occurrences(xml, "<Entity "), c.held ? 3u : 2u) << xml;
    EXPECT_EQ(Occurrences(xml, "<Shader\n"), 2u) << "the colour's shader in its entity when held, else in the material";
    EXPECT_EQ(SchemaLint(xml), "");
    KtEntity back = ReadArchive(xml, true);
    ASSERT_NE(back, nullptr);
    KtEntity read = OnlyChild(back);
    ASSERT_NE(read, nullptr);
    // Looked at before the update, so the flag reflects what reading the archive has set.
    EXPECT_EQ(bool(Record(read)->flags & KV_SN_MAT_HELD), c.held);
    KiEntityUpdate(read, 0);
    EXPECT_FLOAT_EQ(velum_test::Arg(KiMaterialGetShader(Record(read)->material, kColourClass), "colour").value.f[0], 0.25f)
        << "the edit reaches the engine material either way";
    // Asked for after the update, because in the unheld case the component isn't in the archive
    // and has to be made again. It then has the default name "Colour", as do the shared and hidden
    // ones, which were never renamed.
    KtEntity again = Part(read, KV_SN_MAT_COLOUR);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->parent, read);
    EXPECT_EQ(TextName(again), c.edit == Edit::renamed ? "my colour" : "Colour");
    // The reference points at a component inside the tree under top, so it goes before that tree
    // does. It is null in the other three cases.
    if (ref) kv_sn_entity_discard(ref);
    Discard(back);
    Discard(top);
  }
}

TEST_F(MaterialFiles, TheUnitsSwitchAndTheScaleTravelInTheAttributes) {
  KtEntity top = nullptr;
  KtEntity e = Placed(&top);
  KtData scale = kv_cell_double(2.5), off = kv_cell_boolean(0);
  ASSERT_EQ(KiEntitySetVariable(e, velum_test::kScaleVar, &scale), 0u);
  ASSERT_EQ(SetArg(e, velum_test::kInterfaceScaleIndex + 1, off), 0u);  // "enable units scaling"
  KiEntityUpdate(e, 0);
  const std::string xml = Xml(top);
  EXPECT_NE(xml.find("scale="), std::string::npos) << xml;
  EXPECT_NE(xml.find("mat_flags="), std::string::npos);
  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  KtEntity read = OnlyChild(back);
  ASSERT_NE(read, nullptr);
  // An exact comparison is fine, since 2.5 has an exact form in both float and double. The record
  // is checked before the update, the shader argument after it.
  EXPECT_EQ(Record(read)->scale, 2.5f);
  KiEntityUpdate(read, 0);
  KtData units{};
  ASSERT_EQ(kv_sn_shader_entity_get_predef_arg(read, Record(read)->descriptor, "kimaterialunitsscale", &units), 0u);
  EXPECT_EQ(units.value.n32, 0u) << "still off after the interface's next reset";
  EXPECT_EQ(velum_test::Arg(Record(read)->descriptor->shader, "scale").value.f64, 2.5);
  Discard(back);
  Discard(top);
}

TEST_F(MaterialFiles, LegacyStreamsOfEveryRevisionKeepTheMaterialAndItsEditedComponents) {
  const struct {
    // The revisions lie on both sides of each limit tested below. Revision 2 loses the name and
    // the scale, 5 keeps both, 9 also stores the texture space, 12 no longer does, and 14 and 23
    // lie past revision 13. Only the engine number goes to the writer; the revision just selects
    // the expectations.
    KtNat32 engine, revision;
  } cases[] = {{0x5000100u, 2}, {0x5050100u, 5}, {0x5061100u, 9}, {0x6050100u, 12}, {0x6062100u, 14}, {0x7030000u, 23}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.revision);
    KtEntity top = Dir("top", nullptr);
    KtEntity e = Material({Make(kColourClass, kCoordinates)}, "old");
    ASSERT_EQ(kv_sn_entity_place(top, e), 0u);
    KiEntityUpdate(e, 0);
    ASSERT_NE(Part(e, KV_SN_MAT_TEXTURE_SPACE), nullptr) << "an automatic texture space";
    KtData name = kv_cell_string("edited"), scale = kv_cell_double(2);
    // The two components are edited in different ways: the colour is renamed, which makes it held,
    // while the reflectance only gets a new value and so can be folded into the material.
    ASSERT_EQ(KiEntitySetVariable(Part(e, KV_SN_MAT_COLOUR), KI_ENTITY_VAR_NAME, &name), 0u);
    ASSERT_EQ(SetArg(Part(e, KV_SN_MAT_REFLECTANCE), KiShaderStringGetIndex("reflectance", "matte", "diffuse factor"),
                     Float(0.6f)),
              0u);
    ASSERT_EQ(KiEntitySetVariable(e, velum_test::kScaleVar, &scale), 0u);
    // Brings the edits into the material before it is written.
    KiEntityUpdate(e, 0);
    KtStatus written = 0;
    KtEntity back = ThroughFile(top, c.engine, &written);
    ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
    ASSERT_NE(back, nullptr);
    KtEntity read = OnlyChild(back);
    ASSERT_NE(read, nullptr);
    EXPECT_FLOAT_EQ(EngineArg(read, kReflectanceClass, "diffuse factor"), 0.6f) << "folded, or its shader from 13 on";
    // A stream older than revision 4 brings no scale, so the record has 1 instead of the 2 that
    // was set.
    EXPECT_EQ(Record(read)->scale, c.revision >= 4 ? 2.0f : 1.0f);
    // The slot is read directly and before the update, to see what the stream brought. It can be
    // empty, so the parent is checked only when there is a component.
    KtEntity colour = Record(read)->parts[KV_SN_MAT_COLOUR];
    EXPECT_EQ(TextName(colour), c.revision >= 3 ? "edited" : "") << "held entities from revision 3";
    if (colour) {
      EXPECT_EQ(colour->parent, read);
    }
    // Of the six cases only revision 9 falls in this range; for the others the slot must be empty
    // until the update.
    EXPECT_EQ(Record(read)->parts[KV_SN_MAT_TEXTURE_SPACE] != nullptr, c.revision >= 7 && c.revision <= 9)
        << "revisions 7-9 always store the texture space";
    KiEntityUpdate(read, 0);
    EXPECT_EQ(EngineShader(read, kColourClass), kCoordinates);
    EXPECT_NE(Part(read, KV_SN_MAT_TEXTURE_SPACE), nullptr) << "made again where it is needed";
    Discard(back);
    Discard(top);
  }
}

TEST_F(MaterialFiles, ACopyFoldsWhatWasNotEditedAndCopiesTheHeldComponents) {
  KtEntity e = Material({Make(kColourClass, kCoordinates)}, "source");
  KiEntityUpdate(e, 0);
  KtData name = kv_cell_string("held colour"), scale = kv_cell_double(3), image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, TestImage(4, 4));
  ASSERT_EQ(KiEntitySetVariable(Part(e, KV_SN_MAT_COLOUR), KI_ENTITY_VAR_NAME, &name), 0u);
  ASSERT_EQ(SetArg(Part(e, KV_SN_MAT_REFLECTANCE), KiShaderStringGetIndex("reflectance", "matte", "diffuse factor"),
                   Float(0.4f)),
            0u);
  ASSERT_EQ(KiEntitySetVariable(e, velum_test::kScaleVar, &scale), 0u);
  ASSERT_EQ(KiEntitySetVariable(e, KI_ENTITY_VAR_IMAGE, &image), 0u);
  KiEntityUpdate(e, 0);
  // Makes sure that the source does have an automatic texture space. Without this, the check that
  // the copy's flag is clear would prove nothing.
  ASSERT_TRUE(Record(e)->flags & KV_SN_MAT_AUTO_SPACE);

  KtEntity copy = KiEntityCopy(e, "copy");
  ASSERT_NE(copy, nullptr);
  KvSnMaterialData *t = Record(copy);
  EXPECT_NE(t->material, Record(e)->material);
  EXPECT_FLOAT_EQ(EngineArg(copy, kReflectanceClass, "diffuse factor"), 0.4f) << "folded into the copy's material";
  EXPECT_EQ(t->scale, 3.0f);
  EXPECT_EQ(t->image_state, 1u);
  ASSERT_NE(t->image, nullptr);
  // Each entity has a picture of its own, so destroying one of them leaves the other's picture
  // alone.
  EXPECT_NE(t->image, Record(e)->image);
  EXPECT_EQ(t->flags & KV_SN_MAT_AUTO_SPACE, 0u) << "its own automatic space is made by its update";
  // The interface shader keeps a pointer to the record it serves. In the copy it must be the
  // copy's record; a pointer carried over from the source would lead to the wrong material and
  // dangle once the source is destroyed.
  EXPECT_EQ(velum_test::Arg(t->descriptor->shader, "interface data").value.ptr, t);
  KtEntity colour = t->parts[KV_SN_MAT_COLOUR];
  ASSERT_NE(colour, nullptr);
  EXPECT_NE(colour, Part(e, KV_SN_MAT_COLOUR));
  EXPECT_EQ(colour->parent, copy);
  EXPECT_EQ(TextName(colour), "held colour");
  // The slots are read straight from the record before the update: the renamed colour is already
  // there as a copy, while the reflectance exists only as a shader in the copy's material.
  EXPECT_EQ(t->parts[KV_SN_MAT_REFLECTANCE], nullptr) << "folded, made again by the update";
  KiEntityUpdate(copy, 0);
  EXPECT_NE(Part(copy, KV_SN_MAT_REFLECTANCE), nullptr);
  EXPECT_NE(Part(copy, KV_SN_MAT_TEXTURE_SPACE), nullptr);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

}  // namespace
