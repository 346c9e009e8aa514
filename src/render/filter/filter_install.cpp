/*
** Installing filter shaders: for a material-part class of the shading
** pipeline or of one material, through the shading core's call-backs
** (fetched at the module's update), and reading a filter shader's
** "shader private data" value. Without the shading core nothing is
** installed and nothing is found.
*/
#include "ki/diagnostics.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "render/filter/filter_private.h"

namespace {

constexpr KtInt32 kMsgMaterialSetNull = 238;  // the shading core's numbers for a null material
constexpr KtInt32 kMsgMaterialGetNull = 239;

void report_null_material(KtInt32 number) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SHADING);
  KiDiagnosticGenericPtr(nullptr);
  KiDiagnosticEnd();
}

const KtFilterVars *vars() noexcept {
  const KvFtThread *t = kv_ft_thread();
  return t ? t->shared : nullptr;
}

}  // namespace

extern "C" KtStatus KiFilterSet(KtNat32 class_id, KtShader filter) noexcept {
  const KtFilterVars *v = vars();
  if (!v || !v->set_filter) return KI_STATUS_MODULE_NOT_INITIALISED;
  return v->set_filter(class_id, filter);
}

extern "C" KtShader KiFilterGet(KtNat32 class_id) noexcept {
  const KtFilterVars *v = vars();
  return v && v->get_filter ? v->get_filter(class_id) : nullptr;
}

extern "C" KtStatus KiMaterialSetFilter(KtMaterial material, KtNat32 class_id, KtShader filter) noexcept {
  if (!material) {
    report_null_material(kMsgMaterialSetNull);
    return KI_STATUS_BAD_ARGUMENT;
  }
  const KtFilterVars *v = vars();
  if (!v || !v->material_set_filter) return KI_STATUS_MODULE_NOT_INITIALISED;
  return v->material_set_filter(material, class_id, filter);
}

extern "C" KtShader KiMaterialGetFilter(KtMaterial material, KtNat32 class_id) noexcept {
  if (!material) {
    report_null_material(kMsgMaterialGetNull);
    return nullptr;
  }
  const KtFilterVars *v = vars();
  return v && v->material_get_filter ? v->material_get_filter(material, class_id) : nullptr;
}

extern "C" void *KiFilterShaderGetData(KtShader shader) noexcept {
  KtData value{};
  KtBoolean found = 0;
  if (!shader || KI_FAILED(KiShaderGetPredefinedArg(shader, "shader private data", &value, &found)) || !found)
    return nullptr;
  return value.value.ptr;
}
