/*
** "point" light: radiates equally in all directions from "location" and
** falls off with distance by "fall off". Its uniforms settle the light
** record (colour from intensity and units over the full sphere, shadow
** settings, flags) and its GPU uniforms; its methods give a shading point
** the direction, distance and colour of the light. Shadows are the shading
** core's: hard shadows by shadow rays at shadow resolution 0. This engine
** has no omni-directional shadow map yet, so a positive resolution creates
** none and says so.
**
** Registration: main thread, start-up. Load, on-set and uniforms run on
** the thread that changes or resets the instance; the methods on any
** render thread, writing only the context and sample handed to them.
*/
#include <cmath>
#include <cstring>

#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_quartz_gpu_texts.h"
#include "ki/shader_kit.h"
#include "shaders/quartz/lights/light_contract.h"

namespace {

constexpr KtVersion kV = 0x5060300u;
constexpr KtVersion kStdV = 0x6000300u;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kPointLoaded = 0x20D0003u;  // flag word 7
constexpr KtStatus kNoLightRecord = 0x10u;    // method 3 without a record: zero power
constexpr KtNat32 kUnits[] = {0, 1, 2, 3, 4};

enum class Arg {
  intensity, colour, location, fall_off, shadows, shadow_type, shadow_transparency, shadow_acceleration,
  shadow_resolution, shadow_quality, shadow_softness, shadow_tolerance, colour_temperature, intensity_units,
  scattering, lighting_components, count
};
enum class Slot { remembered_resolution, colour, position, att, count };

KtStatus on_set_components(KtGenericLight &light) noexcept {
  if (light.shader_data) kv_qz_set_component_flags(light, ArgNat(*light.shader_data, Arg::lighting_components));
  return KI_STATUS_OK;
}

void set_triple(KtData &cell, KtNat32 type, const KtFloat v[3]) noexcept {
  cell.type = type;
  std::memcpy(cell.value.f, v, 3 * sizeof(KtFloat));
}

KtStatus point_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtFloat colour[3];
  std::memcpy(colour, ArgTriple(d, Arg::colour), sizeof colour);
  KiShadeApplyGlobalGamma(colour);
  KtData &units = ArgCell(d, Arg::intensity_units);
  units.value.n32 = kv_qz_checked_units(units.value.n32, kUnits, "point");
  kv_qz_copy_shadow_settings(light, {ArgCell(d, Arg::shadows).value.boolean, ArgInt(d, Arg::shadow_type),
                                     ArgNat(d, Arg::shadow_transparency), ArgNat(d, Arg::shadow_acceleration)});
  light.fall_off_type = ArgInt(d, Arg::fall_off);
  if (ArgBool(d, Arg::scattering))
    light.flags |= kQuartzLightScattering;
  else
    light.flags &= ~kQuartzLightScattering;
  kv_qz_set_component_flags(light, ArgNat(d, Arg::lighting_components));
  light.flags |= kQuartzLightPositional;
  KiLightPointEvaluateColour(colour, ArgFloat(d, Arg::intensity), ArgFloat(d, Arg::colour_temperature),
                             KI_LIGHT_SOLID_ANGLE_SPHERE, units.value.n32, light.colour);
  KtData &remembered = UniformCell(d, Slot::remembered_resolution);
  remembered.type = KI_TYPE_INT32;
  KiLightCalculateShadowType(ArgInt(d, Arg::shadow_resolution), &remembered.value.i32, &light.shadow_type);
  set_triple(UniformCell(d, Slot::colour), KI_TYPE_COLOUR, light.colour);
  set_triple(UniformCell(d, Slot::position), KI_TYPE_POINT, ArgTriple(d, Arg::location));
  KtData &att = UniformCell(d, Slot::att);
  att.type = KI_TYPE_HPOINT;
  kv_qz_attenuation(ArgInt(d, Arg::fall_off), att.value.f);  // w is not written
  return KI_STATUS_OK;
}

KtStatus point_load(KtGenericLight &light) noexcept;

}  // namespace

