/*
** Primitive-list sets and list edits: numbered member lists chained into
** one circular list (so the whole set is handed over at once while each
** member can be replaced, moved or taken out alone), the stable numbering
** of callers' keys for such sets, and the editing of one list (replace,
** add, remove, toggle) that tells the session view showing it and
** destroys what leaves it. C++ only; included by src/sesman/types, the
** session views and tests, which reach these through their exported names.
*/
#ifndef KV_SN_PLIST_SETS_H
#define KV_SN_PLIST_SETS_H

#include "ki/api.h"
#include "ki/geometry.h"
#include "ki/session.h"

// A set of member lists, fields in this order; owned by its caller.
struct KvSnPlistSet {
  KtPrimRef combined;  // the node before the first member's first node; null when all are empty
  KtPrimRef *slots;    // slot k: null, or the node before member k's first node
  KtNat32 count;       // grows in steps of KV_SN_PLIST_GROWTH
  void *list0_word;    // the caller's word that goes with member list 0
};
constexpr KtNat32 KV_SN_PLIST_GROWTH = 5;
constexpr KtNat32 KV_SN_PLIST_FIRST_KEY = 5;  // slots 0-4 are the callers' own

// Edit operations (flags & 3) and edit flags.
constexpr KtNat32 KV_SN_EDIT_REPLACE = 0, KV_SN_EDIT_ADD = 1, KV_SN_EDIT_REMOVE = 2, KV_SN_EDIT_TOGGLE = 3;
constexpr KtNat32 KV_SN_EDIT_TELL_VIEW = 4, KV_SN_EDIT_DESTROY = 0x20, KV_SN_EDIT_NO_INVALIDATE = 0x10000;

KI_BEGIN_DECLS
// The slot number of a caller's key: the stored one, or the next from 5.
KI_API KtNat32 kv_sn_plist_convert_index_to_id(uintptr_t key) noexcept;
KI_API KtStatus kv_sn_plist_replace_list(KvSnPlistSet *set, KtNat32 slot, KtPrimRef list, KtInt32 *changed) noexcept;
KI_API KtPrimRef kv_sn_plist_extract_list(KvSnPlistSet *set, KtNat32 slot) noexcept;
KI_API KtStatus kv_sn_plist_transfer_list(KvSnPlistSet *source, KvSnPlistSet *target, KtNat32 slot) noexcept;
KI_API KtStatus kv_sn_plist_invalidate(KvSnPlistSet *set, KtNat32 slot, KtNat32 changes) noexcept;
// Frees the slot array and every member list's references.
KI_API KtStatus kv_sn_plist_set_clear(KvSnPlistSet *set) noexcept;

// owner: the session's type data, whose first word is the session entity (may be null).
KI_API KtStatus kv_sn_prim_list_edit_list(KtPrimRef *cell, KtNat32 flags, KtPrimRef list, void *owner,
                                          KtInt32 *changed) noexcept;
KI_API KtStatus kv_sn_prim_list_filter_selection(KtPrimRef *cell, KtPrimRef filter, KtInt32 *removed) noexcept;
KI_END_DECLS

#endif
