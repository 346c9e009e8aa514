// Sessions and their files: an archived session found under its name with
// ".lob" or ".kva" or as it is, given back as read and not made current; a
// name that finds nothing asked about and saved to; an older directory
// archive converted into a session that replaces the file, the original
// kept beside it; and a conversion whose save fails leaving the original.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ki/entity.h"
#include "ki/sesman_session_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/session/session_private.h"
#include "sesman/types/types_fixture.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;

class SessionFiles : public EntityTypesTest {
 protected:
  void SetUp() override {
    EntityTypesTest::SetUp();
    if (HasFatalFailure()) return;
    kv_sn_entity_set_identity(0, 0);
    std::string pattern_in_temp = velum_test::TempName("velum_sessions_XXXXXX");
    char *pattern = pattern_in_temp.data();
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    KiSessionSet(nullptr);
    for (KtEntity e : made) KiEntityDestroy(e);
    std::error_code error;
    fs::remove_all(dir, error);
    EntityTypesTest::TearDown();
  }
  std::string Path(const char *name) const { return (fs::path(dir) / name).string(); }
  KtEntity Keep(KtEntity e) {
    if (e) made.push_back(e);
    return e;
  }
  static std::string Raw(KtEntity e) {
    char name[256] = {};
    EXPECT_EQ(kv_sn_entity_get_raw_name(e, name, sizeof name), 0u);
    return name;
  }
  static KtNat32 TypeInFile(const std::string &path) {
    KtEntity e = KiEntityRestore(path.c_str());
    const KtNat32 type = e ? kv_sn_entity_get_type(e, nullptr) : 0;
    if (e) KiEntityDestroy(e);
    return type;
  }
  // A directory archive of the older layout: the model's root directory
  // (standard name 990) holding "Materials" with one child and the scene.
  std::string OldArchive(const char *file) {
    KtEntity top = KiEntityCreateDirectory("old model", 0);
    KtEntity root = KiEntityCreateDirectory(kv_sn_messages_get_std_name(KI_SESSION_NAME_ROOT), 0);
    KtEntity materials = KiEntityCreateDirectory("Materials", 0);
    KtEntity scene = kv_sn_scene_create(kv_sn_messages_get_std_name(KI_SESSION_NAME_SCENE), nullptr);
    EXPECT_TRUE(top && root && materials && scene);
    EXPECT_EQ(KiEntitySetEntity(top, root, nullptr, KI_ENTITY_MOVE_ADD), 0u);
    EXPECT_EQ(KiEntitySetEntity(root, materials, nullptr, KI_ENTITY_MOVE_ADD), 0u);
    EXPECT_EQ(KiEntitySetEntity(materials, KiEntityCreateDirectory("reds", 0), nullptr, KI_ENTITY_MOVE_ADD), 0u);
    EXPECT_EQ(KiEntitySetEntity(root, scene, nullptr, KI_ENTITY_MOVE_ADD), 0u);
    const std::string path = Path(file);
    EXPECT_EQ(KiEntitySave(top, path.c_str()), 0u);
    KiEntityDestroy(top);
    return path;
  }
  std::string dir;
  std::vector<KtEntity> made;
};

TEST_F(SessionFiles, AnArchivedSessionIsFoundUnderItsNameAndNotMadeCurrent) {
  KtEntity current = Keep(KiEntityCreateSession("current", nullptr));
  ASSERT_EQ(KiSessionGet(), current);
  for (const char *stored : {"work.kva", "plain"}) {
    SCOPED_TRACE(stored);
    KtEntity s = KiEntityCreateSession("work", nullptr);
    ASSERT_NE(s, nullptr);
    const std::string target = Path(stored);
    KtData file = kv_cell_string(target.c_str());
    ASSERT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_FILE_NAME, &file), 0u);
    ASSERT_EQ(KiEntityAction(s, KI_SESSION_ACTION_SAVE, KtNat32{KI_SESSION_SAVE_SESSION}), 0u);
    ASSERT_EQ(KiEntityDestroy(s), 0u);
    const std::string asked = Path(stored[0] == 'w' ? "work" : "plain");
    KtEntity back = Keep(KiEntityCreateSession("other name", asked.c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(KiEntityIsType(back, KI_ENTITY_TYPE_SESSION));
    EXPECT_EQ(Raw(back), "work") << "the archived session as it was";
    EXPECT_EQ(KiSessionGet(), current);
    KtData saved{};
    ASSERT_EQ(KiEntityGetVariable(back, KI_SESSION_VAR_FILE_NAME, &saved), 0u);
    ASSERT_NE(saved.value.str, nullptr);
    EXPECT_EQ(fs::path(saved.value.str).filename(), fs::path(stored).filename()) << "it saves to the file opened";
    KiDeallocate(const_cast<char *>(saved.value.str));
  }
}

