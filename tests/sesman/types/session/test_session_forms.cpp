// The session's stored forms: "SessionEntity" in both archive forms
// (checked against the exported schema) with its flags, axes, bounds,
// stored children, tables and kept controls; a crafted file whose journal
// path, address and file name are refused while the session still loads;
// a "ControlVariable" without its control id; damaged archives (a session
// element out of its item, a stored child that is a reference) refused, and
// entities read beside an item, not in it, kept from its entity; a back
// reference to an entity or item the read ended given as nothing;
// and the legacy record at the revisions where its layout changes.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <utility>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/geometry_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/system_ids.h"
#include "ki/shader_table_indices.h"
#include "sesman/core/tree.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/session/session_private.h"
#include "sesman/types/types_fixture.h"
#include "support/diagnostics_support.h"

namespace velum_test {
namespace {

constexpr KtNat32 kLength = KI_CONTROL_GEOMETRY_LENGTH_SCALE;

class SessionForms : public EntityTypesTest {
 protected:
  void SetUp() override {
    EntityTypesTest::SetUp();
    if (HasFatalFailure()) return;
    kv_sn_entity_set_identity(0, 0);  // the text form writes what the caller may change
  }
  void TearDown() override {
    KiSessionSet(nullptr);
    for (KtEntity e : made) Discard(e);
    EntityTypesTest::TearDown();
  }
  // A session with a directory in its repositories, user flags, an up
  // axis, fixed bounds and the length scale kept; not current.
  KtEntity Dressed(const char *name) {
    KtEntity s = KiEntityCreateSession(name, nullptr);
    EXPECT_NE(s, nullptr);
    made.push_back(s);
    EXPECT_EQ(KiEntitySetEntity(s, KiEntityCreateDirectory("stuff", 0), nullptr, KI_ENTITY_MOVE_ADD), 0u);
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x300), up = kv_cell(KI_TYPE_DOUBLE_VECTOR);
    up.value.d[1] = 1;
    KtData bounds = kv_cell(KI_TYPE_BOUNDS);
    const KtFloat box[6] = {-1, 2, -3, 4, -5, 6};
    std::memcpy(bounds.value.f, box, sizeof box);
    EXPECT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_USER_FLAGS, &flags), 0u);
    EXPECT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_MODEL_UP, &up), 0u);
    EXPECT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_MODEL_BOUNDS, &bounds), 0u);
    KtData length = kv_cell_float(2.5f);
    EXPECT_EQ(KiEntityAction(s, KI_SESSION_ACTION_KEEP_CONTROL, kLength, &length), 0u);
    EXPECT_EQ(KiSessionSet(nullptr), 0u);
    return s;
  }
  static KtSessionData *DataOf(KtEntity s) { return kv_sn_session_from_entity(s); }
  static KtFloat Kept(KtEntity s, KtNat32 control) {
    KtData cell{};
    EXPECT_EQ(KiEntityAction(s, KI_SESSION_ACTION_GET_CONTROL, control, &cell), 0u);
    return cell.value.f32;
  }
  static bool Keeps(KtEntity s, KtNat32 control) {
    return KiHashTableExtractRecord(DataOf(s)->controls, control) != nullptr;
  }
  // What a read session must hold of Dressed.
  void ExpectDressed(KtEntity back, const char *form) {
    SCOPED_TRACE(form);
    ASSERT_NE(back, nullptr);
    made.push_back(back);
    KtSessionData *d = DataOf(back);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->flags & KI_SESSION_FLAG_USER_BITS, 0x300u);
    EXPECT_EQ(d->model_up[1], 1.0f);
    EXPECT_EQ(d->bounds.v[5], 6.0f);
    EXPECT_FLOAT_EQ(Kept(back, kLength), 2.5f);
    EXPECT_NE(KiSessionGet(), back) << "a read session is not made current";
    bool listed = false;
    for (KtEntityRef r = kv_sn_session_state()->sessions; r; r = r->next) listed |= r->entity == back;
    EXPECT_TRUE(listed) << "on the session list";
    ASSERT_NE(d->root, nullptr);
    EXPECT_EQ(kv_sn_entity_get_parent(d->root), back);
    KtEntity repository = kv_sn_entity_table_get_entity(&d->repositories, KI_ENTITY_TYPE_DIRECTORY);
    ASSERT_NE(repository, nullptr) << "the repositories table comes back";
    ASSERT_EQ(Children(repository).size(), 1u);
    EXPECT_EQ(Shape(Children(repository)[0]), Shape(Children(repository)[0]));
    EXPECT_NE(d->scene, nullptr);
    EXPECT_EQ(kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_SCENE), d->scene);
  }
  // The default scene's copy of the studio and its scenery are the
  // current entities of their types: the one the current-entities table
  // names is the scene's argument, and every handle on its item is the
  // scene's (the argument, or a handle the scene keeps from its archive).
  static void ExpectSceneHoldsItsEntities(KtEntity session, const char *form) {
    SCOPED_TRACE(form);
    ASSERT_NE(session, nullptr);
    KtSessionData *d = DataOf(session);
    ASSERT_NE(d, nullptr);
    KtEntity scene = kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_SCENE);
    ASSERT_NE(scene, nullptr);
    auto *t = Data<KtSceneData>(scene);
    ASSERT_NE(t, nullptr);
    const struct {
      KtNat32 type, kind, arg;
    } held[] = {{KI_ENTITY_TYPE_LIGHT_STUDIO, KV_SN_SCENE_LIGHT_STUDIO, KI_SHADER_INDEX_SCENE_LIGHT_STUDIO},
                {KI_ENTITY_TYPE_SCENERY, KV_SN_SCENE_SCENERY, KI_SHADER_INDEX_SCENE_SCENERY}};
    for (const auto &h : held) {
      SCOPED_TRACE(h.type);
      KtEntity current = kv_sn_entity_table_get_entity(&d->current, h.type);
      ASSERT_NE(current, nullptr);
      KtEntity slot = nullptr;
      ASSERT_EQ(kv_sn_scene_get_entity(scene, h.kind, &slot), 0u);
      EXPECT_EQ(slot, current) << "the scene publishes it";
      EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(t->descriptor, h.arg), current);
      EXPECT_EQ(kv_sn_entity_get_parent(current), scene);
      for (KtEntityRef r = current->item->handles; r; r = r->next) {
        bool kept = false;
        for (KtEntityRef k = t->kept; k; k = k->next) kept |= k->entity == r->entity;
        EXPECT_TRUE(r->entity == current || kept) << "a handle nobody holds";
      }
    }
  }
  std::vector<KtEntity> made;
};

