// The plug-in entity type over the real plug-ins module: the use it holds
// (counted unless handed over), its variables from the plug-in's own
// arguments, the entity flags standing in "KVD:flags" only while the
// element is written, the install action, and the "PlugInEntity" element
// through binary and XML archives (one plug-in kept of several).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/plugin.h"
#include "ki/plugin_files.h"
#include "ki/plugin_ids.h"
#include "ki/plugins_manager.h"
#include "ki/sesman_ids.h"
#include "plugins/plugin/plugin_private.h"
#include "sesman/types/plugin/plugin_entity.h"
#include "sesman/types/types_fixture.h"

namespace {

// The version as text, the entity's own flags, and the boolean that the flags test sets along with
// them.
constexpr KtNat32 kVersionText = 0x1800004u, kPluginFlags = 0x1808006u, kArchiveFlags = 0x1808007u;

class PlugInEntity : public velum_test::EntityTypesTest {
 protected:
  // Returns a plug-in with one use, which belongs to the caller: it is either handed to an entity
  // or ended with KiPlugInDestroy. The default version reads back as a text beginning with "8.3",
  // and 0 leaves the version unset.
  static KtPlugIn Plugin(const char *name, KtNat32 version = 0x8030000u) {
    KtPlugIn p = KiPlugInCreate();
    EXPECT_NE(p, nullptr);
    KtData text = kv_cell_string(name), word = kv_cell_word(KI_TYPE_NAT32, version);
    EXPECT_EQ(KiPlugInSetArg(p, "KVD:name", nullptr, &text), 0u);
    // A class whose handler archives its plug-ins.
    KtData shader_class = kv_cell_enum(KI_PLUGIN_CLASS_SHADER), archive = kv_cell_enum(KI_PLUGIN_TYPE_ARCHIVE);
    EXPECT_EQ(KiPlugInSetArg(p, "KVD:class", nullptr, &shader_class), 0u);
    EXPECT_EQ(KiPlugInSetArg(p, "KVD:type", nullptr, &archive), 0u);
    if (version) {
      EXPECT_EQ(KiPlugInSetArg(p, "KVD:version", nullptr, &word), 0u);
    }
    return p;
  }
  // Reads the count straight from the private structure, so that looking at it cannot change it.
  static KtInt32 Uses(KtPlugIn p) { return p->use_count; }
  static KtPlugInEntityData *Data(KtEntity e) { return EntityTypesTest::Data<KtPlugInEntityData>(e); }
};

TEST_F(PlugInEntity, HoldsAUseUnlessTheCallerHandsItsOwnOver) {
  KtPlugIn p = Plugin("counted");
  ASSERT_EQ(Uses(p), 1);
  // The count runs 1 after the create, 2 with this entity, 3 after the increment below, still 3
  // when the second entity takes that use over, then 2 and 1 as the entities go. The last use is
  // the test's own.
  KtEntity counted = KiEntityCreatePlugIn("counted", p, nullptr);
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(Uses(p), 2) << "flag 0 counts a use";
  ASSERT_EQ(KvPlugInIncrementUseCount(p), 0u);
  // The last argument is a flag passed in a pointer's place, not an address: 1 hands over the use
  // that the increment just took.
  KtEntity handed = KiEntityCreatePlugIn("handed", p, reinterpret_cast<void *>(1));
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(Uses(p), 3) << "flag 1 takes the caller's";
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(counted)));
  EXPECT_EQ(Uses(p), 2);
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(handed)));
  EXPECT_EQ(Uses(p), 1);
  KiPlugInDestroy(p);
}

