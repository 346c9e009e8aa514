// The bridge in a host's place: the engine started through the foundation,
// sessions restored from the build's first-image scene and handed over,
// and a fake launcher (fake_launcher/) logging the unscrambled argument and
// lines it received. The protocol texts are typed here from the protocol's
// table; velum_render judges the file the bridge wrote.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QDir>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ki/status.h"
#include "pelorinbridge/pelorin_bridge.h"
#include "studio/foundation/foundation_fixture.h"
#include "studio/launcher/launcher_tree.h"
#include "studio/studio_keys_fixture.h"
#include "support/temp_folder.h"
#include "velum/vl_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kScene = std::string(VELUM_DATA_DIR) + "/scenes/first-image.kga";

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> Split(const std::string &text) {
  std::vector<std::string> fields;
  std::stringstream in(text);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// A protocol date-time: Qt's text form, which reads back.
bool IsDateTime(const std::string &text) {
  return QDateTime::fromString(QString::fromStdString(text), Qt::TextDate).isValid();
}

// Qt's messages of this process (the bridge warns through them).
std::mutex messagesLock;
std::vector<std::string> messages;
void Keep(QtMsgType, const QMessageLogContext &, const QString &text) {
  std::lock_guard<std::mutex> lock(messagesLock);
  messages.push_back(text.toStdString());
}
std::string Messages() {
  std::lock_guard<std::mutex> lock(messagesLock);
  std::string all;
  for (const std::string &m : messages) all += m + "\n";
  return all;
}

class Bridge : public velum_test::Foundation {
 protected:
  void SetUp() override {
    // The host's part of a test run in a process of its own checks, after
    // the bridge has gone at the process's exit, that it left the folder as
    // it should: registered before the bridge is made, it runs after it goes.
    if (std::getenv(kHostPart)) std::atexit(CheckFoldersLeftAtExit);
    Foundation::SetUp();
    static const QtMessageHandler kept = qInstallMessageHandler(Keep);  // from the first test on: the bridge's start
    (void)kept;
    const std::string root = velum_test::FoundationFixtureRoot();
    ASSERT_EQ(foundation_->Initialise(const_cast<char *>(root.c_str()), nullptr, pelorin::Pelorin::kWide, 6, nullptr),
              0u);
    bundle_ = velum_test::TempName("Fake.app");
    fs::create_directories(bundle_ + "/Contents/Linux");
    fs::create_symlink(FAKE_LAUNCHER, bundle_ + "/Contents/Linux/Fake");
    log_ = velum_test::TempName("launcher.log");
    setenv("FAKE_LAUNCHER_LOG", log_.c_str(), 1);
    pelorin::SetBridgeTransferWait(20);
    bridge_ = pelorin::PelorinBridge::Instance();
    bridge_->SetExecutablePath(bundle_.data());
    for (velum::Session *s : {&a_, &b_}) ASSERT_EQ(s->RestoreKGA(const_cast<char *>(kScene.c_str()), 0), 0u);
  }
  void TearDown() override {
    if (!std::getenv(kHostPart)) Settle();  // a host's part leaves its launcher running, as a host that exits does
    Foundation::TearDown();
  }

  // A host's part: the folder it hands sessions in, and how many of the
  // bridge's folders must be there once the bridge has gone at its exit.
  static constexpr char kHostPart[] = "PEL_BRIDGE_HOST_PART", kHostFolder[] = "PEL_BRIDGE_HOST_FOLDER";
  static std::vector<std::string> FoldersIn(const std::string &folder) {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().rfind("pelorin-bridge-", 0) == 0) found.push_back(entry.path().string());
    return found;
  }
  static void CheckFoldersLeftAtExit() {
    const char *folder = std::getenv(kHostFolder), *expected = std::getenv(kHostPart);
    if (!folder || !expected || FoldersIn(folder).size() != std::strtoul(expected, nullptr, 10)) std::_Exit(3);
  }

  // Closes this test's launcher and waits (bounded) until the bridge has
  // let it go, so that the next test in this process starts afresh: the
  // process has no child left (the worker reaped it), and the worker has
  // handled the reaping's signal, which removes the bridge's folder.
  void Settle() {
    bridge_->Terminate();
    const auto end = Clock::now() + std::chrono::seconds(60);
    while ((Children() || !BridgeFolders().empty()) && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This process's children, zombies included, over all its threads.
  static size_t Children() {
    size_t n = 0;
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream list(task.path() / "children");
      for (std::string pid; list >> pid;) ++n;
    }
    return n;
  }

  std::vector<std::string> Log() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The log once it has `count` lines (bounded wait); the log as it is when it never does.
  std::vector<std::string> LogOf(size_t count) const {
    const auto end = Clock::now() + std::chrono::seconds(30);
    std::vector<std::string> lines = Log();
    while (lines.size() < count && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = Log();
    }
    return lines;
  }
  // The fields of log line `index` after its "arg " or "line " mark.
  std::vector<std::string> Fields(const std::vector<std::string> &log, size_t index, const std::string &mark) const {
    if (index >= log.size() || log[index].rfind(mark + " ", 0) != 0) return {};
    return Split(log[index].substr(mark.size() + 1));
  }

  // The bridge's private folders left in the temporary folder.
  static std::vector<std::string> BridgeFolders() { return FoldersIn(QDir::tempPath().toStdString()); }

  velum_test::ScopedKeyFile keys_;
  pelorin::PelorinBridge *bridge_ = nullptr;
  std::string bundle_, log_;
  velum::Session a_, b_;
};

TEST_F(Bridge, LaunchesOnTheFirstTransferAndUpdatesWhileTheLauncherRuns) {
  setenv("TMPDIR", (velum_test::TempFolder() + "/").c_str(), 1);  // ends with the separator already
  ASSERT_EQ(bridge_->Transfer(&a_), 0u);
  std::vector<std::string> log = LogOf(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].substr(log[0].rfind(' ')), " 2");  // the program and one argument
  const std::vector<std::string> launch = Fields(log, 1, "arg");
  ASSERT_EQ(launch.size(), 3u) << log[1];
  const std::string path = launch[0];
  EXPECT_EQ(fs::path(path).filename(), "temp.kga");
  EXPECT_EQ(fs::path(path).parent_path().parent_path(), fs::path(velum_test::TempFolder()));
  EXPECT_EQ(path.find("//"), std::string::npos);
  EXPECT_EQ(launch[1], "0");
  EXPECT_TRUE(IsDateTime(launch[2])) << launch[2];

  // The file's folder: this user's alone, holding nothing but the file.
  struct stat folder, file;
  ASSERT_EQ(lstat(fs::path(path).parent_path().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.st_uid, geteuid());
  ASSERT_EQ(lstat(path.c_str(), &file), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);

  ASSERT_EQ(bridge_->Transfer(&a_), 0u);
  ASSERT_EQ(bridge_->Transfer(&b_), 0u);
  bridge_->Terminate();
  log = LogOf(6);
  ASSERT_EQ(log.size(), 6u);
  const struct {
    size_t line;
    std::vector<std::string> head;  // the fields before the date-time
  } lines[] = {{2, {"Update", path, "OldSession"}}, {3, {"Update", path, "NewSession"}}, {4, {"Terminate"}}};
  for (const auto &l : lines) {
    std::vector<std::string> fields = Fields(log, l.line, "line");
    ASSERT_EQ(fields.size(), l.head.size() + 1) << log[l.line];
    EXPECT_TRUE(IsDateTime(fields.back())) << log[l.line];
    fields.pop_back();
    EXPECT_EQ(fields, l.head);
  }
  EXPECT_EQ(log[5], "exit");

  // The launcher has gone: the next transfer starts another one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(bridge_->Transfer(&b_), 0u);
  log = LogOf(8);
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[6].rfind("start ", 0), 0u) << log[6];
  EXPECT_NE(log[6], log[0]);  // another process
  // The folder went with the launcher that read it: the new one has its own.
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  const std::string again = Fields(log, 7, "arg").at(0);
  EXPECT_EQ(fs::path(again).filename(), "temp.kga");
  EXPECT_EQ(fs::path(again).parent_path().filename().string().rfind("pelorin-bridge-", 0), 0u);
}

