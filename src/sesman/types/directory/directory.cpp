/*
** The directory entity type (class "directory", type 1): the record
** operations other types call on the directory records inside their own
** type data, and the class callbacks, variables and template actions of
** directory entities.
**
** A clean destroys the first child until none is left: a child's destroy
** may take a sibling with it (a reference that dies with its target), so
** no next link is kept across a destroy. A plain directory's template
** directory goes with the directory.
**
** Runs inside the session manager's interface guard.
*/
#include <cstdarg>

#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/journal.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/tree.h"
#include "sesman/types/directory/directory_private.h"
#include "sesman/types/types_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kReorder = KI_ENTITY_EXCHANGE_REORDER;
constexpr KtNat32 kAfter = KI_ENTITY_EXCHANGE_AFTER;
constexpr KtNat32 kUnchecked = 0x4;            // accept: a placement without checks
constexpr KtNat32 kNoChildren = 0x8;           // copy: leave the children out
// An exchange with this mode takes the entity out of its present parent before adding it to the
// new one, so it is not left listed in two places.
constexpr KtNat32 kMoveIn = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
constexpr KtNat32 kTemplateName = 920;         // message naming a template directory
constexpr KtNat32 kTemplateFlags = KI_ENTITY_ADD_FLAGS | 0xA00;
constexpr KtNat32 kPurgeFirst = KV_SN_PURGE_ASK;
constexpr KtStatus kUnchanged = KI_ENTITY_UNCHANGED;
constexpr KtNat32 kBeingRead = 3;              // a handle whose item a read is building
// The status of a clean that stopped with children still listed. The record is then still alive.
constexpr KtStatus kNotAll = 2;

KvSnDirectory *record_of(void *data) noexcept { return static_cast<KvSnDirectory *>(data); }
// An integer constant cast to a mask pointer, used as the starting value of a template directory's
// type mask. It is a marker and not an address.
_KtMask *none() noexcept { return reinterpret_cast<_KtMask *>(KI_MASK_NONE); }
// Reads through e->item unchecked, so callers test the item first.
KtNat32 template_type(KtEntity e) noexcept { return e->item->entity_class->type; }

// Compares the item's type only, so a reference counts under its own type and not its target's.
// Children without an item are skipped, and the match nearest the front wins.
KtEntity child_of_type(const KvSnDirectory *d, KtNat32 type) noexcept {
  for (KtEntity c = d->first; c; c = c->next)
    if (c->item && template_type(c) == type) return c;
  return nullptr;
}

// Only the links change here. The count and a template directory's type mask are the caller's to
// keep in step. With A and B listed, linking e after A sets A's next and B's previous to e, while
// first and last stay as they were.
void link_after(KvSnDirectory *d, KtEntity e, KtEntity before) noexcept {  // before null: at the front
  e->previous = before;
  e->next = before ? before->next : d->first;
  (e->next ? e->next->previous : d->last) = e;
  (before ? before->next : d->first) = e;
}

// Destroys a child of the record. One whose parent lists it goes through
// the core's destroy, which takes it out; one whose parent is still being
// read (or that has none) is taken out here first, since the destroy will
// not detach it and the record must not keep a freed handle. A refused
// destroy puts it back where it was.
KtStatus destroy_child(KvSnDirectory *d, KtEntity c, KtNat32 flags) noexcept {
  // Both are read before anything is changed, because the remove clears the child's links and the
  // destroy may free the child.
  const KtEntity parent = c->parent, before = c->previous;
  const bool unlisted = !parent || parent->state == kBeingRead;
  if (unlisted) {
    kv_sn_dir_remove(d, c);
    c->parent = nullptr;
  }
  const KtStatus s = kv_sn_entity_destroy(c, flags);
  if (KI_FAILED(s) && unlisted) {
    // The old predecessor marks the place to return to. A child that was first has none, and flags
    // 0 without a position put it back at the front.
    kv_sn_dir_add(d, c, before, before ? kAfter : 0);
    c->parent = parent;
  }
  return s;
}

}  // namespace

