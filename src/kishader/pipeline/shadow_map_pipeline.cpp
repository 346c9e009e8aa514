/*
** The built-in "shadow map" pipeline (class pipeline): shades a point only
** as far as a shadow needs, texture spaces and transparency, leaving "Co"
** alone; its results are "alpha" and "To" (weighted by a partial alpha).
** The ray-traced shadow pass makes its instance the current pipeline.
**
** Registered by the module's shadow start-up; its instance is made at
** update. Per thread, on that thread's block; no state between calls.
*/
#include "kishader/pipeline/pipeline_steps.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtVersion kVersion = 0x7030300u;

}  // namespace

static KtStatus shadow_map_pipeline_shade(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g) return KI_STATUS_OK;
  KtPipelineSave save;
  kv_si_pipeline_begin(g, &save);
  kv_si_pipeline_texture_space(g);
  kv_si_pipeline_material_texture_space(g);
  kv_si_pipeline_initialise_transparency(g);
  if (g->slots[KV_SI_SLOT_TRANSPARENCY].entry) {
    kv_si_run_slot(g, g->slots[KV_SI_SLOT_TRANSPARENCY]);
    if (g->alpha > 0.0f && g->alpha < 1.0f)
      for (KtFloat &v : g->To) v *= g->alpha;
  } else {
    if (g->Ti) kv_si_set3(g->Ti, 0.0f, 0.0f, 0.0f);
    kv_si_set3(g->To, 0.0f, 0.0f, 0.0f);
  }
  kv_si_pipeline_end(g, save);
  return KI_STATUS_OK;
}

namespace {

constexpr ShaderSpec kSpec = {
    .user_name = "shadow map",
    .class_id = KI_SHADER_CLASS_PIPELINE,
    .version = kVersion,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = shadow_map_pipeline_shade, .uniforms = NothingToDo},
};

}  // namespace

KV_SHADER_ENTRIES(shadow_map_pipeline, kSpec)
KtStatus kvs_shadow_map_pipeline() noexcept { return RegisterShader(KV_SHADER(shadow_map_pipeline)); }
