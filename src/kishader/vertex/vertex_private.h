/*
** What vertex shading and ray shading share: the vertex-shading core, the
** runs of the vertex-pipeline and pipeline slots, and the tone steps that
** follow a shaded vertex or eye sample. Included by src/kishader/vertex/,
** raysh/ and shadows/ only.
*/
#ifndef KV_SI_VERTEX_PRIVATE_H
#define KV_SI_VERTEX_PRIVATE_H

#include "kishader/pipeline/pipeline_private.h"
#include "ki/geometry_services.h"

// Runs the vertex-pipeline slot with the vertex record as its fourth
// argument (an empty slot does nothing).
inline KtStatus kv_si_run_vertex_slot(KtShaderGlobals *g, void *vertex) noexcept {
  const KtShaderSlot &s = g->slots[KV_SI_SLOT_VERTEX];
  g->vertex_data = vertex;
  if (!s.entry) return KI_STATUS_OK;
  return reinterpret_cast<KtShaderShadingFunc>(s.entry)(s.prototype, g, static_cast<KtShaderData *>(s.data), vertex);
}

// Runs the pipeline slot and clamps each component of "Co" below at 0.
inline KtStatus kv_si_run_pipeline_clamped(KtShaderGlobals *g) noexcept {
  const KtStatus status = kv_si_run_slot(g, g->slots[KV_SI_SLOT_PIPELINE]);
  for (KtFloat &v : g->Co) v = v < 0.0f ? 0.0f : v;
  return status;
}

// Whether the primitive's colours are measured ones (flag
// KI_PRIM_FLAG_EMPIRICAL), and whether the screen buffer tones (tone
// mapping is deferred while the module's tone clamp is active).
bool kv_si_empirical(KtPrim primitive) noexcept;
inline bool kv_si_tone_deferred(const KtShadingModuleContext *c) noexcept { return c->tone_clamp_active != 0; }

// The core: events 11 and 12 around the vertex pipeline, then the "all"
// filter or the pipeline; eye samples start their path bookkeeping at
// "modI". 0.
KtStatus si_vertex_shade(KtPrim primitive, void *vertex, KtShadingModuleContext *c) noexcept;
// After a vertex or ray that is not an eye sample: an empirical
// primitive's colour is inverse-toned unless tone mapping is deferred; 0
// otherwise.
KtStatus kv_si_shaded_tone(KtShadingModuleContext *c, KtPrim primitive) noexcept;
// After an eye sample: with tone mapping deferred an empirical primitive
// is inverse-toned, without it any other (or none) is toned and clamped;
// 0 otherwise.
KtStatus kv_si_eye_sample_tone(KtShadingModuleContext *c, KtPrim primitive) noexcept;

// The default vertex shader's registration.
KtStatus kvs_default_vertex() noexcept;

#endif
