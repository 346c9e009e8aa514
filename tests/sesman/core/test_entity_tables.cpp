// Entity tables: a path key resolving on its first read and then staying
// an entity key, an unresolvable path kept, remove by entity clearing only
// the first key that holds it, expand leaving keys outside its mask
// unresolved; the legacy stream form's words and its round trip with a
// damaged entry skipped or stopping the read; the archive form in binary
// and XML (checked by xmllint) read back, and an entry with bit 31 and an
// empty path failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/entity_disk.h"
#include "ki/entity_masks.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/sesman_entity_table.h"
#include "ki/sesman_ids.h"
#include "ki/stream.h"
#include "system/kit/cells.h"
#include "sesman/core/tables/entity_table_private.h"
#include "tree_fixture.h"
#include "velum_xml_parser.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

// Bit 31 of an entry's key word says that a path string follows instead of an entity. Key 5
// holding a path is therefore saved as 5 | 0x80000000 = 0x80000005.
constexpr KtNat32 kPathBit = KI_ENTITY_TABLE_PATH_BIT;

class EntityTableTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_EQ(kv_sn_entity_table_init(&table), 0u);
  }
  void TearDown() override {
    // The table goes before the base fixture, in the reverse order of SetUp. The last argument is
    // 0 here, while tests whose tables hold copied or read-back entities pass 1 when they destroy
    // them.
    kv_sn_entity_table_destroy(&table, 0, 0);
    TreeTest::TearDown();
  }
  // Turns a null path into "", since a std::string must not be built from null. The result cannot
  // tell a key without a path from an empty one, so tests that care compare
  // kv_sn_entity_table_get_path with nullptr.
  static std::string PathOf(const KtEntityTable &t, KtNat32 key) {
    KtConstGString p = kv_sn_entity_table_get_path(&t, key);
    return p ? p : "";
  }
  KtEntityTable table{};
};

TEST_F(EntityTableTest, UnresolvedPathsStayAndGoWhenSet) {
  KtEntity d = Dir("d", root);
  ASSERT_EQ(kv_sn_entity_table_set_path(&table, 4, "no/such/entity"), 0u);
  EXPECT_EQ(kv_sn_entity_table_get_entity(&table, 4), nullptr) << "a path naming nothing reads empty";
  EXPECT_EQ(PathOf(table, 4), "no/such/entity") << "and stays";
  // Refused: an empty path, and a key the path-key mask cannot hold.
  EXPECT_EQ(kv_sn_entity_table_set_path(&table, 5, ""), KI_STATUS_BAD_ARGUMENT);
  // The path is not empty, so this refusal can only come from the key.
  EXPECT_EQ(kv_sn_entity_table_set_path(&table, 1024, "d"), KI_STATUS_BAD_ARGUMENT);
  // Setting over an unresolved path drops it and answers nothing.
  EXPECT_EQ(kv_sn_entity_table_set_entity(&table, 4, d), nullptr);
  EXPECT_EQ(kv_sn_entity_table_get_entity(&table, 4), d);
  EXPECT_EQ(kv_sn_entity_table_get_path(&table, 4), nullptr);
  // Storing null empties the key and hands back its entity, so key 4 no longer refers to d when
  // TearDown destroys the table.
  EXPECT_EQ(kv_sn_entity_table_set_entity(&table, 4, nullptr), d) << "the entity that was there";
}

TEST_F(EntityTableTest, RemoveAndExpandTouchOnlyWhatTheyName) {
  // Entity a goes under two keys, so that removing it by entity has a duplicate to choose from.
  KtEntity a = Dir("a", root), b = Dir("b", root);
  kv_sn_entity_table_set_entity(&table, 2, a);
  kv_sn_entity_table_set_entity(&table, 3, a);
  kv_sn_entity_table_set_entity(&table, 9, b);
  // A non-zero key limits the removal to that key, and the answer 0 means that nothing was
  // removed.
  EXPECT_EQ(kv_sn_entity_table_remove_entity(&table, 9, a), 0u) << "key 9 holds another entity";
  // Key 0 asks for a search of the whole table, and the answer is the key that was cleared. The
  // test does not rely on the search order: if 2 comes back, a must still be under 3, and the
  // other way round.
  const KtNat32 first = kv_sn_entity_table_remove_entity(&table, 0, a);
  ASSERT_TRUE(first == 2 || first == 3) << first;
  const KtNat32 other = first == 2 ? 3 : 2;
  EXPECT_EQ(kv_sn_entity_table_get_entity(&table, first), nullptr);
  EXPECT_EQ(kv_sn_entity_table_get_entity(&table, other), a) << "only the first key found is cleared";

  ASSERT_EQ(kv_sn_entity_table_set_path(&table, 7, "nowhere/b"), 0u);
  KtEntityRef list = nullptr;
  // The temporary vector lives until the end of this statement, so its data pointer is good for
  // this call only. The mask names the key that still holds a, and key 9.
  _KtMask *mask = kv_sn_mask_operation(nullptr, KI_MASK_KEEP, 2, std::vector<KtNat32>{other, 9}.data());
  // The count covers a and b. Key 7 is in the table too, but not in the mask, so it neither counts
  // nor has its path replaced.
  EXPECT_EQ(kv_sn_entity_table_expand(&table, mask, &list), 2);
  std::vector<std::string> names = Names(list);
  // Sorted first, so that the comparison does not depend on the order in which expand lists the
  // entities.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(PathOf(table, 7), "nowhere/b") << "a key outside the mask is not resolved";
  list = nullptr;
  EXPECT_EQ(kv_sn_entity_table_expand(&table, kv_sn_mask(7), &list), 0) << "an unresolvable path is skipped";
  EXPECT_EQ(list, nullptr);
}

