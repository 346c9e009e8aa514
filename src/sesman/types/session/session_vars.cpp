/*
** The session's variables and actions: its children, file name, model
** bounds (recomputed from the primitives and the primitive entities when
** out of date), view, list stamp, axes, call-backs and user flags; the
** repository and current-entity variables by type; and the actions that
** read controls and call-backs as the session sees them, keep them, save
** the session, edit its primitive list and selection, hand an entity to
** their primitives, add or take out user archives and find directories.
**
** Runs inside the session manager's interface guard.
*/
#include <cstring>

#include "ki/entity_masks.h"
#include "ki/entity_reference.h"
#include "ki/entity_search.h"
#include "ki/journal.h"
#include "ki/memory.h"
#include "ki/sesman_application.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/primitive_list/plist_sets.h"
#include "sesman/types/session/session_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kTableNumbers = 0x400u;      // numbers from here are served from the entity tables
// The top two bits of a table number pick the table and the low ten the entity type: 0x405 is the
// user repository of type 5, 0x805 the current entity, 0xC05 the pre-defined repository.
// Pre-defined numbers carry kCurrentBit as well, so a test of that bit alone does not tell the
// last two apart.
constexpr KtNat32 kCurrentBit = 0x800u, kPreDefinedFrom = 0xC00u;
constexpr KtNat32 kTypeOfNumber = 0x3FFu, kTableBits = 0xC00u;
// What an id must equal outside its number, once the modifiers are off, for table_set to take it.
constexpr KtNat32 kWritableBase = (KtNat32(KI_ENTITY_TYPE_SESSION) << KI_ENTITY_ID_TYPE_SHIFT) | KI_ENTITY_ID_WRITABLE;
constexpr KtNat32 kNumber = KI_ENTITY_ID_NUMBER;
constexpr KtNat32 kRegionBits = KI_ENTITY_ID_MODIFIERS;
constexpr KtNat32 kWriteRefused = KI_ENTITY_ID_OWNER;  // in an action id: the caller may not write
// The flag bits a write of the user flags leaves alone; bits 8 to 23 are cleared before the new
// ones go in.
constexpr KtNat32 kKeepFlags = 0xFF0000FFu;
// List ids 1 to 254 are refused by edit_lists; 0 asks for a new id.
constexpr KtNat32 kListIdsReservedTo = 254;
constexpr KtNat32 kSelectionClear = KV_SN_EDIT_NO_INVALIDATE;
constexpr KtNat32 kAssignContent = 256;
constexpr KtNat32 kInvalidateAll = 8;
constexpr const char *kSelectedEntityName = "$ Session Selected-Entity";
// Start value of an inverted box (min 1e20, max -1e20), which the first real box replaces on both
// sides.
constexpr KtFloat kEmpty = 1e20f;

KtSessionData *of(void *data) noexcept { return static_cast<KtSessionData *>(data); }

KtStatus answer(KtNat32 id, KtData *out, const KtData &value) noexcept { return kv_sn_type_answer(id, out, value); }
KtData pointer(const void *p) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, p); }

KtEntity as_entity(const KtData *v) noexcept { return static_cast<KtEntity>(v->value.ptr); }

// The list is circular and the walk starts after the entry node, so the entry node comes last and
// a node linked to itself is visited once. The link is read after visit returns, so visit must not
// free the node it is given.
void each_node(KtPrimRef list, auto visit) noexcept {
  if (!list) return;
  KtPrimRef n = list;
  do {
    n = n->next;
    visit(n);
  } while (n != list);
}

// Bounds are (min, max) per axis.
void unite(KtBounds *b, const KtBounds &o) noexcept {
  // Even slots hold minima and odd slots maxima: (0, 1) united with (-2, 0.5) gives (-2, 1). An
  // inverted empty box passed as o changes nothing.
  for (int k = 0; k < 6; k += 2) {
    if (o.v[k] < b->v[k]) b->v[k] = o.v[k];
    if (o.v[k + 1] > b->v[k + 1]) b->v[k + 1] = o.v[k + 1];
  }
}

// The bounds of the primitives and of the primitive entities, replacing
// the session's (recomputed bounds may shrink).
KtStatus compute_bounds(KtSessionData *d) noexcept {
  // Everything is gathered in a local box, so a failure leaves the session's bounds and its valid
  // flag as they were. With no primitives and no primitive entities the inverted box itself is
  // stored and marked valid.
  KtBounds b{{kEmpty, -kEmpty, kEmpty, -kEmpty, kEmpty, -kEmpty}};
  if (d->primitives) {
    const KtStatus s = kv_sn_prim_list_get_bounds(d->primitives, &b);
    if (KI_FAILED(s)) return s;
  }
  if (KtEntity repository = sn_session_get_repository(d, KI_ENTITY_TYPE_PRIMITIVE, false)) {
    KtEntityRef list = nullptr;
    kv_sn_entity_expand(repository, kv_sn_mask(KI_ENTITY_TYPE_PRIMITIVE), 0, &list);
    // The union runs on a copy, so that a walk broken off half way can be dropped without spoiling
    // the primitives' part.
    KtBounds entities = b;
    KtStatus failed = KI_STATUS_OK;
    for (KtEntityRef r = list; r; r = r->next) {
      KtData cell{};
      const KtStatus s = kv_sn_entity_get_variable(r->entity, KI_PRIMITIVE_VAR_BOUNDS_SHORT, &cell);
      if (s != KI_STATUS_OK) {
        failed = s;
        break;
      }
      // A cell of another type adds nothing to the union, and the walk goes on.
      if (cell.type == KI_TYPE_BOUNDS) {
        KtBounds one{};
        std::memcpy(one.v, cell.value.bytes, sizeof one.v);
        unite(&entities, one);
      }
    }
    // The list is released before the status is looked at, so the early return below does not leak
    // it.
    kv_sn_entity_ref_destroy(list);
    // KV_SN_NOT_SERVED from one entity is not an error here: the bounds then come from the
    // primitive list alone. Other statuses end the call before the session is touched.
    if (failed && failed != KV_SN_NOT_SERVED) return failed;
    if (!failed) b = entities;  // a plain 2 drops the repository's part
  }
  d->bounds = b;
  d->flags |= KI_SESSION_FLAG_BOUNDS_VALID;
  return KI_STATUS_OK;
}

