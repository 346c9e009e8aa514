// The launcher run as a real child from an installation tree: its argument
// scrambled as the bridge scrambles it, the bridge's lines on its standard
// input, and the framework stand-in's trace read back. The command-line
// switches and the exit codes are typed here from the launcher's contract.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encrypt/simple_crypt.h"
#include "fastglow.h"
#include "studio/foundation/foundation_fixture.h"
#include "studio/launcher/launcher_tree.h"
#include "studio/studio_keys_fixture.h"
#include "support/temp_folder.h"

namespace {

const std::string kScene = std::string(VELUM_DATA_DIR) + "/scenes/first-image.kga";
const std::string kSwitches =
    " --style eclipsedarkosx.qss --layout 1 --mode architectural --archives --separate_process --preserve_view"
    " --bridge_version 2.3";

std::string Scrambled(const std::string &text) {
  std::unique_ptr<char[]> s(pelorin::Encrypt(text.c_str()));
  return s ? s.get() : "";
}

std::vector<std::string> Lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ChildRun {
  int exitCode = -2;
  std::vector<std::string> trace, cmdline;
  std::string out, err;
};

class Launcher : public velum_test::Foundation {
 protected:
  void SetUp() override {
    Foundation::SetUp();
    tree_ = velum_test::MakeLauncherTree();
    trace_ = velum_test::TempName("desk.trace");
    setenv("VANTAGEDESK_TRACE", trace_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VANTAGEDESK_TRACE");
    Foundation::TearDown();
  }

  // Runs the tree's launcher with `arguments`, writes `input` to it and waits.
  ChildRun Launch(const QStringList &arguments, const std::vector<std::string> &input = {}) {
    ChildRun run;
    QProcess child;
    child.start(QString::fromStdString(tree_.program), arguments);
    EXPECT_TRUE(child.waitForStarted(10000));
    // The started signal can come while exec is still setting up the new
    // image (its argument words not yet shown): read until they are.
    for (int tries = 0; run.cmdline.empty() && tries < 500; ++tries) {
      std::ifstream cmdline("/proc/" + std::to_string(child.processId()) + "/cmdline");
      for (std::string word; std::getline(cmdline, word, '\0');) run.cmdline.push_back(word);
      if (run.cmdline.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const std::string &line : input) child.write((line + "\n").c_str());
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(120000));
    run.exitCode = child.exitCode();
    run.out = child.readAllStandardOutput().toStdString();
    run.err = child.readAllStandardError().toStdString();
    run.trace = Lines(trace_);
    return run;
  }

  velum_test::ScopedKeyFile keys_;
  velum_test::LauncherTree tree_;
  std::string trace_;
};

TEST_F(Launcher, ShowsTheSessionAndFollowsTheBridgesLines) {
  const std::string argument = Scrambled(kScene + ",0,Sat Jan 2 21:40:00 2027");
  ASSERT_FALSE(argument.empty());
  const ChildRun run = Launch({QString::fromStdString(argument)},
                         {Scrambled("Update,/tmp/a b.kga,NewSession,Sat Jan 2 21:40:01 2027"),
                          Scrambled("Update,/tmp/c.kga,OldSession,Sat Jan 2 21:40:02 2027"),
                          Scrambled("Update,/tmp/d.kga,newsession,Sat Jan 2 21:40:02 2027"),  // exactly "NewSession"
                          Scrambled("Update,/tmp/f.kga"),  // no kind: not a new session
                          "not a scrambled line", Scrambled("Refresh,/tmp/e.kga"), "",
                          Scrambled("Terminate,Sat Jan 2 21:40:03 2027"),
                          Scrambled("Update,/tmp/after.kga,NewSession,x")});  // the studio has closed
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.cmdline, (std::vector<std::string>{tree_.program, argument}));  // one argument, no shell splitting
  const std::vector<std::string> expected = {
      "Construct",
      "SetLayout 1",
      "Initialise .\\ 6 set 0 null 0 [--root " + tree_.data + kSwitches + "] 2 [" + tree_.program + "] [" + argument +
          "]",
      "Show set null null 1 1",
      "LoadFile /tmp/a b.kga 1",
      "LoadFile /tmp/c.kga 0",
      "LoadFile /tmp/d.kga 0",
      "LoadFile /tmp/f.kga 0",
      "Close",
      "Terminate",
      "Destroy"};
  EXPECT_EQ(run.trace, expected);
}

TEST_F(Launcher, AWrongArgumentCountStartsNothing) {
  for (const QStringList &arguments : {QStringList{}, QStringList{"a", "b"}}) {
    const ChildRun run = Launch(arguments);
    EXPECT_EQ(run.exitCode, 1) << arguments.size();
    EXPECT_TRUE(run.trace.empty());
  }
}

// Each failure says why on standard error and exits non-zero; an argument
// that does not unscramble stops before the engine starts.
TEST_F(Launcher, ALauncherThatCannotGoOnSaysWhy) {
  const std::string missing = velum_test::TempName("missing.kga");
  const struct {
    std::string argument, reason;
  } cases[] = {
      {Scrambled(missing + ",0,x"), "the session " + missing + " cannot be restored"},
      {"not scrambled", "the launch argument cannot be read"},
  };
  for (const auto &c : cases) {
    const ChildRun run = Launch({QString::fromStdString(c.argument)});
    EXPECT_EQ(run.exitCode, 255) << c.argument;  // main's -1
    EXPECT_TRUE(run.trace.empty()) << c.argument;
    EXPECT_NE(run.err.find("Fastglow: " + c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("*DEBUG:"), std::string::npos) << run.err;  // the engine's reports: warnings and errors
  }
  // The scrambler's reason and the launcher's, and nothing of an engine start.
  const ChildRun unread = Launch({"not scrambled"});
  EXPECT_EQ(unread.err, "Invalid version or not a cyphertext.\nFastglow: the launch argument cannot be read, so there "
                        "is no session to show\n");
  // Without its data folder the launcher says so before anything starts.
  std::filesystem::remove_all(tree_.data);  // its vldata is a link: the engine data stays
  const ChildRun run = Launch({QString::fromStdString(Scrambled(kScene + ",0,x"))});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.err.find("Fastglow: no data folder: " + tree_.data + "/vldata is missing"), std::string::npos) << run.err;
}

TEST_F(Launcher, TakesHelpAndRefusesUnknownOptions) {
  ChildRun run = Launch({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("usage: Fastglow ", 0), 0u) << run.out;
  EXPECT_TRUE(run.trace.empty());
  run = Launch({"--root"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("unknown option --root"), std::string::npos) << run.err;
}

TEST(LauncherDataPath, IsTheBundlesFolderPlusPeldata) {
  const struct {
    const char *executable, *folder;
  } cases[] = {{"/opt/F/Fastglow.app/Contents/Linux/Fastglow", "/opt/F/peldata"},
               {"/Fastglow.app/Contents/Linux/Fastglow", "/peldata"},
               {"Fastglow.app/Contents/Linux/Fastglow", ""},  // three "/"
               {"/a/b/c", ""},
               {"", ""}};
  for (const auto &c : cases) EXPECT_EQ(DataPathOf(c.executable), c.folder) << c.executable;
}

TEST(LauncherCommandLine, FitsTheFrameworksBufferOrIsRefused) {
  // "--root " (7) + folder + the switches (126) + the terminator: 890 bytes of folder at most.
  EXPECT_EQ(StudioCommandLine(std::string(890, 'f')).size(), 1023u);
  EXPECT_EQ(StudioCommandLine(std::string(891, 'f')), "");
  EXPECT_EQ(StudioCommandLine("/x/peldata"), "--root /x/peldata" + kSwitches);
}

std::vector<std::string> opened;
bool Record(const char *address) { return opened.push_back(address), true; }

TEST(LauncherShop, OpensTheConfiguredPageThroughTheOpener) {
  pelorin::SetUrlOpener(Record);
  pelorin::FGGUIHandler handler;
  handler.OnShop(nullptr);
  pelorin::SetUrlOpener(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], pelorin::ShopAddress());
  EXPECT_EQ(opened[0].rfind("https://", 0), 0u);
}

}  // namespace