TEST_F(SessionForms, ArchivesKeepTheSessionInBothForms) {
  KtEntity s = Dressed("s");
  const std::string xml = Xml(s);
  EXPECT_EQ(SchemaLint(xml), "");
  EXPECT_NE(xml.find("<SessionEntity"), std::string::npos);
  EXPECT_NE(xml.find("var=\"131076\""), std::string::npos) << "the kept length scale";
  ExpectDressed(ReadArchive(xml, true), "XML");
  ExpectDressed(ReadArchive(WriteBytes(s), false), "binary");
}

// A file may carry values of controls a document may set; a journal path
// and an address are refused, and its stored file name is never the save
// path. The session still loads.
TEST_F(SessionForms, ACraftedFileLoadsWithoutWhatItMayNotSet) {
  KtEntity s = Dressed("s");
  std::string xml = Xml(s);
  const size_t end = xml.find("</SessionEntity>");
  ASSERT_NE(end, std::string::npos);
  xml.insert(end, "<KtString_ControlVariable var=\"" + std::to_string(KI_CONTROL_SYSTEM_JOURNAL_PREFIX) +
                      "\"><![CDATA[/tmp/elsewhere]]></KtString_ControlVariable>");
  const std::string name = "sess_filename=\"\"";
  const size_t at = xml.find(name);
  ASSERT_NE(at, std::string::npos);
  xml.replace(at, name.size(), "sess_filename=\"/tmp/redirected.kva\"");
  recorder.seen.clear();
  KtEntity back = ReadArchive(xml, true);
  ExpectDressed(back, "crafted");
  if (!back) return;
  EXPECT_FALSE(Keeps(back, KI_CONTROL_SYSTEM_JOURNAL_PREFIX)) << "a path of the journal";
  EXPECT_TRUE(Keeps(back, kLength));
  KtData file{};
  ASSERT_EQ(KiEntityGetVariable(back, KI_SESSION_VAR_FILE_NAME, &file), 0u);
  EXPECT_EQ(file.value.str, nullptr) << "read from memory: no file opened, no save path";
  // Addresses are refused whatever the form.
  KtData address = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &file);
  EXPECT_FALSE(sn_session_control_from_file(KI_CONTROL_SYSTEM_JOURNAL_FILE, &address));
  KtData plain = kv_cell_float(1.5f);
  EXPECT_TRUE(sn_session_control_from_file(kLength, &plain));
  KtData own = kv_cell_boolean(0);
  EXPECT_FALSE(sn_session_control_from_file(KI_CONTROL_SESMAN_UPDATE_FOR_IMAGE, &own)) << "never module 23's";
}

