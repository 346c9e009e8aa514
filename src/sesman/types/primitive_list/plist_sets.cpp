/*
** Primitive-list sets: the member lists of a set are one circular chain
** of reference nodes. Slot k holds the node before member k's first node
** (the last node of the previous non-empty member, cyclically); member k
** runs from there up to the node the next occupied slot holds. Splicing
** and cutting swap two next pointers, so every operation but the growth
** of the slot array is O(slots). Also the numbering of callers' keys
** (the property-list sub-module: a table of 11 buckets and the next
** number, which doubles as its initialised mark).
**
** No locks: sets are their callers' and change inside the session
** manager's serialised entity and view operations.
*/
#include "sesman/types/primitive_list/plist_sets.h"

#include <utility>

#include "ki/containers.h"
#include "ki/memory.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/types_private.h"

namespace {

constexpr KtNat32 kKeyBuckets = 11;

bool occupied(const KvSnPlistSet *set, KtNat32 k) noexcept { return k < set->count && set->slots[k]; }

// The first occupied slot after k, cyclically; k itself when no other is.
KtNat32 next_occupied(const KvSnPlistSet *set, KtNat32 k) noexcept {
  for (KtNat32 step = 1; step < set->count; ++step) {
    const KtNat32 j = (k + step) % set->count;
    if (set->slots[j]) return j;
  }
  return k;
}

void recompute(KvSnPlistSet *set) noexcept {
  set->combined = nullptr;
  if (!set->count) return;
  const KtNat32 first = set->slots[0] ? 0 : next_occupied(set, 0);
  set->combined = set->slots[first];
}

// Cuts member k out into a circle of its own (handle: its last node).
KtPrimRef cut(KvSnPlistSet *set, KtNat32 k) noexcept {
  const KtNat32 j = next_occupied(set, k);
  KtPrimRef before = set->slots[k], last = set->slots[j];
  std::swap(before->next, last->next);
  if (j != k) set->slots[j] = before;
  set->slots[k] = nullptr;
  if (k == 0) set->list0_word = nullptr;
  return last;
}

bool grow(KvSnPlistSet *set, KtNat32 k) noexcept {
  if (k < set->count) return true;
  const KtNat32 count = (k / KV_SN_PLIST_GROWTH + 1) * KV_SN_PLIST_GROWTH;
  auto *slots = static_cast<KtPrimRef *>(KiAllocate(count * sizeof(KtPrimRef)));
  if (!slots) return false;
  for (KtNat32 n = 0; n < count; ++n) slots[n] = n < set->count ? set->slots[n] : nullptr;
  KiDeallocate(set->slots);
  set->slots = slots;
  set->count = count;
  return true;
}

}  // namespace

KtNat32 kv_sn_plist_convert_index_to_id(uintptr_t key) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->plist || !v->plist_next) return 0;
  if (void *stored = KiHashTableExtractRecord(v->plist, key)) return KtNat32(reinterpret_cast<uintptr_t>(stored));
  const KtNat32 number = v->plist_next;
  if (KI_FAILED(KiHashTableStoreRecord(v->plist, key, reinterpret_cast<void *>(uintptr_t(number))))) return 0;
  ++v->plist_next;
  return number;
}

KtStatus kv_sn_plist_replace_list(KvSnPlistSet *set, KtNat32 k, KtPrimRef list, KtInt32 *changed) noexcept {
  if (!set) return KI_STATUS_BAD_ARGUMENT;
  if (!grow(set, k)) return KI_STATUS_NO_MEMORY;
  KtInt32 change = list != nullptr;
  if (set->slots[k]) {
    KtPrimRef old = cut(set, k);
    change = !(list && kv_sn_prim_lists_are_equal(old, list));
    if (old != list) {  // the same nodes given again go back in
      if (old == KiPrimitiveListGet()) KiPrimitiveListSet(nullptr);  // the model must not keep freed nodes
      KiPrimitiveReferenceDestroy(old, 0);
    }
  }
  if (changed) *changed = change;
  if (list) {
    const KtNat32 j = next_occupied(set, k);
    if (j == k) {
      set->slots[k] = list;
    } else {
      std::swap(list->next, set->slots[j]->next);
      set->slots[k] = set->slots[j];
      set->slots[j] = list;
    }
  }
  if (k == 0) set->list0_word = nullptr;
  recompute(set);
  return KI_STATUS_OK;
}

KtPrimRef kv_sn_plist_extract_list(KvSnPlistSet *set, KtNat32 k) noexcept {
  if (!set || !occupied(set, k)) return nullptr;
  KtPrimRef list = cut(set, k);
  recompute(set);
  return list;
}

KtStatus kv_sn_plist_transfer_list(KvSnPlistSet *source, KvSnPlistSet *target, KtNat32 k) noexcept {
  if (source == target) return KI_STATUS_BAD_ARGUMENT;
  if (!target) return kv_sn_plist_replace_list(source, k, nullptr, nullptr);
  if (!source) return kv_sn_plist_replace_list(target, k, nullptr, nullptr);
  void *word = source->list0_word;
  KtPrimRef list = kv_sn_plist_extract_list(source, k);
  const KtStatus s = kv_sn_plist_replace_list(target, k, list, nullptr);
  if (KI_FAILED(s)) {
    kv_sn_plist_replace_list(source, k, list, nullptr);  // the target could not take it: back where it was
    return s;
  }
  if (k == 0) target->list0_word = word;
  return s;
}

KtStatus kv_sn_plist_invalidate(KvSnPlistSet *set, KtNat32 k, KtNat32 changes) noexcept {
  if (!set || !occupied(set, k)) return KI_STATUS_BAD_ARGUMENT;
  const KtPrimRef last = set->slots[next_occupied(set, k)];
  KtStatus s = KI_STATUS_OK;
  for (KtPrimRef n = set->slots[k]->next;; n = n->next) {
    if (n->primitive) s |= kv_sn_primitive_invalidate(n->primitive, changes);
    if (n == last) break;
  }
  return s;
}

KtStatus kv_sn_plist_set_clear(KvSnPlistSet *set) noexcept {
  if (!set) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  for (KtNat32 k = 0; k < set->count; ++k)
    if (set->slots[k]) s |= KiPrimitiveReferenceDestroy(kv_sn_plist_extract_list(set, k), 0);
  KiDeallocate(set->slots);
  *set = {};
  return s;
}

// ---- the sub-module: the key numbering ----

KtStatus kv_sn_plist_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->plist_next) return KI_STATUS_BAD_ARGUMENT;
  v->plist = KiHashTableCreate(kKeyBuckets);
  if (!v->plist) return KI_STATUS_NO_MEMORY;
  v->plist_next = KV_SN_PLIST_FIRST_KEY;
  return KI_STATUS_OK;
}

KtStatus kv_sn_plist_purge() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->plist_next ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_plist_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->plist_next) return KI_STATUS_BAD_ARGUMENT;
  KiHashTableDestroy(v->plist);
  v->plist = nullptr;
  v->plist_next = 0;
  return KI_STATUS_OK;
}
