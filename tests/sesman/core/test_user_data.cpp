// Entity user data: the change and lookup rules of a list as one table,
// names listed cut to 31 characters, lookups inherited from ancestors, the
// mark held inverted, deep copies, and lists through binary and XML
// archives (xmllint reads the XML) and legacy streams of both layouts,
// with damaged input refused cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/entity_user_data.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/data_object.h"
#include "ki/memory.h"
#include "ki/stream.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/userdata/user_data.h"
#include "sesman_fixture.h"
#include "support/image_support.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

// The key argument of the user data calls is either a name or one of the numeric keys; this gives
// a numeric key its pointer form, so one table can mix both kinds.
const void *Key(KtNat32 k) { return KI_USER_DATA_KEY(k); }

class UserDataTest : public SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    // The base fixture must be set up before the session manager starts. A fatal failure here
    // makes the test framework skip the test body.
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
  }
  // With a parent the new directory is placed under it, so a test that builds a tree discards only
  // its topmost entity.
  static KtEntity Dir(const char *name, KtEntity parent) {
    KtEntity d = KiEntityCreateDirectory(name, 0);
    EXPECT_NE(d, nullptr);
    if (parent) {
      EXPECT_EQ(kv_sn_entity_place(parent, d), 0u);
    }
    return d;
  }
  // By default this counts all entries, empty ones included; with KI_USER_DATA_NAMED it counts
  // only those in use. After a size of 3 is set and "b" stored, the two answers are 3 and 1. An
  // entity without a list answers 0 with a success status rather than failing.
  static KtNat32 Size(KtEntity e, KtNat32 key = KI_USER_DATA_SIZE) {
    KtData v{};
    EXPECT_EQ(KiEntityGetUserData(e, Key(key), 0, &v), 0u);
    EXPECT_EQ(v.type, KtNat32(KI_TYPE_NAT32));
    return v.value.n32;
  }
  // The names are copied into strings of the test's own, so a result stays valid whatever later
  // calls do to the array. Nothing here frees that array.
  static std::vector<std::string> Names(KtEntity e, KtNat32 flags) {
    KtData v{};
    EXPECT_EQ(KiEntityGetUserData(e, Key(KI_USER_DATA_NAMES), flags, &v), 0u);
    EXPECT_EQ(v.type, KtNat32(KI_TYPE_GENERIC_PTR_ARRAY));
    std::vector<std::string> out;
    for (KtNat32 k = 0; k < v.value.array.count; ++k) out.push_back(static_cast<char **>(v.value.array.data)[k]);
    return out;
  }
  // The stored flag word of the entry of that name on the entity's own item.
  static KtNat32 StoredFlags(KtEntity e, const char *name) {
    const auto *block = static_cast<const KvSnUserDataEntry *>(e->item->user_data);
    // Entry 0 is a header whose value holds the number of entries, so the entries themselves run
    // from 1 up to and including that number. A null block skips the loop, and an empty entry has
    // no name to compare.
    for (KtNat32 k = 1; block && k <= block->value.value.n32; ++k)
      if (block[k].name && std::strcmp(block[k].name, name) == 0) return block[k].flags;
    // 0 is also a valid flag word, as ExpectTree shows for "text", so the recorded failure and not
    // the returned value tells that the entry is absent.
    ADD_FAILURE() << "no entry " << name;
    return 0;
  }
  // Null is accepted, so a test whose read gave no entity can still run on through its clean-up.
  static void Discard(KtEntity e) {
    if (e) kv_sn_entity_discard(e);
  }
};