TEST_F(EntityTableTest, CopyCopiesEntitiesAndPaths) {
  KtEntity a = Dir("a", nullptr);
  kv_sn_entity_table_set_entity(&table, 2, a);
  ASSERT_EQ(kv_sn_entity_table_set_path(&table, 3, "x/y"), 0u);
  KtEntityTable copy{};
  ASSERT_EQ(kv_sn_entity_table_init(&copy), 0u);
  EXPECT_EQ(kv_sn_entity_table_copy(&copy, &table), 0u);
  KtEntity c = kv_sn_entity_table_get_entity(&copy, 2);
  ASSERT_NE(c, nullptr);
  // The copy has an entity of its own with the same name. That is why both tables can be destroyed
  // below with a last argument of 1, and why this test never destroys a by itself.
  EXPECT_NE(c, a);
  EXPECT_EQ(Name(c), "a");
  EXPECT_EQ(PathOf(copy, 3), "x/y");
  EXPECT_NE(kv_sn_entity_table_get_path(&copy, 3), kv_sn_entity_table_get_path(&table, 3)) << "a string of its own";
  EXPECT_EQ(kv_sn_entity_table_destroy(&copy, 0, 1), 0u);
  EXPECT_EQ(kv_sn_entity_table_destroy(&table, 0, 1), 0u);
  // TearDown destroys this table once more, so it has to be a valid empty table again.
  EXPECT_EQ(kv_sn_entity_table_init(&table), 0u);
}

// ---- the legacy stream form ----

std::vector<unsigned char> Saved(const KtEntityTable &t, KtEntity root) {
  // With no buffer given, the stream grows its own memory, which is read back through
  // KvStreamMemoryStart.
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  EXPECT_NE(w, nullptr);
  EXPECT_FALSE(KI_FAILED(KvEntityWriteSetVersion(0x7030000u)));
  EXPECT_EQ(kv_sn_entity_table_save(&t, root, w), 0u);
  // The write version is a setting outside this stream, so it is put back to 0 before anything
  // else is written.
  KvEntityWriteSetVersion(0);
  const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
  // Copied before the close, because start points into memory that belongs to the stream.
  std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  return bytes;
}

// Takes the bytes by value, so the stream gets a writable buffer that outlives it. A stop of 1
// ends the read at the first damaged entry and returns a failure; 0 skips such entries and goes
// on.
KtStatus Restored(std::vector<unsigned char> bytes, KtEntityTable *t, KtNat32 stop) {
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ);
  EXPECT_NE(r, nullptr);
  const KtStatus status = kv_sn_entity_table_restore(t, stop, r);
  // KI_FALSE, unlike the write streams: the memory belongs to the vector, which frees it.
  KiStreamClose(r, KI_FALSE);
  return status;
}

KtNat32 WordAt(const std::vector<unsigned char> &b, size_t at) {
  // Joins four bytes with the highest first: 80 00 00 05 gives 0x80000005. Each byte is widened
  // before its shift, as a byte of 0x80 or more shifted by 24 would not fit a signed int. The
  // caller makes sure that at + 3 is inside the vector.
  return KtNat32(b[at]) << 24 | KtNat32(b[at + 1]) << 16 | KtNat32(b[at + 2]) << 8 | b[at + 3];
}