TEST_F(PlugInEntity, VariablesReadThePlugInsOwnArguments) {
  KtPlugIn p = Plugin("named");
  // The entity takes over the only use, so this test discards the entity and does not destroy p as
  // well.
  KtEntity e = KiEntityCreatePlugIn("named", p, reinterpret_cast<void *>(1));
  ASSERT_NE(e, nullptr);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(e, KI_PLUGIN_ENTITY_VARIABLE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, static_cast<void *>(p));
  ASSERT_EQ(KiEntityGetVariable(e, KI_PLUGIN_ENTITY_VAR_NAME, &cell), 0u);
  EXPECT_STREQ(static_cast<const char *>(cell.value.ptr), "named");
  ASSERT_EQ(KiEntityGetVariable(e, kVersionText, &cell), 0u);
  ASSERT_NE(cell.value.ptr, nullptr);
  // rfind with position 0 matches at the start only, so this is a prefix test and any text may
  // follow "8.3".
  EXPECT_EQ(std::string(static_cast<const char *>(cell.value.ptr)).rfind("8.3", 0), 0u);
  // A probe only asks whether the variable is served, so it needs no cell. The same null cell
  // without the probe bit is refused further down.
  EXPECT_EQ(KiEntityGetVariable(e, KI_PLUGIN_ENTITY_VARIABLE | KI_ENTITY_ID_PROBE, nullptr), 0u);
  KtData wrong = kv_cell_float(1);
  EXPECT_EQ(KiEntitySetVariable(e, kPluginFlags, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  // Called directly so that the type's own answer, "not served", is seen for an id it does not
  // know.
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  EXPECT_EQ(get(e, e->item->data, 0x1800009u, &cell), KV_SN_NOT_SERVED);
  EXPECT_EQ(get(e, e->item->data, KI_PLUGIN_ENTITY_VAR_NAME, nullptr), KtStatus(KI_STATUS_BAD_ARGUMENT));
  // The install needs a result cell.
  EXPECT_EQ(KiEntityAction(e, KI_PLUGIN_ENTITY_ACTION_INSTALL, static_cast<KtPlugInDesc *>(nullptr)),
            KtStatus(KI_STATUS_BAD_ARGUMENT));
  Discard(e);
}

TEST_F(PlugInEntity, TheEntityFlagsStandInThePlugInOnlyWhileItIsWritten) {
  KtPlugIn p = Plugin("flagged");
  // The plug-in starts with 0x4 and the entity gets 0x10 below, so each later check shows whose
  // flags it has found.
  KtData old_flags = kv_cell_word(KI_TYPE_BITFIELD, 0x4);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:flags", nullptr, &old_flags), 0u);
  KtEntity e = KiEntityCreatePlugIn("flagged", p, reinterpret_cast<void *>(1));
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x10), on = kv_cell_boolean(1);
  ASSERT_EQ(KiEntitySetVariable(e, kPluginFlags, &flags), 0u);
  // Set together with the flags themselves; the write below then puts the entity's flags in the
  // plug-in's place.
  ASSERT_EQ(KiEntitySetVariable(e, kArchiveFlags, &on), 0u);
  const std::string xml = Xml(e);
  EXPECT_NE(xml.find("<PlugInEntity"), std::string::npos) << xml;
  EXPECT_EQ(XmlLint(xml), "");
  // The plug-in may have other holders, so the write must leave 0x4 behind although the archive
  // got 0x10.
  EXPECT_EQ(p->flags, 0x4u) << "put back after the write";
  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  KtData read{};
  ASSERT_EQ(KiEntityGetVariable(back, KI_PLUGIN_ENTITY_VARIABLE, &read), 0u);
  ASSERT_NE(read.value.ptr, nullptr);
  // After reading, the 0x10 is found in the new plug-in's own flags.
  EXPECT_EQ(static_cast<KtPlugIn>(read.value.ptr)->flags, 0x10u) << "the archive holds the entity's flags";
  Discard(back);
  Discard(e);
}

TEST_F(PlugInEntity, ArchivesKeepOnePlugInAndAnElementWithoutOneCannotInstall) {
  KtEntity e = KiEntityCreatePlugIn("first", Plugin("first"), reinterpret_cast<void *>(1));
  ASSERT_NE(e, nullptr);
  KtEntity binary = ReadArchive(WriteBytes(e), false);
  ASSERT_NE(binary, nullptr);
  KtData name{};
  ASSERT_EQ(KiEntityGetVariable(binary, KI_PLUGIN_ENTITY_VAR_NAME, &name), 0u);
  EXPECT_STREQ(static_cast<const char *>(name.value.ptr), "first");
  Discard(binary);
  const std::string xml = Xml(e);
  Discard(e);
  // The space after "<PlugIn" keeps the search from stopping at "<PlugInEntity", and the closing
  // tag with its ">" cannot match "</PlugInEntity>".
  const size_t open = xml.find("<PlugIn "), close = xml.find("</PlugIn>");
  ASSERT_NE(open, std::string::npos) << xml;
  ASSERT_NE(close, std::string::npos) << xml;
  // 9 is the length of "</PlugIn>", so the cut runs from the opening bracket through the closing
  // tag.
  const std::string element = xml.substr(open, close + 9 - open);
  std::string second = element;
  const size_t at = second.find("first");
  ASSERT_NE(at, std::string::npos) << element;
  // "first" has 5 letters. Only its first occurrence in the element is renamed, which is enough to
  // tell the two plug-ins apart.
  second.replace(at, 5, "other");
  const size_t ref = second.find(" _ref=\"");
  // The searched text is 7 characters long, so ref + 7 is where the value starts. For _ref="3"
  // with its leading space, the closing quote is at ref + 8 and 9 characters go.
  if (ref != std::string::npos) second.erase(ref, second.find('"', ref + 7) + 1 - ref);  // a plug-in of its own
  // Two plug-ins: the last is kept, the first freed by the read stack.
  std::string twice = xml;
  // Inserted right behind the first element, so "other" is read last and is the one kept.
  twice.insert(close + 9, second);
  KtEntity back = ReadArchive(twice, true);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(KiEntityGetVariable(back, KI_PLUGIN_ENTITY_VAR_NAME, &name), 0u);
  EXPECT_STREQ(static_cast<const char *>(name.value.ptr), "other");
  Discard(back);
  // None: the entity names no plug-in and refuses to install.
  std::string none = xml;
  // The offsets were found in xml, and none is a fresh copy of it, so they still fit. They would
  // not fit twice after its insertion.
  none.erase(open, close + 9 - open);
  back = ReadArchive(none, true);
  ASSERT_NE(back, nullptr);
  KtData plugin{};
  // Reading the variable succeeds even without a plug-in; the null pointer is the answer.
  ASSERT_EQ(KiEntityGetVariable(back, KI_PLUGIN_ENTITY_VARIABLE, &plugin), 0u);
  EXPECT_EQ(plugin.value.ptr, nullptr);
  KtPlugInDesc desc = nullptr;
  // The result cell is valid this time, so the refusal comes from the missing plug-in alone.
  EXPECT_EQ(KiEntityAction(back, KI_PLUGIN_ENTITY_ACTION_INSTALL, &desc), KtStatus(KI_STATUS_BAD_ARGUMENT));
  Discard(back);
}

// An entity file read as a plug-in file: a tree yields the plug-in of each
// plug-in entity below its root (a directory none), a plug-in entity
// alone its plug-in, each holding a use of its own once the entity read
// with it is gone.
TEST_F(PlugInEntity, EntityFilesFeedThePlugInFileReaders) {
  // The process id keeps test runs at the same time from writing over each other's files.
  const std::string base = ::testing::TempDir() + "plugin_entities_" + std::to_string(getpid());
  auto save = [](const std::string &path, const std::string &bytes) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a reader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  };
  // The tree has one directly below top and two a level deeper under inner, so a reader that
  // looked only at the root's children would miss two.
  KtEntity top = KiEntityCreateDirectory("top", 0), inner = KiEntityCreateDirectory("inner", 0);
  KtEntity one = KiEntityCreatePlugIn("one", Plugin("one"), reinterpret_cast<void *>(1));
  KtEntity two = KiEntityCreatePlugIn("two", Plugin("two"), reinterpret_cast<void *>(1));
  ASSERT_EQ(KiEntitySetEntity(top, one, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(KiEntitySetEntity(top, inner, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(KiEntitySetEntity(inner, two, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    const std::string tree = base + (text ? "_tree.xml" : "_tree.kva");
    const std::string alone = base + (text ? "_alone.xml" : "_alone.kva");
    const std::string empty = base + (text ? "_empty.xml" : "_empty.kva");
    save(tree, text ? Xml(top) : WriteBytes(top));
    save(alone, text ? Xml(two) : WriteBytes(two));
    // This file holds the directory inner, with two still below it. The single reader must refuse
    // it because its root is a directory, although a plug-in could be found underneath.
    save(empty, text ? Xml(inner) : WriteBytes(inner));
    // The file readers take the archive form from this setting, so it has to match the files just
    // written. It goes back to binary at the end of the round.
    if (text) SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
    _gref *list = nullptr;
    EXPECT_EQ(KvPlugInCreateFromMultiArchiveFile(tree.c_str(), nullptr, &list), 0u);
    std::vector<std::string> names;
    // The list is a ring and list points at its last node, so the walk starts one further on and
    // stops after handling list itself. For two nodes it visits the first, then the last. A null
    // list skips the loop.
    for (_gref *n = list; n;) {
      n = n->next;
      auto *p = static_cast<KtPlugIn>(n->item);
      KtData name{};
      EXPECT_EQ(KiPlugInGetArg(p, "KVD:name", nullptr, &name), 0u);
      // A missing name becomes an empty text, since a std::string must not be built from a null
      // pointer.
      names.push_back(name.value.str ? name.value.str : "");
      EXPECT_EQ(Uses(p), 1) << "the list's use only";
      if (n == list) break;
    }
    // Sorted so that the check does not depend on the order in which the reader lists them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(KiPlugInReferenceDestroy(list, 1), 0u);
    KtPlugIn single = nullptr;
    EXPECT_EQ(KvPlugInCreateFromArchiveFile(alone.c_str(), nullptr, &single), 0u);
    ASSERT_NE(single, nullptr);
    KtData name{};
    EXPECT_EQ(KiPlugInGetArg(single, "KVD:name", nullptr, &name), 0u);
    EXPECT_STREQ(name.value.str, "two");
    EXPECT_EQ(Uses(single), 1);
    KiPlugInDestroy(single);
    // Cleared so that the null check after the refused read cannot look at the pointer of the
    // plug-in just destroyed.
    single = nullptr;
    EXPECT_EQ(KvPlugInCreateFromArchiveFile(empty.c_str(), nullptr, &single), KtStatus(KI_STATUS_PLUGIN_REFUSED))
        << "a directory is no plug-in";
    EXPECT_EQ(single, nullptr);
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    for (const std::string &path : {tree, alone, empty}) std::remove(path.c_str());
  }
  Discard(top);
}

// The offer of a loaded tree names every plug-in entity below its root and
// marks the ones whose plug-ins are not installed; reading their names and
// suppliers leaves the plug-in's own texts whole.
struct Offer {
  int seen = 0;
  std::vector<KtNat32> choices;
};
Offer g_offer;
// Stands in for a client's notification handler: it records the plug-in offer and gives no answer
// to this or any other notification.
KtNat32 HearOffer(void *, KtNat32 c, KtNat32 id, const char *, KtData *, va_list args) {
  if (c != KI_NOTIFY_PLUGIN_INSTALL || id != 900) return KI_NOTIFY_NO_ANSWER;
  va_list copy;
  // Reading from args itself could move the caller's list forward where va_list is an array type,
  // so the values are taken from a copy.
  va_copy(copy, args);
  // The entity list is read only to get past it, since the choices and their count come after it.
  va_arg(copy, KtEntityRef);
  const KtNat32 *choices = va_arg(copy, const KtNat32 *);
  const KtNat32 count = va_arg(copy, KtNat32);
  va_end(copy);
  ++g_offer.seen;
  // The choices are copied out because the array belongs to the caller and need not outlive the
  // call.
  g_offer.choices.assign(choices, choices + count);
  return KI_NOTIFY_NO_ANSWER;  // no yes: nothing installed
}

TEST_F(PlugInEntity, ALoadedTreeOffersThePlugInsItLacks) {
  KtPlugIn p = Plugin("absent");
  KtData supplier = kv_cell_string("Seed supplier");
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:supplier", nullptr, &supplier), 0u);
  KtEntity top = KiEntityCreateDirectory("top", 0);
  // The null flag makes the entity count a use of its own. The test keeps p, looks at its texts
  // after the load, and destroys it at the end.
  KtEntity e = KiEntityCreatePlugIn("absent", p, nullptr);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(KiEntitySetEntity(top, e, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  const std::string path = ::testing::TempDir() + "offer_" + std::to_string(getpid()) + ".kvs";
  ASSERT_EQ(KiEntitySave(top, path.c_str()), 0u);
  g_offer = {};
  // The handler goes in before the tree is loaded, because the offer is made during the load. It
  // is taken out again before the archive is discarded.
  ASSERT_EQ(kv_sn_notify_set_handler(nullptr, &HearOffer), 0u);
  KtEntity archive = KiEntityCreateArchive("offered", path.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  KtEntityRef children = nullptr;
  KiEntityGetChildren(archive, nullptr, 0, &children);  // the first look loads the tree
  // The list of children is not needed; asking for it is only a way to start the load.
  if (children) kv_sn_entity_ref_destroy(children);
  kv_sn_notify_set_handler(nullptr, nullptr);
  Discard(archive);
  std::remove(path.c_str());
  EXPECT_EQ(g_offer.seen, 1);
  // One entry for the one plug-in entity: the directory at the root adds none, and the 1 marks the
  // plug-in as lacking.
  EXPECT_EQ(g_offer.choices, std::vector<KtNat32>{1u}) << "not installed";
  KtData name{};
  // These read the original plug-in, to show that neither the save nor the offer cut or changed
  // its name and supplier.
  ASSERT_EQ(KiPlugInGetArg(p, "KVD:name", nullptr, &name), 0u);
  EXPECT_STREQ(name.value.str, "absent");
  ASSERT_EQ(KiPlugInGetArg(p, "KVD:supplier", nullptr, &name), 0u);
  EXPECT_STREQ(name.value.str, "Seed supplier");
  Discard(top);
  KiPlugInDestroy(p);
}

}  // namespace