// Copies the six numbers raw into the cell; compute_bounds and write_model_bounds unpack the same
// layout.
KtData bounds_cell(const KtBounds &b) noexcept {
  KtData cell = kv_cell(KI_TYPE_BOUNDS);
  std::memcpy(cell.value.bytes, b.v, sizeof b.v);
  return cell;
}

// Widens the stored axis to double; write_axis narrows it again on the way in.
KtData axis_cell(const KtFloat *a) noexcept {
  KtData cell = kv_cell(KI_TYPE_DOUBLE_VECTOR);
  for (int k = 0; k < 3; ++k) cell.value.d[k] = a[k];
  return cell;
}

// The session holds a reference entity, not the selected entity itself, so the target is read
// through it. Null means that nothing is selected or that the read failed; the caller cannot tell
// which.
KtEntity selected_target(const KtSessionData *d) noexcept {
  KtData cell{};
  return d->selected && kv_sn_entity_get_variable(d->selected, KI_REFERENCE_VAR_TARGET, &cell) == KI_STATUS_OK
             ? static_cast<KtEntity>(cell.value.ptr)
             : nullptr;
}

// Selects target through the session's reference entity: made on the first selection, pointed
// elsewhere on later ones, discarded when target is null.
KtStatus set_selected(KtSessionData *d, KtEntity target) noexcept {
  if (!target) {
    KtEntity r = d->selected;
    // Cleared before the destroy, so the session does not point to the reference while it is being
    // destroyed, nor after a destroy that fails.
    d->selected = nullptr;
    return r ? kv_sn_entity_destroy(r, KV_SN_DESTROY_DISCARD) : KtStatus(KI_STATUS_OK);
  }
  if (d->selected) {
    KtData cell = pointer(target);
    return kv_sn_entity_set_variable(d->selected, KI_REFERENCE_VAR_TARGET, &cell);
  }
  // A failed creation leaves the field null, so the next selection tries again.
  d->selected = kv_sn_reference_create(kSelectedEntityName, KI_REFERENCE_TRACK, target);
  return d->selected ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
}

// The session data's word of a list edit and its stamp.
struct Target {
  // The address of the session's list head, not its value, because an edit can put another head in
  // its place.
  KtPrimRef *list;
  KtNat32 *id;
};

// Gives null for a null primitive as well as for a failed creation; the callers report both as
// lack of memory.
KtPrimRef one_of(KtPrim p) noexcept { return p ? KiPrimitiveReferenceCreate(p) : nullptr; }

// The entity list of flag 0x40 applied to the primitive entities'
// repository: the lists are not edited directly.
KtStatus edit_entities_of_list(KtSessionData *d, KtNat32 m, KtNat32 flags, KtEntityRef entities) noexcept {
  // Taking out alone leaves an entity without this repository as parent; adding the second flag
  // moves it under the session in one exchange.
  constexpr KtNat32 kTakeOut = KI_ENTITY_MOVE_TAKE_OUT, kMoveIn = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
  KtEntity repository = sn_session_get_repository(d, KI_ENTITY_TYPE_PRIMITIVE, false);
  auto in_repository = [&](KtEntity e) { return repository && kv_sn_entity_get_parent(e) == repository; };
  // Statuses are or-ed together, so one entity that fails does not stop the rest and the result
  // may mix several codes.
  KtStatus s = KI_STATUS_OK;
  if (m == KV_SN_EDIT_REPLACE) {
    // A replace first lifts out the listed entities that are already held, so that the clearing
    // below spares them. With A, B, C held and B, D listed: B is taken out, A and C are destroyed,
    // then the add step moves B and D in.
    for (KtEntityRef r = entities; r; r = r->next)
      if (in_repository(r->entity)) s |= kv_sn_entity_exchange(r->entity, nullptr, nullptr, kTakeOut);
    KtEntityRef rest = nullptr;
    // Expanded only after the take-out, so the list holds just the entities to be destroyed.
    if (repository) kv_sn_entity_expand(repository, kv_sn_mask(KI_ENTITY_TYPE_PRIMITIVE), 0, &rest);
    for (KtEntityRef r = rest; r; r = r->next) s |= kv_sn_entity_destroy(r->entity, 1);
    kv_sn_entity_ref_destroy(rest);
    m = KV_SN_EDIT_ADD;
  }
  // With the add bit alone, entities not held go in and held ones stay. With add and another bit
  // together, the loop toggles: those not held go in, held ones go out. Without the add bit, held
  // ones go out and the others are passed over.
  for (KtEntityRef r = entities; r; r = r->next) {
    const bool held = in_repository(r->entity);
    if (!held && (m & KV_SN_EDIT_ADD)) s |= kv_sn_entity_exchange(r->entity, d->entity, nullptr, kMoveIn);
    else if (held && m != KV_SN_EDIT_ADD)
      s |= (flags & KI_SESSION_EDIT_OWN) ? kv_sn_entity_exchange(r->entity, nullptr, nullptr, kTakeOut)
                                          : kv_sn_entity_destroy(r->entity, 1);
  }
  // The caller's entity list is consumed here, whether or not the edits succeeded.
  kv_sn_entity_ref_destroy(entities);
  d->flags &= ~KI_SESSION_FLAG_BOUNDS_VALID;
  return s;
}

