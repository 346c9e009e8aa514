// Fuzz target for the application's start-up files, read from a private
// data folder by the session manager of a fresh engine: the input's first
// byte picks the file the rest becomes (the class images "kventycl.lob",
// the pre-defined archive "kvpda.kva", the first numbered defaults archive
// or the first numbered templates archive), the matching load runs, and
// the archive entity it makes is walked, which loads its file.
#include <string>

#include "fuzz_engine.h"
#include "fuzz_entities.h"
#include "fuzz_support.h"
#include "ki/control.h"
#include "ki/sesman_application.h"
#include "ki/sesman_ids.h"

namespace {

struct StartFile {
  const char *name;  // below the data folder
  KtStatus (*load)();
  KtNat32 archive;  // KV_SN_APPL_…, or none for the class images
};

constexpr KtNat32 kNoArchive = 0xFFFFFFFFu;

const StartFile kFiles[] = {
    {"kventycl.lob", kv_sn_appl_load_entity_class_images, kNoArchive},
    {"kvpda.kva", [] { return kv_sn_appl_load_pre_defined_archive(0x2); }, KV_SN_APPL_PRE_DEFINED},
    {"defaults/kvfuzz001.kva", kv_sn_appl_load_defaults_archive, KV_SN_APPL_DEFAULTS},
    {"templates/kvmaterials001.kva", kv_sn_appl_load_templates_archive, KV_SN_APPL_TEMPLATES},
};

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const std::string folder = velum_fuzz::Scratch("app_archives");
  if (folder.empty()) std::abort();
  velum_fuzz::Clear(folder);
  const StartFile &file = kFiles[data[0] % (sizeof kFiles / sizeof kFiles[0])];
  const std::string path = folder + "/" + file.name;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error || !velum_fuzz::Put(path, data + 1, size - 1)) return 0;
  velum_fuzz::FreshEngine engine;
  KtData where{};
  where.type = KI_TYPE_STRING;
  where.value.str = folder.c_str();
  if (KiControlSet(KI_CONTROL_SESMAN_ARCHIVE_PATH, &where) != 0 || KiControlSet(KI_CONTROL_SESMAN_ROOT, &where) != 0)
    std::abort();
  engine.Sessions();
  file.load();
  if (file.archive != kNoArchive) velum_fuzz::Visit(kv_sn_appl_get_archive(file.archive));
  return 0;
}
