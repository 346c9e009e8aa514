// Deferred entity reads: a restored binary archive leaves the content of
// items whose class allows it in the file until an operation first needs
// it; one item completes without its siblings, a second operation reads
// nothing again, and an item whose content cannot be read turns into an
// entity of the unknown class (message 107, KI_STATUS_INVALID). XML
// archives and a switched-off control read everything at once.
// The notes of note_class.h: one of kBroken fails only when it is read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "ki/shaderdb_ids.h"
#include "velum_xml_parser.h"
#include "ki/sesman_ids.h"
#include "note_class.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

class EntityDeferredTest : public EntityFilesTest {
 protected:
  void SetUp() override {
    EntityFilesTest::SetUp();
    NoteClass::Install();
    std::string name_in_temp = velum_test::TempName("velum-deferred-XXXXXX");
    char *name = name_in_temp.data();
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
  }
  void TearDown() override {
    std::remove(path.c_str());
    EntityFilesTest::TearDown();
  }
  static KtEntity MakeNote(const char *name, KtNat32 value, KtEntity parent) {
    return NoteClass::Create(name, value, parent);
  }
  // top: notes "one" and "two", written and restored from path.
  KtEntity WriteAndRestore(KtNat32 one = 1, KtNat32 two = 2) {
    KtEntity top = Dir("top", nullptr);
    MakeNote("one", one, top);
    MakeNote("two", two, top);
    FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_FALSE(KI_FAILED(KiEntityWrite(top, file, nullptr, 0)));
    std::fclose(file);
    Discard(top);
    return KiEntityRestore(path.c_str());
  }
  static KtNat32 Control(KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiControlGet(id, &cell), 0u);
    return cell.value.n32;
  }
  // A client's first operation on the entity: reading its type.
  static KtStatus Touch(KtEntity e) {
    KtData type{};
    return KiEntityGetVariable(e, KI_ENTITY_VAR_TYPE, &type);
  }
  std::string path;
};

TEST_F(EntityDeferredTest, ItemsCompleteOnFirstNeedAndOnce) {
  const KtNat32 sealed = Control(KI_CONTROL_SHADERDB_ALLOW_SEALED);
  const KtNat32 quiet = Control(KI_CONTROL_SHADERDB_WARNING_LEVEL);
  KtEntity back = WriteAndRestore();
  ASSERT_NE(back, nullptr);
  // A directory is read whole; only its notes wait.
  EXPECT_EQ(back->item->deferred, nullptr);
  EXPECT_EQ(Touch(back), 0u);
  EXPECT_EQ(Shape(back), "top#0(one#1() two#2() )");
  const std::vector<KtEntity> kids = Children(back);
  ASSERT_EQ(kids.size(), 2u);
  for (KtEntity k : kids) {
    EXPECT_NE(k->item->deferred, nullptr) << k->name;
    EXPECT_EQ(k->item->data, nullptr) << k->name;
  }
  EXPECT_EQ(Touch(kids[1]), 0u);
  ASSERT_NE(kids[1]->item->data, nullptr);
  EXPECT_EQ(static_cast<Note *>(kids[1]->item->data)->value, 2u);
  EXPECT_NE(kids[0]->item->deferred, nullptr) << "its sibling stays pending";
  void *data = kids[1]->item->data;
  EXPECT_EQ(Touch(kids[1]), 0u);
  EXPECT_EQ(kids[1]->item->data, data) << "read once";
  EXPECT_EQ(Touch(kids[0]), 0u);
  EXPECT_EQ(static_cast<Note *>(kids[0]->item->data)->value, 1u);
  EXPECT_EQ(Control(KI_CONTROL_SHADERDB_ALLOW_SEALED), sealed);
  EXPECT_EQ(Control(KI_CONTROL_SHADERDB_WARNING_LEVEL), quiet);
  EXPECT_EQ(Count(KI_NOTIFY_WARNING, KV_SN_MSG_READ_FAILED), 0u);
  Discard(back);
}

TEST_F(EntityDeferredTest, ADamagedItemBecomesUnknown) {
  KtEntity back = WriteAndRestore(kBroken, 2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Touch(back), 0u);
  const std::vector<KtEntity> kids = Children(back);
  ASSERT_EQ(kids.size(), 2u);
  ASSERT_NE(kids[0]->item->deferred, nullptr) << "the damage is not seen until the item is needed";
  EXPECT_EQ(Touch(kids[0]), KI_STATUS_INVALID);
  EXPECT_EQ(Count(KI_NOTIFY_WARNING, KV_SN_MSG_READ_FAILED), 1u);
  EXPECT_EQ(kids[0]->item->deferred, nullptr);
  EXPECT_EQ(kv_sn_entity_get_type(kids[0], nullptr), KtNat32(KI_ENTITY_TYPE_UNKNOWN));
  EXPECT_STREQ(kids[0]->name, "one");
  EXPECT_EQ(kids[0]->parent, back) << "name and place intact";
  EXPECT_EQ(Touch(kids[0]), 0u) << "later operations see an unknown entity";
  EXPECT_EQ(Count(KI_NOTIFY_WARNING, KV_SN_MSG_READ_FAILED), 1u) << "reported once";
  EXPECT_EQ(Touch(kids[1]), 0u) << "its sibling reads as usual";
  EXPECT_EQ(static_cast<Note *>(kids[1]->item->data)->value, 2u);
  Discard(back);
}

// Reads of the same tree from a memory source, which can seek, open and
// close: only a binary archive with reading on demand switched on defers.
TEST_F(EntityDeferredTest, OnlyBinarySourcesWithTheControlOnDefer) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  struct Case {
    const char *what;
    KtNat32 form;
    KtBoolean control;
    bool deferred;
  } const cases[] = {
      {"binary", KI_KVA_ARCHIVE_FORM_BINARY, 1, true},
      {"binary, control off", KI_KVA_ARCHIVE_FORM_BINARY, 0, false},
      {"XML", KI_KVA_ARCHIVE_FORM_TEXT, 1, false},
  };
  KtEntity top = Dir("top", nullptr);
  MakeNote("one", 1, top);
  for (const Case &c : cases) {
    SetForm(c.form);
    const std::string bytes = WriteBytes(top);
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    KtData control = kv_cell_boolean(c.control);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_DEFERRED_READ, &control), 0u);
    KtEntity back = ReadArchive(bytes, c.form == KI_KVA_ARCHIVE_FORM_TEXT);
    control = kv_cell_boolean(1);
    KiControlSet(KI_CONTROL_SESMAN_DEFERRED_READ, &control);
    ASSERT_NE(back, nullptr) << c.what;
    EXPECT_EQ(back->item->deferred, nullptr) << c.what << ": a directory is read whole";
    EXPECT_EQ(Touch(back), 0u) << c.what;
    const std::vector<KtEntity> kids = Children(back);
    ASSERT_EQ(kids.size(), 1u) << c.what;
    EXPECT_EQ(kids[0]->item->deferred != nullptr, c.deferred) << c.what;
    EXPECT_EQ(Touch(kids[0]), 0u) << c.what;
    ASSERT_NE(kids[0]->item->data, nullptr) << c.what;
    EXPECT_EQ(static_cast<Note *>(kids[0]->item->data)->value, 1u) << c.what;
    Discard(back);
  }
  Discard(top);
}

}  // namespace
}  // namespace velum_test
