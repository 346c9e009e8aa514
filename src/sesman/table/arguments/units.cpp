/*
** Units scaling of shader arguments by table index: the session's first
** factor scales arguments the table marks "scale", the second (under flag
** KV_SN_ARG_DIMENSION) dimension parameters, twice for the area arguments
** of shaders with absolute size settings. Sets multiply, queries divide.
** Light shaders (class entry 8) are never scaled.
**
** A factor of zero or one that is not finite would destroy the value (or
** divide by zero on the way back), so it scales nothing.
*/
#include <cmath>
#include <cstring>

#include "ki/sesman_settings.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "sesman/core/sesman_private.h"
#include "sesman/table/arguments/argument_private.h"

namespace {

constexpr KtNat32 kAbsoluteSizes = 116;  // capability of shaders with "absolute size settings"
const char *const kAreas[] = {"maximum element area", "maximum area", "minimum area"};

template <class T>
void Multiply(T *values, int n, double factor) {
  for (int i = 0; i < n; ++i) values[i] = T(double(values[i]) * factor);
}

}  // namespace

double sn_shade_units_factor(KtNat32 flags) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  const double f = v ? v->units_factors[flags & KV_SN_ARG_DIMENSION ? 1 : 0] : 1.0;
  return std::isfinite(f) && f != 0 ? f : 0;
}

bool sn_shader_arg_is_dimension(KtShader shader, const KvSnArgument &a, KtParameterDef parameter,
                                bool *area) noexcept {
  *area = false;
  if (!(sn_shade_param_flags(parameter) & KI_PARAM_TYPE_DIMENSION)) return false;
  KtBoolean absolute = 0;
  if (shader && KiShaderHasCapability(shader, kAbsoluteSizes, &absolute) == KI_STATUS_OK && absolute) {
    KtData on{};
    if (KiShaderGetArg(shader, "absolute size settings", &on) != KI_STATUS_OK || on.value.n32 == 0) return false;
    for (const char *name : kAreas) *area |= std::strcmp(a.entry->name, name) == 0;
  }
  return true;
}

void sn_shade_scale_arg(const KvSnArgument &a, double factor, KtData *value) noexcept {
  if (a.klass && a.klass->index == KI_SHADER_INDEX_CLASS_LIGHT) return;
  KtDataValue &v = value->value;
  switch (value->type) {
    case KI_TYPE_FLOAT: Multiply(v.f, 1, factor); break;
    case KI_TYPE_DOUBLE: Multiply(v.d, 1, factor); break;
    case KI_TYPE_POINT: Multiply(v.f, 3, factor); break;
    case KI_TYPE_DOUBLE_POINT: Multiply(v.d, 3, factor); break;
    case KI_TYPE_BOUNDS: Multiply(v.f, 6, factor); break;
    default: break;
  }
}

double sn_shader_arg_factor(KtShader shader, const KvSnArgument &a, KtNat32 flags) noexcept {
  if (a.klass && a.klass->index == KI_SHADER_INDEX_CLASS_LIGHT) return 0;
  bool area = false;
  if (flags & KV_SN_ARG_DIMENSION) {
    if (!sn_shader_arg_is_dimension(shader, a, sn_shade_arg_parameter(a, shader), &area)) return 0;
  } else {
    if (!(a.entry->flags & KI_SHADER_TABLE_SCALE)) return 0;
    KtSesmanVars *v = kv_sn_vars();
    if (v && (v->flags & KI_SESMAN_FLAG_LAYOUT_OFFSETS_UNSCALED) && a.shader->index == KI_SHADER_INDEX_ST_LAYOUT &&
        (a.entry->index == KI_SHADER_INDEX_ST_S_OFFSET || a.entry->index == KI_SHADER_INDEX_ST_T_OFFSET))
      return 0;
  }
  const double f = sn_shade_units_factor(flags);
  return area ? f * f : f;  // areas scale twice
}

KtStatus sn_shader_scale_arg(KtShader shader, const KvSnArgument &a, KtNat32 flags, bool inverse,
                             KtData *value) noexcept {
  const double factor = sn_shader_arg_factor(shader, a, flags);
  if (factor != 0) sn_shade_scale_arg(a, inverse ? 1.0 / factor : factor, value);
  return KI_STATUS_OK;
}
