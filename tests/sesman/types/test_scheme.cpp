// The scheme entity type: made empty or filled from a directory (copies of
// sub-directories filled in turn, the other children themselves), its
// child mask, the "SchemeEntity" element and its legacy stream form.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ki/entity_masks.h"
#include "sesman/types/scheme/scheme.h"
#include "sesman/types/types_fixture.h"

namespace {

constexpr KtNat32 kChildMaskOwn = 0x150C001u;

class Scheme : public velum_test::EntityTypesTest {
 protected:
  // Children, unlike a directory's, come from the scheme's own record.
  static std::string Contents(KtEntity e) {
    KvSnDirectory *d = nullptr;
    if (kv_sn_entity_is_type(e, KI_ENTITY_TYPE_SCHEME)) d = Data<KtSchemeData>(e)->directory;
    else if (kv_sn_entity_is_type(e, KI_ENTITY_TYPE_DIRECTORY)) d = Data<KvSnDirectory>(e);
    std::string s = std::string(e->name) + ":" + std::to_string(KiEntityGetType(e, nullptr));
    if (!d) return s;
    s += "(";
    for (KtEntity c = d->first; c; c = c->next) {
      EXPECT_EQ(c->parent, e) << c->name;
      s += Contents(c) + " ";
    }
    return s + ")";
  }
  // top: note "n" and directory "sub" holding note "m".
  static KtEntity Source() {
    KtEntity top = Dir("top", nullptr);
    velum_test::NoteClass::Create("n", 1, top);
    KtEntity sub = Dir("sub", top);
    velum_test::NoteClass::Create("m", 2, sub);
    return top;
  }
};

TEST_F(Scheme, WithoutASourceItIsEmptyAndKeepsTheMaskItWasGiven) {
  _KtMask *mask = kv_sn_mask(KI_ENTITY_TYPE_BACKGROUND);
  KtEntity s = KiEntityCreateScheme("s", nullptr, mask);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Contents(s), "s:21()");
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(s, KI_ENTITY_VAR_CLASS_DATA, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, mask);
  // Only the type's own id writes the mask.
  _KtMask *lights = kv_sn_mask(KI_ENTITY_TYPE_LIGHT);
  KtData other = kv_cell_pointer(KI_TYPE_GENERIC_PTR, lights);
  EXPECT_TRUE(KI_FAILED(KiEntitySetVariable(s, KI_ENTITY_VAR_CLASS_DATA, &other)));
  ASSERT_EQ(KiEntityGetVariable(s, kChildMaskOwn, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, mask);
  other = kv_cell_pointer(KI_TYPE_GENERIC_PTR, lights);
  ASSERT_EQ(KiEntitySetVariable(s, kChildMaskOwn, &other), 0u);
  ASSERT_EQ(KiEntityGetVariable(s, kChildMaskOwn, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, lights);
  KtData wrong = kv_cell_nat32(1);
  EXPECT_EQ(KiEntitySetVariable(s, kChildMaskOwn, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  Discard(s);
}

TEST_F(Scheme, FromADirectoryItHoldsTheChildrenAndFilledCopiesOfSubDirectories) {
  KtEntity top = Source();
  KtEntity s = KiEntityCreateScheme("s", top, nullptr);
  ASSERT_NE(s, nullptr);
  const KtNat32 note_type = kv_sn_entity_class_get_type(velum_test::NoteClass::Record());
  const std::string n = std::to_string(note_type);
  EXPECT_EQ(Contents(s), "s:21(n:" + n + " sub:1(m:" + n + " ) )");
  EXPECT_EQ(Contents(top), "top:1(n:" + n + " sub:1(m:" + n + " ) )") << "the source keeps its own";
  // A copy of another entity is all a scheme made from it holds.
  KtEntity one = KiEntityCreateScheme("one", Children(top)[0], nullptr);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(Contents(one), "one:21(n:" + n + " )");
  Discard(one);
  Discard(s);
  Discard(top);
}

TEST_F(Scheme, ArchivesHoldItsDirectoryAndAnElementWithoutOneYieldsNothing) {
  KtEntity top = Dir("top", nullptr);
  KtEntity src = Source();
  KtEntity s = KiEntityCreateScheme("s", src, nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, s), 0u);
  const std::string shape = Contents(top);
  const std::string xml = Xml(top);
  EXPECT_EQ(XmlLint(xml), "");
  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Contents(back), shape);
  Discard(back);

  std::smatch body;
  ASSERT_TRUE(std::regex_search(xml, body, std::regex("(<SchemeEntity[^>]*>)[\\s\\S]*?(</SchemeEntity>)"))) << xml;
  const std::string empty = xml.substr(0, size_t(body.position(0))) + body.str(1) + body.str(2) +
                            xml.substr(size_t(body.position(0) + body.length(0)));
  // The element yields nothing, so its item has no content and the read
  // fails as for any item without one, leaving the tree in memory alone.
  const std::string root = Shape(kv_sn_entity_get_root());
  EXPECT_EQ(ReadArchive(empty, true), nullptr);
  EXPECT_EQ(Shape(kv_sn_entity_get_root()), root);

  // Legacy streams: revision 23 holds schemes (and the notes), 14 no scheme.
  back = ThroughFile(s, 0x7030000u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Contents(back), Contents(s));
  Discard(back);
  KtStatus written = 0;
  LegacyBytes(s, 0x6062100u, &written);
  EXPECT_TRUE(KI_FAILED(written)) << std::hex << written;
  Discard(top);
  Discard(src);
}

}  // namespace
