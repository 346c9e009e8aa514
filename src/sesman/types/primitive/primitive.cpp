/*
** The primitive entity type's class: create, destroy, copy, exchange,
** expansion, variables, the enable action and debug. The entity primitive
** and its expansion live in entity_primitive.cpp.
**
** Runs inside the session manager's serialised entity operations.
*/
#include "sesman/types/primitive/primitive.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "ki/control.h"
#include "ki/entity_masks.h"
#include "ki/entity_variables.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/transform_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/types_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kChildMaskVar = KI_ENTITY_VAR_CLASS_DATA;
constexpr KtNat32 kMaterialVar = 0x42u, kTextureSpaceVar = 0x43u, kRadiosityVar = 0x44u;
constexpr KtNat32 kCopyWithoutChildren = 8;
constexpr KtNat32 kEnableOff = 0, kEnableOn = 1;
constexpr KtNat32 kDestroyAssociated = 1;
constexpr KtNat32 kExchangeQuery = 1, kExchangeTake = 0x20000u, kExchangeInsert = 0x100000u;
// Answers of prim_exchange, chosen apart from the KI_STATUS codes: 0 for an entity taken or
// acceptable, 1 for a refusal, 8 when the primitive would accept only a reference entity.
constexpr KtStatus kTaken = 0, kNotTaken = 1, kOnlyReferences = 8;
constexpr KtNat32 kPrimitiveMask = 0, kEntityMoveIn = 0x30000u;
// The status kv_sn_prim_content_bounds returns for a directory in which no enabled child gave
// bounds. It is tested by value, next to KI_FAILED, wherever a caller must not use the bounds.
constexpr KtNat32 kNoBounds = 2;
// The property ids prim_start matches into the writing contents. Id 330, the entities property,
// has to be declared before that match. The match is passed a literal 38, so adding or removing an
// id means changing the count there and in the assertion below.
constexpr KtNat32 kWritingIds[] = {266, 262, 267, 291, 330, 292, 273, 274, 275, 276, 277, 278, 279,
                                   280, 281, 282, 283, 284, 285, 288, 289, 290, 301, 302, 295, 296,
                                   516, 514, 1026, 1025, 1030, 1034, 1028, 1031, 1033, 1032, 1029, 333};
static_assert(sizeof(kWritingIds) / sizeof(kWritingIds[0]) == 38, "the writing contents have 38 ids");

KvSnPrimData *of(void *data) noexcept { return static_cast<KvSnPrimData *>(data); }
KtEntityClassRecord *prim_class() noexcept { return kv_sn_entity_type_get_class(KI_ENTITY_TYPE_PRIMITIVE); }

// Makes a record with one use, the use the entity itself will hold. For the predefined kind the
// content pointer is no address but the geometry id cast to a pointer, so content 5 also gives
// geom_id 5. The owner is left for the caller to set, and on null the caller still holds the
// content.
KvSnPrimData *data_create(KtNat32 kind, void *content) noexcept {
  auto *t = kv_sn_type_data_new<KvSnPrimData>(prim_class());
  if (!t) return nullptr;
  t->kind = kind;
  t->content = content;
  t->uses = 1;
  if (kind == KI_PRIMITIVE_ENTITY_PREDEFINED) t->geom_id = KtNat32(reinterpret_cast<uintptr_t>(content));
  return t;
}

// Whether the entity answers the probe of a variable.
bool answers(KtEntity e, KtNat32 variable) noexcept {
  // Any status other than plain OK counts as no answer, and so does a null entity.
  KtData cell{};
  return e && kv_sn_entity_get_variable(e, variable | KI_ENTITY_ID_PROBE, &cell) == KI_STATUS_OK;
}

// A new associated entity replaces (and destroys) the old one; null only clears.
KtStatus set_associated(KvSnPrimData *t, KtEntity *slot, KtEntity e) noexcept {
  KtEntity old = *slot;
  *slot = e;
  KtStatus s = KI_STATUS_OK;
  // The comparison with the old entity matters: setting the same entity again would otherwise
  // destroy the one just stored. With a null entity the old one is left alive, which is how
  // prim_exchange detaches an entity without ending it.
  if (e && old && old != e) s = kv_sn_entity_destroy(old, kDestroyAssociated);
  // An entity primitive that exists already carries the former associations, so they are applied
  // again. One not made yet receives them when kv_sn_prim_entity_primitive creates it.
  if (t->entity_primitive) s |= kv_sn_prim_apply_entities(t->entity_primitive, t);
  return s;
}

