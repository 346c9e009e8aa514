/*
** Parameter histories: the definitions of one parameter across engine
** versions, kept in a version history, with optional earliest and latest
** version bounds, and what changed at a given version.
**
** The record begins with the history itself, so it is a history (tag
** KI_KIND_HISTORY) wherever histories go: it nests in collections and
** KiHistoryDestroy frees it whole. A plain history lacks the bound
** fields, so a parameter history is told apart by the name pointer only
** this file gives it. A few definitions per history; look-ups bisect the
** version index. No locks: histories are built at shader registration and
** read afterwards.
*/
#include <cassert>
#include <cstring>
#include <type_traits>

#include "ki/collection.h"
#include "ki/data.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/status.h"
#include "system/values/params_private.h"
#include "system/system_private.h"

struct _KtParameterHistory {
  struct _KtCollection history;
  KtVersion earliest;  // 0: no bound
  KtVersion latest;    // 0: no bound
};
static_assert(offsetof(_KtParameterHistory, history) == 0, "a parameter history is a history");
static_assert(std::is_standard_layout_v<_KtParameterHistory>);

namespace {

// The name of every parameter history: its address marks the record.
const char kHistoryName[] = "";

bool is_param_history(const _KtParameterHistory *h) {
  return h && KI_KIND_IS_HISTORY(h->history.tag) && h->history.name == kHistoryName;
}

KtHistory base(KtParameterHistory h) { return &h->history; }

bool valid_version(KtVersion v) { return (v & KI_VERSION_MARKS) == 0; }

KtStatus in_force_at(KtParameterHistory h, KtVersion version, KtParameterDef *d) {
  void *e = nullptr;
  KtStatus status = KiHistoryGetElementAtVersion(base(h), version, KI_SEARCH_BELOW, &e);
  *d = status == KI_STATUS_OK ? static_cast<KtParameterDef>(e) : nullptr;
  return status;
}

// The definition at one end: in force at the bound when it is set, else
// the first (earliest) or last (latest) by version.
KtStatus end_def(KtParameterHistory h, bool latest, KtParameterDef *d) {
  if (d) *d = nullptr;
  if (!is_param_history(h) || !d) return KI_STATUS_BAD_ARGUMENT;
  const KtVersion bound = latest ? h->latest : h->earliest;
  if (bound) return in_force_at(h, bound, d);
  void *e = nullptr;
  KtStatus status = latest ? KiHistoryGetLatestElement(base(h), &e) : KiHistoryGetEarliestElement(base(h), &e);
  *d = static_cast<KtParameterDef>(e);
  return status;
}

KtStatus end_version(KtParameterHistory h, bool latest, KtVersion *version) {
  if (!version) return KI_STATUS_BAD_ARGUMENT;
  *version = KI_VERSION_MARK_INVALID;
  if (!is_param_history(h)) return KI_STATUS_BAD_ARGUMENT;
  const KtVersion bound = latest ? h->latest : h->earliest;
  if (bound) {
    *version = bound;
    return KI_STATUS_OK;
  }
  void *e = nullptr;
  KtStatus status = latest ? KiHistoryGetLatestElement(base(h), &e) : KiHistoryGetEarliestElement(base(h), &e);
  if (status == KI_STATUS_OK && e) *version = static_cast<KtParameterDef>(e)->version;
  return status;
}

KtStatus set_bound(KtParameterHistory h, KtVersion version, KtVersion *bound) {
  KtParameterDef d = nullptr;
  KtStatus status = in_force_at(h, version, &d);
  if (status == KI_STATUS_OK) *bound = version;
  return status;
}

// What differs between a definition and the one it followed.
KtNat32 changes_between(KtParameterDef before, KtParameterDef now) {
  KtNat32 change = KI_PARAM_CHANGE_NONE;
  if (std::strcmp(before->name, now->name) != 0) change |= KI_PARAM_CHANGE_NAME;
  if (before->data_type != now->data_type) return change | KI_PARAM_CHANGE_DATA_TYPE;
  KtData a{}, b{};
  KtBoolean equal = KI_FALSE;
  if (KiParameterEnquire(before, KI_PARAM_ITEM_DEFAULT, &a) != KI_STATUS_OK ||
      KiParameterEnquire(now, KI_PARAM_ITEM_DEFAULT, &b) != KI_STATUS_OK || KiDataCompare(&a, &b, &equal) != KI_STATUS_OK ||
      !equal)
    change |= KI_PARAM_CHANGE_DEFAULT;
  equal = KI_FALSE;
  if (kv_ss_param_const_compare(before->range, now->range, &equal) != KI_STATUS_OK || !equal)
    change |= KI_PARAM_CHANGE_RANGE;
  equal = KI_FALSE;
  if (kv_ss_param_const_compare(before->hint, now->hint, &equal) != KI_STATUS_OK || !equal)
    change |= KI_PARAM_CHANGE_HINT;
  return change;
}

}  // namespace

