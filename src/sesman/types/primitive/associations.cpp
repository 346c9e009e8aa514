/*
** Entity associations of primitives: a primitive takes its material,
** texture space or radiosity reference from an entity. The link lives in
** the primitive's entities property (330), an association record shared
** by the primitive's copies, and, for each kind switched on, in a table
** from the entity to the primitives that use it, so that a dying entity's
** primitives lose the association and an updated entity's value reaches
** them once per change (update stamps). A slot read from a file holds the
** entity's path until the entity is found in the session.
**
** A table lists each primitive that recorded an association on its own,
** copies included (a copy is listed wherever its source is), and only under
** the entity its slot names: a dying entity so reaches every copy, and no
** list keeps a primitive that is gone. Copies of a record read from a file
** share the path; only the one that resolves it is listed.
**
** Every change runs with the render queue held (reason 8). Tables and
** records change only inside the session manager's serialised entity
** operations.
*/
#include <cstring>

#include "ki/containers.h"
#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/shading_material.h"
#include "ki/sesman_strings.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "sesman/types/primitive/associations.h"
#include "sesman/types/primitive/primitive.h"
#include "system/kit/text_copy.h"

namespace {

constexpr KtNat32 kKinds = KV_SN_ASSOC_KINDS, kBuckets = 997, kQueueReason = 8;
constexpr KtNat32 kStampSet = KV_SN_ASSOC_SET;
constexpr KtNat32 kVariables[kKinds] = {0x42u, 0x43u, 0x44u};
constexpr KtNat32 kKindTypes[kKinds] = {3, KI_ENTITY_TYPE_TEXTURE_SPACE, KI_ENTITY_TYPE_RADIOSITY_REF};
constexpr KtNat32 kChangeOf[kKinds] = {1, 2, 0x10};
constexpr KtStatus kChanged = 0x8000000u;
constexpr KtNat32 kModeAll = 5, kChildrenInterest = 8;

using Slot = KvSnAssocRecord::Slot;

KvSnAssocRecord *record_of(KtPrim p) noexcept { return kv_sn_assoc_record_of(p); }

// Empties a slot: a path it holds is freed.
void empty(Slot &slot) noexcept {
  if (slot.state == KV_SN_ASSOC_PATH && slot.path) KvGStringDealloc(slot.path);
  slot.entity = nullptr;
  slot.state = kStampSet;
}
void hold(Slot &slot, KtEntity e) noexcept {
  empty(slot);
  slot.entity = e;
}

// The kind an entity serves (probe of its variable), or by type without one.
int kind_of(KtEntity e, KtNat32 type) noexcept {
  if (e) {
    for (KtNat32 k = 0; k < kKinds; ++k) {
      KtData cell{};
      if (kv_sn_entity_get_variable(e, kVariables[k] | KI_ENTITY_ID_PROBE, &cell) == KI_STATUS_OK) return int(k);
    }
    return -1;
  }
  switch (type) {
    case 3: case KI_ENTITY_TYPE_DECAL: return 0;
    case KI_ENTITY_TYPE_TEXTURE_SPACE: return 1;
    case KI_ENTITY_TYPE_RADIOSITY_REF: return 2;
    default: return -1;
  }
}

KtHashTable table(int kind) noexcept {
  const KvSnPrimState *s = kv_sn_prim_state();
  return s ? static_cast<KtHashTable>(s->tables[kind]) : nullptr;
}

// Whether a kind's table lists the primitive under the entity.
bool listed(KtHashTable t, KtEntity e, KtPrim p) noexcept {
  auto list = t && e ? static_cast<KtPrimRef>(KiHashTableExtractRecord(t, uintptr_t(e))) : nullptr;
  if (!list) return false;
  bool found = false;
  kv_sn_prim_each(list, [&](KtPrimRef n) { found = found || n->primitive == p; });
  KiHashTableStoreRecord(t, uintptr_t(e), list);
  return found;
}

// Moves the primitive in a kind's table from one entity's list to another's
// (either may be null). Copies share a record and each is listed on its
// own, so with the shared record given its other primitives listed under
// the old entity move too: a table never lists a primitive under an entity
// its slot no longer names. Those moved go first in the new list.
KtStatus move(KtHashTable t, KtPrim p, const KvSnAssocRecord *shared, KtEntity from, KtEntity to) noexcept {
  if (!t) return KI_STATUS_OK;
  // The new node is made first, so that no memory leaves every list as it was.
  KtPrimRef node = to ? KiPrimitiveReferenceCreate(p) : nullptr;
  if (to && !node) return KI_STATUS_NO_MEMORY;
  KtPrimRef moved = nullptr;
  bool has_p = false;
  if (from) {
    auto list = static_cast<KtPrimRef>(KiHashTableExtractRecord(t, uintptr_t(from)));
    KtPrimRef kept = nullptr;
    kv_sn_prim_each(list, [&](KtPrimRef n) {
      n->next = n;
      const bool mine = !has_p && n->primitive == p;
      if (mine) KiPrimitiveReferenceDestroy(n, 0);
      else if (shared && n->primitive != p && kv_sn_assoc_record_of(n->primitive) == shared)
        moved = KiPrimitiveReferenceAppend(moved, n);
      else kept = KiPrimitiveReferenceAppend(kept, n);
      has_p = has_p || mine;
    });
    // An entity left with no primitives leaves the table: entities come and go.
    if (kept) KiHashTableStoreRecord(t, uintptr_t(from), kept);  // a present key: replaced in place
    else KvHashTableRemoveRecord(t, uintptr_t(from));
  }
  if (!to) {
    KiPrimitiveReferenceDestroy(moved, 0);
    return KI_STATUS_OK;
  }
  // The primitive itself goes first (after the handle), its sharers next.
  if (moved) {
    node->next = moved->next;
    moved->next = node;
  } else {
    moved = node;
  }
  auto list = static_cast<KtPrimRef>(KiHashTableExtractRecord(t, uintptr_t(to)));
  if (list) {  // the moved chain spliced in ahead of the list's first node
    KtPrimRef first = moved->next;
    moved->next = list->next;
    list->next = first;
  } else {
    list = moved;
  }
  if (KI_FAILED(KiHashTableStoreRecord(t, uintptr_t(to), list))) return KI_STATUS_NO_MEMORY;
  return KI_STATUS_OK;
}

// The primitive's own value of a kind, and its setting.
// A radiosity reference's refinement goes through the radiosity module's
// call-backs, bound while that module runs.
KvSnRadrcState *radiosity_bound() noexcept {
  KvSnRadrcState *s = kv_sn_radrc_state();
  return s && s->create && s->primitive_get && s->primitive_set ? s : nullptr;
}
void *value_of(KtPrim p, int kind) noexcept {
  switch (kind) {
    case 0: return KiPrimitiveGetMaterial(p);
    case 1: return KiPrimitiveGetTextureSpace(p);
    default: {
      KvSnRadrcState *s = radiosity_bound();
      return s ? s->primitive_get(p) : nullptr;
    }
  }
}
KtStatus set_value(KtPrim p, int kind, void *value) noexcept {
  switch (kind) {
    case 0: return KiPrimitiveSetMaterial(p, static_cast<KtMaterial>(value));
    case 1: return KiPrimitiveSetTextureSpace(p, static_cast<KtShader>(value));
    default: {
      KvSnRadrcState *s = radiosity_bound();
      return s ? s->primitive_set(p, static_cast<KtRadiosityRefinement *>(value)) : KI_STATUS_BAD_ARGUMENT;
    }
  }
}

// Clears a kind's value from the primitive; changed when it had one.
KtStatus clear_value(KtPrim p, int kind, bool *changed) noexcept {
  if (kind == 0) {
    const KtContents before = KiPrimitiveGetContents(p);
    const KtNat32 id = KI_PROP_PRIM_MATERIAL;
    KtContents after = KiContentsSubtract(before, 1, &id);
    if (!after) return KI_STATUS_NO_MEMORY;
    if (after == before) return KI_STATUS_OK;
    // A new layout drops the value without its release: the primitive's use
    // of the material (none for the shading module's default) is given back.
    const KtMaterial held = KiPrimitiveGetMaterial(p);
    const KtStatus s = KiPrimitiveSetContents(p, after);
    if (KI_FAILED(s)) return s;
    *changed = true;
    if (held && held != KiPrimitiveGetMaterial(p)) KiMaterialDecrementReferenceCount(held);
    return KI_STATUS_OK;
  }
  if (!value_of(p, kind)) return KI_STATUS_OK;
  const KtStatus s = set_value(p, kind, nullptr);
  if (!KI_FAILED(s)) *changed = true;
  return s;
}

// The setter of one kind: *record may be made; *change gets the kind's flag.
KtStatus set_kind(KtPrim p, int kind, KtEntity e, KvSnAssocRecord *&record, bool recorded, KtNat32 *change) noexcept {
  bool changed = false;
  if (e) {
    KtData cell{};
    KtStatus s = kv_sn_entity_get_variable(e, kVariables[kind], &cell);
    if (KI_FAILED(s)) return s;
    if (cell.value.ptr != value_of(p, kind)) {
      if (KI_FAILED(s = set_value(p, kind, cell.value.ptr))) return s;
      changed = true;
    }
    if (!record) {
      if (!(record = kv_sn_assoc_record_new())) return KI_STATUS_NO_MEMORY;
    }
    Slot &slot = record->slots[kind];
    const KtEntity was = kv_sn_assoc_entity(slot);
    if (was != e && (recorded || was) && KI_FAILED(s = move(table(kind), p, record, was, recorded ? e : nullptr)))
      return s;
    hold(slot, e);
  } else {
    const KtStatus s = clear_value(p, kind, &changed);
    if (KI_FAILED(s)) return s;
    if (record) {
      Slot &slot = record->slots[kind];
      if (const KtEntity was = kv_sn_assoc_entity(slot)) move(table(kind), p, record, was, nullptr);
      empty(slot);
    }
  }
  if (changed) *change |= kChangeOf[kind];
  return KI_STATUS_OK;
}

// The entities property's call-backs, given the primitive's record (the
// primitive may still be being made or taken apart).
KvSnAssocRecord **word_in(KtPrim p, void *record) noexcept {
  const KtInt32 at = p && record ? KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_ENTITIES) : -1;
  return at < 0 ? nullptr : reinterpret_cast<KvSnAssocRecord **>(static_cast<unsigned char *>(record) + at);
}
KtStatus assoc_create(KtPrim p, void *record, KtNat32, KtNat32) noexcept {
  if (KvSnAssocRecord **word = word_in(p, record)) *word = nullptr;
  return KI_STATUS_OK;
}
KtStatus assoc_default(KtPrim, KtData *cell) noexcept {
  static KvSnAssocRecord *const kNone = nullptr;
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = const_cast<KvSnAssocRecord **>(&kNone);
  return KI_STATUS_OK;
}
KtStatus assoc_copy(KtPrim source, KtPrim target, KtPrim, KtPrim, void *from_record, void *to_record, KtInt32 from,
                    KtInt32 to) noexcept {
  if (!to_record || to < 0) return KI_STATUS_OK;
  KvSnAssocRecord *r = from_record && from >= 0
                           ? *reinterpret_cast<KvSnAssocRecord **>(static_cast<unsigned char *>(from_record) + from)
                           : nullptr;
  *reinterpret_cast<KvSnAssocRecord **>(static_cast<unsigned char *>(to_record) + to) = r;
  if (!r) return KI_STATUS_OK;
  ++r->uses;  // the copy shares the record, and is listed wherever its source is
  KtStatus s = KI_STATUS_OK;
  for (KtNat32 k = 0; k < kKinds; ++k) {
    const KtEntity e = kv_sn_assoc_entity(r->slots[k]);
    if (target != source && listed(table(int(k)), e, source)) s |= move(table(int(k)), target, nullptr, nullptr, e);
  }
  return s;
}
KtStatus assoc_destroy(KtPrim p, void *record, KtNat32, KtNat32) noexcept {
  KvSnAssocRecord **word = word_in(p, record);
  KvSnAssocRecord *r = word ? *word : nullptr;
  if (!r) return KI_STATUS_OK;
  *word = nullptr;
  // Each sharer is listed on its own: this one leaves the tables either way.
  for (KtNat32 k = 0; k < kKinds; ++k)
    if (const KtEntity e = kv_sn_assoc_entity(r->slots[k])) move(table(int(k)), p, nullptr, e, nullptr);
  if (--r->uses == 0) kv_sn_assoc_record_free(r);
  return KI_STATUS_OK;
}
KtStatus assoc_debug(KtPrim, void *) noexcept { return KI_STATUS_OK; }

}  // namespace