// The primitives of an entity list, for the selection.
KtStatus primitives_of(KtSessionData *d, KtNat32 m, KtEntityRef entities, KtPrimRef *out) noexcept {
  *out = nullptr;
  // Filled only when the list is expanded here and not passed by the caller.
  KtEntityRef own = nullptr;
  // An add without a list stands for all the primitive entities in the session's repository;
  // without the add bit an absent list stays empty.
  if (!entities && (m & KV_SN_EDIT_ADD)) {
    if (KtEntity repository = sn_session_get_repository(d, KI_ENTITY_TYPE_PRIMITIVE, false))
      kv_sn_entity_expand(repository, kv_sn_mask(KI_ENTITY_TYPE_PRIMITIVE), 0, &own);
    entities = own;
  }
  KtStatus s = KI_STATUS_OK;
  for (KtEntityRef r = entities; r; r = r->next) {
    KtData cell{};
    const KtStatus read = kv_sn_entity_get_variable(r->entity, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE_SHORT, &cell);
    // An entity whose primitive cannot be read is noted and skipped, while lack of memory or a
    // failed append ends the loop.
    if (read != KI_STATUS_OK) {
      s |= read;
      continue;
    }
    KtPrimRef one = one_of(static_cast<KtPrim>(cell.value.ptr));
    if (!one) {
      s |= KI_STATUS_NO_MEMORY;
      break;
    }
    // The first reference becomes the list itself; later ones are appended to it.
    KtPrimRef joined = *out ? KiPrimitiveReferenceAppend(*out, one) : one;
    if (!joined) {
      // A reference that could not be joined belongs to no list yet, so it has to be released on
      // its own.
      KiPrimitiveReferenceDestroy(one, 0);
      s |= KI_STATUS_BAD_ARGUMENT;
      break;
    }
    *out = joined;
  }
  // Consumes the list in both cases, the caller's or the one expanded above.
  kv_sn_entity_ref_destroy(entities == own ? own : entities);
  // On a failing status the partial list is released, so the caller gets either a usable list or
  // null. A status that does not count as failed keeps what was gathered.
  if (KI_FAILED(s) && *out) {
    KiPrimitiveReferenceDestroy(*out, 0);
    *out = nullptr;
  }
  return s;
}

