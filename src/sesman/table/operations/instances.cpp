/*
** Shader instances by table index: making one from a shader entry,
** destroying one with the objects it owns, copying, destroying the
** instances an instance holds, comparing, the instance as a stream object
** and the entity it belongs to. Entry lookups by index shared by the
** operation files are here too. Called inside the session manager's guard.
*/
#include "ki/collection.h"
#include "ki/data_object.h"
#include "ki/object_stream_ids.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "sesman/table/arguments/argument_private.h"
#include "sesman/table/operations/operations_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_switch.h"

namespace {

constexpr KtNat32 kShaderObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;

// The uses an instance has now (at least 1 for a live one).
KtNat32 Uses(KtShader shader) {
  KiShaderIncrementReferenceCount(shader);
  return KiShaderDecrementReferenceCount(shader);
}

}  // namespace

KvSnShadeShaderEntry *sn_shade_shader_at(KtShaderTable *t, KtNat32 index) noexcept {
  return static_cast<KvSnShadeShaderEntry *>(sn_shade_table_lookup(t, index, KI_SHADER_TABLE_SHADER));
}

KvSnShadeClassEntry *sn_shade_class_of(KtShaderTable *t, const KtShaderTableEntry *shader) noexcept {
  return shader ? static_cast<KvSnShadeClassEntry *>(sn_shade_table_lookup(t, shader->parent, KI_SHADER_TABLE_CLASS))
                : nullptr;
}

extern "C" {

KtShader kv_sn_shade_create_shader(KtNat32 class_id, KtNat32 index) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  KvSnShadeShaderEntry *e = sn_shade_shader_at(t, index);
  if (!e) return nullptr;
  if (class_id == 0) {
    KvSnShadeClassEntry *c = sn_shade_class_of(t, e);
    if (!c) return nullptr;
    class_id = c->class_id;
  }
  return KiShaderCreate(class_id, e->name);
}

// The owned objects go only with the last use: another holder of the
// instance keeps them. The instance is destroyed whether or not the table
// knows its prototype, so none is kept alive for want of an entry.
KtStatus kv_sn_shader_destroy(KtShader shader) noexcept {
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (Uses(shader) <= 1) {
    KtShaderTable *t = kv_sn_shade_table();
    for (const KvSnOwnedObject &o : sn_shade_owned_objects(shader)) status |= sn_shade_free_owned(t, o);
  }
  return status | KiShaderDestroy(shader);
}

KtShader kv_sn_shader_copy(KtShader shader) noexcept {
  KtShader copy = shader ? KiShaderCopy(shader) : nullptr;
  if (!copy) return nullptr;
  if (KI_FAILED(kv_sn_shader_assign(copy, shader))) {
    sn_shade_detach_shared(copy, shader);  // what it still shares stays the source's
    kv_sn_shader_destroy(copy);
    return nullptr;
  }
  return copy;
}

KtStatus kv_sn_shader_destroy_deep_args(KtShader shader) noexcept {
  return kv_sn_shader_destroy_deep_args_but(shader, nullptr, nullptr);
}

KtStatus kv_sn_shader_destroy_deep_args_but(KtShader shader, KtBoolean (*kept)(void *, KtNat32),
                                            void *context) noexcept {
  KtShaderPrototype prototype = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  if (!prototype) return KI_STATUS_BAD_ARGUMENT;
  KtData cell{};
  {
    KvSsControlSwitch shown(KI_CONTROL_SHADERDB_HIDE_SEALED, kv_cell_boolean(0));
    if (KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_PARAMETERS, nullptr, &cell) != KI_STATUS_OK)
      return KI_STATUS_BAD_ARGUMENT;
  }
  auto parameters = static_cast<KtCollection>(cell.value.ptr);
  KtNat32 count = 0;
  if (!parameters || KiCollectionGetCount(parameters, KI_INDEX_INSERTION, &count) != KI_STATUS_OK)
    return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    if (KiCollectionGetElement(parameters, KI_INDEX_INSERTION, i, &element) != KI_STATUS_OK || !element) continue;
    auto definition = static_cast<KtParameterDef>(element);
    KtData name{}, value{};
    if (!(sn_shade_param_flags(definition) & KV_SN_PARAM_OWNS_SHADERS) ||
        KiParameterEnquire(definition, KI_PARAM_ITEM_NAME, &name) != KI_STATUS_OK || !name.value.str)
      continue;
    if (KiShaderGetArg(shader, name.value.str, &value) != KI_STATUS_OK || !value.value.ptr ||
        (value.type != KI_TYPE_SHADER && value.type != KI_TYPE_INTERFACE))
      continue;
    if (kept && kept(context, kv_sn_shader_get_arg_index(shader, name.value.str))) continue;
    auto held = static_cast<KtShader>(value.value.ptr);
    const KtData none = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
    status |= KiShaderSetArg(shader, name.value.str, &none);
    // A part read from a file is its holder's, released with the holder.
    if (!KvShaderPartIsHeld(held)) status |= kv_sn_shader_destroy(held);
  }
  return status;
}

KtNat32 kv_sn_shaders_are_equal(KtShader a, KtShader b) noexcept {
  if (a == b) return 1;
  KtNat32 differs = 1;
  return a && b && KiShaderCompare(a, b, &differs, nullptr) == KI_STATUS_OK && !differs ? 1 : 0;
}

// A session keeps the parts its shaders hold (a decal's selector and
// colours): the typed-value codec writes a held shader only under
// shader-write option 0x1, and would otherwise store a null part, so the
// option is on for the write. Readers take either form.
KtStatus kv_sn_shader_encode(KtShader shader, _KtStream *stream) noexcept {
  if (!shader || !stream) return KI_STATUS_BAD_ARGUMENT;
  KtData options{};
  const bool readable = KiControlGet(KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS, &options) == KI_STATUS_OK;
  KvSsControlSwitch held(KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS,
                         kv_cell_word(KI_TYPE_BITFIELD, (readable ? options.value.n32 : 0) | KI_OBJECT_SHADER_WRITE_HELD));
  return KiDataObjectWrite(kShaderObject, &shader, stream);
}

KtStatus kv_sn_shader_decode(KtShader *out, _KtStream *stream) noexcept {
  if (!out || !stream) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  const KtStatus status = KiDataObjectRead(kShaderObject, out, stream);
  // A failed read hands back what it made: no caller keeps half a shader.
  if (KI_FAILED(status) && *out) {
    kv_sn_shader_destroy(*out);
    *out = nullptr;
  }
  return status;
}

KtEntity kv_sn_shade_get_entity(KtShader shader) noexcept { return shader ? KvShaderGetEntity(shader) : nullptr; }

KtStatus kv_sn_shade_set_entity(KtShader shader, KtEntity entity) noexcept {
  return shader ? KvShaderSetEntity(shader, entity) : KI_STATUS_BAD_ARGUMENT;
}

}  // extern "C"
