// Archive entities over real files: every holder of one file shares one
// record, only the last deletion removes the file and never a file a
// document merely names, a read-only archive asks before it is
// overwritten, a failed load is never tried again, legacy object streams
// keep the archive they name; and the application's archives, merged from
// numbered files under the system identity, give the caller's credentials
// back after every load, load at start as the flags ask, and the class
// image file is read only when it opens with a count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entity_files_fixture.h"
#include "ki/engine_modules.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/io_manager.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_object_io.h"
#include "ki/sesman_application.h"
#include "ki/sesman_archives.h"
#include "ki/sesman_ids.h"

namespace velum_test {
namespace {

// Builds small archive files in a fresh temporary folder and reads them back through archive
// entities, judging the result by child names, variables, flags and raw file bytes. Store writes a
// tree and destroys it again, so a test starts from the file alone; Follow then goes from an
// archive entity to the root of its tree, and Names turns that root into a sorted list. The
// application tests work a level higher: they set an identity and the archive path before the
// loaders run, then follow what the loaders made. Order matters throughout, since records, paths
// and identity outlast the call that set them.
class ArchiveEntityTest : public EntityFilesTest {
 protected:
  void SetUp() override {
    EntityFilesTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "velum_archives_XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer, and
    // folder can be taken from pattern only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    // The error_code overloads keep cleanup from throwing, also when SetUp stopped early and
    // folder is still empty. The files go before the base fixture is torn down.
    std::error_code error;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(folder, error);
    EntityFilesTest::TearDown();
  }
  // Stores a directory `name` with one empty directory per child in the
  // file at `relative` below the folder; returns the full path.
  std::string Store(const std::string &relative, const char *name, std::vector<const char *> children) {
    // A relative path may name a subfolder, such as "defaults/kvdirectories001.kva"; its parent is
    // made first because the save is given a path inside it. For a plain file name the parent is
    // the folder itself, and creating that again does no harm.
    const std::string path = folder + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    KtEntity top = Dir(name, nullptr);
    for (const char *c : children) Dir(c, top);
    EXPECT_EQ(KiEntitySave(top, path.c_str()), 0u) << path;
    EXPECT_EQ(KiEntityDestroy(top), 0u);
    return path;
  }
  // Reads without text translation, so two results are equal only if the files match byte for
  // byte. A file that cannot be opened gives an empty string.
  static std::string Bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
  // Sorting makes the comparison independent of the order in which the children are linked or
  // merged.
  static std::vector<std::string> Names(KtEntity e) {
    std::vector<std::string> out;
    for (KtEntity c : Children(e)) out.push_back(c->name);
    std::sort(out.begin(), out.end());
    return out;
  }
  static KtEntity Follow(KtEntity archive) { return kv_sn_entity_follow(nullptr, archive, 0, nullptr); }
  // The variable answers with a string the caller has to free, so it is copied before
  // KiDeallocate. A null string becomes "<null>", because building a std::string from a null
  // pointer is undefined.
  static std::string Text(KtEntity e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(kv_sn_entity_get_variable(e, id, &cell), 0u);
    std::string s = cell.value.str ? cell.value.str : "<null>";
    KiDeallocate(const_cast<char *>(cell.value.str));
    return s;
  }
  static KtNat32 Flags(KtEntity e) {
    KtData cell{};
    EXPECT_EQ(kv_sn_entity_get_variable(e, KI_ARCHIVE_VAR_FLAGS, &cell), 0u);
    return cell.value.n32;
  }
  std::string folder;
};

TEST_F(ArchiveEntityTest, EntitiesOfOneFileShareARecordAndTheLastDeletionRemovesTheFile) {
  const std::string path = Store("shared.kva", "Shared", {"a"});
  KtEntity one = KiEntityCreateArchive(nullptr, path.c_str(), nullptr);
  KtEntity two = KiEntityCreateArchive(nullptr, path.c_str(), nullptr);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  KtData rename = kv_cell_string("Renamed");
  ASSERT_EQ(kv_sn_entity_set_variable(one, KI_ARCHIVE_VAR_NAME, &rename), 0u);
  EXPECT_EQ(Text(two, KI_ARCHIVE_VAR_NAME), "Renamed") << "one record behind both";
  // The first Follow brings in the tree. The second entity must answer the very same root pointer,
  // not an equal tree loaded a second time.
  KtEntity root = Follow(one);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Follow(two), root);
  EXPECT_EQ(Names(root), std::vector<std::string>{"a"});
  EXPECT_EQ(kv_sn_entity_is_archive_root(root), 1);
  // The archive handle is the root's address as an integer, so a root asked for its archive
  // answers itself.
  EXPECT_EQ(kv_sn_entity_get_archive(root, 0), reinterpret_cast<uintptr_t>(root));

