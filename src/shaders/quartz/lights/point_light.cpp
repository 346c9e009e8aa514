/*
** "point" light: radiates equally in all directions from "location" and
** falls off with distance by "fall off". Its uniforms settle the light
** record (colour from intensity and units over the full sphere, shadow
** settings, flags) and its GPU uniforms; its methods give a shading point
** the direction, distance and colour of the light, make and end its
** omni-directional shadow map, and light participating media along rays.
**
** Registration: main thread, start-up. Load, on-set and uniforms run on
** the thread that changes or resets the instance, the shadow-map methods
** on the thread that prepares a render; the others on any render thread,
** writing only the context and sample handed to them.
*/
#include <cmath>
#include <cstring>

#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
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
    Place("location", 0, 0, 0, 60, true),
    FallOff(61),
    KV_LIGHT_SHADOW_FAMILY(63),
    ColourTemperature(70),
    IntensityUnits(71, kQuartzPositionalUnits),
    Scattering(72),
    LightingComponents(73, &ki_on_set_lighting_components),
    // Older versions.
    OlderShadowAcceleration(81),
    Local(kLocal | KI_PARAM_TYPE_OBSOLETE, "forwards", Bool(false), KI_VERSION_KERO75, 17),
    Local(kLocal, "forwards", Bool(false), KI_VERSION_KERO73, 74),
    Place("location", 0, 0, 0, 76, false),
    OlderIntensity(77, false),
    OlderShadows(78),
    OlderShadowQuality(79),
    OlderShadowTolerance(80),
};
}  // namespace described
using described::kParams;
constexpr ParamIndices kArg{kParams};

enum class Slot { remembered_resolution, colour, position, att, count };

constexpr QuartzSharedArgs kShared = SharedArgsOf(kArg, kArg("fall off"));
constexpr QuartzShadowGeometry kOmni = {QuartzShadowGeometry::Kind::kOmni, nullptr, 0};

// Nearer than this to the light a point has no direction to it.
constexpr double kNearestSquared = 1e-6;

KtStatus point_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtFloat colour[3];
  kv_qz_settle(light, kShared, kQuartzPositionalUnits, "point", true, colour);
  KiLightPointEvaluateColour(colour, ArgFloat(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID)),
                             ArgFloat(d, kArg("colour temperature")), KI_LIGHT_SOLID_ANGLE_SPHERE,
                             ArgNat(d, kArg("intensity units")), light.colour);
  kv_qz_settle_shadow_map(light, kShared, UniformCell(d, Slot::remembered_resolution), kOmni);
  kv_si_set_triple(UniformCell(d, Slot::colour), KI_TYPE_COLOUR, light.colour);
  kv_si_set_triple(UniformCell(d, Slot::position), KI_TYPE_POINT, ArgTriple(d, kArg("location")));
  kv_si_light_set_attenuation(UniformCell(d, Slot::att), KI_TYPE_HPOINT, ArgInt(d, kArg("fall off")));
  return KI_STATUS_OK;
}

KtStatus on_set_components(KtGenericLight &light) noexcept { return kv_qz_on_set_components(light, kShared); }
KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept { return LightEntry<on_set_components>(d); }

}  // namespace

// Method 0: the sample toward "location" from the context's point; the
// context pointer null where the light does not reach the point (behind
// its normal, or the point at the light itself).
KtStatus point_create_context(KtGenericLight *light, KtLightContext **context) noexcept {
  if (!light || !context || !*context) return KI_STATUS_BAD_ARGUMENT;
  KtLightContext &c = **context;
  KtLightSample &s = *c.sample;
  const KtFloat *location = light->shader_data ? ArgTriple(*light->shader_data, kArg("location")) : nullptr;
  if (!location) return KI_STATUS_BAD_ARGUMENT;
  for (int i = 0; i < 3; ++i) s.direction[i] = location[i] - c.point[i];
  const KtFloat *V = s.direction;
  s.squared_distance = V[0] * V[0] + V[1] * V[1] + V[2] * V[2];
  if (!kv_si_light_facing(c, s, V)) return kv_si_light_unreached(context);
  if (!(double(s.squared_distance) >= kNearestSquared)) return kv_si_light_unreached(context);  // no direction to it
  s.distance = std::sqrt(s.squared_distance);
  kv_si_light_unit_sample(c, s, V, 1.0f / s.distance);
  std::memcpy(s.colour, light->colour, sizeof s.colour);
  return KI_STATUS_OK;
}

// Method 3: the light's colour over the full sphere.
KtStatus point_evaluate_power(KtGenericLight *light, KtFloat colour[3], KtNat32 *per_unit_area) noexcept {
  return kv_si_light_power(light, KI_LIGHT_SOLID_ANGLE_SPHERE, 0, colour, per_unit_area);
}

// Method 4: the omni-directional map around "location".
KtStatus point_create_shadow_map(KtGenericLight *light) noexcept {
  return kv_qz_create_shadow_map(light, kShared, kOmni);
}


// Method 20: a medium's ray lit from "location".
KtStatus point_illuminate_ray(KtGenericLight *light, const KtFloat *origin, const KtFloat *direction, KtFloat t0,
                              KtFloat t1, KtLightMedium *medium, KtFloat start_density, KtFloat maximum_density,
                              KtFloat tolerance, KtFloat *colour) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return KiLightOmniIlluminateRay(light, ArgTriple(*light->shader_data, kArg("location")), origin, direction, t0, t1,
                                  medium, start_density, maximum_density, tolerance, colour);
}

namespace {

using namespace quartz_params;

constexpr DataFn kLoad =
    LightEntry<kv_qz_caster_load<&point_create_context, &point_evaluate_power, &point_create_shadow_map,
                                 &point_illuminate_ray, kQuartzPointLoaded, kShared>>;

// The current definition first.
using History = LightHistories<kParams>;
constexpr HistorySpec kHistories[] = {{History::intensity},    {History::location}, {History::shadows},
                                      {History::acceleration}, {History::quality},  {History::tolerance},
                                      {History::forwards}};

constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_INT32, Int(256)),
    {kLightGpuUniform, KI_TYPE_COLOUR, "Colour", {}},
    {kLightGpuUniform, KI_TYPE_POINT, "Position", {}},
    {kLightGpuUniform, KI_TYPE_HPOINT, "Att", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr ShaderSpec kPointLight = LightRow(
    "point", KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, {KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT, 1}, kParams,
    kHistories, kUniforms, {}, {.uniforms = LightEntry<point_uniforms>, .load = kLoad, .unload = NothingToDo},
    {GpuKind::kShader, cgki_shader_function_point_light, openglki_shader_function_point_light});

}  // namespace

KV_SHADER_ENTRIES(point_light, kPointLight)
KtStatus kvs_point_light() noexcept { return RegisterShader(KV_SHADER(point_light)); }
