// The unknown entity type: an item of a class this engine lacks keeps its
// class name and the elements nobody here reads, byte for byte, and an
// item that names no class is kept without a name instead of refused.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sesman/types/types_fixture.h"
#include "sesman/types/unknown/unknown_type.h"

namespace {

class UnknownType : public velum_test::EntityTypesTest {
 protected:
  static const KtUnknownEntityData *DataOf(KtEntity e) { return Data<const KtUnknownEntityData>(e); }
  // The text of the first "EntityItem" element holding a "Note".
  static std::string NoteItem(const std::string &xml) {
    std::smatch m;
    return std::regex_search(xml, m, std::regex("<EntityItem[^>]*>[\\s\\S]*?</EntityItem>")) ? m.str() : "";
  }
};

TEST_F(UnknownType, AForeignClassIsWrittenBackUnderItsNameWithItsElementsUnchanged) {
  KtEntity top = Dir("top", nullptr);
  velum_test::NoteClass::Create("n", 42, top);
  const std::string first = Xml(top);
  Discard(top);
  ASSERT_EQ(KiEntityClassDestroy(velum_test::NoteClass::Record()), 0u);

  KtEntity back = ReadArchive(first, true);
  ASSERT_NE(back, nullptr);
  KtEntity n = OnlyChild(back);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(KiEntityGetType(n, nullptr), KtNat32(KI_ENTITY_TYPE_UNKNOWN));
  EXPECT_STREQ(DataOf(n)->class_name, "note");
  // Nothing of its type answers: the core alone serves its variables.
  KtData cell{};
  EXPECT_EQ(KiEntityGetVariable(n, KI_ENTITY_VAR_WORKING_SHADER, &cell), KtStatus(KI_STATUS_BAD_ARGUMENT));
  const std::string second = Xml(back);
  Discard(back);
  EXPECT_EQ(XmlLint(second), "");
  const std::string item = NoteItem(first);
  ASSERT_NE(item.find("\"note\""), std::string::npos) << item;
  ASSERT_NE(item.find("<Note"), std::string::npos) << item;
  EXPECT_EQ(NoteItem(second), item);
}

TEST_F(UnknownType, AnItemNamingNoClassIsKeptWithoutAName) {
  KtEntity top = Dir("top", nullptr);
  velum_test::NoteClass::Create("n", 42, top);
  const std::string xml = Xml(top);
  Discard(top);
  const std::string item = NoteItem(xml);
  std::smatch name;
  ASSERT_TRUE(std::regex_search(item, name, std::regex("\\s+[a-z_]+=\"note\""))) << item;
  std::string nameless = xml;
  nameless.replace(xml.find(item) + size_t(name.position(0)), size_t(name.length(0)), "");
  EXPECT_EQ(XmlLint(nameless), "");

  KtEntity back = ReadArchive(nameless, true);
  ASSERT_NE(back, nullptr);
  KtEntity n = OnlyChild(back);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(KiEntityGetType(n, nullptr), KtNat32(KI_ENTITY_TYPE_UNKNOWN));
  ASSERT_NE(DataOf(n), nullptr);
  EXPECT_EQ(DataOf(n)->class_name, nullptr);
  EXPECT_EQ(KiEntityDebug(n, 0), 0u);
  const std::string again = Xml(back);
  Discard(back);
  EXPECT_NE(NoteItem(again).find("<Note"), std::string::npos) << "its element is kept";
}

}  // namespace
