// The temporary folder of the running test (tests/support/temp_folder.h).
#include "support/temp_folder.h"

#include <cstdlib>

namespace velum_test {

std::string TempFolder() {
  const char *dir = std::getenv("TMPDIR");
  std::string path = dir && *dir ? dir : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string TempName(const std::string &name) { return TempFolder() + "/" + name; }

}  // namespace velum_test
