// Reference entities through the interface a client uses: use counts,
// following by path, the reference variables, and what a target's events do
// to the references that hold it (destroyed with it, left without a target
// or a path, told once each even around a cycle), and a reference through
// both archive forms.
#include <gtest/gtest.h>

#include <cstdio>

#include "entity_files_fixture.h"
#include "ki/entity.h"
#include "ki/entity_reference.h"
#include "system/kit/cells.h"
#include "tree_fixture.h"
#include "velum_xml_parser.h"

namespace velum_test {
namespace {

class ReferenceTest : public TreeTest {
 protected:
  // The flags are written before the reference is placed, so it already has them when it joins the
  // tree. KI_ENTITY_ID_NO_FOLLOW makes the write address the reference itself and not its target.
  // With a null parent the reference stays outside any tree and the caller has to dispose of it.
  KtEntity Ref(const char *name, KtEntity target, KtEntity parent, KtNat32 flags = 0) {
    KtEntity r = kv_sn_reference_create(name, 0, target);
    EXPECT_NE(r, nullptr);
    if (flags) {
      KtData cell = kv_cell_word(KI_TYPE_BITFIELD, flags);
      EXPECT_EQ(KiEntitySetVariable(r, KI_REFERENCE_VAR_FLAGS | KI_ENTITY_ID_NO_FOLLOW, &cell), 0u);
    }
    if (parent) Place(parent, r);
    return r;
  }
  // Returns the pointer member of the cell, so it suits the target and path variables only; flags
  // live in value.n32 and are read with a cell of their own.
  static void *Own(KtEntity r, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(r, id | KI_ENTITY_ID_NO_FOLLOW, &cell), 0u);
    return cell.value.ptr;
  }
  // Counts over everything recorded so far. The tests clear recorder.seen just before the step
  // they examine, because building the tree can record messages too.
  size_t Told(KtNat32 message) const { return Count(message); }
};

TEST_F(ReferenceTest, AReferenceHoldsOneUseOfItsTargetUntilItGoes) {
  KtEntity d = Dir("d", root);
  KtEntity x = MakeLeaf("x", d);
  KtEntity r = Ref("r", x, root);
  EXPECT_EQ(kv_sn_reference_get_count(x), 1);
  EXPECT_TRUE(kv_sn_entity_is_referenced(x));
  EXPECT_EQ(kv_sn_entity_follow(nullptr, r, 1, nullptr), x);
  EXPECT_EQ(Own(r, KI_REFERENCE_VAR_TARGET), x);
  EXPECT_EQ(KiEntityDestroy(r), 0u);
  EXPECT_EQ(kv_sn_reference_get_count(x), 0);
  EXPECT_FALSE(kv_sn_entity_is_referenced(x));
  // leaves[0] is the record of x, the first leaf made. Its count of 0 shows that giving back the
  // last use does not destroy the target, which d still holds.
  EXPECT_EQ(leaves[0].destroyed, 0);
}

TEST_F(ReferenceTest, VariablesRefuseWrongTypesAndProbesChangeNothing) {
  KtEntity x = MakeLeaf("x", root);
  KtEntity r = Ref("r", x, root);
  // The pointer value 1 is not the address of a text. The path variable has to recognise it before
  // it reads any characters, and it answers by setting KI_REFERENCE_TRACK.
  KtData one = kv_cell_pointer(KI_TYPE_STRING, reinterpret_cast<void *>(1));
  ASSERT_EQ(KiEntitySetVariable(r, KI_REFERENCE_VAR_PATH | KI_ENTITY_ID_NO_FOLLOW, &one), 0u);
  KtData flags{};
  ASSERT_EQ(KiEntityGetVariable(r, KI_REFERENCE_VAR_FLAGS | KI_ENTITY_ID_NO_FOLLOW, &flags), 0u);
  EXPECT_EQ(flags.value.n32, KI_REFERENCE_TRACK) << "1 only asks for tracking";
  EXPECT_STREQ(static_cast<const char *>(Own(r, KI_REFERENCE_VAR_PATH)), "$Root/x") << "the path stays";

  struct Case {
    KtNat32 id;
    KtData value;
    KtStatus expected;
  } cases[] = {
      {KI_REFERENCE_VAR_PATH, kv_cell_nat32(3), KI_STATUS_BAD_ARGUMENT},
      {KI_REFERENCE_VAR_TARGET, kv_cell_nat32(3), KI_STATUS_BAD_ARGUMENT},
      {KI_REFERENCE_VAR_FLAGS, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), KI_STATUS_BAD_ARGUMENT},
      {KI_REFERENCE_VAR_TARGET, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), KI_STATUS_BAD_ARGUMENT},
      {KI_REFERENCE_VAR_PATH, kv_cell_pointer(KI_TYPE_STRING, ""), KI_STATUS_BAD_ARGUMENT},
      {KI_REFERENCE_VAR_FLAGS | KI_ENTITY_ID_PROBE, kv_cell_word(KI_TYPE_BITFIELD, 0x8), 0},
  };
  for (const Case &c : cases) {
    // The setter takes a pointer to a cell it may change and the cases are const, so each call
    // gets its own copy.
    KtData v = c.value;
    EXPECT_EQ(KiEntitySetVariable(r, c.id | KI_ENTITY_ID_NO_FOLLOW, &v), c.expected) << std::hex << c.id;
  }
  KtData untouched = kv_cell_nat32(77);
  EXPECT_EQ(KiEntityGetVariable(r, KI_REFERENCE_VAR_TARGET | KI_ENTITY_ID_PROBE | KI_ENTITY_ID_NO_FOLLOW, &untouched), 0u);
  EXPECT_EQ(untouched.value.n32, 77u) << "a probe writes nothing";
  // One of the refused writes offers a null target. A setter that released the old target before
  // checking the new value would leave 0 here.
  EXPECT_EQ(kv_sn_reference_get_count(x), 1) << "refused writes keep the target";
}

