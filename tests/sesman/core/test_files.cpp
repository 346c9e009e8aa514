// File contexts in a temporary folder tree: the search order, the plain
// attempt and the search-mode bit, existence checks and ".LCK" lock files,
// the dialog fallback answered by a handler (and stopped by answer 8), and
// eight threads opening files through the engine's file call-backs at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ki/control.h"
#include "ki/file.h"
#include "ki/system_ids.h"
#include "ki/notify.h"
#include "ki/sesman_files.h"
#include "notify_recorder.h"
#include "sesman_fixture.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    recorder.Install();
    root = fs::path(::testing::TempDir()) / ("sesman_files_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char *d : {"a", "b", "c", "d"}) fs::create_directories(root / d);
    Write("b/x.txt", "b");
    Write("c/x.txt", "c");
    Write("d/y.txt", "d");
    for (const char *d : {"a", "b", "c"}) ASSERT_EQ(kv_sn_file_context_modify_path(1, Path(d).c_str(), 1, nullptr), 0u);
    ASSERT_EQ(kv_sn_file_context_modify_path(3, Path("d").c_str(), 1, nullptr), 0u);
  }
  void TearDown() override {
    fs::remove_all(root);
    SesmanTest::TearDown();
  }
  std::string Path(const std::string &relative) const { return (root / relative).string(); }
  void Write(const std::string &relative, const std::string &text) const {
    std::ofstream(root / relative, std::ios::binary) << text;
  }
  // The found path of an open (closing the file), or "" when it fails.
  std::string Found(const char *name, KtNat32 flags, KtNat32 *out_flags = nullptr) {
    FILE *file = nullptr;
    const char *path = nullptr;
    KtNat32 f = 0;
    KtStatus s = kv_sn_file_open(name, flags, &f, &file, &path);
    if (out_flags) *out_flags = f;
    if (s != 0) {
      EXPECT_EQ(path, nullptr);
      return "";
    }
    std::string found = path;
    if (file) kv_sn_file_close(nullptr, file);
    return found;
  }
  fs::path root;
  velum_test::NotifyRecorder recorder;
};

constexpr KtNat32 kRead = KV_SN_OPEN_READ | KV_SN_OPEN_MUST_EXIST;

TEST_F(FilesTest, SearchFollowsTheContextsAndTheirFolders) {
  struct Case {
    const char *name;
    KtNat32 flags;
    const char *found;  // relative to the tree, "" for none, "=" for the name itself
    KtNat32 out_flags;
  } cases[] = {
      {"x.txt", kRead | KV_SN_OPEN_CONTEXT(1), "b/x.txt", KV_SN_FOUND_IN_CONTEXT},  // first folder that has it
      {"other/x.txt", kRead | KV_SN_OPEN_CONTEXT(1), "b/x.txt", KV_SN_FOUND_IN_CONTEXT},  // then its base name
      {"y.txt", kRead | KV_SN_OPEN_CONTEXT(1), "", 0},
      {"y.txt", kRead | KV_SN_OPEN_CONTEXT(1) | KV_SN_OPEN_CONTEXT(3), "d/y.txt", KV_SN_FOUND_IN_CONTEXT},
      {"x.txt", KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_CONTEXT(1), "b/x.txt", KV_SN_FOUND_IN_CONTEXT},  // a check only
      {"x.txt", KV_SN_OPEN_MUST_NOT_EXIST | KV_SN_OPEN_NO_PLAIN | KV_SN_OPEN_CONTEXT(1), "a/x.txt",
       KV_SN_FOUND_IN_CONTEXT},
      {"", kRead | KV_SN_OPEN_CONTEXT(1), "", 0},
  };
  for (const Case &k : cases) {
    KtNat32 out = 0;
    std::string expected = *k.found ? Path(k.found) : "";
    EXPECT_EQ(Found(k.name, k.flags, &out), expected) << k.name << " " << std::hex << k.flags;
    EXPECT_EQ(out, k.out_flags) << k.name;
  }
  // a name that opens as it stands is taken first, unless the flags say not to
  std::string plain = Path("c/x.txt");
  EXPECT_EQ(Found(plain.c_str(), kRead | KV_SN_OPEN_CONTEXT(1)), plain);
  EXPECT_EQ(Found(plain.c_str(), kRead | KV_SN_OPEN_CONTEXT(1) | KV_SN_OPEN_NO_PLAIN), Path("b/x.txt"));
  // without the search bit only the name itself is tried
  ASSERT_EQ(kv_sn_file_set_mode(0x80000000u | KV_SN_FILE_MODE_SEARCH), 0u);
  EXPECT_EQ(Found("x.txt", kRead | KV_SN_OPEN_CONTEXT(1)), "");
  EXPECT_EQ(Found(plain.c_str(), kRead | KV_SN_OPEN_CONTEXT(1)), plain);
}

