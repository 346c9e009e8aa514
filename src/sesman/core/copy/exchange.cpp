/*
** Placing an entity under a parent, moving it, reordering it among its
** siblings or taking it out, with the access checks, reference following,
** disinherit, unique renaming, notifications and the roll-back when a
** class refuses. The parents' classes keep the children: every step asks
** the class through its exchange callback, first as a probe.
**
** Invariant kept on every path: an entity's parent word names a parent
** whose class lists it, or is null. When the new parent refuses an add
** and the old parent refuses to take the entity back, the entity is left
** without a parent (and no "added" notice), never claiming a parent that
** does not list it.
**
** Runs on the caller's thread inside the interface guard.
*/
#include "ki/notify.h"
#include "sesman/core/search/search.h"

namespace {

constexpr KtNat32 kExchangeDone = 0x2000001u;
constexpr KtNat32 kAccessMode = 0x20000000u;
constexpr KtNat32 kPosition = KI_ENTITY_MOVE_BEFORE | KI_ENTITY_MOVE_AFTER;
constexpr KtNat32 kPlaceMode = KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_REORDER | kPosition;
constexpr KtNat32 kGiveBack = KI_ENTITY_EXCHANGE_ADD_ASKED | KI_ENTITY_EXCHANGE_BEFORE;
constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;

bool dead(KtEntity e) noexcept { return e && kv_sn_dead(e); }

KtEntityExchangeFunc exchange_of(KtEntity e) noexcept {
  return e && e->item ? kv_sn_callback<KtEntityExchangeFunc>(e->item->entity_class, kExchange) : nullptr;
}

KtStatus ask(KtEntity parent, KtEntity child, KtEntity neighbour, KtNat32 mode) noexcept {
  return exchange_of(parent)(parent, parent->item->data, child, neighbour, mode);
}

// Sets the tree's quiet read flags for the duration of the exchange.
struct Quiet {
  KvSnTreeSlot *tree;
  KtNat32 kept;
  Quiet(KvSnTreeSlot *t, bool on) noexcept : tree(on ? t : nullptr), kept(t ? t->read_flags : 0) {
    if (tree) tree->read_flags |= KV_SN_READ_QUIET;
  }
  ~Quiet() {
    if (tree) tree->read_flags = kept;
  }
};

// A right the exchange needs: 0, or the refusal (reported unless probing).
KtStatus need(KtEntity e, KtNat32 right, KtNat32 mode, bool probe) noexcept {
  if (kv_sn_entity_get_access(e, right, mode) & right) return KI_STATUS_OK;
  return probe ? KI_STATUS_ACCESS_DENIED : sn_entity_access_failure(e, right);
}

// Whether parent is e or lies below it; with shared items, whether a
// handle of e's item is on parent's path up.
bool below(KtEntity parent, KtEntity e, bool shared_items = true) noexcept {
  for (KtEntity a = parent; a; a = a->parent)
    if (a == e || (shared_items && a->item && a->item == e->item)) return true;
  return false;
}

// The placement test: true when placing e beside n leaves the order as it is.
bool in_place(KtEntity e, KtEntity n, KtNat32 flags) noexcept {
  if (!(flags & KI_ENTITY_MOVE_REORDER)) return false;
  if (KI_FAILED(kv_sn_entity_complete_read(e)) || (n && KI_FAILED(kv_sn_entity_complete_read(n)))) return false;
  if (flags & KI_ENTITY_MOVE_AFTER) return n ? n->next == e : e->next == nullptr;
  return n ? n->previous == e : e->previous == nullptr;
}

void drop(KtEntity temporary) noexcept {
  if (temporary) kv_sn_entity_destroy(temporary, KI_ENTITY_MOVE_QUIET | KI_ENTITY_MOVE_UNCHECKED);
}

}  // namespace

