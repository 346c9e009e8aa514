/*
** Shadows by shadow rays: the point-to-point tests between a shading point
** and a light (hard, and transparent, where blockers that let light
** through are shaded and filter its colour), the light methods 8, 10 and
** 9 that test one light sample, and the ray-traced shadow render with its
** empty-pixel rule.
**
** The rays are traced by the shadows module through the shadow-ray
** call-backs the shading module connects (first ray, continuing ray) and
** the ray-trace core's last-hit query; without them nothing blocks. Each
** test runs in a pushed environment, so whatever the ray tracer and the
** blockers' shaders do to the globals is undone.
**
** The transparent walk is a loop, not a recursion: it first traces the
** blockers in order from the point (at most KV_SI_MAX_SHADOW_BLOCKERS; a
** ray that meets one more is blocked, reported once per render), then
** shades them from the farthest back, as a walk that continued the ray
** before shading its own blocker would. Foliage or stacked glass cannot
** exhaust a worker's stack.
**
** Runs on every shading thread, on the calling thread's module context,
** globals and anti-aliasing state; no lock.
*/
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/pipeline/pipeline_private.h"
#include "kishader/rays/rays_private.h"
#include "kishader/shadows/shadows_private.h"
#include "kishader/vertex/vertex_private.h"
#include "ki/shading_material.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/module.h"
#include "ki/ray_core_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_rays.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"

namespace {

// The anti-aliasing state's light sample under test while a shadow is traced.
struct SampleUnderTest {
  KtAAContextSet *set;
  SampleUnderTest(KtShadingModuleContext *c, KtLightSample *s) noexcept : set(c ? kv_si_aa_set(c) : nullptr) {
    if (set) set->light_sample = s;
  }
  ~SampleUnderTest() {
    if (set) set->light_sample = nullptr;
  }
  SampleUnderTest(const SampleUnderTest &) = delete;
  SampleUnderTest &operator=(const SampleUnderTest &) = delete;
};

// The pushed environment of one test; popped when it was pushed.
class Pushed {
 public:
  explicit Pushed(KtShadingModuleContext *c) noexcept : c_(c), status_(kv_si_push_environment(c)) {}
  ~Pushed() {
    if (!KI_FAILED(status_)) kv_si_pop_environment(c_);
  }
  KtStatus status() const noexcept { return status_; }
  Pushed(const Pushed &) = delete;
  Pushed &operator=(const Pushed &) = delete;

