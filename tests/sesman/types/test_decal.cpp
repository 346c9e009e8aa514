// The decal entity type: which slot a child takes, the composed material in
// the wrapper and single-shader forms (with the square its texture space
// picks and what a partial decal lends), the cleaning of the last update,
// stacks taken apart one decal at a time, copies that keep the stored
// flags, and the "DecalEntity" element and legacy streams keeping every
// slot in its position.
#include <gtest/gtest.h>

#include <string>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "sesman/types/decal/decal.h"
#include "sesman/types/types_fixture.h"
#include "sesman/types/variable_rows_walk.h"
#include "support/archive_words.h"

namespace {

using velum_test::kTestColour;
// The four slots of a decal, read through Slot and written through KiEntitySetVariable.
constexpr KtNat32 kBase = 0xF08003u, kDecalMaterial = 0xF08004u, kSelector = 0xF08005u, kSpace = 0xF08006u;
constexpr KtNat32 kFlags = 0xF0C007u;
using velum_test::kRevision19;
using velum_test::kRevision23;

class Decals : public velum_test::EntityTypesTest {
 protected:
  void SetUp() override { Start(true); }
  // Does the whole start itself so that a derived fixture can choose whether the decal shaders are
  // registered. The shader table is filled and the test style, RPC and shaders are registered
  // before the session manager is initialised.
  void Start(bool decals) {
    velum_test::AddTestShadersToTable();
    SesmanTest::SetUp();
    velum_test::RegisterTestStyle();
    velum_test::RegisterTestRpc();
    velum_test::RegisterShaderTypeShaders(decals);
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
  }
  static KtEntity Material(const char *name = "material") {
    KtEntity e = KiEntityCreateMaterial(name, KiMaterialCreate());
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtEntity Space(const char *mapping, const char *name = "space") {
    KtEntity e = KiEntityCreateTextureSpace(name, KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, mapping));
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtEntity Selector(const char *name = "selector") {
    KtEntity e = KiEntityCreateShader(name, KiShaderCreate(KI_SHADER_CLASS_COLOUR, kTestColour));
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtEntity Decal(KtEntity base, KtEntity material, KtEntity selector, KtEntity space,
                        const char *name = "decal") {
    KtEntity e = KiEntityCreateDecal(name, base, material, selector, space);
    EXPECT_NE(e, nullptr);
    return e;
  }
  // Moves the child under the decal as a client would.
  static KtStatus Add(KtEntity decal, KtEntity child) {
    return KiEntitySetEntity(decal, child, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_TAKE_OUT);
  }
  static KtDecalData *Record(KtEntity e) { return Data<KtDecalData>(e); }
  // An empty slot is a successful read of a null pointer, so the status must be 0 either way and
  // null means "empty", not "failed".
  static KtEntity Slot(KtEntity e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &cell), 0u);
    return static_cast<KtEntity>(cell.value.ptr);
  }
  // A failed read gives null instead of failing the test here. ShaderOf below does the same.
  static KtMaterial EngineMaterial(KtEntity e) {
    KtData cell{};
    return KiEntityGetVariable(e, KI_ENTITY_VARIABLE_MATERIAL, &cell) == 0u ? static_cast<KtMaterial>(cell.value.ptr)
                                                                             : nullptr;
  }
  static KtShader ShaderOf(KtEntity e) {
    KtData cell{};
    return KiEntityGetVariable(e, KI_ENTITY_VAR_WORKING_SHADER, &cell) == 0u ? static_cast<KtShader>(cell.value.ptr)
                                                                              : nullptr;
  }
  static KtShader Arg(KtShader s, const char *name) {
    return static_cast<KtShader>(velum_test::Arg(s, name).value.ptr);
  }
  // Runs the class's update as the core would; the out state.
  static KtNat32 Update(KtEntity e, KtStatus expected = 0) {
    auto update = kv_sn_callback<KtEntityUpdateFunc>(e->item->entity_class, kUpdate);
    KtNat32 state = 0;
    EXPECT_EQ(update(e, e->item->data, 0, &state), expected);
    return state;
  }
  // The upper edge of a "wrapped square": 1 for the full square, 0 for its
  // lower half; -1 for anything else.
  static KtFloat SquareTop(KtShader square) {
    const char *name = nullptr;
    // The tests run left to right: the name is compared only once the shader is known to be
    // non-null and the enquiry has returned 0, so a null name never reaches std::string.
    if (!square || KiShaderEnquire(square, nullptr, &name, nullptr, nullptr) || std::string(name) != "wrapped square")
      return -1;
    return velum_test::Arg(square, "t max").value.f32;
  }
  // The shader belongs to the composed material, which the next update makes anew. A test that
  // wants to look at it after that must take a reference of its own first.
  static KtShader Reflectance(KtEntity decal) {
    return KiMaterialGetShader(Record(decal)->composed, KI_SHADER_CLASS_REFLECTANCE);
  }
};

TEST_F(Decals, ChildrenTakeTheirSlotsAndAThirdMaterialReplacesTheBase) {
  // A decal may start with all four slots empty; the moves below fill them.
  KtEntity e = Decal(nullptr, nullptr, nullptr, nullptr);
  KtEntity first = Material("first"), second = Material("second"), third = Material("third");
  KtEntity space = Space("uv"), selector = Selector();
  // A material goes to the base while that is empty, then to the decal-material slot, so the order
  // of these two moves decides which is which.
  ASSERT_EQ(Add(e, first), 0u);
  ASSERT_EQ(Add(e, second), 0u);
  EXPECT_EQ(Slot(e, kBase), first);
  EXPECT_EQ(Slot(e, kDecalMaterial), second);
  ASSERT_EQ(Add(e, space), 0u);
  ASSERT_EQ(Add(e, selector), 0u);
  EXPECT_EQ(Slot(e, kSpace), space) << "a texture space, though it serves a shader too";
  EXPECT_EQ(Slot(e, kSelector), selector);
  ASSERT_EQ(Add(e, third), 0u);
  EXPECT_EQ(Slot(e, kBase), third) << "both taken: the base is replaced";
  EXPECT_EQ(Slot(e, kDecalMaterial), second);
  EXPECT_EQ(third->parent, e);
  KtEntity directory = Dir("not a part", nullptr);
  EXPECT_NE(Add(e, directory), 0u) << "neither material, shader nor texture space";
  // The refused directory was never moved in, so the test still has to discard it.
  Discard(directory);

  // Writing a slot moves the entity in; writing null destroys the slot's entity.
  KtEntity other = Material("other");
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, other);
  // The id picks the slot, whatever is filled. Moving the same material in with Add would have
  // replaced the base, since both slots are taken.
  ASSERT_EQ(KiEntitySetVariable(e, kDecalMaterial, &cell), 0u);
  EXPECT_EQ(Slot(e, kDecalMaterial), other);
  EXPECT_EQ(Slot(e, kBase), third);
  cell.value.ptr = nullptr;
  ASSERT_EQ(KiEntitySetVariable(e, kSelector, &cell), 0u);
  EXPECT_EQ(Slot(e, kSelector), nullptr);
  // A cell of another type is refused with a bad-argument status.
  KtData wrong = kv_cell_float(1);
  EXPECT_EQ(KiEntitySetVariable(e, kBase, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  Discard(e);

  // A base write goes to the base, even with the decal-material slot empty.
  KtEntity lone = Decal(Material("old base"), nullptr, nullptr, nullptr);
  KtEntity fresh = Material("new base");
  KtData base = kv_cell_pointer(KI_TYPE_GENERIC_PTR, fresh);
  // Add would have put this material into the empty decal-material slot, as it did with the second
  // one above. The write by id must replace the old base instead and leave the other slot empty.
  ASSERT_EQ(KiEntitySetVariable(lone, kBase, &base), 0u);
  EXPECT_EQ(Slot(lone, kBase), fresh);
  EXPECT_EQ(Slot(lone, kDecalMaterial), nullptr);
  Discard(lone);
}

TEST_F(Decals, TheUpdateComposesTheMaterialsInTheWrapperAndTheSingleForm) {
  const struct {
    const char *mapping;
    KtNat32 flags;
    bool full_square;
  } cases[] = {{"uv", 0, true}, {"x plane", 0, false}, {"x plane", KV_SN_DECAL_SINGLE | KV_SN_DECAL_TRANSPARENCY_1, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mapping) + " " + std::to_string(c.flags));
    KtEntity base = Material("base"), over = Material("over"), selector = Selector(), space = Space(c.mapping);
    KtEntity e = Decal(base, over, selector, space);
    // The flags are set before the first update, because the update reads them to choose the form.
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, c.flags);
    ASSERT_EQ(KiEntitySetVariable(e, kFlags, &flags), 0u);
    EXPECT_EQ(Update(e), 4u);
    const bool single = c.flags & KV_SN_DECAL_SINGLE;
    KtShader top = Reflectance(e);
    ASSERT_NE(top, nullptr);
    // In the wrapper form the top shader's "decal reflectance" is the decal shader that carries
    // both materials. In the single form the top shader is that decal shader, so a names the same
    // role in every case.
    KtShader a = single ? top : Arg(top, "decal reflectance");
    ASSERT_NE(a, nullptr);
    const KtMaterial bm = EngineMaterial(base), om = EngineMaterial(over);
    // These compare pointers: the composed shader uses the children's own shaders, not copies of
    // them.
    EXPECT_EQ(Arg(a, "base colour"), KiMaterialGetShader(bm, KI_SHADER_CLASS_COLOUR));
    EXPECT_EQ(Arg(a, "base reflectance"), KiMaterialGetShader(bm, KI_SHADER_CLASS_REFLECTANCE));
    EXPECT_EQ(Arg(a, "decal colour"), KiMaterialGetShader(om, KI_SHADER_CLASS_COLOUR));
    EXPECT_EQ(Arg(a, "decal reflectance"), KiMaterialGetShader(om, KI_SHADER_CLASS_REFLECTANCE));
    EXPECT_EQ(Arg(a, "selector"), ShaderOf(selector));
    // The flag KV_SN_DECAL_TRANSPARENCY_1 gives mode 1; with flags 0 the mode is 2.
    EXPECT_EQ(velum_test::Arg(a, "transparency mode").value.n32, single ? 1u : 2u);
    if (single) {
      EXPECT_EQ(Arg(a, "decal texture space"), ShaderOf(space));
      // The update notes in the record that it made the single form. The bit describes the last
      // result and is not one the user sets.
      EXPECT_TRUE(Record(e)->flags & KV_SN_DECAL_USED_SINGLE);
    } else {
      // The wrapper carries the texture space and a base colour of its own. Its "selector" is the
      // square, while the user's selector sits one level down in a.
      EXPECT_EQ(Arg(top, "decal texture space"), ShaderOf(space));
      EXPECT_EQ(Arg(top, "base colour"), KiMaterialGetShader(bm, KI_SHADER_CLASS_COLOUR));
      EXPECT_EQ(SquareTop(Arg(top, "selector")), c.full_square ? 1.0f : 0.0f);
    }
    // The next update cleans the last one: the wrapper's use of its decal
    // shader goes (the argument empties); a single form releases nothing.
    KiShaderIncrementReferenceCount(top);
    EXPECT_EQ(Update(e), 4u);
    // The old shader is still held, so its address cannot have been used again and a different
    // pointer proves a new shader.
    EXPECT_NE(Reflectance(e), top);
    EXPECT_EQ(Arg(top, "decal reflectance"), single ? KiMaterialGetShader(om, KI_SHADER_CLASS_REFLECTANCE) : nullptr);
    KiShaderDestroy(top);
    // The class's own get callback is called directly, so the answers are those of the decal type
    // itself.
    auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
    KtData cell{};
    ASSERT_EQ(get(e, e->item->data, KI_ENTITY_VARIABLE_SHADER, &cell), 0u);
    EXPECT_EQ(cell.value.ptr, Reflectance(e)) << "variable 65 is the composed reflectance";
    ASSERT_EQ(get(e, e->item->data, 0xF00001u, &cell), 0u);
    EXPECT_EQ(cell.value.ptr, Record(e)->composed) << "and 66 (0xF00001) the composed material";
    Discard(e);
  }
}

