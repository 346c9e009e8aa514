/*
** Editing a primitive list held in a cell (a session's list, a view's):
** replace, add, remove and toggle, each announcing what entered or left
** to the session view that shows the owner's list, destroying what left
** (its references, or with the destroy flag the primitives with what they
** hold, never those a protect list names), and handing primitives the
** cell does not hold to the owner's entity removal.
**
** Membership goes through hash sets, so an edit of n primitives against
** a list of m costs O(n + m); the cell's order is kept. Runs inside the
** session manager's serialised entity and view operations.
*/
#include <unordered_map>
#include <utility>
#include <unordered_set>
#include <vector>

#include "sesman/core/public_api.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/primitive_list/plist_sets.h"
#include "sesman/views/primitive_views.h"

namespace {

constexpr KtNat32 kAdded = 1, kRemoved = 2, kAllChanges = 255;

KtPrimRef append(KtPrimRef list, KtPrimRef node) noexcept {
  node->next = node;
  return KiPrimitiveReferenceAppend(list, node);
}

KtPrimRef members_of(KtPrim p) noexcept {
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  KtData cell{};
  if ((kind != KI_PRIM_KIND_GROUP && kind != KI_PRIM_KIND_INSTANCE) ||
      KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell)) || !cell.value.ptr)
    return nullptr;
  return *static_cast<KtPrimRef *>(cell.value.ptr);
}

// Marks the list's primitives protected, and what the newly marked hold;
// marked receives those whose mark this changed.
void mark(KtPrimRef list, std::vector<KtPrim> &marked) {
  kv_sn_prim_each(list, [&](KtPrimRef n) {
    KtPrim p = n->primitive;
    if (!p || (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_PROTECTED)) return;
    KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_PROTECTED);
    marked.push_back(p);
    mark(members_of(p), marked);
  });
}

// Destroys a removed list: its references, or with KV_SN_EDIT_DESTROY the
// primitives with what they hold, but none the protect list holds.
KtStatus destroy_removed(KtPrimRef removed, KtNat32 flags, KtPrimRef protect) noexcept {
  if (!(flags & KV_SN_EDIT_DESTROY)) return KiPrimitiveReferenceDestroy(removed, 0);
  try {
    std::vector<KtPrim> marked;
    mark(protect, marked);
    const KtStatus s = kv_sn_prim_list_destroy_all(removed);
    for (KtPrim p : marked) KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~KI_PRIM_FLAG_PROTECTED);
    return s;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

struct Edit {
  KtNat32 flags;
  void *owner;
  KtInt32 changed = 0;

  // Tells the view of what entered (the list stays) or left (the list goes).
  KtStatus announce(KtPrimRef list, KtNat32 change, KtPrimRef protect = nullptr) noexcept {
    changed = 1;
    KtStatus s = KI_STATUS_OK;
    if (KtEntity view = (flags & KV_SN_EDIT_TELL_VIEW) ? kv_sn_session_view_traversable_for(owner) : nullptr)
      s = kv_sn_session_view_update_traversable(view, change, list);
    if (change != kRemoved) return s;
    if (!(flags & (KV_SN_EDIT_DESTROY | KV_SN_EDIT_NO_INVALIDATE))) kv_sn_primitive_list_invalidate(list, kAllChanges);
    const KtStatus gone = destroy_removed(list, flags, protect);
    return KI_FAILED(s) ? s : gone;
  }

  // Primitives the cell does not hold: the owner's session loses their entities.
  KtStatus entity_removal(KtPrimRef list) noexcept {
    KtEntity session = owner ? *static_cast<KtEntity *>(owner) : nullptr;
    if (!session) return destroy_removed(list, flags, nullptr);
    KtPrimRef removed = nullptr, rest = nullptr;
    KtStatus s = KI_STATUS_OK;
    kv_sn_prim_each(list, [&](KtPrimRef n) {
      KtEntity e = n->primitive ? kv_sn_primitive_get_entity(n->primitive, 0) : nullptr;
      if (e && kv_sn_entity_get_ancestor(e, KI_ENTITY_TYPE_SESSION) == session) {
        s |= kv_sn_entity_destroy(e, 0);
        removed = append(removed, n);
      } else {
        rest = append(rest, n);
      }
    });
    if (removed) {
      Edit quiet{KV_SN_EDIT_NO_INVALIDATE, owner};  // their entities took the primitives
      s |= quiet.announce(removed, kRemoved);
      changed = 1;
    }
    if (rest) s |= destroy_removed(rest, flags, nullptr);
    return s;
  }
};

}  // namespace

