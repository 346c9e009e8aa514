/*
** Version histories: collections (KI_KIND_HISTORY) of versioned elements that
** also keep index 3 by version word and answer which element was in force
** at a given version.
**
** A history is a collection in every other respect (collection.cpp); this
** file adds the version index, the kind checks and the version queries.
** Version words compare as unsigned integers, so a later version sorts
** after an earlier one.
*/
#include <cassert>

#include "ki/collection.h"
#include "ki/data.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/system_private.h"
#include "system/values/values_private.h"

namespace {

KtVersion version_of(const void *e) { return static_cast<const KtVersionedElement *>(e)->version; }

KtInt32 version_key(const KtData *key, const void *e) {
  const KtVersion v = version_of(e);
  return key->value.n32 < v ? -1 : key->value.n32 > v ? 1 : 0;
}

KtInt32 version_order(const void *a, const void *b) {
  const KtVersion va = version_of(a), vb = version_of(b);
  return va < vb ? -1 : va > vb ? 1 : 0;
}

bool is_history(const _KtCollection *h) { return h && KI_KIND_IS_HISTORY(h->tag); }

bool all_versioned(KtNat32 n, void *const *els) {
  for (KtNat32 i = 0; i < n; ++i)
    if (!els[i] || !KI_KIND_IS_VERSIONED(static_cast<const KtCollectable *>(els[i])->tag)) return false;
  return true;
}

}  // namespace

KtStatus kv_ss_history_init(_KtCollection *h) noexcept {
  if (!h) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = kv_ss_collection_init(h, KI_KIND_HISTORY, "");
  if (status != KI_STATUS_OK) return status;
  status = KiCollectionCreateIndex(h, KI_INDEX_VERSION, version_key, version_order, 0, nullptr, 0);
  if (status != KI_STATUS_OK) kv_ss_collection_release(h);
  return status;
}

KtHistory KiHistoryCreate(void) noexcept {
  _KtCollection *h = static_cast<_KtCollection *>(KiAllocate(sizeof(_KtCollection)));
  if (!h) return nullptr;
  if (kv_ss_history_init(h) != KI_STATUS_OK) {
    KiDeallocate(h);
    return nullptr;
  }
  return h;
}

KtStatus KiHistoryDestroy(KtHistory h, KtCollectionElementDestroy destroy) noexcept {
  if (!is_history(h)) return KI_STATUS_BAD_ARGUMENT;
  return KiCollectionDestroy(h, destroy);
}

KtStatus KiHistoryAddElement(KtHistory h, void *element) noexcept { return KiHistoryAddList(h, 1, &element); }

KtStatus KiHistoryAddList(KtHistory h, KtNat32 n, void *const *els) noexcept {
  // A history orders by version: every element must carry one.
  if (!is_history(h) || n == 0 || !els || !all_versioned(n, els)) return KI_STATUS_BAD_ARGUMENT;
  return KiCollectionAddList(h, n, els);
}

KtStatus KiHistoryGetElementAtVersion(KtHistory h, KtVersion version, KtInt32 mode, void **element) noexcept {
  if (element) *element = nullptr;
  if (!is_history(h) || !element || (version & KI_VERSION_MARKS)) return KI_STATUS_BAD_ARGUMENT;
  KtData key{};
  key.type = KI_TYPE_NAT32;
  key.value.n32 = version;
  return KiCollectionSearchBy(h, KI_INDEX_VERSION, &key, mode, nullptr, element);
}

KtStatus KiHistoryGetLatestElement(KtHistory h, void **element) noexcept {
  if (element) *element = nullptr;
  if (!is_history(h) || !element) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 count = 0;
  KiCollectionGetCount(h, KI_INDEX_VERSION, &count);
  // An empty history reports position 0 against count 0.
  return KiCollectionGetElement(h, KI_INDEX_VERSION, count ? count - 1 : 0, element);
}

KtStatus KiHistoryGetEarliestElement(KtHistory h, void **element) noexcept {
  if (element) *element = nullptr;
  if (!is_history(h) || !element) return KI_STATUS_BAD_ARGUMENT;
  return KiCollectionGetElement(h, KI_INDEX_VERSION, 0, element);
}
