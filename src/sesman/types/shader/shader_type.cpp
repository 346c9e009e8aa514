/*
** The shader entity type: the plainest shader-backed type. Its type data
** is the four shader-backed words; it answers the shader variables under
** the generic ids and its own, tells the shader-change hook of every new
** working shader, and is never merged. Legacy streams: revisions 1 and 2
** hold the shader alone, later ones the descriptor and the picture; before
** revision 16 foreground and background shaders were shader entities too,
** and reading such a stream turns them into entities of those types.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/shader/shader_type.h"

#include "ki/data_object.h"
#include "ki/entity_reference.h"
#include "ki/entity_variables.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_shader_types_ids.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shader_table_operations.h"
#include "ki/shading_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/fgbg/fgbg.h"
#include "sesman/types/material/material.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_SHADER;
constexpr KtNat32 kChangeCode = 7;       // what the shader-change hook is told
constexpr KtNat32 kShaderOnlyUpTo = 2;   // legacy revisions that hold the shader alone
constexpr KtNat32 kOwnTypesFrom = 16;    // revision from which fore- and backgrounds are types of their own
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kPictureAction = 0x8001u;
constexpr KtNat32 kTypeBits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT, kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kPlace = 0x40030000u;  // quiet, taken out, added

constexpr KvSnSharedId kSharedIds[] = {
    {0x0001u, KI_ENTITY_VAR_WORKING_SHADER},
    {0x0003u, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x8002u, KI_ENTITY_VAR_SHADER_INDEX},
    {0x8004u, KI_ENTITY_VAR_SHADER_STATE},
};

KvSnShaderBackedData *of(void *data) noexcept { return static_cast<KvSnShaderBackedData *>(data); }
KtEntityClassRecord *shader_class() noexcept { return kv_sn_entity_type_get_class(kType); }

void *make(KtEntityClassRecord *c, KtShaderDescriptor *d) noexcept { return kv_sn_shader_backed_data_create(c, d); }

KtStatus sn_shader_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_shader_backed_get_var_own(e, data, variable, value, kType, kSharedIds);
}
KtStatus sn_shader_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_shader_backed_set_var_own(e, data, variable, value, kType, kSharedIds);
}

KtStatus sn_shader_update(KtEntity e, void *data, KtInt32 mode, KtNat32 *state) noexcept {
  KtNat32 local = 0;
  if (!state) state = &local;
  const KtStatus s = kv_sn_shader_backed_update(e, data, mode, state);
  const KtSesmanVars *v = kv_sn_vars();
  if (s == KI_STATUS_OK && data && *state == 4 && v && v->shader_change_hook)
    v->shader_change_hook(of(data)->working, kChangeCode);
  return s;
}

// The component picture: a reference to this entity becomes the component
// of its class in the picture material, whose thumbnail is this picture.
KtStatus sn_shader_picture(KtEntity e, KvSnShaderBackedData *t) noexcept {
  KtEntity material = kv_sn_mat_component_picture();
  if (!material) return KI_STATUS_NO_MEMORY;
  const KtNat32 kind = kv_sn_shader_desc_get_class(t->descriptor);
  if (kind < KI_SHADER_CLASS_COLOUR || kind > KI_SHADER_CLASS_DISPLACEMENT) return KI_STATUS_BAD_ARGUMENT;
  KtEntity ref = kv_sn_reference_create("$Component ref", 0, e);
  if (!ref) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_entity_exchange(ref, material, nullptr, kPlace);
  if (!KI_FAILED(s)) s = kv_sn_material_create_image(material, &t->image);
  kv_sn_entity_destroy(ref, KV_SN_DESTROY_DISCARD);
  return s;
}

KtStatus sn_shader_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  const KtNat32 type = action & kTypeBits;
  if ((!type || type == kOwn) && (action & ~(kTypeBits | KI_ENTITY_ID_MODIFIERS)) == kPictureAction) {
    if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;  // no write access
    if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
    return data ? sn_shader_picture(e, of(data)) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  }
  return kv_sn_shader_backed_action(e, data, action, args);
}

KtStatus sn_shader_merge(KtEntity, void *, KtEntity, void *, const _KtMask *, KtNat32) noexcept {
  return KV_SN_NOT_SERVED;  // shader entities are not merged
}

KtStatus sn_shader_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KvSnShaderBackedData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_encode_revision() <= kShaderOnlyUpTo)
    return kv_sn_shader_encode(kv_sn_shader_desc_get_shader(t->descriptor), stream);
  const KtStatus s = kv_sn_shader_desc_save(t->descriptor, stream);
  return s | KvDataObjectWrite(nullptr, kImageObject, &t->image, stream);
}

// The descriptor of a legacy stream: the shader alone in the first
// revisions, the descriptor's own form later.
KtStatus restore_descriptor(KtEntity e, _KtStream *stream, KtNat32 stored, KtShaderDescriptor **d) noexcept {
  if (stored == 0 || stored > kShaderOnlyUpTo) return kv_sn_shader_desc_restore(e, stream, d);
  KtShader shader = nullptr;
  const KtStatus s = kv_sn_shader_decode(&shader, stream);
  if (KI_FAILED(s) || !shader) return KI_FAILED(s) ? s : KtStatus(KI_STATUS_BAD_ARGUMENT);
  *d = kv_sn_shader_desc_create(e, shader, 0);
  if (*d) return s;
  KiShaderDestroy(shader);
  return KI_STATUS_BAD_ARGUMENT;  // a shader without a table entry cannot be an entity
}

KtStatus sn_shader_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  KtShaderDescriptor *d = nullptr;
  KtStatus s = restore_descriptor(e, stream, stored, &d);
  if (KI_FAILED(s)) return s;
  KtImage *image = nullptr;
  if (stored == 0 || stored > kShaderOnlyUpTo) {
    if (KI_FAILED(KvDataObjectRead(nullptr, kImageObject, &image, stream))) {
      if (image) KiImageDestroy(image);
      kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
      return KI_STATUS_NO_MEMORY;
    }
  }
  void *t = nullptr;
  const KtNat32 kind = kv_sn_shader_desc_get_class(d);
  const bool older = stored != 0 && stored < kOwnTypesFrom;
  if (older && (kind == KI_SHADER_CLASS_BACKGROUND || kind == KI_SHADER_CLASS_FOREGROUND)) {
    const bool background = kind == KI_SHADER_CLASS_BACKGROUND;
    if (!KI_FAILED(kv_sn_entity_set_type_and_data(
            e, background ? KI_ENTITY_TYPE_BACKGROUND : KI_ENTITY_TYPE_FOREGROUND, nullptr)))
      t = background ? kv_sn_background_data_create(d, image) : kv_sn_foreground_data_create(d, image);
  } else if (auto *data = kv_sn_shader_backed_data_create(shader_class(), d)) {
    data->image = image;
    t = data;
  }
  if (!t) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    if (image) KiImageDestroy(image);
    return KI_STATUS_NO_MEMORY;
  }
  *out = t;
  return s;
}

// The "ShaderEntity" element: the shared element of the four-word types.
constexpr auto &sn_shader_kva_write = kv_sn_shader_backed_kva_write<kType>;
constexpr auto &sn_shader_kva_read = kv_sn_shader_backed_kva_read<kType>;
constexpr auto &sn_shader_kva_destructor = kv_sn_shader_backed_kva_destructor<kType>;
constexpr auto &sn_shader_kva_handle_unknown = kv_sn_shader_backed_kva_handle_unknown;

}  // namespace

const TypeModuleSpec kv_sn_shader_type{
    .class_name = "shader",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_SHADER_ENTITY, .name = "ShaderEntity", .version = 0,
                .read = sn_shader_kva_read, .write = sn_shader_kva_write,
                .destructor = sn_shader_kva_destructor, .unknown = sn_shader_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_SHADER_ENTITIES,
    .data_size = sizeof(KvSnShaderBackedData),
    .callbacks = {.merge = sn_shader_merge,
                  .set_var = sn_shader_set_var,
                  .get_var = sn_shader_get_var,
                  .update = sn_shader_update,
                  .action = sn_shader_action,
                  .save = sn_shader_save,
                  .restore = sn_shader_restore},
    .shared = &kv_sn_shader_backed_set<KI_ENTITY_TYPE_SHADER>};

KtEntity kv_sn_shader_create(const char *name, KtShader shader) noexcept {
  return kv_sn_shader_backed_entity_create(shader_class(), name, shader, make);
}

KtNat32 kv_sn_shader_entity_get_class(KtEntity entity) noexcept {
  KtData cell{};
  if (!entity || KI_FAILED(kv_sn_entity_get_variable(entity, KI_ENTITY_VAR_CLASS_DEFINED, &cell))) return 0;
  return cell.value.n32;
}

KtShaderDescriptor *sn_entity_get_shader_desc(KtEntity entity, bool follow) noexcept {
  if (entity && follow) {
    KtData cell{};
    if (!KI_FAILED(kv_sn_entity_get_variable(entity, KI_ENTITY_VAR_FINAL_TARGET, &cell)) && cell.value.ptr)
      entity = static_cast<KtEntity>(cell.value.ptr);
  }
  if (!entity || !(kv_sn_entity_is_type(entity, KI_ENTITY_TYPE_SHADER) ||
                   kv_sn_entity_is_type(entity, KI_ENTITY_TYPE_TEXTURE_SPACE)))
    return nullptr;
  void *data = nullptr;
  if (kv_sn_entity_get_data(entity, &data) != KI_STATUS_OK || !data) return nullptr;
  return *static_cast<KtShaderDescriptor **>(data);  // the first word of both types' data
}

KtShaderChangeHook kv_sn_shader_change_hook_set(KtShaderChangeHook hook) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return nullptr;
  const KtShaderChangeHook old = v->shader_change_hook;
  v->shader_change_hook = hook;
  return old;
}
