// Entity trees on disk: the engine-version table of writes, directory trees
// with linked handles and entities of a user class written and read back
// as binary and XML archives (the XML checked by xmllint) and legacy
// streams, an item of a class this engine lacks kept whole through a read
// and a write, the write right the XML form asks, and damaged archives
// refused cleanly; both forms read back from an open file.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/io_manager.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/types_private.h"
#include "ki/memory.h"
#include "ki/kva_object_io.h"
#include "ki/object_stream_ids.h"
#include "entity_files_fixture.h"
#include "note_class.h"
#include "support/diagnostics_support.h"
#include "support/sanitizers.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"

namespace velum_test {
namespace {

TEST_F(EntityFilesTest, WriteVersionChoosesTheRowAtOrBelow) {
  struct Case {
    KtNat32 version, revision;
  } const cases[] = {
      {0x4000000u, 2},  {0x5000100u, 2},  {0x5050100u, 5},  {0x6050100u, 12}, {0x6055000u, 12},
      {0x6062100u, 14}, {0x7000100u, 19}, {0x7020000u, 22}, {0x7030000u, 23}, {0x7030050u, 23},
      {0x7030100u, 0},  {0x9000000u, 0},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(KI_FAILED(KvEntityWriteSetVersion(c.version))) << std::hex << c.version;
    EXPECT_EQ(kv_sn_entity_write_revision(), c.revision) << std::hex << c.version;
  }
  // 0 takes the object layer's write version, the modern form by default.
  EXPECT_FALSE(KI_FAILED(KvEntityWriteSetVersion(0)));
  EXPECT_EQ(kv_sn_entity_write_revision(), 0u);
  EXPECT_EQ(kv_sn_entity_version_in_range(12, 0), 0) << "no write is running";
}

TEST_F(EntityFilesTest, BinaryRoundTripKeepsTreeLinksAndLongNames) {
  KtEntity top = MakeTree();
  const std::string shape = Shape(top);
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(KI_FAILED(KiEntityWrite(top, file, nullptr, 0)));
  std::rewind(file);
  KtEntity back = KiEntityRead(file, nullptr, 0);
  std::fclose(file);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Shape(back), shape);
  EXPECT_EQ(back->parent, nullptr);
  const std::vector<KtEntity> kids = Children(back);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(std::string(kids[2]->name).size(), 5000u);
  EXPECT_TRUE(kv_sn_entities_are_linked(Children(kids[0])[0], Children(kids[1])[0]));
  EXPECT_EQ(Shape(top), shape) << "the tree written is left as it was";
  Discard(back);
  Discard(top);
}

// An entity read runs through the session manager's stream function, which
// holds each back end's byte call-backs for its length and gives each its
// own back: the archive back end, which had none, is left without one, so
// later files are read and sought on directly (it once kept the legacy
// back end's reader, which cannot seek, and no binary archive read after
// that was recognised once the other back end had looked at its first bytes).
TEST_F(EntityFilesTest, AReadLeavesEachBackEndItsOwnByteCalls) {
  KtEntity top = MakeTree();
  const std::string shape = Shape(top);
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(KI_FAILED(KiEntityWrite(top, file, nullptr, 0)));
  const KtNat32 ids[] = {KI_CALL_BACK_KVA_STREAM_READ, KI_CALL_BACK_KVA_STREAM_SEEK, KI_CALL_BACK_OBJECT_READ_BYTES};
  std::vector<void *> before;
  for (KtNat32 id : ids) before.push_back(KiCallBackGet(id));
  for (int round = 0; round < 2; ++round) {
    std::rewind(file);
    KtEntity back = KiEntityRead(file, nullptr, 0);
    ASSERT_NE(back, nullptr) << round;
    EXPECT_EQ(Shape(back), shape);
    Discard(back);
    for (size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(KiCallBackGet(ids[i]), before[i]) << std::hex << ids[i];
  }
  std::fclose(file);
  Discard(top);
}

TEST_F(EntityFilesTest, XmlArchiveIsWellFormedAndReadsBack) {
  KtEntity top = MakeTree();
  const std::string shape = Shape(top);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string xml = WriteBytes(top);
  EXPECT_EQ(XmlLint(xml), "");
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Shape(back), shape);
  Discard(back);
  Discard(top);
}

class DamagedArchiveTest : public EntityFilesTest {
 protected:
  // top holding "a" as an XML archive with one element added by hand after
  // a's, made from the index that a's element (entity) or a's item carries.
  static std::string TopWithAfterA(bool entity, const std::string &before, const std::string &after);
  // An XML archive in the binary form, as KvKVAConvert writes it; "" when
  // the conversion fails.
  static std::string ConvertToBinary(const std::string &xml);
};

std::string DamagedArchiveTest::ConvertToBinary(const std::string &xml) {
  KcDataSource *from = KvKVACreateDataSourceMemory(KI_KVA_FORM_TEXT);
  KcDataSource *to = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  auto *copy = static_cast<unsigned char *>(KiAllocate(xml.size()));
  std::string bytes;
  if (from && to && copy) {
    std::memcpy(copy, xml.data(), xml.size());
    if (KvKVADataSourceMemorySetBuffer(from, copy, KtNat32(xml.size())) == 0) {
      copy = nullptr;  // the source owns it now
      if (!KI_FAILED(KvKVAConvert(from, to))) {
        void *converted = nullptr;
        const KtNat32 n = KvKVADataSourceMemoryGetBuffer(to, &converted);
        bytes.assign(static_cast<const char *>(converted), n);
      }
    }
  }
  KiDeallocate(copy);
  if (to) KvKVADataSourceRelease(to);
  if (from) KvKVADataSourceRelease(from);
  return bytes;
}

std::string DamagedArchiveTest::TopWithAfterA(bool entity, const std::string &before, const std::string &after) {
  KtEntity top = Dir("top", nullptr);
  Dir("a", top);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  std::string xml = WriteBytes(top);
  SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
  Discard(top);
  const std::regex index(entity ? "<Entity _ref=\"([0-9]+)\"\\s+name=\"a\">"
                                : "name=\"a\">\\s*<EntityItem _ref=\"([0-9]+)\"");
  std::smatch a;
  if (!std::regex_search(xml, a, index)) return "";
  const size_t after_a = xml.find("</Entity>", size_t(a.position(0)));
  if (after_a == std::string::npos) return "";
  return xml.insert(after_a + 9, "\n" + before + a[1].str() + after);
}

// Tags share reference maps, so a shader element may carry the index an
// entity item was read under. The document is top's own archive with a
// shader after "a" that refers to a's item; its binary form is the same
// document converted by the archive module, which copies references as
// they stand. Either read is refused as damaged and keeps nothing (the
// leak checker watches), and the tree in memory stays as it was.
TEST_F(DamagedArchiveTest, ReferenceToAnObjectOfAnotherKindIsRefused) {
  constexpr KtInt32 kDamagedArchive = 1472;  // the archive module's diagnostic
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  const std::string xml = TopWithAfterA(false, "<Shader _ref=\"", "\"/>");
  ASSERT_NE(xml, "");
  EXPECT_EQ(XmlLint(xml), "");
  const std::string binary = ConvertToBinary(xml);
  ASSERT_NE(binary, "");

  const std::string root_shape = Shape(kv_sn_entity_get_root());
  DiagnosticLog::Install();
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    DiagnosticLog::Clear();
    EXPECT_EQ(ReadArchive(text ? xml : binary, text), nullptr);
    const auto damaged = DiagnosticLog::Numbered(kDamagedArchive);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].Text(0), "reference to an object of another kind");
    EXPECT_EQ(Shape(kv_sn_entity_get_root()), root_shape);
  }
}