// The templ field has two meanings, chosen by the template flag: in a template directory it is a
// mask of the child types present, in a plain one it is the template directory entity or null.
// Test kv_sn_dir_is_template before reading it. The child mask is kept by pointer, not copied.
KvSnDirectory *kv_sn_dir_create(KtNat32 flags, _KtMask *mask) noexcept {
  auto *d = kv_sn_type_data_new<KvSnDirectory>(kv_sn_entity_type_get_class(KI_ENTITY_TYPE_DIRECTORY));
  if (!d) return nullptr;
  // Only the low 16 bits are kept with the record.
  d->flags = flags & 0xFFFFu;
  d->mask = mask;
  d->templ = (flags & KI_DIRECTORY_TEMPLATE) ? none() : nullptr;
  return d;
}

// Links an entity into the record and keeps count and type mask in step. It neither consults the
// child mask nor sets the entity's parent: the exchange callback does both around this call.
// Without a position the entity goes to the front, or to the end with the "after" flag.
KtStatus kv_sn_dir_add(KvSnDirectory *d, KtEntity e, KtEntity position, KtNat32 flags) noexcept {
  if (!d || !e || !e->item || position == e) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_dir_is_template(d)) {
    const KtNat32 type = template_type(e);
    // A template directory holds one child per type, so a newcomer displaces the older one. The
    // mask answers most cases without a walk of the list. If the old child refuses to go, the add
    // fails before the new one is linked.
    if (kv_sn_mask_flag_in_mask(static_cast<_KtMask *>(d->templ), type)) {
      KtEntity old = child_of_type(d, type);
      if (old && old != e) {
        const KtStatus s = destroy_child(d, old, 1);
        if (KI_FAILED(s)) return s;
      }
    }
  } else if (e == d->templ) {
    // The template directory entity is held in templ beside the child list, so adding it succeeds
    // without linking it or counting it.
    return KI_STATUS_OK;
  }
  if (d->first) {
    if (flags & kReorder) {
      // A single child has nowhere else to go.
      if (d->count == 1) return KI_STATUS_OK;
      // A reorder is a remove followed by a normal insert. The remove lowers the count and clears
      // the type from a template directory's mask, and the end of this function restores both.
      const KtStatus s = kv_sn_dir_remove(d, e);
      if (KI_FAILED(s)) return s;
    }
    // The default position is chosen after the removal, so it cannot be the moved entity itself.
    // Moving A to the end of A, B, C leaves B, C first, takes C as the position and gives B, C, A.
    if (!position) position = (flags & kAfter) ? d->last : d->first;
    // Inserting before a position means linking after its predecessor. For the first child that
    // predecessor is null, which link_after takes as the front.
    link_after(d, e, (flags & kAfter) ? position : position->previous);
  } else {
    e->previous = e->next = nullptr;
    // In an empty list the position and the "after" flag make no difference.
    d->first = d->last = e;
  }
  ++d->count;
  if (kv_sn_dir_is_template(d))
    d->templ = kv_sn_mask_flag_operation(static_cast<_KtMask *>(d->templ), KI_MASK_ADD, template_type(e));
  return KI_STATUS_OK;
}

