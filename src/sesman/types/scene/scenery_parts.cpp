/*
** A scenery's parts and the one primitive list made of them. The kind
** decides the parts (primitive entities of built-in shapes, moved into
** the scenery's directory); the flags hide parts and ask for rebuilds.
** The list is rebuilt when it is read: the shown parts' primitives are
** gathered afresh and compared with the list kept, so a read without a
** change gives an equal list and leaves the stamp where it was. Every
** primitive of the list carries the one transform, orientation first and
** the user transform after.
**
** Runs inside the session manager's guard.
*/
#include <cstring>
#include <iterator>

#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_strings.h"
#include "ki/shader_table_indices.h"
#include "ki/transform.h"
#include "sesman/core/public_api.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/scene/scenery.h"
#include "system/kit/cells.h"

namespace {

// Each part goes after the last, so the directory lists them as the table does.
constexpr KtNat32 kIntoScenery = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_AFTER;
constexpr KtNat32 kCleanAll = 1;
constexpr KtNat32 kExpandFlags = 0x4000000u;
constexpr KtNat32 kPartHidden = 0x1u;     // primitive-entity flag: not shown
constexpr KtNat32 kPartOwnFlags = 0x8u;   // primitive-entity flag: its primitive keeps its own mark
constexpr KtNat32 kPrimScenery = 0x20000000u;  // primitive flag: a scenery part
constexpr KtNat32 kTransformChanged = 4;       // list invalidation: the transform changed

struct Part {
  const char *name;
  KtNat32 shape;  // predefined kind
};
struct Kind {
  Part parts[3];
  KtNat32 axis_mode;  // axis mode 2 of the orientation
};
constexpr const char *kBase = "Base", *kSides = "Sides", *kTop = "Top";
constexpr Kind kKinds[KV_SN_SCENERY_KINDS] = {
    {{}, 3},
    {{}, 3},
    {{{kBase, KI_PREDEFINED_CUBE_BOTTOM}, {kSides, KI_PREDEFINED_CUBE_SIDES}, {kTop, KI_PREDEFINED_CUBE_TOP}}, 3},
    {{{kBase, KI_PREDEFINED_ROUND_BOTTOM}, {kSides, KI_PREDEFINED_ROUND_SIDES}, {kTop, KI_PREDEFINED_ROUND_TOP}}, 2},
    {{{kSides, KI_PREDEFINED_CORNER_SPHERE}}, 1},
};
// The hiding bits by part name, in the order the flags are applied.
constexpr struct {
  KtNat32 bit;
  const char *name;
} kHiding[] = {{KV_SN_SCENERY_HIDE_BASE, kBase}, {KV_SN_SCENERY_HIDE_SIDES, kSides}, {KV_SN_SCENERY_HIDE_TOP, kTop}};

KtStatus set_arg(KtEntity e, KtSceneryData *t, KtNat32 index, KtData cell) noexcept {
  return kv_sn_shader_entity_set_attrib(e, t->descriptor, index, KI_SHADER_ARG_QUERY_VALUE, 0, &cell);
}

void drop_primitives(KtSceneryData *t) noexcept {
  if (t->primitives) KiPrimitiveReferenceDestroy(t->primitives, 0);
  if (t->transform) KiTransformDestroy(t->transform);
  t->primitives = nullptr;
  t->transform = nullptr;
}

// The shown parts' primitives as a new list; false when a part's primitive
// could not be read (nothing is then made).
bool gather(KtSceneryData *t, KtPrimRef *out) noexcept {
  *out = nullptr;
  KtEntityRef parts = nullptr;
  if (kv_sn_dir_expand(t->directory, reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES), kExpandFlags, &parts) < 0)
    return false;
  bool ok = true;
  for (KtEntityRef r = parts; r && ok; r = r->next) {
    // The parts are primitive entities (the directory's mask): their
    // records answer what their variables would, without the lookups.
    void *data = nullptr;
    auto *part = kv_sn_entity_is_type(r->entity, KI_ENTITY_TYPE_PRIMITIVE) &&
                         kv_sn_entity_get_data(r->entity, &data) == KI_STATUS_OK
                     ? static_cast<KvSnPrimData *>(data)
                     : nullptr;
    if (!part) {
      ok = false;
      break;
    }
    KtPrim p = part->entity_primitive ? part->entity_primitive : kv_sn_prim_entity_primitive(r->entity, part);
    if (!p || (part->prim_flags & kPartHidden)) continue;
    const KtNat32 entity_flags = part->prim_flags;
    const KtNat32 f = KiPrimitiveGetFlags(p), marked = (entity_flags & kPartOwnFlags) ? f & ~kPrimScenery : f | kPrimScenery;
    if (marked != f) KiPrimitiveSetFlags(p, marked);
    const KtInt32 casts = (t->flags & KV_SN_SCENERY_CAST_SHADOWS) ? 1 : 0;
    if (KiPrimitiveGetShadowCast(p) != casts) KiPrimitiveSetShadowCast(p, casts);
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    if (!node) ok = false;
    else *out = *out ? KiPrimitiveReferenceAppend(*out, node) : node;
  }
  if (parts) kv_sn_entity_ref_destroy(parts);
  if (!ok && *out) {
    KiPrimitiveReferenceDestroy(*out, 0);
    *out = nullptr;
  }
  return ok;
}

