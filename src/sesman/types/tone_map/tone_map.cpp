/*
** The tone-map entity type on the shared shader-backed set. What differs
** from the set: four variables only (the working shader, the class, the
** table index and the edit state, each under the shared id and the type's
** own), a copy without the image, no purge and no legacy stream form.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/tone_map/tone_map.h"

#include "ki/entity_variables.h"
#include "ki/kva_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "sesman/core/tree.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_TONE_MAP;

// The type's own numbers of the shared variables.
constexpr KvSnSharedId kSharedIds[] = {
    {0x0002u, KI_ENTITY_VAR_WORKING_SHADER},
    {0x0004u, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x8003u, KI_ENTITY_VAR_SHADER_INDEX},
    {0x8005u, KI_ENTITY_VAR_SHADER_STATE},
};

KtEntityClassRecord *tone_class() noexcept { return kv_sn_entity_type_get_class(kType); }

// The shared id the set serves a row by, with the caller's modifier bits.
KtNat32 own_id(KtNat32 variable) noexcept { return kv_sn_type_shared_id(variable, kType, kSharedIds, false); }
KtNat32 shared(KtNat32 variable) noexcept { return own_id(variable) | (variable & KI_ENTITY_ID_MODIFIERS); }

KtStatus get_shared(KtEntity e, KtToneMapData *t, KtNat32 variable, KtData *out) noexcept {
  return kv_sn_shader_backed_get_var(e, t, shared(variable), out);
}
// Checked by the table first, so that the refusal names the id the caller gave.
KtStatus set_shared(KtEntity e, KtToneMapData *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_shader_backed_set_var(e, t, shared(variable), value);
}

constexpr KvVariableRow<KtToneMapData> kRows[] = {
    kv_var<KtToneMapData>(KI_ENTITY_VAR_WORKING_SHADER, KI_TYPE_SHADER, get_shared),
    kv_var<KtToneMapData>(KI_ENTITY_VAR_CLASS_DEFINED, KI_TYPE_BITFIELD, get_shared),
    kv_var<KtToneMapData>(KI_ENTITY_VAR_SHADER_INDEX, KI_TYPE_NAT32, get_shared, set_shared),
    kv_var<KtToneMapData>(KI_ENTITY_VAR_SHADER_STATE, KI_TYPE_BITFIELD, get_shared, set_shared),
};
constexpr auto kVariables = kv_sn_variables<KtToneMapData>(kRows, own_id);

KtStatus sn_tone_map_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  if (!data) return KV_SN_NOT_SERVED;
  return kv_variable_get(kVariables, e, static_cast<KtToneMapData *>(data), variable, value);
}

KtStatus sn_tone_map_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  if (!data) return KV_SN_NOT_SERVED;
  return kv_variable_set(kVariables, e, static_cast<KtToneMapData *>(data), variable, value);
}

// The image stays with the entity it was read with.
KtStatus sn_tone_map_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  const KtStatus s = kv_sn_shader_backed_copy_data(tone_class(), data, flags, out);
  if (KI_FAILED(s)) return s;
  auto *copy = static_cast<KtToneMapData *>(*out);
  if (copy->image) KiImageDestroy(copy->image);
  copy->image = nullptr;
  return s;
}

KtStatus sn_tone_map_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  return kv_sn_shader_entity_action(e, data ? static_cast<KtToneMapData *>(data)->descriptor : nullptr, action,
                                    args);
}

// No legacy object-stream form: nothing is written and nothing read.
KtStatus sn_tone_map_save(KtEntity, void *, _KtStream *) noexcept { return KI_STATUS_OK; }
KtStatus sn_tone_map_restore(KtEntity, void *, _KtStream *, void **) noexcept { return KI_STATUS_OK; }

// The rest of the type's callbacks are the shared ones,
// named here so that the type description lists each.
constexpr auto sn_tone_map_destroy = kv_sn_shader_backed_destroy<kType>;
constexpr auto sn_tone_map_exchange = kv_sn_shader_backed_exchange;
constexpr auto sn_tone_map_expand = kv_sn_shader_backed_expand;
constexpr auto sn_tone_map_update = kv_sn_shader_backed_update;
constexpr auto sn_tone_map_debug = kv_sn_shader_backed_debug;
constexpr auto sn_tone_kva_read = kv_sn_shader_backed_kva_read<kType>;
constexpr auto sn_tone_map_kva_write = kv_sn_shader_backed_kva_write<kType>;
constexpr auto sn_tone_kva_destructor = kv_sn_shader_backed_kva_destructor<kType>;
constexpr auto sn_tone_kva_handle_unknown = kv_sn_shader_backed_kva_handle_unknown;

// Type data around a descriptor (taken), or null.
KtToneMapData *sn_tone_map_data_create(KtEntityClassRecord *entity_class, KtShaderDescriptor *descriptor) noexcept {
  return kv_sn_shader_backed_data_create(entity_class, descriptor);
}

}  // namespace

const TypeModuleSpec kv_sn_tone_map_type{
    .class_name = "tone-map",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_TONE_PROCESS_ENTITY, .name = "ToneProcessEntity", .version = 0x07050000u,
                .read = sn_tone_kva_read, .write = sn_tone_map_kva_write, .destructor = sn_tone_kva_destructor,
                .unknown = sn_tone_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_TONE_MAPS,
    .data_size = sizeof(KtToneMapData),
    // No purge: the working shader stays until the tone map goes.
    .callbacks = {.destroy = sn_tone_map_destroy, .copy = sn_tone_map_copy, .exchange = sn_tone_map_exchange,
                  .expand = sn_tone_map_expand, .set_var = sn_tone_map_set_var, .get_var = sn_tone_map_get_var,
                  .update = sn_tone_map_update, .action = sn_tone_map_action, .save = sn_tone_map_save,
                  .restore = sn_tone_map_restore, .debug = sn_tone_map_debug},
    .variables = KvVariableKeys<kVariables>::list};

KtEntity kv_sn_tone_map_create(const char *name, KtShader shader) noexcept {
  KtEntityClassRecord *c = tone_class();
  if (!c || !shader) return nullptr;
  KtShaderDescriptor *d = kv_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) {
    KiShaderDestroy(shader);
    return nullptr;
  }
  KtToneMapData *t = sn_tone_map_data_create(c, d);
  if (!t) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  return kv_sn_type_entity_create(name, c, t);
}
