/*
** The built-in "default" pipeline (class pipeline): the shader every
** material without a pipeline of its own is shaded by. It is written only
** with the pipeline steps an application's pipeline shader has (their
** inline bodies, which the public KiPipeline* steps wrap), so both behave
** alike: texture spaces, displacement, transparency, colour,
** reflectance, foreground, and the result weighted by alpha. An alpha
** above 1 is not clamped: it brightens, as the shaders that set it expect.
**
** Registered by the module's initialise; its instance is made at update.
** Runs on every render thread at once on that thread's block; keeps no
** state between calls.
*/
#include "kishader/pipeline/pipeline_steps.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtVersion kVersion = 0x7010300u;

// The point shades to nothing: black, but a foreground still runs.
void transparent_point(KtShaderGlobals *g) noexcept {
  kv_si_set3(g->Co, 0.0f, 0.0f, 0.0f);
  kv_si_set3(g->To, 0.0f, 0.0f, 0.0f);
  kv_si_pipeline_foreground(g);
  kv_si_set3(g->Co, 0.0f, 0.0f, 0.0f);
}

}  // namespace

static KtStatus default_pipeline_shade(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g) return KI_STATUS_OK;
  KtPipelineSave save;
  kv_si_pipeline_begin(g, &save);
  kv_si_pipeline_texture_space(g);
  kv_si_pipeline_material_texture_space(g);
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_DISPLACEMENT]);
  kv_si_pipeline_initialise_transparency(g);
  if (g->slots[KV_SI_SLOT_TRANSPARENCY].entry) {
    kv_si_run_slot(g, g->slots[KV_SI_SLOT_TRANSPARENCY]);
    if (g->alpha <= 0.0f) {
      transparent_point(g);
      kv_si_pipeline_end(g, save);
      return KI_STATUS_OK;
    }
  } else if (g->Ti) {
    kv_si_set3(g->Ti, 0.0f, 0.0f, 0.0f);  // "To" is black already: the transparency was started above
  }
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_COLOUR]);  // empty only when the material's colour copy failed
  kv_si_pipeline_reflectance(g);
  kv_si_pipeline_foreground(g);
  // An opaque point's weighting by 1 changes no value: skipped.
  if (const KtFloat alpha = g->alpha; alpha != 1.0f)
    for (int i = 0; i < 3; ++i) {
      g->Co[i] *= alpha;
      g->To[i] *= alpha;
    }
  kv_si_pipeline_end(g, save);
  return KI_STATUS_OK;
}

namespace {

constexpr ShaderSpec kSpec = {
    .user_name = "default",
    .class_id = KI_SHADER_CLASS_PIPELINE,
    .version = kVersion,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = default_pipeline_shade, .uniforms = NothingToDo},
};

}  // namespace

KV_SHADER_ENTRIES(default_pipeline, kSpec)
KtStatus kvs_default_pipeline() noexcept { return RegisterShader(KV_SHADER(default_pipeline)); }