  // A plain destroy gives up one holder. The tree must survive it, which the next Follow through
  // the other entity checks by comparing with the root pointer taken earlier.
  ASSERT_EQ(KiEntityDestroy(one), 0u);
  EXPECT_TRUE(Exists(path)) << "another entity still holds the archive";
  EXPECT_EQ(Follow(two), root);
  // The delete action ends this entity as well, so no destroy of it follows. With the first holder
  // gone, it is the last use of the record.
  ASSERT_EQ(kv_sn_entity_action_call(two, KI_ARCHIVE_ACTION_DELETE), 0u);
  EXPECT_FALSE(Exists(path)) << "the last use takes the file with it";
}

TEST_F(ArchiveEntityTest, ReadOnlyArchiveAsksBeforeItIsOverwrittenAndANoKeepsTheFile) {
  const std::string path = Store("locked.kva", "Locked", {"a"});
  // The mode has to change before the entity is created and followed, so that an ordinary user's
  // archive can be found read-only when its file is opened.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  KtEntity archive = KiEntityCreateArchive(nullptr, path.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  KtEntity root = Follow(archive);
  ASSERT_NE(root, nullptr);
  if (!(Flags(archive) & KI_ARCHIVE_READ_ONLY)) {
    EXPECT_EQ(geteuid(), 0u) << "only the superuser opens a 0444 file for writing; it is marked so below";
  }
  Dir("added", root);
  // The present flags are read back and kept in the new word. The modified bit gives the save
  // something to write, and the read-only bit is forced because permission bits do not stop the
  // superuser.
  KtData mark = kv_cell_word(KI_TYPE_BITFIELD, Flags(archive) | KI_ARCHIVE_READ_ONLY | KI_ARCHIVE_MODIFIED);
  ASSERT_EQ(kv_sn_entity_set_variable(archive, KI_ARCHIVE_VAR_FLAGS, &mark), 0u);
  const std::string before = Bytes(path);
  // The answer has to be queued before the save, since the question is raised and answered inside
  // that call.
  recorder.answers = {KI_NOTIFY_NO};
  // A null path saves to the archive's own file. The refusal comes back as a bad argument after
  // one yes/no question (120), without event 118, and with the bytes as they were.
  EXPECT_EQ(KiEntitySave(archive, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Count(KI_NOTIFY_YES_NO, 120), 1u);
  EXPECT_EQ(Count(KI_NOTIFY_EVENT, 118), 0u);
  EXPECT_EQ(Bytes(path), before);
  EXPECT_TRUE(Flags(archive) & KI_ARCHIVE_MODIFIED) << "still to be written";
  EXPECT_EQ(KiEntityDestroy(archive), 0u);
  EXPECT_EQ(Bytes(path), before) << "dropping the archive writes nothing";
}

TEST_F(ArchiveEntityTest, AFailedLoadIsNotRetriedAndPublicFlagsKeepTheInternalByte) {
  const std::string path = Store("gone.kva", "Gone", {"a"});
  KtEntity archive = KiEntityCreateArchive(nullptr, path.c_str(), nullptr);  // reads the name only
  ASSERT_NE(archive, nullptr);
  // The file goes after the entity is made but before anything follows it, so the first Follow is
  // the load that fails.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(Follow(archive), nullptr);
  // A good file is back at the same path, so a null answer now can come only from the remembered
  // failure and not from the disk.
  Store("gone.kva", "Gone", {"a"});
  EXPECT_EQ(Follow(archive), nullptr) << "the failed load is remembered for the record's life";

  // The word holds the whole top byte plus one public flag. Reading back exactly that flag shows
  // that the top byte cannot be reached through this variable.
  KtData wide = kv_cell_word(KI_TYPE_BITFIELD, 0xFF000000u | KI_ARCHIVE_WRITE_64);
  ASSERT_EQ(kv_sn_entity_set_variable(archive, KI_ARCHIVE_VAR_FLAGS, &wide), 0u);
  EXPECT_EQ(Flags(archive), KI_ARCHIVE_WRITE_64) << "only the low 24 bits are public";
  KtData empty = kv_cell_string("");
  EXPECT_EQ(kv_sn_entity_set_variable(archive, KI_ARCHIVE_VAR_FILE, &empty), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEntityDestroy(archive), 0u);
}

TEST_F(ArchiveEntityTest, DeletingADocumentsArchiveEntityKeepsTheFileTheDocumentNames) {
  const std::string notes = folder + "/notes.txt";
  KtEntity document = Dir("Document", nullptr);
  // The entity is given a tree in memory along with the path, so it can be made, placed and saved
  // with its document although notes.txt does not exist yet.
  KtEntity archive = KiEntityCreateArchive("Linked", notes.c_str(), Dir("Tree", nullptr));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(kv_sn_entity_place(document, archive), 0u);
  const std::string stored = folder + "/document.kva";
  ASSERT_EQ(KiEntitySave(document, stored.c_str()), 0u);
  ASSERT_EQ(KiEntityDestroy(document), 0u);  // the record goes with its only holder
  // The text is written after the first record has gone, so the restored entity meets it with a
  // fresh record. The temporary stream closes at the end of the statement, which puts the text on
  // disk before the restore.
  std::ofstream(notes) << "a note, not an archive\n";

  KtEntity back = KiEntityRestore(stored.c_str());
  ASSERT_NE(back, nullptr);
  kv_sn_entity_expand_all(back);  // the restore reads items on demand
  const std::vector<KtEntity> children = Children(back);
  ASSERT_EQ(children.size(), 1u);
  KtEntity named = children[0];
  KtNat32 own = 0;
  kv_sn_entity_get_type(named, &own);
  EXPECT_EQ(own, KtNat32{KI_ENTITY_TYPE_ARCHIVE});
  EXPECT_EQ(Text(named, KI_ARCHIVE_VAR_FILE), notes);
  EXPECT_EQ(Follow(named), nullptr) << "the file holds no entity tree";
  // The same action removed the file in the shared-record test. Here the entity came out of a
  // stored document, and that origin is what spares the file.
  ASSERT_EQ(kv_sn_entity_action_call(named, KI_ARCHIVE_ACTION_DELETE), 0u);
  EXPECT_TRUE(Exists(notes)) << "the document only named the file";
  EXPECT_EQ(KiEntityDestroy(back), 0u);
}

TEST_F(ArchiveEntityTest, LegacyObjectStreamsKeepTheArchiveItNames) {
  const std::string path = Store("linked.kva", "Linked", {"x"});
  KtEntity document = Dir("Document", nullptr);
  KtEntity archive = KiEntityCreateArchive(nullptr, path.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(kv_sn_entity_place(document, archive), 0u);
  // The oldest layout holds the file name alone; the newer ones the name too.
  for (KtNat32 version : {0x5000100u, KI_IOMGR_LAST_LEGACY_VERSION}) {
    // The write status is checked apart from the restored entity, so a failure can be told as one
    // of writing or of reading. KI_FAILED lets statuses pass that are not zero but are no failure
    // either.
    KtStatus written = 0;
    KtEntity back = ThroughFile(document, version, &written);
    ASSERT_FALSE(KI_FAILED(written)) << std::hex << version;
    ASSERT_NE(back, nullptr) << std::hex << version;
    kv_sn_entity_expand_all(back);
    const std::vector<KtEntity> children = Children(back);
    ASSERT_EQ(children.size(), 1u) << std::hex << version;
    EXPECT_EQ(Text(children[0], KI_ARCHIVE_VAR_FILE), path) << std::hex << version;
    // Naming the file is not enough: the restored entity must also lead to the tree behind it.
    EXPECT_EQ(Names(Follow(children[0])), std::vector<std::string>{"x"}) << std::hex << version;
    // The copy is destroyed while the document still holds the archive, so the file has to be
    // there for the next version and for the check after the loop.
    EXPECT_EQ(KiEntityDestroy(back), 0u);
  }
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(KiEntityDestroy(document), 0u);
}

TEST_F(ArchiveEntityTest, NumberedArchivesMergeUpToTheFirstMissingNumber) {
  ASSERT_EQ(kv_sn_entity_set_identity(2, 2), 0u);  // shipped archives belong to the system identity
  Store("defaults/kvtestfirst001.kva", "First", {"a"});
  Store("defaults/kvtestfirst003.kva", "Third", {"c"});  // 002 is missing: never read
  Store("defaults/kvdirectories001.kva", "Directories", {"b"});
  // The caller goes back to an ordinary identity before loading, so the merge has to work for
  // someone other than the owner of the files.
  ASSERT_EQ(kv_sn_entity_set_identity(1, 1), 0u);
  KtData path = kv_cell_string(folder.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ARCHIVE_PATH, &path), 0u);
  ASSERT_EQ(kv_sn_appl_load_defaults_archive(), 0u);
  KtEntity archive = kv_sn_appl_get_archive(KV_SN_APPL_DEFAULTS);
  ASSERT_NE(archive, nullptr);
  KtEntity root = Follow(archive);
  ASSERT_NE(root, nullptr);
  // Each base name counts for itself. kvtestfirst gives "a" from 001 and stops at the missing 002,
  // so "c" stays out; kvdirectories starts again at 001 and adds "b".
  EXPECT_EQ((Names(root)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(kv_sn_appl_load_defaults_archive(), KI_STATUS_BAD_ARGUMENT) << "made already";
}

TEST_F(ArchiveEntityTest, EveryApplicationArchiveGivesTheCredentialsBack) {
  Store("templates/kvmaterials001.kva", "Templates", {"t"});
  Store("kvpda.kva", "Pre-defined", {"p"});
  KtData path = kv_cell_string(folder.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ARCHIVE_PATH, &path), 0u);
  ASSERT_EQ(kv_sn_entity_set_identity(7, 3), 0u);
  const KtNat32 credentials = kv_sn_appl_get_credentials();
  // The first identity number fills the low bits and the second starts at bit 22: 3 << 22 is
  // 0xC00000, and with 7 the word is 0xC00007.
  ASSERT_EQ(credentials, (3u << 22) | 7u);
  // The rows run in order and depend on it: "pre-defined again" is refused because the row before
  // it made that archive. Captureless lambdas convert to plain function pointers, which lets them
  // bind the argument 0x2.
  const struct {
    const char *what;
    KtStatus (*load)();
    KtStatus expected;
  } loads[] = {
      {"defaults, no files", kv_sn_appl_load_defaults_archive, 2},
      {"templates", kv_sn_appl_load_templates_archive, 0},
      {"pre-defined", [] { return kv_sn_appl_load_pre_defined_archive(0x2); }, 0},
      {"pre-defined again", [] { return kv_sn_appl_load_pre_defined_archive(0x2); }, KI_STATUS_BAD_ARGUMENT},
      {"previews, no file", kv_sn_appl_load_previews_archive, KI_STATUS_BAD_ARGUMENT},
  };
  // Credentials are compared after refused loads too, since an early return is where a borrowed
  // identity could most easily stay behind.
  for (const auto &l : loads) {
    EXPECT_EQ(l.load(), l.expected) << l.what;
    EXPECT_EQ(kv_sn_appl_get_credentials(), credentials) << l.what;
  }
  KtEntity pre_defined = kv_sn_appl_get_archive(KV_SN_APPL_PRE_DEFINED);
  ASSERT_NE(pre_defined, nullptr);
  EXPECT_EQ(Names(Follow(pre_defined)), std::vector<std::string>{"p"});
  EXPECT_EQ(Names(Follow(kv_sn_appl_get_archive(KV_SN_APPL_TEMPLATES))), std::vector<std::string>{"t"});
  // The engine's own loads still take the system identity, which no login
  // reaches.
  EXPECT_EQ(kv_sn_appl_set_user(KV_SN_APPL_MANAGER, nullptr), KI_STATUS_ACCESS_DENIED);
  // (the archive entity's own item: its owner variable answers its tree's)
  for (KtNat32 which : {KV_SN_APPL_PRE_DEFINED, KV_SN_APPL_TEMPLATES})
    EXPECT_EQ(kv_sn_appl_get_archive(which)->item->owner, KV_SN_APPL_SYSTEM_CREDENTIALS) << which;
}

// A second engine start inside the test, with the archive files in place.
TEST_F(ArchiveEntityTest, StartFlagsLoadTheApplicationArchivesAndAMissingClassImageFileWarns) {
  // The files are saved while the first engine still runs. Store destroys its trees, so this test
  // carries no entity of its own across the restart.
  ASSERT_EQ(kv_sn_entity_set_identity(2, 2), 0u);
  Store("defaults/kvtestfirst001.kva", "Defaults", {"d"});
  Store("kvpda.kva", "Pre-defined", {"p"});
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  // The recorder is installed anew once the second engine has started, and before the session
  // manager is initialised, because the counted warning is raised during that call.
  recorder.Install();
  // Both paths must be set before the session manager starts, as it looks for the archives and the
  // class image file while initialising.
  KtData path = kv_cell_string(folder.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ARCHIVE_PATH, &path), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ROOT, &path), 0u);
  // The flags add up to 0x842, which leaves 0x400 and 0x20 clear; that is why the templates and
  // previews archives are expected to be null. The missing image file warns, yet the start still
  // answers 0.
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40 | 0x800 | 0x2)), 0u);
  EXPECT_EQ(Names(Follow(kv_sn_appl_get_archive(KV_SN_APPL_DEFAULTS))), std::vector<std::string>{"d"});
  EXPECT_EQ(Names(Follow(kv_sn_appl_get_archive(KV_SN_APPL_PRE_DEFINED))), std::vector<std::string>{"p"});
  EXPECT_EQ(kv_sn_appl_get_archive(KV_SN_APPL_TEMPLATES), nullptr) << "flag 0x400 was not given";
  EXPECT_EQ(kv_sn_appl_get_archive(KV_SN_APPL_PREVIEWS), nullptr) << "flag 0x20 was not given";
  EXPECT_EQ(Count(KI_NOTIFY_WARNING, 52), 1u) << "no class-image file";
}

