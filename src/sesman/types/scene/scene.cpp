/*
** The scene entity type: the interface shader "scene" held through a
** descriptor, the six entities its shader last published (read by the
** update from the "kiscene..." arguments), the scene flags that switch
** slots off, the scene's icon and the entities an archive read kept with
** it. Writes of the flags go back to the shader's "flags" argument; the
** slots go to its entity arguments only after a read of the older forms,
** which carry the entities beside the scene instead of in its shader.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/scene/scene.h"

#include <cstdarg>
#include <iterator>

#include "ki/entity_masks.h"
#include "ki/entity_variables.h"
#include "ki/interfaces.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "ki/view.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/scene/scene_private.h"
#include "sesman/types/type_archive.h"
#include "system/kit/cells.h"

namespace {

// Keeps a scene as a shader descriptor plus a record of what its shader last published. An update
// resets the working shader and copies the published entities and flags into the record, from
// which the passed-on variables are answered. Variable reads do not update first, so they show the
// state of the last update, whereas kv_sn_scene_get_entity runs one itself. Flag writes travel the
// other way, into the record and then the shader argument, because the next update reads them back
// from the shader. The icon is rendered from a copy of the scene in a temporary session view.
constexpr KtNat32 kType = KI_ENTITY_TYPE_SCENE;
constexpr KtNat32 kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kCapability = 108;  // the scene's interface capability
constexpr KtNat32 kFlagsVar = kOwn | 0xC001u;
constexpr KtNat32 kMakeImageOwn = kOwn | 0x8001u;
constexpr KtNat32 kDescriptorKnown = 1;  // class-data answer of a scene with a descriptor

// The six entity types a scene owns, in slot order.
constexpr KtNat32 kOwned[KV_SN_SCENE_KINDS] = {KI_ENTITY_TYPE_LIGHT_STUDIO, KI_ENTITY_TYPE_SCENERY,
                                               KI_ENTITY_TYPE_BACKGROUND,   KI_ENTITY_TYPE_FOREGROUND,
                                               KI_ENTITY_TYPE_ENVIRONMENT,  KI_ENTITY_TYPE_RADIOSITY_REF};

// The type's own numbers of the shared variables.
constexpr KvSnSharedId kSharedIds[] = {
    {0x000Bu, KI_ENTITY_VAR_WORKING_SHADER}, {0x000Du, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x000Fu, KI_ENTITY_VAR_CAPABILITY},     {0x800Cu, KI_ENTITY_VAR_SHADER_INDEX},
    {0x800Eu, KI_ENTITY_VAR_SHADER_STATE},
};

// What the scene passes on from one of its entities: the variable read,
// the slot it is read from and the flag that switches it off. The light
// studio's lists are built for the reader, who owns them even when the
// build fails, so its answer stands as it is, status and lists together;
// the other parts answer what they own, and a failed read is a null.
struct PassedOn {
  KtNat32 id, from, variable, off;
  bool as_answered;
};
// The two environment rows have different switches: 0x0007 is turned off by one flag and 0x0008 by
// another, so one can answer null while the other still asks the same entity.
constexpr PassedOn kPassedOn[] = {
    {kOwn | 0x0002u, KV_SN_SCENE_LIGHT_STUDIO, KI_LIGHT_STUDIO_VAR_LIGHT_LISTS, KV_SN_SCENE_NO_LIGHT_STUDIO, true},
    {kOwn | 0x0003u, KV_SN_SCENE_LIGHT_STUDIO, KI_LIGHT_STUDIO_VAR_LIGHT_GEOMETRY, KV_SN_SCENE_NO_LIGHT_STUDIO, true},
    {kOwn | 0x000Au, KV_SN_SCENE_LIGHT_STUDIO, KI_LIGHT_STUDIO_VAR_LIGHT_GROUPS, KV_SN_SCENE_NO_LIGHT_STUDIO, true},
    {kOwn | 0x0004u, KV_SN_SCENE_SCENERY, 0x900003u, KV_SN_SCENE_NO_SCENERY, false},
    {kOwn | 0x0005u, KV_SN_SCENE_BACKGROUND, 0x1300001u, KV_SN_SCENE_NO_BACKGROUND, false},
    {kOwn | 0x0006u, KV_SN_SCENE_FOREGROUND, 0x1200001u, KV_SN_SCENE_NO_FOREGROUND, false},
    {kOwn | 0x0007u, KV_SN_SCENE_ENVIRONMENT, 0xE0000Eu, KV_SN_SCENE_NO_ENVIRONMENT, false},
    {kOwn | 0x0008u, KV_SN_SCENE_ENVIRONMENT, 0xE0000Fu, KV_SN_SCENE_NO_ENVIRONMENT_2, false},
    {kOwn | 0x0009u, KV_SN_SCENE_RADIOSITY_REFINEMENT, KI_RADIOSITY_REF_VAR_REFINEMENT, KV_SN_SCENE_NO_REFINEMENT, false},
};
// The data type a passed-on variable answers when nothing is there.
KtNat32 empty_type(KtNat32 id) noexcept {
  // The low byte is enough because the ids come from the table above. For example 0x0005 answers
  // an empty shader cell and 0x0008 an empty generic pointer.
  switch (id & 0xFFu) {
    case 0x5: case 0x6: case 0x7: return KI_TYPE_SHADER;
    default: return KI_TYPE_GENERIC_PTR;
  }
}

KtSceneData *of(void *data) noexcept { return static_cast<KtSceneData *>(data); }
// Points into the record, so the icon helpers change the scene's image and state in place. The
// result must not outlive the record.
KvSnIcon icon_of(KtSceneData *t) noexcept { return {&t->image, &t->image_state, sn_scene_create_image}; }
KtEntityClassRecord *scene_class() noexcept { return kv_sn_entity_type_get_class(kType); }

// Without session variables icons are not rendered on demand.
bool on_demand() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->update_for_image;
}

}  // namespace

// ---- the per-kind table ----

const KvSnSceneSlot kv_sn_scene_slots[KV_SN_SCENE_KINDS] = {
    {"kiscenelightstudio", KV_SN_SCENE_NO_LIGHT_STUDIO, KI_SHADER_INDEX_SCENE_LIGHT_STUDIO, 4},
    {"kiscenescenery", KV_SN_SCENE_NO_SCENERY, KI_SHADER_INDEX_SCENE_SCENERY, 5},
    {"kiscenebackground", KV_SN_SCENE_NO_BACKGROUND, KI_SHADER_INDEX_SCENE_BACKGROUND, 1},
    {"kisceneforeground", KV_SN_SCENE_NO_FOREGROUND, KI_SHADER_INDEX_SCENE_FOREGROUND, 2},
    {"kisceneenvironment", KV_SN_SCENE_NO_ENVIRONMENT, KI_SHADER_INDEX_SCENE_ENVIRONMENT, 3},
    {"kisceneradiosityrefinement", KV_SN_SCENE_NO_REFINEMENT, KI_SHADER_INDEX_SCENE_RADIOSITY_REFINEMENT, 6},
};

// ---- type data ----

KtShaderDescriptor *kv_sn_scene_default_descriptor(const char *interface) noexcept {
  KtShader made = KiInterfaceCreate(interface);
  // The descriptor takes the shader over when it can be made. Only if that fails does the shader
  // have to be destroyed here.
  KtShaderDescriptor *d = made ? kv_sn_shader_desc_create(nullptr, made, 0) : nullptr;
  if (made && !d) KiShaderDestroy(made);
  return d;
}

// Takes the parts one by one instead of a record, and skips those that are null. A failed step
// does not stop the later ones; their statuses are joined.
KtStatus kv_sn_scene_release_shared(KtShaderDescriptor *d, KtShader working, KtImage *image, void *unknown,
                                    KtNat32 flags) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (unknown) s |= kv_sn_entity_destroy_unknown_data(nullptr, unknown);
  if (d) s |= kv_sn_shader_desc_destroy(d, flags);
  if (working) s |= KiShaderDestroy(working);
  if (image) KiImageDestroy(image);
  return s;
}

KtSceneData *kv_sn_scene_data_create(KtShaderDescriptor *d) noexcept {
  // Remembers who made the descriptor. One made here is destroyed when no record can be had; one
  // passed in stays with the caller, who has to destroy it on null.
  const bool made = !d;
  if (made && !(d = kv_sn_scene_default_descriptor("scene"))) return nullptr;
  auto *t = kv_sn_type_data_new<KtSceneData>(scene_class());
  if (!t) {
    if (made) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  t->descriptor = d;
  t->image_state = KV_SN_SCENE_IMAGE_ON_DEMAND;
  return t;
}

// Every step runs and the block always goes back: a failed step is reported,
// never a reason to keep the record.
KtStatus sn_scene_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtSceneData *t = of(data);
  if (!t) return KI_STATUS_OK;
  // The kept entities are discarded whatever flags the caller gave. Those flags reach the
  // descriptor only.
  KtStatus s = t->kept ? kv_sn_entity_ref_destroy_entities(t->kept, KV_SN_DESTROY_DISCARD) : KtStatus(KI_STATUS_OK);
  // The slots are mere references and are not destroyed; they vanish when the record is cleared.
  s |= kv_sn_scene_release_shared(t->descriptor, t->working, t->image, t->unknown, flags);
  *t = {};
  return s | kv_sn_type_data_free(scene_class(), t);
}

KtStatus sn_scene_update_shader_desc(KtEntity e, KtSceneData *t, bool with_entities) noexcept {
  // The flag and entity arguments belong to the scene shader. With another shader behind the
  // descriptor nothing is written and the answer is OK.
  if (!t || kv_sn_shader_desc_get_index(t->descriptor) != KI_SHADER_INDEX_SCENE) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  // Empty slots are passed over, so an argument already set in the shader is not cleared by a slot
  // that has nothing.
  if (with_entities)
    for (KtNat32 k = 0; k < KV_SN_SCENE_KINDS; ++k)
      if (t->slots[k]) s |= kv_sn_shader_desc_set_entity_arg(e, t->descriptor, kv_sn_scene_slots[k].arg, t->slots[k]);
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->flags);
  // Written even if an entity argument failed; the joined status still reports that failure.
  return s | kv_sn_shader_entity_set_attrib(e, t->descriptor, KI_SHADER_INDEX_SCENE_FLAGS, KI_SHADER_ARG_QUERY_VALUE,
                                            0, &flags);
}

namespace {

KtStatus sn_scene_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtSceneData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  const KtStatus s = kv_sn_shader_desc_copy(t->descriptor, flags, &d);
  if (KI_FAILED(s)) return s;
  // The working shader, the slots and the kept entities are not copied. The first update of the
  // copy makes its own shader and fills its own slots from it.
  KtSceneData *copy = kv_sn_scene_data_create(d);
  if (!copy) {
    // The record did not take the copied descriptor, so it has to be destroyed here.
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  copy->image_state = t->image_state;
  copy->flags = t->flags;
  // Losing the icon does not fail the copy; the new scene then starts without one.
  if (t->image && KI_FAILED(KiImageDup(t->image, &copy->image))) copy->image = nullptr;
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus sn_scene_merge(KtEntity e, void *data, KtEntity other, void *other_data, const _KtMask *types,
                     KtNat32 flags) noexcept {
  // Both scenes need data and a descriptor. The merge works on the descriptors alone, so the slots
  // keep their old contents until the next update.
  if (!data || !other_data || !of(data)->descriptor || !of(other_data)->descriptor) return KV_SN_NOT_SERVED;
  return kv_sn_shader_entity_merge(e, of(data)->descriptor, other, of(other_data)->descriptor, types, flags);
}

// The ask bit combines with an operation: 0x20001 asks whether a child could be added, 0x20000
// adds it. The two add bits are treated alike.
constexpr KtNat32 kAsk = 0x1u, kTakeAway = 0x10000u, kAdd = 0x20000u, kAddToo = 0x100000u;

// Answers 0 for yes or done and 1 for no or failed. When both taking away and adding are set,
// taking away wins, in a question as well as in the real call.
KtStatus sn_scene_exchange(KtEntity e, void *data, KtEntity child, KtEntity, KtNat32 flags) noexcept {
  KtSceneData *t = of(data);
  if (!t || !child) return 1;
  const bool add = flags & (kAdd | kAddToo);
  if (flags & kAsk) {
    if (flags & kTakeAway) return 0;
    // An argument index of 0 means that no argument fits this child.
    if (add) return kv_sn_shader_desc_get_arg_index(t->descriptor, child) ? 0 : 1;
    return 1;
  }
  if (flags & kTakeAway) {
    // The slots are emptied before the descriptor lets go, because passed_on_get would otherwise
    // go on asking an entity that has left the scene. The loop does not stop at a match, as one
    // entity may stand in several slots.
    for (KtEntity &slot : t->slots)
      if (slot == child) slot = nullptr;  // no longer published
    // Found by the entity the node holds: the argument its shader would
    // fit now may be another, or none (a shader entity from an old stream).
    return KI_FAILED(kv_sn_shader_desc_set_entity_arg(e, t->descriptor, 0, child)) ? 1 : 0;
  }
  if (add) {
    const KtNat32 index = kv_sn_shader_desc_get_arg_index(t->descriptor, child);
    // The slots are not filled here. They take the new child when an update has read it from the
    // shader.
    return index && !KI_FAILED(kv_sn_shader_desc_set_entity_arg(e, t->descriptor, index, child)) ? 0 : 1;
  }
  return 1;
}

KtInt32 sn_scene_expand(KtEntity, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  return kv_sn_shader_desc_expand(of(data)->descriptor, reinterpret_cast<const _KtMask *>(uintptr_t{mask}), flags,
                                  list);
}

}  // namespace

namespace {

// The scene's own handle of the entity its shader published for a slot:
// the child it holds in that argument. A shader that linked handles share
// names one of them, which its owner may destroy while the scene's handle
// lives on, so the published handle is kept only where the scene holds
// none there, and is never read.
KtEntity held_handle(const KtShaderDescriptor *d, KtNat32 index, KtEntity published) noexcept {
  // A null published value skips the search, so a slot the shader left empty stays null even if
  // the scene holds a child in that argument. The first matching node with an entity wins.
  for (const KtShaderEntityArg *a = d && published ? d->args : nullptr; a; a = a->next)
    if (a->index == index && a->entity) return a->entity;
  return published;
}

}  // namespace

// Brings the working shader up to date and reads what it published; the
// slots stay as they were when either step fails, and the failure is the
// answer.
KtStatus sn_scene_update(KtEntity, void *data, KtInt32, KtNat32 *state) noexcept {
  KtSceneData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_shader_desc_update(t->descriptor, &t->working, state);
  // Compares with OK instead of asking for failure, so a status that is neither also stops here
  // and leaves the slots unchanged.
  if (s != KI_STATUS_OK) return s;
  if ((s = KiShaderReset(t->working)) != KI_STATUS_OK) return s;
  for (KtNat32 k = 0; k < KV_SN_SCENE_KINDS; ++k) {
    KtData cell{};
    KtBoolean found = 0;
    // An argument that is missing leaves the slot from the previous update. One that is found but
    // null empties it.
    if (KiShaderGetPredefinedArg(t->working, kv_sn_scene_slots[k].name, &cell, &found) == KI_STATUS_OK && found)
      t->slots[k] = held_handle(t->descriptor, kv_sn_scene_slots[k].arg, static_cast<KtEntity>(cell.value.ptr));
  }
  KtData flags{};
  KtBoolean found = 0;
  // The shader's flags replace those in the record. Flags set in the record alone would be lost
  // here, which is why a write sends them to the shader as well.
  if (KiShaderGetPredefinedArg(t->working, "kisceneflags", &flags, &found) == KI_STATUS_OK && found)
    t->flags = flags.value.n32;
  return KI_STATUS_OK;
}

namespace {

KtNat32 shared_id(KtNat32 variable) noexcept { return kv_sn_type_shared_id(variable, kType, kSharedIds, true); }

using Data = KtSceneData;

// The variables passed on from the scene's slots are a table of their own.
KtStatus passed_on_get(KtEntity, void *data, KtNat32 variable, KtData *value) noexcept {
  KtSceneData *t = of(data);
  // Brings the type's numbers into one form before they are compared with the table.
  const KtNat32 id = shared_id(variable);
  for (const PassedOn &p : kPassedOn) {
    if (p.id != id) continue;
    // A probe is answered for a listed variable even if its slot is empty or switched off, and
    // needs no place for a value.
    if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
    if (!value) return KI_STATUS_BAD_ARGUMENT;
    KtEntity from = t->slots[p.from];
    // A slot that is switched off is not asked at all and answers like an empty one.
    if (from && !(t->flags & p.off)) {
      const KtStatus s = kv_sn_entity_get_variable(from, p.variable, value);
      // Id 0x0002 returns the light studio's failure and leaves the value as the studio wrote it.
      // Id 0x0005 with a failing background drops the status and continues to the null shader cell
      // below, answered with OK.
      if (s == KI_STATUS_OK || p.as_answered) return s;
    }
    *value = kv_cell_pointer(empty_type(id), nullptr);
    return KI_STATUS_OK;
  }
  return KV_SN_NOT_SERVED;
}

KtStatus descriptor_known(const Data *t, KtNat32) noexcept {
  // The class data row is served only for a scene with a descriptor.
  return t->descriptor ? KtStatus(KI_STATUS_OK) : KV_SN_NOT_SERVED;
}
KtStatus read_image(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_scene_icon_get(e, icon_of(t), variable, value);
}
// Every write brings the descriptor's words back into the scene.
KtStatus written(KtEntity e, Data *t, KtStatus s) noexcept {
  // A failed write keeps its own status and skips this step. The entity arguments are left alone;
  // just the flags go to the shader.
  return KI_FAILED(s) ? s : sn_scene_update_shader_desc(e, t, false);
}
KtStatus write_image(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  kv_sn_scene_icon_set(icon_of(t), static_cast<KtImage *>(value->value.ptr));
  return written(e, t, KI_STATUS_OK);
}
KtStatus write_index(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // Only the low 16 bits count, so 0x10005 sets index 5. The flags follow only if the descriptor
  // then stands for the scene shader.
  return written(e, t, kv_sn_shader_desc_set_index(e, t->descriptor, value->value.n32 & 0xFFFF));
}
KtStatus write_state(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  return written(e, t, kv_sn_shader_desc_set_state(e, t->descriptor, value->value.n32));
}
KtStatus write_flags(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // The record has to change first, because the next step takes the flags from there.
  t->flags = value->value.n32;
  return written(e, t, KI_STATUS_OK);
}

constexpr KvVariableRow<Data> kRows[] = {
    kv_var_served(kv_var<Data>(KI_ENTITY_VAR_CLASS_DATA, KI_TYPE_GENERIC_PTR, kv_sn_read<Data, [](const Data *) noexcept {
                                 // The number 1 in the shape of a pointer. It is a plain yes and
                                 // must not be followed.
                                 return kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(kDescriptorKnown));
                               }>),
                  descriptor_known),
    kv_var<Data>(KI_ENTITY_VAR_WORKING_SHADER, KI_TYPE_SHADER,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_SHADER, t->working); }>),
    kv_var<Data>(KI_ENTITY_VAR_CLASS_DEFINED, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(t->descriptor));
                 }>),
    kv_var<Data>(KI_ENTITY_VAR_CAPABILITY, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, kCapability); }>),
    kv_var<Data>(KI_ENTITY_VAR_IMAGE, KI_TYPE_GENERIC_PTR, read_image, write_image),
    kv_var<Data>(KI_ENTITY_VAR_SHADER_INDEX, KI_TYPE_NAT32, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_nat32(kv_sn_shader_desc_get_index(t->descriptor));
                 }>,
                 write_index),
    kv_var<Data>(KI_ENTITY_VAR_SHADER_STATE, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(t->descriptor));
                 }>,
                 write_state),
    kv_var<Data>(kFlagsVar, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, t->flags); }>,
                 write_flags),
};
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id, passed_on_get);

KtStatus sn_scene_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_get(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_scene_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_set(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_scene_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  KtSceneData *t = of(data);
  // A scene without data is passed on with a null icon, so a probe still gets its answer while a
  // real icon request is refused.
  const KvSnIcon icon = t ? icon_of(t) : KvSnIcon{};
  return kv_sn_scene_action(e, t ? &icon : nullptr, t ? t->descriptor : nullptr, kMakeImageOwn, action, args);
}

KtStatus sn_scene_debug(void *data, KtNat32 flags) noexcept {
  return data ? kv_sn_shader_desc_debug(of(data)->descriptor, flags) : KtStatus(KI_STATUS_OK);
}

KtStatus sn_scene_kva_destructor(_KtKVAObject *record) noexcept {
  // Archive records and live entities are taken down by the same destroy function.
  return kv_sn_type_kva_destructor<KI_TAG_SESMAN_SCENE_ENTITY, sn_scene_destroy>(record);
}
KtStatus sn_scene_kva_handle_unknown(_KtKVAObject *record, KtInt32 store, void **list) noexcept {
  return kv_sn_type_kva_unknown<KtSceneData>(record, store, list);
}

// Null when the mask could not be interned (the operation then answers "None").
void *class_data() noexcept {
  // The mask holds the six owned types. Its status is asked separately, and the pointer counts
  // only if that status is OK.
  _KtMask *mask = kv_sn_mask_operation(nullptr, KI_MASK_KEEP, KV_SN_SCENE_KINDS, kOwned);
  return kv_sn_mask_status() == KI_STATUS_OK ? mask : nullptr;
}

constexpr KtData kNoFlags = {KI_TYPE_BITFIELD, 0, {}}, kNoUserImage = {KI_TYPE_BOOLEAN, 0, {}};
constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = KV_SN_SCENE_ATTR_FLAGS, .name = "scene_flags", .data_type = KI_TYPE_BITFIELD, .default_value = &kNoFlags},
    {.id = KV_SN_SCENE_ATTR_USER_IMAGE, .name = "user_image", .data_type = KI_TYPE_BOOLEAN, .default_value = &kNoUserImage},
};

}  // namespace

// ---- the icon ----

KtStatus kv_sn_scene_icon_get(KtEntity e, const KvSnIcon &icon, KtNat32 variable, KtData *value) noexcept {
  // Answered before anything is rendered, so a probe costs no image and changes nothing.
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  // Renders only into an empty place. A failed render is not reported; the variable then answers a
  // null image.
  if (!*icon.image && on_demand() && !KI_FAILED(icon.make(e, icon.image))) *icon.state = KV_SN_SCENE_IMAGE_ON_DEMAND;
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, *icon.image));
}

void kv_sn_scene_icon_set(const KvSnIcon &icon, KtImage *image) noexcept {
  // Keeps the image it is given without copying it. Setting the same pointer again must not
  // destroy it, and setting null just drops the old one.
  if (*icon.image && *icon.image != image) KiImageDestroy(*icon.image);
  *icon.image = image;
  *icon.state = KV_SN_SCENE_IMAGE_GIVEN;
}

KtStatus kv_sn_scene_action(KtEntity e, const KvSnIcon *icon, KtShaderDescriptor *d, KtNat32 own_id,
                            KtNat32 action, va_list args) noexcept {
  // The icon action has two numbers, this general one and the type's own that the caller hands in.
  // Other actions go to the shader behind the descriptor.
  constexpr KtNat32 kMakeImage = 0x8001u;
  const KtNat32 id = kv_sn_type_variable(action);
  if (id != kMakeImage && id != own_id) return kv_sn_shader_entity_action(e, d, action, args);
  if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;  // asked without the right to change it
  // Comes after the refusal above, so a probe also reports a missing right to change the scene,
  // and before the null test, so it works without an icon.
  if (kv_sn_type_probe(action)) return KI_STATUS_OK;
  if (!icon) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s = icon->make(e, icon->image);
  // The mark depends on the session setting: with on-demand images the result counts as on demand,
  // otherwise as given. A failed render leaves the old mark.
  if (!KI_FAILED(s)) *icon->state = on_demand() ? KV_SN_SCENE_IMAGE_ON_DEMAND : KV_SN_SCENE_IMAGE_GIVEN;
  return s;
}

// Builds a view, an empty image, a session view over both and a copy of the scene, renders once
// and then drops the session view. Each early return releases what was made up to that point.
KtStatus sn_scene_create_image(KtEntity e, KtImage **slot) noexcept {
  if (!e || !slot) return KI_STATUS_BAD_ARGUMENT;
  KtView view = KiViewCreate();
  // The eye stands about 53.9 units from the origin, the root of 900 + 1600 + 400, and looks at it
  // with z pointing up.
  const KtPoint from = {30, 40, 20}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  if (!view) return KI_STATUS_NO_MEMORY;
  KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, KtDouble(60.0));
  KtImage *image = KiImageCreate();
  if (!image) {
    KiViewDestroy(view);
    return KI_STATUS_NO_MEMORY;
  }
  // The session view renders into this image but does not take it over. It is destroyed here on
  // failure and outlives the view on success.
  KtEntity icon = kv_sn_session_view_create("$Scene icon view", 1, nullptr, image, view);
  KiViewDestroy(view);  // the session view keeps a copy
  if (!icon) {
    KiImageDestroy(image);
    return KI_STATUS_NO_MEMORY;
  }
  // The temporary view gets a copy as its scene, so the entity whose icon is wanted is not tied to
  // it.
  KtEntity copy = kv_sn_entity_copy(e, nullptr, 1);
  if (!copy) {
    kv_sn_entity_destroy(icon, KV_SN_DESTROY_DISCARD);
    KiImageDestroy(image);
    return KI_STATUS_NO_MEMORY;
  }
  // A session view numbers its child variables by entity type, so the type is added to the base
  // number.
  constexpr KtNat32 kSceneOfView = 0xB08000u | (KI_SESSION_VIEW_VAR_CHILD + KI_ENTITY_TYPE_SCENE);
  // Values and ids are parallel lists of five. The loop runs over the ids, so an entry added to
  // one needs its partner at the same place in the other.
  KtData cells[] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, copy), kv_cell_nat32(48), kv_cell_nat32(48),
                    kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | 0x4u), kv_cell_enum(KI_EXECUTE_ADVANCED_FULL)};
  const KtNat32 ids[] = {kSceneOfView, KI_SESSION_VIEW_VAR_WIDTH, KI_SESSION_VIEW_VAR_HEIGHT, KI_SESSION_VIEW_VAR_FLAGS,
                         KI_SESSION_VIEW_VAR_STD_EXECUTE};
  KtStatus s = KI_STATUS_OK;
  // Each setting is tried even after a failure. One failure is enough to give up the image below.
  for (size_t i = 0; i < std::size(ids); ++i) s |= kv_sn_entity_set_variable(icon, ids[i], &cells[i]);
  s |= kv_sn_entity_action_call(icon, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, 4, 1, 0);
  // Comes last, since size, flags, scene and geometry must be set before the render can use them.
  s |= kv_sn_entity_action_call(icon, KI_SESSION_VIEW_ACTION_RENDER, 0);
  if (!KI_FAILED(s)) {
    // The previous icon is given up only now that a new one exists, so a failed render leaves the
    // caller's image as it was.
    if (*slot && *slot != image) KiImageDestroy(*slot);
    *slot = image;
  } else {
    KiImageDestroy(image);
  }
  // Reached after success and failure alike. The finished image stays with the caller.
  kv_sn_entity_destroy(icon, KV_SN_DESTROY_DISCARD);
  return s;
}

// ---- module and create ----

KtStatus kv_sn_scene_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  auto *state = static_cast<KtSceneState *>(KiAllocate(sizeof(KtSceneState)));
  if (!state) return KI_STATUS_NO_MEMORY;
  *state = {};
  // The defaults start out null, which is what the stop step tests before it destroys them.
  slot->own = state;
  return KI_STATUS_OK;
}

// The standalone default scenery first, then the default scene.
KtStatus kv_sn_scene_stop(KvSnTypeSlot *slot) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  auto *state = static_cast<KtSceneState *>(slot->own);
  KtStatus s = KI_STATUS_OK;
  if (state) {
    if (state->default_scenery) s |= kv_sn_entity_destroy(state->default_scenery, KV_SN_DESTROY_DISCARD);
    // Tried even if the scenery could not be destroyed; both statuses end up in the answer.
    if (state->default_scene) s |= kv_sn_entity_destroy(state->default_scene, KV_SN_DESTROY_DISCARD);
  }
  KiDeallocate(state);
  // Makes kv_sn_scene_state answer null after the stop instead of a freed block.
  slot->own = nullptr;
  return s;
}

KtSceneState *kv_sn_scene_state() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->scene ? static_cast<KtSceneState *>(v->scene->own) : nullptr;
}

// The callback named update refreshes one scene, whereas the entry of the same name further down
// is the module step.
const TypeModuleSpec kv_sn_scene_type{
    .class_name = "scene",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_SCENE_ENTITY, .name = "SceneEntity", .version = 0x07050000u,
                .read = sn_scene_kva_read, .write = sn_scene_kva_write,
                .destructor = sn_scene_kva_destructor, .unknown = sn_scene_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_SCENES,
    .data_size = sizeof(KtSceneData),
    .callbacks = {.destroy = sn_scene_destroy, .copy = sn_scene_copy, .merge = sn_scene_merge,
                  .exchange = sn_scene_exchange, .expand = sn_scene_expand, .set_var = sn_scene_set_var,
                  .get_var = sn_scene_get_var, .update = sn_scene_update, .action = sn_scene_action,
                  .save = sn_scene_save, .restore = sn_scene_restore, .debug = sn_scene_debug},
    .class_data = class_data,
    .attributes = kAttributes,
    .start = kv_sn_scene_start,
    .stop = kv_sn_scene_stop,
    .update = kv_sn_scene_make_defaults,
    .variables = KvVariableKeys<kVariables>::list};

KtEntity kv_sn_scene_create(const char *name, KtShader shader) noexcept {
  KtEntityClassRecord *c = scene_class();
  if (!c) return nullptr;
  KtShaderDescriptor *d = nullptr;
  // Without a shader the descriptor stays null, and the data step below makes one around the
  // default "scene" interface.
  if (shader && !(d = kv_sn_shader_desc_create(nullptr, shader, 0))) {
    KiShaderDestroy(shader);
    return nullptr;
  }
  KtSceneData *t = kv_sn_scene_data_create(d);
  if (!t) {
    // Only a descriptor made from the caller's shader is released here. A default one has already
    // been cleaned up by the function that made it.
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  return kv_sn_type_entity_create(name, c, t);
}

// Follows the entity to its final target and answers with the entity in one slot of that scene. No
// entity, no target, a target of another type or a scene without data all count as nothing found:
// OK with a null result.
KtStatus kv_sn_scene_get_entity(KtEntity entity, KtNat32 kind, KtEntity *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  if (!entity) return KI_STATUS_OK;
  KtData target{};
  if (kv_sn_entity_get_variable(entity, KI_ENTITY_VAR_FINAL_TARGET, &target) != KI_STATUS_OK || !target.value.ptr)
    return KI_STATUS_OK;
  auto scene = static_cast<KtEntity>(target.value.ptr);
  if (!kv_sn_entity_is_type(scene, kType)) return KI_STATUS_OK;
  void *data = nullptr;
  KtStatus s = kv_sn_entity_get_data(scene, &data);
  if (KI_FAILED(s)) return s;
  if (!data) return KI_STATUS_OK;
  KtNat32 state = 0;
  // Refreshes the slots first, so the answer matches what the shader publishes now. If this fails,
  // its status is returned and the result stays null.
  s = sn_scene_update(scene, data, 0, &state);
  if (KI_FAILED(s)) return s;
  // Guards the two array accesses below. The kind is looked at only when there is a scene, so a
  // bad kind with a null entity still answers OK.
  if (kind >= KV_SN_SCENE_KINDS) return KI_STATUS_BAD_ARGUMENT;
  const KtSceneData *t = of(data);
  // A slot that is switched off answers null although its entity is still recorded. For the
  // environment only the flag in the slot table counts here.
  if (!(t->flags & kv_sn_scene_slots[kind].off)) *out = t->slots[kind];
  return KI_STATUS_OK;
}

KtInt32 kv_sn_scene_can_own_entity_type(KtNat32 type) noexcept {
  // Uses the same list as the class mask, so this test and the mask name the same six types.
  for (KtNat32 owned : kOwned)
    if (owned == type) return 1;
  return 0;
}

// The data stays in the record, and destroying the scene still releases it.
void *kv_sn_scene_get_unknown_data(void *data) noexcept { return data ? of(data)->unknown : nullptr; }
