/*
** Assignment and replacement of whole instances. Assignment makes dest
** like src: prototype, protection, values and flags argument by argument,
** owned objects copied (never shared), seals; replacement gives a shader
** the prototype of a table entry and carries over the common arguments of
** its class that both prototypes have. Both keep the instance's entity
** link and free the owned objects the instance drops. The shader
** database's sealed-shader control is switched for the call only.
*/
#include <cstring>
#include <string>

#include "ki/shader.h"
#include "ki/sesman_utilities.h"
#include "ki/shaderdb_ids.h"
#include "ki/shader_table_indices.h"
#include "sesman/table/arguments/argument_private.h"
#include "sesman/table/operations/operations_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_switch.h"

namespace {

// Arguments a replacement carries over, by class entry index: row 0 for
// every replacement within a class, the shader's own class row when the
// class stays, row 11 for every replacement.
struct CommonRow {
  KtNat32 row;
  const char *const *names;
};
constexpr KtNat32 kAnyClassRow = 0, kEveryRow = 11;
const char *const kRow0[] = {"colour", "softness", nullptr};
const char *const kRow1[] = {"detail", "fuzz", "plank length", "plank width", "plank variation", "replication type",
                             "strips", "offset", "groove width", "groove colour", "grain scale", "pattern scale",
                             nullptr};
const char *const kRow2[] = {"roughness", "reflectance factor", "ambient factor", "diffuse factor", "specular factor",
                             "mirror factor", "transmission factor", "translucency factor", "chrome factor",
                             "environment factor", "fuzz", nullptr};
const char *const kRow3[] = {"fuzz", nullptr};
const char *const kRow4[] = {"detail", nullptr};
const char *const kRow5[] = {"origin", "axis direction", "centre point", nullptr};
const char *const kRow8[] = {"intensity", "location", "to", "colour temperature", "shadow resolution",
                             "shadow quality", "shadow softness", "shadows", "shadow type", "shadow transparency",
                             "shadow acceleration", "shadow tolerance", "intensity units", "scattering", "forwards",
                             "fall off", "noise factor", "min lod", "max lod", "error bound", nullptr};
const char *const kRow11[] = {"scale", "aspect ratio", "image", "file name", nullptr};
const CommonRow kCommonRows[] = {{0, kRow0}, {1, kRow1}, {2, kRow2}, {3, kRow3},
                                 {4, kRow4}, {5, kRow5}, {8, kRow8}, {11, kRow11}};

const char *const *RowNames(KtNat32 row) {
  for (const CommonRow &r : kCommonRows)
    if (r.row == row) return r.names;
  return nullptr;
}

bool HasArg(KtShader shader, const char *name) {
  KtBoolean has = 0;
  return KvShaderHasArg(shader, name, &has) == KI_STATUS_OK && has;
}

// The parameter flags of src's definition of name.
KtNat32 ParameterFlags(KtShader src, const char *name) {
  KtShaderPrototype p = KiShaderGetShaderPrototype(src);
  return p ? sn_shade_param_flags(KiShaderArgFindFromName(p, name)) : 0;
}

// The shader an argument holds; null when it holds none.
KtShader HeldShader(KtShader shader, const char *name) {
  KtData value{};
  if (KiShaderGetArg(shader, name, &value) != KI_STATUS_OK) return nullptr;
  return value.type == KI_TYPE_SHADER || value.type == KI_TYPE_INTERFACE ? static_cast<KtShader>(value.value.ptr)
                                                                         : nullptr;
}

KtStatus CopyArgument(KtShader dest, KtShader src, const char *name) {
  if (!HasArg(dest, name)) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 flags = 0;
  KtStatus status = KiShaderGetArgFlags(src, name, &flags), owned = KI_STATUS_OK;
  if (kv_sn_shader_assign_owned_arg(dest, src, name, &owned)) {
    status |= owned;
  } else if (!(ParameterFlags(src, name) & KV_SN_PARAM_FLAGS_ONLY)) {
    if (flags & KV_SN_ARG_READ_ONLY) {  // a read-only argument takes no value: clear it first
      KtNat32 own = 0;
      if (KiShaderGetArgFlags(dest, name, &own) == KI_STATUS_OK)
        status |= KiShaderSetArgFlags(dest, name, own & ~KV_SN_ARG_READ_ONLY);
    }
    KtData value{};
    KtStatus copied = KiShaderGetArg(src, name, &value);
    if (!KI_FAILED(copied)) copied = KiShaderSetArg(dest, name, &value);
    status |= copied;
  }
  flags = 0;
  status |= KiShaderGetArgFlags(src, name, &flags);
  return status | KiShaderSetArgFlags(dest, name, flags);
}

}  // namespace

