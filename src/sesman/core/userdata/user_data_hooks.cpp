/*
** The call points of item user data in entity reading and writing: the
** item element's writer writes the item's entries, its reader hands each
** "UserData" or "UserDataImage" child here, and the legacy item codec
** writes and reads the list at the item's version.
**
** Called by src/sesman/core/disk on the thread of the read or write.
*/
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "sesman/core/userdata/user_data.h"

namespace {

constexpr KtNat32 kFirstRevision = 15;  // items hold user data from this revision on

}  // namespace

KtStatus kv_sn_udata_kva_write(KcWriter *writer, KtEntityItem *item) noexcept {
  if (!writer || !item) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_user_data_kva_write_all(writer, item->user_data, 0);
}

KtStatus kv_sn_udata_kva_take(KtEntityItem *item, KtKVAChild *child) noexcept {
  if (!item || !child || !child->object) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 tag = child->tag & KI_KVA_TAG_MASK;
  if (tag != KI_TAG_SESMAN_USER_DATA && tag != KI_TAG_SESMAN_USER_DATA_IMAGE) return KI_KVA_NOT_HANDLED;
  auto *entry = static_cast<KvSnUserDataEntry *>(child->object);
  child->tag = KI_KVA_TAG_NONE;
  child->object = nullptr;
  // The record is consumed either way; a failure to store it loses only it.
  const KtStatus status = kv_sn_user_data_take_entry(&item->user_data, entry);
  return KI_FAILED(status) ? status : KtStatus(KI_STATUS_OK);
}

KtStatus kv_sn_udata_encode(KtEntityItem *item, _KtStream *stream, KtNat32 revision) noexcept {
  if (!item) return KI_STATUS_BAD_ARGUMENT;
  return revision < kFirstRevision ? KtStatus(KI_STATUS_OK) : kv_sn_user_data_encode(item->user_data, stream, revision);
}

KtStatus kv_sn_udata_decode(KtEntityItem *item, _KtStream *stream, KtNat32 version) noexcept {
  if (!item) return KI_STATUS_BAD_ARGUMENT;
  if (version < kFirstRevision) return KI_STATUS_OK;
  void *list = nullptr;
  const KtStatus status = kv_sn_user_data_decode(&list, stream, version);
  if (KI_FAILED(status)) return status;
  kv_sn_user_data_destroy(item->user_data);
  item->user_data = list;
  return status;
}
