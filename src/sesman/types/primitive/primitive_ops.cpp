/*
** The primitive-level operations of the primitive entity type: which
** entity a primitive belongs to or takes its material, texture space and
** radiosity reference from, setting those entities (a light takes the
** primitive as the geometry it shows), re-applying them, the
** invalidate hook the session views install, the material name that the
** shading module asks for and the removal of properties from a layout.
**
** Runs inside the session manager's serialised entity operations.
*/
#include <cstring>

#include "ki/entity_variables.h"
#include "ki/memory.h"
#include "ki/sesman_light_ids.h"
#include "ki/sesman_strings.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/light_primitive/light_primitive.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/types_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kUseRights = 1, kUseMode = 0x20000u, kAllowed = 1;
constexpr KtNat32 kEntityMoveIn = 0x30000u;
constexpr KtNat32 kUpdateChildren = 0x20000u;
constexpr size_t kNameBuffer = 3072, kNameBlock = 256;
constexpr KtNat32 kMostProps = 20;

// Null means either that nothing is set or that the type isn't one of the associations kept here,
// so a caller that must tell the two apart has to test the type itself. Type 3 and the decal type
// both give the material.
KtEntity associated(const KvSnPrimData *t, KtNat32 type) noexcept {
  switch (type) {
    case 3: case KI_ENTITY_TYPE_DECAL: return t->material;
    case KI_ENTITY_TYPE_TEXTURE_SPACE: return t->texture_space;
    case KI_ENTITY_TYPE_RADIOSITY_REF: return t->radiosity_ref;
    default: return nullptr;
  }
}

// The property's value is the address of a cell that holds the list handle, hence the double
// indirection. A failed read or a null value gives null, which sn_primitive_list_update takes as
// an empty list.
KtPrimRef members_of(KtPrim p) noexcept {
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell)) || !cell.value.ptr) return nullptr;
  return *static_cast<KtPrimRef *>(cell.value.ptr);
}

}  // namespace

// Primitives with entity data answer from that data and its owner; the others answer from the
// light that shows them or from associations looked up by the primitive itself.
KtEntity kv_sn_primitive_get_entity(KtPrim primitive, KtNat32 type) noexcept {
  if (const KvSnPrimData *t = kv_sn_prim_entity_data(primitive)) {
    if (type == 0 || type == KI_ENTITY_TYPE_PRIMITIVE) return t->owner;
    // For the association types the search ends here even when the result is null: an unset
    // texture space is reported as unset and not looked for among the owner's ancestors.
    if (KtEntity e = associated(t, type); e || type == 3 || type == KI_ENTITY_TYPE_DECAL ||
                                           type == KI_ENTITY_TYPE_TEXTURE_SPACE || type == KI_ENTITY_TYPE_RADIOSITY_REF)
      return e;
    return t->owner ? kv_sn_entity_get_ancestor(t->owner, type) : nullptr;
  }
  if (type == 0 || type == KI_ENTITY_TYPE_LIGHT) return kv_sn_light_prim_get_light(primitive);
  return kv_sn_prim_assoc_get(primitive, type);
}

namespace {

// A light shows the primitive as its own geometry (the light takes it).
KtStatus give_to_light(KtEntity light, KtPrim primitive) noexcept {
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, primitive);
  return kv_sn_entity_set_variable(light, KI_LIGHT_VAR_PRIMITIVE, &cell);
}

}  // namespace

// Three routes: a light takes a primitive that has no owning entity, a primitive without entity
// data goes to sn_primitive_set_entity, and otherwise the entity is moved in under the primitive's
// owner.
KtStatus kv_sn_primitive_set_entity(KtPrim primitive, KtNat32 type, KtEntity entity) noexcept {
  // The access test comes before any change, so a refused entity leaves everything as it was. A
  // null entity skips it.
  if (entity && kv_sn_entity_get_access(entity, kUseRights, kUseMode) != kAllowed) return KI_STATUS_ACCESS_DENIED;
  KvSnPrimData *t = kv_sn_prim_entity_data(primitive);
  const bool light = entity && kv_sn_entity_get_type(entity, nullptr) == KI_ENTITY_TYPE_LIGHT;
  if (!t || !t->owner) {
    if (light) return give_to_light(entity, primitive);
    if (type == KI_ENTITY_TYPE_LIGHT) return KI_STATUS_BAD_ARGUMENT;  // no light to name
  }
  // Only this route accepts a null entity; the one below refuses it.
  if (!t) return sn_primitive_set_entity(primitive, type, entity, true);
  if (!t->owner || !entity) return KI_STATUS_BAD_ARGUMENT;
  KtEntity given = entity;
  // The owner is given a reference to the entity, unless the primitive is flagged direct or the
  // entity is already a reference; then the entity itself is moved.
  const bool wrap = !(t->prim_flags & KI_PRIMITIVE_ENTITY_DIRECT) &&
                    kv_sn_entity_get_type(entity, nullptr) != KI_ENTITY_TYPE_REFERENCE;
  if (wrap && !(given = kv_sn_reference_create(nullptr, 0, entity))) return KI_STATUS_NO_MEMORY;
  const KtStatus s = kv_sn_entity_exchange(given, t->owner, nullptr, kEntityMoveIn);
  // Only a reference created here is discarded on failure; an entity passed straight through stays
  // with the caller.
  if (KI_FAILED(s) && wrap) kv_sn_entity_destroy(given, KV_SN_DESTROY_DISCARD);
  (void)type;
  return s;
}

