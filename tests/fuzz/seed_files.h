// What the seed makers share: a seed file written under the corpus root
// given (root/reader/name), and the bytes of one object written as an
// archive of either form. Seed makers only.
#ifndef VELUM_FUZZ_SEED_FILES_H
#define VELUM_FUZZ_SEED_FILES_H

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ki/kva.h"
#include "ki/kva_source.h"
#include "ki/status.h"

namespace velum_fuzz {

inline bool SaveSeed(const std::filesystem::path &root, const std::string &reader, const std::string &name,
                     const void *bytes, size_t size) {
  std::filesystem::create_directories(root / reader);
  std::ofstream out(root / reader / name, std::ios::binary);
  out.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// The archive holding object as its element of tag; nothing when the write fails.
inline std::optional<std::string> ArchiveBytes(KtNat32 tag, void *object, KtNat32 form) {
  KcDataSource *source = KvKVACreateDataSourceMemory(form);
  if (!source) return std::nullopt;
  _KtKVAObject record{tag, object};
  std::optional<std::string> bytes;
  if (!KI_FAILED(KvKVAWrite(source, &record, 0))) {
    void *data = nullptr;
    const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &data);
    bytes.emplace(static_cast<const char *>(data), length);
  }
  KvKVADestroyDataSource(source);
  return bytes;
}

}  // namespace velum_fuzz

#endif