// A directory element holding a reference to a child it read already (a
// reference to a after a) would link a into its child list twice, a ring
// every later walk of the list runs round for ever. The read is refused
// and keeps nothing.
TEST_F(DamagedArchiveTest, ADirectoryChildReadTwiceIsRefused) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  const std::string xml = TopWithAfterA(true, "<Entity _ref=\"", "\"/>");
  ASSERT_NE(xml, "");
  EXPECT_EQ(XmlLint(xml), "");
  const std::string root_shape = Shape(kv_sn_entity_get_root());
  EXPECT_EQ(ReadArchive(xml, true), nullptr);
  EXPECT_EQ(Shape(kv_sn_entity_get_root()), root_shape);
}

// A reference holds no use of what it names: one no element took goes
// with its element and leaves the entity to its first place. Here "b",
// beside a in top's directory, has no item and names a by reference, so b
// fails and goes, and a stays top's child; in the cut document an unnamed
// entity holding a reference to "a" fails while "b" names a's item: a is
// still the root's, b fails without an item the read ended, and nothing
// is ended twice (the heap-block build watches).
TEST_F(DamagedArchiveTest, AReferenceNoElementTookLeavesItsEntity) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  const std::string xml = TopWithAfterA(true, "<Entity name=\"b\"><Entity _ref=\"", "\"/></Entity>");
  ASSERT_NE(xml, "");
  KtEntity top = Dir("top", nullptr);
  Dir("a", top);
  const std::string shape = Shape(top);
  Discard(top);
  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Shape(back), shape);
  Discard(back);

  const std::string root_shape = Shape(kv_sn_entity_get_root());
  const std::string cut =
      "<KVARoot><Entity _ref=\"2\" name=\"a\"><EntityItem _ref=\"3\" flags=\"5\" id=\"0\"></EntityItem></Entity>"
      "<Entity name=\"b\"><EntityItem _ref=\"3\"/><Entity><Entity _ref=\"2\">";
  EXPECT_EQ(ReadArchive(cut, true), nullptr);
  EXPECT_EQ(Shape(kv_sn_entity_get_root()), root_shape);
}