TEST_F(Bridge, ANullSessionOrAnEarlyTerminateDoesNothing) {
  bridge_->Terminate();  // no worker yet
  EXPECT_EQ(bridge_->Transfer(nullptr), 0u);
  bridge_->Terminate();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(log_));
  for (const auto &entry : fs::directory_iterator(velum_test::TempFolder()))
    EXPECT_EQ(entry.path().filename().string().rfind("pelorin-bridge-", 0), std::string::npos);
}

TEST_F(Bridge, ALauncherThatFailedToStartIsForgotten) {
  const std::string missing = velum_test::TempName("Missing.app");
  bridge_->SetExecutablePath(const_cast<char *>(missing.c_str()));
  EXPECT_TRUE(KI_FAILED(bridge_->Transfer(&a_)));
  EXPECT_TRUE(BridgeFolders().empty());
  bridge_->SetExecutablePath(bundle_.data());
  ASSERT_EQ(bridge_->Transfer(&a_), 0u);  // a launch, not a line to the dead process
  const std::vector<std::string> log = LogOf(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("start ", 0), 0u);
  EXPECT_EQ(Fields(log, 1, "arg").size(), 3u);
}

TEST_F(Bridge, AFailedSaveSendsNothingAndIsReported) {
  // A temporary folder where no private folder can be made, and one whose
  // path would break the protocol's comma-separated fields.
  const std::string folder = velum_test::TempFolder();  // TMPDIR's, before it changes
  const std::string file = velum_test::TempName("plain-file");
  std::ofstream(file) << "x";
  const std::string comma = velum_test::TempName("a,b");
  fs::create_directories(comma);
  for (const std::string &tmp : {file, comma}) {
    setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_TRUE(KI_FAILED(bridge_->Transfer(&a_))) << tmp;
  }
  EXPECT_TRUE(fs::is_empty(comma));
  setenv("TMPDIR", folder.c_str(), 1);
  ASSERT_EQ(bridge_->Transfer(&a_), 0u);
  ASSERT_EQ(LogOf(2).size(), 2u);
  // A session with no engine entity cannot be saved.
  _KtEntity *entity = b_.GetEntity();
  b_._SetEntity(nullptr);
  const unsigned status = bridge_->Transfer(&b_);
  b_._SetEntity(entity);
  EXPECT_TRUE(KI_FAILED(status)) << status;
  // Nothing was sent for b_, so its first good transfer is a new session.
  ASSERT_EQ(bridge_->Transfer(&b_), 0u);
  bridge_->Terminate();
  const std::vector<std::string> log = LogOf(5);
  ASSERT_EQ(log.size(), 5u);
  const std::vector<std::string> update = Fields(log, 2, "line");
  ASSERT_EQ(update.size(), 4u) << log[2];
  EXPECT_EQ(update[0], "Update");
  EXPECT_EQ(update[2], "NewSession");
  EXPECT_EQ(Fields(log, 3, "line").at(0), "Terminate");
  EXPECT_EQ(log[4], "exit");
}

