// The studio tests' key file: the test-only keys (tests/studio/test.keys)
// or a given text, copied into the test's folder with a given mode and
// named by VELUM_STUDIO_KEYS while the object lives.
#ifndef VELUM_TEST_STUDIO_KEYS_FIXTURE_H
#define VELUM_TEST_STUDIO_KEYS_FIXTURE_H

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_folder.h"

namespace velum_test {

inline std::string StudioTestKeys() {
  std::ifstream in(VELUM_STUDIO_TEST_KEYS);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test scrambler key and the FIPS-197 key of slot 2, as in test.keys.
inline constexpr unsigned long long kTestScramblerKey = 0x0c2ad4a4acb9f023ull;

class ScopedKeyFile {
 public:
  explicit ScopedKeyFile(const std::string &text = StudioTestKeys(), mode_t mode = 0600,
                         const std::string &name = "studio.keys")
      : path_(TempName(name)) {
    const char *old = getenv("VELUM_STUDIO_KEYS");
    had_ = old != nullptr;
    if (old) old_ = old;
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    chmod(path_.c_str(), mode);
    setenv("VELUM_STUDIO_KEYS", path_.c_str(), 1);
  }
  ~ScopedKeyFile() {
    if (had_) setenv("VELUM_STUDIO_KEYS", old_.c_str(), 1);
    else unsetenv("VELUM_STUDIO_KEYS");
  }
  ScopedKeyFile(const ScopedKeyFile &) = delete;
  ScopedKeyFile &operator=(const ScopedKeyFile &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_, old_;
  bool had_ = false;
};

}  // namespace velum_test

#endif