KtParameterHistory KiParameterHistoryCreate(void) noexcept {
  auto *h = static_cast<KtParameterHistory>(KiAllocate(sizeof(_KtParameterHistory)));
  if (!h) return nullptr;
  if (kv_ss_history_init(&h->history) != KI_STATUS_OK) {
    KiDeallocate(h);
    return nullptr;
  }
  h->history.name = kHistoryName;
  h->earliest = 0;
  h->latest = 0;
  return h;
}

KtStatus KiParameterHistoryDestroy(KtParameterHistory h, KtCollectionElementDestroy destroy) noexcept {
  if (!is_param_history(h)) return KI_STATUS_BAD_ARGUMENT;
  return KiHistoryDestroy(base(h), destroy);  // frees the whole record
}

KtStatus KiParameterHistoryAddVersion(KtParameterHistory h, KtParameterDef d) noexcept {
  if (!is_param_history(h) || !kv_ss_param_is_definition(d)) return KI_STATUS_BAD_ARGUMENT;
  return KiHistoryAddElement(base(h), d);
}

KtStatus KiParameterHistorySetEarliestVersion(KtParameterHistory h, KtVersion version) noexcept {
  if (!is_param_history(h)) return KI_STATUS_BAD_ARGUMENT;
  return set_bound(h, version, &h->earliest);
}

KtStatus KiParameterHistorySetLatestVersion(KtParameterHistory h, KtVersion version) noexcept {
  if (!is_param_history(h)) return KI_STATUS_BAD_ARGUMENT;
  return set_bound(h, version, &h->latest);
}

KtStatus KiParameterHistoryGetDefAtVersion(KtParameterHistory h, KtVersion version, KtParameterDef *d) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  *d = nullptr;
  if (!is_param_history(h) || !valid_version(version)) return KI_STATUS_BAD_ARGUMENT;
  if (version < h->earliest || (h->latest && version > h->latest)) return KI_STATUS_BAD_ARGUMENT;
  return in_force_at(h, version, d) == KI_STATUS_OK ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KiParameterHistoryGetLatestDef(KtParameterHistory h, KtParameterDef *d) noexcept {
  return end_def(h, true, d);
}

KtStatus KiParameterHistoryGetEarliestDef(KtParameterHistory h, KtParameterDef *d) noexcept {
  return end_def(h, false, d);
}

KtStatus KiParameterHistoryGetLatestVersion(KtParameterHistory h, KtVersion *version) noexcept {
  return end_version(h, true, version);
}

KtStatus KiParameterHistoryGetEarliestVersion(KtParameterHistory h, KtVersion *version) noexcept {
  return end_version(h, false, version);
}

KtStatus KiParameterHistoryChangeInVersion(KtParameterHistory h, KtVersion version, KtNat32 *change) noexcept {
  if (!change) return KI_STATUS_BAD_ARGUMENT;
  *change = KI_PARAM_CHANGE_NONE;
  if (!is_param_history(h)) return KI_STATUS_BAD_ARGUMENT;
  KtVersion earliest = KI_VERSION_MARK_INVALID;
  KtStatus status = end_version(h, false, &earliest);
  if (status != KI_STATUS_OK) return status;  // an empty history
  if (earliest > version) return KI_STATUS_BAD_ARGUMENT;
  KtParameterDef d = nullptr;
  status = in_force_at(h, version, &d);
  if (status != KI_STATUS_OK) return status;
  KtData flags{};
  if (KiParameterEnquire(d, KI_PARAM_ITEM_FLAGS, &flags) != KI_STATUS_OK || (flags.value.n32 & KI_PARAM_TYPE_OBSOLETE)) {
    *change = KI_PARAM_CHANGE_WITHDRAWN;
    return KI_STATUS_OK;
  }
  if (d->version != version) return KI_STATUS_OK;  // in force since earlier
  KtNat32 position = 0;
  status = KiCollectionGetPosition(base(h), KI_INDEX_VERSION, d, &position);
  if (status != KI_STATUS_OK) return status;
  if (position == 0) {
    *change = KI_PARAM_CHANGE_NEW;
    return KI_STATUS_OK;
  }
  void *before = nullptr;
  status = KiCollectionGetElement(base(h), KI_INDEX_VERSION, position - 1, &before);
  if (status != KI_STATUS_OK) return status;
  *change = changes_between(static_cast<KtParameterDef>(before), d);
  return KI_STATUS_OK;
}
