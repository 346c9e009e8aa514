/*
** The Quartz lights' shared steps (light_contract.h).
*/
#include "shaders/quartz/lights/light_contract.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_shadows.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

namespace {

// "lighting components" bit -> light flag; KiLightGetComponents reads them back.
constexpr struct {
  KtNat32 argument, flag;
} kComponentFlags[] = {
    {0x8u, 0x400u},    {0x10u, 0x80u},    {0x20u, 0x100u},   {0x40u, 0x200u},
    {0x80u, 0x1000u},  {0x100u, 0x2000u}, {0x200u, 0x4000u}, {0x10000u, 0x800u},  // the global components
};

const KtData &arg(const KtGenericLight &light, KtNat32 i) noexcept { return light.shader_data->args[i]; }

// The depth bias every map is sampled with.
KtFloat sampling_bias() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, &cell) == KI_STATUS_OK ? cell.value.f32 : 0.01f;
}

KtStatus set_sampling(KtShadowMap *map, const KtGenericLight &light, const QuartzSharedArgs &a) noexcept {
  return KiLightShadowMapSetSampling(map, sampling_bias(), arg(light, a.quality).value.i32,
                                     arg(light, a.softness).value.f32, arg(light, a.tolerance).value.f32);
}

}  // namespace

void kv_qz_set_component_flags(KtGenericLight &light, KtNat32 components) noexcept {
  for (const auto &row : kComponentFlags) {
    if (components & row.argument)
      light.flags |= row.flag;
    else
      light.flags &= ~row.flag;
  }
}

KtStatus kv_qz_on_set_components(KtGenericLight &light, const QuartzSharedArgs &a) noexcept {
  if (light.shader_data) kv_qz_set_component_flags(light, arg(light, a.components).value.n32);
  return KI_STATUS_OK;
}

KtStatus kv_qz_load(KtGenericLight &light, const LightMethods &methods, KtNat32 word,
                    const QuartzSharedArgs *a) noexcept {
  const KtStatus status = InstallLightMethods(&light, methods);
  if (light.shader_data) light.shader_data->flags[7] |= word;
  if (a) kv_qz_on_set_components(light, *a);
  return status;
}

KtNat32 kv_qz_checked_units(KtNat32 units, std::span<const KtNat32> allowed, const char *light_name) noexcept {
  if (std::find(allowed.begin(), allowed.end(), units) != allowed.end()) return units;
  KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_QZ_MSG_BAD_INTENSITY_UNITS, KI_MODULE_QUARTZ);
  KiDiagnosticNat32(units);
  KiDiagnosticString(light_name);
  KiDiagnosticEnd();
  return 0;
}

void kv_qz_settle(KtGenericLight &light, const QuartzSharedArgs &a, std::span<const KtNat32> units,
                  const char *light_name, bool positional, KtFloat colour[3]) noexcept {
  KtShaderData &d = *light.shader_data;
  std::memcpy(colour, d.args[a.colour].value.f, 3 * sizeof(KtFloat));
  KiShadeApplyGlobalGamma(colour);
  light.shadows_on = d.args[a.shadows].value.boolean ? 1 : 0;
  light.shadow_type = d.args[a.shadow_type].value.i32;
  light.transparent_shadow = d.args[a.transparency].value.n32;
  light.shadow_flags = d.args[a.acceleration].value.n32;
  if (a.fall_off != ~0u) light.fall_off_type = d.args[a.fall_off].value.i32;
  if (d.args[a.scattering].value.boolean)
    light.flags |= kQuartzLightScattering;
  else
    light.flags &= ~kQuartzLightScattering;
  kv_qz_set_component_flags(light, d.args[a.components].value.n32);
  if (positional) light.flags |= kQuartzLightPositional;
  KtData &u = d.args[a.units];
  u.value.n32 = kv_qz_checked_units(u.value.n32, units, light_name);
}

void kv_qz_attenuation(KtInt32 fall_off, KtFloat att[3]) noexcept {
  att[0] = 1, att[1] = 0, att[2] = 0;  // 1 and anything unknown: none
  switch (fall_off) {
    case 2: att[1] = 1; break;                       // 1 / (d + 1)
    case 3: att[2] = 1; break;                       // 1 / (d^2 + 1)
    case 4: att[0] = 0, att[1] = 1; break;           // 1 / d
    case 5: att[0] = 0, att[2] = 1; break;           // 1 / d^2
    default: break;
  }
}

void kv_qz_light_direction(const KtFloat location[3], const KtFloat to[3], KtFloat d[3]) noexcept {
  double v[3], n2 = 0;
  for (int i = 0; i < 3; ++i) v[i] = double(to[i]) - double(location[i]), n2 += v[i] * v[i];
  const double n = std::sqrt(n2);
  if (!(n >= 0.001)) {
    d[0] = 0, d[1] = 0, d[2] = 1;
    return;
  }
  for (int i = 0; i < 3; ++i) d[i] = static_cast<KtFloat>(v[i] / n);
}

