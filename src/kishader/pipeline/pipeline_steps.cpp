/*
** The pipeline steps a pipeline shader composes (the built-in "default"
** and "shadow map" pipelines among them): begin and end of a point, each
** slot of the globals' shader table run in turn, and the derivative
** rescaling after a texture-space run. The steps' bodies are inline in
** pipeline_steps.h; these are the public forms, which take a null block
** as nothing to do. Every step works on the block it is given and on that
** block's module context; nothing here locks.
*/
#include "kishader/pipeline/pipeline_steps.h"
#include "ki/shading_context.h"
#include "ki/status.h"

void kv_si_rescale_derivatives(KtShaderGlobals *g, KtShader texture_space) noexcept {
  kv_si_derivatives_transform(texture_space, g->transform, g->N, g->owner, g->dPds, g->dPdt, &g->ds, &g->dt);
}

extern "C" {

void KiPipelineBegin(KtShaderGlobals *g, KtPipelineSave *save) noexcept {
  if (g) kv_si_pipeline_begin(g, save);
}

void KiPipelineNoLightingBegin(KtShaderGlobals *g, KtPipelineSave *save) noexcept {
  if (g) kv_si_pipeline_no_lighting_begin(g, save);
}

void KiPipelineEnd(KtShaderGlobals *g, KtPipelineSave save) noexcept {
  if (g) kv_si_pipeline_end(g, save);
}

void KiPipelineNoLightingEnd(KtShaderGlobals *g, KtPipelineSave save) noexcept {
  if (g) kv_si_pipeline_restore(g, save);
}

void KiPipelineExecuteTextureSpace(KtShaderGlobals *g) noexcept {
  if (g) kv_si_pipeline_texture_space(g);
}

void KiPipelineExecuteMaterialTextureSpace(KtShaderGlobals *g) noexcept {
  if (g) kv_si_pipeline_material_texture_space(g);
}

void KiPipelineExecuteDisplacement(KtShaderGlobals *g) noexcept {
  if (g) kv_si_run_slot(g, g->slots[KV_SI_SLOT_DISPLACEMENT]);
}

void KiPipelineInitialiseTransparency(KtShaderGlobals *g) noexcept {
  if (g) kv_si_pipeline_initialise_transparency(g);
}

void KiPipelineExecuteTransparency(KtShaderGlobals *g) noexcept {
  if (g) kv_si_run_slot(g, g->slots[KV_SI_SLOT_TRANSPARENCY]);
}

// A material whose colour copy failed has no colour shader: nothing to run.
void KiPipelineExecuteColour(KtShaderGlobals *g) noexcept {
  if (g) kv_si_run_slot(g, g->slots[KV_SI_SLOT_COLOUR]);
}

void KiPipelineExecuteReflectance(KtShaderGlobals *g) noexcept {
  if (g) kv_si_pipeline_reflectance(g);
}

void KiPipelineExecuteForeground(KtShaderGlobals *g) noexcept {
  if (g) kv_si_pipeline_foreground(g);
}

KtInt32 KiPipelineHasTransparency(KtShaderGlobals *g) noexcept {
  return g && g->slots[KV_SI_SLOT_TRANSPARENCY].entry ? 1 : 0;
}

void *KiPipelineGetVertexData(KtShaderGlobals *g) noexcept { return g ? g->vertex_data : nullptr; }

void KiPipelineSetVertexData(KtShaderGlobals *g, void *vertex) noexcept {
  if (g) g->vertex_data = vertex;
}

}  // extern "C"
