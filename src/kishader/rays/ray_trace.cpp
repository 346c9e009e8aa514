/*
** Rays for shaders: the four traces a shader may ask for (plain,
** reflected, refracted and the transparency continuation), each handed to
** the ray tracer's shade call-back in the module context with the calling
** thread's globals pushed around it, so whatever the traced surface's
** shading leaves in the globals is undone; the transparency ray
** composites its result into "Co" and "alpha" afterwards. The refracted
** ray also sets the medium it travels in while the solid inside test is
** on. Also the support-ray-trace setting and its module steps.
**
** A push that fails (no memory) traces nothing: the colour is black and
** the push's status is answered. Per thread, on the calling thread's
** globals and context; no lock.
*/
#include <algorithm>
#include <cstring>

#include "kishader/pipeline/pipeline_private.h"
#include "kishader/rays/rays_private.h"
#include "ki/shading_events.h"
#include "ki/status.h"

namespace {

void black(KtFloat *colour) noexcept {
  if (colour) kv_si_set3(colour, 0.0f, 0.0f, 0.0f);
}

// The calling thread's context and block, or null.
KtShadingModuleContext *ready(KtShaderGlobals **g) noexcept {
  *g = kv_si_thread_block();
  KtShadingModuleContext *c = *g ? kv_si_block_context(*g) : nullptr;
  return c && c->current_block ? c : nullptr;
}

// One kind of ray between its two events, in a pushed environment.
KtStatus traced(KtFloat *colour, KtInt32 kind, const KtFloat *direction, void *data, KtDouble weight,
                KtNat32 begin, KtNat32 end) noexcept {
  KtShaderGlobals *g = nullptr;
  KtShadingModuleContext *c = ready(&g);
  if (!c) {
    black(colour);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtShaderRay ray{data, direction};
  kv_si_event_signal(c, begin, &ray);
  KtStatus status = kv_si_push_environment(c);
  if (KI_FAILED(status)) {
    black(colour);
  } else {
    status = kv_si_raytrace(colour, kind, direction, weight, data, c);
    kv_si_pop_environment(c);
  }
  kv_si_event_signal(c, end, nullptr);
  return status;
}

// The medium a refracted ray travels in: inside a solid, the medium of the
// nearest enclosing level (the pushed copies, outwards) that differs from
// the current one, or none; else the material being shaded.
KtMaterial refracted_medium(const KtShaderGlobals *g) noexcept {
  if (!g->inside_solid) return g->material;
  for (const KtShaderGlobals *level = g->saved; level; level = level->saved)
    if (level->material_inside != g->material_inside) return level->material_inside;
  return nullptr;
}

}  // namespace

extern "C" KtInt32 kv_si_default_ray_trace_shade(KtFloat *colour, KtInt32, const KtFloat *, const KtFloat *,
                                                 KtDouble) noexcept {
  black(colour);
  return 0;  // nothing hit
}

KtStatus kv_si_raytrace(KtFloat *out, KtInt32 kind, const KtFloat *direction, KtDouble weight, void *data,
                        KtShadingModuleContext *c) noexcept {
  KtShaderGlobals *g = c->current_block;
  g->sample_type = kind;
  const KtNat32 footprint = c->texture_sampling_word;  // the eye sample's pixel footprint is not the ray's
  c->texture_sampling_word = 0;
  auto shade = reinterpret_cast<KtRayTraceShadeFunc>(c->rt_shade);
  if (!shade) shade = kv_si_default_ray_trace_shade;
  // The data is the origin; the answer, 1 for a hit, travels on as the status.
  const KtStatus status = static_cast<KtStatus>(shade(out, kind, static_cast<const KtFloat *>(data), direction, weight));
  c->texture_sampling_word = footprint;
  return status;
}

KtBoolean kv_si_get_support_ray_trace() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->ray_trace_support : 0;
}

KtStatus kv_si_set_support_ray_trace(KtBoolean value) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->ray_trace_support = value ? 1 : 0;
  return KI_STATUS_OK;
}