// Statuses are gathered with OR, so a failing member doesn't keep the later ones from being
// updated.
KtStatus sn_primitive_list_update(KtPrimRef list, KtEntity session, KtNat32 mode, KtNat32 flags) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  kv_sn_prim_each(list, [&](KtPrimRef n) {
    if (n->primitive) s |= kv_sn_primitive_update(n->primitive, session, mode, flags);
  });
  return s;
}

// The primitive itself goes first, and its failure stops the descent. Without kUpdateChildren
// nothing below it is visited.
KtStatus kv_sn_primitive_update(KtPrim primitive, KtEntity session, KtNat32 mode, KtNat32 flags) noexcept {
  if (!primitive) return KI_STATUS_OK;
  KtStatus s = sn_primitive_update(primitive, session, mode, flags);
  if (KI_FAILED(s) || !(flags & kUpdateChildren)) return s;
  const KvSnPrimData *t = kv_sn_prim_entity_data(primitive);
  // Groups and instances are tested before the entity data, since they have members to update even
  // when they carry none.
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(primitive));
  if (kind == KI_PRIM_KIND_GROUP || kind == KI_PRIM_KIND_INSTANCE)
    return s | sn_primitive_list_update(members_of(primitive), session, mode, flags);
  if (!t) return s;
  switch (t->kind) {
    case KI_PRIMITIVE_ENTITY_PRIMITIVE:
      // The flag is cleared for a single content primitive: flags of 0x20000 arrive there as 0, so
      // it is updated but its own members are not. The list cases pass the flag on and keep
      // descending.
      return s | kv_sn_primitive_update(static_cast<KtPrim>(t->content), session, mode, flags & ~kUpdateChildren);
    case KI_PRIMITIVE_ENTITY_LIST:
      return s | sn_primitive_list_update(static_cast<KtPrimRef>(t->content), session, mode, flags);
    case KI_PRIMITIVE_ENTITY_PREDEFINED:
      return s | sn_primitive_list_update(kv_sn_prim_cached(t->geom_id), session, mode, flags);
    default: return s;
  }
}

// Having no hook installed counts as success, while a null primitive is an error, unlike in
// kv_sn_primitive_update.
KtStatus kv_sn_primitive_invalidate(KtPrim primitive, KtNat32 changes) noexcept {
  if (!primitive) return KI_STATUS_BAD_ARGUMENT;
  const KvSnPrimState *s = kv_sn_prim_state();
  return s && s->invalidate ? s->invalidate(primitive, changes) : KtStatus(KI_STATUS_OK);
}

KtStatus kv_sn_primitive_list_invalidate(KtPrimRef list, KtNat32 changes) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  const KvSnPrimState *s = kv_sn_prim_state();
  if (!s || !s->invalidate) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  kv_sn_prim_each(list, [&](KtPrimRef n) {
    if (n->primitive) status |= s->invalidate(n->primitive, changes);
  });
  return status;
}

// A null hook switches invalidation off, as both invalidate functions test for it.
KtStatus kv_sn_primitive_set_invalidate_hook(KvSnPrimInvalidateFunc hook) noexcept {
  KvSnPrimState *s = kv_sn_prim_state();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  s->invalidate = hook;
  return KI_STATUS_OK;
}

KtStatus kv_sn_primitive_remove_props(KtPrim primitive, KtNat32 count, const KtNat32 *ids) noexcept {
  if (!primitive || !ids || count == 0 || count > kMostProps) return KI_STATUS_BAD_ARGUMENT;
  KtContents smaller = KiContentsSubtract(KiPrimitiveGetContents(primitive), count, ids);
  if (!smaller) return KI_STATUS_NO_MEMORY;
  // The same contents handle coming back means there was nothing to take away, so the primitive is
  // left untouched.
  if (smaller == KiPrimitiveGetContents(primitive)) return KI_STATUS_OK;
  const KtStatus s = KiPrimitiveSetContents(primitive, smaller);
  return KI_FAILED(s) ? s : KtStatus(KI_STATUS_OK);
}

// The session manager's material-name call-back: the name of the entity
// that gives the primitive its material, in a block the caller frees.
KtStatus kv_sn_primitive_get_material_name_from_entity(void *primitive, void *, char **name) noexcept {
  // Cleared first, so that each early return below leaves the caller a null name and nothing to
  // free. The null primitive is tested before the null name, so it succeeds even without a place
  // for the result.
  if (name) *name = nullptr;
  if (!primitive) return KI_STATUS_OK;
  if (!name) return KI_STATUS_BAD_ARGUMENT;
  KtEntity material = kv_sn_primitive_get_entity(static_cast<KtPrim>(primitive), 3);
  if (!material) return KI_STATUS_BAD_ARGUMENT;
  char in[kNameBuffer] = {}, out[kNameBuffer] = {};
  KtStatus s = kv_sn_entity_get_name(material, in, sizeof in);
  if (KI_FAILED(s)) return s;
  s = kv_sn_string_convert(out, sizeof out, 2, in, 4);
  if (KI_FAILED(s)) return s;
  // The block has a fixed size whatever the name's length: of a 300-byte name the first 255 bytes
  // are kept.
  auto *block = static_cast<char *>(KiAllocate(kNameBlock));
  if (!block) return KI_STATUS_NO_MEMORY;
  std::strncpy(block, out, kNameBlock - 1);
  // strncpy writes no terminator when the name fills the space it is given, so the last byte is
  // set here.
  block[kNameBlock - 1] = 0;
  *name = block;
  return KI_STATUS_OK;
}