// Gives back two uses in turn: the entity primitive's, through its destroy call-back, then the
// entity's own. With only these two the count goes 2, 1, and the last release frees the record. If
// a copy of the entity primitive still shares the data, the record outlives the entity, and its
// null owner tells the expansion that there is no session to look up.
KtStatus prim_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KvSnPrimData *t = of(data);
  if (!t) return KI_STATUS_OK;
  t->owner = nullptr;
  if (KtPrim p = t->entity_primitive) {
    // Cleared before the destroy, so nothing reached from it finds a primitive that is on its way
    // out through the record.
    t->entity_primitive = nullptr;
    // kv_sn_prim_entity_primitive set the protection when it made the primitive; it has to come
    // off before the destroy.
    KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~KI_PRIM_FLAG_PROTECTED);
    KiPrimitiveDestroy(p);  // gives back the primitive's use
  }
  return kv_sn_prim_data_release(t, flags);
}

// Copies the record by kind: a primitive or list is shared and counted, a directory is copied with
// its children, and a predefined id is just carried over. The copy gets its own associated
// entities and transform, because releasing a record destroys or gives up those it holds. The
// entity primitive is not carried over.
KtStatus prim_copy(KtEntity, void *data, KtEntity target, KtNat32 flags, void **out) noexcept {
  KvSnPrimData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  // Created with null content so that a failed directory copy can free the bare record without
  // touching the source's content.
  KvSnPrimData *copy = data_create(t->kind, nullptr);
  if (!copy) return KI_STATUS_NO_MEMORY;
  switch (t->kind) {
    case KI_PRIMITIVE_ENTITY_PRIMITIVE:
      copy->content = t->content;
      // The copy points at the same geometry, so a share is counted for it. The release of either
      // record then uses up the share first, and only a release that finds none left destroys the
      // geometry.
      kv_sn_prim_share(static_cast<KtPrim>(t->content));
      break;
    case KI_PRIMITIVE_ENTITY_LIST:
      copy->content = t->content;
      kv_sn_prim_share(kv_sn_prim_list_handle(static_cast<KtPrimRef>(t->content)));
      break;
    case KI_PRIMITIVE_ENTITY_DIRECTORY:
      // A copy without children keeps a null directory, which the exchange, expansion and bounds
      // code accept as having no children.
      if (!(flags & kCopyWithoutChildren) && t->content) {
        KvSnDirectory *d = nullptr;
        const KtStatus s = kv_sn_dir_copy(static_cast<KvSnDirectory *>(t->content), flags, &d);
        if (KI_FAILED(s)) {
          kv_sn_type_data_free(prim_class(), copy);
          return s;
        }
        copy->content = d;
      }
      break;
    default: copy->content = t->content; break;
  }
  copy->geom_id = t->geom_id;
  copy->prim_flags = t->prim_flags;
  // Only the low 16 change bits go to the copy.
  copy->change_flags = t->change_flags & 0xFFFFu;
  copy->owner = target;
  if (!(flags & kCopyWithoutChildren)) {
    if (t->material) copy->material = kv_sn_entity_copy(t->material, nullptr, 4);
    if (t->texture_space) copy->texture_space = kv_sn_entity_copy(t->texture_space, nullptr, 4);
    if (t->radiosity_ref) copy->radiosity_ref = kv_sn_entity_copy(t->radiosity_ref, nullptr, 4);
  }
  const KvSnPrimState *s = kv_sn_prim_state();
  if (t->transform && s && s->transforms.copy) copy->transform = s->transforms.copy(t->transform);
  *out = copy;
  return KI_STATUS_OK;
}

// Content is a directory only for the directory kind; for the others it is a primitive, a list or
// a number, so this test has to come before any cast. Null also stands for a directory entity
// without content.
KvSnDirectory *directory_of(const KvSnPrimData *t) noexcept {
  return t->kind == KI_PRIMITIVE_ENTITY_DIRECTORY ? static_cast<KvSnDirectory *>(t->content) : nullptr;
}
bool is_primitive_entity(KtEntity e) noexcept { return e && kv_sn_entity_is_type(e, KI_ENTITY_TYPE_PRIMITIVE); }
bool is_reference(KtEntity e) noexcept { return e && kv_sn_entity_get_type(e, nullptr) == KI_ENTITY_TYPE_REFERENCE; }

