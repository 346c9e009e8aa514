/*
** Runs a numpy script for a test, as an outside computation to compare
** the engine's bytes with: the script gets numpy as np and its own
** temporary folder as F, reads what the test put there and writes its
** answer to F/out. /usr/bin/python3 only; tests skip when numpy is
** missing. Tests only.
*/
#ifndef VELUM_TEST_NUMPY_SCRIPT_H
#define VELUM_TEST_NUMPY_SCRIPT_H

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velum_test {

inline bool HaveNumpy() { return std::system("/usr/bin/python3 -c 'import numpy' > /dev/null 2>&1") == 0; }

class Numpy {
 public:
  using Bytes = std::vector<unsigned char>;
  Numpy() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vl_numpy_XXXXXX").string();
    folder_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Numpy() {
    std::error_code e;
    std::filesystem::remove_all(folder_, e);
  }
  Numpy(const Numpy &) = delete;
  Numpy &operator=(const Numpy &) = delete;
  std::string Put(const std::string &name, const Bytes &b) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
    return path;
  }
  // Runs the script and reads the bytes it writes to F/out (none when it fails).
  Bytes Run(const std::string &script) {
    const std::string file = folder_ + "/script.py";
    std::ofstream(file) << "import numpy as np\nF = '" << folder_ << "'\n" << script;
    Bytes out;
    if (std::system(("/usr/bin/python3 " + file).c_str()) != 0) return out;
    std::ifstream in(folder_ + "/out", std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
    return out;
  }
  const std::string &folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace velum_test

#endif