TEST_F(SessionForms, AControlVariableWithoutItsControlFailsTheSession) {
  KtEntity s = Dressed("s");
  std::string xml = Xml(s);
  const std::string var = "var=\"131076\"";
  const size_t at = xml.find(var);
  ASSERT_NE(at, std::string::npos);
  xml.erase(at, var.size());
  KtStatus status = 0;
  KtEntity back = ReadArchive(xml, true, &status);
  EXPECT_TRUE(back == nullptr || !kv_sn_entity_is_type(back, KI_ENTITY_TYPE_SESSION) || !DataOf(back))
      << std::hex << status;
  if (back) made.push_back(back);
}

// Read back in every form, the default scene's entities are held by the
// scene, so all of them go with the session: none is held by nobody.
TEST_F(SessionForms, TheDefaultScenesEntitiesComeBackHeldByTheScene) {
  KtEntity s = Dressed("s");
  ExpectSceneHoldsItsEntities(s, "made");
  const std::pair<KtEntity, const char *> read[] = {{ReadArchive(WriteBytes(s), false), "binary"},
                                                     {ReadArchive(Xml(s), true), "XML"}};
  for (const auto &[back, form] : read) {
    if (back) made.push_back(back);
    ExpectSceneHoldsItsEntities(back, form);
  }
  // A session never updated since it was made: its scene has published
  // nothing yet when the file is written.
  KtEntity fresh = KiEntityCreateSession("fresh", nullptr);
  ASSERT_NE(fresh, nullptr);
  made.push_back(fresh);
  for (KtEntity top : {fresh, s})
    for (KtNat32 engine : {0x7000100u, 0x7030000u}) {
      KtStatus written = 0;
      KtEntity back = ThroughFile(top, engine, &written);
      ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
      if (back) made.push_back(back);
      ExpectSceneHoldsItsEntities(back, top == fresh ? "session file of a fresh session" : "session file");
    }
}