// Takes an entity out of the record without destroying it and without touching its parent. For a
// plain directory's template directory this only forgets the handle.
KtStatus kv_sn_dir_remove(KvSnDirectory *d, KtEntity e) noexcept {
  if (!d || !e) return KI_STATUS_BAD_ARGUMENT;
  if (!kv_sn_dir_is_template(d) && e == d->templ) {
    d->templ = nullptr;
    return KI_STATUS_OK;
  }
  // An entity with no previous link that is not the head is not in this list, and is refused
  // before anything has changed.
  if (e->previous) e->previous->next = e->next;
  else if (d->first == e) d->first = e->next;
  else return KI_STATUS_BAD_ARGUMENT;
  (e->next ? e->next->previous : d->last) = e->previous;
  e->previous = e->next = nullptr;
  // The count before the removal tells whether this was the last child. If so the type mask goes
  // straight back to the empty marker, otherwise only this entity's type is cleared from it.
  const KtInt32 was = d->count--;
  if (kv_sn_dir_is_template(d))
    d->templ = was == 1 ? none()
                        : kv_sn_mask_flag_operation(static_cast<_KtMask *>(d->templ), KI_MASK_REMOVE,
                                                    e->item ? template_type(e) : 0);
  return KI_STATUS_OK;
}

// A plain directory's template directory counts as a child here although it is not in the list.
// The entity is compared by address only and never read.
KtInt32 kv_sn_dir_is_child(const KvSnDirectory *d, KtEntity e) noexcept {
  if (!d || !e) return 0;
  if (!kv_sn_dir_is_template(d) && e == d->templ) return 1;
  for (KtEntity c = d->first; c; c = c->next)
    if (c == e) return 1;
  return 0;
}

// Decides by the child mask whether an entity may be placed. The tests run from the cheapest to
// the full mask test, and the position test comes first, so even an unchecked placement needs a
// valid neighbour.
KtInt32 kv_sn_dir_accept_child(const KvSnDirectory *d, KtEntity e, KtEntity position, KtNat32 flags) noexcept {
  if (!d || !e) return 0;
  // A position must share its parent with the first child, so an empty directory accepts no
  // position at all.
  if (position && (!d->first || position->parent != d->first->parent)) return 0;
  if (flags & kUnchecked) return 1;
  if (!d->mask) return 1;
  // A mask containing type 0 admits leaf entities whatever their own type.
  if (kv_sn_mask_flag_in_mask(d->mask, 0) && kv_sn_entity_is_leaf(e)) return 1;
  return kv_sn_entity_in_mask(e, d->mask) ? 1 : 0;
}

// Children already listed are not tested against the new mask. It governs later placements only.
KtStatus kv_sn_dir_set_child_mask(KvSnDirectory *d, _KtMask *mask) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  d->mask = mask;
  return KI_STATUS_OK;
}

// Hands out the record's own pointer, so a change made through it would change the directory's
// mask.
KtStatus kv_sn_dir_get_child_mask(const KvSnDirectory *d, _KtMask **mask) noexcept {
  if (!d || !mask) return KI_STATUS_BAD_ARGUMENT;
  *mask = d->mask;
  return KI_STATUS_OK;
}

// A null record counts as empty, and a template directory held in templ does not make a record
// non-empty.
KtInt32 kv_sn_dir_is_empty(const KvSnDirectory *d) noexcept { return !d || !d->first ? 1 : 0; }

// Walks the children backwards because each one is prepended to the list, which leaves them in
// their own order. The template directory is prepended last and so stands before them: children A,
// B with template T give T, A, B. A null record answers -1, to tell it from an expansion of
// nothing.
KtInt32 kv_sn_dir_expand(KvSnDirectory *d, const _KtMask *mask, KtNat32 flags, KtEntityRef *list) noexcept {
  if (!d) return -1;
  KtInt32 count = 0;
  for (KtEntity c = d->last; c;) {
    // Taken before the child is handled, since the branch below may unlink and destroy it.
    KtEntity previous = c->previous;
    if (kv_sn_defio_proxy_remove(c) != KI_STATUS_OK) {
      // A child whose proxy could not be removed is dropped from the directory. It is unlinked and
      // loses its parent before the destroy, so the record keeps no handle to it.
      kv_sn_dir_remove(d, c);
      c->parent = nullptr;
      kv_sn_entity_destroy(c, KV_SN_DESTROY_DISCARD);
    } else {
      kv_sn_entity_expand_prepend(list, c, mask, flags, &count);
    }
    c = previous;
  }
  if (KtEntity t = kv_sn_dir_template(d)) kv_sn_entity_expand_prepend(list, t, mask, flags, &count);
  return count;
}

