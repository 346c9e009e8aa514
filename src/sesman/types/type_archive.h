/*
** What the archive element of an entity type with a record of its own
** shares: the destructor of a dropped object and the handler of the
** unknown sub-elements its record keeps (a word named unknown). C++ only;
** included by the entity types.
*/
#ifndef KV_SN_TYPE_ARCHIVE_H
#define KV_SN_TYPE_ARCHIVE_H

#include "sesman/core/disk/disk_private.h"
#include "sesman/types/type_module.h"

// Releases a dropped object of the type's element through the type's destroy.
template <KtNat32 Tag, KtEntityDestroyFunc Destroy>
KtStatus kv_sn_type_kva_destructor(_KtKVAObject *record) noexcept {
  if (record && record->object && record->tag == Tag) Destroy(nullptr, record->object, KV_SN_DESTROY_DISCARD);
  return KI_STATUS_OK;
}

// Keeps or hands out the unknown sub-elements of a record of type T.
template <class T>
KtStatus kv_sn_type_kva_unknown(_KtKVAObject *record, KtInt32 store, void **list) noexcept {
  T *t = record ? static_cast<T *>(record->object) : nullptr;
  return t ? kv_sn_kva_unknown_elems_handle(&t->unknown, list, store) : KtStatus(KI_STATUS_OK);
}

#endif
