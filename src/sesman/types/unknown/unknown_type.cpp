/*
** The class "unknown": an item whose class this engine lacks reads into
** it and keeps the class name it was read with (a copy owned by the type
** data), so that it is written back under that name with the elements the
** core kept. The type has no variables, actions or shader; the core
** answers everything else. Its tag is set on the class, but no element is
** declared for it, and it is never read deferred.
**
** Runs on the thread of the archive read or write.
*/
#include "sesman/types/unknown/unknown_type.h"

#include <cstring>

#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "sesman/core/tree.h"
#include "sesman/types/types_archive.h"

namespace {

KtEntityClassRecord *unknown_class() noexcept { return kv_sn_entity_type_get_class(KI_ENTITY_TYPE_UNKNOWN); }

KtStatus sn_unknown_destroy(KtEntity, void *data, KtNat32) noexcept {
  auto *u = static_cast<KtUnknownEntityData *>(data);
  if (!u) return KI_STATUS_OK;
  KiDeallocate(u->class_name);
  u->class_name = nullptr;
  return kv_sn_type_data_free(unknown_class(), u);
}

KtStatus sn_unknown_debug(void *data, KtNat32) noexcept {
  const char *name = kv_sn_unknown_get_class(data);
  return kv_sn_session_output_message(nullptr, "Unknown: %s\n", name ? name : "");
}

// The tag names the class's items in the memory report; nothing reads it.
KtStatus sn_unknown_start(KvSnTypeSlot *, KtEntityClassRecord *c) noexcept {
  kv_sn_entity_class_init_tag(c, KI_TAG_SESMAN_UNKNOWN_ENTITY);
  return KI_STATUS_OK;
}

}  // namespace

const TypeModuleSpec kv_sn_unknown_type{
    .class_name = "unknown",
    .type_index = KI_ENTITY_TYPE_UNKNOWN,
    .free_list = KI_FREE_LIST_SESMAN_UNKNOWNS,
    .data_size = sizeof(KtUnknownEntityData),
    .callbacks = {.destroy = sn_unknown_destroy, .debug = sn_unknown_debug},
    .class_flags = KI_ENTITY_REMOVE_FLAGS | KI_ENTITY_CLASS_DEFERRED,
    .start = sn_unknown_start};

void *kv_sn_unknown_create(const char *class_name) noexcept {
  KtEntityClassRecord *c = unknown_class();
  auto *u = c ? kv_sn_type_data_new<KtUnknownEntityData>(c) : nullptr;
  if (!u || !class_name) return u;  // an item that named no class keeps no name
  const size_t n = std::strlen(class_name) + 1;
  u->class_name = static_cast<char *>(KiAllocate(n));
  if (!u->class_name) {
    kv_sn_type_data_free(c, u);
    return nullptr;
  }
  std::memcpy(u->class_name, class_name, n);
  return u;
}

const char *kv_sn_unknown_get_class(const void *data) noexcept {
  return data ? static_cast<const KtUnknownEntityData *>(data)->class_name : nullptr;
}