// With the query bit set it only answers whether the exchange would be accepted and changes
// nothing; without it the exchange is carried out. In both cases removal is looked at before
// taking, and taking before inserting.
KtStatus prim_exchange(KtEntity, void *data, KtEntity other, KtEntity neighbour, KtNat32 mode) noexcept {
  KvSnPrimData *t = of(data);
  if (!t) return kNotTaken;
  KvSnDirectory *d = directory_of(t);
  // The test for a null entity keeps it from matching an empty association slot.
  const bool associated = other && (other == t->material || other == t->texture_space || other == t->radiosity_ref);
  if (mode & kExchangeQuery) {
    if (mode & KI_ENTITY_EXCHANGE_REMOVE) return associated || (d && kv_sn_dir_is_child(d, other)) ? kTaken : kNotTaken;
    if (mode & kExchangeTake) {
      if (d && is_primitive_entity(other)) return kTaken;
      // A primitive without the direct flag accepts associations only by reference and says so
      // with its own answer, 8. A primitive entity offered to a directory has already been
      // accepted above, whatever this flag is.
      if (!(t->prim_flags & KI_PRIMITIVE_ENTITY_DIRECT) && !is_reference(other)) return kOnlyReferences;
      return answers(other, kMaterialVar) || answers(other, kTextureSpaceVar) || answers(other, kRadiosityVar)
                 ? kTaken
                 : kNotTaken;
    }
    if (mode & kExchangeInsert)
      return d && is_primitive_entity(other) && (!neighbour || is_primitive_entity(neighbour)) ? kTaken : kNotTaken;
    return kNotTaken;
  }
  if (mode & KI_ENTITY_EXCHANGE_REMOVE) {
    if (associated) {
      KtEntity *slot = other == t->material ? &t->material
                       : other == t->texture_space ? &t->texture_space
                                                   : &t->radiosity_ref;
      // Passing null only empties the slot, so the removed entity lives on for whoever asked for
      // the removal.
      set_associated(t, slot, nullptr);
      return kTaken;
    }
    if (!d || KI_FAILED(kv_sn_dir_remove(d, other))) return kNotTaken;
    t->change_flags |= KI_PRIMITIVE_CHANGED_CHILDREN;
    return kTaken;
  }
  if (mode & kExchangeTake) {
    // What the entity answers decides where it goes, and the first match wins: material, then
    // texture space, then radiosity reference. Only an entity that answers none of the three is
    // offered to the directory as a child.
    if (answers(other, kMaterialVar)) return KI_FAILED(set_associated(t, &t->material, other)) ? kNotTaken : kTaken;
    if (answers(other, kTextureSpaceVar))
      return KI_FAILED(set_associated(t, &t->texture_space, other)) ? kNotTaken : kTaken;
    if (answers(other, kRadiosityVar))
      return KI_FAILED(set_associated(t, &t->radiosity_ref, other)) ? kNotTaken : kTaken;
    // Only a directory entity holds children: the others do not take it.
    if (!d || KI_FAILED(kv_sn_dir_add(d, other, neighbour, mode))) return kNotTaken;
    t->change_flags |= KI_PRIMITIVE_CHANGED_CHILDREN;
    return kTaken;
  }
  if (mode & kExchangeInsert) return d && !KI_FAILED(kv_sn_dir_add(d, other, neighbour, mode)) ? kTaken : kNotTaken;
  return kNotTaken;
}

// Returns how many entries were added to the list: one for each associated entity that expanded,
// plus the count the directory reports.
KtInt32 prim_expand(KtEntity, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  KvSnPrimData *t = of(data);
  if (!t || !list) return 0;
  const auto *m = reinterpret_cast<const _KtMask *>(uintptr_t(mask));
  KtInt32 n = 0;
  // The order is reversed because each entity is put in front of the list, which leaves the
  // material ahead of the texture space and the radiosity reference.
  for (KtEntity e : {t->radiosity_ref, t->texture_space, t->material})
    if (e && !KI_FAILED(kv_sn_entity_expand_prepend(list, e, m, flags, nullptr))) ++n;
  if (KvSnDirectory *d = directory_of(t)) {
    const KtInt32 more = kv_sn_dir_expand(d, m, flags, list);
    // A negative result means the directory's expansion failed; it must not be subtracted from the
    // entries already counted.
    if (more > 0) n += more;
  }
  return n;
}

