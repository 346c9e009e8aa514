/*
** The argument set by shader-table index: the given value is copied and
** converted from the table's form (enumeration-value indices, lists of
** bit indices, file names in the session's string kind) into the
** shader's, an untyped value is asked of the application (notification
** 301), lengths are scaled by the session's units, and the result is
** stored only when it differs from the current value (unless asked to).
** The caller's cell is never changed. The entity's write refuses a
** read-only argument on the same resolution, and the working-shader copy
** moves a value the query would hand over unchanged by its cell.
**
** An enumeration or bit index must name a value of the argument's own
** enumeration; a value of another one is refused rather than stored as a
** meaningless number.
*/
#include <cstring>
#include <string>

#include "ki/data.h"
#include "ki/notify.h"
#include "ki/session.h"
#include "ki/sesman_settings.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "sesman/table/arguments/argument_private.h"
#include "system/kit/cells.h"

namespace {

// The value entry of index when it belongs to the argument's enumeration.
KtShaderTableEntry *OwnValue(const KvSnArgument &a, KtNat32 index) {
  KtShaderTableEntry *def = sn_shade_arg_enum_definition(a.table, a.entry);
  KtShaderTableEntry *v = sn_shade_table_lookup(a.table, index, 0);
  if (!def || !v || v->parent != def->index) return nullptr;
  return v->kind == KI_SHADER_TABLE_ENUM_VAL || v->kind == KI_SHADER_TABLE_ENUM_NAMED ? v : nullptr;
}

KtStatus EnumToShader(const KvSnArgument &a, KtData *v) {
  if (v->type != KI_TYPE_ENUM) return KI_STATUS_OK;  // a number or name given as such
  KtShaderTableEntry *entry = sn_shade_table_lookup(a.table, v->value.n32 & 0xFFFF, 0);
  if (!entry || (entry->kind != KI_SHADER_TABLE_ENUM_VAL && entry->kind != KI_SHADER_TABLE_ENUM_NAMED))
    return KI_STATUS_OK;  // not a value index: left as given
  if (!OwnValue(a, entry->index)) return KI_STATUS_BAD_ARGUMENT;
  *v = entry->kind == KI_SHADER_TABLE_ENUM_NAMED ? kv_cell_string(entry->name)
                                                 : kv_cell_enum(static_cast<KvSnShadeEnumEntry *>(entry)->value);
  return KI_STATUS_OK;
}

KtStatus BitfieldToShader(const KvSnArgument &a, KtData *v) {
  if (v->type == KI_TYPE_BITFIELD) return KI_STATUS_OK;
  const KtNat32 count = v->value.array.count;
  const void *data = v->value.array.data;
  const bool narrow = v->type == KI_TYPE_NAT16_ARRAY;
  if (!narrow && v->type != KI_TYPE_NAT32_ARRAY && v->type != KI_TYPE_BITFIELD_ARRAY) return KI_STATUS_BAD_ARGUMENT;
  if (count && !data) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 mask = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 index = narrow ? static_cast<const uint16_t *>(data)[i] : static_cast<const KtNat32 *>(data)[i];
    KtShaderTableEntry *e = OwnValue(a, index);
    if (!e || e->kind != KI_SHADER_TABLE_ENUM_VAL) return KI_STATUS_BAD_ARGUMENT;
    mask |= static_cast<KvSnShadeEnumEntry *>(e)->value;
  }
  *v = kv_cell_word(KI_TYPE_BITFIELD, mask);
  return KI_STATUS_OK;
}

KtNat32 SetContext(KtNat32 shader_index) {
  return shader_index == KI_SHADER_INDEX_GONIOMETRIC || shader_index == KI_SHADER_INDEX_RPC_OBJECT
             ? sn_shade_filename_context(shader_index)
             : 2;
}

KtStatus FileName(KtShader shader, const KvSnArgument &a, KtNat32 flags, KtData *v) {
  const bool as_stored = flags & KV_SN_ARG_NAME_AS_STORED;
  const bool named = v->type == KI_TYPE_STRING && v->value.str && *v->value.str;
  if (!(KvSesmanGetFileNameOptions() & KI_SESMAN_FILE_NAMES_CHECK) && named) {
    if (!as_stored) {
      const char *stored = sn_shade_convert_name(v->value.str, KV_SN_NAME_SHADER_FORM, KV_SN_NAME_SESSION_FORM);
      if (!stored) return KI_STATUS_BAD_ARGUMENT;
      v->value.str = stored;
    }
    return KI_STATUS_OK;
  }
  const KtNat32 form = as_stored ? KV_SN_NAME_SHADER_FORM : KV_SN_NAME_SESSION_FORM;
  const KtStatus status =
      sn_shade_validate_filename(shader, a.entry->name, v, form, SetContext(a.shader->index), false);
  if (KI_FAILED(status)) return status;
  if (!as_stored && v->type == KI_TYPE_STRING && v->value.str) {
    const char *stored = sn_shade_convert_name(v->value.str, KV_SN_NAME_SHADER_FORM, KV_SN_NAME_SESSION_FORM);
    if (!stored) return KI_STATUS_BAD_ARGUMENT;
    v->value.str = stored;
  }
  return KI_STATUS_OK;
}

