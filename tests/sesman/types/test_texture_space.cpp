// The texture-space entity type: layout arguments with their neutral
// values, the st layout laid over the mapping and taken off again, the one
// layout target moving between entities, a texture space that carries the
// layout itself, its units conversion at update, copies and archives.
#include <gtest/gtest.h>

#include <string>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "ki/module.h"
#include "sesman/types/texture_space/texture_space.h"
#include "sesman/types/texture_space_default.h"
#include "sesman/types/types_fixture.h"
#include "support/archive_words.h"

namespace {

// Drives texture-space entities through the variable calls, then looks into the entity's record
// and its shaders to see where each layout value ended up. The fixture starts the engine and
// offers helpers that make an entity, write or read one float variable and fetch a shader nested
// in another's argument. A value off neutral sets a marker in the flags word and turns the working
// shader into a concatenate of mapping and layout; clearing the last marker turns it back. The
// tests follow that cycle on one entity, then across several, and through updates, copies and
// archives.
constexpr KtNat32 kRotation = 0xD0800Eu, kScaleS = 0xD0800Cu, kScaleT = 0xD0800Du;
constexpr KtNat32 kOffsetS = 0xD0800Au, kOffsetT = 0xD0800Bu, kDecalMode = 0xD0800Fu, kTextureFlags = 0xD0C003u;
using velum_test::kRevision19;

class TextureSpace : public velum_test::EntityTypesTest {
 protected:
  // The geometry module answers the engine's length scale.
  void SetUp() override {
    // The test shaders go into the table first, because the session manager is handed the table's
    // start in the last engine call below.
    velum_test::AddTestShadersToTable();
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    // Only a failing status stops the test here, while the calls around it must answer exactly 0.
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
  }
  static void SetLengthScale(KtFloat scale) {
    KtData cell = kv_cell_float(scale);
    // A failed ASSERT leaves this helper alone, so the calling test would run on with the scale
    // unchanged.
    ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &cell), 0u);
  }
  // A texture space of the named mapping, updated once so it has a working shader.
  static KtEntity Make(const char *mapping = "uv layout", const char *name = "space") {
    KtEntity e = KiEntityCreateTextureSpace(name, KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, mapping));
    // ASSERT needs a function returning void, so a null entity is recorded here and handed back;
    // tests that go on to use the record check for null themselves.
    EXPECT_NE(e, nullptr);
    if (e) KiEntityUpdate(e, 0);
    return e;
  }
  static KtTextureSpaceData *Data(KtEntity e) { return EntityTypesTest::Data<KtTextureSpaceData>(e); }
  static KtStatus SetFloat(KtEntity e, KtNat32 id, KtFloat f) {
    KtData cell = kv_cell_float(f);
    return KiEntitySetVariable(e, id, &cell);
  }
  static KtFloat GetFloat(KtEntity e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &cell), 0u);
    EXPECT_EQ(cell.type, KtNat32(KI_TYPE_FLOAT));
    return cell.value.f32;
  }
  static std::string PrototypeName(KtShader s) {
    const char *name = nullptr;
    // Every failure, a null shader included, becomes the empty string, so a caller can nest Arg
    // inside this call and simply see the names differ.
    if (!s || KiShaderEnquire(s, nullptr, &name, nullptr, nullptr) != 0u || !name) return "";
    return name;
  }
  static KtShader Arg(KtShader s, const char *name) {
    KtData v{};
    // Answers null for a missing shader or argument without recording a failure. The cast is right
    // only for arguments that hold a shader, such as "3D to 2D" and "2D to 2D"; plain numbers go
    // through ShaderFloat.
    return s && KiShaderGetArg(s, name, &v) == 0u ? static_cast<KtShader>(v.value.ptr) : nullptr;
  }
  static KtFloat ShaderFloat(KtShader s, const char *name) {
    KtData v{};
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v.value.f32;
  }
  // The shader held by the descriptor is the entity's definition, to be told apart from the
  // working shader that the layout is laid over.
  static KtShader Own(KtEntity e) { return kv_sn_shader_desc_get_shader(Data(e)->descriptor); }
};