KvSnAssocRecord *kv_sn_assoc_record_of(KtPrim p) noexcept {
  KtData cell{};
  if (!p || KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_ENTITIES) < 0 ||
      KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_ENTITIES, &cell)) || !cell.value.ptr)
    return nullptr;
  return *static_cast<KvSnAssocRecord **>(cell.value.ptr);
}

KvSnAssocRecord *kv_sn_assoc_record_new() noexcept {
  KvSnAssocRecord *r = kv_sn_record_new<KvSnAssocRecord>();
  if (!r) return nullptr;
  for (Slot &slot : r->slots) slot.state = kStampSet;
  r->uses = 1;
  return r;
}

void kv_sn_assoc_record_free(KvSnAssocRecord *r) noexcept {
  if (!r) return;
  for (Slot &slot : r->slots) empty(slot);
  KiDeallocate(r);
}

// Sets the primitive's association record word, widening its layout when needed.
KtStatus kv_sn_assoc_record_store(KtPrim p, KvSnAssocRecord *r) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &r;
  return KiPrimitiveSetProperty(p, KI_PROP_PRIM_ENTITIES, &cell);
}

char *kv_sn_assoc_slot_path(const Slot &slot) noexcept {
  if (slot.state == KV_SN_ASSOC_PATH) return kv_ss_text_copy(slot.path);
  if (!slot.entity) return nullptr;
  // A reference entity inside a tree is stored as its own place, not its target's.
  const KtNat32 id = kv_sn_entity_is_reference(slot.entity) && kv_sn_entity_get_parent(slot.entity)
                         ? KI_ENTITY_VAR_PATH_2 | KI_ENTITY_ID_NO_FOLLOW
                         : KI_ENTITY_VAR_PATH_2;
  KtData cell{};
  if (KI_FAILED(kv_sn_entity_get_variable(slot.entity, id, &cell)) || cell.type != KI_TYPE_STRING) return nullptr;
  return static_cast<char *>(cell.value.ptr);
}

