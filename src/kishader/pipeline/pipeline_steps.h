/*
** The pipeline steps as inline functions over a globals block that is not
** null. The public KiPipeline* steps are these behind a null check; the
** built-in pipelines and the samplers call them here directly, since a
** call through the engine's exported interface cannot be inlined and
** costs a table jump per step on every sample.
**
** Each step works on the block it is given and on that block's module
** context (its owner). Nothing here locks. Included by the pipeline's,
** the filters' and the final-gather pipelines' files only.
*/
#ifndef KV_SI_PIPELINE_STEPS_H
#define KV_SI_PIPELINE_STEPS_H

#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/lights/light_points.h"
#include "kishader/pipeline/pipeline_private.h"

inline KtAAContextSet *kv_si_aa_set(const KtShadingModuleContext *c) noexcept {
  return c ? static_cast<KtAAContextSet *>(c->aa_contexts) : nullptr;
}

inline void kv_si_pipeline_save(const KtShaderGlobals *g, KtPipelineSave *save) noexcept {
  std::memcpy(save->dPds, g->dPds, sizeof save->dPds);
  std::memcpy(save->dPdt, g->dPdt, sizeof save->dPdt);
  save->ds = g->ds;
  save->dt = g->dt;
  save->texture_orientation = g->texture_orientation;
}

inline void kv_si_pipeline_restore(KtShaderGlobals *g, const KtPipelineSave &save) noexcept {
  std::memcpy(g->dPds, save.dPds, sizeof save.dPds);
  std::memcpy(g->dPdt, save.dPdt, sizeof save.dPdt);
  g->ds = save.ds;
  g->dt = save.dt;
  g->texture_orientation = save.texture_orientation;
}

// Save, texture space not evaluated, and the shading normal handed to the
// analytical anti-aliasing state when the module has one.
inline void kv_si_pipeline_no_lighting_begin(KtShaderGlobals *g, KtPipelineSave *save) noexcept {
  if (save) kv_si_pipeline_save(g, save);
  g->texture_space_done = 0;
  if (KtAAContextSet *aa = kv_si_aa_set(kv_si_owner(g))) std::memcpy(aa->normal, g->N, sizeof aa->normal);
}

inline void kv_si_pipeline_begin(KtShaderGlobals *g, KtPipelineSave *save) noexcept {
  kv_si_pipeline_no_lighting_begin(g, save);
  kv_si_end_point_lights(kv_si_owner(g));  // the same clearing of the light groups' accumulators
}

inline void kv_si_pipeline_end(KtShaderGlobals *g, const KtPipelineSave &save) noexcept {
  kv_si_end_point_lights(kv_si_owner(g));
  kv_si_pipeline_restore(g, save);
}

inline void kv_si_pipeline_texture_space(KtShaderGlobals *g) noexcept {
  if (!g->slots[KV_SI_SLOT_TEXTURE_SPACE].entry) return;
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_TEXTURE_SPACE]);
  kv_si_rescale_derivatives(g, g->texture_space);
  g->texture_space_done = 1;
}

inline void kv_si_pipeline_material_texture_space(KtShaderGlobals *g) noexcept {
  KtMaterial m = g->material;
  if (!m || !m->texture_space_per_sample || !m->texture_space_entry) return;
  kv_si_run_entry(m->texture_space_entry, KvShaderPrototypeFromShader(m->texture_space), g, m->texture_space_data);
  kv_si_rescale_derivatives(g, m->texture_space);
  g->texture_space_done = 1;
}

inline void kv_si_pipeline_initialise_transparency(KtShaderGlobals *g) noexcept {
  g->alpha = 1.0f;
  kv_si_set3(g->To, 0.0f, 0.0f, 0.0f);
}

inline void kv_si_pipeline_reflectance(KtShaderGlobals *g) noexcept {
  KtShadingModuleContext *c = kv_si_owner(g);
  kv_si_plug_in_light_point_begin(c);
  if (!c || c->no_addition) {
    kv_si_run_slot(g, g->slots[KV_SI_SLOT_REFLECTANCE]);
  } else {
    KtFloat k[3];
    for (int i = 0; i < 3; ++i) k[i] = g->Co[i] * c->reflectance_addition[i];
    kv_si_run_slot(g, g->slots[KV_SI_SLOT_REFLECTANCE]);
    for (int i = 0; i < 3; ++i) g->Co[i] += k[i];
  }
  kv_si_plug_in_light_point_end(c);
}

inline void kv_si_pipeline_foreground(KtShaderGlobals *g) noexcept {
  if (!g->slots[KV_SI_SLOT_FOREGROUND].entry) return;
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_FOREGROUND]);
  KtShadingModuleContext *c = kv_si_owner(g);
  if (!c || (g->slots[KV_SI_SLOT_TRANSPARENCY].entry && g->alpha <= 0.0f)) return;
  const auto scale = static_cast<KtFloat>(c->foreground_scale);
  for (KtFloat &v : g->Co) v *= scale;
}

#endif
