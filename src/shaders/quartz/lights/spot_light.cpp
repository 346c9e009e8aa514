/*
** "spot" light: a cone of light from "location" toward "to" of full angle
** "cone angle", fading over its outer "cone delta angle" degrees and
** concentrated toward the axis by the exponent "beam distribution". Its
** photometric units spread over the cone's weighted solid angle
** (spot_integral). Shadows come from a spot shadow map or shadow rays.
**
** A cone of no angle (or one too narrow to have a solid angle in single
** precision) has no weight to divide its photometric units by: it is
** black and has no power.
**
** Registration: main thread, start-up. Load, on-set and uniforms run on
** the thread that changes or resets the instance, the shadow-map methods
** on the thread that prepares a render; the others on any render thread,
** reading the uniforms and writing only the context and sample handed to
** them.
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
#include "system/kit/cells.h"

namespace {

KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept;

namespace described {
using namespace quartz_params;
constexpr ParamSpec kParams[] = {
    Intensity(),
    quartz_params::Colour(59),
    Place("location", 0, 0, 1, 60, true),
    Place("to", 0, 0, 0, 61, true),
    FallOff(62),
    Local(kLocal, "cone angle", Float(60), KI_VERSION_KERO56, 63).with_range(Limits(0, 179)).with_hint(Limits(1, 179)),
    Local(kLocal, "cone delta angle", Float(5), KI_VERSION_KERO56, 64)
        .with_range(Limits(0, 89.5))
        .with_hint(Limits(1, 20)),
    Local(kLocal, "beam distribution", Float(2), KI_VERSION_KERO56, 65)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, 5)),
    KV_LIGHT_SHADOW_FAMILY(67),
    ColourTemperature(74),
    IntensityUnits(75, kQuartzPositionalUnits),
    Scattering(76),
    LightingComponents(77, &ki_on_set_lighting_components),
    // Older versions.
    OlderShadowAcceleration(86),
    Local(kLocal | KI_PARAM_TYPE_OBSOLETE, "forwards", Bool(false), KI_VERSION_KERO76, 21),
    Local(kLocal, "forwards", Bool(false), KI_VERSION_KERO56, 78),
    Place("location", 0, 0, 1, 80, false),
    Place("to", 0, 0, 0, 81, false),
    OlderIntensity(82, true),
    OlderShadows(83),
    OlderShadowQuality(84),
    OlderShadowTolerance(85),
};
}  // namespace described
using described::kParams;
constexpr ParamIndices kArg{kParams};

enum class Slot {
  direction, outer_cosine, inner_cosine, remembered_resolution, colour, gpu_direction, position, shadow_map, params,
  att, shadow_map_dim, filter_size, soft_shadows_enabled, penumbra_width, count
};

constexpr QuartzSharedArgs kShared = SharedArgsOf(kArg, kArg("fall off"));
constexpr double kDegree = 0.017453292519943295;
constexpr double kPi = 3.14159265358979323846;

// The cone's weighted solid angle: 2 pi times the integral of cos^n
// theta sin theta, times the smooth step over the fading band, in double
// precision: the full-intensity core in closed form, the band by the
// trapezoid rule over 20 intervals.
KtFloat spot_integral(double ci, double co, double n) noexcept {
  const auto core = static_cast<KtFloat>(2.0 * kPi / (n + 1.0) * (1.0 - std::pow(ci, n + 1.0)));
  if (!(ci > co)) return core;
  const double inner = std::acos(ci), outer = std::acos(co), step = (outer - inner) * 0.05;
  double previous = std::pow(ci, n) * std::sin(inner), theta = inner + step, sum = 0;  // the step is 1 at ci
  for (int i = 0; i < 20; ++i) {
    const double c = std::cos(theta);
    const double value = std::sin(theta) * std::pow(c, n) * double(KiSmoothStep(co, ci, c));
    sum += previous + value;
    previous = value;
    theta += step;
  }
  return core + static_cast<KtFloat>(step * sum * kPi);
}

// cos^n in double precision: the whole exponents up to 2 (the default)
// as exact products, which pow gives alike, others by pow.
double beam_power(KtFloat c, KtFloat n) noexcept {
  if (n == 2.0f) return double(c) * double(c);  // exact: 48 bits of product
  if (n == 1.0f) return c;
  if (n == 0.0f) return 1.0;
  return std::pow(double(c), double(n));
}

QuartzShadowGeometry spot_geometry(const KtShaderData &d) noexcept {
  return {QuartzShadowGeometry::Kind::kSpot, UniformTriple(d, Slot::direction), ArgFloat(d, kArg("cone angle"))};
}

KtStatus spot_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtFloat colour[3];
  kv_qz_settle(light, kShared, kQuartzPositionalUnits, "spot", true, colour);
  KtFloat h = ArgFloat(d, kArg("cone angle"));
  if (!(h < 179.0f)) h = 179.0f;  // and not a number
  if (!(h > 0.0f)) h = 0.0f;
  h *= 0.5f;
  const auto radians = static_cast<KtFloat>(h * kDegree);
  KtFloat e = ArgFloat(d, kArg("cone delta angle"));
  if (e > h) e = h;
  if (!(e >= 0.0f)) e = 0.0f;
  KtData &dir = UniformCell(d, Slot::direction);
  dir.type = KI_TYPE_VECTOR;
  kv_qz_light_direction(ArgTriple(d, kArg("location")), ArgTriple(d, kArg("to")), dir.value.f);
  const KtFloat co = std::cos(radians);
  const auto ci = static_cast<KtFloat>(std::cos(double(h - e) * kDegree));
  UniformCell(d, Slot::outer_cosine) = kv_cell_float(co);
  UniformCell(d, Slot::inner_cosine) = kv_cell_float(ci);
  const KtFloat w = spot_integral(ci, co, ArgFloat(d, kArg("beam distribution")));
  if (w > 0.0f)
    KiLightPointEvaluateColour(colour, ArgFloat(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID)),
                               ArgFloat(d, kArg("colour temperature")), w, ArgNat(d, kArg("intensity units")),
                               light.colour);
  else
    light.colour[0] = light.colour[1] = light.colour[2] = 0;  // no cone
  kv_qz_settle_shadow_map(light, kShared, UniformCell(d, Slot::remembered_resolution), spot_geometry(d));
  kv_si_set_triple(UniformCell(d, Slot::colour), KI_TYPE_COLOUR, light.colour);
  kv_si_set_triple(UniformCell(d, Slot::gpu_direction), KI_TYPE_VECTOR, dir.value.f);
  kv_si_set_triple(UniformCell(d, Slot::position), KI_TYPE_POINT, ArgTriple(d, kArg("location")));
  kv_si_light_unbound_map(UniformCell(d, Slot::shadow_map));
  KtData &params = UniformCell(d, Slot::params);
  params.type = KI_TYPE_HPOINT;
  params.value.f[0] = co, params.value.f[1] = ci;
  params.value.f[2] = ArgBool(d, kArg(KI_PARAM_LIGHT_SHADOWS_ID)) ? 1.0f : 0.0f;
  kv_si_light_set_attenuation(UniformCell(d, Slot::att), KI_TYPE_HPOINT, ArgInt(d, kArg("fall off")));
  return KI_STATUS_OK;
}

KtStatus on_set_components(KtGenericLight &light) noexcept { return kv_qz_on_set_components(light, kShared); }
KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept { return LightEntry<on_set_components>(d); }

}  // namespace

// Method 0: the sample toward "location" times the spot factor; the
// context pointer null where the light does not reach the point (behind
// its normal, on or outside the cone).
KtStatus spot_create_context(KtGenericLight *light, KtLightContext **context) noexcept {
  if (!light || !context || !*context || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  const KtShaderData &d = *light->shader_data;
  KtLightContext &c = **context;
  KtLightSample &s = *c.sample;
  const KtFloat *location = ArgTriple(d, kArg("location")), *axis = UniformTriple(d, Slot::direction);
  KtFloat V[3];
  for (int i = 0; i < 3; ++i) V[i] = location[i] - c.point[i];
  if (!kv_si_light_facing(c, s, V)) return kv_si_light_unreached(context);
  const KtFloat b = -(V[0] * axis[0] + V[1] * axis[1] + V[2] * axis[2]);  // distance times the cosine off the axis
  const KtFloat co = UniformFloat(d, Slot::outer_cosine), ci = UniformFloat(d, Slot::inner_cosine);
  s.squared_distance = V[0] * V[0] + V[1] * V[1] + V[2] * V[2];
  if (!(b > 0.0f) || co * co * s.squared_distance >= b * b) return kv_si_light_unreached(context);  // off the cone
  s.distance = std::sqrt(s.squared_distance);
  const KtFloat r = 1.0f / s.distance, cos_axis = b * r;
  auto f = static_cast<KtFloat>(beam_power(cos_axis, ArgFloat(d, kArg("beam distribution"))));
  if (ci > cos_axis) f *= KiSmoothStep(co, ci, cos_axis);
  kv_si_light_unit_sample(c, s, V, r);
  for (int i = 0; i < 3; ++i) s.colour[i] = light->colour[i] * f;
  return KI_STATUS_OK;
}

// Method 3: the light's colour over the cone's weighted solid angle.
KtStatus spot_evaluate_power(KtGenericLight *light, KtFloat colour[3], KtNat32 *per_unit_area) noexcept {
  const KtShaderData *d = light ? light->shader_data : nullptr;
  const KtFloat w = d ? spot_integral(UniformFloat(*d, Slot::inner_cosine), UniformFloat(*d, Slot::outer_cosine),
                                      ArgFloat(*d, kArg("beam distribution")))
                      : 0;
  return kv_si_light_power(light, w, 0, colour, per_unit_area);
}

// Method 4: the spot map along the axis over "cone angle".
KtStatus spot_create_shadow_map(KtGenericLight *light) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return kv_qz_create_shadow_map(light, kShared, spot_geometry(*light->shader_data));
}


// Method 20: a medium's ray lit inside the cone.
KtStatus spot_illuminate_ray(KtGenericLight *light, const KtFloat *origin, const KtFloat *direction, KtFloat t0,
                             KtFloat t1, KtLightMedium *medium, KtFloat start_density, KtFloat maximum_density,
                             KtFloat tolerance, KtFloat *colour) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  const KtShaderData &d = *light->shader_data;
  return KiLightSpotIlluminateRay(light, ArgTriple(d, kArg("location")), UniformTriple(d, Slot::direction),
                                  UniformFloat(d, Slot::outer_cosine), origin, direction, t0, t1, medium,
                                  start_density, maximum_density, tolerance, colour);
}

namespace {

using namespace quartz_params;

constexpr DataFn kLoad =
    LightEntry<kv_qz_caster_load<&spot_create_context, &spot_evaluate_power, &spot_create_shadow_map,
                                 &spot_illuminate_ray, kQuartzShadowedLoaded, kShared>>;

// The current definition first.
using History = LightHistories<kParams>;
constexpr HistorySpec kHistories[] = {{History::intensity}, {History::location},     {History::to},
                                      {History::shadows},   {History::acceleration}, {History::quality},
                                      {History::tolerance}, {History::forwards}};

constexpr auto kUniforms = WithShadowStates({
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_INT32, Int(256)),
    {kLightGpuUniform, KI_TYPE_COLOUR, "Colour", {}},
    {kLightGpuUniform, KI_TYPE_VECTOR, "Direction", {}},
    {kLightGpuUniform, KI_TYPE_POINT, "Position", {}},
    kLightShadowMapUniform,
    {kLightGpuUniform, KI_TYPE_HPOINT, "Params", {}},
    {kLightGpuUniform, KI_TYPE_HPOINT, "Att", {}},
});
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr ShaderSpec kSpotLight = LightRow(
    "spot", KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, {KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_SPOT, 1}, kParams,
    kHistories, kUniforms, {}, {.uniforms = LightEntry<spot_uniforms>, .load = kLoad, .unload = NothingToDo},
    {GpuKind::kShader, cgki_shader_function_spot_light, openglki_shader_function_spot_light, kLightShadowLibrary});

}  // namespace

KV_SHADER_ENTRIES(spot_light, kSpotLight)
KtStatus kvs_spot_light() noexcept { return RegisterShader(KV_SHADER(spot_light)); }