// One entity goes through all the steps, and each row starts from the state the row before it
// left. Rows can't be reordered or removed without working out the counts of the later ones again.
TEST_F(UserDataTest, ChangesFollowTheListRules) {
  KtEntity e = Dir("e", nullptr);
  KtData one = kv_cell_nat32(1), two = kv_cell_nat32(2), three = kv_cell_nat32(3), zero = kv_cell_nat32(0);
  KtData text = kv_cell_string("t");
  constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;
  // A null value asks for deletion. The size and named fields are the counts expected after the
  // step, also when the step is refused.
  struct Step {
    const void *key;
    KtData *value;
    KtStatus status;
    KtNat32 size, named;
  } const steps[] = {
      {Key(KI_USER_DATA_NAMES), &one, kBad, 0, 0},  // names are only listed
      {Key(KI_USER_DATA_SIZE), &zero, kBad, 0, 0},  // no list: a size of 0 is refused
      {Key(KI_USER_DATA_SIZE), &text, kBad, 0, 0},  // and so is a size of another type
      {"a", &one, 0, 1, 1},
      {"a", &two, 0, 1, 1},       // the same name keeps one entry, with the second value
      {"a", nullptr, 0, 0, 0},    // no value deletes it, and the list with it
      {"a", nullptr, kBad, 0, 0}, // deleting it again
      {Key(KI_USER_DATA_SIZE), &three, 0, 3, 0},
      {"b", &one, 0, 3, 1},       // the first empty entry takes it; the size stays
      {Key(KI_USER_DATA_NAMED), &two, kBad, 3, 1},  // no shrinking
      {Key(KI_USER_DATA_SIZE), &text, kBad, 3, 1},
      {Key(KI_USER_DATA_NAMED), &three, 0, 3, 1},   // the same size changes nothing
      {"c", &two, 0, 3, 2},
      {"d", &two, 0, 3, 3},
      {"e", &two, 0, 4, 4},       // a full list grows by one
      {"b", nullptr, 0, 3, 3},    // the rest move up
      {Key(KI_USER_DATA_SIZE), &zero, 0, 0, 0},     // 0 deletes every entry
  };
  for (size_t k = 0; k < sizeof steps / sizeof steps[0]; ++k) {
    const Step &s = steps[k];
    EXPECT_EQ(KiEntitySetUserData(e, s.key, 0, s.value), s.status) << "step " << k;
    // Checking both counts after a refused step too shows that the refusal left the list as it
    // was: asking for 2 entries when there are 3 fails, and the answers are still 3 and 1.
    EXPECT_EQ(Size(e), s.size) << "step " << k;
    EXPECT_EQ(Size(e, KI_USER_DATA_NAMED), s.named) << "step " << k;
  }
  // A size of 0 must remove the block itself, header included, not just empty its entries.
  EXPECT_EQ(e->item->user_data, nullptr);
  EXPECT_EQ(KiEntitySetUserData(e, nullptr, 0, nullptr), kBad) << "key and value both null";
  // The list was deleted above, so this set has to build a new one from nothing.
  ASSERT_EQ(KiEntitySetUserData(e, "a", 0, &two), 0u);
  KtData v{};
  EXPECT_EQ(KiEntityGetUserData(e, "a", 0, &v), 0u);
  EXPECT_EQ(v.value.n32, 2u);
  // A lookup that finds nothing gives KI_STATUS_FAIL, whereas deleting a name that isn't there
  // gives KI_STATUS_BAD_ARGUMENT in the table above.
  EXPECT_EQ(KiEntityGetUserData(e, "missing", 0, &v), KtStatus(KI_STATUS_FAIL));
  KiEntityDestroy(e);  // the list goes with the item (the leak checker watches)
}

TEST_F(UserDataTest, TextsAreCopiedAndListedNamesCut) {
  KtEntity e = Dir("e", nullptr);
  char text[] = "before";
  KtData cell = kv_cell_string(text);
  ASSERT_EQ(KiEntitySetUserData(e, "text", 0, &cell), 0u);
  // Both texts have six characters and a terminator, so the new one fits the array exactly. Had
  // the list kept the caller's pointer, the lookup below would give "after!".
  std::strcpy(text, "after!");
  KtData v{};
  ASSERT_EQ(KiEntityGetUserData(e, "text", 0, &v), 0u);
  EXPECT_EQ(v.type, KtNat32(KI_TYPE_STRING));
  EXPECT_STREQ(v.value.str, "before");
  const std::string longest(40, 'x');
  KtData n = kv_cell_nat32(7);
  // The name has 40 characters. The cut to 31 applies to the listing only, so a caller can't take
  // a listed name and count on finding a long entry with it.
  ASSERT_EQ(KiEntitySetUserData(e, longest.c_str(), 0, &n), 0u);
  EXPECT_EQ(Names(e, 0), (std::vector<std::string>{"text", std::string(31, 'x')}));
  ASSERT_EQ(KiEntityGetUserData(e, longest.c_str(), 0, &v), 0u) << "the entry keeps its whole name";
  // Enough names for several blocks of the table: the early ones stay put.
  for (int k = 0; k < 100; ++k) ASSERT_EQ(KiEntitySetUserData(e, ("n" + std::to_string(k)).c_str(), 0, &n), 0u);
  const std::vector<std::string> names = Names(e, 0);
  // The two entries from before and the hundred new ones make 102. Names are listed in the order
  // they were added, so "n99" stands at index 2 + 99 = 101.
  ASSERT_EQ(names.size(), 102u);
  EXPECT_EQ(names[0], "text");
  EXPECT_EQ(names[101], "n99");
  Discard(e);
}

