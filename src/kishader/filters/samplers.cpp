/*
** The samplers a filter calls for every sample it places, and the "all"
** filter method. Each sampler completes the shade context, copies it into
** the globals, runs what it stands for and writes the result back into
** the context ("To" lives in the globals). The "all" sampler runs the
** whole pipeline per sample; the overridden one does the pipeline's work
** itself and evaluates the classes the material marks once per pixel from
** per-pixel caches, which the "all" filter method invalidates before each
** filter run. A filter that places no sample leaves the pixel to one
** direct pipeline run.
**
** The caches and the sample counter are in the calling thread's module
** context; nothing locks.
*/
#include <algorithm>
#include <cstring>

#include "kishader/filters/filters_private.h"
#include "kishader/pipeline/pipeline_steps.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kOnceDisplacement = 0x1u, kOnceColour = 0x2u, kOnceReflectance = 0x4u, kOnceTransparency = 0x8u;
constexpr KtNat32 kAllFilter = 0x10u;

KtStatus open_sample(KtShadeContext context, KtShaderGlobals *g) noexcept {
  return KiShadingInitialiseShadeContext(context) | KiShadeContextToGlobals(context, g);
}

void copy3(KtFloat *to, const KtFloat *from) noexcept { std::memcpy(to, from, 3 * sizeof(KtFloat)); }

void clamp_colour(KtShaderGlobals *g) noexcept {
  for (KtFloat &v : g->Co) v = std::max(v, 0.0f);
}

void close_sample(KtShadeContext context, const KtShaderGlobals *g) noexcept {
  copy3(context->Co, g->Co);
  copy3(context->N, g->N);
  context->alpha = g->alpha;
  context->alpha_present = 1;
}

KvSiSamplerState &state_of(KtShaderGlobals *g) noexcept { return kv_si_owner(g)->samplers; }

KtNat32 overrides_of(KtShaderGlobals *g) noexcept {
  return kv_si_filter_set(kv_si_owner(g), g->material).overrides;
}

// A slot run once per pixel: the cached value when valid, else a run whose
// result is cached.
template <size_t N>
void once(KtShaderGlobals *g, KtNat32 slot, KtNat32 &valid, KtFloat (&cache)[N], KtFloat *value) noexcept {
  if (valid) {
    std::memcpy(value, cache, sizeof cache);
    return;
  }
  kv_si_run_slot(g, g->slots[slot]);
  std::memcpy(cache, value, sizeof cache);
  valid = 1;
}

void colour_step(KtShaderGlobals *g, KtNat32 flags, KvSiSamplerState &s) noexcept {
  if (flags & kOnceColour)
    once(g, KV_SI_SLOT_COLOUR, s.colour_valid, s.colour, g->Co);
  else
    kv_si_run_slot(g, g->slots[KV_SI_SLOT_COLOUR]);
}

// Reflectance without the colour addition: the material's once-per-pixel
// factor multiplies the colour when its bit is set.
void reflectance_step(KtShaderGlobals *g, KtNat32 flags, KvSiSamplerState &s) noexcept {
  if (flags & kOnceReflectance) {
    if (!s.reflectance_valid) {
      KtFloat saved[3];
      copy3(saved, g->Co);
      kv_si_set3(g->Co, 1.0f, 1.0f, 1.0f);
      kv_si_run_slot(g, g->slots[KV_SI_SLOT_REFLECTANCE]);
      copy3(s.factor, g->Co);
      s.reflectance_valid = 1;
      copy3(g->Co, saved);
    }
    for (int i = 0; i < 3; ++i) g->Co[i] *= s.factor[i];
  } else {
    kv_si_run_slot(g, g->slots[KV_SI_SLOT_REFLECTANCE]);
  }
  kv_si_end_point_lights(kv_si_owner(g));
}

void foreground_step(KtShaderGlobals *g) noexcept {
  if (!g->slots[KV_SI_SLOT_FOREGROUND].entry) return;
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_FOREGROUND]);
  const auto scale = static_cast<KtFloat>(kv_si_owner(g)->foreground_scale);
  for (KtFloat &v : g->Co) v *= scale;
}

}  // namespace

KtStatus colour_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept {
  const KtStatus status = open_sample(context, g);
  kv_si_run_slot(g, g->filter_targets[1]);
  copy3(context->Co, g->Co);
  return status;
}

KtStatus transparency_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept {
  const KtStatus status = open_sample(context, g);
  kv_si_run_slot(g, g->filter_targets[4]);
  context->alpha = g->alpha;
  context->alpha_present = 1;
  return status;
}