TEST_F(Decals, APartialDecalLendsOnlyWhatTheOuterDecalLacks) {
  KtEntity inner_selector = Selector("inner selector"), outer_selector = Selector("outer selector");
  KtEntity inner_space = Space("x plane", "inner space"), lent = Material("lent");
  // A decal without a base is partial: it has a decal material, a selector and a texture space to
  // lend, but nothing of its own to lie on.
  KtEntity partial = Decal(nullptr, lent, inner_selector, inner_space);
  ASSERT_EQ(Slot(partial, kBase), nullptr);
  KtEntity base = Material("base");
  // The outer decal has a selector but no texture space, so one part is offered twice and the
  // other is missing. The partial decal takes the decal-material slot, as a material would.
  KtEntity e = Decal(base, partial, outer_selector, nullptr);
  ASSERT_EQ(Slot(e, kDecalMaterial), partial);
  EXPECT_EQ(Update(e), 4u);
  KtShader w = Reflectance(e), a = Arg(w, "decal reflectance");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Arg(a, "selector"), ShaderOf(outer_selector)) << "the outer decal's own selector stays";
  EXPECT_EQ(Arg(w, "decal texture space"), ShaderOf(inner_space)) << "the texture space is lent";
  // The colour is reached through the partial decal: it comes from the material in its own
  // decal-material slot.
  EXPECT_EQ(Arg(a, "decal colour"), KiMaterialGetShader(EngineMaterial(lent), KI_SHADER_CLASS_COLOUR));
  EXPECT_EQ(SquareTop(Arg(w, "selector")), 0.0f) << "the lower half, chosen by the lent texture space";
  Discard(e);
}