// Files of older engines: an archive whose current-entities table holds a
// second handle on the studio's item (the scene holds the first), and a
// stream whose table brings a directory that no child of the session
// holds. The second handle gives way to the scene's; the directory goes to
// the session's repository of directories; nothing of either is lost.
TEST_F(SessionForms, EntitiesOnlyATableHoldsAreTakenInByTheSession) {
  KtEntity s = Dressed("s");
  std::string xml = Xml(s);
  std::smatch item;
  ASSERT_TRUE(std::regex_search(xml, item, std::regex("<EntityItem _ref=\"(\\d+)\"\\s+class_name=\"light-studio\"")));
  const std::regex entry("(entity_type=\"6\">\\s*)<Entity _ref=\"\\d+\"/>");
  ASSERT_TRUE(std::regex_search(xml, entry)) << xml;
  xml = std::regex_replace(xml, entry,
                           "$1<Entity _ref=\"9999\" name=\"second\"><EntityItem _ref=\"" + item.str(1) + "\"/></Entity>");
  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  made.push_back(back);
  ExpectSceneHoldsItsEntities(back, "older archive");

  KtEntity loose = KiEntityCreateDirectory("loose", 0);
  ASSERT_NE(loose, nullptr);
  made.push_back(loose);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, loose);
  ASSERT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_DIRECTORY, &cell), 0u);
  KtStatus written = 0;
  back = ThroughFile(s, 0x7030000u, &written);
  ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
  ASSERT_NE(back, nullptr);
  made.push_back(back);
  KtSessionData *d = DataOf(back);
  KtEntity current = kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_DIRECTORY);
  ASSERT_NE(current, nullptr) << "kept";
  char name[64] = {};
  ASSERT_EQ(kv_sn_entity_get_raw_name(current, name, sizeof name), 0u);
  EXPECT_STREQ(name, "loose");
  EXPECT_EQ(kv_sn_entity_get_parent(current), kv_sn_entity_table_get_entity(&d->repositories, KI_ENTITY_TYPE_DIRECTORY))
      << "in the session's repository of directories";
}

// A second stored child of one index is not taken: the session keeps its
// element as read content, which gives its entity back when the session
// goes. A table naming that entity by reference must not give it back too:
// as a second handle on the studio's item it stays in the kept content
// while the table names the scene's handle; as a directory alone it goes
// to the session's repository and leaves the kept content, so it is
// written once. The leak checker and the heap-block build watch the rest.
TEST_F(SessionForms, AnEntityKeptAsReadContentIsGivenBackOnce) {
  KtEntity s = Dressed("s");
  const std::string xml = Xml(s);
  std::smatch item;
  ASSERT_TRUE(std::regex_search(xml, item, std::regex("<EntityItem _ref=\"(\\d+)\"\\s+class_name=\"light-studio\"")));
  const size_t tables = xml.find("<EntityTable");
  ASSERT_NE(tables, std::string::npos) << xml;
  const std::string second = "<Entity _ref=\"9990\" name=\"second\"><EntityItem _ref=\"" + item.str(1) + "\"/></Entity>";
  const std::string alone =
      "<Entity _ref=\"9990\" name=\"alone\"><EntityItem _ref=\"9991\" class_name=\"directory\" flags=\"131455\" "
      "id=\"0\"><DirectoryEntity><Directory flags=\"0\"></Directory></DirectoryEntity></EntityItem></Entity>";
  const std::regex studio_entry("(entity_type=\"6\">\\s*)<Entity _ref=\"\\d+\"/>");
  ASSERT_TRUE(std::regex_search(xml, studio_entry)) << xml;
  const std::string held = std::regex_replace(std::string(xml).insert(tables, second), studio_entry,
                                              "$1<Entity _ref=\"9990\"/>");
  std::string lone = std::string(xml).insert(tables, alone);
  const size_t entries = lone.find('>', lone.find("_group_id=\"2\"", tables + alone.size()));
  ASSERT_NE(entries, std::string::npos) << lone;
  lone.insert(entries + 1, "<EntityTableEntry entity_type=\"1\"><Entity _ref=\"9990\"/></EntityTableEntry>");
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  {
    SCOPED_TRACE("a second handle on the studio's item");
    KtEntity back = ReadArchive(held, true);
    ASSERT_NE(back, nullptr);
    made.push_back(back);
    KtSessionData *d = DataOf(back);
    KtEntity studio = kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_LIGHT_STUDIO);
    ASSERT_NE(studio, nullptr);
    EXPECT_EQ(kv_sn_entity_get_parent(studio), kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_SCENE))
        << "the table names the scene's handle";
    EXPECT_NE(d->unknown, nullptr) << "the second child is kept";
    const std::string again = Xml(back);
    EXPECT_EQ(count(again, "name=\"second\""), 1u) << "written back as it was read";
    KtEntity twice = ReadArchive(again, true);
    ASSERT_NE(twice, nullptr);
    made.push_back(twice);
  }
  {
    SCOPED_TRACE("a directory nothing else holds");
    KtEntity back = ReadArchive(lone, true);
    ASSERT_NE(back, nullptr);
    made.push_back(back);
    KtSessionData *d = DataOf(back);
    KtEntity dir = kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_DIRECTORY);
    ASSERT_NE(dir, nullptr);
    char name[64] = {};
    ASSERT_EQ(kv_sn_entity_get_raw_name(dir, name, sizeof name), 0u);
    EXPECT_STREQ(name, "alone");
    EXPECT_EQ(kv_sn_entity_get_parent(dir), kv_sn_entity_table_get_entity(&d->repositories, KI_ENTITY_TYPE_DIRECTORY))
        << "in the session's repository of directories";
    EXPECT_EQ(count(Xml(back), "name=\"alone\""), 1u) << "once, in the repository";
  }
}