 private:
  KtShadingModuleContext *c_;
  KtStatus status_;
};

KtFloat shadow_ray(KtFunc call_back, const KtFloat *from, const KtFloat *direction, KtFloat start, KtFloat end,
                   void *polygon) noexcept {
  return reinterpret_cast<KtRayTraceShadowFunc>(call_back)(from, direction, start, end, static_cast<KtPoly>(polygon));
}

// A blocker the walk met: where the ray that found it left from, what
// that ray let through (1 − the call-back's answer), and the hit.
struct Blocker {
  KtFloat from[3];
  KtFloat t0;
  KtPrim primitive;
  KtPoly polygon;
  KtMaterial material;
  KtFloat at[3];
};

// Reflectance flag bits: kind 1 bit 0x4 "leaves glob_kt"; kind 4 bit
// 0x400 "produces a transmission weight when asked".
constexpr KtNat32 kLeavesGlobKt = 0x4u, kProducesWeight = 0x400u;
// Transparent-shadow mode bits.
constexpr KtNat32 kModeInterpolate = 0x2u, kModeDisplace = 0x4u;

KtNat32 flags_of(KtShader shader, KtNat32 kind) noexcept {
  KtNat32 word = 0;
  return shader && !KI_FAILED(KiShaderGetFlags(shader, kind, &word)) ? word : 0;
}

// Whether the blocker can let light through at all; opaque ones end the
// walk without being shaded.
bool may_transmit(KtMaterial m) noexcept {
  return flags_of(m->transparency, 1) != 0 || m->specular_transmission > 0.0f || flags_of(m->reflectance, 1) != 0;
}

// The distance from the point to the blocker's plane along the ray; the
// distance to the hit when the layout keeps no plane.
KtFloat to_plane(const Blocker &b, const KtFloat *direction) noexcept {
  const KtFloat *plane = kv_si_field<KtFloat>(b.polygon, kv_si_offset(b.primitive, KI_PROP_POLY_PLANE));
  double num = 0, den = 0;
  if (plane) {
    for (int i = 0; i < 3; ++i) num += double(plane[i]) * b.from[i], den += double(plane[i]) * direction[i];
    num += plane[3];
    if (den != 0.0) return KtFloat(std::fabs(num / den));
  }
  double d2 = 0;
  for (int i = 0; i < 3; ++i) d2 += (double(b.at[i]) - b.from[i]) * (double(b.at[i]) - b.from[i]);
  return KtFloat(std::sqrt(d2));
}

KtFloat glob_kt(const KtShaderGlobals *g) noexcept { return std::bit_cast<KtFloat>(g->glob_kt); }

// Shades one blocker (steps 5 and 7-9 of the walk): the globals at the
// hit, the polygon set up, the vertex data interpolated where needed, the
// blocker's shaders run with the shadow-shading flag raised. *weight is
// what it lets through, 0 when it stops the light; the colour is filtered
// in place.
KtStatus shade_blocker(KtShadingModuleContext *c, KtNat32 mode, Blocker &b, const KtFloat *direction,
                       KtFloat colour[3], KtFloat *weight) noexcept {
  KtShaderGlobals *g = c->current_block;
  KtMaterial m = b.material;
  g->P = g->Pw = b.at;
  g->poly = nullptr;
  std::memcpy(g->unitI, direction, sizeof g->unitI);
  std::memcpy(g->E, b.from, sizeof g->E);
  g->weight = 1.0f;
  KtStatus status = kv_si_initialise_polygon(c, b.primitive, b.polygon);
  if (KI_FAILED(status)) return status;
  g->P = g->Pw = b.at;  // the set-up points them at its storage

  const KtShader texture_space = KiPrimitiveGetTextureSpace(b.primitive);
  if ((mode & kModeInterpolate) || m->needs_texture_space) {
    void *record = nullptr;
    if (!KI_FAILED(kv_si_interpolate_hit(c, g, b.primitive, b.polygon, &record)))
      status |= kv_si_run_vertex_slot(g, record);
    g->P = g->Pw = b.at;
  }
  const KtNat32 reflectance1 = flags_of(m->reflectance, 1), reflectance4 = flags_of(m->reflectance, 4);
  c->shadow_shading = 1;
  status |= KiShaderExecute(texture_space);
  status |= KiShaderExecute(m->texture_space);
  if (mode & kModeDisplace) status |= KiShaderExecute(m->displacement);
  g->alpha = 1.0f;
  kv_si_set3(g->To, 0.0f, 0.0f, 0.0f);
  status |= KiShaderExecute(m->transparency);
  status |= KiShaderExecute(m->colour);
  if (reflectance1 && m->reflectance) {
    KtFloat co[3], to[3], alpha;
    status |= KiShaderEvaluateReflectance(m->reflectance, nullptr, co, to, &alpha);
  }
  KtFloat k = 1.0f;
  const bool weighted = (reflectance4 & kProducesWeight) != 0;
  if (weighted) {
    const Pushed pushed(c);
    if (!KI_FAILED(pushed.status())) {
      c->current_block->weight_only = 1;
      status |= KiShaderExecute(m->reflectance);
      c->current_block->weight_only = 0;
      k = c->current_block->weight;
    }
    g = c->current_block;
  }
  c->shadow_shading = 0;

  const KtFloat a = g->alpha, *C = g->Co, *T = g->To;
  const bool tinted = T[0] > 0 || T[1] > 0 || T[2] > 0;
  if (!(a < 1.0f || tinted || glob_kt(g) > 0 || m->specular_transmission > 0)) {
    *weight = 0.0f;
    return status;
  }
  if (!weighted) k = (reflectance1 & kLeavesGlobKt) ? glob_kt(g) : m->specular_transmission;
  for (int i = 0; i < 3; ++i) colour[i] *= k * a * C[i] + a * C[i] * T[i] + (1.0f - a);
  KtFloat w = 1.0f - a;
  if (k > 0) w += k * (C[0] + C[1] + C[2]) / 3.0f;
  if (tinted) w += a * (C[0] * T[0] + C[1] * T[1] + C[2] * T[2]) / 3.0f;
  *weight = w;
  return status;
}

void report_too_many_blockers(KtShadingModuleContext *c) noexcept {
  KvSiShared *shared = c->shared;
  if (!shared || __atomic_exchange_n(&shared->shadow_blockers_reported, 1u, __ATOMIC_RELAXED)) return;
  KiDiagnosticBegin(KI_STATUS_WARNING, KV_SI_MSG_SHADOW_BLOCKERS, KI_MODULE_SHADING);
  KiDiagnosticNat32(KV_SI_MAX_SHADOW_BLOCKERS);
  KiDiagnosticEnd();
}

// The walk (see the head). The factor of each blocker is the product of
// what it lets through and what lies beyond, limited to 1.
KtStatus si_transparent_shadow(KtShadingModuleContext *c, KtNat32 mode, void *polygon, KtFloat start, KtFloat end,
                            const KtFloat *from, const KtFloat *direction, KtFloat *factor, KtFloat colour[3]) noexcept {
  const Pushed pushed(c);
  if (KI_FAILED(pushed.status())) return pushed.status();  // no ray without a saved environment: the point stays lit
  KtShaderGlobals *g = c->current_block;
  std::array<Blocker, KV_SI_MAX_SHADOW_BLOCKERS> blockers;
  KtNat32 count = 0;
  KtStatus status = KI_STATUS_OK;
  KtFloat beyond = 1.0f;  // what the last ray lets through
  const KtFloat *at = from;
  KtFunc call_back = c->rt_shadows_01;
  for (;;) {
    const KtFloat t0 = call_back ? 1.0f - shadow_ray(call_back, at, direction, start, end, polygon) : 1.0f;
    g->inside_shadow = 1;
    if (t0 >= 1.0f) break;
    if (count == KV_SI_MAX_SHADOW_BLOCKERS) {
      report_too_many_blockers(c);
      beyond = 0.0f;
      break;
    }
    Blocker &b = blockers[count];
    std::memcpy(b.from, at, sizeof b.from);
    b.t0 = t0;
    status |= kv_si_ray_intersect(c, &b.primitive, &b.polygon, b.at);
    b.material = b.primitive ? kv_si_thread_get_material_func(&c->thread, KiPrimitiveGetMaterial(b.primitive)) : nullptr;
    if (!b.material || !may_transmit(b.material)) {
      beyond = t0;
      break;
    }
    ++count;
    end -= to_plane(b, direction);
    at = b.at;
    call_back = c->rt_shadows_02;
  }
  KtFloat f = beyond;
  for (KtNat32 i = count; i-- > 0;) {
    Blocker &b = blockers[i];
    if (f <= 0.0f) {
      f = b.t0;
      continue;
    }
    KtFloat w = 0.0f;
    KtStatus shaded;
    {
      const Pushed own(c);  // each blocker's shaders start from the walk's globals
      shaded = KI_FAILED(own.status()) ? own.status() : shade_blocker(c, mode, b, direction, colour, &w);
    }
    status |= shaded;
    f = KI_FAILED(shaded) ? b.t0 : std::min(w * f, 1.0f);
  }
  *factor = f;
  return status;
}

}  // namespace

