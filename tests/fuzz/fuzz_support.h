// What the fuzz targets share besides the engine's bring-up: the input as a
// NUL-terminated text, and the input as a file on disk (one scratch file
// per process, rewritten for every input) for the readers that take a path
// or an open stream. Targets run one input at a time, so neither needs a
// lock.
#ifndef VELUM_FUZZ_SUPPORT_H
#define VELUM_FUZZ_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velum_fuzz {

// The input with a terminating NUL; embedded NULs stay and end the text early.
inline std::string Text(const uint8_t *data, size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}

// The path of the process's scratch file, now holding exactly the input;
// empty when it cannot be written.
inline std::string AsFile(const uint8_t *data, size_t size) {
  static std::string path = [] {
    const char *dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/velum-fuzz-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return std::string();
    close(fd);
    std::atexit([] { std::remove(path.c_str()); });
    return pattern;
  }();
  if (path.empty()) return path;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return std::string();
  const bool whole = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && whole ? path : std::string();
}

}  // namespace velum_fuzz

#endif