// An entity element straight inside another, not in a directory, is taken
// by nothing: it goes with the read, item and user data included, however
// the read ends (the leak checker watches; the engine stops after the test).
TEST_F(EntityFilesTest, EntityNestedInAnEntityIsDiscarded) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  KtEntity top = Dir("top", nullptr);
  const KtEntity a = Dir("a", top);
  KtData seed = kv_cell_int32(7);
  ASSERT_EQ(KiEntitySetUserData(a, "seed", 0, &seed), 0u);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string xml = WriteBytes(top);
  SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
  const std::string shape = Shape(top);
  Discard(top);
  std::smatch element;
  ASSERT_TRUE(std::regex_search(xml, element, std::regex("<Entity _ref=\"[0-9]+\"\\s+name=\"a\">[\\s\\S]*?</Entity>")))
      << xml;
  // a's element again as "b", without its indices, just before a's end.
  const std::string b =
      std::regex_replace(std::regex_replace(element.str(), std::regex(" _ref=\"[0-9]+\""), ""),
                         std::regex("name=\"a\""), "name=\"b\"");
  const size_t end_of_a = size_t(element.position(0) + element.length(0)) - 9;
  const std::string nested = xml.substr(0, end_of_a) + b + xml.substr(end_of_a);
  EXPECT_EQ(XmlLint(nested), "");
  const std::string cut = nested.substr(0, nested.find("</Directory>", end_of_a + b.size()));

  const std::string root_shape = Shape(kv_sn_entity_get_root());
  KtEntity back = ReadArchive(nested, true);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Shape(back), shape) << "b is no child of a";
  Discard(back);
  EXPECT_EQ(ReadArchive(cut, true), nullptr) << "the document stops inside top";
  EXPECT_EQ(Shape(kv_sn_entity_get_root()), root_shape);
}

class EntityClassFilesTest : public EntityFilesTest {
 protected:
  void SetUp() override {
    EntityFilesTest::SetUp();
    NoteClass::Install();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  void TearDown() override {
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    EntityFilesTest::TearDown();
  }
  // The tree as text with each note's value, every read completed.
  static std::string Values(KtEntity e) {
    KtData type{};
    std::string s = e->name;
    if (KiEntityGetVariable(e, KI_ENTITY_VAR_TYPE, &type) != 0) return s + "!";
    if (NoteClass::Record() && kv_sn_entity_get_type(e, nullptr) == kv_sn_entity_class_get_type(NoteClass::Record()))
      s += "=" + std::to_string(NoteClass::ValueOf(e));
    s += "(";
    for (KtEntity c : Children(e)) s += Values(c) + " ";
    return s + ")";
  }
  // The tree written in a form and read back: "binary", "xml" or "legacy".
  static KtEntity ThroughForm(KtEntity e, const std::string &form) {
    if (form == "legacy") return ThroughFile(e, 0x7030000u);
    if (form == "xml") SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
    const std::string bytes = WriteBytes(e);
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    return ReadArchive(bytes, form == "xml");
  }
};

// top: notes "a" (7) and "b" (8), and "c", a second handle of "a".
TEST_F(EntityClassFilesTest, UserClassEntitiesRoundTripInEveryForm) {
  KtEntity top = Dir("top", nullptr);
  KtEntity a = NoteClass::Create("a", 7, top);
  NoteClass::Create("b", 8, top);
  KtEntity c = kv_sn_entity_create_linked("c", nullptr, a);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, c), 0u);
  const std::string values = Values(top), shape = Shape(top);
  ASSERT_EQ(values, "top(a=7() b=8() c=7() )");
  for (const char *form : {"binary", "xml", "legacy"}) {
    KtEntity back = ThroughForm(top, form);
    ASSERT_NE(back, nullptr) << form;
    EXPECT_EQ(Values(back), values) << form;
    EXPECT_EQ(Shape(back), shape) << form << ": c shares a's item";
    Discard(back);
  }
  Discard(top);
}