// The orientation's transform followed by the user transform, or null.
KtTransform wanted_transform(KtSceneryData *t) noexcept {
  KtTransform m = kv_sn_orient_get_transform(&t->orientation, nullptr, nullptr);
  if (m && t->user_transform && KI_FAILED(KiTransformConcatenate(m, t->user_transform))) {
    KiTransformDestroy(m);
    return nullptr;
  }
  return m;
}

// The transform into the record; true when it differs from the one kept.
bool renew_transform(KtSceneryData *t) noexcept {
  KtTransform m = wanted_transform(t);
  if (!m) return false;
  if (!t->transform) {
    t->transform = m;
    return true;
  }
  KtTransform back = KiTransformCopy(t->transform);
  bool differs = true;
  if (back && !KI_FAILED(KiTransformInvert(back)) && !KI_FAILED(KiTransformConcatenate(back, m)))
    differs = KiTransformGetType(back) != 0;
  if (back) KiTransformDestroy(back);
  if (!differs) {
    KiTransformDestroy(m);
    return false;
  }
  kv_sn_primitive_list_invalidate(t->primitives, kTransformChanged);
  KiTransformDestroy(t->transform);
  t->transform = m;
  return true;
}

}  // namespace

void kv_sn_scenery_mirror(KtSceneryData *t) noexcept {
  KtNat16 &o = t->orientation.flags;
  o = KtNat16(o & ~(KV_SN_ORIENT_LIFT | KV_SN_ORIENT_NO_FIT));
  if (t->flags & KV_SN_SCENERY_FIX_BASE) o |= KV_SN_ORIENT_LIFT;
  if (t->flags & KV_SN_SCENERY_FIXED_IN_WORLD) o |= KV_SN_ORIENT_NO_FIT;
}

KtStatus sn_scenery_set_type(KtEntity e, KtSceneryData *t, KtNat32 kind) noexcept {
  if (!t || !t->directory) return KI_STATUS_BAD_ARGUMENT;
  if (kind >= KV_SN_SCENERY_KINDS) return KI_STATUS_BAD_ARGUMENT;  // before anything changes
  KtStatus s = kv_sn_dir_clean(t->directory, kCleanAll);
  if (KI_FAILED(s)) return s;
  // Kind 0 takes any part: the parts go in before the kind is stored.
  t->flags &= ~KV_SN_SCENERY_KIND;
  t->orientation.scale_mode = kKinds[kind].axis_mode;
  for (const Part &p : kKinds[kind].parts) {
    if (!p.name) break;
    KtEntity part = kv_sn_primitive_create(p.name, KI_PRIMITIVE_ENTITY_PREDEFINED, reinterpret_cast<void *>(uintptr_t{p.shape}));
    if (!part) {
      s |= KI_STATUS_NO_MEMORY;
      continue;
    }
    const KtStatus placed = kv_sn_entity_exchange(part, e, nullptr, kIntoScenery);
    if (KI_FAILED(placed)) {
      kv_sn_entity_destroy(part, KV_SN_DESTROY_DISCARD);
      s |= placed;
    }
  }
  t->flags |= kind | KV_SN_SCENERY_REBUILD_LIST;
  return s;
}

KtStatus kv_sn_scenery_set_flags(KtSceneryData *t, KtNat32 value) noexcept {
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 old = t->flags;
  t->flags = (old & ~KV_SN_SCENERY_USER_BITS) | (value & KV_SN_SCENERY_USER_BITS);
  const KtNat32 changed = old ^ t->flags;
  KtStatus s = KI_STATUS_OK;
  if (changed & (KV_SN_SCENERY_HIDE_BASE | KV_SN_SCENERY_HIDE_SIDES | KV_SN_SCENERY_HIDE_TOP)) {
    KtEntityRef parts = nullptr;
    if (kv_sn_dir_expand(t->directory, reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES), kExpandFlags, &parts) < 0)
      return KI_STATUS_BAD_ARGUMENT;
    for (const auto &h : kHiding) {
      if (!(changed & h.bit)) continue;
      for (KtEntityRef r = parts; r; r = r->next) {
        char name[KI_SESMAN_NAME_BUFFER];
        if (kv_sn_entity_get_name(r->entity, name, sizeof name) != KI_STATUS_OK || std::strcmp(name, h.name) != 0)
          continue;
        KtData op = kv_cell_word(KI_TYPE_BITFIELD,
                                 ((t->flags & h.bit) ? KI_ENTITY_ADD_FLAGS : KI_ENTITY_REMOVE_FLAGS) | kPartHidden);
        s |= kv_sn_entity_set_variable(r->entity, KI_PRIMITIVE_VAR_FLAGS, &op);
        break;
      }
    }
    if (parts) kv_sn_entity_ref_destroy(parts);
  }
  if (changed & (KV_SN_SCENERY_FIX_BASE | KV_SN_SCENERY_FIXED_IN_WORLD)) {
    kv_sn_scenery_mirror(t);
    t->flags |= KV_SN_SCENERY_REBUILD_TRANSFORM;
  }
  return s;
}