extern "C" {

KtBoolean kv_sn_shader_assign_owned_arg(KtShader dest, KtShader src, const char *name, KtStatus *status) noexcept {
  if (!dest || !src || !name || !(ParameterFlags(src, name) & KV_SN_PARAM_OWNS_SHADERS)) return 0;
  KtShader mine = HeldShader(dest, name), theirs = HeldShader(src, name);
  const KtStatus s = mine && theirs && mine != theirs ? kv_sn_shader_assign(mine, theirs) : KtStatus(KI_STATUS_OK);
  if (status) *status = s;
  return 1;
}

KtStatus kv_sn_shader_assign(KtShader dest, KtShader src) noexcept {
  if (!dest || !src) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 class_id = 0, count = 0;
  const char *src_name = nullptr;
  const char *const *names = nullptr;
  KtStatus status = kv_sn_shader_enquire(src, &class_id, &src_name, &count, &names);
  if (KI_FAILED(status)) return status;
  const char *dest_name = kv_sn_shader_get_type(dest, nullptr);
  if (!dest_name || !src_name) return KI_STATUS_BAD_ARGUMENT;
  KtShaderTable *t = kv_sn_shade_table();
  const std::vector<KvSnOwnedObject> before = sn_shade_owned_objects(dest);
  if (std::strcmp(dest_name, src_name) != 0) {
    KiShaderUnProtect(dest);
    status = KiShaderReplace(dest, src_name);
    if (KI_FAILED(status)) return status;
  }
  if (KiShaderIsProtected(src)) status |= KiShaderProtect(dest);
  {
    KvSsControlSwitch sealed_off(KI_CONTROL_SHADERDB_ALLOW_SEALED, kv_cell_boolean(0));
    for (KtNat32 i = 0; i < count; ++i)
      if (names[i]) status |= CopyArgument(dest, src, names[i]);
    status |= sn_shade_copy_owned(t, dest);
    if (KvShaderIsUnknown(dest)) status |= KvUnknownShaderIncrementDataUseCount(dest);
  }
  // What dest owned before and holds no longer is freed: the text would
  // leave it behind when the value copy overwrote the pointer.
  status |= sn_shade_free_dropped(t, before, sn_shade_owned_objects(dest), sn_shade_owned_objects(src));
  return status | kv_sn_shader_assign_private(dest, src, count, names);
}

KtStatus kv_sn_shader_replace(KtShader shader, KtNat32 index, KtBoolean same_class) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  KvSnShadeShaderEntry *e = sn_shade_shader_at(t, index);
  KvSnShadeClassEntry *c = sn_shade_class_of(t, e);
  if (!shader || !c) return KI_STATUS_BAD_ARGUMENT;
  const bool class_stays = kv_sn_shader_get_class(shader, nullptr, nullptr) == c->class_id;
  // The database replaces a prototype within the instance's own class
  // only: another class's entry would fail, or silently give the instance
  // a namesake of its own class, so it is refused here either way.
  (void)same_class;
  if (!class_stays) {
    sn_shade_entry_diag(KV_SN_SHADE_ERROR, index, "Replacement by a shader of another class");
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtShader temporary = KiShaderCreate(c->class_id, e->name);
  if (!temporary) return KI_STATUS_BAD_ARGUMENT;
  std::vector<const char *> kept;
  try {
    for (KtNat32 row : {kAnyClassRow, KtNat32(c->index), kEveryRow}) {
      if (row != kEveryRow && !class_stays) continue;
      for (const char *const *n = RowNames(row); n && *n; ++n) {
        KtData value{};
        if (HasArg(shader, *n) && HasArg(temporary, *n) && KiShaderGetArg(shader, *n, &value) == KI_STATUS_OK &&
            KiShaderSetArg(temporary, *n, &value) == KI_STATUS_OK)
          kept.push_back(*n);
      }
    }
  } catch (...) {
    kv_sn_shader_destroy(temporary);
    return KI_STATUS_NO_MEMORY;
  }
  const std::vector<KvSnOwnedObject> before = sn_shade_owned_objects(shader);
  KtEntity entity = KvShaderGetEntity(shader);
  const KtStatus status = KiShaderReplace(shader, e->name);
  KvShaderSetEntity(shader, entity);
  if (!KI_FAILED(status)) {
    for (const char *n : kept) {
      KtData value{};
      if (KiShaderGetArg(temporary, n, &value) == KI_STATUS_OK) KiShaderSetArg(shader, n, &value);
    }
    sn_shade_free_dropped(t, before, sn_shade_owned_objects(shader), {});
  }
  kv_sn_shader_destroy(temporary);
  return status;
}

}  // extern "C"
