/*
** The scene's shaders as the shading module keeps them: circular shader
** reference lists (built on the system's generic references, whose nodes
** have the same two members; the background and
** foreground shaders are in pixels/empty_pixels.cpp). The light list is
** the lights' own (lights/light_shading.cpp).
*/
#include <cstddef>

#include "kishader/shading_private.h"
#include "ki/containers.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

static_assert(sizeof(_KtShaderRef) == sizeof(_gref), "a shader reference is a generic reference");
static_assert(offsetof(_KtShaderRef, next) == offsetof(_gref, next));
static_assert(offsetof(_KtShaderRef, shader) == offsetof(_gref, item));

_gref *as_gref(KtShaderRef list) noexcept { return reinterpret_cast<_gref *>(list); }
KtShaderRef as_shader_ref(_gref *list) noexcept { return reinterpret_cast<KtShaderRef>(list); }

void destroy_shader(void *shader) { KiShaderDestroy(static_cast<KtShader>(shader)); }
void *shader_copy(void *shader) { return KiShaderCopy(static_cast<KtShader>(shader)); }

}  // namespace

extern "C" {

KtShaderRef KiShaderReferenceCreate(KtShader shader) noexcept {
  return as_shader_ref(KiGenericReferenceCreate(shader));
}

KtShaderRef KiShaderReferenceAppend(KtShaderRef list, KtShaderRef other) noexcept {
  return as_shader_ref(KiGenericReferenceAppend(as_gref(list), as_gref(other)));
}

KtStatus KiShaderReferenceDestroy(KtShaderRef list, KtInt32 deep) noexcept {
  KiGenericReferenceDestroy(as_gref(list), deep ? destroy_shader : nullptr);
  return KI_STATUS_OK;
}

KtShaderRef KiShaderListCreate(KtInt32 count, const KtShader *shaders) noexcept {
  if (count <= 0 || !shaders) return nullptr;
  return as_shader_ref(KiGenericListCreate(count, reinterpret_cast<void *const *>(shaders)));
}

KtShaderRef KiShaderReferenceRemove(KtShaderRef list, KtShaderRef *removed) noexcept {
  _gref *node = nullptr;
  _gref *rest = list ? KiGenericReferenceRemove(as_gref(list), &node) : nullptr;
  if (removed) *removed = as_shader_ref(node);
  return as_shader_ref(rest);
}

KtShaderRef KiShaderReferenceCopy(KtShaderRef list, KtInt32 deep) noexcept {
  return list ? as_shader_ref(KiGenericReferenceCopy(as_gref(list), deep ? shader_copy : nullptr)) : nullptr;
}

}  // extern "C"