// The tree has three levels with a gap in the middle, so a lookup from the leaf has to pass an
// entity without a list before it reaches the entries of top.
TEST_F(UserDataTest, InheritedLookupsClimbToAncestors) {
  KtEntity top = Dir("top", nullptr);
  KtEntity middle = Dir("middle", top);  // holds no user data at all
  KtEntity leaf = Dir("leaf", middle);
  KtData shared = kv_cell_nat32(1), secret = kv_cell_nat32(2), own = kv_cell_nat32(3);
  ASSERT_EQ(KiEntitySetUserData(top, "shared", KI_USER_DATA_INHERIT, &shared), 0u);
  ASSERT_EQ(KiEntitySetUserData(top, "secret", 0, &secret), 0u);
  ASSERT_EQ(KiEntitySetUserData(leaf, "own", 0, &own), 0u);
  struct Case {
    const char *name;
    KtNat32 flags;
    KtStatus status;
    KtNat32 value;
  } const cases[] = {
      {"shared", KI_USER_DATA_INHERIT, 0, 1},
      {"shared", 0, KI_STATUS_FAIL, 0},               // without the inherit flag only the own list
      {"secret", KI_USER_DATA_INHERIT, KI_STATUS_FAIL, 0},  // not stored with flag 0x1
      {"own", KI_USER_DATA_INHERIT, 0, 3},             // the own list needs no flag 0x1
  };
  for (const Case &c : cases) {
    KtData v{};
    // The lookup flag and the flag stored with the entry must both allow inheritance: "shared"
    // fails without the first, "secret" without the second.
    EXPECT_EQ(KiEntityGetUserData(leaf, c.name, c.flags, &v), c.status) << c.name << c.flags;
    if (c.status == 0) {
      EXPECT_EQ(v.value.n32, c.value) << c.name;
    }
  }
  EXPECT_EQ(Names(leaf, 0), (std::vector<std::string>{"own"}));
  EXPECT_EQ(Names(leaf, KI_USER_DATA_INHERIT), (std::vector<std::string>{"own", "shared"}))
      << "an ancestor without user data keeps the names found below it";
  // A nearer entry of the same name hides the farther one, listed once.
  KtData near = kv_cell_nat32(9);
  // This gives middle its first list. The climb ends at the nearest match, so the leaf now gets 9
  // from middle and no longer 1 from top.
  ASSERT_EQ(KiEntitySetUserData(middle, "shared", KI_USER_DATA_INHERIT, &near), 0u);
  KtData v{};
  ASSERT_EQ(KiEntityGetUserData(leaf, "shared", KI_USER_DATA_INHERIT, &v), 0u);
  EXPECT_EQ(v.value.n32, 9u);
  EXPECT_EQ(Names(leaf, KI_USER_DATA_INHERIT), (std::vector<std::string>{"own", "shared"}));
  Discard(top);
}

// The entity call flips the mark bit before storing: a request with only the inherit flag is
// stored with both bits, and a request with both is stored with the inherit bit alone. Code that
// reads the stored word directly has to allow for this.
TEST_F(UserDataTest, TheMarkIsHeldInverted) {
  KtEntity top = Dir("top", nullptr);
  KtEntity leaf = Dir("leaf", top);
  KtData v = kv_cell_nat32(1);
  ASSERT_EQ(KiEntitySetUserData(top, "plain", KI_USER_DATA_INHERIT, &v), 0u);
  ASSERT_EQ(KiEntitySetUserData(top, "marked", KI_USER_DATA_INHERIT | KI_USER_DATA_MARKED, &v), 0u);
  EXPECT_EQ(StoredFlags(top, "plain"), KI_USER_DATA_INHERIT | KI_USER_DATA_MARKED);
  EXPECT_EQ(StoredFlags(top, "marked"), KI_USER_DATA_INHERIT);
  // An inherited listing takes the ancestors' entries whose mark matches the request.
  EXPECT_EQ(Names(leaf, KI_USER_DATA_INHERIT), (std::vector<std::string>{"plain"}));
  // Leaf has no entries of its own, so both listings show the ancestor's entries alone. Asking for
  // marked ones replaces the plain ones rather than adding to them.
  EXPECT_EQ(Names(leaf, KI_USER_DATA_INHERIT | KI_USER_DATA_MARKED), (std::vector<std::string>{"marked"}));
  Discard(top);
}