// Method 0: the sample toward "location" from the context's point; the
// context pointer null where the light does not reach the point (behind
// its normal, or the point at the light itself).
KtStatus point_create_context(KtGenericLight *light, KtLightContext **context) noexcept {
  if (!light || !context || !*context) return KI_STATUS_BAD_ARGUMENT;
  KtLightContext &c = **context;
  KtLightSample &s = *c.sample;
  const KtFloat *location = light->shader_data ? ArgTriple(*light->shader_data, Arg::location) : nullptr;
  if (!location) return KI_STATUS_BAD_ARGUMENT;
  for (int i = 0; i < 3; ++i) s.direction[i] = location[i] - c.point[i];
  const KtFloat *V = s.direction;
  s.squared_distance = V[0] * V[0] + V[1] * V[1] + V[2] * V[2];
  s.distance = std::sqrt(s.squared_distance);
  if (c.no_normal) {
    s.cosine = s.distance;
  } else {
    s.cosine = c.normal[0] * V[0] + c.normal[1] * V[1] + c.normal[2] * V[2];
    if (!(s.cosine > 0.0f)) {
      *context = nullptr;
      return KI_STATUS_OK;
    }
  }
  if (!(s.distance > 0.0f)) {  // no direction to the light
    *context = nullptr;
    return KI_STATUS_OK;
  }
  const KtFloat r = 1.0f / s.distance;
  s.inverse_distance = r;
  s.cosine *= r;
  for (int i = 0; i < 3; ++i) s.direction[i] *= r;
  if (c.no_normal) std::memcpy(c.normal, s.direction, sizeof c.normal);
  std::memcpy(s.colour, light->colour, sizeof s.colour);
  return KI_STATUS_OK;
}

// Method 3: the light's colour over the full sphere.
KtStatus point_evaluate_power(KtGenericLight *light, KtFloat colour[3], KtNat32 *per_unit_area) noexcept {
  if (per_unit_area) *per_unit_area = 0;
  if (!colour) return KI_STATUS_BAD_ARGUMENT;
  if (!light) {
    colour[0] = colour[1] = colour[2] = 0;
    return kNoLightRecord;
  }
  for (int i = 0; i < 3; ++i) colour[i] = light->colour[i] * KI_LIGHT_SOLID_ANGLE_SPHERE;
  return KI_STATUS_OK;
}

// Method 4: resolution 0 wants no map; a positive one wants an
// omni-directional map, which this engine cannot make yet.
KtStatus point_create_shadow_map(KtGenericLight *light) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return ArgInt(*light->shader_data, Arg::shadow_resolution) == 0 ? KI_STATUS_OK : KI_STATUS_NOT_SUPPORTED;
}

// Method 6: nothing is made by method 4, so there is nothing to end.
KtStatus point_destroy_shadow_map(KtGenericLight *light) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  return light->shadow_map ? KI_STATUS_NOT_SUPPORTED : KI_STATUS_OK;
}

KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept { return LightEntry<on_set_components>(d); }