// A lone path entry in a plain (unscrambled) stream: its word of data
// type 2 (type word, value), the string object, then the end word.
TEST_F(EntityTableTest, StreamFormWritesWordsThenPayloads) {
  ASSERT_EQ(kv_sn_entity_table_set_path(&table, 5, "d/e"), 0u);
  _KtStream *parent = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  _KtStream *s = parent ? KvStreamCreateInternal(nullptr, 0, parent) : nullptr;
  ASSERT_NE(s, nullptr);
  // Has to come before the save: the words are compared at fixed offsets below, which needs them
  // in plain form.
  ASSERT_EQ(KvStreamSetCryptoScheme(s, KI_FALSE), 0u);
  EXPECT_EQ(kv_sn_entity_table_save(&table, nullptr, s), 0u);
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(s));
  const std::vector<unsigned char> b(start, start + KvStreamLength(s));
  // The inner stream is closed before the parent it was created from; its bytes are already in b.
  KvStreamCloseInternal(s, KI_TRUE, parent);
  KiStreamClose(parent, KI_TRUE);
  // Guards the reads below, which touch bytes 0 to 11 and the last 8. With fewer than 8 bytes,
  // b.size() - 8 would wrap round to a huge offset.
  ASSERT_GE(b.size(), 16u);
  EXPECT_EQ(WordAt(b, 0), KI_DATA_OBJECT_NAT32);
  EXPECT_EQ(WordAt(b, 4), 5u | kPathBit);
  EXPECT_EQ(WordAt(b, 8), KI_DATA_OBJECT_STRING);
  EXPECT_EQ(WordAt(b, b.size() - 8), KI_DATA_OBJECT_NAT32);
  EXPECT_EQ(WordAt(b, b.size() - 4), 0u) << "the end word";
  // The string object has a header of its own, so the text is searched for and not expected at a
  // fixed offset.
  EXPECT_NE(std::string(b.begin(), b.end()).find("d/e"), std::string::npos);
}

TEST_F(EntityTableTest, StreamFormRoundTripsEntitiesAndPaths) {
  KtEntity d = Dir("d", root);
  KtEntity e = Dir("e", d);
  kv_sn_entity_table_set_entity(&table, 8, e);
  ASSERT_EQ(kv_sn_entity_table_set_path(&table, 5, "$Root/d/e"), 0u);
  // Root 1 writes every entity as its path: key 8 becomes "$Root/d/e" too.
  KtEntityTable back{};
  ASSERT_EQ(kv_sn_entity_table_init(&back), 0u);
  kv_sn_entity_table_set_entity(&table, 3, nullptr);  // an empty key
  // The cast makes a marker value out of 1; there is no entity at that address.
  EXPECT_EQ(Restored(Saved(table, reinterpret_cast<KtEntity>(uintptr_t{1})), &back, 1), 0u);
  EXPECT_EQ(PathOf(back, 8), "$Root/d/e") << "the entity's own path";
  EXPECT_EQ(PathOf(back, 5), "$Root/d/e");
  EXPECT_EQ(kv_sn_entity_table_get_path(&back, 3), nullptr) << "an empty key is not written";
  EXPECT_EQ(kv_sn_entity_table_get_entity(&back, 3), nullptr);
  // Only paths were read into back, so there are no entities to destroy with it. It is initialised
  // again below for the second read.
  kv_sn_entity_table_destroy(&back, 0, 0);

  // Without a root the entity itself goes into the stream. Key 0 has no
  // legacy form (its word would end the table): it is left out, and the
  // keys after it are still read.
  KtEntity kept = Dir("kept", nullptr);
  KtEntity zero = Dir("zero", nullptr);
  kv_sn_entity_table_set_entity(&table, 3, kept);
  kv_sn_entity_table_set_entity(&table, 0, zero);
  ASSERT_EQ(kv_sn_entity_table_init(&back), 0u);
  // With stop at 1, a damaged or misplaced entry would make this status a failure. The 0 therefore
  // also shows that leaving out key 0 did not upset the entries around it.
  EXPECT_EQ(Restored(Saved(table, nullptr), &back, 1), 0u);
  KtEntity read = kv_sn_entity_table_get_entity(&back, 3);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read, kept);
  EXPECT_EQ(Name(read), "kept");
  EXPECT_EQ(PathOf(back, 5), "$Root/d/e");
  EXPECT_EQ(kv_sn_entity_table_get_entity(&back, 0), nullptr);
  // The entities in back were created by the read and nothing else holds them, so they go with the
  // table.
  EXPECT_EQ(kv_sn_entity_table_destroy(&back, 0, 1), 0u);
  // Both keys are emptied before their entities are destroyed, so that TearDown does not meet
  // dangling pointers in the table.
  kv_sn_entity_table_set_entity(&table, 3, nullptr);
  kv_sn_entity_table_set_entity(&table, 0, nullptr);
  KiEntityDestroy(kept);
  KiEntityDestroy(zero);
}