TEST_F(FilesTest, LockFilesAreMadeOnceAndRemovedOnClose) {
  std::string name = Path("a/scene.kva"), lock = name + ".LCK";
  KtNat32 write = KV_SN_OPEN_WRITE | KV_SN_OPEN_LOCK;
  FILE *first = nullptr, *second = nullptr;
  ASSERT_EQ(kv_sn_file_open(name.c_str(), write, nullptr, &first, nullptr), 0u);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(kv_sn_file_open(name.c_str(), write, nullptr, &second, nullptr), KI_STATUS_FAIL);  // locked
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(kv_sn_file_close(name.c_str(), first), 0u);
  EXPECT_FALSE(fs::exists(lock));
  ASSERT_EQ(kv_sn_file_open(name.c_str(), write, nullptr, &second, nullptr), 0u);
  EXPECT_EQ(kv_sn_file_close(name.c_str(), second), 0u);
  // a lock left by someone else keeps the file from being opened
  Write("a/scene.kva.LCK", "");
  EXPECT_EQ(kv_sn_file_open(name.c_str(), write, nullptr, &second, nullptr), KI_STATUS_FAIL);
}

TEST_F(FilesTest, DialogFallbackAsksThenAsksForANameAndStopsWhenTold) {
  std::string answer = Path("d/y.txt");
  KtNat32 ask = kRead | KV_SN_OPEN_CONTEXT(1) | KV_SN_OPEN_ASK;
  // the file dialog answers
  recorder.answers = {KI_NOTIFY_REPLIED};
  recorder.reply = answer;
  KtNat32 out = 0;
  EXPECT_EQ(Found("missing.txt", ask, &out), answer);
  EXPECT_EQ(out, KV_SN_FOUND_BY_DIALOG);
  // no file from the dialog: then the name request, whose answer 8 ends all asking
  recorder.seen.clear();
  recorder.answers = {KI_NOTIFY_CANCEL, KI_NOTIFY_STOP_ASKING};
  EXPECT_EQ(Found("missing.txt", ask), "");
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0].notification_class, KI_NOTIFY_CHOOSE_FILE);
  EXPECT_EQ(recorder.seen[1].notification_class, KI_NOTIFY_ENTER_FILE_NAME);
  EXPECT_EQ(kv_sn_file_get_dialog_state(), KV_SN_DIALOG_NEVER);
  recorder.seen.clear();
  EXPECT_EQ(Found("missing.txt", ask), "");
  EXPECT_TRUE(recorder.seen.empty());
}

// Eight threads open their own images at once through the engine's file
// call-backs, which the file-mode bit routes through context 2.
TEST_F(FilesTest, ThreadsOpenThroughTheEngineCallBacksAtOnce) {
  for (int t = 0; t < 8; ++t) Write("c/image" + std::to_string(t) + ".img", "thread " + std::to_string(t));
  ASSERT_EQ(kv_sn_file_context_modify_path(2, Path("c").c_str(), 1, nullptr), 0u);
  ASSERT_EQ(kv_sn_file_set_mode(0x40000000u | KV_SN_FILE_MODE_ENGINE), 0u);
  ASSERT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_OPEN), reinterpret_cast<void *>(&sn_utils_kero_file_open));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &wrong] {
      std::string name = "image" + std::to_string(t) + ".img", expected = "thread " + std::to_string(t);
      for (int i = 0; i < 100; ++i) {
        FILE *f = KiFileOpenExtended(name.c_str(), KI_FILE_READ, KI_FILE_CONTEXT_IMAGE);
        if (!f) {
          ++wrong;
          continue;
        }
        char text[32] = {};
        size_t n = std::fread(text, 1, sizeof text - 1, f);
        if (std::string(text, n) != expected) ++wrong;
        if (KiFileClose(f) != 0) ++wrong;
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_EQ(kv_sn_file_set_mode(0x80000000u | KV_SN_FILE_MODE_ENGINE), 0u);
  EXPECT_NE(KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_OPEN), reinterpret_cast<void *>(&sn_utils_kero_file_open));
}

}  // namespace