// A variable of the associated entity, or a null pointer without one.
KtStatus associated_value(KtNat32 variable, KtEntity e, KtNat32 asked, KtData *value) noexcept {
  // A probe asks only whether the variable exists, so it succeeds with the cell untouched, even
  // when no entity is associated.
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  // The question is passed on to the associated entity under that entity's own variable id. If it
  // cannot answer, the reader gets a null pointer with an OK status instead of an error.
  if (e && kv_sn_entity_get_variable(e, asked, value) == KI_STATUS_OK) return KI_STATUS_OK;
  *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  return KI_STATUS_OK;
}

using Data = KvSnPrimData;

KtStatus read_entity_primitive(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  KtPrim p = t->entity_primitive;
  // An entity being destroyed gets no new primitive: prim_destroy may already have given back the
  // old one, and a new one would take another use of the record. The answer is then a null
  // pointer.
  if (!p && !kv_sn_entity_is_being_destroyed(e)) p = kv_sn_prim_entity_primitive(e, t);
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, p));
}
template <KtEntity Data::*Member, KtNat32 Asked>
KtStatus read_associated(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return associated_value(variable, t->*Member, Asked, value);
}
KtStatus read_content(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->content));
}
KtStatus read_bounds(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  KtBounds b{};
  const KtStatus status = kv_sn_prim_content_bounds(t, &b);
  // Both outcomes leave the cell unwritten. For a directory whose children are all disabled the
  // status is 2, and a parent directory reading this variable skips it because it merges only
  // children that answer OK.
  if (KI_FAILED(status) || status == kNoBounds) return status;
  *value = {};
  value->type = KI_TYPE_BOUNDS;
  static_assert(sizeof(KtBounds) <= sizeof(value->value), "bounds fit in a cell");
  // The bounds are laid over the cell's value as raw bytes; kv_sn_prim_content_bounds copies them
  // out of a child's cell the same way, so the two must stay in step.
  std::memcpy(&value->value, &b, sizeof b);
  return KI_STATUS_OK;
}
KtStatus read_transform(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->transform));
}
KtStatus read_geom_id(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_NAT32, t->geom_id));
}
KtStatus read_flags(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, t->prim_flags));
}
// The mask follows the kind and the direct flag. A directory allows primitive entities, plus the
// associated types when direct. Any other kind allows the associated types when direct and
// otherwise answers the mask of all types.
KtStatus read_child_mask(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  const KvSnPrimState *s = kv_sn_prim_state();
  const bool direct = t->prim_flags & KI_PRIMITIVE_ENTITY_DIRECT;
  _KtMask *mask = t->kind == KI_PRIMITIVE_ENTITY_DIRECTORY
                      ? (direct ? s->assoc_prim_mask : s->prim_mask)
                      : (direct ? s->assoc_mask : reinterpret_cast<_KtMask *>(KI_MASK_ALL));
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, mask));
}

// Splits the ids into two ranges that never overlap: 1 up to the predefined maximum for predefined
// geometry, and 0 or anything above the maximum for the other kinds. Creating, writing and reading
// back from stored words all check against it.
bool geom_id_fits(KtNat32 kind, KtNat32 id) noexcept {
  if (kind == KI_PRIMITIVE_ENTITY_PREDEFINED) return id >= 1 && id <= KI_PRIMITIVE_GEOM_ID_PREDEFINED_MAX;
  return id == 0 || id > KI_PRIMITIVE_GEOM_ID_PREDEFINED_MAX;
}

// Stores prim flags; a changed bit 0 enables or disables the entity.
KtStatus store_prim_flags(KtEntity e, KvSnPrimData *t, KtNat32 flags) noexcept {
  const bool was = t->prim_flags & KI_PRIMITIVE_ENTITY_DISABLED;
  const bool now = flags & KI_PRIMITIVE_ENTITY_DISABLED;
  t->prim_flags = flags;
  // The flag means disabled while the call takes enabled, so the sense turns round: going from 0
  // to 1 in that bit calls enable with 0. An unchanged bit, or no entity, ends with the stored
  // word alone.
  return was == now || !e ? KtStatus(KI_STATUS_OK) : kv_sn_entity_enable(e, now ? kEnableOff : kEnableOn);
}

