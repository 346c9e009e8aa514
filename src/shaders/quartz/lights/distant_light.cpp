/*
** "distant" light: parallel light from infinitely far away along the
** direction from "location" toward "to", the same colour at every point,
** reported as power per unit area. Shadows come from an orthographic
** shadow map or shadow rays.
**
** Its uniforms write the sample every point shares (the direction to the
** light and an infinite distance) into the record's own sample; an alias
** copies it with the record, so each render thread's alias owns its
** sample, and the create-context method writes only the sample of the
** context it is handed (direction and distance again, then the cosine and
** colour): no thread writes another's.
**
** Registration: main thread, start-up. Load, on-set and uniforms run on
** the thread that changes or resets the instance, the shadow-map methods
** on the thread that prepares a render; the others on any render thread.
*/
#include <cstring>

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
    Shadows(),
    ShadowType(63),
    ShadowTransparency(64),
    ShadowAcceleration(),
    ShadowResolution(66),
    ShadowQuality(67),
    ShadowSoftness(68),
    ShadowTolerance(69),
    IntensityUnits(70, kQuartzDistantUnits),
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

constexpr QuartzSharedArgs kShared = SharedArgsOf(kArg, ~0u);
constexpr KtFloat kFar = 1e20f;       // the light's distance
constexpr KtFloat kTinted = 450.0f;   // temperatures above this tint the colour
constexpr KtFloat kHottest = 50000.0f;

QuartzShadowGeometry ortho_geometry(const KtShaderData &d) noexcept {
  return {QuartzShadowGeometry::Kind::kOrtho, UniformTriple(d, Slot::direction), 0};
}

// The sample toward the light that every point shares.
void fill_far_sample(KtLightSample &s, const KtFloat d[3]) noexcept {
  for (int i = 0; i < 3; ++i) s.direction[i] = -d[i];
  s.distance = kFar;
  s.squared_distance = kFar;
  s.inverse_distance = 0;
}

KtStatus distant_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  // A forced shadow type and the clamped temperature are written into the
  // argument cells themselves, with no change stamp: no reset follows.
  KtData &remembered = UniformCell(d, Slot::remembered_resolution);
  remembered.type = KI_TYPE_INT32;
  KiLightCalculateShadowType(ArgInt(d, kArg("shadow resolution")), &remembered.value.i32,
                             &ArgCell(d, kArg("shadow type")).value.i32);
  KtFloat colour[3];
  kv_qz_settle(light, kShared, kQuartzDistantUnits, "distant", false, colour);
  KtData &temperature = ArgCell(d, kArg("colour temperature"));
  if (temperature.value.f32 > kTinted && temperature.value.f32 >= kHottest) temperature.value.f32 = kHottest;
  KiLightDistantEvaluateColour(colour, ArgFloat(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID)), temperature.value.f32,
                               ArgNat(d, kArg("intensity units")), light.colour);
  KtData &dir = UniformCell(d, Slot::direction);
  dir.type = KI_TYPE_VECTOR;
  kv_qz_light_direction(ArgTriple(d, kArg("location")), ArgTriple(d, kArg("to")), dir.value.f);
  kv_qz_validate_shadow_map(light, kShared, ortho_geometry(d));
  KiLightGenericLightInitialise(&light);
  fill_far_sample(light.context.embedded, dir.value.f);
  kv_qz_set_triple(UniformCell(d, Slot::colour), KI_TYPE_COLOUR, light.colour);
  kv_qz_set_triple(UniformCell(d, Slot::gpu_direction), KI_TYPE_VECTOR, dir.value.f);
  KtData &map = UniformCell(d, Slot::shadow_map);
  map.type = KI_TYPE_POINTER;
  map.value.ptr = nullptr;
  KtData &enabled = UniformCell(d, Slot::shadows_enabled);
  enabled.type = KI_TYPE_FLOAT;
  enabled.value.f32 = ArgBool(d, kArg(KI_PARAM_LIGHT_SHADOWS_ID)) ? 1.0f : 0.0f;
  return KI_STATUS_OK;
}

KtStatus distant_load(KtGenericLight &light) noexcept;
KtStatus on_set_components(KtGenericLight &light) noexcept { return kv_qz_on_set_components(light, kShared); }
KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept { return LightEntry<on_set_components>(d); }

}  // namespace

