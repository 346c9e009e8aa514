/*
** Instance access beyond arguments by name: arguments by standard id and
** predefined arguments, comparison of two instances, the "image" argument's
** references, ids, entities and entity-variable ids, the data field as
** stored and unwrapped, and the small prototype queries of an instance.
**
** The compare list belongs to the calling thread's module state and grows
** as names are appended; the next compare in that context overwrites it.
** An "image" argument is an untyped pointer: only images the imaging
** registry knows have their reference count touched.
*/
#include <cstring>

#include "ki/data.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

KvDbVersions *current_of(KtShader shader) noexcept {
  return shader && shader->prototype ? shader->prototype->current : nullptr;
}

bool is_image_def(KtParameterDef def) noexcept {
  const char *name = kv_db_def_name(def);
  return name && std::strcmp(name, "image") == 0 && kv_db_def_type(def) == KI_TYPE_GENERIC_PTR;
}

KtImage *known_image(const KtData &cell) noexcept {
  auto *image = static_cast<KtImage *>(cell.value.ptr);
  return image && KvImageIsKnown(image) ? image : nullptr;
}

// The current version's definition of a standard id and its data index.
KtStatus find_by_id(KtShader shader, KtNat32 uid, KtParameterDef *def, KtNat32 *index) noexcept {
  *def = nullptr;
  *index = 0;
  KvDbVersions *v = current_of(shader);
  if (!v || !v->args) return KV_DB_INVALID;
  KtNat32 n = 0;
  KtStatus status = KiCollectionGetCount(v->args, KI_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; status == KI_STATUS_OK && i < n; ++i) {
    void *e = nullptr;
    if ((status = KiCollectionGetElement(v->args, KI_INDEX_INSERTION, i, &e)) != KI_STATUS_OK) break;
    KtData cell{};
    auto d = static_cast<KtParameterDef>(e);
    if (KiParameterEnquire(d, KI_PARAM_ITEM_UID, &cell) == KI_STATUS_OK && cell.value.n32 == uid) {
      *def = d;
      return kv_db_data_index(shader->prototype, d, index);
    }
  }
  return status == KI_STATUS_OK ? KI_STATUS_BAD_ARGUMENT : status;
}

KtStatus find_current(KtShader shader, const char *name, KtParameterDef *def, KtNat32 *index) noexcept {
  KvDbVersions *v = current_of(shader);
  return kv_db_find_in_list(shader->prototype, v ? v->args : nullptr, name, def, index);
}

bool append_name(KvDbState *s, KtNat32 at, const char *name) noexcept {
  if (at >= s->compare_capacity) {
    const KtNat32 grown = s->compare_capacity ? s->compare_capacity * 2 : 32;
    auto *list = static_cast<const char **>(KiReallocate(s->compare_list, grown * sizeof(const char *)));
    if (!list) return false;
    s->compare_list = list;
    s->compare_capacity = grown;
  }
  s->compare_list[at] = name;
  return true;
}

}  // namespace

void kv_db_image_arg_changed(KtParameterDef def, const KtData *previous, const KtData *value) noexcept {
  if (!is_image_def(def)) return;
  if (KtImage *fresh = known_image(*value)) KvImageAddRef(fresh);
  KtImage *old = known_image(*previous);
  if (old && old->ShareMarker == KI_IMAGE_SHARE_MARKER) KiImageDestroy(old);
}

void kv_db_release_image_arg(KtShader shader) noexcept {
  KtShaderData *d = kv_db_shader_data(shader);
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  if (!d || find_current(shader, "image", &def, &index) != KI_STATUS_OK || !is_image_def(def) ||
      index >= d->arg_count)
    return;
  KtImage *image = known_image(d->args[index]);
  if (image && image->ShareMarker == KI_IMAGE_SHARE_MARKER) KiImageDestroy(image);
  const KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  kv_db_set_single_arg(d, index, &none);
}

extern "C" {

KtStatus db_ShaderSetArgById(KtShader shader, KtNat32 uid, const KtData *value) noexcept {
  if (!shader) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_BY_ID_NULL_SHADER, {KvDbArg::Ptr(nullptr)});
  else if (!value) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_BY_ID_NULL_VALUE);
  if (!shader || !value) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  KtStatus status = kv_db_synchronize_versions(shader);
  status |= find_by_id(shader, uid, &def, &index);
  if (!def) {
    status |= status ? 0 : KV_DB_INVALID;
    kv_db_report(status, KV_DB_MSG_SET_BY_ID_FAILED,
                 {KvDbArg::Nat(status), KvDbArg::Nat(uid), KvDbArg::Text(kv_db_shader_name(shader))});
    return status;
  }
  return status | kv_db_validating_set(shader, def, index, value);
}