KtStatus kv_sn_prim_assoc_declare() noexcept {
  // Declared by an earlier start of ours, the call-backs are set again all the same.
  bool fresh = false;
  if (kv_sn_declare_primitive_property("entities", KI_PROP_PRIM_ENTITIES, KI_TYPE_GENERIC_PTR, 1, &fresh) != KI_STATUS_OK)
    return KI_STATUS_BAD_ARGUMENT;
  const struct {
    KtNat32 slot;
    KtFunc function;
  } rows[] = {{KI_PROPERTY_SLOT_CREATE, reinterpret_cast<KtFunc>(&assoc_create)},
              {KI_PROPERTY_SLOT_DESTROY, reinterpret_cast<KtFunc>(&assoc_destroy)},
              {KI_PROPERTY_SLOT_DEFAULT, reinterpret_cast<KtFunc>(&assoc_default)},
              {KI_PROPERTY_SLOT_COPY, reinterpret_cast<KtFunc>(&assoc_copy)},
              {KI_PROPERTY_SLOT_DEBUG, reinterpret_cast<KtFunc>(&assoc_debug)}};
  for (const auto &row : rows)
    if (KiPropertySetCallBack(KI_PROP_PRIM_ENTITIES, row.slot, row.function) != KI_STATUS_OK) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_assoc_io_declare();
}