KtStatus kv_qz_create_shadow_map(KtGenericLight *light, const QuartzSharedArgs &a,
                                 const QuartzShadowGeometry &g) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  const KtInt32 resolution = arg(*light, a.resolution).value.i32;
  if (resolution == 0) return KI_STATUS_OK;
  const KtFloat *location = arg(*light, a.location).value.f;
  KtFloat up[3] = {0, 0, 0};
  KtStatus status = 0;
  if (g.kind != QuartzShadowGeometry::Kind::kOmni) status |= KiLightCalculateUpVector(g.direction, up);
  KtShadowMap *map = nullptr;
  switch (g.kind) {
    case QuartzShadowGeometry::Kind::kOmni: status |= KiLightOmniShadowMapCreate(resolution, location, &map); break;
    case QuartzShadowGeometry::Kind::kSpot:
      status |= KiLightSpotShadowMapCreate(resolution, location, g.direction, up, g.cone_angle, &map);
      break;
    case QuartzShadowGeometry::Kind::kOrtho:
      status |= KiLightOrthoShadowMapCreate(resolution, location, g.direction, up, kQuartzOrthoShadowSize, &map);
      break;
  }
  light->shadow_map = map;
  if (map) status |= set_sampling(map, *light, a);
  return status;
}

void kv_qz_validate_shadow_map(KtGenericLight &light, const QuartzSharedArgs &a,
                               const QuartzShadowGeometry &g) noexcept {
  auto *map = static_cast<KtShadowMap *>(light.shadow_map);
  const KtInt32 resolution = arg(light, a.resolution).value.i32;
  const KtFloat *location = arg(light, a.location).value.f;
  KtFloat up[3] = {0, 0, 0};
  if (g.kind != QuartzShadowGeometry::Kind::kOmni) KiLightCalculateUpVector(g.direction, up);
  switch (g.kind) {
    case QuartzShadowGeometry::Kind::kOmni: KiLightOmniShadowMapValidate(map, resolution, location); break;
    case QuartzShadowGeometry::Kind::kSpot:
      KiLightSpotShadowMapValidate(map, resolution, location, g.direction, up, g.cone_angle);
      break;
    case QuartzShadowGeometry::Kind::kOrtho:
      KiLightOrthoShadowMapValidate(map, resolution, location, g.direction, up);
      break;
  }
  set_sampling(map, light, a);
}

KtStatus kv_qz_destroy_shadow_map(KtGenericLight *light) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  if (!light->shadow_map) return KI_STATUS_OK;
  const KtStatus status = KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
  light->shadow_map = nullptr;
  return status;
}

void kv_qz_set_triple(KtData &cell, KtNat32 type, const KtFloat v[3]) noexcept {
  cell.type = type;
  std::memcpy(cell.value.f, v, 3 * sizeof(KtFloat));
}

void kv_qz_plain_colour(KtGenericLight &light, KtNat32 colour, KtNat32 intensity, KtNat32 slot) noexcept {
  KtShaderData &d = *light.shader_data;
  KtFloat c[3];
  std::memcpy(c, d.args[colour].value.f, sizeof c);
  KiShadeApplyGlobalGamma(c);
  for (int i = 0; i < 3; ++i) light.colour[i] = c[i] * d.args[intensity].value.f32;
  kv_qz_set_triple(d.uniforms[slot], KI_TYPE_COLOUR, light.colour);
}

KtStatus kv_qz_power(const KtGenericLight *light, KtFloat scale, KtNat32 per_unit_area, KtFloat colour[3],
                     KtNat32 *flag) noexcept {
  if (flag) *flag = per_unit_area;
  if (!colour) return KI_STATUS_BAD_ARGUMENT;
  if (!light) {
    colour[0] = colour[1] = colour[2] = 0;
    return 0x10u;  // no record: no power
  }
  for (int i = 0; i < 3; ++i) colour[i] = light->colour[i] * scale;
  return KI_STATUS_OK;
}

LightMethods kv_qz_shadow_caster(KtFunc create_context, KtFunc evaluate_power, KtFunc create_shadow_map,
                                 KtFunc destroy_shadow_map, KtFunc illuminate_ray) noexcept {
  return {.create_context = create_context,
          .evaluate_power = evaluate_power,
          .create_shadow_map = create_shadow_map,
          .destroy_shadow_map = destroy_shadow_map,
          .illuminate_ray = illuminate_ray,
          .create_ray_data = reinterpret_cast<KtFunc>(&KiLightGenericRayDataCreate),
          .destroy_ray_data = reinterpret_cast<KtFunc>(&KiLightGenericRayDataDestroy)};
}