// Action 0xC08007: (flags, list id, data).
KtStatus edit_lists(KtSessionData *d, KtNat32 flags, KtNat32 id, void *data) noexcept {
  KtSessionState *state = kv_sn_session_state();
  if (id >= 1 && id <= kListIdsReservedTo) return KI_STATUS_BAD_ARGUMENT;
  // m is the two-bit operation and may be rewritten below; extra collects further mode bits for
  // the list edit.
  KtNat32 m = flags & 3u, extra = 0;
  bool renew = false, clearing = false;
  Target target{};
  const bool primitive_list = (flags & KI_SESSION_EDIT_PRIMITIVES) != 0;
  if (primitive_list) {
    target = {&d->primitives, &d->primitives_id};
    if (d->primitives) {
      // Ownership covers the whole list and is settled when the list is begun, so
      // KI_SESSION_EDIT_OWN is ignored when adding to one that exists.
      if ((flags & KV_SN_EDIT_ADD) && (flags & KI_SESSION_EDIT_OWN)) flags &= ~KI_SESSION_EDIT_OWN;
      renew = m == KV_SN_EDIT_REPLACE;
    } else {
      // Adding to a list that is not there is a replace, which makes renew true and lets the flags
      // of this call decide who owns the new list.
      if (m & KV_SN_EDIT_ADD) m = KV_SN_EDIT_REPLACE;
      renew = m == KV_SN_EDIT_REPLACE;
    }
    extra |= KV_SN_EDIT_TELL_VIEW;
  } else if (flags & KI_SESSION_EDIT_SELECTION) {
    target = {&d->selection, &d->selection_id};
    // The selection only refers to primitives and never owns them, so the wish to own is dropped
    // before it could cause a deep copy.
    flags &= ~KI_SESSION_EDIT_OWN;
    // Id 0 with no data clears the selection whatever the operation bits say. An add with no data
    // that is to select everything therefore needs another id.
    if (id == 0 && !data) {
      extra |= kSelectionClear;
      clearing = true;
    }
  } else {
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtPrimRef list = nullptr;
  if (clearing) {
    m = KV_SN_EDIT_REPLACE;
  } else if (id == KI_SESSION_LIST_ID_ENTITY) {
    // Under this id data is a single entity, and its primitive becomes a list of one. Both reads
    // must succeed before anything is built.
    KtEntity e = static_cast<KtEntity>(data);
    KtData prim{}, stamp{};
    KtStatus s = kv_sn_entity_get_variable(e, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &prim);
    if (!KI_FAILED(s)) s = kv_sn_entity_get_variable(e, KI_PRIMITIVE_VAR_GEOM_ID, &stamp);
    if (KI_FAILED(s)) return s;
    list = one_of(static_cast<KtPrim>(prim.value.ptr));
    if (!list) return KI_STATUS_NO_MEMORY;
    // A session that is to own the primitive gets its own deep copy, so that destroying it later
    // leaves the entity's primitive alone.
    if (flags & KI_SESSION_EDIT_OWN) {
      KtPrimRef deep = KiPrimitiveReferenceCopy(list, 1);
      // The interim reference goes before the copy is checked, so neither outcome leaks it.
      KiPrimitiveReferenceDestroy(list, 0);
      if (!deep) return KI_STATUS_NO_MEMORY;
      list = deep;
    }
  } else if (flags & KI_SESSION_EDIT_ENTITIES) {
    auto *entities = static_cast<KtEntityRef>(data);
    // Entities meant for the primitive list end up in the repository instead; the session's list,
    // its stamp and the selection are left untouched on this path.
    if (primitive_list) return edit_entities_of_list(d, m, flags, entities);
    const KtStatus s = primitives_of(d, m, entities, &list);
    if (KI_FAILED(s)) return s;
  } else if (flags & KI_SESSION_EDIT_SHALLOW_COPY) {
    // The caller keeps the list passed in, and only the copied references go into the edit.
    if (data && !(list = KiPrimitiveReferenceCopy(static_cast<KtPrimRef>(data), 0))) return KI_STATUS_NO_MEMORY;
  } else {
    // Without a copy flag the caller's own references go into the edit, so the caller gives them
    // up.
    list = static_cast<KtPrimRef>(data);
    // Adding nothing in particular to the selection selects every primitive of the session. The
    // references are copied because the session's list still needs its own.
    if (!list && !primitive_list && (m & KV_SN_EDIT_ADD) && d->primitives &&
        !(list = KiPrimitiveReferenceCopy(d->primitives, 0)))
      return KI_STATUS_NO_MEMORY;
  }
  KtNat32 mode = m | extra;
  // An owned list destroys the primitives that leave it. The exception is a removal with
  // KI_SESSION_EDIT_OWN, where they outlive the edit.
  if (primitive_list && (d->flags & KI_SESSION_FLAG_OWNS_LIST) &&
      !((flags & KI_SESSION_EDIT_OWN) && (flags & KV_SN_EDIT_REMOVE)))
    mode |= KV_SN_EDIT_DESTROY;
  // The current primitive list may be this very selection; it is unset first, because the replace
  // would leave it pointing to released references.
  if (!primitive_list && KiPrimitiveListGet() == d->selection && m == KV_SN_EDIT_REPLACE)
    KiPrimitiveListSet(nullptr);
  KtInt32 changed = 0;
  const KtStatus s = kv_sn_prim_list_edit_list(target.list, mode, list, d, &changed);
  if (KI_FAILED(s)) return s;
  // The stamp moves only when the list really changed, so a holder of the old id can tell by
  // comparing. An id given by the caller is used as it is, and 0 draws a fresh one.
  if (changed) *target.id = id ? id : sn_session_new_list_id(state);
  if (primitive_list) {
    // Adding to or removing from an existing list leaves its ownership alone; only a renewed list
    // takes it from the flags.
    if (renew) {
      if (flags & KI_SESSION_EDIT_OWN) d->flags |= KI_SESSION_FLAG_OWNS_LIST;
      else d->flags &= ~KI_SESSION_FLAG_OWNS_LIST;
    }
    // The selection may refer to primitives that have just gone, so a successful edit of the
    // primitive list drops it whole, even when nothing changed. As above, the current list is
    // unset first if it is the selection.
    if (d->selection) {
      if (KiPrimitiveListGet() == d->selection) KiPrimitiveListSet(nullptr);
      KiPrimitiveReferenceDestroy(d->selection, 0);
    }
    d->selection = nullptr;
    d->selection_id = 0;
  }
  // The next read of the bounds computes them again, unless they are fixed.
  d->flags &= ~KI_SESSION_FLAG_BOUNDS_VALID;
  return KI_STATUS_OK;
}

// Action 0xC08008: (entity type, entity or null, flags).
KtStatus give_entity(KtSessionData *d, KtNat32 type, KtEntity e, KtNat32 flags) noexcept {
  // May be null when no entity of this type is current; the branches below depend on it.
  KtEntity current = kv_sn_entity_table_get_entity(&d->current, type);
  // In this mode the entity's content is assigned to the current entity and no primitive is
  // touched. Only when there is no current entity does the call go on to hand e to the primitives.
  if (d->flags & KI_SESSION_FLAG_GIVE_TO_CURRENT) {
    if (!e) return KI_STATUS_BAD_ARGUMENT;
    if (current) return kv_sn_entity_assign(current, e, kAssignContent);
  } else if (!e) {
    if (!current) return KI_STATUS_BAD_ARGUMENT;
    // Without an entity the current one of the type is handed out, and it is an error if there is
    // none.
    e = current;
  }
  KtPrimRef list = (flags & KI_SESSION_EDIT_PRIMITIVES) ? d->primitives : d->selection;
  // An empty list is a success and is answered before the right to read is checked.
  if (!list) return KI_STATUS_OK;
  if (kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_READ, KI_ENTITY_ID_OWNER) != KI_ENTITY_RIGHT_READ)
    return KI_STATUS_ACCESS_DENIED;
  KtStatus s = KI_STATUS_OK;
  // References without a primitive are passed over, and a refusal by one primitive does not keep
  // the entity from the others.
  each_node(list, [&](KtPrimRef n) {
    if (n->primitive) s |= kv_sn_primitive_set_entity(n->primitive, type, e);
  });
  return s;
}