KtStatus write_geom_id(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  const KtNat32 geom = value->value.n32;
  if (!geom_id_fits(t->kind, geom)) return KI_STATUS_BAD_ARGUMENT;
  t->geom_id = geom;
  // For predefined geometry the content repeats the id as a pointer. Expansion and bounds use
  // geom_id while the content variable reads this field, so both have to change together.
  if (t->kind == KI_PRIMITIVE_ENTITY_PREDEFINED) t->content = reinterpret_cast<void *>(uintptr_t(geom));
  return KI_STATUS_OK;
}
KtStatus write_transform(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  const KvSnPrimState *s = kv_sn_prim_state();
  auto *given = static_cast<KtTransform>(value->value.ptr);
  // Writing the transform already held does nothing and does not mark the entity as changed.
  if (given == t->transform) return KI_STATUS_OK;
  if (!s->transforms.assign) return KI_STATUS_BAD_ARGUMENT;
  // The assignment goes first, so a refusal leaves the primitive's transform and the change flags
  // as they were.
  const KtStatus a = s->transforms.assign(&t->transform, given);
  if (KI_FAILED(a)) return a;
  // Only an existing entity primitive needs this; one made later takes the transform from the
  // record at its creation.
  if (t->entity_primitive && s->transforms.prim_set) s->transforms.prim_set(t->entity_primitive, t->transform);
  t->change_flags |= KI_PRIMITIVE_CHANGED_TRANSFORM;
  return KI_STATUS_OK;
}
KtStatus write_flags(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  return store_prim_flags(e, t, value->value.n32);
}

// The long and short ids of the entity primitive and of the bounds share a reader, so both forms
// give the same answer. Only the geometry id, transform and flags rows have a writer.
constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, KI_TYPE_GENERIC_PTR, read_entity_primitive),
    kv_var<Data>(KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE_SHORT, KI_TYPE_GENERIC_PTR, read_entity_primitive),
    kv_var<Data>(KI_PRIMITIVE_VAR_MATERIAL, KI_TYPE_GENERIC_PTR, read_associated<&Data::material, kMaterialVar>),
    kv_var<Data>(KI_PRIMITIVE_VAR_TEXTURE_SPACE, KI_TYPE_GENERIC_PTR,
                 read_associated<&Data::texture_space, kTextureSpaceVar>),
    kv_var<Data>(KI_PRIMITIVE_VAR_RADIOSITY_REF, KI_TYPE_GENERIC_PTR,
                 read_associated<&Data::radiosity_ref, kRadiosityVar>),
    kv_var<Data>(KI_PRIMITIVE_VAR_CONTENT, KI_TYPE_GENERIC_PTR, read_content),
    kv_var<Data>(KI_PRIMITIVE_VAR_BOUNDS, KI_TYPE_BOUNDS, read_bounds),
    kv_var<Data>(KI_PRIMITIVE_VAR_BOUNDS_SHORT, KI_TYPE_BOUNDS, read_bounds),
    kv_var<Data>(KI_PRIMITIVE_VAR_GEOM_ID, KI_TYPE_NAT32, read_geom_id, write_geom_id),
    kv_var<Data>(KI_PRIMITIVE_VAR_TRANSFORM, KI_TYPE_GENERIC_PTR, read_transform, write_transform),
    kv_var<Data>(KI_PRIMITIVE_VAR_FLAGS, KI_TYPE_BITFIELD, read_flags, write_flags),
    kv_var<Data>(kChildMaskVar, KI_TYPE_GENERIC_PTR, read_child_mask),
};
constexpr auto kVariables = kv_sn_variables<Data>(kRows);

// Served while the primitive type runs.
KtStatus prim_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  // Some of the row functions use the type's state without testing it, read_child_mask among them,
  // so this check has to stay ahead of the table.
  if (!of(data) || !kv_sn_prim_state()) return KV_SN_NOT_SERVED;
  return kv_variable_get(kVariables, e, of(data), variable, value);
}

KtStatus prim_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  if (!of(data) || !kv_sn_prim_state()) return KV_SN_NOT_SERVED;
  return kv_variable_set(kVariables, e, of(data), variable, value);
}

KtStatus prim_action(KtEntity, void *data, KtNat32 action, va_list args) noexcept {
  KvSnPrimData *t = of(data);
  // The modifier bits are masked off for the comparison, so the probe and owner forms of the
  // enable action get past this line and are told apart below.
  if (!t || (action & ~KI_ENTITY_ID_MODIFIERS) != KI_ENTITY_ACTION_ENABLE) return KV_SN_NOT_SERVED;
  const KtNat32 argument = va_arg(args, KtNat32);
  // A probe, or an argument with bit 2 set, succeeds without changing anything.
  if ((action & KI_ENTITY_ID_PROBE) || (argument & 2u)) return KI_STATUS_OK;
  if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;
  // Bit 0 of the argument means enable: 1 clears the disabled flag and 0 sets it.
  if (argument & 1u) t->prim_flags &= ~KI_PRIMITIVE_ENTITY_DISABLED;
  else t->prim_flags |= KI_PRIMITIVE_ENTITY_DISABLED;
  t->change_flags |= KI_PRIMITIVE_CHANGED_CHILDREN;
  return KI_STATUS_OK;
}