// Nothing found: the user is asked (message 200); without an answer an
// empty session is made, saved to the name given.
TEST_F(SessionFiles, ANameThatFindsNothingGivesANewSessionSavedToIt) {
  recorder.seen.clear();
  const std::string asked = Path("fresh");
  KtEntity s = Keep(KiEntityCreateSession("fresh", asked.c_str()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Count(KI_NOTIFY_YES_NO, KI_SESSION_MSG_NO_FILE), 1u);
  EXPECT_EQ(Count(KI_NOTIFY_CHOOSE_FILE, KI_SESSION_MSG_CHOOSE_FILE), 0u) << "no answer, no file dialog";
  EXPECT_EQ(TypeInFile(asked), KtNat32(KI_ENTITY_TYPE_SESSION));
}

TEST_F(SessionFiles, AnOlderDirectoryArchiveIsConvertedAndKeptAsABackup) {
  const std::string path = OldArchive("old.kva");
  KtEntity s = Keep(KiEntityCreateSession(nullptr, Path("old").c_str()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Raw(s), "old model");
  EXPECT_EQ(KiSessionGet(), s) << "converted sessions are listed and made current as new ones";
  KtSessionData *d = kv_sn_session_from_entity(s);
  KtEntity materials = kv_sn_entity_table_get_entity(&d->repositories, 3);
  ASSERT_NE(materials, nullptr);
  EXPECT_EQ(Raw(materials), "Materials");
  EXPECT_EQ(kv_sn_entity_get_parent(materials), d->root);
  EXPECT_EQ(Children(materials).size(), 1u);
  EXPECT_NE(kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_SCENE), nullptr);
  EXPECT_EQ(TypeInFile(path), KtNat32(KI_ENTITY_TYPE_SESSION));
  EXPECT_EQ(TypeInFile(path + ".bak"), KtNat32(KI_ENTITY_TYPE_DIRECTORY)) << "the original beside it";
  // A directory archive without its model directory gives nothing.
  KtEntity bare = KiEntityCreateDirectory("bare", 0);
  ASSERT_EQ(KiEntitySave(bare, Path("bare.kva").c_str()), 0u);
  KiEntityDestroy(bare);
  recorder.seen.clear();
  EXPECT_EQ(KiEntityCreateSession(nullptr, Path("bare").c_str()), nullptr);
  EXPECT_EQ(Count(KI_NOTIFY_ERROR, KI_SESSION_MSG_NO_OLD_ROOT), 1u);
}

// The session replaces the file only once it is written whole: a save cut
// short by the file size limit leaves the original where it was.
TEST_F(SessionFiles, AConversionWhoseSaveFailsLeavesTheOriginal) {
  const std::string path = OldArchive("limited.kva");
  const auto size = fs::file_size(path);
  rlimit kept{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
  auto *handler = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = kept;
  limited.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  KtEntity s = Keep(KiEntityCreateSession(nullptr, Path("limited").c_str()));
  setrlimit(RLIMIT_FSIZE, &kept);
  signal(SIGXFSZ, handler);
  ASSERT_NE(s, nullptr) << "the session is made; only its file is not replaced";
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_EQ(TypeInFile(path), KtNat32(KI_ENTITY_TYPE_DIRECTORY));
  EXPECT_FALSE(fs::exists(path + ".bak"));
  EXPECT_EQ(Count(KI_NOTIFY_ERROR, KV_SN_MSG_WRITE_BACK_FAILED), 1u);
}

}  // namespace
}  // namespace velum_test
