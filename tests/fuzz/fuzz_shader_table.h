// What the two shader-table fuzz targets share: a private folder, a
// notification handler that answers nothing (a table's diagnostics never
// wait for a person), and the table compiled or loaded from one file of
// that folder, removed when the process ends. The table belongs to the session manager that the engine's
// bring-up starts; each input replaces what the previous one left.
#ifndef VELUM_FUZZ_SHADER_TABLE_H
#define VELUM_FUZZ_SHADER_TABLE_H

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_engine.h"
#include "ki/notify.h"
#include "ki/shader_table.h"

namespace velum_fuzz {

inline KtNat32 TableNoAnswer(void *, KtNat32, KtNat32, const char *, KtData *, va_list) { return KI_NOTIFY_NO_ANSWER; }

// The folder the table files live in, made once.
inline const std::string &TableFolder() {
  static const std::string folder = [] {
    EngineUp();
    static char pattern[] = "/tmp/velum_fuzz_table_XXXXXX";  // outlives the exit handler
    if (!mkdtemp(pattern)) std::abort();
    kv_sn_notify_set_handler(nullptr, &TableNoAnswer);
    KvSesmanShaderCompSetFlags(1);  // no prototypes to check against here
    std::atexit([] { std::filesystem::remove_all(pattern); });
    return std::string(pattern);
  }();
  return folder;
}

// Writes the input as name in the folder and compiles (compile set) or
// loads it as the table file.
inline void TableFrom(const uint8_t *data, size_t size, const char *name, const char *compiled, bool compile) {
  const std::string path = TableFolder() + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (compiled) std::remove((TableFolder() + "/" + compiled).c_str());  // a compile never overwrites
  kv_sn_shade_set_shader_file(path.c_str());
  kv_sn_shade_load_tables(compile ? 1 : 0);
  // Whatever was read answers the lookups without fault.
  const char *path_names[] = {"colour", "plastic", "x"};
  kv_sn_shade_get_index(3, path_names);
  KtNat32 slots = 0;
  kv_sn_shade_get_table_info(nullptr, nullptr, nullptr, &slots, nullptr, nullptr);
  for (KtNat32 i = 0; i < slots && i < 2048; ++i) {
    KvShaderTableEntryInfo info{};
    if (kv_sn_shade_get_entry_info(i, &info) == 0) kv_sn_string_index_get_sub_index(i, "x");
  }
}

}  // namespace velum_fuzz

#endif