// Action 0xC08001: save flags.
KtStatus save(KtSessionData *d, KtNat32 flags) noexcept {
  KtStatus s = KI_STATUS_OK;
  // Saving the archives includes saving the session, so with both flags set the session is still
  // saved once.
  if (flags & KI_SESSION_SAVE_ARCHIVES) {
    s = sn_session_save_entity(d);
    KtEntityRef archives = nullptr;
    // The search runs even if the session could not be saved, for instance for want of a file
    // name; the archives are then saved all the same and the statuses or-ed.
    kv_sn_entity_find(d->entity, nullptr, kv_sn_mask(KI_ENTITY_TYPE_ARCHIVE), nullptr, 0, 0, 0, &archives);
    for (KtEntityRef r = archives; r; r = r->next) s |= kv_sn_archive_save(r->entity, nullptr);
    kv_sn_entity_ref_destroy(archives);
  } else if (flags & KI_SESSION_SAVE_SESSION) {
    s = sn_session_save_entity(d);
  }
  // Independent of the two flags above: each entity in the view repository is asked to render.
  if (flags & KI_SESSION_SAVE_VIEWS) {
    KtEntityRef views = nullptr;
    kv_sn_session_get_repository_entities(d, KI_ENTITY_TYPE_VIEW, &views);
    for (KtEntityRef r = views; r; r = r->next)
      s |= kv_sn_entity_action_call(r->entity, KI_ENTITY_ACTION_RENDER, KtNat32{0});
    kv_sn_entity_ref_destroy(views);
  }
  return s;
}

// Action 0xC0800D: (kind, type, mask, flags, out entity).
KtStatus get_directory(KtSessionData *d, KtNat32 kind, KtNat32 type, _KtMask *mask, KtNat32 flags,
                       KtEntity *out) noexcept {
  // Cleared before the other checks, so a refused call leaves null and not an old value.
  if (out) *out = nullptr;
  if (!out || !mask) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 *types = nullptr;
  // The mask is turned into an array of types; with no types, or a negative count, the search gets
  // a count of 0 and a null array.
  const KtInt32 n = kv_sn_mask_get_flags(mask, &types);
  *out = kv_sn_session_get_directory(d->entity, kind, type, n > 0 ? KtNat32(n) : 0, n > 0 ? types : nullptr, flags);
  // A directory that was not found is reported with the same status as a bad argument.
  return *out ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

}  // namespace

// Ids made here have the top bit set, which keeps them clear of the reserved 1 to 254 and of
// callers' ids without that bit. A counter at 4 steps to 5 and gives 0x80000004. Without a state
// the answer is 0x80000000.
KtNat32 sn_session_new_list_id(KtSessionState *s) noexcept {
  constexpr KtNat32 kHighBit = 0x80000000u;
  if (!s) return kHighBit;
  const KtNat32 counter = ++s->list_ids;  // unsigned: wraps as stated
  if (counter & kHighBit) {
    s->list_ids = kHighBit;
    return kHighBit;
  }
  return (counter - 1) | kHighBit;
}

KtStatus sn_session_save_entity(KtSessionData *d) noexcept {
  if (!d || !d->entity) return KI_STATUS_BAD_ARGUMENT;
  // A session that was never named cannot be saved: a warning goes out through the notifications,
  // and nothing is written.
  if (!d->file_name) {
    kv_sn_session_notify_to(d->entity, KI_NOTIFY_WARNING, KI_SESSION_MSG_SAVE_WITHOUT_FILE, d);
    return KI_STATUS_BAD_ARGUMENT;
  }
  return kv_sn_entity_save(d->entity, d->file_name, nullptr);
}

namespace {

using Data = KtSessionData;

// Answers with a fresh copy from KiAllocate, which the caller has to release; later writes of the
// name do not affect it. A session without a name gives a string cell holding null.
KtStatus read_file_name(KtEntity, Data *d, KtNat32, KtData *out) noexcept {
  char *copy = nullptr;
  if (d->file_name) {
    const size_t n = std::strlen(d->file_name) + 1;
    if (!(copy = static_cast<char *>(KiAllocate(n)))) return KI_STATUS_NO_MEMORY;
    std::memcpy(copy, d->file_name, n);
  }
  if (!out) {
    // The copy was made before out is checked, so it must be released on this way out.
    KiDeallocate(copy);
    return KI_STATUS_BAD_ARGUMENT;
  }
  *out = kv_cell_string(copy);
  return KI_STATUS_OK;
}
KtStatus read_model_bounds(KtEntity, Data *d, KtNat32 id, KtData *out) noexcept {
  // Bounds are computed on demand: only when they are neither up to date nor fixed. If that fails,
  // out is not written.
  if (!(d->flags & (KI_SESSION_FLAG_BOUNDS_VALID | KI_SESSION_FLAG_BOUNDS_FIXED))) {
    const KtStatus s = compute_bounds(d);
    if (KI_FAILED(s)) return s;
  }
  return answer(id, out, bounds_cell(d->bounds));
}

KtStatus write_file_name(KtEntity, Data *d, KtNat32, KtData *value) noexcept {
  const char *text = value->value.str;
  // An empty or null name is refused, so a write can change the name but not take it away.
  if (!text || !text[0]) return KI_STATUS_BAD_ARGUMENT;
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, text, n);
  // The old name goes only after the new copy is complete. A failed allocation keeps the old name,
  // and writing back the session's own string works.
  KiDeallocate(d->file_name);
  d->file_name = copy;
  return KI_STATUS_OK;
}
// Bounds fix the session's; a boolean fixes or frees the bounds it has.
KtStatus write_model_bounds(KtEntity, Data *d, KtNat32 id, KtData *value) noexcept {
  // The row accepts cells of other types, so the type is checked here; a null value goes the same
  // way and gets its status from the common check.
  if (!value || (value->type != KI_TYPE_BOUNDS && value->type != KI_TYPE_BOOLEAN))
    return kv_sn_type_check_value(id, value, KI_TYPE_BOUNDS);
  if (value->type == KI_TYPE_BOOLEAN) {
    if (value->value.n32) d->flags |= KI_SESSION_FLAG_BOUNDS_FIXED;
    else d->flags &= ~KI_SESSION_FLAG_BOUNDS_FIXED;
    return KI_STATUS_OK;
  }
  std::memcpy(d->bounds.v, value->value.bytes, sizeof d->bounds.v);
  // Without this flag a later read could replace the given box by a computed one.
  d->flags |= KI_SESSION_FLAG_BOUNDS_FIXED;
  return KI_STATUS_OK;
}
KtStatus write_use_view(KtEntity, Data *d, KtNat32, KtData *value) noexcept {
  // The session owns its view, so the old one is destroyed when another or null comes in. Writing
  // the same view again must not destroy it.
  if (d->view && d->view != value->value.ptr) KiViewDestroy(d->view);
  d->view = static_cast<KtView>(value->value.ptr);
  return KI_STATUS_OK;
}
// Any type: the word only; 0 asks for a new id.
KtStatus write_list_id(KtEntity, Data *d, KtNat32, KtData *value) noexcept {
  // Only the stamp changes here, not the list it belongs to.
  d->primitives_id = value->value.n32 ? value->value.n32 : sn_session_new_list_id(kv_sn_session_state());
  return KI_STATUS_OK;
}
// The member pointer picks the axis at compile time, so one body serves both the up and the front
// axis.
template <KtFloat (KtSessionData::*Axis)[3]>
KtStatus write_axis(KtEntity, Data *d, KtNat32, KtData *value) noexcept {
  KtFloat *axis = d->*Axis;
  for (int k = 0; k < 3; ++k) axis[k] = KtFloat(value->value.d[k]);
  // Runs after all three components are stored, so that the update sees the whole axis.
  sn_session_update_axes(kv_sn_session_state(), d);
  return KI_STATUS_OK;
}
KtStatus write_user_flags(KtEntity, Data *d, KtNat32, KtData *value) noexcept {
  d->flags = (d->flags & kKeepFlags) | (value->value.n32 & KI_SESSION_FLAG_USER_BITS);
  return KI_STATUS_OK;
}