TEST_F(Bridge, EveryTransferWaitsAtLeastFiveSeconds) {
  pelorin::SetBridgeTransferWait(5000);
  for (velum::Session *s : {&a_, &a_}) {  // the first starts the worker, the second finds it running
    const auto start = Clock::now();
    ASSERT_EQ(bridge_->Transfer(s), 0u);
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_EQ(LogOf(3).size(), 3u);  // start, its argument, one update line
}

TEST_F(Bridge, TheHandedFileRendersAsTheOriginal) {
  ASSERT_EQ(bridge_->Transfer(&a_), 0u);
  const std::vector<std::string> launch = Fields(LogOf(2), 1, "arg");
  ASSERT_EQ(launch.size(), 3u);
  const auto render = [](const std::string &session, const std::string &png) {
    const std::string command = std::string(VELUM_RENDER) + " -q -j 1 -s 64x48 -o '" + png + "' '" + session + "'";
    return std::system(command.c_str());
  };
  const std::string original = velum_test::TempName("original.png"), handed = velum_test::TempName("handed.png");
  ASSERT_EQ(render(kScene, original), 0);
  ASSERT_EQ(render(launch[0], handed), 0);
  EXPECT_GT(FileBytes(original).size(), 8u);
  EXPECT_EQ(FileBytes(original), FileBytes(handed));
}

// The real launcher, from an installation tree, shows what the bridge hands it.
TEST_F(Bridge, TheLauncherShowsTheHandedSessionsAndCloses) {
  const velum_test::LauncherTree tree = velum_test::MakeLauncherTree();
  const std::string trace = velum_test::TempName("desk.trace");
  setenv("VANTAGEDESK_TRACE", trace.c_str(), 1);
  bridge_->SetExecutablePath(const_cast<char *>(tree.bundle.c_str()));
  const auto traced = [&](size_t count) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    std::vector<std::string> lines;
    for (;;) {
      std::ifstream in(trace);
      lines.clear();
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count || Clock::now() > end) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  ASSERT_EQ(bridge_->Transfer(&a_), 0u);
  ASSERT_EQ(traced(4).size(), 4u);  // Construct, SetLayout, Initialise, Show
  ASSERT_EQ(bridge_->Transfer(&b_), 0u);
  bridge_->Terminate();
  const std::vector<std::string> lines = traced(8);
  unsetenv("VANTAGEDESK_TRACE");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "Show set null null 1 1");
  ASSERT_EQ(lines[4].rfind("LoadFile ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[4].substr(lines[4].size() - 2), " 1");  // another session object: a new session
  EXPECT_EQ(fs::path(lines[4].substr(9, lines[4].size() - 11)).filename(), "temp.kga");
  const std::vector<std::string> closing(lines.begin() + 5, lines.end());
  EXPECT_EQ(closing, (std::vector<std::string>{"Close", "Terminate", "Destroy"}));
}

// The launcher the build made, on the data folder the build made beside
// it: the session reaches its studio, and the bridge's folder goes once
// the launcher has closed. The same program without its data folder
// fails, and the host hears it with the launcher's reason.
TEST_F(Bridge, TheBuiltLauncherOnTheBuildsData) {
  const fs::path bundle = fs::path(FASTGLOW_PROGRAM).parent_path().parent_path().parent_path();
  ASSERT_EQ(bundle.filename(), "Fastglow.app");
  ASSERT_TRUE(fs::exists(bundle.parent_path() / "peldata" / "kvconfig.lob"));
  ASSERT_TRUE(fs::exists(bundle.parent_path() / "peldata" / "kvconfig.dat"));
  ASSERT_TRUE(fs::exists(bundle.parent_path() / "peldata" / "vldata" / "english_uk" / "messages"));
  const std::string trace = velum_test::TempName("built.trace");
  setenv("VANTAGEDESK_TRACE", trace.c_str(), 1);
  bridge_->SetExecutablePath(const_cast<char *>(bundle.c_str()));
  EXPECT_EQ(bridge_->Transfer(&a_), 0u) << Messages();
  EXPECT_EQ(BridgeFolders().size(), 1u);  // the launcher may read it yet
  bridge_->Terminate();
  Settle();
  std::vector<std::string> lines;
  {
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  unsetenv("VANTAGEDESK_TRACE");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "Show set null null 1 1");
  EXPECT_TRUE(BridgeFolders().empty());

  const std::string bare = velum_test::TempName("bare") + "/Fastglow.app";
  fs::create_directories(bare + "/Contents/Linux");
  fs::copy_file(FASTGLOW_PROGRAM, bare + "/Contents/Linux/Fastglow");
  bridge_->SetExecutablePath(const_cast<char *>(bare.c_str()));
  const unsigned status = bridge_->Transfer(&a_);
  EXPECT_TRUE(KI_FAILED(status)) << status;
  EXPECT_NE(Messages().find("Fastglow: no data folder: " + fs::path(bare).parent_path().string() + "/peldata/vldata"),
            std::string::npos)
      << Messages();
  EXPECT_TRUE(BridgeFolders().empty());
  // The bridge's application belongs to the thread Qt takes for the main one.
  EXPECT_EQ(Messages().find("was not created in the main() thread"), std::string::npos) << Messages();
}

// Both orders of exits with real processes: this program run again as
// the host (its part below), the built launcher started by its bridge.
// When the host exits while the launcher runs, the bridge leaves the folder
// (the launcher holds it: it is there after the bridge has gone) and the
// launcher, ended by the end of its input, removes it. When the launcher
// ends first, the living bridge removes it. Nothing is left either way.
TEST_F(Bridge, NothingIsLeftInEitherOrderOfExits) {
  const fs::path bundle = fs::path(FASTGLOW_PROGRAM).parent_path().parent_path().parent_path();
  if (const char *part = std::getenv(kHostPart)) {  // the host
    bridge_->SetExecutablePath(const_cast<char *>(bundle.c_str()));
    setenv("TMPDIR", std::getenv(kHostFolder), 1);
    ASSERT_EQ(bridge_->Transfer(&a_), 0u) << Messages();
    ASSERT_EQ(BridgeFolders().size(), 1u);
    if (std::string(part) == "0") Settle();  // the launcher goes first; the host exits after
    return;  // the host exits with the launcher running, or gone
  }
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                           "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const struct {
    const char *order, *left;  // the host's part, and the folders there once its bridge has gone
    const char *ending;        // the launcher's last words but one, from the framework's trace
  } orders[] = {{"host first", "1", "Show set null null 1 1"}, {"launcher first", "0", "Close"}};
  for (const auto &o : orders) {
    const std::string folder = velum_test::TempName(std::string(o.order) == "host first" ? "host" : "launcher");
    const std::string trace = folder + ".trace", output = folder + ".out";
    fs::create_directories(folder);
    const std::string command = std::string(kHostPart) + "=" + o.left + " " + kHostFolder + "='" + folder +
                                "' VANTAGEDESK_TRACE='" + trace + "' '" + self + "' --gtest_filter=" + name + " >'" +
                                output + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << o.order << ":\n" << FileBytes(output);
    // The launcher runs on until the end of its input, then ends its studio.
    std::vector<std::string> lines;
    for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      std::ifstream in(trace);
      lines.clear();
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if ((!lines.empty() && lines.back() == "Destroy" && FoldersIn(folder).empty())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(lines.size(), 6u) << o.order;
    EXPECT_EQ(lines[lines.size() - 3], o.ending) << o.order;
    EXPECT_EQ(lines.back(), "Destroy") << o.order;
    EXPECT_TRUE(FoldersIn(folder).empty()) << o.order;
  }
}

}  // namespace