KtStatus SetResolved(KtShader shader, const KvSnArgument &a, KtNat32 flags, KtData *value) {
  const char *name = a.entry->name;
  KtData current{};
  KtStatus status = KiShaderGetArg(shader, name, &current);
  if (KI_FAILED(status)) return status;
  std::string held;  // the current text, kept apart from the shader's own copy
  try {
    if (current.type == KI_TYPE_STRING && current.value.str) {
      held = current.value.str;
      current.value.str = held.c_str();
    }
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KtData v = *value;
  const uint16_t kind = a.entry->kind;
  status = KI_STATUS_OK;
  if (v.type == KI_TYPE_NULL) {  // the application is asked for the value
    const KtNat32 answer = KiSessionNotify(nullptr, KI_NOTIFY_SHADER_ARGUMENTS, KI_NOTIFY_SESMAN_ARG_VALUE, &v,
                                           a.shader->index, a.entry->index, KtNat32(kind & 0x7F));
    if (answer != KI_NOTIFY_REPLIED) return KI_STATUS_BAD_ARGUMENT;
    if (kind == KI_SHADER_TABLE_ENUM) status = EnumToShader(a, &v);
    else if (kind == KI_SHADER_TABLE_BITFIELD) status = BitfieldToShader(a, &v);
  } else if (kind == KI_SHADER_TABLE_FILENAME) {
    status = FileName(shader, a, flags, &v);
  } else if (kind == KI_SHADER_TABLE_ENUM) {
    if (!(flags & KV_SN_ARG_ENUM_AS_SHADER)) status = EnumToShader(a, &v);
  } else if (kind == KI_SHADER_TABLE_BITFIELD) {
    if (!(flags & KV_SN_ARG_BITFIELD_AS_SHADER)) status = BitfieldToShader(a, &v);
  }
  if (KI_FAILED(status)) return status;
  if (!(flags & KV_SN_ARG_NO_SCALING)) sn_shader_scale_arg(shader, a, flags, false, &v);
  if (current.type == KI_TYPE_INTERFACE) v.type = KI_TYPE_INTERFACE;
  KtBoolean equal = 0;
  if (KiDataCompare(&v, &current, &equal) != KI_STATUS_OK) return KI_STATUS_FAIL;  // another type: not stored
  status = equal ? KI_STATUS_INFO : KI_STATUS_OK;
  if (equal && !(flags & KV_SN_ARG_STORE_ALWAYS)) return status;
  const KtStatus stored = KiShaderSetArg(shader, name, &v);
  return KI_FAILED(stored) ? stored : status;
}

}  // namespace

extern "C" KtStatus kv_sn_shader_set_arg(KtShader shader, KtNat32 index, KtNat32 flags, KtData *value) noexcept {
  KvSnArgument a;
  if (!shader || !value || !sn_shade_resolve_arg(shader, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  return SetResolved(shader, a, flags, value);
}

extern "C" KtStatus kv_sn_shader_set_writable_arg(KtShader shader, KtNat32 index, KtNat32 flags,
                                                  KtData *value) noexcept {
  KvSnArgument a;  // one resolution serves the check and the write
  if (!shader || !value || !sn_shade_resolve_arg(shader, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  if (sn_shade_arg_is_read_only(shader, a)) return KI_STATUS_ACCESS_DENIED;
  return SetResolved(shader, a, flags, value);
}

extern "C" KtStatus kv_sn_shader_copy_arg(KtShader from, KtShader to, KtNat32 index, KtNat32 flags,
                                          KtBoolean *changed) noexcept {
  if (changed) *changed = 0;
  KvSnArgument a;
  if (!from || !to || !sn_shade_resolve_arg(to, index, &a)) return KI_STATUS_INFO;
  const uint16_t kind = a.entry->kind;
  if (kind == KI_SHADER_TABLE_FILENAME || (kind == KI_SHADER_TABLE_ENUM && !(flags & KV_SN_ARG_ENUM_AS_SHADER)) ||
      (kind == KI_SHADER_TABLE_BITFIELD && !(flags & KV_SN_ARG_BITFIELD_AS_SHADER)))
    return KI_STATUS_INFO;
  // The query unscales by the session's factor: only none or one leaves the cell as it is.
  const double factor = flags & KV_SN_ARG_NO_SCALING ? 0 : sn_shader_arg_factor(from, a, flags);
  if (factor != 0 && factor != 1) return KI_STATUS_INFO;
  return KvShaderCopyArgCell(from, to, a.entry->name, changed);
}