TEST_F(ArchiveEntityTest, ClassImageFileMustOpenWithACount) {
  KtData path = kv_cell_string(folder.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ROOT, &path), 0u);
  FILE *file = std::fopen((folder + "/kventycl.lob").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(KI_FAILED(KiObjectOpen(file, KI_OBJECT_OPEN_WRITE)));
  // The file gets a single record of string type, well formed as an object file but wrong as the
  // opening of a class image file.
  KtObjectRecord name{};
  name.type = KI_LOB_STRING;
  name.payload.string = "directory";  // a name where the count belongs
  ASSERT_FALSE(KI_FAILED(KiObjectWrite(file, &name)));
  KiObjectClose(file);
  std::fclose(file);
  EXPECT_EQ(kv_sn_appl_load_entity_class_images(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Count(KI_NOTIFY_WARNING, 52), 1u);

  // Opening with "wb" empties the file, so the new count is its first record and nothing of the
  // string remains.
  file = std::fopen((folder + "/kventycl.lob").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(KI_FAILED(KiObjectOpen(file, KI_OBJECT_OPEN_WRITE)));
  // The record is zeroed, so the count written is 0. The load must take that as a valid file
  // without images: status 0, and the warning count stays at the 1 left by the first half.
  KtObjectRecord none{};
  none.type = KI_LOB_NAT32;  // no images at all
  ASSERT_FALSE(KI_FAILED(KiObjectWrite(file, &none)));
  KiObjectClose(file);
  std::fclose(file);
  EXPECT_EQ(kv_sn_appl_load_entity_class_images(), 0u);
  EXPECT_EQ(Count(KI_NOTIFY_WARNING, 52), 1u);
}

}  // namespace
}  // namespace velum_test