// Method 0: the shared sample with the point's cosine and the light's
// colour; the context pointer null where the surface does not face the light.
KtStatus dist_create_context(KtGenericLight *light, KtLightContext **context) noexcept {
  if (!light || !context || !*context || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  KtLightContext &c = **context;
  KtLightSample &s = *c.sample;
  const KtFloat *d = UniformTriple(*light->shader_data, Slot::direction);
  if (c.no_normal) {
    s.cosine = 1.0f;
  } else {
    s.cosine = -(c.normal[0] * d[0] + c.normal[1] * d[1] + c.normal[2] * d[2]);
    if (!(s.cosine > 0.0f)) {
      *context = nullptr;
      return KI_STATUS_OK;
    }
  }
  fill_far_sample(s, d);
  std::memcpy(s.colour, light->colour, sizeof s.colour);
  return KI_STATUS_OK;
}

// Method 3: the light's colour, as power per unit area.
KtStatus dist_eval_ppua(KtGenericLight *light, KtFloat colour[3], KtNat32 *per_unit_area) noexcept {
  return kv_qz_power(light, 1, 1, colour, per_unit_area);
}

// Method 4: the orthographic map along the light's direction over the whole scene.
KtStatus dist_create_shadow_map(KtGenericLight *light) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return kv_qz_create_shadow_map(light, kShared, ortho_geometry(*light->shader_data));
}

// Method 6.
KtStatus dist_destroy_shadow_map(KtGenericLight *light) noexcept { return kv_qz_destroy_shadow_map(light); }

// Method 20: a medium's ray lit by parallel light.
KtStatus dist_illuminate_ray(KtGenericLight *light, const KtFloat *origin, const KtFloat *direction, KtFloat t0,
                             KtFloat t1, KtLightMedium *medium, KtFloat start_density, KtFloat maximum_density,
                             KtFloat tolerance, KtFloat *colour) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return KiLightDistantIlluminateRay(light, UniformTriple(*light->shader_data, Slot::direction), origin, direction,
                                     t0, t1, medium, start_density, maximum_density, tolerance, colour);
}

namespace {

KtStatus distant_load(KtGenericLight &light) noexcept {
  const LightMethods methods =
      kv_qz_shadow_caster(QuartzMethod(&dist_create_context), QuartzMethod(&dist_eval_ppua),
                          QuartzMethod(&dist_create_shadow_map),
                          QuartzMethod(&dist_destroy_shadow_map), QuartzMethod(&dist_illuminate_ray));
  return kv_qz_load(light, methods, kQuartzShadowedLoaded, &kShared);
}

using namespace quartz_params;

// The current definition first.
constexpr KtNat32 kIntensity[] = {kArg(KI_PARAM_LIGHT_INTENSITY_ID), kArg("intensity")};
constexpr KtNat32 kLocation[] = {kArg("location"), kArg("location", 1)};
constexpr KtNat32 kTo[] = {kArg("to"), kArg("to", 1)};
constexpr KtNat32 kShadows[] = {kArg(KI_PARAM_LIGHT_SHADOWS_ID), kArg("shadows")};
constexpr KtNat32 kAcceleration[] = {kArg(KI_PARAM_LIGHT_SHADOW_ACC_ID), kArg("shadow acceleration")};
constexpr KtNat32 kQuality[] = {kArg("shadow quality"), kArg("shadow quality", 1)};
constexpr KtNat32 kTolerance[] = {kArg("shadow tolerance"), kArg("shadow tolerance", 1)};
constexpr HistorySpec kHistories[] = {{kIntensity},    {kLocation}, {kTo},       {kShadows},
                                      {kAcceleration}, {kQuality},  {kTolerance}};

constexpr KtNat32 kMapUniform = kQuartzGpuUniform | KI_PARAM_TYPE_TEXTURE | KI_PARAM_TYPE_EXTENDED;
constexpr KtNat32 kStateUniform = kQuartzGpuUniform | KI_PARAM_TYPE_EXTENDED;
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_INT32, Int(256)),
    {kQuartzGpuUniform, KI_TYPE_COLOUR, "Colour", {}},
    {kQuartzGpuUniform, KI_TYPE_VECTOR, "Direction", {}},
    {kMapUniform, KI_TYPE_POINTER, "ShadowMap", {}, 4},
    {kQuartzGpuUniform, KI_TYPE_FLOAT, "ShadowsEnabled", {}},
    {kStateUniform, KI_TYPE_FLOAT, "ShadowMapDim", {}, 8},
    {kStateUniform | 0x2000u, KI_TYPE_FLOAT, "FilterSize", {}, 9},
    {kStateUniform, KI_TYPE_FLOAT, "SoftShadowsEnabled", {}, 10},
    {kStateUniform, KI_TYPE_FLOAT, "PenumbraWidth", {}, 11},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kFeatures[] = {200};

constexpr ShaderSpec kDistantLight = {
    .user_name = "distant",
    .class_id = KI_SHADER_CLASS_LIGHT,
    .version = kQuartzLightV,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .light_data = LightDataWords{KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_DISTANT, 1},
    .shading = ShadingSlots::kNone,
    .entries = {.uniforms = LightEntry<distant_uniforms>,
                .load = LightEntry<distant_load>,
                .unload = NothingToDo},
    .gpu = {GpuKind::kShader, cgki_shader_function_distant_light, openglki_shader_function_distant_light,
            kQuartzShadowLibrary},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(distant_light, kDistantLight)
KtStatus kvs_distant_light() noexcept { return RegisterShader(KV_SHADER(distant_light)); }