// Destroying a target: references with flag 0x4 go with it (a chain of them
// included), the others stay without a target after message 115; a
// tracking one is left without a path, a plain one keeps its path.
TEST_F(ReferenceTest, DestroyingATargetTakesItsDyingReferencesAlong) {
  // r1, r2 and r3 stand beside x in d, so an empty d afterwards proves that all four went. keep
  // and track stand under the root and outlive the target. The chain unwinds link by link: x takes
  // r1, which is the target of r2, which is the target of r3.
  KtEntity d = Dir("d", root);
  KtEntity x = MakeLeaf("x", d);
  KtEntity keep = Ref("keep", x, root);
  KtEntity track = Ref("track", x, root, KI_REFERENCE_TRACK);
  KtEntity r1 = Ref("r1", x, d, KI_REFERENCE_DIES_WITH_TARGET);
  KtEntity r2 = Ref("r2", r1, d, KI_REFERENCE_DIES_WITH_TARGET);
  // No handle is kept, since r3 is gone after the destroy; r1 and r2 must not be used after it
  // either.
  Ref("r3", r2, d, KI_REFERENCE_DIES_WITH_TARGET);
  ASSERT_EQ(Children(d), (std::vector<std::string>{"x", "r1", "r2", "r3"}));
  recorder.seen.clear();
  EXPECT_EQ(KiEntityDestroy(x), 0u);
  EXPECT_EQ(Children(d), (std::vector<std::string>{})) << "the chain went with its target";
  EXPECT_EQ(leaves[0].destroyed, 1);
  EXPECT_EQ(Told(KI_REFERENCE_MESSAGE_TARGET), 2u) << "keep and track";
  EXPECT_EQ(Own(keep, KI_REFERENCE_VAR_TARGET), nullptr);
  // The path was taken from the target when the reference was made, as Ref passes no path of its
  // own. It stays although nothing is at that place now, so a later entity there could be found by
  // it.
  EXPECT_STREQ(static_cast<const char *>(Own(keep, KI_REFERENCE_VAR_PATH)), "$Root/d/x");
  EXPECT_EQ(Own(track, KI_REFERENCE_VAR_PATH), nullptr);
}

// A cycle of three references: each is told once, and the walk ends.
TEST_F(ReferenceTest, ACycleOfReferencesIsToldOnceEach) {
  KtEntity x = MakeLeaf("x", root);
  KtEntity a = Ref("a", x, root);
  KtEntity b = Ref("b", a, root);
  KtEntity c = Ref("c", b, root);
  KtData to_c = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
  // Only a write can close the ring, because c does not exist yet when a is made. Afterwards a
  // holds c, c holds b and b holds a, and the use a had of x is given back.
  ASSERT_EQ(KiEntitySetVariable(a, KI_REFERENCE_VAR_TARGET | KI_ENTITY_ID_NO_FOLLOW, &to_c), 0u);
  EXPECT_EQ(kv_sn_reference_get_count(x), 0);
  recorder.seen.clear();
  // The walk starts from the holders of a: b is told first, then c, then a. The next holder would
  // be b again, and without stopping at references already told the walk would never return.
  EXPECT_FALSE(KI_FAILED(kv_sn_reference_notify(a, "a", KI_REFERENCE_EVENT_RENAMED)));
  EXPECT_EQ(Told(KI_REFERENCE_MESSAGE_TARGET), 1u) << "b, which holds a";
  EXPECT_EQ(Told(KI_REFERENCE_MESSAGE_INNER), 2u) << "c, which holds b, and a, which holds c; then the walk ends";
  EXPECT_EQ(kv_sn_reference_notify(x, "x", KI_REFERENCE_EVENT_RENAMED), KI_STATUS_BAD_ARGUMENT) << "none holds x";
}