// Each row ties a variable id and its cell type to a reader and, where one is given, a writer.
// Rows marked as taking any type leave the check of the cell to their writer.
constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(KI_SESSION_VAR_USER_ARCHIVES, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *d) noexcept { return pointer(d->user_archives); }>),
    kv_var<Data>(KI_SESSION_VAR_PRE_DEFINED_ARCHIVE, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *d) noexcept { return pointer(d->pre_defined); }>),
    kv_var<Data>(KI_SESSION_VAR_PRIMITIVES, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *d) noexcept { return pointer(d->primitives); }>),
    kv_var<Data>(KI_ENTITY_VAR_SESSION_SELECTION, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *d) noexcept { return pointer(d->selection); }>),
    kv_var<Data>(KI_SESSION_VAR_RENDERING_CONTROLLER, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *d) noexcept { return pointer(d->rendering_controller); }>),
    kv_var<Data>(KI_SESSION_VAR_PRIMITIVE_ATTRIBUTES, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *d) noexcept { return pointer(d->primitive_attributes); }>),
    kv_var<Data>(KI_SESSION_VAR_FILE_NAME, KI_TYPE_STRING, read_file_name, write_file_name),
    kv_var_any_type(kv_var<Data>(KI_SESSION_VAR_MODEL_BOUNDS, KI_TYPE_BOUNDS, read_model_bounds, write_model_bounds)),
    kv_var<Data>(KI_SESSION_VAR_USE_VIEW, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *d) noexcept { return pointer(d->view); }>, write_use_view),
    kv_var_any_type(kv_var<Data>(KI_SESSION_VAR_LIST_ID, KI_TYPE_NAT32, kv_sn_read<Data, [](const Data *d) noexcept {
                                   return kv_cell_nat32(d->primitives_id);
                                 }>,
                                 write_list_id)),
    kv_var<Data>(KI_SESSION_VAR_TONE_MODE, KI_TYPE_ENUM, kv_sn_read<Data, [](const Data *d) noexcept {
                   return kv_cell_enum(kv_sn_radiosity_data_get_tone_mode(&d->radiosity));
                 }>,
                 [](KtEntity, Data *d, KtNat32, KtData *value) noexcept {
                   return kv_sn_radiosity_data_set_tone_mode(&d->radiosity, value->value.n32);
                 }),
    kv_var<Data>(KI_SESSION_VAR_MODEL_UP, KI_TYPE_DOUBLE_VECTOR,
                 kv_sn_read<Data, [](const Data *d) noexcept { return axis_cell(d->model_up); }>,
                 write_axis<&KtSessionData::model_up>),
    kv_var<Data>(KI_SESSION_VAR_MODEL_FRONT, KI_TYPE_DOUBLE_VECTOR,
                 kv_sn_read<Data, [](const Data *d) noexcept { return axis_cell(d->model_front); }>,
                 write_axis<&KtSessionData::model_front>),
    kv_var<Data>(KI_SESSION_VAR_NOTIFY_HANDLER, KI_TYPE_FUNC, kv_sn_read<Data, [](const Data *d) noexcept {
                   return kv_cell_function(reinterpret_cast<void *>(d->notify.handler));
                 }>,
                 [](KtEntity, Data *d, KtNat32, KtData *value) noexcept {
                   // Function pointers travel through the cell as plain pointers, hence the casts
                   // here and in the reader.
                   return kv_sn_notify_set_handler(&d->notify.handler, reinterpret_cast<KtNotifyHandler>(value->value.ptr));
                 }),
    kv_var<Data>(KI_SESSION_VAR_CREATE_DEVICE, KI_TYPE_FUNC,
                 kv_sn_read<Data, [](const Data *d) noexcept { return kv_cell_function(d->create_device); }>,
                 [](KtEntity, Data *d, KtNat32, KtData *value) noexcept {
                   d->create_device = value->value.ptr;
                   return KtStatus(KI_STATUS_OK);
                 }),
    kv_var<Data>(KI_SESSION_VAR_DESTROY_DEVICE, KI_TYPE_FUNC,
                 kv_sn_read<Data, [](const Data *d) noexcept { return kv_cell_function(d->destroy_device); }>,
                 [](KtEntity, Data *d, KtNat32, KtData *value) noexcept {
                   d->destroy_device = value->value.ptr;
                   return KtStatus(KI_STATUS_OK);
                 }),
    kv_var<Data>(KI_SESSION_VAR_SELECTED_ENTITY, KI_TYPE_GENERIC_PTR,
                 [](KtEntity, Data *d, KtNat32 id, KtData *out) noexcept { return answer(id, out, pointer(selected_target(d))); },
                 [](KtEntity, Data *d, KtNat32, KtData *value) noexcept { return set_selected(d, as_entity(value)); }),
    kv_var<Data>(KI_SESSION_VAR_USER_FLAGS, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *d) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, d->flags & KI_SESSION_FLAG_USER_BITS);
                 }>,
                 write_user_flags),
};
// A get names its row by the id as given (a modifier bit names none); a
// set by the id without its modifiers.
KtNat32 as_given(KtNat32 id) noexcept { return id; }
KtNat32 key_of(KtNat32 id) noexcept { return id & ~kRegionBits; }