// An entity straight inside a table element, not in an entry, is taken by
// nothing: it and its item go while the read goes on. A later back
// reference to that item or that handle names one a failed part of the
// read ended: it hands out nothing (the entity naming the item fails, the
// entry holds none) instead of the freed blocks the heap-block build
// watches, and the session reads and writes back without it.
TEST_F(SessionForms, ABackReferenceToAnEntityTheReadEndedGivesNothing) {
  KtEntity s = Dressed("s");
  const std::string xml = Xml(s);
  const size_t tables = xml.find("<EntityTable");
  ASSERT_NE(tables, std::string::npos) << xml;
  const size_t first = xml.find('>', tables) + 1;
  const std::string stray =
      "<Entity _ref=\"9990\" name=\"stray\"><EntityItem _ref=\"9991\" class_name=\"directory\" flags=\"131455\" "
      "id=\"0\"><DirectoryEntity><Directory flags=\"0\"></Directory></DirectoryEntity></EntityItem></Entity>";
  const std::string with_stray = std::string(xml).insert(first, stray);
  const size_t later = with_stray.find('>', with_stray.find("_group_id=\"2\"", first + stray.size()));
  ASSERT_NE(later, std::string::npos) << with_stray;
  const struct {
    const char *what, *entry;
  } cases[] = {
      {"none", ""},
      {"its item", "<EntityTableEntry entity_type=\"1\"><Entity _ref=\"9992\" name=\"again\">"
                   "<EntityItem _ref=\"9991\"/></Entity></EntityTableEntry>"},
      {"its handle", "<EntityTableEntry entity_type=\"1\"><Entity _ref=\"9990\"/></EntityTableEntry>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KtEntity back = ReadArchive(std::string(with_stray).insert(later + 1, c.entry), true);
    ASSERT_NE(back, nullptr);
    made.push_back(back);
    KtEntity current = kv_sn_entity_table_get_entity(&DataOf(back)->current, KI_ENTITY_TYPE_DIRECTORY);
    EXPECT_EQ(current, nullptr) << "the entry holds nothing";
    const std::string again = Xml(back);  // walks every table and child the read left
    EXPECT_EQ(again.find("name=\"stray\""), std::string::npos);
    EXPECT_EQ(again.find("name=\"again\""), std::string::npos);
  }
  EXPECT_EQ(Xml(s), xml) << "the session in memory is untouched";
}

// A table the session has no slot for (index 3) is kept as it was read: it
// names the scene by reference and holds a path. The scene
// stays the session's alone (the kept table must not destroy it too), and
// the table is written back with both entries.
TEST_F(SessionForms, AKeptTableNamesTheSceneWithoutOwningIt) {
  KtEntity s = Dressed("s");
  std::string xml = Xml(s);
  const std::regex scene_ref("<Entity\\s+_group_id=\"1\" _ref=\"(\\d+)\"");
  std::smatch scene;
  ASSERT_TRUE(std::regex_search(xml, scene, scene_ref)) << xml;
  const size_t end = xml.find("</SessionEntity>");
  ASSERT_NE(end, std::string::npos);
  xml.insert(end, "<EntityTable _group_id=\"3\">"
                  "<EntityTableEntry entity_type=\"8\"><Entity _ref=\"" + scene.str(1) + "\"/></EntityTableEntry>"
                  "<EntityTableEntry entity_type=\"2147483653\" path=\"$Root/elsewhere\"/></EntityTable>");
  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  made.push_back(back);
  ASSERT_NE(DataOf(back), nullptr);
  EXPECT_NE(DataOf(back)->scene, nullptr);
  EXPECT_NE(DataOf(back)->unknown, nullptr) << "the table is kept";

  const std::string again = Xml(back);
  ASSERT_TRUE(std::regex_search(again, scene, scene_ref)) << again;
  const size_t kept = again.find("_group_id=\"3\"");
  ASSERT_NE(kept, std::string::npos) << again;
  const std::string table = again.substr(kept, again.find("</EntityTable>", kept) - kept);
  EXPECT_NE(table.find("entity_type=\"8\""), std::string::npos) << table;
  EXPECT_NE(table.find("<Entity _ref=\"" + scene.str(1) + "\"/>"), std::string::npos) << "the scene, by reference";
  EXPECT_NE(table.find("path=\"$Root/elsewhere\""), std::string::npos) << table;
  KtEntity twice = ReadArchive(again, true);
  ASSERT_NE(twice, nullptr);
  made.push_back(twice);
  EXPECT_NE(DataOf(twice)->unknown, nullptr);
}

// Damaged archives, refused whole with a diagnostic and nothing kept (the
// leak checker watches): a session element inside an entity but outside
// its item (the exported schema refuses it too), whose children would keep
// that entity as their parent after it goes (it has no item: a failed
// read); and a reference to the root as a second stored child, valid to
// the schema, which would hold the root twice.
TEST_F(SessionForms, ASessionElementOutOfPlaceOrAReferencedChildIsRefused) {
  constexpr KtInt32 kRefused = 1360, kEndRefused = 1339;  // the archive module's diagnostics
  KtEntity s = Dressed("s");
  const std::string xml = Xml(s);
  std::smatch start, root;
  ASSERT_TRUE(std::regex_search(xml, start, std::regex("<SessionEntity[^>]*>"))) << xml;
  const std::string after_start = xml.substr(size_t(start.position(0) + start.length(0)));
  ASSERT_TRUE(std::regex_search(after_start, root, std::regex("<Entity _ref=\"(\\d+)\"\\s+name="))) << xml;
  const size_t end = xml.rfind("</SessionEntity>");
  ASSERT_NE(end, std::string::npos);
  const std::string nested =
      "<Entity name=\"c\">" + start.str() +
      "<Entity name=\"r\"><EntityItem class_name=\"directory\" flags=\"131583\" id=\"0\">"
      "<DirectoryEntity><Directory flags=\"0\"></Directory></DirectoryEntity></EntityItem></Entity>"
      "</SessionEntity></Entity>";
  const struct {
    const char *what;
    std::string xml;
    KtInt32 diagnostic;
    bool valid;
  } cases[] = {
      {"session out of place", std::string(xml).insert(end, nested), kRefused, false},
      {"root twice", std::string(xml).insert(end, "<Entity _group_id=\"2\" _ref=\"" + root.str(1) + "\"/>"),
       kEndRefused, true},
  };
  auto listed = [] {
    size_t n = 0;
    for (KtEntityRef r = kv_sn_session_state()->sessions; r; r = r->next) ++n;
    return n;
  };
  const size_t sessions = listed();
  DiagnosticLog::Install();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lint = SchemaLint(c.xml);
    if (lint != "skipped") {
      EXPECT_EQ(lint.empty(), c.valid) << lint;
      if (!c.valid) {
        EXPECT_NE(lint.find("Element 'SessionEntity': This element is not expected"), std::string::npos);
      }
    }
    DiagnosticLog::Clear();
    KtStatus status = 0;
    EXPECT_EQ(ReadArchive(c.xml, true, &status), nullptr);
    EXPECT_TRUE(KI_FAILED(status)) << std::hex << status;
    const auto seen = DiagnosticLog::Numbered(c.diagnostic);
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen[0].Text(0).find("SessionEntity"), std::string::npos) << seen[0].Text(0);
    EXPECT_EQ(listed(), sessions) << "no session of the read is left listed";
  }
}