// This test works on a bare list without an entity. The list is just a pointer that starts as
// null, and the first set makes the block, so the test must destroy both the list and its copy.
TEST_F(UserDataTest, CopiesAreDeep) {
  void *list = nullptr;
  KtData text = kv_cell_string("kept"), n = kv_cell_nat32(5);
  ASSERT_EQ(kv_sn_user_data_set_value(&list, "t", 0x5, &text), 0u);
  // The same cell is used twice, holding 3 for the size here and 5 for the entry "n" on the next
  // line. With "t" and "n" stored, one of the three entries stays empty.
  ASSERT_EQ(kv_sn_user_data_set_value(&list, Key(KI_USER_DATA_SIZE), 0, &(n = kv_cell_nat32(3))), 0u);
  ASSERT_EQ(kv_sn_user_data_set_value(&list, "n", 0, &(n = kv_cell_nat32(5))), 0u);
  void *copy = nullptr;
  ASSERT_EQ(kv_sn_user_data_copy(list, &copy), 0u);
  KtData v{};
  ASSERT_EQ(kv_sn_user_data_get_value(list, "t", 0, &v), 0u);
  const char *original = v.value.str;
  // The source goes before the copy is read, so a copy that shared its text would now point to
  // freed memory. The saved pointer is only compared afterwards, never followed.
  kv_sn_user_data_destroy(list);
  ASSERT_EQ(kv_sn_user_data_get_value(copy, "t", 0, &v), 0u);
  EXPECT_NE(v.value.str, original);
  EXPECT_STREQ(v.value.str, "kept");
  ASSERT_EQ(kv_sn_user_data_get_value(copy, Key(KI_USER_DATA_SIZE), 0, &v), 0u);
  EXPECT_EQ(v.value.n32, 3u) << "empty entries are copied too";
  ASSERT_EQ(kv_sn_user_data_get_value(copy, "n", 0, &v), 0u);
  EXPECT_EQ(v.value.n32, 5u);
  kv_sn_user_data_destroy(copy);
}

// ---- legacy streams ----

std::vector<unsigned char> Encoded(const void *list, KtNat32 version) {
  // With no buffer given the stream makes its own memory and grows it as needed.
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  EXPECT_NE(w, nullptr);
  EXPECT_EQ(kv_sn_user_data_encode(list, w, version), 0u);
  const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
  std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  // Closing with KI_TRUE releases the stream's memory, and start points into it, so the bytes have
  // to be copied out first.
  KiStreamClose(w, KI_TRUE);
  return bytes;
}

// The bytes are taken by value: the stream reads straight from this vector, which must live until
// the stream is closed. The status is returned unchecked, because some callers expect a failure.
KtStatus Decoded(std::vector<unsigned char> bytes, KtNat32 version, void **list) {
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ);
  EXPECT_NE(r, nullptr);
  const KtStatus status = kv_sn_user_data_decode(list, r, version);
  // An empty slice hands no buffer: the stream then made its own, ours to free.
  KiStreamClose(r, bytes.empty() ? KI_TRUE : KI_FALSE);
  return status;
}