TEST_F(ReferenceTest, AChangeBelowAParentTellsEveryReference) {
  KtEntity d = Dir("d", root);
  KtEntity x = MakeLeaf("x", d);
  Ref("one", d, root);
  Ref("two", d, root);
  recorder.seen.clear();
  EXPECT_EQ(kv_sn_reference_notify_parent(d, x, "x", 106), 0u);
  EXPECT_EQ(Told(KI_REFERENCE_MESSAGE_INNER), 2u) << "one and two";
  EXPECT_EQ(kv_sn_reference_notify_parent(x, nullptr, "x", 105), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ReferenceTest, MovesLoseOrCarryTheTarget) {
  KtEntity d = Dir("d", root);
  KtEntity e = Dir("e", root);
  KtEntity x = MakeLeaf("x", d);
  KtEntity plain = Ref("plain", x, root);
  KtEntity track = Ref("track", x, root, KI_REFERENCE_TRACK);
  // This reference does not survive the move below, so its handle is not kept.
  Ref("lost", x, root, KI_REFERENCE_DIES_WHEN_LOST);
  // The move changes the path of x from "$Root/d/x" to "$Root/e/x". The tracking reference takes
  // over the new path and keeps its target, the plain one keeps the old text and loses x, and the
  // third is destroyed.
  ASSERT_EQ(KiEntitySetEntity(e, x, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(Children(root), (std::vector<std::string>{"d", "e", "plain", "track"}));
  EXPECT_STREQ(static_cast<const char *>(Own(track, KI_REFERENCE_VAR_PATH)), "$Root/e/x");
  EXPECT_EQ(kv_sn_entity_follow(nullptr, track, 1, nullptr), x);
  EXPECT_EQ(kv_sn_entity_follow(nullptr, plain, 1, nullptr), nullptr) << "nothing has the old path";
  // A path with no archive part is not found from the top; the lookup
  // below the owner's outermost ancestor finds it again.
  KtEntity other = MakeLeaf("x", d);
  KtData relative = kv_cell_string("d/x");
  // The new leaf sits where x used to be, so the path "d/x" names it and not the moved entity.
  // Following therefore yields other: a plain reference is bound to a place, not to the entity it
  // first held.
  ASSERT_EQ(KiEntitySetVariable(plain, KI_REFERENCE_VAR_PATH | KI_ENTITY_ID_NO_FOLLOW, &relative), 0u);
  EXPECT_EQ(kv_sn_entity_follow(nullptr, plain, 1, nullptr), other) << "found again by its path";
}


// A reference's flags and path go through both archive forms as the
// "ReferenceEntity" element; the XML is well-formed to another reader.
class ReferenceFileTest : public EntityFilesTest {
 protected:
  void SetUp() override {
    EntityFilesTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  // The archive form is a setting that outlasts a test. Putting it back here keeps a test that
  // stops early from handing the text form on to the next one.
  void TearDown() override {
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    EntityFilesTest::TearDown();
  }
  // Returns the whole cell, because the test needs flags from value.n32 as well as the path from
  // value.ptr.
  static KtData Own(KtEntity r, KtNat32 id) {
    KtData type{};
    EXPECT_EQ(KiEntityGetVariable(r, KI_ENTITY_VAR_TYPE | KI_ENTITY_ID_NO_FOLLOW, &type), 0u);  // a deferred read comes in
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(r, id | KI_ENTITY_ID_NO_FOLLOW, &cell), 0u);
    return cell;
  }
};

TEST_F(ReferenceFileTest, FlagsAndPathSurviveBothArchiveForms) {
  KtEntity top = Dir("top", nullptr);
  // The second argument carries the path as an integer, and there is no target, so the path read
  // back can only come from the archive.
  KtEntity r = kv_sn_reference_create("r", reinterpret_cast<uintptr_t>("$Root/somewhere/x"), nullptr);
  ASSERT_NE(r, nullptr);
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KI_REFERENCE_TRACK | KI_REFERENCE_DIES_WITH_TARGET);
  ASSERT_EQ(KiEntitySetVariable(r, KI_REFERENCE_VAR_FLAGS | KI_ENTITY_ID_NO_FOLLOW, &flags), 0u);
  ASSERT_EQ(kv_sn_entity_place(top, r), 0u);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string xml = WriteBytes(top);
  // WriteBytes writes in the form in force, so binary has to be back before the loop, whose first
  // pass writes top again. The second pass reads the XML saved above.
  SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
  EXPECT_NE(xml.find("<ReferenceEntity"), std::string::npos);
  EXPECT_EQ(XmlLint(xml), "");
  for (bool text : {false, true}) {
    KtEntity back = ReadArchive(text ? xml : WriteBytes(top), text);
    ASSERT_NE(back, nullptr) << text;
    Own(back, KI_ENTITY_VAR_TYPE);  // its content read in
    const std::vector<KtEntity> kids = Children(back);
    ASSERT_EQ(kids.size(), 1u) << text;
    EXPECT_EQ(Own(kids[0], KI_REFERENCE_VAR_FLAGS).value.n32, KI_REFERENCE_TRACK | KI_REFERENCE_DIES_WITH_TARGET);
    EXPECT_STREQ(static_cast<const char *>(Own(kids[0], KI_REFERENCE_VAR_PATH).value.ptr), "$Root/somewhere/x");
    Discard(back);
  }
  Discard(top);
}

}  // namespace
}  // namespace velum_test