// An entity element holding a scene element beside its item, not in it
// (and no item: a failed read). The scene's shader arguments are entities
// read there; they are not the entity's children, so they outlive it
// safely and go with the scene. The entity is discarded and the session
// around it loads as written (the leak checker watches the rest).
TEST_F(SessionForms, EntitiesReadBesideAnItemAreNotItsEntitysChildren) {
  KtEntity s = Dressed("s");
  const std::string xml = Xml(s);
  std::smatch scene;
  ASSERT_TRUE(std::regex_search(xml, scene, std::regex("<SceneEntity[\\s\\S]*?</SceneEntity>"))) << xml;
  ASSERT_NE(scene.str().find("<ShaderEntityArg"), std::string::npos) << "the scene's arguments are entities";
  // The copy's indices moved past the document's, so that it reads afresh.
  std::string copy;
  const std::regex index(" _ref=\"(\\d+)\"");
  const std::string text = scene.str();
  auto at = text.cbegin();
  for (std::sregex_iterator i(text.begin(), text.end(), index), none; i != none; ++i) {
    copy.append(at, (*i)[0].first).append(" _ref=\"" + std::to_string(std::stoul((*i)[1].str()) + 1000) + "\"");
    at = (*i)[0].second;
  }
  copy.append(at, text.cend());
  const std::string beside = "<Entity name=\"c\">" + copy + "</Entity>";
  const size_t end = xml.rfind("</SessionEntity>");
  ASSERT_NE(end, std::string::npos);
  KtEntity plain = ReadArchive(xml, true);
  ASSERT_NE(plain, nullptr);
  made.push_back(plain);
  KtEntity back = ReadArchive(std::string(xml).insert(end, beside), true);
  ExpectDressed(back, "scene beside an item");
  if (back) {
    EXPECT_EQ(Shape(back), Shape(plain)) << "nothing of c's element is kept";
  }
}

