/*
** "distant" light: parallel light from infinitely far away along the
** direction from "location" toward "to", the same colour at every point,
** reported as power per unit area. Shadows come from an orthographic
** shadow map or shadow rays.
**
** Its uniforms write the sample every point shares (the direction to the
** light and an infinite distance) into the record's own sample; an alias
** copies it with the record, so each render thread's alias owns its
** sample, and the create-context method (the parallel lights' own, in the
** shading core, which the sun shares) writes only the sample of the
** context it is handed: no thread writes another's.
**
** Registration: main thread, start-up. Load, on-set and uniforms run on
** the thread that changes or resets the instance, the shadow-map methods
** on the thread that prepares a render; the others on any render thread.
*/
#include <cstring>

#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "ki_quartz_gpu_texts.h"
#include "shaders/quartz/lights/light_contract.h"

namespace {

KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept;

namespace described {
using namespace quartz_params;
constexpr ParamSpec kParams[] = {
    Intensity(),
    quartz_params::Colour(59),
    Place("location", 0, 0, 1, 60, true),
    Place("to", 0, 0, 0, 61, true),
    KV_LIGHT_SHADOW_FAMILY(63),
    IntensityUnits(70, kLightDistantUnits),
    ColourTemperature(71),
    Scattering(72),
    LightingComponents(73, &ki_on_set_lighting_components),
    // Older versions.
    OlderShadowAcceleration(80),
    Place("location", 0, 0, 1, 74, false),
    Place("to", 0, 0, 0, 75, false),
    OlderIntensity(76, true),
    OlderShadows(77),
    OlderShadowQuality(78),
    OlderShadowTolerance(79),
};
}  // namespace described
using described::kParams;
constexpr ParamIndices kArg{kParams};

enum class Slot {
  direction, remembered_resolution, colour, gpu_direction, shadow_map, shadows_enabled, shadow_map_dim,
  filter_size, soft_shadows_enabled, penumbra_width, count
};
static_assert(DataIndex(Slot::direction) == 0, "the parallel lights' methods read their direction from slot 0");

constexpr QuartzSharedArgs kShared = SharedArgsOf(kArg, ~0u);
constexpr KtFloat kTinted = 450.0f;   // temperatures above this tint the colour
constexpr KtFloat kHottest = 50000.0f;

QuartzShadowGeometry ortho_geometry(const KtShaderData &d) noexcept {
  return {QuartzShadowGeometry::Kind::kOrtho, UniformTriple(d, Slot::direction), 0};
}

KtStatus distant_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  // A forced shadow type and the clamped temperature are written into the
  // argument cells themselves, with no change stamp: no reset follows.
  kv_si_light_remember_shadow_type(UniformCell(d, Slot::remembered_resolution), ArgInt(d, kArg("shadow resolution")),
                                   &ArgCell(d, kArg("shadow type")).value.i32);
  KtFloat colour[3];
  kv_qz_settle(light, kShared, kLightDistantUnits, "distant", false, colour);
  KtData &temperature = ArgCell(d, kArg("colour temperature"));
  if (temperature.value.f32 > kTinted && temperature.value.f32 >= kHottest) temperature.value.f32 = kHottest;
  KiLightDistantEvaluateColour(colour, ArgFloat(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID)), temperature.value.f32,
                               ArgNat(d, kArg("intensity units")), light.colour);
  KtData &dir = UniformCell(d, Slot::direction);
  dir.type = KI_TYPE_VECTOR;
  kv_qz_light_direction(ArgTriple(d, kArg("location")), ArgTriple(d, kArg("to")), dir.value.f);
  kv_qz_validate_shadow_map(light, kShared, ortho_geometry(d));
  KiLightGenericLightInitialise(&light);
  kv_si_light_far_sample(light.context.embedded, dir.value.f);
  kv_si_set_triple(UniformCell(d, Slot::colour), KI_TYPE_COLOUR, light.colour);
  kv_si_set_triple(UniformCell(d, Slot::gpu_direction), KI_TYPE_VECTOR, dir.value.f);
  kv_si_light_unbound_map(UniformCell(d, Slot::shadow_map));
  SetUniformFloat(d, Slot::shadows_enabled, ArgBool(d, kArg(KI_PARAM_LIGHT_SHADOWS_ID)) ? 1.0f : 0.0f);
  return KI_STATUS_OK;
}

KtStatus on_set_components(KtGenericLight &light) noexcept { return kv_qz_on_set_components(light, kShared); }
KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept { return LightEntry<on_set_components>(d); }

}  // namespace

// Method 4: the orthographic map along the light's direction over the whole scene.
KtStatus dist_create_shadow_map(KtGenericLight *light) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return kv_qz_create_shadow_map(light, kShared, ortho_geometry(*light->shader_data));
}

namespace {

using namespace quartz_params;

constexpr DataFn kLoad =
    LightEntry<kv_qz_caster_load<&dist_create_context, &dist_eval_ppua, &dist_create_shadow_map,
                                 &dist_illuminate_ray, kQuartzShadowedLoaded, kShared>>;

// The current definition first.
using History = LightHistories<kParams>;
constexpr HistorySpec kHistories[] = {{History::intensity}, {History::location},     {History::to},
                                      {History::shadows},   {History::acceleration}, {History::quality},
                                      {History::tolerance}};

constexpr auto kUniforms = WithShadowStates({
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_INT32, Int(256)),
    {kLightGpuUniform, KI_TYPE_COLOUR, "Colour", {}},
    {kLightGpuUniform, KI_TYPE_VECTOR, "Direction", {}},
    kLightShadowMapUniform,
    {kLightGpuUniform, KI_TYPE_FLOAT, "ShadowsEnabled", {}},
});
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kFeatures[] = {200};

constexpr ShaderSpec kDistantLight = LightRow(
    "distant", KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, {KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_DISTANT, 1},
    kParams, kHistories, kUniforms, {},
    {.uniforms = LightEntry<distant_uniforms>, .load = kLoad, .unload = NothingToDo},
    {GpuKind::kShader, cgki_shader_function_distant_light, openglki_shader_function_distant_light, kLightShadowLibrary},
    {}, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(distant_light, kDistantLight)
KtStatus kvs_distant_light() noexcept { return RegisterShader(KV_SHADER(distant_light)); }
