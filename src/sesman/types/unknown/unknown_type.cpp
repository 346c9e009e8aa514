/*
** The type data of the class "unknown": it keeps the archived class name
** of an item whose class this engine lacks, so that the item is written
** back under that name. The unknown type's own layer sets nothing else
** yet.
**
** Runs on the thread of the archive read or write.
*/
#include <cstring>

#include "ki/data_object.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/types_archive.h"
#include "sesman/types/types_private.h"

namespace {

struct UnknownData {
  char *class_name;
};

KtStatus unknown_destroy(KtEntity, void *data, KtNat32) noexcept {
  auto *u = static_cast<UnknownData *>(data);
  if (u) KiDeallocate(u->class_name);
  KiDeallocate(u);
  return KI_STATUS_OK;
}

}  // namespace

void *kv_sn_unknown_create(const char *class_name) noexcept {
  KtEntityClassRecord *c = kv_sn_entity_type_get_class(KI_ENTITY_TYPE_UNKNOWN);
  if (!c || !class_name) return nullptr;
  // The unknown class frees what it keeps; its own layer sets nothing else yet.
  kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&unknown_destroy));
  kv_sn_entity_class_init_tag(c, KI_TAG_SESMAN_UNKNOWN_ENTITY);
  auto *u = static_cast<UnknownData *>(KiAllocate(sizeof(UnknownData)));
  const size_t n = std::strlen(class_name) + 1;
  char *copy = u ? static_cast<char *>(KiAllocate(n)) : nullptr;
  if (!copy) {
    KiDeallocate(u);
    return nullptr;
  }
  std::memcpy(copy, class_name, n);
  u->class_name = copy;
  return u;
}

const char *kv_sn_unknown_get_class(const void *data) noexcept {
  return data ? static_cast<const UnknownData *>(data)->class_name : nullptr;
}