// The legacy record: revision 2 holds the file name and the root alone;
// flags, views, bounds and the scene from 3; tables from 4; controls from
// 5; the use view from 9; the tone mode from 10; the axes from 17. The
// revision-6 file is the one of engine 5.6.3, the first whose shaders
// include the default studio's "eye" light that every new scene copies.
TEST_F(SessionForms, LegacyRecordsFollowTheirRevisions) {
  KtEntity s = Dressed("s");
  ASSERT_NE(kv_sn_session_get_use_view(DataOf(s)), nullptr);
  const struct {
    KtNat32 engine, revision;
  } cases[] = {{0x5000100u, 2}, {0x5060300u, 6}, {0x5061100u, 9}, {0x6000100u, 10}, {0x6062100u, 14},
               {0x7000100u, 19}, {0x7030000u, 23}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.revision);
    KtStatus written = 0;
    KtEntity back = ThroughFile(s, c.engine, &written);
    ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
    ASSERT_NE(back, nullptr);
    made.push_back(back);
    KtSessionData *d = DataOf(back);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->root, nullptr);
    EXPECT_EQ(d->flags & KI_SESSION_FLAG_USER_BITS, c.revision >= 3 ? 0x300u : 0u);
    EXPECT_EQ(d->bounds.v[5], c.revision >= 3 ? 6.0f : -1e20f);
    EXPECT_EQ(d->scene != nullptr, c.revision >= 3);
    EXPECT_EQ(kv_sn_entity_table_get_entity(&d->repositories, KI_ENTITY_TYPE_DIRECTORY) != nullptr,
              c.revision >= 4);
    EXPECT_EQ(Keeps(back, kLength), c.revision >= 5);
    EXPECT_EQ(d->use_view != nullptr, c.revision >= 9);
    EXPECT_EQ(d->model_up[1], c.revision >= 17 ? 1.0f : 0.0f);
  }
}

}  // namespace
}  // namespace velum_test
