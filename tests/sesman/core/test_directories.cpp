// Directory entities through the interface a client uses: children keep
// their order through the archive forms, the object stream and copies;
// placement at the front, the back and by reorder; the child mask's accept
// rules; template directories and their actions; and a stream whose stored
// children are all lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "entity_files_fixture.h"
#include "ki/data_object.h"
#include "ki/entity_directory.h"
#include "ki/entity_masks.h"
#include "ki/io_manager.h"
#include "ki/object_stream_ids.h"
#include "ki/stream.h"
#include "note_class.h"
#include "support/diagnostics_support.h"
#include "velum_xml_parser.h"

namespace velum_test {
namespace {

class DirectoryTest : public EntityFilesTest {
 protected:
  void SetUp() override {
    EntityFilesTest::SetUp();
    NoteClass::Install();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  void TearDown() override {
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    EntityFilesTest::TearDown();
  }
  // A read may leave a directory's content in its source until first
  // needed: a client's first operation brings it in.
  static void Touch(KtEntity e) {
    KtData type{};
    EXPECT_EQ(KiEntityGetVariable(e, KI_ENTITY_VAR_TYPE, &type), 0u);
  }
  static std::string Names(KtEntity e) {
    Touch(e);
    std::string s;
    for (KtEntity c : Children(e)) s += std::string(c->name) + " ";
    return s;
  }
  static KvSnDirectory *Record(KtEntity d) {
    Touch(d);
    void *data = nullptr;
    EXPECT_EQ(kv_sn_entity_get_data(d, &data), 0u);
    return static_cast<KvSnDirectory *>(data);
  }
  // A record's stream form as words written by write, then read by
  // kv_sn_dir_restore outside any entity read (no restore flags).
  template <class Write>
  static KtStatus Restore(Write write, KvSnDirectory **out) {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    EXPECT_NE(w, nullptr);
    if (!w) return KI_STATUS_NO_MEMORY;
    write(w);
    const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
    std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
    KiStreamClose(w, KI_TRUE);
    _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    EXPECT_NE(r, nullptr);
    const KtStatus status = kv_sn_dir_restore(r, out);
    KiStreamClose(r, KI_FALSE);
    return status;
  }
  static void Word(_KtStream *s, KtNat32 value) {
    EXPECT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &value, s), 0u);
  }
};

TEST_F(DirectoryTest, ChildrenKeepTheirOrderThroughArchivesStreamsAndCopies) {
  KtEntity top = Dir("top", nullptr);
  for (const char *n : {"A", "B", "C"}) Dir(n, top);  // a type every stream revision knows
  ASSERT_EQ(Names(top), "A B C ");
  struct Case {
    const char *what;
    KtEntity back;
  };
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string xml = WriteBytes(top);
  SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
  EXPECT_EQ(XmlLint(xml), "") << "well-formed to another reader";
  const Case cases[] = {
      {"binary archive", ReadArchive(WriteBytes(top), false)},
      {"XML archive", ReadArchive(xml, true)},
      {"current stream", ThroughFile(top, KI_IOMGR_DEFAULT_WRITE_VERSION)},
      {"legacy stream", ThroughFile(top, 0x7010100u)},
      {"copy", KiEntityCopy(top, "copy")},
  };
  for (const Case &c : cases) {
    ASSERT_NE(c.back, nullptr) << c.what;
    EXPECT_EQ(Names(c.back), "A B C ") << c.what;
    ASSERT_NE(Record(c.back), nullptr) << c.what;
    EXPECT_EQ(Record(c.back)->count, 3) << c.what;
    Discard(c.back);
  }
  EXPECT_EQ(Names(top), "A B C ") << "writing leaves the order alone";
  Discard(top);
}

TEST_F(DirectoryTest, PlacementAppendsPrependsAndReorders) {
  KtEntity top = Dir("top", nullptr);
  KvSnDirectory *d = Record(top);
  KtEntity a = NoteClass::Create("a", 1, nullptr), b = NoteClass::Create("b", 1, nullptr);
  KtEntity c = NoteClass::Create("c", 1, nullptr);
  ASSERT_EQ(kv_sn_dir_add(d, a, nullptr, 0), 0u);
  EXPECT_EQ(kv_sn_dir_add(d, a, nullptr, KI_ENTITY_EXCHANGE_REORDER), 0u) << "one child: nothing to reorder";
  ASSERT_EQ(kv_sn_dir_add(d, b, nullptr, KI_ENTITY_EXCHANGE_AFTER), 0u);
  ASSERT_EQ(kv_sn_dir_add(d, c, nullptr, 0), 0u);
  for (KtEntity e : {a, b, c}) e->parent = top;
  EXPECT_EQ(Names(top), "c a b ") << "no flags: the front; after: the back";
  EXPECT_EQ(kv_sn_dir_add(d, c, b, KI_ENTITY_EXCHANGE_REORDER | KI_ENTITY_EXCHANGE_AFTER), 0u);
  EXPECT_EQ(Names(top), "a b c ");
  EXPECT_EQ(d->count, 3);
  EXPECT_EQ(d->last, c);
  EXPECT_EQ(kv_sn_dir_remove(d, nullptr), KI_STATUS_BAD_ARGUMENT);
  KtEntity stray = NoteClass::Create("stray", 1, nullptr);
  EXPECT_EQ(kv_sn_dir_remove(d, stray), KI_STATUS_BAD_ARGUMENT) << "not a child";
  EXPECT_EQ(d->count, 3);
  Discard(stray);
  Discard(top);
}

// A child's handle freed on its own leaves its directory first, so the
// directory's listing and its later destroy never meet freed memory;
// freed from the root down, the directory takes its children with it.
TEST_F(DirectoryTest, AFreedChildHandleLeavesItsDirectory) {
  struct Tree {
    KtEntity top, sub;
    std::vector<KtEntity> leaves;
  };
  auto build = [] {
    Tree t{Dir("top", nullptr), nullptr, {}};
    t.sub = Dir("sub", t.top);
    for (const char *n : {"a", "b", "c"}) t.leaves.push_back(NoteClass::Create(n, 1, t.sub));
    t.leaves.push_back(NoteClass::Create("d", 1, t.top));
    return t;
  };
  const int destroyed = NoteClass::Destroyed();

  Tree t = build();
  KvSnDirectory *top = Record(t.top), *sub = Record(t.sub);
  ASSERT_EQ(kv_sn_entity_handle_destroy(t.leaves[1], 0), 0u) << "the middle child";
  EXPECT_EQ(Names(t.sub), "a c ");
  EXPECT_EQ(sub->count, 2);
  ASSERT_EQ(kv_sn_entity_handle_destroy(t.leaves[2], 0), 0u) << "the last child";
  EXPECT_EQ(sub->last, t.leaves[0]);
  ASSERT_EQ(kv_sn_entity_handle_destroy(t.leaves[0], 0), 0u);
  EXPECT_EQ(sub->first, nullptr);
  ASSERT_EQ(kv_sn_entity_handle_destroy(t.leaves[3], 0), 0u);
  ASSERT_EQ(kv_sn_entity_handle_destroy(t.sub, 0), 0u);
  EXPECT_EQ(top->count, 0);
  EXPECT_EQ(top->first, nullptr);
  ASSERT_EQ(kv_sn_entity_handle_destroy(t.top, 0), 0u);
  EXPECT_EQ(NoteClass::Destroyed(), destroyed + 4) << "leaves first";

  t = build();
  ASSERT_EQ(kv_sn_entity_handle_destroy(t.top, 0), 0u);
  EXPECT_EQ(NoteClass::Destroyed(), destroyed + 8) << "root first: the whole subtree goes";
}

// The shipped catalogue words the tree changes with the names of the child
// and its parent, the handles between them left out; a destroy takes the
// child out of its directory first.
TEST_F(DirectoryTest, TreeChangesReachTheHandlerWordForWord) {
  KtEntity top = Dir("top", nullptr), other = Dir("other", nullptr);
  KtEntity a = NoteClass::Create("a", 1, nullptr);
  ASSERT_EQ(KiEntitySetEntity(top, a, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(KiEntitySetEntity(other, a, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(KiEntityDestroy(a), 0u);
  std::vector<std::string> texts;
  for (const velum_test::Notice &n : recorder.seen)
    if (n.notification_class == KI_NOTIFY_EVENT && (n.message == 102 || n.message == 105 || n.message == 106))
      texts.push_back(n.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Placed \"a\" in \"top\".\n", "Removed \"a\" from \"top\".\n",
                                             "Placed \"a\" in \"other\".\n", "Removed \"a\" from \"other\".\n",
                                             "Destroyed \"a\" in \"other\".\n"}));
  Discard(top);
  Discard(other);
}

TEST_F(DirectoryTest, AMaskWithMemberZeroTakesLeavesOfAnyType) {
  _KtMask *only_zero = kv_sn_mask(0);
  KtEntity top = KiEntityCreateDirectory("top", 0);
  ASSERT_EQ(kv_sn_dir_set_child_mask(Record(top), only_zero), 0u);
  KtEntity leaf = NoteClass::Create("leaf", 1, nullptr);
  KtEntity container = KiEntityCreateDirectory("inner", 0);
  EXPECT_EQ(kv_sn_dir_accept_child(Record(top), leaf, nullptr, 0), 1);
  EXPECT_EQ(kv_sn_dir_accept_child(Record(top), container, nullptr, 0), 0) << "a directory is no leaf";
  EXPECT_EQ(kv_sn_dir_accept_child(Record(top), container, nullptr, 0x4), 1) << "placement without checks";
  EXPECT_EQ(KiEntitySetEntity(top, container, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEntitySetEntity(top, leaf, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(kv_sn_directory_add_entity(top, container), 0u) << "widened for the one entity";
  _KtMask *mask = nullptr;
  EXPECT_EQ(kv_sn_dir_get_child_mask(Record(top), &mask), 0u);
  EXPECT_EQ(mask, only_zero) << "and narrowed again";
  EXPECT_EQ(Names(top), "inner leaf ") << "an add without a position goes to the front";
  Discard(top);
}

TEST_F(DirectoryTest, TemplatesHoldOneEntityPerType) {
  KtEntity top = Dir("top", nullptr);
  KtEntity a = NoteClass::Create("a", 1, top);
  KtEntity first = NoteClass::Create("first", 1, nullptr);
  const KtNat32 note = kv_sn_entity_get_type(first, nullptr);
  ASSERT_EQ(KiEntityAction(top, KI_DIRECTORY_ACTION_SET_TEMPLATE, note, first), 0u);
  KvSnDirectory *d = Record(top);
  KtEntity t = static_cast<KtEntity>(d->templ);
  ASSERT_NE(t, nullptr) << "made on first need";
  EXPECT_EQ(t->parent, top);
  EXPECT_EQ(d->count, 1) << "beside the children, not among them";
  EXPECT_TRUE(kv_sn_dir_is_template(Record(t)));
  KtEntity found = nullptr;
  EXPECT_EQ(KiEntityAction(top, KI_DIRECTORY_ACTION_GET_TEMPLATE, note, &found), 0u);
  EXPECT_EQ(found, first);
  KtEntityRef list = nullptr;
  ASSERT_EQ(kv_sn_entity_get_children(top, KI_ENTITY_EXPAND_HIDDEN, &list), 2);
  EXPECT_EQ(list->entity, t) << "the template directory lists first";
  EXPECT_EQ(list->next->entity, a);
  kv_sn_entity_ref_destroy(list);

  KtEntity second = NoteClass::Create("second", 2, nullptr);
  ASSERT_EQ(KiEntityAction(top, KI_DIRECTORY_ACTION_SET_TEMPLATE, note, second), 0u);
  EXPECT_EQ(Names(t), "second ") << "the first of the type was destroyed";
  _KtMask *types = static_cast<_KtMask *>(Record(t)->templ);
  EXPECT_EQ(kv_sn_mask_get_flags(types, nullptr), 1);
  EXPECT_EQ(kv_sn_mask_flag_in_mask(types, note), 1);
  EXPECT_EQ(KiEntityAction(top, KI_DIRECTORY_ACTION_SET_TEMPLATE, note, nullptr), 0u) << "clear";
  EXPECT_EQ(Names(t), "");
  EXPECT_EQ(Record(t)->templ, reinterpret_cast<void *>(KI_MASK_NONE)) << "the set is None again";
  EXPECT_EQ(KiEntityAction(top, KI_DIRECTORY_ACTION_SET_TEMPLATE, 0u, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEntityAction(top, KI_DIRECTORY_ACTION_GET_TEMPLATE, note, nullptr), KI_STATUS_BAD_ARGUMENT);
  KiEntityDestroy(top);  // the template directory goes with it (the leak check would see it)
}

// A damaged archive whose template directory holds two children of one
// type: the second replaces the first, which is taken out of the record
// before it is destroyed (the read's children have no parent that lists
// them, so the destroy could not detach it and the second was linked
// beside a freed handle).
TEST_F(DirectoryTest, ATemplateChildOfATypeReadTwiceIsReplacedCleanly) {
  KtEntity top = Dir("t", nullptr);
  Dir("a", top);
  Dir("b", top);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  std::string xml = WriteBytes(top);
  Discard(top);
  const std::string plain = "<Directory\n               flags=\"0\">";  // the top record's, written first
  const size_t at = xml.find(plain);
  ASSERT_NE(at, std::string::npos) << xml;
  xml.replace(at, plain.size(), "<Directory\n               flags=\"1\">");  // KI_DIRECTORY_TEMPLATE
  EXPECT_EQ(XmlLint(xml), "");
  KtEntity t = ReadArchive(xml, true);
  ASSERT_NE(t, nullptr);
  KvSnDirectory *d = Record(t);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(kv_sn_dir_is_template(d));
  EXPECT_EQ(Names(t), "a ") << "one child per type: the one read last (children are written last first)";
  EXPECT_EQ(d->count, 1);
  ASSERT_NE(d->first, nullptr);
  EXPECT_EQ(d->first, d->last);
  EXPECT_EQ(d->first->previous, nullptr);
  EXPECT_EQ(d->first->next, nullptr);
  Discard(t);
}

// Every stored child lost: the directory is dropped (a read that keeps
// empty directories sets restore flags the test cannot reach from outside).
TEST_F(DirectoryTest, AStreamWhoseChildrenAreAllLostDropsTheDirectory) {
  // Two children whose stored objects are not entities, then (for a plain
  // directory) a null template directory.
  auto lost = [](KtNat32 count) {
    return [count](_KtStream *s) {
      Word(s, count);
      EXPECT_EQ(kv_sn_mask_save(nullptr, s), 0u);
      Word(s, KI_DIRECTORY_TEMPLATE);
      for (KtNat32 k = 0; k < count; ++k) Word(s, 0xFFFFFFFFu);
    };
  };
  KvSnDirectory *d = nullptr;
  EXPECT_EQ(Restore(lost(2), &d), 0x20000002u);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(Restore(lost(0), &d), 0u) << "nothing stored, nothing lost";
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->count, 0);
  EXPECT_TRUE(kv_sn_dir_is_template(d));
  EXPECT_EQ(kv_sn_dir_destroy(d, 0), 0u);
}

TEST_F(DirectoryTest, ADamagedCountIsRefusedBeforeAnyChildIsRead) {
  KvSnDirectory *d = nullptr;
  auto huge = [](_KtStream *s) {
    Word(s, 0x10000000u);
    EXPECT_EQ(kv_sn_mask_save(nullptr, s), 0u);
    Word(s, 0);
  };
  EXPECT_EQ(Restore(huge, &d), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(d, nullptr);
}

// A damaged count larger than the stored children: once the data has run
// out, the children still counted are lost without a read each (a count
// near the limit had taken a read failure per child, for minutes).
TEST_F(DirectoryTest, ChildrenCountedPastTheEndOfTheDataAreNotReadOneByOne) {
  auto one_stored = [](KtNat32 count) {
    return [count](_KtStream *s) {
      Word(s, count);
      EXPECT_EQ(kv_sn_mask_save(nullptr, s), 0u);
      Word(s, KI_DIRECTORY_TEMPLATE);
      Word(s, 0xFFFFFFFFu);  // not an entity
    };
  };
  auto failures = [&](KtNat32 count) {
    DiagnosticRecorder recorder;
    KvSnDirectory *d = nullptr;
    EXPECT_EQ(Restore(one_stored(count), &d), 0x20000002u) << count;
    EXPECT_EQ(d, nullptr);
    return recorder.With(KI_MSG_OBJECT_READ_FAILED).size();
  };
  const size_t fifty = failures(50);  // well past the few words stored
  EXPECT_GT(fifty, 0u);
  EXPECT_LT(fifty, 50u);
  EXPECT_EQ(failures(5000), fifty) << "the reads end with the data, not with the count";
}

}  // namespace
}  // namespace velum_test
