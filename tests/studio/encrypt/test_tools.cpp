// The encrypt module's programs as a user runs them: "--help" prints the
// usage and writes nothing, an unknown option is refused, and the options
// file they write reads back through the foundation's own cipher.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encrypt/options_cipher.h"
#include "studio/studio_keys_fixture.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int code = -1;
  std::string out;
};

// The command run in `folder`, standard error joined to standard output.
ToolRun InFolder(const std::string &folder, const std::string &command) {
  ToolRun run;
  FILE *pipe = popen(("cd '" + folder + "' && " + command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(StudioTools, TakeHelpAndRefuseUnknownOptions) {
  const std::string folder = velum_test::TempName("tools");
  fs::create_directories(folder);
  for (const std::string tool : {PEL_KEYGEN, PEL_OPTIONS_FILE}) {
    if (tool.empty()) continue;  // no key maker where the installation supplies the keys
    SCOPED_TRACE(tool);
    const std::string name = fs::path(tool).filename();
    for (const char *help : {"--help", "-h"}) {
      const ToolRun run = InFolder(folder, "'" + tool + "' " + help);
      EXPECT_EQ(run.code, 0);
      EXPECT_EQ(run.out.rfind("usage: " + name + " ", 0), 0u) << run.out;
    }
    const ToolRun bogus = InFolder(folder, "'" + tool + "' --bogus out.keys");
    EXPECT_EQ(bogus.code, 2);
    EXPECT_NE(bogus.out.find("unknown option --bogus"), std::string::npos) << bogus.out;
    EXPECT_TRUE(fs::is_empty(folder)) << "an option was taken for a file name";
  }
}

TEST(StudioTools, TheOptionsFileReadsBackLineByLine) {
  velum_test::ScopedKeyFile keys;
  const std::string file = velum_test::TempName("kvconfig.lob");
  const ToolRun run = InFolder(".", std::string("'") + PEL_OPTIONS_FILE + "' '" + file + "' -- '--lang default' '--units 6'");
  ASSERT_EQ(run.code, 0) << run.out;
  std::ifstream in(file);
  pelorin::Encryptor cipher(pelorin::KeySlot2);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(cipher.DecryptString(line.c_str()).toStdString());
  EXPECT_EQ(lines, (std::vector<std::string>{"--lang default", "--units 6"}));
}

}  // namespace
