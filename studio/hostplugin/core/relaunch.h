// C++ only. Putting the update framework's relaunch tool where it can run
// after the host has quit: a copy in a new private folder (0700, made with
// mkdtemp; the copy created exclusively, never through a link), checked
// against the bundle's tool by size and SHA-256 before anyone runs it.
#ifndef FASTGLOW_RELAUNCH_H
#define FASTGLOW_RELAUNCH_H

#include <string>

namespace fastglow {

struct StagedTool {
  std::string path;   // the checked copy
  std::string error;  // empty on success
};

StagedTool StageRelaunchTool(const std::string &tool, const std::string &temporaryFolder);
// Empty when both files have the same size and SHA-256; else why not.
std::string CompareFiles(const std::string &a, const std::string &b);

}  // namespace fastglow

#endif