TEST_F(Decals, AStackLosesOneDecalAtATimeAndTheInnerOneTakesItsPlace) {
  KtEntity top = Dir("top", nullptr);
  // Each decal is the base of the next: outer lies on middle, middle on inner, and inner on m1.
  // The names m1 to m4 tell the materials apart after a decal has gone.
  KtEntity inner = Decal(Material("m1"), Material("m2"), nullptr, nullptr);
  KtEntity middle = Decal(inner, Material("m3"), nullptr, nullptr);
  KtEntity outer = Decal(middle, Material("m4"), nullptr, nullptr);
  // The stack is placed under a directory because KiDecalDestroy needs a parent in which the inner
  // decal can take the place.
  ASSERT_EQ(kv_sn_entity_place(top, outer), 0u);
  ASSERT_EQ(Slot(outer, kBase), middle);
  ASSERT_EQ(Slot(middle, kBase), inner);

  EXPECT_EQ(KiDecalDestroy(middle), 0u);
  EXPECT_EQ(Slot(outer, kBase), inner) << "the inner decal keeps the middle's place";
  EXPECT_EQ(inner->parent, outer);
  ASSERT_NE(Slot(outer, kDecalMaterial), nullptr);
  // The outer decal keeps its own material; only what lies in its base slot has changed.
  EXPECT_EQ(std::string(Slot(outer, kDecalMaterial)->name), "m4");
  EXPECT_EQ(Update(outer), 4u) << "the remaining stack still composes";

  // The same call with a directory as the parent instead of a decal slot: the inner decal becomes
  // the directory's only child.
  EXPECT_EQ(KiDecalDestroy(outer), 0u);
  ASSERT_EQ(OnlyChild(top), inner) << "under a directory the inner decal takes the outer's place";
  EXPECT_EQ(inner->parent, top);

  KtEntity material = Material("plain");
  EXPECT_EQ(KiDecalDestroy(material), KtStatus(KI_STATUS_BAD_ARGUMENT)) << "not a decal";
  KtEntity lone = Decal(Material("m5"), nullptr, nullptr, nullptr);
  // With no parent there is no place to hand on. The call answers 2 and the decal survives, so it
  // is discarded below.
  EXPECT_EQ(KiDecalDestroy(lone), 2u) << "no parent";
  Discard(lone);
  Discard(material);
  Discard(top);
}