// Empties the record from the front. A refused destroy ends the loop and leaves the remaining
// children listed, which the result reports.
KtStatus kv_sn_dir_clean(KvSnDirectory *d, KtNat32 flags) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  while (KtEntity c = d->first) {
    if (flags == KV_SN_DESTROY_DISCARD) {  // what a failed read left: taken apart whole, never refused
      kv_sn_dir_remove(d, c);
      c->parent = nullptr;
      kv_sn_entity_discard(c);
      continue;
    }
    if (KI_FAILED(destroy_child(d, c, flags))) break;
    // A destroy that reports success but leaves the same child at the head would otherwise repeat
    // forever.
    if (d->first == c) break;  // compared only: c may be freed
  }
  return d->count ? kNotAll : KI_STATUS_OK;
}

KtStatus kv_sn_dir_destroy(KvSnDirectory *d, KtNat32 flags) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  if (d->unknown) kv_sn_kva_unknown_elems_handle(&d->unknown, nullptr, 1);
  const KtStatus s = kv_sn_dir_clean(d, flags);
  // The record is freed only once it is empty. After any other status it still exists and still
  // belongs to the caller.
  if (s == KI_STATUS_OK) kv_sn_type_data_free(kv_sn_entity_type_get_class(KI_ENTITY_TYPE_DIRECTORY), d);
  return s;
}

// Works in two ways. With the ask flag, the first child that answers KI_STATUS_OK ends the walk,
// and otherwise the last child's answer stands. Without it every child is purged and the statuses
// are combined. The next link is read after the purge, so a purge must leave the child in place.
KtStatus kv_sn_dir_purge_entities(KvSnDirectory *d, KtNat32 flags) noexcept {
  if (!d || !d->first) return KI_STATUS_OK;
  KtStatus all = KI_STATUS_OK;
  for (KtEntity c = d->first; c; c = c->next) {
    const KtStatus s = kv_sn_entity_purge(c, flags);
    if (flags & kPurgeFirst) {
      if (s == KI_STATUS_OK) return KI_STATUS_OK;
      all = s;
    } else {
      all |= s;
    }
  }
  // The "unchanged" status is returned only when it is the entire result. Combined with other
  // bits, its own bits are cleared and the rest is passed on.
  return all == kUnchanged ? all : all & ~kUnchanged;
}

// The copy shares the original's child mask pointer. A copied template directory starts with an
// empty type mask, which fills as its children are added. A plain directory's template directory
// is not copied, and a child that cannot be copied is left out without failing the whole.
KtStatus kv_sn_dir_copy(const KvSnDirectory *d, KtNat32 flags, KvSnDirectory **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KvSnDirectory *copy = kv_sn_dir_create(d->flags, d->mask);
  if (!copy) return KI_STATUS_NO_MEMORY;
  // Children are copied last to first and each is added at the front, which keeps their order.
  if (!(flags & kNoChildren))
    for (KtEntity c = d->last; c; c = c->previous)
      if (KtEntity made = kv_sn_entity_copy(c, nullptr, flags)) kv_sn_dir_add(copy, made, nullptr, 0);
  *out = copy;
  return KI_STATUS_OK;
}

// Without either of the two high bits only the child count is written. Bit 0x1000000 is cleared
// for the children, so it details one level: with 0x1000000 alone the children get 0. Bit
// 0x2000000 is passed on to them.
KtStatus kv_sn_dir_debug(const KvSnDirectory *d, KtNat32 flags) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  if (!(flags & 0x3000000u)) return kv_sn_session_output_message(nullptr, " %u", unsigned(d->count));
  KtStatus s = kv_sn_session_output_message(nullptr, "Children:  %u\n", unsigned(d->count));
  s |= kv_sn_mask_debug(d->mask);
  for (KtEntity c = d->first; c; c = c->next) s |= kv_sn_entity_debug(c, nullptr, flags & ~0x1000000u);
  return s;
}