TEST_F(UserDataTest, StreamsKeepFlagsFromVersion21) {
  void *list = nullptr;
  const std::string long_text(100000, 'q');  // far past any fixed buffer
  KtData text = kv_cell_string(long_text.c_str()), d = kv_cell_double(2.5), size = kv_cell_nat32(3);
  ASSERT_EQ(kv_sn_user_data_set_value(&list, "text", KI_USER_DATA_INHERIT, &text), 0u);
  ASSERT_EQ(kv_sn_user_data_set_value(&list, "d", 0, &d), 0u);
  ASSERT_EQ(kv_sn_user_data_set_value(&list, Key(KI_USER_DATA_SIZE), 0, &size), 0u);  // one empty entry
  _KtStream *old = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  EXPECT_EQ(kv_sn_user_data_encode(list, old, 14), KI_STATUS_BAD_ARGUMENT) << "no user data before version 15";
  KiStreamClose(old, KI_TRUE);
  // Version 20 is the last without flags, 21 the first with them, and 23 a later one. Each stream
  // is decoded with the version it was encoded for, as the bytes don't tell the layout to this
  // call.
  for (KtNat32 version : {20u, 21u, 23u}) {
    void *back = nullptr;
    ASSERT_EQ(Decoded(Encoded(list, version), version, &back), 0u) << version;
    KtData v{};
    ASSERT_EQ(kv_sn_user_data_get_value(back, "text", 0, &v), 0u);
    EXPECT_EQ(std::string(v.value.str), long_text);
    ASSERT_EQ(kv_sn_user_data_get_value(back, "d", 0, &v), 0u);
    EXPECT_EQ(v.value.f64, 2.5);
    ASSERT_EQ(kv_sn_user_data_get_value(back, Key(KI_USER_DATA_SIZE), 0, &v), 0u);
    EXPECT_EQ(v.value.n32, 3u);
    const auto *block = static_cast<const KvSnUserDataEntry *>(back);
    // Index 1 is "text", the first entry after the header. A version 20 stream gives no flags, so
    // the entry gets the word of a plain one: not inheritable, and the inverted mark bit set. From
    // version 21 the word passed to kv_sn_user_data_set_value comes back as it was, without the
    // flip of KiEntitySetUserData.
    EXPECT_EQ(block[1].flags, version >= 21 ? KI_USER_DATA_INHERIT : KI_USER_DATA_MARKED) << version;
    kv_sn_user_data_destroy(back);
  }
  // The public pair takes the version from the stream (the current one here).
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  ASSERT_EQ(kv_sn_user_data_save(list, w), 0u);
  const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
  std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ);
  void *back = nullptr;
  EXPECT_EQ(kv_sn_user_data_restore(&back, r), 0u);
  // The buffer belongs to the vector here, so the stream must not free it.
  KiStreamClose(r, KI_FALSE);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(static_cast<const KvSnUserDataEntry *>(back)[1].flags, KI_USER_DATA_INHERIT);
  kv_sn_user_data_destroy(back);
  kv_sn_user_data_destroy(list);
}

TEST_F(UserDataTest, DamagedStreamsLeaveNoList) {
  void *list = nullptr;
  KtData text = kv_cell_string("some text"), n = kv_cell_nat32(4);
  ASSERT_EQ(kv_sn_user_data_set_value(&list, "a", 0, &text), 0u);
  ASSERT_EQ(kv_sn_user_data_set_value(&list, "b", 0, &n), 0u);
  const std::vector<unsigned char> bytes = Encoded(list, 23);
  kv_sn_user_data_destroy(list);
  // Each proper prefix is tried, from no bytes at all to all but the last one, so the cut falls
  // inside every field of the stream once.
  for (size_t k = 0; k < bytes.size(); ++k) {
    // The pointer starts as a value that is neither null nor a real list, so finding null
    // afterwards proves that the failed decode wrote it.
    void *back = reinterpret_cast<void *>(uintptr_t(1));
    EXPECT_TRUE(KI_FAILED(Decoded(std::vector<unsigned char>(bytes.begin(), bytes.begin() + k), 23, &back))) << k;
    EXPECT_EQ(back, nullptr) << k;
  }
  // A count no stream holds fails when the entries run out, without a huge block.
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  // The stream is built by hand: this count, then one complete entry of a name, a value and a
  // closing 32-bit word, for which the same variable serves. Decoding must get through that entry
  // and fail at the second.
  KtNat32 count = 0xFFFFFFFFu;
  ASSERT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &count, w), 0u);
  ASSERT_EQ(kv_sn_string_encode("only", w), 0u);
  KtData cell = kv_cell_nat32(1);
  ASSERT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_DATA, &cell, w), 0u);
  ASSERT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &count, w), 0u);
  const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
  std::vector<unsigned char> huge(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  void *back = nullptr;
  EXPECT_TRUE(KI_FAILED(Decoded(huge, 23, &back)));
  EXPECT_EQ(back, nullptr);
}

// ---- archives ----

