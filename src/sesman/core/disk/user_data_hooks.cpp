/*
** The call points of item user data in entity reading and writing. The
** user-data layer (src/sesman/core/userdata/) gives these their bodies;
** until it does, an item carries no user data on disk: nothing is written,
** and a user-data child of an item element is not taken (the reader keeps
** it as unknown content and writes it back unchanged).
*/
#include "ki/status.h"
#include "sesman/core/disk/disk_private.h"

KtStatus kv_sn_udata_kva_write(KcWriter *, KtEntityItem *) noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_udata_kva_take(KtEntityItem *, KtKVAChild *) noexcept { return KI_KVA_NOT_HANDLED; }
KtStatus kv_sn_udata_encode(KtEntityItem *, _KtStream *, KtNat32) noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_udata_decode(KtEntityItem *, _KtStream *, KtNat32) noexcept { return KI_STATUS_OK; }

KtStatus kv_sn_item_take_child(KtEntityItem *item, KtKVAChild *child) noexcept {
  return item && child ? kv_sn_udata_kva_take(item, child) : KI_STATUS_BAD_ARGUMENT;
}
