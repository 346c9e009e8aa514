// Entity trees in legacy object streams: a tree with a linked handle
// written for every engine version the write table knows and read back
// entity by entity, the item layout of the revision written (the reserved
// string, the type data inline or as its own object, the flag bit stored
// inverted up to revision 19) shown in the encoded words, and the peek
// that reads only the first header.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "entity_files_fixture.h"
#include "ki/data_object.h"
#include "ki/entity_disk.h"
#include "ki/io_manager.h"
#include "ki/stream.h"

namespace velum_test {
namespace {

class EntityStreamsTest : public EntityFilesTest {
 protected:
  void TearDown() override {
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    EntityFilesTest::TearDown();
  }
  // The big-endian words kv_sn_entity_encode gives the entity at the
  // revision of the engine version, in a plain (unscrambled) stream.
  static std::vector<KtNat32> EncodedWords(KtEntity e, KtNat32 version) {
    return PlainWords([e](_KtStream *s) { return kv_sn_entity_encode(e, s); }, version);
  }
};

TEST_F(EntityStreamsTest, TreesRoundTripForEveryLegacyVersion) {
  KtEntity top = MakeTree();
  const std::string shape = Shape(top);
  for (KtNat32 version : {0x5000100u, 0x5061100u, 0x6050100u, 0x6062100u, 0x7000100u, 0x7010100u, 0x7030000u}) {
    KtEntity back = ThroughFile(top, version);
    ASSERT_NE(back, nullptr) << std::hex << version;
    EXPECT_EQ(Shape(back), shape) << std::hex << version;
    const std::vector<KtEntity> kids = Children(back);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_TRUE(kv_sn_entities_are_linked(Children(kids[0])[0], Children(kids[1])[0])) << "one item, two handles";
    EXPECT_EQ(std::string(kids[2]->name), std::string(5000, 'n'));
    Discard(back);
  }
  EXPECT_EQ(Shape(top), shape);
  Discard(top);
}

// A directory "d" without children, item id 7, flags with the significant
// bit (0x20000) and the modified bit (never written), owner 0x400001.
TEST_F(EntityStreamsTest, ItemLayoutFollowsTheRevision) {
  KtEntity d = Dir("d", nullptr);
  d->item->id = 7;
  d->item->owner = 0x400001u;
  const KtNat32 flags = KI_ENTITY_SIGNIFICANT | KI_ENTITY_USER_READ;
  d->item->flags = flags | KI_ENTITY_MODIFIED;
  const KtNat32 ref = KI_DATA_OBJECT_BY_REFERENCE, text = KI_DATA_OBJECT_STRING, word = KI_DATA_OBJECT_NAT32;
  // Compared as byte strings: the ten bytes of "directory" and its zero
  // leave the words after them off the four-byte grid.
  auto bytes_of = [](const std::vector<KtNat32> &w) {
    std::string b;
    for (KtNat32 x : w)
      for (int k = 3; k >= 0; --k) b += char((x >> (8 * k)) & 0xFF);
    return b;
  };
  auto be = [](std::initializer_list<KtNat32> w) {
    std::string b;
    for (KtNat32 x : w)
      for (int k = 3; k >= 0; --k) b += char((x >> (8 * k)) & 0xFF);
    return b;
  };
  // A string is its type word, its body's length, its own length with the
  // zero, and its bytes; a null string has length 0.
  const std::string class_name = be({text, 14, 10}) + std::string("directory", 10);
  const std::string reserved = be({text, 4, 0});
  // The directory's type data: its count of children (none).
  const std::string count = be({word, 0});
  auto tail = [&](KtNat32 stored_flags) {
    return class_name + be({word, 7, word, stored_flags, word, 0x400001u});
  };
  // Revision 12 (0x6050100): the reserved string (null), then the
  // directory's own words directly: its count of children.
  const std::string r12 = bytes_of(EncodedWords(d, 0x6050100u));
  EXPECT_NE(r12.find(tail(flags ^ KI_ENTITY_SIGNIFICANT) + reserved + count), std::string::npos)
      << "significant bit inverted, reserved string, inline type data";
  // Revision 19 (0x7000100): still inverted; the type data is an object
  // of its own with its length, the count leading it (the child mask
  // follows).
  const std::string type_data = be({KI_OBJECT_SESMAN_TYPE_DATA});
  auto object_count = [&](const std::string &r, KtNat32 stored_flags) {
    const std::string head = tail(stored_flags) + reserved + type_data;
    const size_t at = r.find(head);
    return at == std::string::npos ? std::string() : r.substr(at + head.size() + 4, count.size());
  };
  const std::string r19 = bytes_of(EncodedWords(d, 0x7000100u));
  EXPECT_EQ(object_count(r19, flags ^ KI_ENTITY_SIGNIFICANT), count);
  // Revision 21 (0x7010100): the flags as they are.
  const std::string r21 = bytes_of(EncodedWords(d, 0x7010100u));
  EXPECT_EQ(object_count(r21, flags), count);
  // Revision 9 (0x5061100): no reserved string.
  const std::string r9 = bytes_of(EncodedWords(d, 0x5061100u));
  EXPECT_NE(r9.find(tail(flags ^ KI_ENTITY_SIGNIFICANT) + count), std::string::npos);
  // Every form starts as a by-reference entity object.
  ASSERT_GE(r12.size(), 4u);
  EXPECT_EQ(r12.substr(0, 4), be({KI_OBJECT_SESMAN_ENTITY | ref}));
  // And each reads back with the bit and the other flags as they were.
  for (KtNat32 version : {0x6050100u, 0x7000100u, 0x7010100u}) {
    KtEntity back = ThroughFile(d, version);
    ASSERT_NE(back, nullptr) << std::hex << version;
    EXPECT_EQ(back->item->flags, flags) << std::hex << version;
    EXPECT_EQ(back->item->id, 7u);
    Discard(back);
  }
  Discard(d);
}

TEST_F(EntityStreamsTest, TypesMissingFromAnOldRevisionAreRefused) {
  KtEntityClassRecord *c = kv_sn_entity_type_get_class(KI_ENTITY_TYPE_VIEW_CONFIG);  // from revision 23 on
  ASSERT_NE(c, nullptr);
  KtEntity e = kv_sn_entity_create("config", c, nullptr);
  ASSERT_NE(e, nullptr);
  KtStatus written = 0;
  EXPECT_EQ(ThroughFile(e, 0x6050100u, &written), nullptr);
  EXPECT_TRUE(KI_FAILED(written));
  EXPECT_EQ(kv_sn_entity_write_revision(), 0u) << "the revision is cleared after a refused write";
  Discard(e);
}

TEST_F(EntityStreamsTest, PeekReadsOnlyTheFirstHeader) {
  KtEntity top = MakeTree();
  for (KtNat32 version : {0x7030000u, KI_IOMGR_DEFAULT_WRITE_VERSION}) {
    SetWriteVersion(version);
    FILE *file = std::tmpfile();
    ASSERT_FALSE(KI_FAILED(KiEntityWrite(top, file, nullptr, 0)));
    std::rewind(file);
    KtEntity peeked = nullptr;
    EXPECT_EQ(kv_sn_entity_peek(file, &peeked), KtStatus(KI_STATUS_WARNING)) << std::hex << version;
    ASSERT_NE(peeked, nullptr);
    EXPECT_STREQ(peeked->name, "top");
    ASSERT_NE(peeked->item, nullptr);
    EXPECT_EQ(peeked->item->data, nullptr) << "no children read";
    EXPECT_EQ(kv_sn_entity_get_type(peeked, nullptr), KtNat32(KI_ENTITY_TYPE_DIRECTORY));
    Discard(peeked);
    std::fclose(file);
  }
  // Nothing to peek at.
  FILE *empty = std::tmpfile();
  KtEntity none = top;
  EXPECT_EQ(kv_sn_entity_peek(empty, &none), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(none, nullptr);
  std::fclose(empty);
  Discard(top);
}

// One entity written three times into a stream: the later ones are back
// references to the first. A table may name it again (the plain decode
// gives the first entity back), but a child's place refuses it, since a
// second place would put the entity in two lists.
TEST_F(EntityStreamsTest, ABackReferenceTakesNoSecondPlace) {
  KtEntity c = Dir("c", nullptr);
  std::string bytes = PlainBytes(
      [c](_KtStream *s) { return kv_sn_entity_encode(c, s) | kv_sn_entity_encode(c, s) | kv_sn_entity_encode(c, s); },
      KI_IOMGR_DEFAULT_WRITE_VERSION);
  std::string top;
  if (_KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE)) {
    top.assign(static_cast<const char *>(KvStreamMemoryStart(w)), KvStreamLength(w));
    KiStreamClose(w, KI_TRUE);
  }
  _KtStream *parent = KiStreamOpenMemory(top.data(), KtNat32(top.size()), KI_STREAM_READ);
  _KtStream *s = parent ? KvStreamCreateInternal(bytes.data(), KtNat32(bytes.size()), parent) : nullptr;
  ASSERT_NE(s, nullptr);
  KvStreamSetCryptoScheme(s, KI_FALSE);
  KtEntity first = nullptr, placed = c, named = nullptr;
  EXPECT_EQ(kv_sn_entity_decode_child(&first, s), 0u);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "c");
  EXPECT_EQ(kv_sn_entity_decode_child(&placed, s), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(placed, nullptr);
  EXPECT_EQ(kv_sn_entity_decode(&named, s), 0u);
  EXPECT_EQ(named, first);
  KvStreamCloseInternal(s, KI_FALSE, parent);
  KiStreamClose(parent, KI_FALSE);
  Discard(first);
  Discard(c);
}

}  // namespace
}  // namespace velum_test