TEST_F(Decals, ACopyKeepsTheStoredFlagsAndCopiesEverySlot) {
  KtEntity e = Decal(Material("base"), Material("over"), Selector(), Space("uv"));
  // The third flag is a transient one, written along with the two stored ones to show that the
  // write drops it.
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KV_SN_DECAL_SINGLE | KV_SN_DECAL_TRANSPARENCY_1 | KV_SN_DECAL_TO_MATERIAL);
  ASSERT_EQ(KiEntitySetVariable(e, kFlags, &flags), 0u);
  EXPECT_EQ(Record(e)->flags, KV_SN_DECAL_SINGLE | KV_SN_DECAL_TRANSPARENCY_1) << "transient bits are not the user's";
  // This sets KV_SN_DECAL_USED_SINGLE on the original, so that the exact comparison of the copy's
  // flags below can show that the bit is left behind.
  Update(e);
  ASSERT_TRUE(Record(e)->flags & KV_SN_DECAL_USED_SINGLE);
  KtEntity copy = KiEntityCopy(e, "copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Record(copy)->flags, KV_SN_DECAL_SINGLE | KV_SN_DECAL_TRANSPARENCY_1);
  EXPECT_EQ(Record(copy)->composed, nullptr) << "made again by the copy's first update";
  // Each copied slot must hold a new entity of the same type whose parent is the copy, so
  // discarding one decal cannot touch the other's parts.
  for (KtNat32 id : {kBase, kDecalMaterial, kSelector, kSpace}) {
    KtEntity own = Slot(e, id), copied = Slot(copy, id);
    ASSERT_NE(copied, nullptr) << std::hex << id;
    EXPECT_NE(copied, own);
    EXPECT_EQ(copied->parent, copy);
    EXPECT_EQ(KiEntityGetType(copied, nullptr), KiEntityGetType(own, nullptr));
  }
  EXPECT_EQ(Update(copy), 4u);
  // The mode follows from the copied flags: KV_SN_DECAL_TRANSPARENCY_1 gives 1, where a copy that
  // had lost its flags would give 2.
  EXPECT_EQ(velum_test::Arg(Reflectance(copy), "transparency mode").value.n32, 1u) << "its single form and mode";
  Discard(copy);
  Discard(e);
}