namespace {

KtStatus point_load(KtGenericLight &light) noexcept {
  const KtStatus status = InstallLightMethods(
      &light, {.create_context = reinterpret_cast<KtFunc>(&point_create_context),
               .evaluate_power = reinterpret_cast<KtFunc>(&point_evaluate_power),
               .create_shadow_map = reinterpret_cast<KtFunc>(&point_create_shadow_map),
               .destroy_shadow_map = reinterpret_cast<KtFunc>(&point_destroy_shadow_map)});
  if (light.shader_data) light.shader_data->flags[7] |= kPointLoaded;
  on_set_components(light);
  return status;
}

constexpr KtNat32 kFallOffs[] = {1, 2, 3, 4, 5};
constexpr KtNat32 kShadowTypes[] = {1, 2};
constexpr KtNat32 kTransparencyMask[] = {0xF};
constexpr KtNat32 kAccelerationMask[] = {0x2};
constexpr KtNat32 kComponentsMask[] = {0x10008};
constexpr KtNat32 kBooleans[] = {0, 1};
constexpr EnumSpec Values(std::span<const KtNat32> v) { return {v, {}}; }
constexpr ValueSpec Bits(KtNat32 v) { return {KI_TYPE_BITFIELD, {double(v), 0, 0}, nullptr}; }
constexpr LimitSpec Open3() { return Limits3(-kUnbounded, kUnbounded, false, false); }

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_LIGHT_INTENSITY_ID, kStdV),
    Local(kLocal, "colour", Colour(1, 1, 1), kV, 59).with_range(Limits3(0, kUnbounded, true, false)).with_hint(Limits3(0, 1)),
    Local(kLocal | KI_PARAM_TYPE_DIMENSION, "location", Point(0, 0, 0), 0x7020300u, 60).with_range(Open3()),
    Local(kLocal, "fall off", Enum(1), kV, 61).with_enum(Values(kFallOffs)),
    Standard(KI_PARAM_LIGHT_SHADOWS_ID, kStdV),
    Local(kLocal, "shadow type", Enum(1), kV, 63).with_enum(Values(kShadowTypes)),
    Local(kLocal, "shadow transparency", Bits(8), kV, 64).with_enum(Values(kTransparencyMask)),
    Standard(KI_PARAM_LIGHT_SHADOW_ACC_ID, kStdV),
    Local(kLocal, "shadow resolution", Int(256), kV, 66).with_range(Limits(0, 8000)).with_hint(Limits(50, 2048)),
    Local(kLocal, "shadow quality", Int(4), kStdV, 67).with_range(Limits(1, 16)).with_hint(Limits(4, 9)),
    Local(kLocal, "shadow softness", Float(1), kV, 68).with_range(Limits(0.1, 20)).with_hint(Limits(1, 4)),
    Local(kLocal, "shadow tolerance", Float(0), kStdV, 69).with_range(Limits(0, 1)).with_hint(Limits(0, 0.1)),
    Local(kLocal, "colour temperature", Float(0), kV, 70).with_range(Limits(0, 50000)).with_hint(Limits(450, 50000)),
    Local(kLocal, "intensity units", Enum(0), kV, 71).with_enum(Values(kUnits)),
    Local(kLocal, "scattering", Bool(false), kV, 72),
    Local(kLocal, "lighting components", Bits(0x10000), 0x7090300u, 73)
        .with_enum(Values(kComponentsMask))
        .with_hook(&ki_on_set_lighting_components),
    // Older versions.
    Local(kLocal, "shadow acceleration", Bits(0), kV, 81).with_enum(Values(kAccelerationMask)),  // 16
    Local(kLocal | KI_PARAM_TYPE_OBSOLETE, "forwards", Bool(false), 0x7050300u, 17),
    Local(kLocal, "forwards", Bool(false), 0x7030300u, 74),
    Local(kLocal, "location", Point(0, 0, 0), kV, 76).with_range(Open3()),
    Local(kLocal, "intensity", Float(1), kV, 77).with_range(Limits(-kUnbounded, kUnbounded, false, false)),  // 20
    Local(kLocal, "shadows", Bool(false), kV, 78).with_hint_enum(Values(kBooleans)),
    Local(kLocal, "shadow quality", Int(4), kV, 79).with_range(Limits(1, 16)),
    Local(kLocal, "shadow tolerance", Float(0), kV, 80).with_range(Limits(0, 1)),
};
// The current definition first.
constexpr KtNat32 kIntensity[] = {0, 20}, kLocation[] = {2, 19}, kShadows[] = {4, 21}, kAcceleration[] = {7, 16},
                  kQuality[] = {9, 22}, kTolerance[] = {11, 23}, kForwards[] = {17, 18};
constexpr HistorySpec kHistories[] = {{kIntensity}, {kLocation}, {kShadows}, {kAcceleration},
                                      {kQuality},   {kTolerance}, {kForwards}};
static_assert(ArgCount<Arg>() == 16 && std::size(kParams) == 24);

constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_INT32, Int(256)),
    {kGpuUniform, KI_TYPE_COLOUR, "Colour", {}},
    {kGpuUniform, KI_TYPE_POINT, "Position", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Att", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr ShaderSpec kPointLight = {
    .user_name = "point",
    .class_id = KI_SHADER_CLASS_LIGHT,
    .version = kV,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .light_data = LightDataWords{KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT, 1},
    .shading = ShadingSlots::kNone,
    .entries = {.uniforms = LightEntry<point_uniforms>,
                .load = LightEntry<point_load>,
                .unload = NothingToDo},
    .gpu = {GpuKind::kShader, cgki_shader_function_point_light, openglki_shader_function_point_light},
};

}  // namespace

KV_SHADER_ENTRIES(point_light, kPointLight)
KtStatus kvs_point_light() noexcept { return RegisterShader(KV_SHADER(point_light)); }