KtEntity sn_directory_create(const char *name, KtNat32 flags, _KtMask *mask) noexcept {
  KvSnDirectory *d = kv_sn_dir_create(flags, mask);
  return d ? kv_sn_type_entity_create(name, kv_sn_entity_type_get_class(KI_ENTITY_TYPE_DIRECTORY), d) : nullptr;
}

KtEntity kv_sn_directory_create(const char *name, void *mask) noexcept {
  return sn_directory_create(name, 0, static_cast<_KtMask *>(mask));
}

// Adds an entity even if the directory's child mask excludes its type: the mask is widened by that
// type, the entity moved in, and the old mask put back. It goes through variables rather than the
// record, so the directory's own callbacks do the work.
KtStatus kv_sn_directory_add_entity(KtEntity directory, KtEntity entity) noexcept {
  if (!directory || !entity || !entity->item) return KI_STATUS_BAD_ARGUMENT;
  KtData cell{};
  KtStatus s = kv_sn_entity_get_variable(directory, KI_DIRECTORY_VAR_CHILD_MASK, &cell);
  if (KI_FAILED(s)) return s;
  // The cell is saved before the widening, and the old mask is restored whether or not the
  // exchange succeeded.
  const KtData old = cell;
  KtData wide = kv_cell_pointer(KI_TYPE_GENERIC_PTR, kv_sn_mask_flag_operation(static_cast<_KtMask *>(cell.value.ptr),
                                                                                KI_MASK_ADD, template_type(entity)));
  kv_sn_entity_set_variable(directory, KI_DIRECTORY_VAR_CHILD_MASK, &wide);
  s = kv_sn_entity_exchange(entity, directory, nullptr, kMoveIn);
  KtData back = old;
  kv_sn_entity_set_variable(directory, KI_DIRECTORY_VAR_CHILD_MASK, &back);
  return s;
}

namespace {

// ---- callbacks ----

KtStatus sn_dir_item_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KvSnDirectory *d = record_of(data);
  if (!d) return KI_STATUS_OK;
  if (KtEntity t = kv_sn_dir_template(d)) {  // nobody else releases it
    // The template directory goes first, and if it refuses, the directory is still whole with its
    // children in place.
    const KtStatus s = kv_sn_entity_destroy(t, flags);
    if (KI_FAILED(s)) return s;
    // The clean that follows may stop early and leave this record alive, so it must not keep a
    // handle to a destroyed entity.
    d->templ = nullptr;
  }
  return kv_sn_dir_destroy(d, flags);
}

KtStatus sn_dir_item_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KvSnDirectory *copy = nullptr;
  const KtStatus s = kv_sn_dir_copy(record_of(data), flags, &copy);
  if (out) *out = copy;
  return s;
}