TEST_F(TextureSpace, NeutralValuesLayNoLayoutAndUnreadableArgumentsAnswerTheirNeutralValue) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  // A scale of 0 is stored as 1: neutral, so no layout is laid.
  EXPECT_EQ(SetFloat(e, kScaleS, 0.0f), 0u);
  // The write of 0 succeeded, yet no marker is set, since the value was turned into the neutral 1
  // before it was judged.
  EXPECT_EQ(Data(e)->flags & KV_SN_TEXSP_LAYOUT_MARKERS, 0u);
  EXPECT_EQ(PrototypeName(Data(e)->working), "uv layout");
  EXPECT_FLOAT_EQ(GetFloat(e, kScaleS), 1.0f);
  EXPECT_FLOAT_EQ(GetFloat(e, kScaleT), 1.0f);
  EXPECT_FLOAT_EQ(GetFloat(e, kRotation), 0.0f);
  KtData mode{};
  EXPECT_EQ(KiEntityGetVariable(e, kDecalMode, &mode), 0u);
  EXPECT_EQ(mode.type, KtNat32(KI_TYPE_ENUM));
  // A layout argument of the wrong type is refused.
  KtData word = kv_cell_nat32(3);
  // The offset takes a float cell, so a 32-bit natural fails even though 3 would be a usable
  // number.
  EXPECT_TRUE(KI_FAILED(KiEntitySetVariable(e, kOffsetS, &word)));
  Discard(e);
}

TEST_F(TextureSpace, AnOffsetLaysAConcatenateOverTheMappingAndItsNeutralValueTakesItOff) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  // Kept so that the checks below can tell a shader changed in place from one that was replaced.
  KtShader working = Data(e)->working;
  ASSERT_NE(working, nullptr);
  ASSERT_EQ(SetFloat(e, kOffsetS, 0.5f), 0u);
  EXPECT_EQ(Data(e)->flags & KV_SN_TEXSP_LAYOUT_MARKERS, 0x1000000u);
  EXPECT_EQ(Data(e)->working, working);  // the working shader itself becomes the concatenate
  EXPECT_EQ(PrototypeName(working), "concatenate");
  EXPECT_EQ(PrototypeName(Arg(working, "3D to 2D")), "uv layout");
  // This pointer is used again after the layout has been taken off, to show that the same shader
  // comes back.
  KtShader layout = Arg(working, "2D to 2D");
  ASSERT_EQ(PrototypeName(layout), "st layout");
  EXPECT_FLOAT_EQ(ShaderFloat(layout, "s offset"), 0.5f);
  EXPECT_FLOAT_EQ(GetFloat(e, kOffsetS), 0.5f);
  // The update refreshes the mapping inside the concatenate.
  KiEntityUpdate(e, 0);
  EXPECT_EQ(PrototypeName(Arg(Data(e)->working, "3D to 2D")), "uv layout");
  // Reflection is a bit of the flags word; clearing it again keeps the offset's layout.
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x1u | 0x100u);
  // The write goes to the whole flags word: 0x1 reaches the layout as "s reflect", and 0x100 is a
  // bit that should merely survive.
  ASSERT_EQ(KiEntitySetVariable(e, kTextureFlags, &flags), 0u);
  KtData reflect{};
  ASSERT_EQ(KiShaderGetArg(layout, "s reflect", &reflect), 0u);
  EXPECT_EQ(reflect.value.n32, 1u);
  flags = kv_cell_word(KI_TYPE_BITFIELD, 0x100u);
  ASSERT_EQ(KiEntitySetVariable(e, kTextureFlags, &flags), 0u);
  // The caller's word 0x100 replaced the earlier 0x101, but the offset's marker 0x1000000 lives in
  // the same word and is not the caller's to clear: together 0x1000100.
  EXPECT_EQ(Data(e)->flags, 0x1000100u);
  // With reflection already cleared, the offset holds the last marker, so its neutral value
  // removes the layout altogether.
  ASSERT_EQ(SetFloat(e, kOffsetS, 0.0f), 0u);
  EXPECT_EQ(Data(e)->flags & KV_SN_TEXSP_LAYOUT_MARKERS, 0u);
  EXPECT_EQ(Data(e)->working, working);
  EXPECT_EQ(PrototypeName(working), "uv layout");
  EXPECT_FLOAT_EQ(GetFloat(e, kOffsetS), 0.0f);
  // The kept spare serves the entity's next layout.
  ASSERT_EQ(SetFloat(e, kOffsetT, 0.25f), 0u);
  EXPECT_EQ(Arg(Data(e)->working, "2D to 2D"), layout);
  EXPECT_FLOAT_EQ(GetFloat(e, kOffsetT), 0.25f);
  Discard(e);
}

