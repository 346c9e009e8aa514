/*
** The scenery entity type's behaviour: type data, the class callbacks, its
** variables and its icon. The parts and the primitive list are in
** scenery_parts.cpp, the archive and stream forms in scenery_io.cpp. The
** scenery shares the scene module's slot and steps.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/scene/scenery.h"

#include <cmath>
#include <cstdarg>

#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/interfaces.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_module.h"
#include "ki/transform_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader_table_indices.h"
#include "ki/shader.h"
#include "ki/transform.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/fgbg/fgbg.h"
#include "sesman/types/scene/scene_private.h"
#include "sesman/types/scene/scenery_private.h"
#include "sesman/types/type_archive.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_SCENERY;
// The type number goes into the type field of an entity id. ORing a low word onto it gives an id
// that belongs to this type, which is how the variable and action ids below are built.
constexpr KtNat32 kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kCapability = 109;  // the scenery's interface capability
constexpr KtNat32 kPrimitivesVar = kOwn | 0x0003u, kStampVar = kOwn | 0x0004u, kKindVar = kOwn | 0x8002u,
                  kAxisMode1Var = kOwn | 0x800Au, kAxisMode2Var = kOwn | 0x800Bu, kScaleVar = kOwn | 0x800Cu,
                  kRotationVar = kOwn | 0x800Du, kOffsetVar = kOwn | 0x800Eu, kBoundsVar = kOwn | 0x8014u,
                  kUserTransformVar = kOwn | 0x8015u, kFlagsVar = kOwn | 0xC001u;
constexpr KtNat32 kMakeImageOwn = kOwn | 0x8001u;
constexpr KtNat32 kIntoScene = 0x40030000u;
// Bits 12 to 15 of the scenery's flags. The update takes these four from the shader and leaves the
// others as the scenery has them.
constexpr KtNat32 kShaderFlagBits = 0xF000u;  // what "kisceneryflags" decides

// Low words of ids in this type's own range, paired with the session-wide variable that answers
// them. The rows of the variable table are keyed by the right-hand ids.
constexpr KvSnSharedId kSharedIds[] = {
    {0x001Eu, KI_ENTITY_VAR_WORKING_SHADER},
    {0x001Fu, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x0021u, KI_ENTITY_VAR_CAPABILITY},
    {0x8020u, KI_ENTITY_VAR_SHADER_STATE},
};

KtSceneryData *of(void *data) noexcept { return static_cast<KtSceneryData *>(data); }
// The result points into the type data, so an image or state written through it lands in the
// scenery itself. It must not outlive t.
KvSnIcon icon_of(KtSceneryData *t) noexcept { return {&t->image, &t->image_state, sn_scenery_create_image}; }
KtEntityClassRecord *scenery_class() noexcept { return kv_sn_entity_type_get_class(kType); }

bool is_part(KtEntity e) noexcept { return kv_sn_entity_get_type(e, nullptr) == KI_ENTITY_TYPE_PRIMITIVE; }

// Builds the new type data step by step and sets *out only when nothing essential failed. The
// working shader, the primitive list and the built transform are not copied.
KtStatus sn_scenery_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtSceneryData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  if (t->descriptor) {
    const KtStatus s = kv_sn_shader_desc_copy(t->descriptor, flags, &d);
    if (KI_FAILED(s)) return s;
  }
  // Takes the copied descriptor over on success. An original without one passes null here, so its
  // copy asks for the default "scenery" shader.
  KtSceneryData *copy = sn_scenery_create(d);
  if (!copy) {
    // A failed create leaves a given descriptor with its caller, so it has to be released here.
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  copy->image_state = t->image_state;
  // Both rebuild marks are dropped because they describe the original's derived data. The list
  // mark is set again below once the copy has children to build a list from.
  copy->flags = t->flags & ~(KV_SN_SCENERY_REBUILD_LIST | KV_SN_SCENERY_REBUILD_TRANSFORM);
  copy->orientation = t->orientation;
  copy->orientation.unknown = nullptr;  // the kept elements stay with the original
  if (t->directory) {
    const KtStatus s = kv_sn_dir_copy(t->directory, flags, &copy->directory);
    if (KI_FAILED(s)) {
      // Cleared first so that the destroy below does not touch a directory whose copy failed. That
      // destroy also releases the descriptor the copy has taken over.
      copy->directory = nullptr;
      sn_scenery_destroy(nullptr, copy, KV_SN_DESTROY_DISCARD);
      return s;
    }
    copy->flags |= KV_SN_SCENERY_REBUILD_LIST;
  }
  // The icon is a convenience: when it cannot be duplicated the copy still succeeds, only without
  // an image.
  if (t->image && KI_FAILED(KiImageDup(t->image, &copy->image))) copy->image = nullptr;
  *out = copy;
  return KI_STATUS_OK;
}

// Only primitive entities go in; an insertion is asked of kind 0 only,
// whose parts are the user's own.
KtStatus sn_scenery_exchange(KtEntity e, void *data, KtEntity child, KtEntity neighbour, KtNat32 mode) noexcept {
  KtSceneryData *t = of(data);
  if (!t || !t->directory || !child) return KI_ENTITY_EXCHANGE_REFUSED;
  // A probe only answers whether the exchange would be taken and changes nothing. Removal needs
  // the child to be in the directory, an asked insertion needs kind 0, and a reorder needs only a
  // primitive. Any other probe is refused.
  if (mode & KI_ENTITY_EXCHANGE_PROBE) {
    if (!is_part(child)) return KI_ENTITY_EXCHANGE_REFUSED;
    if (mode & KI_ENTITY_EXCHANGE_REMOVE)
      return kv_sn_dir_is_child(t->directory, child) ? KI_ENTITY_EXCHANGE_DONE : KI_ENTITY_EXCHANGE_REFUSED;
    if (mode & KI_ENTITY_EXCHANGE_ADD_ASKED)
      return (t->flags & KV_SN_SCENERY_KIND) ? KI_ENTITY_EXCHANGE_REFUSED : KI_ENTITY_EXCHANGE_DONE;
    return (mode & KI_ENTITY_EXCHANGE_REORDER) ? KI_ENTITY_EXCHANGE_DONE : KI_ENTITY_EXCHANGE_REFUSED;
  }
  // The real exchange does not test the kind, so a part can still be put into a scenery of another
  // kind when no probe comes first. A removal skips the type test as well and is left to the
  // directory.
  if (!(mode & KI_ENTITY_EXCHANGE_REMOVE) && !is_part(child)) return KI_ENTITY_EXCHANGE_REFUSED;
  const KtStatus s = kv_sn_dir_exchange(e, t->directory, child, neighbour, mode);
  // The primitive list is built from the children, so it is stale once one came, went or moved. A
  // refused exchange leaves it valid.
  if (s == KI_ENTITY_EXCHANGE_DONE) t->flags |= KV_SN_SCENERY_REBUILD_LIST;
  return s;
}

KtInt32 sn_scenery_expand(KtEntity, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  KtSceneryData *t = of(data);
  // Without type data or a directory there are no children, and the count is 0.
  return t && t->directory ? kv_sn_dir_expand(t->directory, reinterpret_cast<const _KtMask *>(uintptr_t{mask}),
                                              flags, list)
                           : 0;
}

// Whether two records place the parts alike (their flags aside, which the
// scenery's own bits decide).
bool same_placement(const KvSnOrientation &a, const KvSnOrientation &b) noexcept {
  for (int i = 0; i < 3; ++i)
    if (a.user_scale[i] != b.user_scale[i] || a.user_rotation[i] != b.user_rotation[i] ||
        a.user_offset[i] != b.user_offset[i])
      return false;
  return a.alignment == b.alignment && a.scale_mode == b.scale_mode;
}

// What the shader cannot publish stays the scenery's: fixed bounds and
// axes, and the unknown sub-elements a read kept.
void keep_fixed(KvSnOrientation &r, const KvSnOrientation &before) noexcept {
  constexpr KtNat16 kFixed = KV_SN_ORIENT_FIXED_BOUNDS | KV_SN_ORIENT_FIXED_AXES;
  for (int i = 0; i < 3; ++i) {
    r.size[i] = before.size[i], r.offset[i] = before.offset[i];
    r.u[i] = before.u[i], r.v[i] = before.v[i], r.w[i] = before.w[i];
  }
  // Only the two fixed bits come from the old record; the other bits are the published ones. With
  // both set before and neither published, both stay set.
  r.flags = KtNat16((r.flags & ~kFixed) | (before.flags & kFixed));
  r.unknown = before.unknown;
}

// Brings the working shader up to date and takes what it published: the
// kind (its parts renewed when it changed), the orientation and the
// shader-decided flag bits. A failed update or reset is the answer and
// changes nothing.
KtStatus sn_scenery_update(KtEntity e, void *data, KtInt32, KtNat32 *state) noexcept {
  KtSceneryData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // A copy's shader still names nothing (or the original): it names this entity.
  if (t->descriptor) kv_sn_shader_desc_set_entity(t->descriptor, e);
  // Any status other than OK ends the update, not just a failure, and is passed on as it came.
  // Nothing of the scenery's kind, orientation or flags has been changed by then.
  KtStatus s = kv_sn_shader_desc_update(t->descriptor, &t->working, state);
  if (s != KI_STATUS_OK) return s;
  if ((s = KiShaderReset(t->working)) != KI_STATUS_OK) return s;
  KtData kind{}, orientation{}, flags{};
  // These start at 0, so an argument the shader does not publish leaves the scenery's own value
  // alone.
  KtBoolean has_kind = 0, has_orientation = 0, has_flags = 0;
  KiShaderGetPredefinedArg(t->working, "kiscenerytype", &kind, &has_kind);
  KiShaderGetPredefinedArg(t->working, "kisceneryorientation", &orientation, &has_orientation);
  KiShaderGetPredefinedArg(t->working, "kisceneryflags", &flags, &has_flags);
  const auto *published = has_orientation ? static_cast<const KvSnOrientation *>(orientation.value.ptr) : nullptr;
  // Both modes are noted before the published orientation overwrites the scenery's. Afterwards it
  // could no longer be told whether the shader asked for a new mode or just repeated the old one.
  const KtNat32 own_mode = t->orientation.scale_mode;
  const KtNat32 shader_mode = published ? published->scale_mode : own_mode;
  if (published) {
    // A plain copy of the old record, needed for putting back the fixed parts and for telling
    // whether the placement moved. An unchanged placement spares the transform a rebuild.
    const KvSnOrientation before = t->orientation;
    if (KI_FAILED(s = kv_sn_orient_copy(&t->orientation, published))) return s;
    keep_fixed(t->orientation, before);
    if (!same_placement(before, t->orientation)) t->flags |= KV_SN_SCENERY_REBUILD_TRANSFORM;
  }
  if (has_kind && kind.value.n32 != (t->flags & KV_SN_SCENERY_KIND)) {
    if (KI_FAILED(s = sn_scenery_set_type(e, t, kind.value.n32))) return s;
    // Changing the kind may set a scale mode of its own. Say it left 2. If the scenery and the
    // shader both had 1, the shader asked for nothing new, so 2 stands and is written to the
    // descriptor. If the scenery had 1 and the shader 3, the shader's request wins and the mode
    // becomes 3.
    if (own_mode == shader_mode) {
      if (t->orientation.scale_mode != shader_mode) {
        // Without this write the shader would go on publishing the old mode, and the next update
        // would copy it over the new one.
        KtData mode = kv_cell_enum(t->orientation.scale_mode);
        s = kv_sn_shader_entity_set_attrib(e, t->descriptor, KI_SHADER_INDEX_SCENERY_SCALE_TYPE,
                                           KI_SHADER_ARG_QUERY_VALUE, 0, &mode);
        if (KI_FAILED(s)) return s;
      }
    } else {
      t->orientation.scale_mode = shader_mode;
    }
  }
  if (has_flags) {
    // The XOR finds the differing bits and the mask keeps the shader's four. With flags 0x5000 and
    // a published 0x3001, changed is 0x6000 and the flags become 0x3000; the published low bit is
    // ignored.
    const KtNat32 changed = (t->flags ^ flags.value.n32) & kShaderFlagBits;
    t->flags ^= changed;
    if (changed & (KV_SN_SCENERY_FIX_BASE | KV_SN_SCENERY_FIXED_IN_WORLD)) t->flags |= KV_SN_SCENERY_REBUILD_TRANSFORM;
  }
  // Runs last, when the kind, the orientation and the flags have all been settled.
  kv_sn_scenery_mirror(t);
  return KI_STATUS_OK;
}

KtNat32 shared_id(KtNat32 variable) noexcept { return kv_sn_type_shared_id(variable, kType, kSharedIds, true); }

using Data = KtSceneryData;

// The words the shader descriptor holds answer only while there is one.
KtStatus described(const Data *t, KtNat32) noexcept {
  // Guards the rows below that would otherwise ask a null descriptor for its class, index or
  // state.
  return t->descriptor ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}
KtStatus read_image(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_scene_icon_get(e, icon_of(t), variable, value);
}
// The value is written only once the list has been had, so a failure leaves the caller's value as
// it was.
KtStatus read_primitives(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  KtPrimRef list = nullptr;
  const KtStatus s = kv_sn_scenery_get_primitives(t, &list);
  if (KI_FAILED(s)) return s;
  *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, list);
  return KI_STATUS_OK;
}
// Only a fitted scenery has bounds of its own to tell.
KtStatus read_bounds(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  if (!(t->orientation.flags & KV_SN_ORIENT_FIXED_BOUNDS)) return KI_STATUS_BAD_ARGUMENT;
  // The bounds are worked out in a local cell, so a failed computation leaves the caller's value
  // untouched.
  KtData cell = kv_cell(KI_TYPE_BOUNDS);
  const KtStatus s = kv_sn_orient_get_bounds(&t->orientation, e, cell.value.f);
  return KI_FAILED(s) ? s : kv_sn_type_answer(variable, value, cell);
}

// Finite bounds with no minimum above its maximum.
bool is_box(const KtFloat *b) noexcept {
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(b[2 * i]) || !std::isfinite(b[2 * i + 1]) || b[2 * i] > b[2 * i + 1]) return false;
  return true;
}

// What follows every orientation write: the transform is rebuilt and the
// one argument it changed (0: all of them) goes to the descriptor.
template <KtNat32 Pushed>
KtStatus oriented(KtEntity e, Data *t, KtStatus s) noexcept {
  if (KI_FAILED(s)) return s;
  t->flags |= KV_SN_SCENERY_REBUILD_TRANSFORM;
  return sn_scenery_update_shader_desc(e, t, Pushed);
}
KtStatus write_image(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  kv_sn_scene_icon_set(icon_of(t), static_cast<KtImage *>(value->value.ptr));
  return sn_scenery_update_shader_desc(e, t);
}
KtStatus write_kind(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // Writing the current kind does nothing, which keeps the existing parts from being renewed for
  // no reason.
  if (value->value.n32 == (t->flags & KV_SN_SCENERY_KIND)) return KI_STATUS_OK;
  const KtStatus s = sn_scenery_set_type(e, t, value->value.n32);
  return KI_FAILED(s) ? s : sn_scenery_update_shader_desc(e, t, 0);
}
KtStatus write_flags(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  const KtStatus s = kv_sn_scenery_set_flags(t, value->value.n32);
  return KI_FAILED(s) ? s : sn_scenery_update_shader_desc(e, t, 0);
}
// One body serves both mode words: Word picks the field and Pushed the shader argument that
// mirrors it. The two must be paired rightly in the table, or the shader's next published
// orientation brings back the old value.
template <KtNat32 KvSnOrientation::*Word, KtNat32 Pushed>
KtStatus write_mode(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  t->orientation.*Word = value->value.n32;
  return oriented<Pushed>(e, t, KI_STATUS_OK);
}
template <KtFloat (KvSnOrientation::*Triple)[3], KtNat16 SetFlag, KtNat32 Pushed>
KtStatus write_triple(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  KvSnOrientation &o = t->orientation;
  // The variable carries doubles while the orientation keeps floats, so a value read back may be
  // rounded.
  for (int i = 0; i < 3; ++i) (o.*Triple)[i] = static_cast<KtFloat>(value->value.d[i]);
  // Marks this triple as given by the user. Each row passes its own bit, so setting the scale does
  // not mark the rotation or the offset.
  o.flags |= SetFlag;
  return oriented<Pushed>(e, t, KI_STATUS_OK);
}
// Bounds to fit to, or a false boolean that ends the fit.
KtStatus write_bounds(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  // A null value is not an unfit: it goes to the type check below as if bounds had been meant.
  const bool unfit = value && value->type == KI_TYPE_BOOLEAN;
  KtStatus s = kv_sn_type_check_value(variable, value, unfit ? KtNat32(KI_TYPE_BOOLEAN) : KtNat32(KI_TYPE_BOUNDS));
  if (KI_FAILED(s)) return s;
  KvSnOrientation &o = t->orientation;
  if (!unfit) {
    if (!is_box(value->value.f)) return KI_STATUS_BAD_ARGUMENT;  // nothing to fit to
    s = kv_sn_orient_fix(&o, value->value.f, 0, e);
  } else {
    if (value->value.boolean) return KI_STATUS_BAD_ARGUMENT;  // a fit needs its bounds
    // Only the mark is cleared; the fitted numbers stay in the record. The bounds variable then
    // refuses to be read until the next fit.
    o.flags = KtNat16(o.flags & ~KV_SN_ORIENT_FIXED_BOUNDS);
  }
  // A failed fit comes through here too and is returned without a rebuild or a push.
  return oriented<0>(e, t, s);
}
KtStatus write_user_transform(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  auto given = static_cast<KtTransform>(value->value.ptr);
  // The copy is made before the old transform is destroyed. A failed copy thus leaves the old one
  // in place, and the pointer this variable hands out can be written back to it. A null value
  // clears the transform.
  KtTransform copy = given ? KiTransformCopy(given) : nullptr;
  if (given && !copy) return KI_STATUS_NO_MEMORY;
  if (t->user_transform) KiTransformDestroy(t->user_transform);
  t->user_transform = copy;
  return oriented<0>(e, t, KI_STATUS_OK);
}

using O = KvSnOrientation;
// One row for each variable, with its type, its reader and, where it can be set, its writer. The
// primitive list, the stamp and the words of the shader descriptor have no writer. The bounds row
// accepts any type because a boolean is also meaningful there, so its functions check the type
// themselves.
constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(KI_ENTITY_VAR_WORKING_SHADER, KI_TYPE_SHADER,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_SHADER, t->working); }>),
    kv_var_served(kv_var<Data>(KI_ENTITY_VAR_CLASS_DEFINED, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                                 return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(t->descriptor));
                               }>),
                  described),
    kv_var_served(kv_var<Data>(KI_ENTITY_VAR_CAPABILITY, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *) noexcept {
                                 return kv_cell_word(KI_TYPE_BITFIELD, kCapability);
                               }>),
                  described),
    kv_var_served(kv_var<Data>(KI_ENTITY_VAR_SHADER_INDEX, KI_TYPE_NAT32, kv_sn_read<Data, [](const Data *t) noexcept {
                                 return kv_cell_nat32(kv_sn_shader_desc_get_index(t->descriptor));
                               }>),
                  described),
    kv_var_served(kv_var<Data>(KI_ENTITY_VAR_SHADER_STATE, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                                 return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(t->descriptor));
                               }>),
                  described),
    kv_var<Data>(KI_ENTITY_VAR_IMAGE, KI_TYPE_GENERIC_PTR, read_image, write_image),
    kv_var<Data>(kPrimitivesVar, KI_TYPE_GENERIC_PTR, read_primitives),
    kv_var<Data>(kStampVar, KI_TYPE_NAT32,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_nat32(t->stamp); }>),
    kv_var<Data>(kKindVar, KI_TYPE_ENUM,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_enum(t->flags & KV_SN_SCENERY_KIND); }>,
                 write_kind),
    kv_var<Data>(kAxisMode1Var, KI_TYPE_ENUM,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_enum(t->orientation.alignment); }>,
                 write_mode<&O::alignment, KI_SHADER_INDEX_SCENERY_ORIENTATION>),
    kv_var<Data>(kAxisMode2Var, KI_TYPE_ENUM,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_enum(t->orientation.scale_mode); }>,
                 write_mode<&O::scale_mode, KI_SHADER_INDEX_SCENERY_SCALE_TYPE>),
    kv_var<Data>(kScaleVar, KI_TYPE_DOUBLE_VECTOR, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_sn_scenery_triple(t->orientation.user_scale);
                 }>,
                 write_triple<&O::user_scale, KV_SN_ORIENT_SCALE_SET, KI_SHADER_INDEX_SCENERY_SCALE>),
    kv_var<Data>(kRotationVar, KI_TYPE_DOUBLE_VECTOR, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_sn_scenery_triple(t->orientation.user_rotation);
                 }>,
                 write_triple<&O::user_rotation, KV_SN_ORIENT_ROTATION_SET, KI_SHADER_INDEX_SCENERY_ROTATION>),
    kv_var<Data>(kOffsetVar, KI_TYPE_DOUBLE_VECTOR, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_sn_scenery_triple(t->orientation.user_offset);
                 }>,
                 write_triple<&O::user_offset, KV_SN_ORIENT_OFFSET_SET, KI_SHADER_INDEX_SCENERY_OFFSET>),
    kv_var_any_type(kv_var<Data>(kBoundsVar, KI_TYPE_BOUNDS, read_bounds, write_bounds)),
    kv_var<Data>(kUserTransformVar, KI_TYPE_GENERIC_PTR, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->user_transform);
                 }>,
                 write_user_transform),
    kv_var<Data>(kFlagsVar, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, t->flags & KV_SN_SCENERY_USER_BITS);
                 }>,
                 write_flags),
};
// Reading, writing and the list of ids in the type's module record all come from this one table,
// so a new variable needs only a new row.
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id);

KtStatus sn_scenery_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  // Without type data no variable is served, which is a different answer from a bad argument.
  return data ? kv_variable_get(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_scenery_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_set(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_scenery_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  KtSceneryData *t = of(data);
  // The icon record lives only for the length of this call. Without type data both it and the
  // descriptor are passed as null.
  const KvSnIcon icon = t ? icon_of(t) : KvSnIcon{};
  return kv_sn_scene_action(e, t ? &icon : nullptr, t ? t->descriptor : nullptr, kMakeImageOwn, action, args);
}

KtStatus sn_scenery_debug(void *data, KtNat32 flags) noexcept {
  KtSceneryData *t = of(data);
  if (!t) return KI_STATUS_OK;
  kv_sn_session_output_message(nullptr, "Prims: %p\n", static_cast<void *>(t->primitives));
  return kv_sn_dir_debug(t->directory, kv_sn_type_child_print_flags(flags));
}

KtStatus sn_scenery_kva_destructor(_KtKVAObject *record) noexcept {
  // Content read from an archive is released by the same steps as that of a live entity.
  return kv_sn_type_kva_destructor<KI_TAG_SESMAN_SCENERY_ENTITY, sn_scenery_destroy>(record);
}
KtStatus sn_scenery_kva_handle_unknown(_KtKVAObject *record, KtInt32 store, void **list) noexcept {
  return kv_sn_type_kva_unknown<KtSceneryData>(record, store, list);
}

// The class gets a mask of its own; each new scenery's directory is given another.
void *class_data() noexcept { return kv_sn_scenery_part_mask(); }

// The "Orientation" element is read inside "SceneryEntity", its other
// children beside it.
KtStatus scenery_start(KvSnTypeSlot *, KtEntityClassRecord *) noexcept {
  KtStatus s = KI_STATUS_OK;
  // All four assignments are tried even if one fails, and their statuses are ORed, so a failure of
  // any shows in the result.
  for (KtNat32 child : {KtNat32(KI_TAG_IMAGE), KtNat32(KI_TAG_TRANSFORM), KtNat32(KI_TAG_SESMAN_DIRECTORY),
                        KtNat32(KI_TAG_SESMAN_ORIENTATION)})
    s |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_SCENERY_ENTITY, child);
  return s;
}

// The attribute table keeps the addresses of these two, so they must be constants that last as
// long as the program.
constexpr KtData kNoFlags = {KI_TYPE_BITFIELD, 0, {}}, kNoUserImage = {KI_TYPE_BOOLEAN, 0, {}};
constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = KV_SN_SCENERY_ATTR_FLAGS, .name = "scenery_flags", .data_type = KI_TYPE_BITFIELD, .default_value = &kNoFlags},
    {.id = KV_SN_SCENERY_ATTR_USER_IMAGE, .name = "user_image", .data_type = KI_TYPE_BOOLEAN,
     .default_value = &kNoUserImage},
};

}  // namespace

_KtMask *kv_sn_scenery_part_mask() noexcept {
  const KtNat32 parts[] = {KI_ENTITY_TYPE_PRIMITIVE};
  _KtMask *mask = kv_sn_mask_operation(nullptr, KI_MASK_KEEP, 1, parts);
  // The outcome is taken from the mask module's status rather than from the pointer, and a failure
  // becomes null.
  return kv_sn_mask_status() == KI_STATUS_OK ? mask : nullptr;
}

// A scenery whose shader cannot be had still works, without a descriptor.
KtSceneryData *sn_scenery_create(KtShaderDescriptor *d) noexcept {
  // Remembers who owns the descriptor if the allocation fails: one made here is destroyed here, a
  // given one stays with the caller. On success the scenery owns it either way. No directory is
  // made; the creator or the copy adds it.
  const bool made = !d;
  if (made) d = kv_sn_scene_default_descriptor("scenery");
  auto *t = kv_sn_type_data_new<KtSceneryData>(scenery_class());
  if (!t) {
    if (made && d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  t->descriptor = d;
  kv_sn_orient_initialise(&t->orientation, 0, 0);
  t->image_state = KV_SN_SCENE_IMAGE_ON_DEMAND;
  return t;
}

// Every step runs and the block always goes back.
KtStatus sn_scenery_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtSceneryData *t = of(data);
  if (!t) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  // Unknown content first: entities kept in it ask their parent, this
  // scenery, for its children, which its directory answers.
  if (t->unknown) s |= kv_sn_entity_destroy_unknown_data(nullptr, t->unknown);
  t->unknown = nullptr;
  // The orientation keeps its own unknown elements apart from those of the scenery, so they need a
  // release of their own.
  if (t->orientation.unknown) s |= kv_sn_kva_unknown_elems_handle(&t->orientation.unknown, nullptr, 1);
  if (t->primitives) s |= KiPrimitiveReferenceDestroy(t->primitives, 0);
  if (t->transform) s |= KiTransformDestroy(t->transform);
  if (t->user_transform) s |= KiTransformDestroy(t->user_transform);
  // The directory is taken out of the record before it is destroyed. A child that calls back
  // during its removal then finds no directory: an exchange is refused and an expansion gives 0.
  KvSnDirectory *directory = t->directory;
  t->directory = nullptr;
  if (directory) s |= kv_sn_dir_destroy(directory, flags);
  // The unknown content is passed as null because it has already been released above; passing it
  // again would release it twice.
  s |= kv_sn_scene_release_shared(t->descriptor, t->working, t->image, nullptr, flags);
  *t = {};
  // The block has been zeroed by now, so it carries no stale pointers when it goes back.
  return s | kv_sn_type_data_free(scenery_class(), t);
}

// A scene around a copy of the scenery over a blue graduated background,
// rendered into the slot; the old image stays on failure.
KtStatus sn_scenery_create_image(KtEntity e, KtImage **slot) noexcept {
  if (!e || !slot) return KI_STATUS_BAD_ARGUMENT;
  KtEntity scene = kv_sn_scene_create("$Scenery icon scene", nullptr);
  if (!scene) return KI_STATUS_NO_MEMORY;
  // The background is optional. If its shader or entity cannot be had, or the scene refuses it,
  // the icon is rendered without it.
  if (KtShader graduated = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "graduated")) {
    const KtFloat blue[3] = {0, 0, 1};
    KiShaderSetColour(graduated, blue);
    KtEntity background = kv_sn_background_create("$Scenery icon background", graduated);
    // The shader belongs to the background entity once that exists; until then it has to be
    // destroyed here.
    if (!background) KiShaderDestroy(graduated);
    else if (KI_FAILED(kv_sn_entity_exchange(background, scene, nullptr, kIntoScene)))
      kv_sn_entity_destroy(background, KV_SN_DESTROY_DISCARD);
  }
  // A copy goes into the scene so that the entity itself stays where it is.
  KtEntity copy = kv_sn_entity_copy(e, nullptr, 1);
  void *copied = nullptr;
  // The copy's shader must name the copy, which is how the scene's shader finds it.
  if (copy && kv_sn_entity_get_data(copy, &copied) == KI_STATUS_OK && copied && of(copied)->descriptor)
    kv_sn_shader_desc_set_entity(of(copied)->descriptor, copy);
  // Once exchanged in, the copy belongs to the scene and goes with it. Before that it must be
  // destroyed separately. Either failure is answered as lack of memory, whatever the exchange
  // reported.
  if (!copy || KI_FAILED(kv_sn_entity_exchange(copy, scene, nullptr, kIntoScene))) {
    if (copy) kv_sn_entity_destroy(copy, KV_SN_DESTROY_DISCARD);
    kv_sn_entity_destroy(scene, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // The status is kept while the temporary scene is taken down with all it holds. The caller's
  // slot is not touched before this call.
  const KtStatus s = sn_scene_create_image(scene, slot);
  kv_sn_entity_destroy(scene, KV_SN_DESTROY_DISCARD);
  return s;
}

// Ties the functions above to the class. The archive's destructor and the entity's destroy
// callback both end in sn_scenery_destroy, so a new field of the type data needs its release only
// there.
const TypeModuleSpec kv_sn_scenery_type{
    .class_name = "scenery",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_SCENERY_ENTITY, .name = "SceneryEntity", .version = 0x07050000u,
                .read_push = sn_scenery_kva_pre_read, .read = sn_scenery_kva_read,
                .write = sn_scenery_kva_write,
                .destructor = sn_scenery_kva_destructor, .unknown = sn_scenery_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_SCENERIES,
    .data_size = sizeof(KtSceneryData),
    .callbacks = {.destroy = sn_scenery_destroy, .copy = sn_scenery_copy, .exchange = sn_scenery_exchange,
                  .expand = sn_scenery_expand, .set_var = sn_scenery_set_var, .get_var = sn_scenery_get_var,
                  .update = sn_scenery_update, .action = sn_scenery_action, .save = sn_scenery_save,
                  .restore = sn_scenery_restore, .debug = sn_scenery_debug},
    .class_data = class_data,
    .attributes = kAttributes,
    .start = scenery_start,
    .variables = KvVariableKeys<kVariables>::list};

KtEntity kv_sn_scenery_create(const char *name, KtNat32 kind) noexcept {
  KtEntityClassRecord *c = scenery_class();
  KtSceneryData *t = c ? sn_scenery_create(nullptr) : nullptr;
  if (!t) return nullptr;
  KtEntity e = kv_sn_type_entity_create(name, c, t);
  if (!e) return nullptr;
  // The shader names its entity, which is how a scene's shader publishes it.
  if (t->descriptor) kv_sn_shader_desc_set_entity(t->descriptor, e);
  // The directory must exist before the kind is set, because the exchange callback refuses parts
  // without one. From here on a failure destroys the entity, which releases the type data through
  // the class's destroy callback.
  if (!(t->directory = kv_sn_dir_create(0, kv_sn_scenery_part_mask()))) {
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  if (KI_FAILED(sn_scenery_set_type(e, t, kind))) {
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  // The scenery is returned whether or not its descriptor took the arguments.
  sn_scenery_update_shader_desc(e, t);
  return e;
}