KtStatus sn_primitive_set_entity(KtPrim p, KtNat32 type, KtEntity e, bool recorded) noexcept {
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  const int kind = kind_of(e, type);
  if (kind < 0) return KI_STATUS_BAD_ARGUMENT;
  KvSnAssocRecord *before = record_of(p), *record = before;
  const KtStatus held = kv_sn_render_queue_suspend(kQueueReason);
  KtNat32 change = 0;
  KtStatus s = set_kind(p, kind, e, record, recorded, &change);
  if (!KI_FAILED(s) && !before && record && KI_FAILED(s = kv_sn_assoc_record_store(p, record))) {
    // The layout could not take the record: nothing of it stays.
    if (e && recorded) move(table(kind), p, nullptr, e, nullptr);
    kv_sn_assoc_record_free(record);
  }
  if (!KI_FAILED(s) && change) kv_sn_primitive_invalidate(p, change);
  if (held == KI_STATUS_OK) kv_sn_render_queue_resume();
  return s;  // a failing setter is the caller's to know
}

namespace {

// A stored path below the session. Paths are written from the topmost
// ancestor down, so those of the session's own entities start with the
// session's path.
KtEntity find_in_session(KtEntity session, const char *path) noexcept {
  if (KtEntity e = kv_sn_entity_find_from_path(session, path, 1)) return e;
  char own[KI_SESMAN_PATH_CHARACTERS + 1];
  KtConstGString separator = kv_sn_string_get_special(KI_SESMAN_SPECIAL_PATH_SEPARATOR);
  if (!separator || kv_sn_entity_get_path(session, 1, own, sizeof own) != KI_STATUS_OK) return nullptr;
  const size_t n = std::strlen(own), gap = std::strlen(separator);
  if (!n || std::strncmp(path, own, n) != 0 || std::strncmp(path + n, separator, gap) != 0) return nullptr;
  return kv_sn_entity_find_from_path(session, path + n + gap, 1);
}

}  // namespace

