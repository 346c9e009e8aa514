/*
** The built-in "add displacement" pipeline (class pipeline): shades a
** point as the default pipeline does and then shows its displacement by
** lighting the displaced normal from a fixed direction, either scaling
** the colour by the light's ratio on the displaced and the original
** normal or adding a highlight of the reflected ray.
**
** Registered with the other built-in pipelines; runs on every render
** thread on that thread's block, reading its two arguments from the
** instance's cells; no state between calls.
*/
#include <cmath>

#include "kishader/pipeline/pipeline_private.h"
#include "kishader/pipeline/pipeline_steps.h"
#include "ki/parameter.h"
#include "ki/shading_optics.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtVersion kVersion = 0x7040300u;
constexpr KtFloat kL[3] = {-0.6124f, 0.3536f, 0.7071f};  // the fixed light

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "scale factor", Float(1.0), kVersion, 58),
    Local(KI_PARAM_TYPE_LOCAL, "use addition", Bool(false), kVersion, 59),
};
constexpr ParamIndices kArg{kParams};

constexpr const char *kGlobals[] = {"Co", "Ti", "To", "N", "unitI", "alpha"};

KtFloat dot(const KtFloat *a, const KtFloat *b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Transparency, colour, reflectance and foreground as the default pipeline
// runs them, the result weighted by a partial alpha.
void shade_material(KtShaderGlobals *g) noexcept {
  kv_si_pipeline_initialise_transparency(g);
  const bool transparency = g->slots[KV_SI_SLOT_TRANSPARENCY].entry != nullptr;
  if (transparency) {
    kv_si_run_slot(g, g->slots[KV_SI_SLOT_TRANSPARENCY]);
    if (g->alpha <= 0.0f) {
      kv_si_set3(g->Co, 0.0f, 0.0f, 0.0f);
      kv_si_set3(g->To, 0.0f, 0.0f, 0.0f);
      kv_si_pipeline_foreground(g);
      kv_si_set3(g->Co, 0.0f, 0.0f, 0.0f);
      return;
    }
  } else {
    if (g->Ti) kv_si_set3(g->Ti, 0.0f, 0.0f, 0.0f);
    kv_si_set3(g->To, 0.0f, 0.0f, 0.0f);
  }
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_COLOUR]);
  kv_si_pipeline_reflectance(g);
  kv_si_pipeline_foreground(g);
  if (transparency && g->alpha < 1.0f)
    for (int i = 0; i < 3; ++i) g->Co[i] *= g->alpha, g->To[i] *= g->alpha;
}

}  // namespace

static KtStatus add_displacement_pipeline_shade(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g || !data) return KI_STATUS_OK;
  const KtFloat scale = ArgFloat(*data, kArg("scale factor"));
  const bool addition = ArgBool(*data, kArg("use addition"));
  KtPipelineSave save;
  kv_si_pipeline_begin(g, &save);
  kv_si_pipeline_texture_space(g);
  kv_si_pipeline_material_texture_space(g);
  const KtFloat n0[3] = {g->N[0], g->N[1], g->N[2]};
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_DISPLACEMENT]);
  const KtFloat n1[3] = {g->N[0], g->N[1], g->N[2]};
  const KtFloat d0 = dot(kL, n0), f = std::fabs(d0) >= 1e-5f ? 1.0f / d0 : 1.0f;
  KtFloat r[3];
  KiReflect(r, g->unitI, n1);
  shade_material(g);
  if (addition) {
    if (const KtFloat b = dot(kL, r); b > 0.0f)
      for (KtFloat &c : g->Co) c += scale * b * b * b * b;
    for (KtFloat &c : g->Co) c -= 0.24999f * scale;
  } else {
    KtFloat v = dot(kL, n1);
    if (dot(n0, n1) < 0.995f) v *= scale;
    for (KtFloat &c : g->Co) c = c * v * f;
  }
  kv_si_pipeline_end(g, save);
  return KI_STATUS_OK;
}

namespace {

constexpr ShaderSpec kSpec = {
    .user_name = "add displacement",
    .class_id = KI_SHADER_CLASS_PIPELINE,
    .version = kVersion,
    .params = kParams,
    .globals = kGlobals,
    .default_flags = {3, 3, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = add_displacement_pipeline_shade, .uniforms = NothingToDo},
};

}  // namespace

KV_SHADER_ENTRIES(add_displacement_pipeline, kSpec)
KtStatus kvs_add_displacement_pipeline() noexcept { return RegisterShader(KV_SHADER(add_displacement_pipeline)); }
