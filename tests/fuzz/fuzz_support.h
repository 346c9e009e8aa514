// What the fuzz targets share besides the engine's bring-up: the input as a
// NUL-terminated text, the input as a file on disk (one scratch file per
// process, rewritten for every input) for the readers that take a path or
// an open stream, and scratch folders for readers of whole folders, all
// removed at exit. Targets run one input at a time, so none needs a lock.
#ifndef VELUM_FUZZ_SUPPORT_H
#define VELUM_FUZZ_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace velum_fuzz {

// The input with a terminating NUL; embedded NULs stay and end the text early.
inline std::string Text(const uint8_t *data, size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}

// The path of the process's scratch file, now holding exactly the input;
// empty when it cannot be written.
inline std::string AsFile(const uint8_t *data, size_t size) {
  // Never destroyed: the exit handler runs after the statics' destructors.
  static const std::string &path = *[] {
    const char *dir = std::getenv("TMPDIR");
    auto *made = new std::string(std::string(dir && *dir ? dir : "/tmp") + "/velum-fuzz-XXXXXX");
    const int fd = mkstemp(made->data());
    if (fd < 0) {
      made->clear();
      return made;
    }
    close(fd);
    static const std::string *removed = made;
    std::atexit([] { std::remove(removed->c_str()); });
    return made;
  }();
  if (path.empty()) return path;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return std::string();
  const bool whole = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && whole ? path : std::string();
}

// A private folder of the process, name/ under one scratch root that goes
// with everything in it at exit; empty when it cannot be made. Targets
// that read files by name or folder keep them here.
inline std::string Scratch(const std::string &name) {
  // Never destroyed: the exit handler runs after the statics' destructors.
  static const std::string &root = *[] {
    const char *dir = std::getenv("TMPDIR");
    auto *made = new std::string(std::string(dir && *dir ? dir : "/tmp") + "/velum-fuzz-XXXXXX");
    if (!mkdtemp(made->data())) {
      made->clear();
      return made;
    }
    static const std::string *removed = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*removed, ignored);
    });
    return made;
  }();
  if (root.empty()) return root;
  const std::string folder = root + "/" + name;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return error ? std::string() : folder;
}

// Empties a folder of Scratch (the folder itself stays).
inline void Clear(const std::string &folder) {
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

// Writes bytes as the file at path; whether all of them went.
inline bool Put(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool whole = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && whole;
}

}  // namespace velum_fuzz

#endif