KtStatus prim_debug(void *data, KtNat32 flags) noexcept {
  KvSnPrimData *t = of(data);
  if (!t || !(flags & 0x3000000u)) return KI_STATUS_OK;
  return kv_sn_session_output_message(nullptr, "Geom-Id: %u, Data: 0x%p\n", t->geom_id, t->content);
}

// ---- module steps ----

KtStatus prim_stop(KvSnTypeSlot *slot) noexcept;

// Builds the type's state step by step; a step that fails calls prim_stop, which copes with a
// state that is only partly filled.
KtStatus prim_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  auto *s = new (std::nothrow) KvSnPrimState{};
  if (!s) return KI_STATUS_NO_MEMORY;
  s->cache_slots = KI_PREDEFINED_SLOTS;
  s->range[1] = s->range[3] = 1.0;
  s->assoc_kinds_mask = reinterpret_cast<_KtMask *>(KI_MASK_ALL);
  // Stored in the slot at once, because prim_stop finds the state there and the geometry steps
  // below may ask for it through kv_sn_prim_state.
  slot->own = s;
  const KtNat32 assoc[] = {3, KI_ENTITY_TYPE_TEXTURE_SPACE, KI_ENTITY_TYPE_DECAL, KI_ENTITY_TYPE_RADIOSITY_REF};
  auto *none = reinterpret_cast<_KtMask *>(KI_MASK_NONE);
  // A mask that could not be interned answers "None": the status tells.
  if (!(s->prim_mask = kv_sn_mask(KI_ENTITY_TYPE_PRIMITIVE)) || kv_sn_mask_status() != KI_STATUS_OK ||
      !(s->assoc_mask = kv_sn_mask_operation(none, KI_MASK_ADD, 4, assoc)) || kv_sn_mask_status() != KI_STATUS_OK ||
      !(s->assoc_prim_mask = kv_sn_mask_flag_operation(s->assoc_mask, KI_MASK_ADD, KI_ENTITY_TYPE_PRIMITIVE)) ||
      kv_sn_mask_status() != KI_STATUS_OK) {
    prim_stop(slot);  // a failed start is not stopped by the shape
    return KI_STATUS_NO_MEMORY;
  }
  // The geometry side: without the geometry model the type still runs,
  // and its entities have no entity primitive; with it, what the model
  // refuses fails the start. The entities property is declared first: the
  // writing contents name it.
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) == KI_STATUS_OK &&
      (kv_sn_prim_assoc_declare() != KI_STATUS_OK || !(s->writing = KiContentsMatch(38, kWritingIds)) ||
       kv_sn_prim_entity_classes_create(s) != KI_STATUS_OK)) {
    prim_stop(slot);
    return KI_STATUS_NO_MEMORY;
  }
  // Every kind is recorded from the start.
  if (KI_FAILED(kv_sn_prim_enable_entity_associations(s->assoc_kinds_mask, 0))) {
    prim_stop(slot);
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

// Releases whatever prim_start got as far as making: each cached list and class is tested first,
// and a slot without state is left alone. Clearing the slot at the end makes a second call
// harmless.
KtStatus prim_stop(KvSnTypeSlot *slot) noexcept {
  auto *s = static_cast<KvSnPrimState *>(slot->own);
  if (!s) return KI_STATUS_OK;
  const bool unprotect = kv_sn_prim_share_members();
  for (KtPrimRef &list : s->cache) {
    if (!list) continue;
    // While members are shared, an expansion marks the cached lists as protected, so the
    // protection is taken off before they are destroyed.
    if (unprotect) kv_sn_prim_list_flags(list, 0, KI_PRIM_FLAG_PROTECTED);
    KiPrimitiveReferenceDestroy(list, 1);
    list = nullptr;
  }
  kv_sn_prim_enable_entity_associations(reinterpret_cast<_KtMask *>(KI_MASK_ALL), 2);
  if (s->entity_class) KiProceduralClassDestroy(s->entity_class);
  if (s->predefined_class) KiProceduralClassDestroy(s->predefined_class);
  delete s;
  slot->own = nullptr;
  return KI_STATUS_OK;
}

// Binds the transforms module's call-backs once it runs; forgets them when it stops.
KtStatus prim_update(KvSnTypeSlot *slot) noexcept {
  auto *s = static_cast<KvSnPrimState *>(slot->own);
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  if (KiModuleIsInitialised(KI_MODULE_TRANSFORM, 0) != KI_STATUS_OK) {
    // With all pointers null, the code that copies, assigns or sets transforms finds nothing to
    // call and skips the step or refuses it.
    s->transforms = {};
    return KI_STATUS_OK;
  }
  // This pointer is bound last, so finding it set means the others have been asked for too and
  // nothing needs binding again until the module stops.
  if (s->transforms.destroy) return KI_STATUS_OK;
  KvSnTransformCalls &c = s->transforms;
  c.copy = reinterpret_cast<decltype(c.copy)>(KiCallBackGet(KI_CALL_BACK_TRANSFORM_COPY));
  c.update = reinterpret_cast<decltype(c.update)>(KiCallBackGet(KI_CALL_BACK_TRANSFORM_UPDATE));
  c.assign = reinterpret_cast<decltype(c.assign)>(KiCallBackGet(KI_CALL_BACK_TRANSFORM_ASSIGN));
  c.prim_set = reinterpret_cast<decltype(c.prim_set)>(KiCallBackGet(KI_CALL_BACK_PRIMITIVE_SET_TRANSFORM));
  c.prim_get = reinterpret_cast<decltype(c.prim_get)>(KiCallBackGet(KI_CALL_BACK_PRIMITIVE_GET_TRANSFORM));
  c.destroy = reinterpret_cast<decltype(c.destroy)>(KiCallBackGet(KI_CALL_BACK_TRANSFORM_DESTROY));
  return KI_STATUS_OK;
}

constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = 1, .name = "prim_flags", .data_type = KI_TYPE_BITFIELD, .flags = 1},
    {.id = 2, .name = "geom_id", .data_type = KI_TYPE_NAT32, .flags = 0},
};

}  // namespace