KtStatus kv_si_init_support_ray_trace() noexcept {
  if (KtShadingModuleContext *c = kv_si_context()) {
    c->ray_trace_support = 1;
    c->pixel_ray = reinterpret_cast<KtFunc>(&kv_si_pixel_ray_direction);
  }
  return KI_STATUS_OK;
}

KtStatus kv_si_term_support_ray_trace() noexcept { return KI_STATUS_OK; }

extern "C" {

KtStatus KiRayTrace(KtFloat *colour, const KtFloat *direction, void *data, KtDouble weight) noexcept {
  return traced(colour, KI_RAY_KIND_PLAIN, direction, data, weight, KI_SHADING_EVENT_SECONDARY_BEGIN,
                KI_SHADING_EVENT_SECONDARY_END);
}

KtStatus KiRayTraceReflected(KtFloat *colour, const KtFloat *direction, void *data, KtDouble weight) noexcept {
  return traced(colour, KI_RAY_KIND_REFLECTED, direction, data, weight, KI_SHADING_EVENT_REFLECTED_BEGIN,
                KI_SHADING_EVENT_REFLECTED_END);
}

KtStatus KiRayTraceRefracted(KtFloat *colour, const KtFloat *direction, void *data, KtDouble weight) noexcept {
  KtShaderGlobals *g = nullptr;
  KtShadingModuleContext *c = ready(&g);
  if (!c || c->solid_inside_negated)  // without the solid inside test the medium is not followed
    return traced(colour, KI_RAY_KIND_REFRACTED, direction, data, weight, KI_SHADING_EVENT_REFRACTED_BEGIN,
                  KI_SHADING_EVENT_REFRACTED_END);
  const KtMaterial medium = g->material_inside;
  g->material_inside = refracted_medium(g);
  const KtStatus status = traced(colour, KI_RAY_KIND_REFRACTED, direction, data, weight,
                                 KI_SHADING_EVENT_REFRACTED_BEGIN, KI_SHADING_EVENT_REFRACTED_END);
  g->material_inside = medium;
  return status;
}

KtStatus KiRayTraceAlpha(KtFloat *colour, const KtFloat *direction, void *data) noexcept {
  KtShaderGlobals *g = nullptr;
  KtShadingModuleContext *c = ready(&g);
  if (!c) {
    black(colour);
    return KI_STATUS_BAD_ARGUMENT;
  }
  const KtFloat m = std::max({g->To[0], g->To[1], g->To[2]});
  const KtFloat alpha = g->alpha;
  KtStatus status = KI_STATUS_OK;
  if (alpha < 1.0f || m > 0.0f) {
    KtShaderRay ray{data, direction};
    const bool announced = !g->support_plane;
    KtInt32 kind = KI_RAY_KIND_TRANSPARENCY;
    if (announced) kv_si_event_signal(c, KI_SHADING_EVENT_ALPHA_BEGIN, &ray);
    else if (g->sample_type != KI_RAY_KIND_EYE) kind = g->sample_type;
    status = kv_si_push_environment(c);
    if (!KI_FAILED(status)) {
      KtFloat seen[3] = {0, 0, 0};
      const KtDouble weight = std::min(1.0, double(m) * alpha + (1.0 - alpha));
      status = kv_si_raytrace(seen, kind, direction, weight, data, c);
      const KtFloat seen_alpha = g->alpha;
      const KtFloat length = g->ray_length;
      kv_si_pop_environment(c);
      g->ray_length = length;  // the path goes on through the surface
      for (int i = 0; i < 3; ++i) {
        const KtFloat through = seen[i] * g->To[i];
        const KtFloat add = alpha < 1.0f ? seen[i] * (1.0f - alpha) + through : through;
        g->Co[i] = alpha > 0.0f ? g->Co[i] + add : add;
      }
      const KtFloat v = (1.0f - m) * alpha;
      g->alpha = v + (1.0f - v) * seen_alpha;
    }
    if (announced) kv_si_event_signal(c, KI_SHADING_EVENT_ALPHA_END, nullptr);
  }
  if (colour) std::memcpy(colour, g->Co, sizeof g->Co);
  return status;
}

}  // extern "C"