class UserDataFilesTest : public UserDataTest {
 protected:
  // The form is a global control. The binary test doesn't call this and depends on the form in
  // force after SetUp.
  static void SetForm(KtNat32 form) {
    KtData cell = kv_cell_enum(form);
    ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &cell), 0u);
  }
  // An XML archive read through the archive module's reader.
  static KtEntity ReadXml(const std::string &xml) {
    std::string path_in_temp = velum_test::TempName("velum-user-data-XXXXXX");
    // mkstemp writes the final name over the pattern, so it needs the string's own writable
    // buffer.
    char *path = path_in_temp.data();
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, xml.data(), xml.size()), ssize_t(xml.size()));
    close(fd);
    EXPECT_EQ(VelumXmlParserInstall(), 0u);
    KcDataSource *source = KvKVACreateDataSourceFileName(path, 1);
    EXPECT_NE(source, nullptr);
    _KtKVAObject result{KI_KVA_TAG_NONE, nullptr};
    KvKVARead(source, &result);
    KtEntity back = nullptr;
    // The reader may hand back a root element that contains the entity or the entity itself. Only
    // the first child of a root is looked at, and a result of any other kind gives null.
    if (result.tag == KI_KVA_TAG_ROOT) {
      auto *root = static_cast<KcRootElement *>(result.object);
      KtKVAChild *child = root->ExtractNextChild();
      if (child && child->tag == KI_TAG_SESMAN_ENTITY) back = static_cast<KtEntity>(child->object);
      // Only the child record is freed; the entity it carried has already been taken over in back.
      KiDeallocate(child);
    } else if (result.tag == KI_TAG_SESMAN_ENTITY) {
      back = static_cast<KtEntity>(result.object);
      // Ownership passes to the caller. Without clearing the object, the destroy call below would
      // take the returned entity with it.
      result.object = nullptr;
    }
    KiKVAObjectDestroy(&result);
    KvKVADataSourceRelease(source);
    std::remove(path);
    return back;
  }
  // The file must be rewound after writing, or the read would start at its end.
  static KtEntity ReadBack(const std::string &bytes) {
    FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    KtEntity e = KiEntityRead(f, nullptr, 0);
    std::fclose(f);
    return e;
  }
  // The status goes to the caller unjudged, because a write that skips an entry succeeds with a
  // warning.
  static std::string Written(KtEntity e, KtStatus *status) {
    FILE *f = std::tmpfile();
    *status = KiEntityWrite(e, f, nullptr, 0);
    // The file is fresh and was written from its start, so the position after the write is the
    // length of the archive.
    std::string bytes(size_t(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
  }
  // A tree whose user data has every kind the archive keeps, one the list
  // cannot write (a pointer that is no image) and a live image.
  KtEntity MakeTree() {
    KtEntity top = Dir("top", nullptr);
    KtEntity leaf = Dir("leaf", top);
    KtData n = kv_cell_nat32(42), d = kv_cell_double(-0.125), c = kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 0.5f, 1.0f);
    KtData text = kv_cell_string(long_text.c_str()), pointer = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &pointee);
    // The fixture keeps the image and destroys it in TearDown, because ExpectTree still compares
    // the read-back picture with it.
    image = PatternImage(5, 3);
    KtData picture = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    EXPECT_EQ(KiEntitySetUserData(top, "n", KI_USER_DATA_INHERIT, &n), 0u);
    EXPECT_EQ(KiEntitySetUserData(top, "text", KI_USER_DATA_MARKED, &text), 0u);
    EXPECT_EQ(KiEntitySetUserData(leaf, "d", 0, &d), 0u);
    EXPECT_EQ(KiEntitySetUserData(leaf, "colour", 0, &c), 0u);
    EXPECT_EQ(KiEntitySetUserData(leaf, "pointer", 0, &pointer), 0u);
    EXPECT_EQ(KiEntitySetUserData(leaf, "picture", 0, &picture), 0u);
    return top;
  }
  // A failed ASSERT leaves only this helper, so the calling test still goes on to discard its
  // trees.
  void ExpectTree(KtEntity top) {
    ASSERT_NE(top, nullptr);
    KtEntityRef kids = nullptr;
    ASSERT_EQ(kv_sn_entity_get_children(top, 0, &kids), 1);
    // The entity is held by the tree and not by the reference list, so it stays usable after that
    // list is destroyed.
    KtEntity leaf = kids->entity;
    kv_sn_entity_ref_destroy(kids);
    KtData v{};
    ASSERT_EQ(KiEntityGetUserData(leaf, "n", KI_USER_DATA_INHERIT, &v), 0u) << "inheritable after the read";
    EXPECT_EQ(v.value.n32, 42u);
    ASSERT_EQ(KiEntityGetUserData(top, "text", 0, &v), 0u);
    EXPECT_EQ(std::string(v.value.str), long_text);
    // "text" was set with the mark and without the inherit flag. The flip clears the mark bit,
    // which leaves a word of 0.
    EXPECT_EQ(StoredFlags(top, "text"), 0u) << "the mark is stored inverted";
    EXPECT_EQ(StoredFlags(top, "n"), KI_USER_DATA_INHERIT | KI_USER_DATA_MARKED);
    ASSERT_EQ(KiEntityGetUserData(leaf, "d", 0, &v), 0u);
    EXPECT_EQ(v.value.f64, -0.125);
    ASSERT_EQ(KiEntityGetUserData(leaf, "colour", 0, &v), 0u);
    EXPECT_EQ(v.type, KtNat32(KI_TYPE_COLOUR));
    EXPECT_EQ(v.value.f[1], 0.5f);
    EXPECT_EQ(KiEntityGetUserData(leaf, "pointer", 0, &v), KtStatus(KI_STATUS_FAIL)) << "never written";
    ASSERT_EQ(KiEntityGetUserData(leaf, "picture", 0, &v), 0u);
    ASSERT_EQ(v.type, KtNat32(KI_TYPE_GENERIC_PTR));
    // A different address with the same pixels shows that the archive carried the picture itself
    // and the read built a new image from it.
    ASSERT_NE(v.value.ptr, image);
    EXPECT_TRUE(SamePixels(image, static_cast<KtImage *>(v.value.ptr)));
  }
  void TearDown() override {
    if (image) KiImageDestroy(image);
    UserDataTest::TearDown();
  }
  const std::string long_text = std::string(70000, 'u') + "end";  // past a 64 KiB buffer
  // Its address only serves as a pointer that leads to no image; the value isn't read.
  int pointee = 0;
  KtImage *image = nullptr;
};