KtStatus kv_sn_entity_exchange(KtEntity e, KtEntity parent, KtEntity neighbour, KtNat32 flags) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !e || !e->item || dead(e) || dead(parent) || dead(neighbour)) return kBad;
  Quiet quiet(t, flags & KI_ENTITY_MOVE_QUIET);
  const bool checked = !(flags & KI_ENTITY_MOVE_UNCHECKED), probe = flags & KI_ENTITY_MOVE_PROBE;
  const KtNat32 mode = kAccessMode | (probe ? KI_ENTITY_ACCESS_QUIET : 0) |
                       ((flags & KI_ENTITY_MOVE_BEFORE) ? KI_ENTITY_ACCESS_OWNER : 0);
  KtStatus s;
  if (checked && KI_FAILED(s = need(e, KI_ENTITY_RIGHT_READ, mode, probe))) return s;
  if (!probe && ((e->item->flags & KI_ENTITY_HEADER) || (parent && parent->item->flags & KI_ENTITY_HEADER)))
    return kBad;
  if (parent) {
    if (!exchange_of(parent) && kv_sn_entity_is_reference(parent)) {
      parent = kv_sn_entity_follow(nullptr, parent, 1, nullptr);
      if (!parent || dead(parent)) return kBad;
    }
    if (checked && KI_FAILED(s = need(parent, KI_ENTITY_RIGHT_WRITE, mode, probe))) return s;
    if (!exchange_of(parent) || !parent->item->data) return kBad;
  } else if (flags & (KI_ENTITY_MOVE_REFERENCE | KI_ENTITY_MOVE_COPY)) {
    return kBad;
  }
  KtEntity old = e->parent;
  // Taking out with an add under no parent, or under the current one, is a
  // removal or a reorder.
  if ((flags & KI_ENTITY_MOVE_TAKE_OUT) && (flags & KI_ENTITY_MOVE_ADD) && (!parent || parent == old)) {
    flags &= ~KI_ENTITY_MOVE_ADD;
    if (parent) flags = (flags & ~KI_ENTITY_MOVE_TAKE_OUT) | KI_ENTITY_MOVE_REORDER;
  }
  if (flags & KI_ENTITY_MOVE_REORDER) {
    if ((parent && parent != old) || !old) return kBad;
    if (in_place(e, neighbour, flags)) return KI_STATUS_OK;
    parent = old;
  }
  if (neighbour && (!parent || neighbour->parent != parent)) return kBad;
  const bool take_out = (flags & KI_ENTITY_MOVE_TAKE_OUT) != 0;
  // The entity itself going under itself or a descendant would close the
  // parent ring, which every walk up the tree then follows for ever. A
  // parentless root is placed without taking out, so the test is not only
  // the move's; placed so, a link may still go under its own item.
  const bool itself = take_out || !(flags & (KI_ENTITY_MOVE_REFERENCE | KI_ENTITY_MOVE_COPY));
  if (parent && itself && !(flags & KI_ENTITY_MOVE_REORDER) && below(parent, e, take_out)) {
    if (!probe)
      kv_sn_session_output_message(nullptr,
                                   "(kv_sn_entity_exchange) \"%s\" cannot go under \"%s\", which lies below it\n",
                                   kv_sn_entity_printable(e), kv_sn_entity_printable(parent));
    return kBad;
  }
  if (take_out) {
    if (!(flags & KI_ENTITY_MOVE_ADD) && (neighbour || parent || !old)) return kBad;
    if (old) {
      if (!(flags & (KI_ENTITY_MOVE_KEEP_INHERITED | KI_ENTITY_MOVE_REORDER)) && !probe && !kv_sn_dead(old) &&
          (e->item->flags & KI_ENTITY_INHERITED) && KI_FAILED(s = sn_entity_disinherit(e)))
        return s;
      if (checked && KI_FAILED(s = need(old, KI_ENTITY_RIGHT_WRITE, mode, probe))) return s;
      if (exchange_of(old) &&
          ask(old, e, nullptr, KI_ENTITY_EXCHANGE_PROBE | KI_ENTITY_EXCHANGE_REMOVE | (flags & KI_ENTITY_MOVE_BEFORE)))
        return kBad;
    }
  }
  KtEntity placed = e, temporary = nullptr;
  if (flags & KI_ENTITY_MOVE_REFERENCE) {
    placed = temporary = kv_sn_reference_create(nullptr, 0, e);
    if (!placed) return kBad;
  }
  if (flags & KI_ENTITY_MOVE_ADD) {
    for (;;) {
      const KtStatus answer = ask(parent, placed, neighbour, KI_ENTITY_EXCHANGE_PROBE | KI_ENTITY_MOVE_ADD |
                                                                 (flags & kPosition));
      // A parent that places the entity in a child of its own answers so.
      if (answer == KI_ENTITY_EXCHANGE_DONE || answer == KI_ENTITY_EXCHANGE_ELSEWHERE) break;
      if (answer == KI_ENTITY_EXCHANGE_ASK_UP && (flags & KI_ENTITY_MOVE_ASK_UP) && parent->parent &&
          exchange_of(parent->parent)) {
        parent = parent->parent;
        neighbour = nullptr;
        if (checked && KI_FAILED(s = need(parent, KI_ENTITY_RIGHT_WRITE, mode, probe))) {
          drop(temporary);
          return s;
        }
        continue;
      }
      if (answer == KI_ENTITY_EXCHANGE_PLACE_REFERENCE && !kv_sn_entity_is_reference(e) && !temporary) {
        placed = temporary = kv_sn_reference_create(nullptr, 0, e);
        if (placed) continue;
      }
      drop(temporary);
      return kBad;
    }
  } else if ((flags & KI_ENTITY_MOVE_REORDER) &&
             ask(parent, e, neighbour, KI_ENTITY_EXCHANGE_PROBE | KI_ENTITY_EXCHANGE_REORDER | (flags & kPosition))) {
    return kBad;
  }
  if (probe) {
    drop(temporary);
    return KI_STATUS_OK;
  }
  if ((flags & KI_ENTITY_MOVE_COPY) && !temporary) {
    placed = temporary = kv_sn_entity_copy(e, nullptr, 0);
    if (!placed) return kBad;
  }
  bool moved_out = false;
  if (take_out && old && placed == e) {
    e->parent = nullptr;
    if (exchange_of(old) && ask(old, e, nullptr, KI_ENTITY_EXCHANGE_REMOVE | (flags & KI_ENTITY_MOVE_BEFORE)) ==
                                KI_ENTITY_EXCHANGE_REFUSED) {
      e->parent = old;
      return kBad;
    }
    e->parent = nullptr;
    moved_out = true;
    kv_sn_entity_set_modified(old);
    kv_sn_entity_tree_notify(e, old, nullptr, 0, KV_SN_MSG_TREE_REMOVED);
  }
  if (placed->parent && !(flags & KI_ENTITY_MOVE_REORDER)) {
    drop(temporary);
    return kBad;
  }
  if (parent) {
    // The unique name is made while the entity is no child yet.
    char unique[KI_SESMAN_NAME_BUFFER];
    const bool rename = (flags & KI_ENTITY_MOVE_ADD) && checked && placed->name &&
                        !KI_FAILED(sn_entity_create_unique_name(parent, placed, placed->name, unique, sizeof unique));
    const KtStatus answer = ask(parent, placed, neighbour, flags & kPlaceMode);
    if (answer == KI_ENTITY_EXCHANGE_REFUSED) {
      if (moved_out) {
        if (exchange_of(old) && ask(old, e, nullptr, kGiveBack) == KI_ENTITY_EXCHANGE_DONE) {
          e->parent = old;
          kv_sn_entity_tree_notify(e, old, nullptr, 0, KV_SN_MSG_TREE_ADDED);
        } else {
          e->parent = nullptr;  // no parent lists it now
        }
      }
      drop(temporary);
      return kBad;
    }
    if (answer == KI_ENTITY_EXCHANGE_ELSEWHERE) {
      // The parent moved it into a child of its own, which told of the move.
      drop(temporary);
      return KI_STATUS_OK;
    }
    if (answer != KI_ENTITY_EXCHANGE_DONE) {
      drop(temporary);
      return answer;
    }
    placed->parent = parent;
    if (flags & KI_ENTITY_MOVE_REORDER) {
      kv_sn_entity_tree_notify(placed, parent, nullptr, 0, KV_SN_MSG_TREE_REORDERED);
    } else {
      if (rename) sn_entity_rename(placed, nullptr, unique);
      kv_sn_entity_tree_notify(placed, parent, nullptr, 0, KV_SN_MSG_TREE_ADDED);
    }
    kv_sn_entity_set_modified(parent);
  }
  // Told once the entity has its new parent: a bare take-out (a destroy's
  // detach among them) would strip the references before they hear event 102.
  if (parent && !(flags & KI_ENTITY_MOVE_REORDER)) sn_notify_entity_references(placed, 0, KV_SN_MSG_PATH_CHANGED);
  kv_sn_entity_notify(kExchangeDone, KV_SN_MSG_EXCHANGED, parent, placed, old, neighbour, flags);
  return KI_STATUS_OK;
}