// The repository and current-entity variables by type: writable ids of the
// table numbers, the user repository at 0x400 + t, the current entity at 0x800 + t.
KtStatus table_set(KtEntity, void *data, KtNat32 id, KtData *value) noexcept {
  KtSessionData *d = of(data);
  const KtNat32 key = key_of(id), number = key & kNumber;
  // Only the two tables that can be written pass: 0x405 and 0x805 do, while 0xC05 has both table
  // bits set and matches neither. An id of another entity type or without the writable bit is
  // turned away too.
  if ((key & ~kNumber) != kWritableBase || ((number & kTableBits) != kTableNumbers && (number & kTableBits) != kCurrentBit))
    return KV_SN_NOT_SERVED;
  // A probe is answered before value is looked at.
  if (kv_sn_type_probe(id)) return KI_STATUS_OK;
  if (const KtStatus s = kv_sn_type_check_value(id, value, KI_TYPE_GENERIC_PTR); KI_FAILED(s)) return s;
  const KtNat32 type = number & kTypeOfNumber;
  // The bit alone is enough here, because pre-defined numbers were turned away above.
  if (number & kCurrentBit) return sn_session_set_current_variable(d, type, as_entity(value));
  return sn_session_set_user_repository(d, type, as_entity(value));
}

// Both directions share the rows and differ in how an id becomes a key. Only the sets pass
// table_set, since sn_session_get_var serves the table numbers itself before it comes to the rows.
constexpr auto kGetVariables = kv_sn_variables<Data>(kRows, as_given);
constexpr auto kSetVariables = kv_sn_variables<Data>(kRows, key_of, nullptr, table_set);

}  // namespace

KtStatus sn_session_get_var(KtEntity e, void *data, KtNat32 id, KtData *out) noexcept {
  KtSessionData *d = of(data);
  if (!d) return KV_SN_NOT_SERVED;
  const KtNat32 number = id & kNumber;
  if (number >= kTableNumbers) {
    if (kv_sn_type_probe(id)) return KI_STATUS_OK;
    const KtNat32 type = number & kTypeOfNumber;
    // 0x403 gives the repository of type 3, 0x803 the current entity of type 3 and 0xC03 the
    // pre-defined repository. The last two share kCurrentBit, so the comparison with
    // kPreDefinedFrom has to follow the bit test.
    KtEntity t = !(number & kCurrentBit)     ? sn_session_get_repository(d, type, true)
                 : number >= kPreDefinedFrom ? sn_session_get_pre_defined_repository(d, type)
                                             : kv_sn_entity_table_get_entity(&d->current, type);
    return answer(id, out, pointer(t));
  }
  return kv_variable_get(kGetVariables, e, d, id, out);
}

KtStatus sn_session_set_var(KtEntity e, void *data, KtNat32 id, KtData *value) noexcept {
  KtSessionData *d = of(data);
  return d ? kv_variable_set(kSetVariables, e, d, id, value) : KV_SN_NOT_SERVED;
}

namespace {

using Data = KtSessionData;

// The action functions below take their arguments in the order and with the types given by their
// rows in kActionRows; a mismatch with the caller is undefined behaviour, so a function and its
// row must change together.
KtStatus get_control_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto id = va_arg(a, KtNat32);
    auto *out = va_arg(a, KtData *);
    s = sn_session_get_control(d, id, out);
    // Written after the call, when out may already hold its result.
    if (journal) KiJournalNat32(id), KiJournalAddress(out), KiJournalEnd();
    return s;
}

KtStatus get_call_back_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto id = va_arg(a, KtNat32);
    auto **out = va_arg(a, void **);
    s = sn_session_get_callback(d, id, out);
    if (journal) KiJournalNat32(id), KiJournalAddressOfGenericPtr(out), KiJournalEnd();
    return s;
}

KtStatus find_preview_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto type = va_arg(a, KtNat32);
    auto *out = va_arg(a, KtEntity *);
    // Written before the null check, so refused calls are in the journal as well.
    if (journal) KiJournalNat32(type), KiJournalAddress(out), KiJournalEnd();
    if (!out) {
      s = KI_STATUS_BAD_ARGUMENT;
      return s;
    }
    // The session's own previews come before the application's. Type 0 answers with the archive
    // itself, another type with the entity found in it.
    KtEntity archive = d->previews ? d->previews : kv_sn_appl_get_archive(KV_SN_APPL_PREVIEWS);
    *out = !archive ? nullptr : type ? kv_sn_find_entity_from_type(archive, type) : archive;
    // A preview that does not exist is reported as not served, not as a bad argument.
    s = *out ? KtStatus(KI_STATUS_OK) : KV_SN_NOT_SERVED;
    return s;
}