KtStatus kv_sn_prim_list_edit_list(KtPrimRef *cell, KtNat32 flags, KtPrimRef list, void *owner,
                                   KtInt32 *changed) noexcept {
  if (changed) *changed = 0;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 operation = flags & 3u;
  Edit edit{flags & ~3u, owner};
  KtStatus s = KI_STATUS_OK;
  try {
    if (!list) {
      if (operation == KV_SN_EDIT_REPLACE && *cell) {
        KtPrimRef old = *cell;
        *cell = nullptr;
        s = edit.announce(old, kRemoved);
      }
    } else if (!*cell) {
      if (operation == KV_SN_EDIT_REMOVE) {
        s = edit.entity_removal(list);
      } else {
        s = edit.announce(list, kAdded);
        *cell = list;
      }
    } else if (operation == KV_SN_EDIT_REPLACE) {
      KtPrimRef old = *cell;
      *cell = list;
      if (kv_sn_prim_lists_are_equal(old, list)) s = KiPrimitiveReferenceDestroy(old, 0);
      else s = edit.announce(old, kRemoved, list);  // what the new list holds stays
    } else if (operation == KV_SN_EDIT_ADD) {
      std::unordered_set<KtPrim> held;
      kv_sn_prim_each(*cell, [&](KtPrimRef n) { held.insert(n->primitive); });
      KtPrimRef collected = nullptr;
      kv_sn_prim_each(list, [&](KtPrimRef n) {
        if (held.insert(n->primitive).second) collected = append(collected, n);
        else KiPrimitiveReferenceDestroy(append(nullptr, n), 0);
      });
      if (!collected) return KI_STATUS_BAD_ARGUMENT;
      s = edit.announce(collected, kAdded);
      // Spliced after the cell's last node: the collected nodes follow in order.
      std::swap((*cell)->next, collected->next);
      *cell = collected;
    } else {
      // Remove or toggle: the cell's nodes by primitive, with their predecessors.
      std::unordered_map<KtPrim, KtPrimRef> node_of;
      std::unordered_map<KtPrimRef, KtPrimRef> before;
      KtPrimRef previous = *cell;
      kv_sn_prim_each(*cell, [&](KtPrimRef n) {
        node_of.emplace(n->primitive, n);
        before[n] = previous;
        previous = n;
      });
      KtPrimRef removed = nullptr, absent = nullptr;
      kv_sn_prim_each(list, [&](KtPrimRef given) {
        auto found = *cell ? node_of.find(given->primitive) : node_of.end();
        if (found == node_of.end()) {
          absent = append(absent, given);
          return;
        }
        KtPrimRef n = found->second, p = before[n];
        node_of.erase(found);
        if (n == p) {
          *cell = nullptr;  // its only node
        } else {
          p->next = n->next;
          before[n->next] = p;
          if (*cell == n) *cell = p;  // the handle moves back: the order is kept
        }
        removed = append(removed, n);
        KiPrimitiveReferenceDestroy(append(nullptr, given), 0);
      });
      if (removed) s |= edit.announce(removed, kRemoved, *cell);
      if (absent) {
        if (operation == KV_SN_EDIT_TOGGLE) {
          s |= edit.announce(absent, kAdded);
          if (*cell) std::swap((*cell)->next, absent->next);
          *cell = absent;
        } else {
          s |= edit.entity_removal(absent);
        }
      }
    }
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  if (changed) *changed = edit.changed;
  return s;
}

KtStatus kv_sn_prim_list_filter_selection(KtPrimRef *cell, KtPrimRef filter, KtInt32 *removed) noexcept {
  if (removed) *removed = 0;
  if (!cell || !*cell || !filter) return KI_STATUS_OK;
  try {
    std::unordered_set<KtPrim> out;
    kv_sn_prim_each(filter, [&](KtPrimRef n) { out.insert(n->primitive); });
    KtPrimRef kept = nullptr;
    kv_sn_prim_each(*cell, [&](KtPrimRef n) {
      if (!out.count(n->primitive)) {
        kept = append(kept, n);
        return;
      }
      KiPrimitiveReferenceDestroy(append(nullptr, n), 0);
      if (removed) *removed = 1;
    });
    *cell = kept;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}
