/*
** The pipeline steps a pipeline shader composes (the built-in "default"
** and "shadow map" pipelines among them): begin and end of a point, each
** slot of the globals' shader table run in turn, and the derivative
** rescaling after a texture-space run. Every step works on the block it
** is given and on that block's module context; nothing here locks.
**
** The module's analytical anti-aliasing record does not exist yet, so
** the begin steps have no shading normal to hand it.
*/
#include <cstring>

#include "kishader/lights/light_points.h"
#include "kishader/pipeline/pipeline_private.h"
#include "ki/shade_context.h"
#include "ki/status.h"

namespace {

void save_point(const KtShaderGlobals *g, KtPipelineSave *save) noexcept {
  std::memcpy(save->dPds, g->dPds, sizeof save->dPds);
  std::memcpy(save->dPdt, g->dPdt, sizeof save->dPdt);
  save->ds = g->ds;
  save->dt = g->dt;
  save->texture_orientation = g->texture_orientation;
}

void restore_point(KtShaderGlobals *g, const KtPipelineSave &save) noexcept {
  std::memcpy(g->dPds, save.dPds, sizeof save.dPds);
  std::memcpy(g->dPdt, save.dPdt, sizeof save.dPdt);
  g->ds = save.ds;
  g->dt = save.dt;
  g->texture_orientation = save.texture_orientation;
}

KtStatus end_lights(KtShaderGlobals *g) noexcept { return kv_si_end_point_lights(kv_si_owner(g)); }

}  // namespace

void kv_si_rescale_derivatives(KtShaderGlobals *g, KtShader texture_space) noexcept {
  kv_si_derivatives_transform(texture_space, g->transform, g->N, g->owner, g->dPds, g->dPdt, &g->ds, &g->dt);
}

extern "C" {

void KiPipelineBegin(KtShaderGlobals *g, KtPipelineSave *save) noexcept {
  if (!g) return;
  KiPipelineNoLightingBegin(g, save);
  end_lights(g);  // the same clearing of the light groups' accumulators
}

void KiPipelineNoLightingBegin(KtShaderGlobals *g, KtPipelineSave *save) noexcept {
  if (!g) return;
  if (save) save_point(g, save);
  g->texture_space_done = 0;
}

void KiPipelineEnd(KtShaderGlobals *g, KtPipelineSave save) noexcept {
  if (!g) return;
  end_lights(g);
  restore_point(g, save);
}

void KiPipelineNoLightingEnd(KtShaderGlobals *g, KtPipelineSave save) noexcept {
  if (g) restore_point(g, save);
}

void KiPipelineExecuteTextureSpace(KtShaderGlobals *g) noexcept {
  if (!g || !g->slots[KV_SI_SLOT_TEXTURE_SPACE].entry) return;
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_TEXTURE_SPACE]);
  kv_si_rescale_derivatives(g, g->texture_space);
  g->texture_space_done = 1;
}

void KiPipelineExecuteMaterialTextureSpace(KtShaderGlobals *g) noexcept {
  KtMaterial m = g ? g->material : nullptr;
  if (!m || !m->texture_space_per_sample || !m->texture_space_entry) return;
  kv_si_run_entry(m->texture_space_entry, KvShaderPrototypeFromShader(m->texture_space), g, m->texture_space_data);
  kv_si_rescale_derivatives(g, m->texture_space);
  g->texture_space_done = 1;
}

void KiPipelineExecuteDisplacement(KtShaderGlobals *g) noexcept {
  if (g) kv_si_run_slot(g, g->slots[KV_SI_SLOT_DISPLACEMENT]);
}

void KiPipelineInitialiseTransparency(KtShaderGlobals *g) noexcept {
  if (!g) return;
  g->alpha = 1.0f;
  kv_si_set3(g->To, 0.0f, 0.0f, 0.0f);
}

void KiPipelineExecuteTransparency(KtShaderGlobals *g) noexcept {
  if (g) kv_si_run_slot(g, g->slots[KV_SI_SLOT_TRANSPARENCY]);
}

// A material whose colour copy failed has no colour shader: nothing to run.
void KiPipelineExecuteColour(KtShaderGlobals *g) noexcept {
  if (g) kv_si_run_slot(g, g->slots[KV_SI_SLOT_COLOUR]);
}

void KiPipelineExecuteReflectance(KtShaderGlobals *g) noexcept {
  if (!g) return;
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

void KiPipelineExecuteForeground(KtShaderGlobals *g) noexcept {
  if (!g || !g->slots[KV_SI_SLOT_FOREGROUND].entry) return;
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_FOREGROUND]);
  KtShadingModuleContext *c = kv_si_owner(g);
  if (!c || (g->slots[KV_SI_SLOT_TRANSPARENCY].entry && g->alpha <= 0.0f)) return;
  const auto scale = static_cast<KtFloat>(c->foreground_scale);
  for (KtFloat &v : g->Co) v *= scale;
}

KtInt32 KiPipelineHasTransparency(KtShaderGlobals *g) noexcept {
  return g && g->slots[KV_SI_SLOT_TRANSPARENCY].entry ? 1 : 0;
}

void *KiPipelineGetVertexData(KtShaderGlobals *g) noexcept { return g ? g->vertex_data : nullptr; }

void KiPipelineSetVertexData(KtShaderGlobals *g, void *vertex) noexcept {
  if (g) g->vertex_data = vertex;
}

}  // extern "C"