// The core's requests to probe, remove, add or reorder all arrive here. A probe only answers
// whether the request would be taken and changes nothing. Every outcome is reported as done or
// refused, so the detailed status of the record operations is dropped.
KtStatus sn_dir_item_exchange(KtEntity self, void *data, KtEntity child, KtEntity neighbour, KtNat32 mode) noexcept {
  constexpr KtStatus kTaken = KI_ENTITY_EXCHANGE_DONE, kNotTaken = KI_ENTITY_EXCHANGE_REFUSED;
  KvSnDirectory *d = record_of(data);
  if (!d || !child) return kNotTaken;
  if (mode & KI_ENTITY_EXCHANGE_PROBE) {
    if (mode & KI_ENTITY_EXCHANGE_REMOVE) return kv_sn_dir_is_child(d, child) ? kTaken : kNotTaken;
    if (mode & KI_ENTITY_EXCHANGE_ADD_ASKED) return kv_sn_dir_accept_child(d, child, neighbour, mode) ? kTaken : kNotTaken;
    return (mode & kReorder) ? kTaken : kNotTaken;
  }
  if (mode & KI_ENTITY_EXCHANGE_REMOVE) return kv_sn_dir_remove(d, child) == KI_STATUS_OK ? kTaken : kNotTaken;
  // Any other request places the child (the core's plain insert among them);
  // a child listed already is only ever reordered, never linked twice.
  if (neighbour && (neighbour == child || neighbour->parent != self)) return kNotTaken;
  // A reorder skips the mask test, so a child stays movable even after the mask has been narrowed.
  if (!(mode & kReorder) && (child->parent == self || !kv_sn_dir_accept_child(d, child, neighbour, mode)))
    return kNotTaken;
  if (kv_sn_dir_add(d, child, neighbour, mode) != KI_STATUS_OK) return kNotTaken;
  // The parent is set only after the add succeeded, so a refused child keeps its old one.
  child->parent = self;
  return kTaken;
}

KtInt32 sn_dir_item_expand(KtEntity, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  return kv_sn_dir_expand(record_of(data), reinterpret_cast<const _KtMask *>(uintptr_t(mask)), flags, list);
}

KtStatus read_mask(KtEntity, KvSnDirectory *d, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, d->mask));
}
// Replaces the pointer only. Present children are not tested again.
KtStatus write_mask(KtEntity, KvSnDirectory *d, KtNat32, KtData *value) noexcept {
  d->mask = static_cast<_KtMask *>(value->value.ptr);
  return KI_STATUS_OK;
}
// The class data variable answers with the same child mask, but has no write function and so can
// only be read.
constexpr KvVariableRow<KvSnDirectory> kRows[] = {
    kv_var<KvSnDirectory>(KI_DIRECTORY_VAR_CHILD_MASK, KI_TYPE_GENERIC_PTR, read_mask, write_mask),
    kv_var<KvSnDirectory>(KI_ENTITY_VAR_CLASS_DATA, KI_TYPE_GENERIC_PTR, read_mask),
};
constexpr auto kVariables = kv_sn_variables<KvSnDirectory>(kRows);

KtStatus sn_dir_item_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnDirectory *d = record_of(data);
  return d ? kv_variable_get(kVariables, e, d, variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_dir_item_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnDirectory *d = record_of(data);
  return d ? kv_variable_set(kVariables, e, d, variable, value) : KV_SN_NOT_SERVED;
}

// The template directory of a plain directory, made on first need.
KtStatus template_directory(KtEntity self, KvSnDirectory *d, KtEntity *out) noexcept {
  // When there is none yet this also sets the result to null, which is what the caller sees if a
  // step below fails.
  if ((*out = kv_sn_dir_template(d))) return KI_STATUS_OK;
  char name[KI_SESMAN_NAME_BUFFER];
  const bool named = kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, kTemplateName, name, sizeof name) == KI_STATUS_OK;
  // The mask of all entities lets the template directory take a template of whatever type. A name
  // that cannot be made is no failure: the directory is then created without one.
  KtEntity t = sn_directory_create(named ? name : nullptr, KI_DIRECTORY_TEMPLATE,
                                   reinterpret_cast<_KtMask *>(KI_MASK_ALL_ENTITIES));
  if (!t) return KI_STATUS_NO_MEMORY;
  d->templ = t;  // so that the add below links it beside the children, not among them
  const KtStatus s = kv_sn_entity_exchange(t, self, nullptr, kMoveIn);
  if (KI_FAILED(s)) {
    // Cleared before the destroy, so that the record does not point at a discarded entity.
    d->templ = nullptr;
    kv_sn_entity_destroy(t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, kTemplateFlags);
  kv_sn_entity_set_variable(t, KI_ENTITY_VAR_FLAGS, &flags);
  *out = t;
  return KI_STATUS_OK;
}