KtEntity sn_prim_entity_prop_get_entity(KtEntity session, int kind, KtPrim p, Slot &slot, KtNat32 *changed) noexcept {
  if (changed) *changed = 0;
  if (!kv_sn_assoc_occupied(slot)) return nullptr;
  if (slot.state == KV_SN_ASSOC_PATH) {
    if (!session) session = kv_sn_session_get_current();
    KtEntity found = session ? kv_sn_entity_find_from_path(nullptr, slot.path, 0) : nullptr;
    if (session && !found) found = find_in_session(session, slot.path);
    if (!session) found = kv_sn_entity_find_from_path(nullptr, slot.path, 1);
    if (!found) return nullptr;  // tried again next time
    hold(slot, found);
    move(table(kind), p, nullptr, nullptr, found);
  }
  if (changed) {
    // The first report since the slot was set says 2, later ones 1.
    const KtNat32 stamp = kv_sn_entity_update_state(slot.entity, 0, nullptr);
    const KtNat32 report = slot.state < kStampSet + 1 ? 2 : 1;
    if (stamp > slot.state) {
      *changed = report;
      slot.state = stamp;
    } else if (stamp == 0) {
      *changed = report;
    }
  }
  return slot.entity;
}

KtEntity kv_sn_prim_assoc_get(KtPrim p, KtNat32 type) noexcept {
  const int kind = kind_of(nullptr, type);
  KvSnAssocRecord *r = kind < 0 ? nullptr : record_of(p);
  return r ? sn_prim_entity_prop_get_entity(nullptr, kind, p, r->slots[kind], nullptr) : nullptr;
}

KtStatus kv_sn_prim_apply_entities(KtPrim primitive, const KvSnPrimData *t) noexcept {
  if (!primitive || !t) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  const KtEntity entities[kKinds] = {t->material, t->texture_space, t->radiosity_ref};
  for (KtNat32 k = 0; k < kKinds; ++k)
    if (entities[k]) s |= sn_primitive_set_entity(primitive, kKindTypes[k], entities[k], false);
  return s;
}

namespace {

// Takes the dying entity's list out of one kind's table; each primitive on
// it loses the association. Copies sharing a record are listed each, so
// every value goes before the shared slots are emptied.
void drop_kind(KtEntity e, int kind) noexcept {
  KtHashTable t = table(kind);
  auto list = t ? static_cast<KtPrimRef>(KiHashTableExtractRecord(t, uintptr_t(e))) : nullptr;
  if (!list) return;
  KvHashTableRemoveRecord(t, uintptr_t(e));
  auto names_e = [&](KtPrim p) {
    const KvSnAssocRecord *r = record_of(p);
    return r && kv_sn_assoc_entity(r->slots[kind]) == e;
  };
  kv_sn_prim_each(list, [&](KtPrimRef n) {
    bool changed = false;
    if (names_e(n->primitive) && !KI_FAILED(clear_value(n->primitive, kind, &changed)) && changed)
      kv_sn_primitive_invalidate(n->primitive, kChangeOf[kind]);
  });
  kv_sn_prim_each(list, [&](KtPrimRef n) {
    if (names_e(n->primitive)) empty(record_of(n->primitive)->slots[kind]);
  });
  KiPrimitiveReferenceDestroy(list, 0);
}

}  // namespace

KtStatus kv_sn_primitive_destroy_entity(KtEntity e, KtNat32 type) noexcept {
  if (!e) return KI_STATUS_OK;
  // A type that names a kind looks in that table only; an entity of any
  // other type (a user class serving a value) may sit in any of them.
  const int kind = kind_of(nullptr, type);
  if (kind >= 0) {
    drop_kind(e, kind);
    return KI_STATUS_OK;
  }
  for (KtNat32 k = 0; k < kKinds; ++k) drop_kind(e, int(k));
  return KI_STATUS_OK;
}

