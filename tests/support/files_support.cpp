// The scratch folder of tests/support/files_support.h.
#include "support/files_support.h"

namespace velum_test {

// Creates a uniquely named folder; mkdtemp rewrites the X's in place, hence the writable,
// null-terminated copy from which path_ is read.
ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velum-files-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  EXPECT_NE(mkdtemp(buffer.data()), nullptr);
  path_ = buffer.data();
}

// The error_code overload reports failure without throwing out of the destructor.
ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velum_test
