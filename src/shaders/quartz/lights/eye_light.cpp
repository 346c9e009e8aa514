/*
** "eye" light: a point light at the eye point of the current view, so
** that every visible surface is lit from the viewer's side; no shadows,
** no fall-off. Its prerender keeps, per alias (each render thread's
** record), the eye point and whether the view is orthographic in storage
** the alias owns, and its postrender lets go of them.
** In an orthographic view, primary ray-traced samples take the incident
** direction, so a plane facing the view is lit evenly.
**
** Registration: main thread, start-up. Uniforms runs on the thread that
** resets the instance; prerender, create context and postrender on the
** render thread that owns the alias.
*/
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/ray_core_ids.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/view.h"
#include "ki_quartz_gpu_texts.h"
#include "shaders/quartz/lights/light_contract.h"

namespace {

namespace described {
using namespace quartz_params;
constexpr ParamSpec kParams[] = {
    quartz_params::Colour(58),
    Intensity(),
    Local(kLocal, "intensity", Float(1), KI_VERSION_KERO56, 60).with_hint(Limits(0, 10)),
};
}  // namespace described
using described::kParams;
constexpr ParamIndices kArg{kParams};

enum class Slot { colour, count };

// What prerender keeps in the alias's render data.
struct EyeRecord {
  KtFloat eye[3];
  KtInt32 orthographic;
};
static_assert(sizeof(EyeRecord) == 16);

constexpr KtNat32 kViewProjection = 11;  // the evaluated view's projection (KtEnum)
constexpr KtInt32 kRaySample = 3;        // "sample_type" of a ray-traced sample
constexpr double kNearestSquared = 1e-6;

KtShaderGlobals *globals_of(const KtGenericLight &light) noexcept {
  return light.globals ? static_cast<KtShaderGlobals *>(light.globals) : KiShaderGetGlobals();
}

KtStatus eye_uniforms(KtGenericLight &light) noexcept {
  if (light.shader_data)
    kv_qz_plain_colour(light, kArg("colour"), kArg(KI_PARAM_LIGHT_INTENSITY_ID), DataIndex(Slot::colour));
  return KI_STATUS_OK;
}

bool orthographic_view() noexcept {
  KtData cell{};
  if (KiViewParamGet(kViewProjection, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  return *static_cast<const KtEnum *>(cell.value.ptr) == KI_VIEW_PROJECTION_ORTHOGRAPHIC;
}

// The record lives in the record's own sample, in the sampling words no
// point-like light's illumination reads: each alias has its own, and a
// prerender needs no memory, so none can fail or be lost when it runs twice.
EyeRecord &record_of(KtGenericLight &light) noexcept {
  static_assert(sizeof(EyeRecord) <= sizeof light.context.embedded.sampling);
  return *reinterpret_cast<EyeRecord *>(light.context.embedded.sampling);
}

KtStatus eye_prerender(KtGenericLight &light) noexcept {
  EyeRecord &record = record_of(light);
  const bool evaluated = !KI_FAILED(KiViewEvaluate(nullptr));
  const KtShaderGlobals *g = globals_of(light);
  if (g)
    std::memcpy(record.eye, g->E, sizeof record.eye);
  else
    record.eye[0] = record.eye[1] = record.eye[2] = 0;
  record.orthographic = evaluated && orthographic_view() ? 1 : 0;
  light.render_data = &record;
  return KI_STATUS_OK;
}

KtStatus eye_postrender(KtGenericLight &light) noexcept {
  light.render_data = nullptr;
  return KI_STATUS_OK;
}

// Whether the ray being shaded on this thread is a primary one.
bool eye_sample() noexcept {
  auto f = reinterpret_cast<KtInt32 (*)()>(KiCallBackGet(KI_CALL_BACK_RAY_CORE_EYE_SAMPLE));
  return f && f() == 1;
}

void along_incident(KtLightSample &s, const KtShaderGlobals &g) noexcept {
  for (int i = 0; i < 3; ++i) s.direction[i] = -g.unitI[i];
  s.distance = g.modI;
  s.squared_distance = g.modI * g.modI;
  s.inverse_distance = g.modI > 0 ? 1.0f / g.modI : 0.0f;
}

KtStatus eye_load(KtGenericLight &light) noexcept;

}  // namespace

// Method 0: the sample toward the eye; the context pointer null where the
// light does not reach the point (no record, the point at the eye, or the
// surface facing away; edge-on is lit with cosine 0).
KtStatus eye_create_context(KtGenericLight *light, KtLightContext **context) noexcept {
  if (!light || !context || !*context) return KI_STATUS_BAD_ARGUMENT;
  KtLightContext &c = **context;
  KtLightSample &s = *c.sample;
  std::memcpy(s.colour, light->colour, sizeof s.colour);
  const KtShaderGlobals *g = globals_of(*light);
  const auto *record = static_cast<const EyeRecord *>(light->render_data);
  if (g && c.light_pass && c.primitive) {
    along_incident(s, *g);
  } else if (!record) {
    *context = nullptr;
    return KI_STATUS_OK;
  } else if (g && record->orthographic && g->sample_type == kRaySample && eye_sample()) {
    along_incident(s, *g);
  } else {
    KtFloat V[3];
    for (int i = 0; i < 3; ++i) V[i] = record->eye[i] - c.point[i];
    s.squared_distance = V[0] * V[0] + V[1] * V[1] + V[2] * V[2];
    if (double(s.squared_distance) < kNearestSquared || !(s.squared_distance == s.squared_distance)) {
      *context = nullptr;
      return KI_STATUS_OK;
    }
    s.distance = std::sqrt(s.squared_distance);
    s.inverse_distance = 1.0f / s.distance;
    for (int i = 0; i < 3; ++i) s.direction[i] = V[i] * s.inverse_distance;
  }
  if (c.no_normal) {
    s.cosine = 1.0f;
    return KI_STATUS_OK;
  }
  s.cosine = s.direction[0] * c.normal[0] + s.direction[1] * c.normal[1] + s.direction[2] * c.normal[2];
  if (s.cosine < 0.0f) *context = nullptr;
  return KI_STATUS_OK;
}

// Method 3: the light's colour over the full sphere.
KtStatus eye_evaluate_power(KtGenericLight *light, KtFloat colour[3], KtNat32 *per_unit_area) noexcept {
  return kv_si_light_power(light, KI_LIGHT_SOLID_ANGLE_SPHERE, 0, colour, per_unit_area);
}

namespace {

KtStatus eye_load(KtGenericLight &light) noexcept {
  return kv_qz_load(light,
                    {.create_context = LightMethod(&eye_create_context),
                     .evaluate_power = LightMethod(&eye_evaluate_power)},
                    kQuartzEyeLoaded, nullptr);
}

using namespace quartz_params;

constexpr HistorySpec kHistories[] = {{LightHistories<kParams>::intensity}};

constexpr UniformSpec kUniforms[] = {{kLightGpuUniform, KI_TYPE_COLOUR, "Colour", {}}};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr const char *kGlobals[] = {"E", "unitI", "modI", "sample_type"};

constexpr ShaderSpec kEyeLight =
    LightRow("eye", KI_VERSION_KERO56, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, {KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_EYE, 1},
             kParams, kHistories, kUniforms, kGlobals,
             {.uniforms = LightEntry<eye_uniforms>,
              .prerender = LightEntry<eye_prerender>,
              .postrender = LightEntry<eye_postrender>,
              .load = LightEntry<eye_load>,
              .unload = NothingToDo},
             {GpuKind::kShader, cgki_shader_function_eye_light, openglki_shader_function_eye_light});

}  // namespace

KV_SHADER_ENTRIES(eye_light, kEyeLight)
KtStatus kvs_eye_light() noexcept { return RegisterShader(KV_SHADER(eye_light)); }