void kv_si_shadow_render_begin(KtShadingModuleContext *c) noexcept {
  if (c && c->shared) __atomic_store_n(&c->shared->shadow_blockers_reported, 0u, __ATOMIC_RELAXED);
}

extern "C" {

KtStatus KiLightPointToPointHardShadow(void *polygon, const KtFloat *from, const KtFloat *direction, KtFloat start,
                                       KtFloat end, KtFloat *factor) noexcept {
  if (!from || !direction || !factor) return KI_STATUS_BAD_ARGUMENT;
  *factor = 1.0f;
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  if (c->rt_shadows_01) {
    const Pushed pushed(c);
    if (KI_FAILED(pushed.status())) return pushed.status();  // no ray without a saved environment: the point stays lit
    *factor = 1.0f - shadow_ray(c->rt_shadows_01, from, direction, start, end, polygon);
  }
  return kv_si_interrupted(c) ? KV_SI_INTERRUPTED : KI_STATUS_OK;
}

KtStatus KiLightPointToPointTransparentHardShadow(KtNat32 mode, void *polygon, const KtFloat *from,
                                                  const KtFloat *direction, KtFloat start, KtFloat end,
                                                  KtFloat *factor, KtFloat *colour) noexcept {
  if (!from || !direction || !factor || !colour) return KI_STATUS_BAD_ARGUMENT;
  *factor = 1.0f;
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->current_block) return KI_STATUS_OK;
  KtStatus status = si_transparent_shadow(c, mode, polygon, start, end, from, direction, factor, colour);
  if (kv_si_interrupted(c)) status |= KV_SI_INTERRUPTED;
  return status;
}

KtStatus KiLightEvaluateHardShadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                   KtInt32 *visible) noexcept {
  if (!light || !context || !sample || !visible) return KI_STATUS_BAD_ARGUMENT;
  const SampleUnderTest testing(kv_si_context(), sample);
  const KtStatus status = KiLightPointToPointHardShadow(context->polygon, context->point, sample->direction, 0.0f,
                                                        sample->distance, &sample->visibility);
  *visible = sample->visibility > 0 ? 1 : 0;
  return status;
}

KtStatus KiLightEvaluateTransparentHardShadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                              KtInt32 *visible) noexcept {
  if (!light || !context || !sample || !visible) return KI_STATUS_BAD_ARGUMENT;
  const SampleUnderTest testing(kv_si_context(), sample);
  const KtStatus status =
      KiLightPointToPointTransparentHardShadow(context->transparent_mode, context->polygon, context->point,
                                               sample->direction, 0.0f, sample->distance, &sample->visibility,
                                               sample->colour);
  *visible = sample->visibility > 0 ? 1 : 0;
  return status;
}

KtStatus KiLightEvaluateTransparentSoftShadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                              KtInt32 *visible) noexcept {
  if (!light || !context || !sample || !visible) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  KtInt32 state = 0;
  if (auto estimate = reinterpret_cast<KtLightApproximateShadowFunc>(
          KiLightGetMethod(light, KI_LIGHT_METHOD_APPROXIMATE_HARD_SHADOW)))
    status = estimate(light, context, sample, visible, &state);
  if (state == 1) return status;  // the map's estimate stands
  return status | KiLightEvaluateTransparentHardShadow(light, context, sample, visible);
}

}  // extern "C"

KtStatus si_rt_shadows_empty_pixel(KtShaderGlobals *g, void *module, KtNat32) noexcept {
  const auto *c = static_cast<const KtShadingModuleContext *>(module);
  if (g && c && c->alpha_threshold > g->alpha) g->alpha_depth = 1e20f;
  return KI_STATUS_OK;
}

KtStatus kv_si_execute_rt_shadows() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const KtShader pipeline = c->pipeline;
  const KtFunc empty_pixel = c->empty_pixel_shade;
  c->empty_pixel_shade = reinterpret_cast<KtFunc>(&si_rt_shadows_empty_pixel);
  kv_si_shadow_render_begin(c);
  KtStatus status = kv_si_set_shading_pipeline(c->shadow_map_pipeline);
  if (!KI_FAILED(status)) {
    KtData saved{};
    const KtStatus read = KiControlGet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &saved);
    KtData one{};
    one.type = KI_TYPE_NAT32;
    one.value.n32 = 1;
    KiControlSet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &one);
    status = KiExecute(KI_EXECUTE_RAY_CORE_SHADOWS_PASS);
    if (!KI_FAILED(read)) KiControlSet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &saved);
  }
  if (pipeline) status |= kv_si_set_shading_pipeline(pipeline);
  c->empty_pixel_shade = empty_pixel;
  return status;
}