TEST_F(TextureSpace, AnStLayoutTextureSpaceTakesLayoutWritesInItsOwnShader) {
  KtEntity e = Make("st layout");
  ASSERT_NE(e, nullptr);
  // The mapping is itself an st layout, so nothing needs to be laid over it: the writes land in
  // the descriptor's shader and no marker appears.
  ASSERT_EQ(SetFloat(e, kOffsetS, 0.5f), 0u);
  ASSERT_EQ(SetFloat(e, kRotation, 30.0f), 0u);
  EXPECT_EQ(Data(e)->flags & KV_SN_TEXSP_LAYOUT_MARKERS, 0u);
  EXPECT_FLOAT_EQ(ShaderFloat(Own(e), "s offset"), 0.5f);
  EXPECT_FLOAT_EQ(ShaderFloat(Own(e), "rotation"), 30.0f);
  EXPECT_FLOAT_EQ(GetFloat(e, kOffsetS), 0.5f);
  // The update must keep the plain st layout and not wrap it in a concatenate.
  KiEntityUpdate(e, 0);
  EXPECT_EQ(PrototypeName(Data(e)->working), "st layout");
  Discard(e);
}

// Each entity's layout writes stay in its own layout when the target moves
// back to an entity that already has one.
TEST_F(TextureSpace, ASecondTargetKeepsEachEntitysLayoutValues) {
  KtEntity a = Make("uv layout", "a");
  KtEntity b = Make("uv layout", "b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two values off neutral give a two markers, so that one can be cleared later while the other
  // still holds the layout in place.
  ASSERT_EQ(SetFloat(a, kOffsetS, 0.5f), 0u);
  ASSERT_EQ(SetFloat(a, kOffsetT, 0.125f), 0u);
  ASSERT_EQ(SetFloat(b, kOffsetT, 0.25f), 0u);  // b becomes the target
  ASSERT_EQ(SetFloat(a, kOffsetS, 0.75f), 0u);  // back to a, not neutral
  ASSERT_EQ(SetFloat(b, kScaleS, 2.0f), 0u);
  ASSERT_EQ(SetFloat(a, kOffsetT, 0.0f), 0u);   // back to a, neutral with a marker left
  EXPECT_FLOAT_EQ(GetFloat(a, kOffsetS), 0.75f);
  EXPECT_FLOAT_EQ(GetFloat(a, kOffsetT), 0.0f);
  EXPECT_FLOAT_EQ(GetFloat(a, kScaleS), 1.0f);
  EXPECT_FLOAT_EQ(GetFloat(b, kOffsetS), 0.0f);
  EXPECT_FLOAT_EQ(GetFloat(b, kOffsetT), 0.25f);
  EXPECT_FLOAT_EQ(GetFloat(b, kScaleS), 2.0f);
  // a gave up the marker of its t offset with the last write and keeps 0x1000000 for s. b holds
  // two others, for its t offset and s scale, together 0x6000000.
  EXPECT_EQ(Data(a)->flags & KV_SN_TEXSP_LAYOUT_MARKERS, 0x1000000u);
  EXPECT_EQ(Data(b)->flags & KV_SN_TEXSP_LAYOUT_MARKERS, 0x6000000u);
  // a took the last write, so it is the current target at the moment it is discarded.
  Discard(a);
  // The target went: a third entity lays a layout of its own.
  KtEntity c = Make("uv layout", "c");
  ASSERT_EQ(SetFloat(c, kOffsetS, 0.5f), 0u);
  // A t offset of 0 shows that c started from neutral values and inherited neither the 0.125 once
  // written to a nor b's 0.25.
  EXPECT_FLOAT_EQ(GetFloat(c, kOffsetT), 0.0f);
  Discard(b);
  Discard(c);
}

TEST_F(TextureSpace, AnOldStLayoutHasItsOffsetsScaledToTheSessionUnitsAtItsFirstUpdate) {
  struct Case {
    KtFloat scale;
    KtFloat s_offset, t_offset;
  };
  // The inputs are always 2 and 3. A scale of 1000 makes them 2000 and 3000; a scale of 1 leaves
  // the numbers alone, yet the mode must still change.
  for (const Case &c : {Case{1000.0f, 2000.0f, 3000.0f}, Case{1.0f, 2.0f, 3.0f}}) {
    SCOPED_TRACE(c.scale);
    // The scale has to be in place before the update, which is where the conversion happens.
    SetLengthScale(c.scale);
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "st layout");
    ASSERT_NE(shader, nullptr);
    const KtData s = kv_cell_float(2.0f), t = kv_cell_float(3.0f), old = kv_cell_enum(0);
    ASSERT_EQ(KiShaderSetArg(shader, "s offset", &s), 0u);
    ASSERT_EQ(KiShaderSetArg(shader, "t offset", &t), 0u);
    ASSERT_EQ(KiShaderSetArg(shader, "units scale mode", &old), 0u);
    KtEntity e = KiEntityCreateTextureSpace("old", shader);
    ASSERT_NE(e, nullptr);
    KiEntityUpdate(e, 0);
    EXPECT_FLOAT_EQ(ShaderFloat(Own(e), "s offset"), c.s_offset);
    EXPECT_FLOAT_EQ(ShaderFloat(Own(e), "t offset"), c.t_offset);
    KtData mode{};
    ASSERT_EQ(KiShaderGetArg(Own(e), "units scale mode", &mode), 0u);
    // The mode moves from 0 to 2 with the conversion. Without that record the next update would
    // scale again, and 2000 would become 2000000.
    EXPECT_EQ(mode.value.n32, 2u);
    KiEntityUpdate(e, 0);  // converted once
    EXPECT_FLOAT_EQ(ShaderFloat(Own(e), "s offset"), c.s_offset);
    Discard(e);
  }
}