// With an entity this stores it as the template for its type; without one it removes the template
// of the given type. Removing what is not there succeeds, and does not create a template
// directory.
KtStatus set_template(KtEntity self, KvSnDirectory *d, KtNat32 type, KtEntity e) noexcept {
  if (!type && !e) return KI_STATUS_BAD_ARGUMENT;
  if (!e) {
    if (!kv_sn_dir_is_template(d)) {
      KtEntity t = kv_sn_dir_template(d);
      // The same action on the template directory comes back to this function, where it takes the
      // branch below.
      return t ? KiEntityAction(t, KI_DIRECTORY_ACTION_SET_TEMPLATE, type, nullptr) : KI_STATUS_OK;
    }
    KtEntity old = child_of_type(d, type);
    return old ? kv_sn_entity_destroy(old, 1) : KI_STATUS_OK;
  }
  // If the entity is of another type, its final target is tried in its place. For type 7 and a
  // reference to an entity of type 7, the target itself becomes the template. Type 0 skips the
  // test and takes the entity as it is.
  if (type && e->item && template_type(e) != type) {
    KtData cell{};
    const KtStatus s = kv_sn_entity_get_variable(e, KI_ENTITY_VAR_FINAL_TARGET, &cell);
    if (KI_FAILED(s)) return s;
    e = static_cast<KtEntity>(cell.value.ptr);
    if (!e || !e->item || template_type(e) != type) return KI_STATUS_BAD_ARGUMENT;
  }
  KtEntity target = self;
  if (!kv_sn_dir_is_template(d)) {
    const KtStatus s = template_directory(self, d, &target);
    if (KI_FAILED(s)) return s;
  }
  // The add behind this exchange displaces an older template of the same type, so nothing has to
  // be removed here first.
  return kv_sn_entity_exchange(e, target, nullptr, kMoveIn);
}

using Data = KvSnDirectory;

// A probe is answered before the arguments are read. The journal bit records the type and then
// lets the action run on.
KtStatus get_template_action(KtEntity, Data *d, KtNat32 action, va_list args) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  const KtNat32 type = va_arg(args, KtNat32);
  auto *out = va_arg(args, KtEntity *);
  if (action & KI_ENTITY_ID_JOURNAL) {
    kv_sn_journal_entity_type(type);
    KiJournalEnd();
  }
  if (!type || !out) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_dir_is_template(d)) {
    *out = child_of_type(d, type);
    return KI_STATUS_OK;
  }
  *out = nullptr;
  // A plain directory passes the question to its template directory. Without one the answer is
  // success with a null entity, and none is created for a mere query.
  KtEntity t = kv_sn_dir_template(d);
  return t ? KiEntityAction(t, KI_DIRECTORY_ACTION_GET_TEMPLATE, type, out) : KI_STATUS_OK;
}

KtStatus set_template_action(KtEntity self, Data *d, KtNat32 action, va_list args) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  const KtNat32 type = va_arg(args, KtNat32);
  auto e = va_arg(args, KtEntity);
  if (action & KI_ENTITY_ID_JOURNAL) {
    kv_sn_journal_entity_type(type);
    KiJournalGenericPtr(e);
    KiJournalEnd();
  }
  return set_template(self, d, type, e);
}

KtStatus embed_plugin_action(KtEntity self, Data *, KtNat32 action, va_list args) noexcept {
  void *plug_in = va_arg(args, void *);
  // Read as int because narrower integer types are promoted to int when passed through variable
  // arguments.
  const int enable = va_arg(args, int);
  if (action & KI_ENTITY_ID_JOURNAL) {
    KiJournalGenericPtr(plug_in);
    KiJournalBoolean(KtBoolean(enable));
    KiJournalEnd();
  }
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  // Enabling passes the directory as the place to embed into, and disabling passes null.
  return kv_sn_entity_embed_plugin(self, plug_in, enable ? self : nullptr);
}

