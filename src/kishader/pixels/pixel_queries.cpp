/*
** What shaders and filters may ask about the pixel being rendered: the
** primitive and the polygon under it (answered by the scan-line
** renderer's call-backs fetched at image set-up) and whether the second
** can be asked; and whether a primitive's material needs interior samples
** from the scan-line renderers.
**
** The polygon query clears the query-available flag while the renderer
** answers, so a query made from inside that answer gets null instead of
** recursing. Per thread, no lock.
*/
#include "kishader/pixels/pixels_private.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "ki/shading_pixels.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kEyeSample = 5;
constexpr KtNat32 kInteriorModes = 0x2au;    // anti-aliasing mode bits that ask shaders
constexpr KtNat32 kNeedsInterior = 0x1u;     // flag word 4
constexpr int kDeepestArgument = 64;         // shader arguments that hold each other end here

bool polygon_query_possible(const KtShadingModuleContext *c) noexcept {
  const KtShaderGlobals *g = c ? c->current_block : nullptr;
  return g && g->sample_type == kEyeSample && c->st_range_enabled && c->pixel_primitive_queries && c->filter_query;
}

bool needs_interior(KtShader shader, int depth) noexcept {
  if (!shader || depth > kDeepestArgument) return false;
  KtNat32 flags = 0;
  if (!KI_FAILED(KiShaderGetFlags(shader, 4, &flags)) && (flags & kNeedsInterior)) return true;
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  if (KI_FAILED(KiShaderEnquire(shader, &class_id, &name, &count, &names)) || !names) return false;
  for (KtNat32 i = 0; i < count; ++i) {
    KtData arg{};
    if (!KI_FAILED(KiShaderGetArg(shader, names[i], &arg)) && arg.type == KI_TYPE_SHADER &&
        needs_interior(static_cast<KtShader>(arg.value.ptr), depth + 1))
      return true;
  }
  return false;
}

}  // namespace

KtStatus kv_si_init_sampl() noexcept { return KI_STATUS_OK; }
KtStatus kv_si_term_sampl() noexcept { return KI_STATUS_OK; }

KtNat32 kv_si_get_scan_sample_method() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->scan_sample_method : 0;
}

KtStatus kv_si_set_scan_sample_method(KtNat32 method) noexcept {
  if (KtShadingModuleContext *c = kv_si_context()) c->scan_sample_method = method;
  return KI_STATUS_OK;
}

extern "C" {

KtPrim KiPixelPrimitiveGet(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->pixel_primitive_queries || !c->pixel_primitive) return nullptr;
  return reinterpret_cast<KtPrim (*)()>(c->pixel_primitive)();
}

KtPoly KiPixelPolygonGet(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!polygon_query_possible(c) || !c->pixel_polygon_guard || !c->pixel_polygon) return nullptr;
  c->pixel_polygon_guard = 0;
  KtPoly polygon = reinterpret_cast<KtPoly (*)()>(c->pixel_polygon)();
  c->pixel_polygon_guard = 1;
  return polygon;
}

KtInt32 KiPixelPolygonAvailable(void) noexcept { return polygon_query_possible(kv_si_context()) ? 1 : 0; }

KtInt32 KiScanSampleMethod(KtPrim primitive) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtMaterial m = primitive ? KiPrimitiveGetMaterial(primitive) : nullptr;
  if (!c || !m) return 0;
  if (m->needs_ray_tracing) return 1;
  if (!(c->aa_mode & kInteriorModes)) return 0;
  for (KtShader s : {m->displacement, m->transparency, m->colour, m->reflectance})
    if (needs_interior(s, 0)) return 1;
  return 0;
}

}  // extern "C"
