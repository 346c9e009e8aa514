// Restoring entity trees from files: a restore that converted old content
// says so (notification 204) and writes the tree back, replacing the file
// only once the whole write succeeded, so a failed write (notification
// 207) leaves the user's file as it was; and a read lets out no tree-change
// or destroy notifications of what its classes do meanwhile.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files_support.h"
#include "ki/io_manager.h"
#include "ki/sesman_ids.h"
#include "note_class.h"
#include "sesman/core/search/search.h"
#include "sesman/core/sesman_entity.h"

namespace velum_test {
namespace {

class EntityRestoreTest : public EntityFilesTest {
 protected:
  void SetUp() override {
    EntityFilesTest::SetUp();
    NoteClass::Install();
    // Content read on demand is converted only when it is read: these
    // restores read everything at once.
    KtData off = kv_cell_boolean(0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_DEFERRED_READ, &off), 0u);
  }
  size_t TreeChanges() const {
    return Count(KI_NOTIFY_EVENT, KV_SN_MSG_TREE_REMOVED) + Count(KI_NOTIFY_EVENT, KV_SN_MSG_TREE_ADDED);
  }
  // top: a note of the value, written to path.
  void WriteNoteTree(const std::string &path, KtNat32 value) {
    KtEntity top = Dir("top", nullptr);
    NoteClass::Create("note", value, top);
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(KI_FAILED(KiEntityWrite(top, file, nullptr, 0)));
    std::fclose(file);
    Discard(top);
  }
  static std::string Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::string> Files(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  // The value of the one note under a restored top (the read completed).
  static KtNat32 NoteValue(KtEntity top) {
    KtData type{};
    if (KiEntityGetVariable(top, KI_ENTITY_VAR_TYPE, &type)) return 0;
    const std::vector<KtEntity> kids = Children(top);
    if (kids.size() != 1 || KiEntityGetVariable(kids[0], KI_ENTITY_VAR_TYPE, &type)) return 0;
    return NoteClass::ValueOf(kids[0]);
  }
};

TEST_F(EntityRestoreTest, ConvertedContentIsWrittenBack) {
  ScratchFolder folder;
  const std::string path = folder / "scene.kva";
  WriteNoteTree(path, kOld);
  KtEntity back = KiEntityRestore(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Count(KI_NOTIFY_EVENT, KV_SN_MSG_RESTORE_CHANGED), 1u);
  EXPECT_EQ(Count(KI_NOTIFY_ERROR, KV_SN_MSG_WRITE_BACK_FAILED), 0u);
  EXPECT_EQ(NoteValue(back), kConverted);
  Discard(back);
  EXPECT_EQ(Files(folder.path()), std::vector<std::string>{"scene.kva"}) << "no temporary file left";
  // The file holds the converted content now: nothing to convert again.
  back = KiEntityRestore(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(NoteValue(back), kConverted);
  EXPECT_EQ(Count(KI_NOTIFY_EVENT, KV_SN_MSG_RESTORE_CHANGED), 1u);
  Discard(back);
}

// The write-back fails after it has begun (the note's writer refuses): the
// file as it was before the restore is still there, whole.
TEST_F(EntityRestoreTest, AFailedWriteBackLeavesTheFileIntact) {
  ScratchFolder folder;
  const std::string path = folder / "scene.kva";
  WriteNoteTree(path, kOld);
  const std::string before = Contents(path);
  ASSERT_FALSE(before.empty());
  NoteClass::FailWrites() = true;
  KtEntity back = KiEntityRestore(path.c_str());
  NoteClass::FailWrites() = false;
  ASSERT_NE(back, nullptr) << "the tree read is the caller's even when it could not be written back";
  EXPECT_EQ(Count(KI_NOTIFY_EVENT, KV_SN_MSG_RESTORE_CHANGED), 1u);
  EXPECT_EQ(Count(KI_NOTIFY_ERROR, KV_SN_MSG_WRITE_BACK_FAILED), 1u);
  EXPECT_EQ(NoteValue(back), kConverted);
  Discard(back);
  EXPECT_EQ(Contents(path), before);
  EXPECT_EQ(Files(folder.path()), std::vector<std::string>{"scene.kva"}) << "the partial write is removed";
}

// A class that places and destroys entities while it is read: outside a
// read the same work sends tree-change notifications (105 or 106) and
// 164, during one none.
TEST_F(EntityRestoreTest, ReadsSendNoTreeOrDestroyNotifications) {
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ANNOUNCE_DESTROY, &on), 0u);
  NoteClass::Convert(kBusy, nullptr);
  const size_t placed = TreeChanges();
  const size_t destroyed = Count(KI_NOTIFY_EVENT, KV_SN_MSG_DESTROYING);
  ASSERT_GT(placed, 0u);
  ASSERT_GT(destroyed, 0u);
  // The archive form, and the legacy stream of the last version before it.
  for (KtNat32 version : {KI_IOMGR_DEFAULT_WRITE_VERSION, 0x7030000u}) {
    KtEntity top = Dir("top", nullptr);
    NoteClass::Create("busy", kBusy, top);
    KtData cell = kv_cell_enum(version);
    ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &cell), 0u);
    const std::string bytes = WriteBytes(top);
    cell = kv_cell_enum(KI_IOMGR_DEFAULT_WRITE_VERSION);
    KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &cell);
    Discard(top);
    FILE *file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    KtEntity back = KiEntityRead(file, nullptr, 0);
    std::fclose(file);
    ASSERT_NE(back, nullptr) << std::hex << version;
    EXPECT_EQ(NoteValue(back), kBusy) << std::hex << version;
    EXPECT_EQ(TreeChanges(), placed) << std::hex << version;
    EXPECT_EQ(Count(KI_NOTIFY_EVENT, KV_SN_MSG_DESTROYING), destroyed) << std::hex << version;
    Discard(back);
  }
  // The flags are put back: the same work after the reads notifies again.
  NoteClass::Convert(kBusy, nullptr);
  EXPECT_EQ(TreeChanges(), 2 * placed);
  EXPECT_EQ(Count(KI_NOTIFY_EVENT, KV_SN_MSG_DESTROYING), 2 * destroyed);
}

}  // namespace
}  // namespace velum_test