TEST_F(TextureSpace, CopiesAndArchivesLayTheLayoutAgainAndMergesAreRefused) {
  KtEntity top = Dir("top", nullptr);
  KtEntity e = Make();
  ASSERT_EQ(kv_sn_entity_place(top, e), 0u);
  ASSERT_EQ(SetFloat(e, kOffsetS, 0.5f), 0u);
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x2u | 0x40u);
  ASSERT_EQ(KiEntitySetVariable(e, kTextureFlags, &flags), 0u);
  // Shared by the copy and both archive forms. An ASSERT in here leaves just the lambda, so the
  // remaining forms are still tried.
  auto check = [&](KtEntity back) {
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(kv_sn_entity_is_type(back, KI_ENTITY_TYPE_TEXTURE_SPACE));
    // 0x42 is the word written above and 0x1000000 the marker of the s offset, which must be set
    // again along with the layout.
    EXPECT_EQ(Data(back)->flags, 0x1000042u);
    EXPECT_FLOAT_EQ(GetFloat(back, kOffsetS), 0.5f);
    KtData reflect{};
    ASSERT_EQ(KiShaderGetArg(Arg(Data(back)->working, "2D to 2D"), "t reflect", &reflect), 0u);
    EXPECT_EQ(reflect.value.n32, 1u);
    // Each entity needs a layout shader of its own, or a write to the copy would show in the
    // original.
    EXPECT_NE(Arg(Data(back)->working, "2D to 2D"), Arg(Data(e)->working, "2D to 2D"));
  };
  KtEntity copy = KiEntityCopy(e, "copy");
  check(copy);
  const std::string xml = Xml(top);
  EXPECT_NE(xml.find("<TextureSpaceEntity"), std::string::npos) << xml;
  EXPECT_NE(xml.find("tex_space_flags"), std::string::npos) << xml;
  EXPECT_EQ(SchemaLint(xml), "");
  KtEntity from_xml = ReadArchive(xml, true);
  ASSERT_NE(from_xml, nullptr);
  check(OnlyChild(from_xml));
  KtStatus written = 0;
  KtEntity from_stream = ThroughFile(top, kRevision19, &written);
  ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
  ASSERT_NE(from_stream, nullptr);
  check(OnlyChild(from_stream));
  // The type refuses every merge.
  auto merge = kv_sn_callback<KtEntityMergeFunc>(e->item->entity_class, kMerge);
  ASSERT_NE(merge, nullptr);
  // The class callback is called directly, with both items' data, so the 2 is the type's own
  // answer.
  EXPECT_EQ(merge(e, e->item->data, copy, copy->item->data, nullptr, 0), 2u);
  Discard(from_stream);
  Discard(from_xml);
  Discard(copy);
  // e was placed under top, so it gets no discard of its own.
  Discard(top);
}

}  // namespace