// The variable list comes from kVariables, so a row added to kRows is announced here without a
// second edit.
const TypeModuleSpec kv_sn_primitive_type{
    .class_name = "primitive",
    .type_index = KI_ENTITY_TYPE_PRIMITIVE,
    .element = {.tag = KI_TAG_SESMAN_PRIMITIVE_ENTITY, .name = "PrimitiveEntity", .version = 0,
                .read = sn_primitive_kva_read, .write = sn_primitive_kva_write,
                .destructor = sn_primitive_kva_destructor, .unknown = sn_primitive_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_PRIMITIVE_DATA,
    .data_size = sizeof(KvSnPrimData),
    .callbacks = {.destroy = prim_destroy, .copy = prim_copy, .exchange = prim_exchange, .expand = prim_expand,
                  .set_var = prim_set_var, .get_var = prim_get_var, .action = prim_action,
                  .save = sn_primitive_save, .restore = sn_primitive_restore, .debug = prim_debug},
    .class_flags = KI_ENTITY_ADD_FLAGS | KI_ENTITY_CLASS_SELECTABLE,
    .attributes = kAttributes,
    .start = prim_start,
    .stop = prim_stop,
    .update = prim_update,
    .variables = KvVariableKeys<kVariables>::list};

// Packs the flags and the kind into one word, with the kind less one from bit 16 up. Kind 3
// without flags gives 0x20000, and kv_sn_prim_data_from_words turns it back: 0x20000 shifted by 16
// is 2, plus one is 3.
KtNat32 kv_sn_prim_flag_word(const KvSnPrimData *t) noexcept {
  KtNat32 word = t->prim_flags & KI_PRIMITIVE_ENTITY_FLAG_BITS;
  if (t->kind >= 1 && t->kind <= 16) word |= (t->kind - 1) << 16;
  return word;
}

KtStatus kv_sn_prim_data_from_words(KtNat32 word, KtNat32 geom_id, KvSnPrimData **out) noexcept {
  *out = nullptr;
  // A damaged kind or geom id is refused before anything is made of it.
  const KtNat32 kind = (word >> 16) + 1;
  if (kind < KI_PRIMITIVE_ENTITY_PREDEFINED || kind > KI_PRIMITIVE_ENTITY_DIRECTORY || !geom_id_fits(kind, geom_id))
    return KI_STATUS_BAD_ARGUMENT;
  // Only the predefined kind can be completed from the two words. The other kinds come back with
  // null content, and all of them without an owner, for the caller to fill in.
  void *predefined = kind == KI_PRIMITIVE_ENTITY_PREDEFINED ? reinterpret_cast<void *>(uintptr_t(geom_id)) : nullptr;
  KvSnPrimData *t = data_create(kind, predefined);
  if (!t) return KI_STATUS_NO_MEMORY;
  // data_create takes over the id for the predefined kind alone; the other kinds keep theirs
  // through this line.
  t->geom_id = geom_id;
  t->prim_flags = word & KI_PRIMITIVE_ENTITY_FLAG_BITS;
  *out = t;
  return KI_STATUS_OK;
}

KvSnPrimState *kv_sn_prim_state() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->prim ? static_cast<KvSnPrimState *>(v->prim->own) : nullptr;
}

