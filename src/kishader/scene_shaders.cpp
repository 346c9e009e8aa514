/*
** The scene's shaders as the shading module keeps them: circular shader
** reference lists (built on the system's generic references, whose nodes
** have the same two members) and the light list (the background and
** foreground shaders are in pixels/empty_pixels.cpp).
**
** The module holds the light list by reference only:
** whoever installs it keeps ownership and destroys it after putting
** something else in their place. The built-in eye light, light groups and
** shadows are not offered.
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

KtShaderRef KiLightListGet(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? static_cast<KtShaderRef>(c->light_state[1]) : nullptr;
}

KtStatus KiLightListSet(KtShaderRef list) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (list) {
    KtShaderRef node = list;
    do {
      node = node->next;
      if (kv_si_shader_class(node->shader) != KI_SHADER_CLASS_LIGHT) {
        kv_si_diagnostic(KV_SI_MSG_NOT_A_LIGHT, node->shader, nullptr);
        return KI_STATUS_BAD_ARGUMENT;  // the old list stays
      }
    } while (node != list);
  }
  c->light_state[1] = list;
  return KI_STATUS_OK;
}

}  // extern "C"
