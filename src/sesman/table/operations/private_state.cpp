/*
** The private state of an instance: protection of the whole shader (its
** prototype cannot be replaced) and seals on single arguments, asked and
** set by table index (0 for the whole shader), and copied from one
** instance to another. Sealing goes through the shader database with its
** sealed-shader control switched on for the call and restored after.
*/
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "sesman/table/operations/operations_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_switch.h"

namespace {

// The name of an argument entry, or null.
const char *ArgumentName(KtNat32 index) {
  KtShaderTableEntry *a = sn_shade_table_lookup(kv_sn_shade_table(), index, KI_SHADER_TABLE_ARGUMENT);
  return a ? a->name : nullptr;
}

KtStatus Unseal(KtShader shader) { return KiShaderIsSealed(shader) ? KvShaderUnSeal(shader) : KI_STATUS_OK; }

}  // namespace

extern "C" {

KtBoolean kv_sn_shader_has_private_args(KtShader shader) noexcept { return shader ? KiShaderIsSealed(shader) : 0; }

KtBoolean kv_sn_shader_is_private(KtShader shader, KtNat32 index) noexcept {
  if (index == 0) return shader ? KiShaderIsProtected(shader) : 0;
  const char *name = ArgumentName(index);
  return name ? KiShaderArgIsSealed(shader, name) : 1;
}

KtStatus kv_sn_shader_set_private(KtShader shader, KtNat32 index, KtBoolean on) noexcept {
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  if (index == 0) return on ? KiShaderProtect(shader) : KiShaderUnProtect(shader);
  const char *name = ArgumentName(index);
  if (!name) return KI_STATUS_BAD_ARGUMENT;
  KvSsControlSwitch allowed(KI_CONTROL_SHADERDB_ALLOW_SEALED, kv_cell_boolean(1));
  return on ? KiShaderArgSeal(shader, name) : KvShaderArgUnSeal(shader, name);
}

KtStatus kv_sn_shader_assign_private(KtShader dest, KtShader src, KtNat32 count, const char *const *names) noexcept {
  if (!dest || !src) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KiShaderIsProtected(src) ? KiShaderProtect(dest) : KiShaderUnProtect(dest);
  const bool sealed = KiShaderIsSealed(src);
  if (!sealed && !KiShaderIsSealed(dest)) return status;  // no seal to copy or lift: the control stays untouched
  KvSsControlSwitch allowed(KI_CONTROL_SHADERDB_ALLOW_SEALED, kv_cell_boolean(1));
  if (!sealed) return status | Unseal(dest);
  if (!names) {
    count = 0;
    status |= kv_sn_shader_enquire(src, nullptr, nullptr, &count, &names);
    if (!names) count = 0;
  }
  bool any = false;
  for (KtNat32 i = 0; i < count; ++i) {
    if (!names[i]) continue;
    if (KiShaderArgIsSealed(src, names[i])) {
      status |= KiShaderArgSeal(dest, names[i]);
      any = true;
    } else if (KiShaderArgIsSealed(dest, names[i])) {
      status |= KvShaderArgUnSeal(dest, names[i]);
    }
  }
  // A sealed source without a sealed argument is no sealed shader at all.
  if (!any) status |= Unseal(src) | Unseal(dest);
  return status;
}

}  // extern "C"