// Key 6 with bit 31 and an empty path, then key 2's path: the damaged
// entry is skipped, or the first failure ends the read.
TEST_F(EntityTableTest, StreamFormReportsADamagedEntry) {
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  KtNat32 word = 6u | kPathBit;
  ASSERT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, w), 0u);
  // The empty string is still a complete string object. A reader that skips the entry has to
  // consume it to land on the word of key 2.
  ASSERT_EQ(kv_sn_string_encode("", w), 0u);
  word = 2u | kPathBit;
  ASSERT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, w), 0u);
  ASSERT_EQ(kv_sn_string_encode("p/q", w), 0u);
  word = 0;
  ASSERT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, w), 0u);
  const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
  const std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);

  // The status is 0 although an entry was dropped, so with stop at 0 a caller does not learn from
  // it that something was skipped.
  EXPECT_EQ(Restored(bytes, &table, 0), 0u);
  EXPECT_EQ(kv_sn_entity_table_get_path(&table, 6), nullptr);
  EXPECT_EQ(PathOf(table, 2), "p/q") << "the entry after the damaged one is read";

  // A new table is needed, because the first one already holds the path of key 2 and could not
  // show that the read stopped before it.
  KtEntityTable stopped{};
  ASSERT_EQ(kv_sn_entity_table_init(&stopped), 0u);
  EXPECT_TRUE(KI_FAILED(Restored(bytes, &stopped, 1)));
  EXPECT_EQ(kv_sn_entity_table_get_path(&stopped, 2), nullptr) << "nothing after the first failure";
  kv_sn_entity_table_destroy(&stopped, 0, 0);
}

// ---- the archive form ----

class EntityTableArchiveTest : public EntityTableTest {
 protected:
  void SetUp() override {
    EntityTableTest::SetUp();
    // Installed for the tests that read the XML form back.
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  void TearDown() override {
    // The form is an engine control that outlasts a test, so it is set back to binary while the
    // base fixture is still up.
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    EntityTableTest::TearDown();
  }
  static void SetForm(KtNat32 form) {
    KtData cell = kv_cell_enum(form);
    // A failed ASSERT returns from this helper only; the calling test goes on with its failure
    // recorded.
    ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &cell), 0u);
  }
  static std::string Write(const KtEntityTable &t, KtEntity root, bool text) {
    // The control and the source's own text flag both follow text, so that they agree.
    SetForm(text ? KI_KVA_ARCHIVE_FORM_TEXT : KI_KVA_ARCHIVE_FORM_BINARY);
    KcDataSource *source = KvKVACreateDataSourceMemory(text ? KI_TRUE : 0);
    EXPECT_NE(source, nullptr);
    if (!source) return {};
    KtEntityTableWrite w{&t, root};
    // The record only points at w, which in turn points at the caller's table. Both are locals
    // that last through the write, and neither is destroyed as an archive object.
    _KtKVAObject record{KI_TAG_SESMAN_ENTITY_TABLE, &w};
    EXPECT_EQ(KvKVAWrite(source, &record, 0), 0u);
    void *buffer = nullptr;
    const KtNat32 size = KvKVADataSourceMemoryGetBuffer(source, &buffer);
    // Copied before the source is released with its buffer. The explicit size keeps zero bytes,
    // which the binary form may contain.
    std::string bytes(static_cast<const char *>(buffer), size);
    KvKVADataSourceRelease(source);
    return bytes;
  }
  // The table an archive holds, or null (the caller destroys and frees it).
  static KtEntityTable *Read(const std::string &bytes, bool text, KtStatus *status = nullptr) {
    KcDataSource *source = KvKVACreateDataSourceMemory(text ? KI_TRUE : 0);
    // The source is given an engine allocation and not the string's memory; Read does not free it
    // after handing it over. An empty archive still asks for one byte.
    auto *copy = static_cast<unsigned char *>(KiAllocate(bytes.size() ? bytes.size() : 1));
    if (!source || !copy) return nullptr;
    std::memcpy(copy, bytes.data(), bytes.size());
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(bytes.size())), 0u);
    _KtKVAObject result{KI_KVA_TAG_NONE, nullptr};
    const KtStatus read = KvKVARead(source, &result);
    if (status) *status = read;
    void *read_table = nullptr;
    // The table may arrive inside a root element or as the result itself. From a root, the child
    // is detached and only its wrapper is freed, so the table object survives the destruction of
    // the root below.
    if (!KI_FAILED(read) && result.tag == KI_KVA_TAG_ROOT) {
      auto *root = static_cast<KcRootElement *>(result.object);
      KtKVAChild *child = root->ExtractNextChild();
      if (child && child->tag == KI_TAG_SESMAN_ENTITY_TABLE) read_table = child->object;
      KiDeallocate(child);
    } else if (!KI_FAILED(read) && result.tag == KI_TAG_SESMAN_ENTITY_TABLE) {
      read_table = result.object;
      // Cleared so that destroying the result does not take the table along.
      result.object = nullptr;
    }
    KiKVAObjectDestroy(&result);
    KvKVADataSourceRelease(source);
    if (!read_table) return nullptr;
    auto *t = static_cast<KtEntityTable *>(KiAllocate(sizeof(KtEntityTable)));
    EXPECT_NE(t, nullptr);
    // The table is moved into an allocation of its own, which lets Read answer null when there is
    // no table.
    if (t) *t = kv_sn_entity_table_take_read(read_table);
    return t;
  }
  // Accepts null, so a test can pass on whatever Read returned.
  static void Free(KtEntityTable *t) {
    if (!t) return;
    kv_sn_entity_table_destroy(t, 1, 1);
    KiDeallocate(t);
  }
};

