// The core's pieces without a host: the about panel's texts and tick rule,
// the relaunch tool's private copy, and the forwarders' answers when the
// layer below throws or the host hands in no object.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "hostplugin/core/about_model.h"
#include "hostplugin/core/relaunch.h"
#include "hostplugin/core/selector_table.h"
#include "support/temp_folder.h"

namespace fastglow_test {
namespace {

using fastglow::AboutModel;
using fastglow::Bool;

TEST(AboutModelTest, TheTextsFillTheirPlaces) {
  const AboutModel model("4.2.1", "1187", "(c) the studio", "Made by us.");
  EXPECT_EQ(model.VersionText(), "Version 4.2.1 (build 1187)");
  EXPECT_EQ(model.CopyrightText(), "(c) the studio");
  EXPECT_EQ(model.ScrollText(), "\n\n\n\n\n\nMade by us.\n\n\n\n\n\n\n");
  EXPECT_EQ(AboutModel("", "", "", "").ScrollText(), std::string(13, '\n'));  // no credits resource
}

// The credits scroll one point a tick to the limit, then the view goes back
// to the top; the first tick after a start only counts. Text shorter than
// the view never moves from the top.
TEST(AboutModelTest, TheTickRuleScrollsAndWraps) {
  AboutModel model("1", "1", "", "x");
  model.StartScrolling();
  AboutModel::Geometry g{0, 103.6f, 100};  // limit trunc(3.6) = 3
  std::vector<float> shown;
  for (int tick = 0; tick < 7; ++tick) {
    const float amount = model.Tick(g);
    shown.push_back(amount);
    if (amount >= 0) g.visibleTop = amount;
  }
  EXPECT_EQ(shown, (std::vector<float>{-1, 1, 2, 3, 0, 1, 2}));

  AboutModel small("1", "1", "", "x");
  small.StartScrolling();
  for (const float height : {100.0f, 80.0f, 100.9f}) {  // limits 0, -20 and 0
    const AboutModel::Geometry fits{0, height, 100};
    for (int tick = 0; tick < 4; ++tick) EXPECT_LE(small.Tick(fits), 0.0f) << height;
  }
  const int ticks = small.TickCount();
  small.StartScrolling();  // already running: the count goes on
  EXPECT_EQ(small.TickCount(), ticks);
  EXPECT_TRUE(small.Dismiss());
  EXPECT_FALSE(small.IsScrolling());
  EXPECT_EQ(small.TickCount(), 0);
  small.StartScrolling();
  EXPECT_EQ(small.Tick({50, 200, 100}), -1);  // a new start pauses a tick again
}

std::string Write(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(RelaunchTest, TheToolIsCopiedIntoAPrivateFolderAndChecked) {
  const std::string temporary = velum_test::TempName("shared-tmp");
  std::filesystem::create_directories(temporary);
  const std::string tool = Write(velum_test::TempName("relaunch"), "#!/bin/sh\nexit 0\n");
  const fastglow::StagedTool first = fastglow::StageRelaunchTool(tool, temporary);
  ASSERT_EQ(first.error, "");
  struct stat folder, copy;
  ASSERT_EQ(lstat(std::filesystem::path(first.path).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, geteuid());
  ASSERT_EQ(lstat(first.path.c_str(), &copy), 0);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  EXPECT_EQ(copy.st_mode & 0777, 0700u);
  EXPECT_EQ(fastglow::CompareFiles(tool, first.path), "");
  // Each restart gets a folder of its own.
  const fastglow::StagedTool second = fastglow::StageRelaunchTool(tool, temporary);
  ASSERT_EQ(second.error, "");
  EXPECT_NE(second.path, first.path);

  // A copy changed after it was made is refused: the same size, one byte off.
  std::fstream tamper(first.path, std::ios::in | std::ios::out | std::ios::binary);
  tamper.seekp(10);
  tamper.put('X');
  tamper.close();
  EXPECT_EQ(fastglow::CompareFiles(tool, first.path), "the SHA-256 digests differ");
  Write(second.path, "#!/bin/sh\nexit 0\n\n");
  EXPECT_EQ(fastglow::CompareFiles(tool, second.path), "the sizes differ");
}

TEST(RelaunchTest, OnlyARegularToolIsStaged) {
  const std::string temporary = velum_test::TempName("shared-tmp2");
  std::filesystem::create_directories(temporary);
  EXPECT_NE(fastglow::StageRelaunchTool(velum_test::TempName("missing"), temporary).error, "");
  EXPECT_NE(fastglow::StageRelaunchTool(temporary, temporary).error, "");  // a folder
  const std::string fifo = velum_test::TempName("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(fastglow::StageRelaunchTool(fifo, temporary).error.find("not a regular file"), std::string::npos);
}

struct Thing {
  int Twice(int x) const {
    if (x < 0) throw std::runtime_error("the layer below failed");
    return 2 * x;
  }
};

// A forwarder whose call throws answers 0 (NO, nil); so does one handed no object.
TEST(ForwarderTest, AThrowingCallAndAMissingObjectAnswerNothing) {
  const fastglow::SelectorRow rows[] = {
      fastglow::Row("thingTwice:x:", [](Thing *t, int x) -> Bool { return static_cast<Bool>(t->Twice(x)); }),
      fastglow::Row("thingName:", [](Thing *t) -> fastglow::Text { return t->Twice(-1) ? "named" : nullptr; }),
      fastglow::Row("plain:", [](int x) -> int { return x + 1; }),
  };
  EXPECT_STREQ(rows[0].types, "c@:^vi");
  EXPECT_STREQ(rows[1].types, "r*@:^v");
  EXPECT_STREQ(rows[2].types, "i@:i");
  auto twice = reinterpret_cast<Bool (*)(void *, void *, void *, int)>(rows[0].entry);
  auto name = reinterpret_cast<fastglow::Text (*)(void *, void *, void *)>(rows[1].entry);
  auto plain = reinterpret_cast<int (*)(void *, void *, int)>(rows[2].entry);
  Thing thing;
  EXPECT_EQ(twice(nullptr, nullptr, &thing, 3), 6);
  EXPECT_EQ(twice(nullptr, nullptr, &thing, -3), fastglow::kNo);
  EXPECT_EQ(twice(nullptr, nullptr, nullptr, 3), fastglow::kNo);
  EXPECT_EQ(name(nullptr, nullptr, &thing), nullptr);
  EXPECT_EQ(plain(nullptr, nullptr, 0), 1);  // no object argument: always called
}

// Every selector is registered once: a repeated one would make the class fail to register.
TEST(ForwarderTest, TheTableNamesEachSelectorOnce) {
  std::set<std::string> seen;
  for (const fastglow::SelectorRow &row : fastglow::SelectorTable())
    EXPECT_TRUE(seen.insert(row.selector).second) << row.selector;
  size_t scripting = 0;  // the protocol declares 265 scripting methods
  for (auto group : {fastglow::SessionRows(), fastglow::SessionViewRows(), fastglow::ObjectRows(), fastglow::MaterialRows(),
                     fastglow::LightCameraRows()})
    scripting += group.size();
  EXPECT_EQ(scripting, 265u);
}

}  // namespace
}  // namespace fastglow_test