KtStatus save_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto flags = va_arg(a, KtNat32);
    // The entry is closed before the save starts, so whatever is journalled during the save
    // follows it.
    if (journal) KiJournalBitfield(flags), KiJournalEnd();
    s = save(d, flags);
    return s;
}

KtStatus keep_control_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto id = va_arg(a, KtNat32);
    auto *value = va_arg(a, KtData *);
    if (journal) KiJournalNat32(id), KiJournalAddress(value), KiJournalEnd();
    s = sn_session_set_control(d, id, value);
    return s;
}

KtStatus keep_call_back_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto id = va_arg(a, KtNat32);
    auto *function = va_arg(a, void *);
    if (journal) KiJournalNat32(id), KiJournalGenericPtr(function), KiJournalEnd();
    s = sn_session_set_callback(d, id, function);
    return s;
}

KtStatus take_primitives_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto flags = va_arg(a, KtNat32);
    const auto id = va_arg(a, KtNat32);
    // What this points to depends on id and flags: one entity, an entity list or a primitive list.
    // edit_lists makes the cast.
    auto *list = va_arg(a, void *);
    if (journal) KiJournalBitfield(flags), KiJournalNat32(id), KiJournalGenericPtr(list), KiJournalEnd();
    s = edit_lists(d, flags, id, list);
    return s;
}

KtStatus give_entity_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto type = va_arg(a, KtNat32);
    auto e = va_arg(a, KtEntity);
    const auto flags = va_arg(a, KtNat32);
    if (journal) KiJournalNat32(type), KiJournalGenericPtr(e), KiJournalBitfield(flags), KiJournalEnd();
    s = give_entity(d, type, e, flags);
    return s;
}

KtStatus user_archive_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto add = va_arg(a, KtNat32);
    auto archive = va_arg(a, KtEntity);
    // Precedes the check of the write right, so a refused change is journalled too.
    if (journal) KiJournalBoolean(KtBoolean(add)), KiJournalGenericPtr(archive), KiJournalEnd();
    // Changing the pre-defined archive needs the right to write the session.
    s = (action & kWriteRefused) ? KV_SN_NOT_SERVED : sn_session_user_archive(d, add != 0, archive);
    return s;
}

KtStatus archive_directory_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto type = va_arg(a, KtNat32);
    auto *out = va_arg(a, KtEntity *);
    if (journal) KiJournalNat32(type), KiJournalAddress(out), KiJournalEnd();
    s = sn_session_archive_directory(d, type, out);
    return s;
}

KtStatus get_directory_action(KtEntity, Data *d, KtNat32 action, va_list a) noexcept {
  const bool journal = (action & KI_ENTITY_ID_JOURNAL) != 0;
  KtStatus s = KI_STATUS_OK;
    const auto kind = va_arg(a, KtNat32);
    const auto type = va_arg(a, KtNat32);
    auto *mask = va_arg(a, _KtMask *);
    const auto flags = va_arg(a, KtNat32);
    auto *out = va_arg(a, KtEntity *);
    if (journal) KiJournalNat32(kind), KiJournalNat32(type), KiJournalGenericPtr(mask), KiJournalBitfield(flags),
        KiJournalEnd();
    s = get_directory(d, kind, type, mask, flags, out);
    return s;
}

// A probe of any row answers 0 before its arguments are read.
constexpr KvActionRow<Data> kActionRows[] = {
    {KI_SESSION_ACTION_GET_CONTROL, get_control_action, {KI_TYPE_NAT32, KI_TYPE_DATA_PTR}, false},
    {KI_SESSION_ACTION_GET_CALL_BACK, get_call_back_action, {KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR}, false},
    {KI_SESSION_ACTION_FIND_PREVIEW, find_preview_action, {KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR}, false},
    {KI_SESSION_ACTION_SAVE, save_action, {KI_TYPE_BITFIELD}, false},
    {KI_SESSION_ACTION_KEEP_CONTROL, keep_control_action, {KI_TYPE_NAT32, KI_TYPE_DATA_PTR}, false},
    {KI_SESSION_ACTION_KEEP_CALL_BACK, keep_call_back_action, {KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR}, false},
    {KI_SESSION_ACTION_TAKE_PRIMITIVES, take_primitives_action, {KI_TYPE_BITFIELD, KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR}, false},
    {KI_SESSION_ACTION_GIVE_ENTITY, give_entity_action, {KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR, KI_TYPE_BITFIELD}, false},
    {KI_SESSION_ACTION_USER_ARCHIVE, user_archive_action, {KI_TYPE_BOOLEAN, KI_TYPE_GENERIC_PTR}, false},
    {KI_SESSION_ACTION_ARCHIVE_DIRECTORY, archive_directory_action, {KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR}, false},
    {KI_SESSION_ACTION_GET_DIRECTORY, get_directory_action,
     {KI_TYPE_NAT32, KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR, KI_TYPE_BITFIELD, KI_TYPE_GENERIC_PTR}, false},
};
constexpr KvActionTable<Data> kActions{kActionRows, kRegionBits, 0, KV_SN_NOT_SERVED};

}  // namespace

KtStatus sn_session_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  KtSessionData *d = of(data);
  if (!d) return KV_SN_NOT_SERVED;
  // Comes before the probe, so a probe of an unknown action gets KV_SN_NOT_SERVED and one of a
  // known action gets 0. The argument list is read only by the dispatch.
  if (!kv_action_find(kActions, action)) return KV_SN_NOT_SERVED;
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  return kv_action_dispatch(kActions, e, d, action, args);
}