TEST_F(EntityTableArchiveTest, TablesRoundTripInBothForms) {
  KtEntity d = Dir("d", root);
  KtEntity e = Dir("e", d);
  KtEntity own = Dir("own", nullptr);
  kv_sn_entity_table_set_entity(&table, 3, own);
  ASSERT_EQ(kv_sn_entity_table_set_path(&table, 5, "$Root/d/e"), 0u);
  for (bool text : {false, true}) {
    const std::string bytes = Write(table, nullptr, text);
    if (text) {
      EXPECT_NE(bytes.find("EntityTableEntry"), std::string::npos);
      // mkstemp replaces the six X characters in place, so it needs a writable buffer, and path
      // stays valid only as long as this string.
      std::string path_in_temp = velum_test::TempName("velum-table-XXXXXX");
      char *path = path_in_temp.data();
      const int fd = mkstemp(path);
      ASSERT_GE(fd, 0);
      // The FILE takes over the descriptor, so fclose closes both.
      FILE *f = fdopen(fd, "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      // xmllint is optional: where it cannot be run, this check is left out and the test goes on.
      if (std::system("xmllint --version >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("xmllint --noout " + std::string(path)).c_str()), 0) << bytes;
      }
      std::remove(path);
    }
    KtEntityTable *back = Read(bytes, text);
    ASSERT_NE(back, nullptr) << text;
    KtEntity read = kv_sn_entity_table_get_entity(back, 3);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read, own);
    EXPECT_EQ(Name(read), "own");
    EXPECT_EQ(PathOf(*back, 5), "$Root/d/e");
    Free(back);
  }
  // Root 1: the entity under key 3 is written as its path.
  kv_sn_entity_table_set_entity(&table, 3, e);
  KtEntityTable *back = Read(Write(table, reinterpret_cast<KtEntity>(uintptr_t{1}), false), false);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(PathOf(*back, 3), "$Root/d/e");
  Free(back);
  kv_sn_entity_table_set_entity(&table, 3, nullptr);
  KiEntityDestroy(own);
}

// Key 5 with bit 31 and an empty path: the entry fails, and the table
// element with it (destroyed, nothing handed on).
TEST_F(EntityTableArchiveTest, AnEmptyPathEntryFails) {
  ASSERT_EQ(kv_sn_entity_table_set_path(&table, 5, "$Root/d/e"), 0u);
  // Written as XML so that the damage can be done by editing text.
  std::string xml = Write(table, nullptr, true);
  const std::string path_attr = "path=\"$Root/d/e\"";
  const size_t at = xml.find(path_attr);
  ASSERT_NE(at, std::string::npos) << xml;
  // The attribute stays and only its value is emptied, so the read meets an empty path and not a
  // missing one.
  xml.replace(at, path_attr.size(), "path=\"\"");
  // Starts as success, so the check below passes only if Read stored a failure.
  KtStatus status = 0;
  KtEntityTable *back = Read(xml, true, &status);
  EXPECT_EQ(back, nullptr) << "the table goes with its failed entry";
  EXPECT_TRUE(KI_FAILED(status));
  Free(back);
}

}  // namespace
}  // namespace velum_test