KtStatus sn_scenery_update_shader_desc(KtEntity e, KtSceneryData *t, KtNat32 only) noexcept {
  if (!t || kv_sn_shader_desc_get_index(t->descriptor) != KI_SHADER_INDEX_SCENERY) return KI_STATUS_OK;
  const KvSnOrientation &o = t->orientation;
  const struct {
    KtNat32 index;
    KtData value;
  } entries[] = {
      {KI_SHADER_INDEX_SCENERY_ORIENTATION, kv_cell_enum(o.alignment)},
      {KI_SHADER_INDEX_SCENERY_SCALE_TYPE, kv_cell_enum(o.scale_mode)},
      {KI_SHADER_INDEX_SCENERY_SCALE, kv_sn_scenery_triple(o.user_scale)},
      {KI_SHADER_INDEX_SCENERY_ROTATION, kv_sn_scenery_triple(o.user_rotation)},
      {KI_SHADER_INDEX_SCENERY_OFFSET, kv_sn_scenery_triple(o.user_offset)},
      {KI_SHADER_INDEX_SCENERY_FIX_BASE, kv_cell_boolean((t->flags & KV_SN_SCENERY_FIX_BASE) != 0)},
      {KI_SHADER_INDEX_SCENERY_FIXED_IN_WORLD, kv_cell_boolean((t->flags & KV_SN_SCENERY_FIXED_IN_WORLD) != 0)},
      {KI_SHADER_INDEX_SCENERY_CAST_SHADOWS, kv_cell_boolean((t->flags & KV_SN_SCENERY_CAST_SHADOWS) != 0)},
      {KI_SHADER_INDEX_SCENERY_TYPE, kv_cell_enum(t->flags & KV_SN_SCENERY_KIND)},
  };
  KtStatus s = KI_STATUS_OK;
  for (const auto &a : entries)
    if (!only || only == a.index) s |= set_arg(e, t, a.index, a.value);
  return s;
}

KtStatus kv_sn_scenery_get_primitives(KtSceneryData *t, KtPrimRef *out) noexcept {
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  const bool rebuild = t->flags & (KV_SN_SCENERY_REBUILD_LIST | KV_SN_SCENERY_REBUILD_TRANSFORM);
  if (t->primitives && (t->flags & KV_SN_SCENERY_REBUILD_LIST)) {
    drop_primitives(t);
  } else if (t->primitives && (t->flags & KV_SN_SCENERY_REBUILD_TRANSFORM)) {
    kv_sn_primitive_list_invalidate(t->primitives, kTransformChanged);
    if (t->transform) KiTransformDestroy(t->transform);
    t->transform = nullptr;
  }
  t->flags &= ~(KV_SN_SCENERY_REBUILD_LIST | KV_SN_SCENERY_REBUILD_TRANSFORM);
  KtPrimRef fresh = nullptr;
  bool list_changed;
  if (!gather(t, &fresh)) {
    list_changed = true;  // what is kept stays in place
  } else if (t->primitives && kv_sn_prim_lists_are_equal(t->primitives, fresh)) {
    if (fresh) KiPrimitiveReferenceDestroy(fresh, 0);
    list_changed = false;
  } else {
    list_changed = t->primitives || fresh;
    if (t->primitives) KiPrimitiveReferenceDestroy(t->primitives, 0);
    t->primitives = fresh;
  }
  if (rebuild || list_changed) {
    if (KtSceneState *state = kv_sn_scene_state()) t->stamp = ++state->stamp;
  }
  if (!t->primitives) return KI_STATUS_OK;
  // A kept transform means nothing asked for a new one: every change of the
  // orientation or the user transform sets the rebuild flag, which drops it.
  const bool transform_changed = !t->transform && renew_transform(t);
  if ((transform_changed || list_changed) && t->transform) {
    KtPrimRef r = t->primitives;  // the list is a ring
    do {
      KiPrimitiveSetTransform(r->primitive, t->transform);
      r = r->next;
    } while (r != t->primitives);
  }
  *out = KiPrimitiveReferenceCopy(t->primitives, 0);
  return KI_STATUS_OK;
}

KvSnOrientation *kv_sn_scenery_get_orientation(void *data) noexcept {
  return data ? &static_cast<KtSceneryData *>(data)->orientation : nullptr;
}