TEST_F(UserDataFilesTest, BinaryArchivesKeepUserData) {
  KtEntity top = MakeTree();
  KtStatus status = 0;
  const std::string bytes = Written(top, &status);
  // The warning is a bit within a status that still counts as success, so both checks are needed:
  // this one alone would also pass if the pointer were dropped silently.
  EXPECT_FALSE(KI_FAILED(status));
  EXPECT_TRUE(status & KI_STATUS_WARNING) << "the pointer is skipped with a warning";
  KtEntity back = ReadBack(bytes);
  ExpectTree(back);
  Discard(back);
  Discard(top);
}

TEST_F(UserDataFilesTest, XmlArchivesKeepUserDataAndRefuseNamelessEntries) {
  KtEntity top = MakeTree();
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  KtStatus status = 0;
  const std::string xml = Written(top, &status);
  EXPECT_FALSE(KI_FAILED(status));
  std::string path_in_temp = velum_test::TempName("velum-user-data-XXXXXX");
  char *path = path_in_temp.data();
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, xml.data(), xml.size()), ssize_t(xml.size()));
  close(fd);
  // The xmllint program has to be installed where the shell finds it; otherwise the command
  // returns non-zero and the test fails.
  EXPECT_EQ(std::system(("xmllint --noout " + std::string(path)).c_str()), 0);
  std::remove(path);
  EXPECT_NE(xml.find("UserDataImage"), std::string::npos);
  KtEntity back = ReadXml(xml);
  ExpectTree(back);
  Discard(back);
  // The leaf's entry "d" loses its name: the leaf fails, the rest reads.
  const std::regex named("(_UserData\\s+)name=\"d\"");
  // The kept group is the element name with the white space after it, so only the name attribute
  // goes and the text remains well-formed XML.
  const std::string damaged = std::regex_replace(xml, named, "$1");
  // If the writer's layout changed and the pattern no longer matched, the rest would read an
  // undamaged archive. This stops the test at that point.
  ASSERT_TRUE(damaged != xml);
  back = ReadXml(damaged);
  ASSERT_NE(back, nullptr);
  KtEntityRef kids = nullptr;
  EXPECT_EQ(kv_sn_entity_get_children(back, 0, &kids), 0) << "the leaf is refused";
  kv_sn_entity_ref_destroy(kids);
  KtData v{};
  // The entry on top survives, so the refusal of a child doesn't spoil the parent that was read
  // with it.
  EXPECT_EQ(KiEntityGetUserData(back, "n", 0, &v), 0u);
  Discard(back);
  Discard(top);
}

}  // namespace
}  // namespace velum_test