KtStatus db_ShaderGetArgById(KtShader shader, KtNat32 uid, KtData *value) noexcept {
  if (!shader) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_BY_ID_NULL_SHADER, {KvDbArg::Ptr(nullptr)});
  else if (!value) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_BY_ID_NULL_OUT);
  if (!shader || !value) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  KtStatus status = kv_db_synchronize_versions(shader);
  status |= find_by_id(shader, uid, &def, &index);
  KtShaderData *d = kv_db_shader_data(shader);
  if (!def || !d) {
    status |= status ? 0 : KV_DB_INVALID;
    kv_db_report(status, KV_DB_MSG_GET_BY_ID_FAILED,
                 {KvDbArg::Nat(status), KvDbArg::Nat(uid), KvDbArg::Text(kv_db_shader_name(shader))});
    return status;
  }
  if (kv_db_sealed_refused(shader, def)) {
    KiParameterEnquire(def, KI_PARAM_ITEM_DEFAULT, value);
    return KI_STATUS_ACCESS_DENIED;
  }
  *value = d->args[index];
  return status;
}

KtStatus db_ShaderSetPredefinedArg(KtShader shader, const char *name, const KtData *value, KtBoolean *set) noexcept {
  if (!shader) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_NULL_SHADER, {KvDbArg::Ptr(nullptr)});
  else if (!value) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_NULL_VALUE);
  else if (!name) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_NULL_NAME);
  if (set) *set = KI_FALSE;
  if (!shader || !value || !name) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  const KtStatus status = find_current(shader, name, &def, &index);
  if (status != KI_STATUS_OK) return status;
  if (!(kv_db_def_flags(def) & KI_PARAM_TYPE_PREDEF)) return KI_STATUS_OK;
  if (set) *set = KI_TRUE;
  return kv_db_validating_set(shader, def, index, value);
}

KtStatus db_ShaderGetPredefinedArg(KtShader shader, const char *name, KtData *value, KtBoolean *found) noexcept {
  if (!shader) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_NULL_SHADER, {KvDbArg::Ptr(nullptr)});
  else if (!value) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_NULL_OUT);
  else if (!name) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_NULL_NAME);
  if (found) *found = KI_FALSE;
  if (!shader || !value || !name) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  KtShaderData *d = kv_db_shader_data(shader);
  if (find_current(shader, name, &def, &index) != KI_STATUS_OK || !d) {
    *value = KtData{};
    return KI_STATUS_OK;
  }
  if (kv_db_sealed_refused(shader, def)) {
    KiParameterEnquire(def, KI_PARAM_ITEM_DEFAULT, value);
    return KI_STATUS_ACCESS_DENIED;
  }
  if (found) *found = KI_TRUE;
  *value = d->args[index];
  return KI_STATUS_OK;
}

KtStatus db_ShaderSetColour(KtShader shader, const KtFloat *colour) noexcept {
  if (!colour) return KiShaderSetArg(shader, "colour", nullptr);
  const KtData cell = kv_cell_triple(KI_TYPE_COLOUR, colour[0], colour[1], colour[2]);
  return KiShaderSetArg(shader, "colour", &cell);
}

KtStatus db_ShaderCompare(KtShader a, KtShader b, KtNat32 *differs, const char *const **list) noexcept {
  if (!a || !b || !differs) return KV_DB_INVALID;
  if (a->prototype != b->prototype) {
    if (list) return KV_DB_INVALID;
    *differs = 1;
    return KI_STATUS_OK;
  }
  KvDbState *s = kv_db_state();
  if (list && !s) return KV_DB_INVALID;
  KvDbVersions *v = current_of(a);
  KtShaderData *da = kv_db_shader_data(a), *db = kv_db_shader_data(b);
  KtNat32 found = 0;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; v && da && db && i < v->visible_count; ++i) {
    const KtNat32 index = v->visible_positions[i];
    KtBoolean equal = KI_TRUE;
    status = KiDataCompare(&da->args[index], &db->args[index], &equal);
    if (KI_FAILED(status)) return status;
    if (equal) continue;
    if (!list) {
      *differs = 1;
      return KI_STATUS_OK;
    }
    if (!append_name(s, found, v->visible_names[i])) return KI_STATUS_NO_MEMORY;
    ++found;
  }
  *differs = found;
  if (list) *list = s->compare_list;
  return status;
}