KtStatus displacement_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept {
  const KtStatus status = open_sample(context, g);
  kv_si_run_slot(g, g->filter_targets[2]);
  copy3(context->N, g->N);
  return status;
}

KtStatus reflectance_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept {
  const KtStatus status = open_sample(context, g);
  KtShadingModuleContext *c = kv_si_owner(g);
  kv_si_end_point_lights(c);  // clears the accumulators of the point
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_DISPLACEMENT]);
  kv_si_run_slot(g, g->filter_targets[3]);
  kv_si_end_point_lights(c);
  copy3(context->Co, g->Co);
  return status;
}

KtStatus all_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept {
  const KtStatus status = open_sample(context, g);
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_PIPELINE]);
  clamp_colour(g);
  ++state_of(g).samples;
  kv_si_end_point_lights(kv_si_owner(g));
  close_sample(context, g);
  return status;
}

KtStatus all_overridden_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept {
  const KtStatus status = open_sample(context, g);
  KtShadingModuleContext *c = kv_si_owner(g);
  KvSiSamplerState &s = c->samplers;
  const KtNat32 flags = overrides_of(g);
  kv_si_end_point_lights(c);
  kv_si_pipeline_texture_space(g);
  kv_si_pipeline_material_texture_space(g);
  if (g->slots[KV_SI_SLOT_DISPLACEMENT].entry) {
    if (flags & kOnceDisplacement)
      once(g, KV_SI_SLOT_DISPLACEMENT, s.displacement_valid, s.normal, g->N);
    else
      kv_si_run_slot(g, g->slots[KV_SI_SLOT_DISPLACEMENT]);
  }
  kv_si_pipeline_initialise_transparency(g);
  if (g->slots[KV_SI_SLOT_TRANSPARENCY].entry) {
    if (!(flags & kOnceTransparency)) {
      kv_si_run_slot(g, g->slots[KV_SI_SLOT_TRANSPARENCY]);
    } else if (s.transparency_valid) {
      copy3(g->To, s.To);
      g->alpha = s.alpha;
    } else {
      kv_si_run_slot(g, g->slots[KV_SI_SLOT_TRANSPARENCY]);
      copy3(s.To, g->To);
      s.alpha = g->alpha;
      s.transparency_valid = 1;
    }
    if (g->alpha <= 0.0f) {
      kv_si_set3(g->Co, 0.0f, 0.0f, 0.0f);
      kv_si_set3(g->To, 0.0f, 0.0f, 0.0f);
      kv_si_run_slot(g, g->slots[KV_SI_SLOT_FOREGROUND]);
      kv_si_set3(g->Co, 0.0f, 0.0f, 0.0f);
    } else {
      colour_step(g, flags, s);
      reflectance_step(g, flags, s);
      foreground_step(g);
      if (g->alpha < 1.0f)
        for (int i = 0; i < 3; ++i) {
          g->Co[i] *= g->alpha;
          g->To[i] *= g->alpha;
        }
    }
  } else {
    if (g->Ti) kv_si_set3(g->Ti, 0.0f, 0.0f, 0.0f);
    kv_si_set3(g->To, 0.0f, 0.0f, 0.0f);
    colour_step(g, flags, s);
    kv_si_plug_in_light_point_begin(c);
    kv_si_run_slot(g, g->slots[KV_SI_SLOT_REFLECTANCE]);
    kv_si_plug_in_light_point_end(c);
    foreground_step(g);
  }
  ++s.samples;
  close_sample(context, g);
  return status;
}

KtStatus all_filter_method(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtShadingModuleContext *c = g ? kv_si_owner(g) : nullptr;
  if (!c) return KI_STATUS_OK;
  KvSiSamplerState &s = c->samplers;
  s.samples = 0;
  const KvSiFilterSet set = kv_si_filter_set(c, g->material);
  KvSiSampler sampler = all_sampler;
  if (set.overrides > kAllFilter) {  // an "all" filter and at least one class once per pixel
    sampler = all_overridden_sampler;
    s.colour_valid = s.transparency_valid = s.displacement_valid = s.reflectance_valid = 0;
  }
  KtShaderExecuteMethods *pair = KvShaderGetExecuteMethods(kv_si_thread_get_shader_func(&c->thread, set.all));
  KtStatus status = KI_STATUS_OK;
  {
    const KvSiAAOff aa_off(c);  // the filter's samples are not anti-aliased again
    if (pair && pair->full) status = reinterpret_cast<KvSiFilterEntry>(pair->full)(data, g, nullptr, sampler);
  }
  if (s.samples == 0) {
    kv_si_run_slot(g, g->slots[KV_SI_SLOT_PIPELINE]);
    clamp_colour(g);
  }
  return status;
}