TEST_F(Decals, ArchivesAndStreamsKeepEverySlotInItsPosition) {
  // Decals stand in for the material-like slot entities: they are archived
  // as entities of their own type.
  KtEntity top = Dir("top", nullptr);
  // The names differ from slot to slot, so check can tell which entity ended up where.
  KtEntity base = Decal(nullptr, nullptr, Selector("s"), nullptr, "base");
  KtEntity over = Decal(nullptr, nullptr, nullptr, Space("uv"), "over");
  // The selector is left empty between filled slots on purpose. A reader that packed the children
  // together would put the texture space "placed" into the selector slot.
  KtEntity e = Decal(base, over, nullptr, Space("x plane", "placed"));
  ASSERT_EQ(kv_sn_entity_place(top, e), 0u);
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KV_SN_DECAL_TRANSPARENCY_1);
  ASSERT_EQ(KiEntitySetVariable(e, kFlags, &flags), 0u);
  // The decal is composed before it is written, so the record holds the results of an update as
  // well as the user's flags.
  Update(e);
  // An ASSERT inside this lambda leaves only the lambda, so a failure in one form does not stop
  // the test from trying the others.
  auto check = [&](KtEntity back) {
    ASSERT_NE(back, nullptr);
    KtEntity d = OnlyChild(back);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(kv_sn_entity_is_type(d, KI_ENTITY_TYPE_DECAL));
    // This slot read must come before the record is looked at, because a record whose read is
    // still deferred may not be there yet.
    ASSERT_NE(Slot(d, kBase), nullptr);  // a deferred read completes here
    ASSERT_NE(Record(d), nullptr);
    EXPECT_EQ(Record(d)->flags, KV_SN_DECAL_TRANSPARENCY_1);
    EXPECT_EQ(std::string(Slot(d, kBase)->name), "base");
    ASSERT_NE(Slot(d, kDecalMaterial), nullptr);
    EXPECT_EQ(std::string(Slot(d, kDecalMaterial)->name), "over");
    EXPECT_EQ(Slot(d, kSelector), nullptr) << "the empty selector stays empty";
    ASSERT_NE(Slot(d, kSpace), nullptr) << "and the texture space stays in its own slot";
    EXPECT_EQ(std::string(Slot(d, kSpace)->name), "placed");
    for (KtNat32 id : {kBase, kDecalMaterial, kSpace}) EXPECT_EQ(Slot(d, id)->parent, d);
    // The decal read back must also be able to compose from the slots it was given.
    EXPECT_EQ(Update(d), 4u);
  };
  const std::string xml = Xml(top);
  EXPECT_NE(xml.find("<DecalEntity"), std::string::npos) << xml;
  EXPECT_NE(xml.find("decal_flags"), std::string::npos) << xml;
  EXPECT_EQ(SchemaLint(xml), "");
  KtEntity from_xml = ReadArchive(xml, true);
  {
    SCOPED_TRACE("xml");
    check(from_xml);
  }
  KtEntity from_binary = ReadArchive(WriteBytes(top), false);
  {
    SCOPED_TRACE("binary");
    check(from_binary);
  }
  // The streams are tried at two revisions, and each result is discarded before the next is read.
  for (KtNat32 version : {kRevision19, kRevision23}) {
    SCOPED_TRACE(version);
    KtStatus written = 0;
    KtEntity from_stream = ThroughFile(top, version, &written);
    // Only a failing status is refused here; another non-zero status may pass.
    ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
    check(from_stream);
    Discard(from_stream);
  }
  Discard(from_binary);
  Discard(from_xml);
  Discard(top);
}

class DecalsWithoutTheirShader : public Decals {
 protected:
  // Starts everything as Decals does, except that the decal shaders are not registered.
  void SetUp() override { Start(false); }
};

TEST_F(DecalsWithoutTheirShader, NoDecalCanBeMade) {
  KtEntity m = Material();
  EXPECT_EQ(KiEntityCreateDecal("decal", m, nullptr, nullptr, nullptr), nullptr);
  // Asked a second time, so that the failed first attempt cannot have left anything behind that
  // lets the next one through.
  EXPECT_EQ(KiEntityCreateDecal("decal", m, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(m->parent, nullptr) << "the part stays the caller's";
  Discard(m);
}

TEST_F(Decals, EachRowAnswersItsTypeRefusesAnotherAndKeepsTheBytecodeRule) {
  // All four slots are filled, so the walk over the variables finds an entity in each of them.
  KtEntity e = Decal(Material("base"), Material(), Selector(), Space("uv layout"));
  velum_test::ExpectVariableRowsKeepTheirRules(e, KI_ENTITY_TYPE_DECAL, KI_STATUS_BAD_ARGUMENT);
  KiEntityDestroy(e);
}

}  // namespace