// Written with the class "note", read where it is missing: the item reads
// as type 29 keeping its class name and content, and a write of it gives
// what a reader with the class reads as the note it was.
TEST_F(EntityClassFilesTest, AnUnknownClassIsKeptThroughABinaryArchive) {
  KtEntity top = Dir("top", nullptr);
  NoteClass::Create("n", 42, top);
  const std::string first = WriteBytes(top);
  Discard(top);
  ASSERT_EQ(KiEntityClassDestroy(NoteClass::Record()), 0u);
  NoteClass::Record() = nullptr;  // freed: no longer named
  KtEntity unknown = ReadArchive(first, false);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(Values(unknown), "top(n() )");
  const std::vector<KtEntity> kids = Children(unknown);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(KiEntityGetType(kids[0], nullptr), KtNat32(KI_ENTITY_TYPE_UNKNOWN));
  const std::string second = WriteBytes(unknown);  // scrambled afresh: compared by what it reads as
  Discard(unknown);
  NoteClass::Install();
  KtEntity back = ReadArchive(second, false);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Values(back), "top(n=42() )");
  Discard(back);
}

// Archives in an open file read back from that file through the engine's
// file reader, in both forms; the open file is never taken for a file name.
TEST_F(EntityClassFilesTest, ArchivesReadBackFromAnOpenFile) {
  KtEntity top = MakeTree();
  NoteClass::Create("n", 42, top);
  const std::string values = Values(top), shape = Shape(top);
  for (KtNat32 form : {KI_KVA_ARCHIVE_FORM_BINARY, KI_KVA_ARCHIVE_FORM_TEXT}) {
    SetForm(form);
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_FALSE(KI_FAILED(KiEntityWrite(top, file, nullptr, 0)));
    std::rewind(file);
    std::string head(5, '\0');
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), file), head.size());
    EXPECT_EQ(head, form == KI_KVA_ARCHIVE_FORM_TEXT ? "<?xml" : "KiKVA");
    std::rewind(file);
    KtEntity back = KiEntityRead(file, nullptr, 0);
    ASSERT_NE(back, nullptr) << head;
    EXPECT_EQ(Values(back), values) << head;
    EXPECT_EQ(Shape(back), shape) << head;
    EXPECT_EQ(back->parent, nullptr) << head;
    Discard(back);
    std::fclose(file);
  }
  Discard(top);
}

// The XML form needs write right on every entity it writes; the binary
// form does not.
TEST_F(EntityClassFilesTest, XmlWritesNeedWriteRight) {
  KtEntity e = NoteClass::Create("private", 1, nullptr);
  e->item->owner = (3u << 22) | 7u;      // user 7 of group 3
  e->item->flags = (e->item->flags & ~0x1FFu) | 0x47u;  // everybody may read, the owner write
  ASSERT_EQ(kv_sn_entity_set_identity(9, 9), 0u);
  FILE *file = std::tmpfile();
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  EXPECT_EQ(KiEntityWrite(e, file, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
  std::rewind(file);
  EXPECT_FALSE(KI_FAILED(KiEntityWrite(e, file, nullptr, 0)));
  ASSERT_EQ(kv_sn_entity_set_identity(7, 3), 0u);  // the owner may
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  std::rewind(file);
  EXPECT_FALSE(KI_FAILED(KiEntityWrite(e, file, nullptr, 0)));
  std::fclose(file);
  ASSERT_EQ(kv_sn_entity_set_identity(0, 0), 0u);
  Discard(e);
}

// Every truncation and a flipped bit in every byte of a small archive:
// the read gives a whole tree or nothing, and never touches "$Root".
TEST_F(EntityFilesTest, DamagedArchivesFailCleanly) {
  KtEntity top = Dir("top", nullptr);
  Dir("child", top);
  FILE *file = std::tmpfile();
  ASSERT_FALSE(KI_FAILED(KiEntityWrite(top, file, nullptr, 0)));
  std::vector<unsigned char> bytes(size_t(std::ftell(file)));
  std::rewind(file);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  const std::string root_shape = Shape(kv_sn_entity_get_root());
  auto read_bytes = [&](const std::vector<unsigned char> &b) {
    FILE *f = std::tmpfile();
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);  // an empty vector may hold no buffer
    std::rewind(f);
    KtEntity e = KiEntityRead(f, nullptr, 0);
    std::fclose(f);
    if (e) {
      EXPECT_EQ(e->parent, nullptr);
      Discard(e);
    }
    return e != nullptr;
  };
  for (size_t n = 0; n < bytes.size(); ++n) {
    if (!SweepTakes(n, bytes.size())) continue;
    EXPECT_FALSE(read_bytes(std::vector<unsigned char>(bytes.begin(), bytes.begin() + n))) << n;
  }
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (!SweepTakes(k, bytes.size())) continue;
    std::vector<unsigned char> flipped = bytes;
    flipped[k] ^= 0x10;
    read_bytes(flipped);
  }
  EXPECT_EQ(Shape(kv_sn_entity_get_root()), root_shape);
  Discard(top);
}

}  // namespace
}  // namespace velum_test