KtStatus kv_sn_prim_enable_entity_associations(_KtMask *mask, KtNat32 mode) noexcept {
  KvSnPrimState *s = kv_sn_prim_state();
  if (!s || mode > 3) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 k = 0; k < kKinds; ++k) {
    const bool listed = kv_sn_mask_flag_in_mask(mask, kKindTypes[k]) == 1;
    KtNat32 act = mode;
    if (mode == 0) act = listed ? 1 : 2;
    else if (!listed) continue;
    auto &t = reinterpret_cast<KtHashTable &>(s->tables[k]);
    if (act == 1) {
      if (!t && !(t = KiHashTableCreate(kBuckets))) status |= KI_STATUS_NO_MEMORY;
      continue;
    }
    if (!t) continue;
    // A table's lists are its own: they go with it, whether released or dropped.
    uintptr_t key = 0;
    void *list = nullptr;
    for (int more = KiHashTableGetFirst(t, &key, &list); more; more = KiHashTableGetNext(t, &key, &list))
      KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(list), 0);
    KiHashTableDestroy(t);
    t = nullptr;
  }
  if (mode == 0) s->assoc_kinds_mask = mask;
  return status;
}

KtStatus kv_sn_prim_assoc_control_get(const void *, KtData *cell) noexcept {
  const KvSnPrimState *s = kv_sn_prim_state();
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = s ? s->assoc_kinds_mask : nullptr;
  return s ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

KtStatus kv_sn_prim_assoc_control_set(void *, const KtData *cell) noexcept {
  return kv_sn_prim_enable_entity_associations(static_cast<_KtMask *>(cell->value.ptr), 0);
}

KtStatus sn_primitive_update(KtPrim p, KtEntity session, KtNat32 mode, KtNat32 interest) noexcept {
  KtNat32 change = 0;
  if (KvSnPrimData *t = kv_sn_prim_entity_data(p)) {
    if (!t->entity_primitive) return KI_STATUS_OK;
    if (t->change_flags & KI_PRIMITIVE_CHANGED_TRANSFORM) change |= 4;
    if (t->change_flags & KI_PRIMITIVE_CHANGED_CHILDREN) change |= 8;
    t->change_flags &= ~(KI_PRIMITIVE_CHANGED_TRANSFORM | KI_PRIMITIVE_CHANGED_CHILDREN);
  }
  if (KvSnAssocRecord *r = record_of(p)) {
    if (!session) session = kv_sn_session_get_current();
    for (KtNat32 k = 0; k < kKinds; ++k) {
      if (mode != kModeAll && !kv_sn_mask_flag_in_mask(reinterpret_cast<_KtMask *>(uintptr_t(mode)), kKindTypes[k]))
        continue;
      Slot &slot = r->slots[k];
      if (!kv_sn_assoc_occupied(slot)) continue;
      KtNat32 changed = 0;
      KtEntity e = sn_prim_entity_prop_get_entity(session, int(k), p, slot, &changed);
      // An unresolved path leaves the material as it was; the others report it.
      if (!e && k != 0) change |= kChangeOf[k];
      if (!e || !changed) continue;
      KtData cell{};
      const KtStatus s = kv_sn_entity_get_variable(e, kVariables[k], &cell);
      if (KI_FAILED(s)) return s;
      if (k == 0 && !cell.value.ptr) return KI_STATUS_BAD_ARGUMENT;
      if (k == 0 && changed != 2 && cell.value.ptr == value_of(p, 0)) continue;
      set_value(p, int(k), cell.value.ptr);
      change |= kChangeOf[k];
    }
    change &= interest;
  }
  if (!change) return KI_STATUS_OK;
  kv_sn_primitive_invalidate(p, change);
  // A directory entity's primitive tells the primitive entity above it.
  const KvSnPrimData *t = kv_sn_prim_entity_data(p);
  if (t && t->kind == KI_PRIMITIVE_ENTITY_DIRECTORY && t->owner) {
    KtEntity parent = kv_sn_entity_get_parent(t->owner);
    void *data = nullptr;
    if (parent && kv_sn_entity_is_type(parent, KI_ENTITY_TYPE_PRIMITIVE) &&
        kv_sn_entity_get_data(parent, &data) == KI_STATUS_OK && data &&
        static_cast<KvSnPrimData *>(data)->entity_primitive)
      sn_primitive_update(static_cast<KvSnPrimData *>(data)->entity_primitive, nullptr, kModeAll, kChildrenInterest);
  }
  return kChanged;
}
