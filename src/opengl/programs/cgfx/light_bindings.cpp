/*
** The lights effects name: the module's list of light bindings, at most
** one node per light and one per object name, in binding order. A
** conflicting binding is refused with diagnostic 1460 and the list is left
** as it was. The shadow setters and the begin pass find a light's valid
** shadow map through here.
**
** Runs on the thread that drives the OpenGL module.
*/
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/programs/cgfx/cgfx.h"
#include "system/kit/text_copy.h"

namespace {

// Returns a reference to the module's own slot rather than a copy, so &head(g) is the link that
// points at the first node. Walks that hold such a link can append to an empty list or remove the
// first node without a special case.
KtGLCgFXLightBinding *&head(KtGLModule *g) noexcept {
  return reinterpret_cast<KtGLCgFXLightBinding *&>(g->cgfx_light_bindings);
}

// The name goes first because it is reached through the node. The caller must have unlinked the
// node or saved its next pointer.
void free_node(KtGLCgFXLightBinding *n) noexcept {
  KiDeallocate(n->name);
  KiDeallocate(n);
}

KtStatus conflict(KtShader light, const char *name, const char *text) noexcept {
  KiDiagnosticBegin(KV_GL_CGFX_BAD_LIGHT, KV_GL_DIAG_CGFX_LIGHT, KI_MODULE_REALTIME);
  KiDiagnosticGenericPtr(light);
  KiDiagnosticString(name);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
  return KV_GL_CGFX_BAD_LIGHT;
}

}  // namespace

// Folds four cases into one null: no light, no cached record, no map, or a map not marked valid.
KtGLShadowMap *kv_gl_cgfx_light_shadow_map(KtShader light) noexcept {
  const KtGLCachedLight *r = light ? kv_gl_get_cached_light(light) : nullptr;
  auto *m = r ? static_cast<KtGLShadowMap *>(r->shadow_map) : nullptr;
  return m && m->valid ? m : nullptr;
}

// A missing annotation leaves the name null, which the look-up turns into a null light and so into
// a null map.
KtGLShadowMap *kv_gl_cgfx_shadow_map(void *parameter) noexcept {
  const KtGLCgTable *cg = kv_gl_cg();
  void *a = cg ? cg->cgGetNamedParameterAnnotation(parameter, "Object") : nullptr;
  const char *name = a ? cg->cgGetStringAnnotationValue(a) : nullptr;
  return kv_gl_cgfx_light_shadow_map(find_light_from_object_name(name));
}

extern "C" {

// The node comes back unlinked with a null next, ready for the end of the list. It owns its name,
// which free_node releases.
KtGLCgFXLightBinding *create_cgfx_light_mapping(KtShader light, const char *name) noexcept {
  auto *n = static_cast<KtGLCgFXLightBinding *>(KiAllocate(sizeof(KtGLCgFXLightBinding)));
  if (!n) return nullptr;
  *n = {light, kv_ss_text_copy(name), nullptr};
  if (!n->name) {
    KiDeallocate(n);
    return nullptr;
  }
  return n;
}

KtShader find_light_from_object_name(const char *name) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !name) return nullptr;
  for (const KtGLCgFXLightBinding *n = head(g); n; n = n->next)
    if (std::strcmp(n->name, name) == 0) return n->light;
  return nullptr;
}

KtStatus kv_gl_cgfx_unbind_light(KtShader light) noexcept {
  KtGLModule *g = kv_gl();
  if (!light) return KV_GL_CGFX_BAD_LIGHT;
  if (!g) return KI_STATUS_OK;
  // Walks the links, not the nodes: to remove B from A, B, C, at is A's next field and receives C.
  for (KtGLCgFXLightBinding **at = &head(g); *at; at = &(*at)->next)
    if ((*at)->light == light) {
      KtGLCgFXLightBinding *n = *at;
      *at = n->next;
      free_node(n);
      break;
    }
  return KI_STATUS_OK;
}

KtStatus kv_gl_cgfx_destroy_light_list() noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_OK;
  for (KtGLCgFXLightBinding *n = head(g), *next; n; n = next) {
    // Read before the node is freed, as the loop step needs it afterwards.
    next = n->next;
    free_node(n);
  }
  head(g) = nullptr;
  return KI_STATUS_OK;
}

// A null name means unbind. With L1 bound to "a" and L2 to "b", L1 with "a" succeeds unchanged,
// while L1 with "c" and L3 with "b" are refused.
KtStatus KiOpenGLBindCgFXLight(KtShader light, const char *name) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!light) return KV_GL_CGFX_BAD_LIGHT;
  if (!name) return kv_gl_cgfx_unbind_light(light);
  KtGLCgFXLightBinding **tail = &head(g);
  for (; *tail; tail = &(*tail)->next) {
    const KtGLCgFXLightBinding *n = *tail;
    const bool same_light = n->light == light, same_name = std::strcmp(n->name, name) == 0;
    if (same_light && same_name) return KI_STATUS_OK;
    if (same_light) return conflict(light, name, "A binding already exists for this light");
    if (same_name) return conflict(light, name, "The object name has already been bound to another light");
  }
  *tail = create_cgfx_light_mapping(light, name);
  // When allocation fails the null just stored equals the old end link, so the list is unchanged.
  return *tail ? KtStatus(KI_STATUS_OK) : KV_GL_CGFX_NO_MEMORY;
}

}  // extern "C"
