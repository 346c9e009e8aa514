/*
** The item reader's hand-over of its children that are not type data: a
** user-data entry goes to the user-data layer (src/sesman/core/userdata/),
** which also writes the item's entries; anything else is not taken (the
** reader keeps it as unknown content and writes it back unchanged).
*/
#include "ki/status.h"
#include "sesman/core/disk/disk_private.h"

KtStatus kv_sn_item_take_child(KtEntityItem *item, KtKVAChild *child) noexcept {
  return item && child ? kv_sn_udata_kva_take(item, child) : KI_STATUS_BAD_ARGUMENT;
}
