// An installation tree for the launcher, as the host plug-in lays it out:
// F/Fastglow.app/Contents/Linux/Fastglow (a copy of the built program, so
// that its own path leads to F) beside F/peldata holding the engine's
// vldata. F is the running test's folder. The bridge tests use it too.
#ifndef VELUM_TEST_STUDIO_LAUNCHER_TREE_H
#define VELUM_TEST_STUDIO_LAUNCHER_TREE_H

#include <filesystem>
#include <string>

#include "studio/foundation/foundation_fixture.h"
#include "support/temp_folder.h"

namespace velum_test {

struct LauncherTree {
  std::string bundle, program, data;
};

inline LauncherTree MakeLauncherTree(const std::string &built = FASTGLOW_PROGRAM) {
  namespace fs = std::filesystem;
  LauncherTree tree;
  tree.bundle = TempName("Fastglow.app");
  const fs::path folder = fs::path(tree.bundle) / "Contents" / "Linux";
  fs::create_directories(folder);
  tree.program = (folder / "Fastglow").string();
  fs::copy_file(built, tree.program);
  // FoundationFixtureRoot() makes TempName("peldata"); a test whose own
  // foundation runs there already shares it.
  tree.data = fs::exists(TempName("peldata")) ? TempName("peldata") : FoundationFixtureRoot();
  return tree;
}

}  // namespace velum_test

#endif