// The control is read at each call, so a change takes effect at once. A control that cannot be
// read counts as no sharing.
bool kv_sn_prim_share_members() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &cell) == KI_STATUS_OK &&
         (cell.value.n32 & KI_EXPAND_SHARE_MEMBERS);
}

void kv_sn_prim_share(KtPrim primitive) noexcept {
  KvSnPrimState *s = kv_sn_prim_state();
  if (!s || !primitive) return;
  try {
    // Counts the holders beyond the first: a primitive not yet in the table starts at 0 and
    // becomes 1 with its first copy.
    ++s->shares[primitive];
  } catch (...) {
  }
}

// Uses up one share and returns true while another holder remains; false tells the caller that the
// geometry is its own to destroy. An original with two copies has 2 shares: the first two releases
// return true, the second also removing the entry, and the third returns false.
bool kv_sn_prim_unshare(KtPrim primitive) noexcept {
  KvSnPrimState *s = kv_sn_prim_state();
  if (!s || !primitive) return false;
  auto found = s->shares.find(primitive);
  if (found == s->shares.end()) return false;
  if (--found->second == 0) s->shares.erase(found);
  return true;
}

// What the content is depends on the kind: a geometry id cast to a pointer, a primitive, a
// primitive list, or for a directory a list of entities to move in. The new entity takes it over
// on success; when null is returned it stays with the caller.
KtEntity kv_sn_primitive_create(const char *name, KtNat32 kind, void *content) noexcept {
  KtEntityClassRecord *c = prim_class();
  if (!c || !kv_sn_prim_state() || kind < KI_PRIMITIVE_ENTITY_PREDEFINED || kind > KI_PRIMITIVE_ENTITY_DIRECTORY)
    return nullptr;
  if (kind == KI_PRIMITIVE_ENTITY_PREDEFINED &&
      !geom_id_fits(kind, KtNat32(reinterpret_cast<uintptr_t>(content))))
    return nullptr;
  // The caller's entity list is set aside here, and the record holds a newly made directory
  // instead. A null list gives an empty directory.
  auto moved = static_cast<KtEntityRef>(kind == KI_PRIMITIVE_ENTITY_DIRECTORY ? content : nullptr);
  void *held = content;
  if (kind == KI_PRIMITIVE_ENTITY_DIRECTORY && !(held = kv_sn_dir_create(0, kv_sn_prim_state()->prim_mask)))
    return nullptr;
  KvSnPrimData *t = data_create(kind, held);
  if (!t) {
    if (kind == KI_PRIMITIVE_ENTITY_DIRECTORY) kv_sn_dir_destroy(static_cast<KvSnDirectory *>(held), KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  KtEntity e = kv_sn_entity_create(name, c, t);
  if (!e) {
    // The caller keeps its geometry: only the record and what it made go.
    if (kind == KI_PRIMITIVE_ENTITY_PRIMITIVE || kind == KI_PRIMITIVE_ENTITY_LIST) t->content = nullptr;
    // The record has a single use, so this frees it. A directory made above is still empty at this
    // point, so the caller's entities are not destroyed with it.
    kv_sn_prim_data_release(t, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  t->owner = e;
  if (moved) {
    // The entities move in only now, since the exchange needs a finished entity as its target. The
    // mode includes the 0x20000 bit that prim_exchange tests for taking.
    for (KtEntityRef r = moved; r; r = r->next) kv_sn_entity_exchange(r->entity, e, nullptr, kEntityMoveIn);
    kv_sn_entity_ref_destroy(moved);
  }
  return e;
}
