// Two small questions of the session manager's utilities: a length in
// model units (by the session manager's length scale and a session view's
// model bounds) and a shader's prototype name and class.
//
// Neither keeps state; both run on the caller's thread. The interface class
// of an interface shader comes from the interfaces module, reached through
// its call-back: while that module is absent the class is 100, its answer
// for a shader without one.
#include <algorithm>
#include <cmath>

#include "ki/control.h"
#include "ki/entity_variables.h"
#include "ki/interfaces_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "sesman/core/sesman_private.h"

namespace {

constexpr KtNat32 kNoInterfaceClass = 100;
constexpr KtDouble kSmallest = 0.0001;  // a smaller bounded length is no limit

KtShaderPrototype PrototypeOf(KtShader shader, KtShaderPrototype prototype) {
  return prototype ? prototype : shader ? KiShaderGetShaderPrototype(shader) : nullptr;
}

}  // namespace

extern "C" {

KtDouble kv_sn_utils_get_linear_scale(KtDouble length, KtEntity view) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  const KtFloat scale = v && v->sess ? v->sess->length_scale : 0.0f;
  KtDouble r = scale > 0.0f ? length / scale : length;
  KtData bounds{};
  if (view && kv_sn_entity_get_variable(view, KI_SESSION_VIEW_VAR_MODEL_BOUNDS, &bounds) == KI_STATUS_OK &&
      bounds.type == KI_TYPE_BOUNDS) {
    const KtFloat *f = bounds.value.f;  // x min, x max, y min, y max, z min, z max
    const KtDouble b = length * std::min({KtDouble(f[1]) - f[0], KtDouble(f[3]) - f[2], KtDouble(f[5]) - f[4]});
    if (std::fabs(b) >= kSmallest) r = std::min(b, r);
  }
  return r;
}

const char *kv_sn_shader_get_type(KtShader shader, KtShaderPrototype prototype) noexcept {
  KtShaderPrototype p = PrototypeOf(shader, prototype);
  KtData name{};
  if (!p || KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_NAME, nullptr, &name) != KI_STATUS_OK ||
      name.type != KI_TYPE_STRING)
    return nullptr;
  return name.value.str;
}

KtNat32 kv_sn_shader_get_class(KtShader shader, KtShaderPrototype prototype, KtNat32 *capability) noexcept {
  KtShaderPrototype p = PrototypeOf(shader, prototype);
  KtData cell{};
  if (!p || KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_CLASS, nullptr, &cell) != KI_STATUS_OK) return 0;
  const KtNat32 shader_class = cell.value.n32;
  if (capability) {
    using GetClass = KtNat32 (*)(KtShader);
    auto get_class = reinterpret_cast<GetClass>(KiCallBackGet(KI_CALL_BACK_INTERFACES_GET_CLASS));
    *capability = shader_class == KI_SHADER_CLASS_INTERFACE && get_class ? get_class(shader) : kNoInterfaceClass;
  }
  return shader_class;
}

}  // extern "C"