KtStatus KvShaderHasArg(KtShader shader, const char *name, KtBoolean *flag) noexcept {
  if (flag) *flag = KI_FALSE;
  if (!shader || !name || !flag) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  *flag = find_current(shader, name, &def, &index) == KI_STATUS_OK ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus KvShaderGetArgByIndex(KtShader shader, KtNat32 i, KtData *value) noexcept {
  KvDbVersions *v = current_of(shader);
  KtShaderData *d = kv_db_shader_data(shader);
  if (!v || !d || !value || i >= v->visible_count) return KV_DB_INVALID;
  *value = d->args[v->visible_positions[i]];
  return KI_STATUS_OK;
}

KtStatus KiShaderSetId(KtShader shader, KtNat32 id) noexcept {
  if (!shader) return KV_DB_INVALID;
  shader->id = id;
  return KI_STATUS_OK;
}

KtNat32 KiShaderGetId(KtShader shader) noexcept { return shader ? shader->id : 0; }

void *KiShaderGetData(KtShader shader) noexcept { return shader ? shader->data : nullptr; }
void *KvShaderGetShaderData(KtShader shader) noexcept { return shader->data; }

KtStatus KvShaderSetShaderData(KtShader shader, void *data) noexcept {
  if (!shader) return KV_DB_INVALID;
  shader->data = data;
  return KI_STATUS_OK;
}

KtShaderPrototype KvShaderPrototypeFromShader(KtShader shader) noexcept { return shader->prototype; }
KtInt32 KvShaderDataGetMode(KtShaderData *data) noexcept { return data ? data->mode : 0; }
KtEntity KvShaderGetEntity(KtShader shader) noexcept { return shader ? shader->entity : nullptr; }

KtStatus KvShaderSetEntity(KtShader shader, KtEntity entity) noexcept {
  if (!shader) return KV_DB_INVALID;
  shader->entity = entity;
  kv_db_record_change(shader);
  return KI_STATUS_OK;
}

KtInt32 KvShaderGetVariableId(KtShader shader) noexcept { return shader ? shader->variable_id : 0; }

KtStatus KvShaderSetVariableId(KtShader shader, KtInt32 id) noexcept {
  if (!shader) return KV_DB_INVALID;
  shader->variable_id = id;
  return KI_STATUS_OK;
}

KtBoolean KvShaderRequiresTextureSpace(KtShader shader) noexcept {
  return shader && shader->prototype && shader->prototype->needs_texture_space ? KI_TRUE : KI_FALSE;
}

KtBoolean KvShaderRequiresRaytrace(KtShader shader) noexcept {
  return shader && shader->prototype && shader->prototype->needs_raytrace ? KI_TRUE : KI_FALSE;
}

KtBoolean KvShadersRequireTextureSpace(KtShader a, KtShader b, KtShader c, KtShader d) noexcept {
  return KvShaderRequiresTextureSpace(a) || KvShaderRequiresTextureSpace(b) || KvShaderRequiresTextureSpace(c) ||
                 KvShaderRequiresTextureSpace(d)
             ? KI_TRUE
             : KI_FALSE;
}

KtNat32 *KvShaderDataGetArgFlagsAddr(KtShaderData *data, const char *name) noexcept {
  if (!data || !data->owner || !data->arg_flags) return nullptr;
  const KtNat32 index = KvShaderGetArgIndex(data->owner, name);
  return index < data->arg_count ? &data->arg_flags[index] : nullptr;
}

KtStatus KvShaderDataMarkInvalid(KtShaderData *data) noexcept {
  if (!data) return KV_DB_INVALID;
  data->last_reset = data->last_change - 1;
  return KI_STATUS_OK;
}

KtNat32 KvShaderGetLastChangeTime(KtShader shader) noexcept {
  KtShaderData *d = kv_db_shader_data(shader);
  return d ? d->last_change : 0;
}

}  // extern "C"

KtBoolean db_background_is_empirical(KtShader shader) noexcept {
  KtShaderData *d = kv_db_shader_data(shader);
  return d && d->flags[0] != 4 ? KI_TRUE : KI_FALSE;
}