constexpr KvActionRow<Data> kActionRows[] = {
    {KI_DIRECTORY_ACTION_GET_TEMPLATE, get_template_action, {KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR}, false},
    {KI_DIRECTORY_ACTION_SET_TEMPLATE, set_template_action, {KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR}, false},
    {KI_ARCHIVE_ACTION_EMBED_PLUGIN, embed_plugin_action, {KI_TYPE_GENERIC_PTR, KI_TYPE_BOOLEAN}, false},
};
constexpr auto kActions = kv_sn_actions<Data>(kActionRows);

KtStatus sn_dir_item_action(KtEntity self, void *data, KtNat32 action, va_list args) noexcept {
  KvSnDirectory *d = record_of(data);
  return d ? kv_action_dispatch(kActions, self, d, action, args) : KV_SN_NOT_SERVED;
}

KtStatus sn_dir_item_debug(void *data, KtNat32 flags) noexcept { return kv_sn_dir_debug(record_of(data), flags); }

// Directories are read whole: a directory's children are its data, so it
// is never an item completed on first need.
KtStatus directory_start(KvSnTypeSlot *, KtEntityClassRecord *klass) noexcept {
  KtData whole = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KI_ENTITY_CLASS_DEFERRED);
  const KtStatus status = kv_sn_entity_class_set_attrib(klass, KI_ENTITY_CLASS_ATTR_FLAGS, &whole);
  // The module spec names only the outer "DirectoryEntity" element. The "Directory" element nested
  // in it is declared here, and not at all if the class flags could not be set.
  return KI_FAILED(status) ? status : kv_sn_dir_declare_directory_element();
}

constexpr TypeModuleSpec kDirectory{
    .class_name = "directory",
    .type_index = KI_ENTITY_TYPE_DIRECTORY,
    .element = {.tag = KI_TAG_SESMAN_DIRECTORY_ENTITY, .name = "DirectoryEntity", .version = 0,
                .read = sn_dir_item_kva_read, .write = sn_dir_item_kva_write,
                .destructor = sn_dir_item_kva_destructor},
    .free_list = KI_FREE_LIST_SESMAN_DIRECTORIES,
    .data_size = sizeof(KvSnDirectory),
    .callbacks = {.destroy = sn_dir_item_destroy, .copy = sn_dir_item_copy, .exchange = sn_dir_item_exchange,
                  .expand = sn_dir_item_expand, .set_var = sn_dir_item_set_var, .get_var = sn_dir_item_get_var,
                  .action = sn_dir_item_action, .save = sn_dir_item_save, .restore = sn_dir_item_restore,
                  .debug = sn_dir_item_debug},
    // No KI_ENTITY_CLASS_UPDATES_CHILDREN: without an update callback of its
    // own, nobody would bring a directory's children up to date.
    .start = directory_start,
    .variables = KvVariableKeys<kVariables>::list};

constexpr KvSnTypeModule kDirModule{&KtSesmanVars::dir, {&kDirectory, nullptr}};

}  // namespace

const KvSnTypeModule &kv_sn_directory_module() noexcept { return kDirModule; }

// Lets a type that keeps a directory record inside its own data apply the same placement rules.
// Here self is the entity that owns the record: neighbours must have it as parent, and added
// children receive it as theirs.
KtStatus kv_sn_dir_exchange(KtEntity self, KvSnDirectory *record, KtEntity child, KtEntity neighbour,
                            KtNat32 mode) noexcept {
  return sn_dir_item_exchange(self, record, child, neighbour, mode);
}

KtStatus kv_sn_dir_initialise() noexcept { return kv_sn_type_module_initialise(kDirModule); }
KtStatus kv_sn_dir_purge() noexcept { return kv_sn_type_module_purge(kDirModule); }
KtStatus kv_sn_dir_terminate() noexcept { return kv_sn_type_module_terminate(kDirModule); }
