/*
** The Quartz lights' shared steps (light_contract.h), on the light kit's.
*/
#include "shaders/quartz/lights/light_contract.h"

#include <cmath>
#include <cstring>

#include "ki/ids.h"
#include "ki/shading_shadows.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

namespace {

// Steps run when a light is loaded, edited or reset, leaving their results in the light record and
// its shader data for the light methods to read. Each light passes a table of data indices, so one
// set of steps fits different parameter lists. Uniforms run the settle step first, then the
// shadow-map step.
const KtData &arg(const KtGenericLight &light, KtNat32 i) noexcept { return light.shader_data->args[i]; }

}  // namespace

KtStatus kv_qz_on_set_components(KtGenericLight &light, const QuartzSharedArgs &a) noexcept {
  if (light.shader_data) kv_si_light_set_components(light, arg(light, a.shadow.components).value.n32);
  return KI_STATUS_OK;
}

KtStatus kv_qz_load(KtGenericLight &light, const LightMethods &methods, KtNat32 word,
                    const QuartzSharedArgs *a) noexcept {
  const KtStatus status = InstallLightMethods(&light, methods);
  // The later steps run even if the install failed; only its status is returned.
  if (light.shader_data) light.shader_data->flags[7] |= word;
  if (a) kv_qz_on_set_components(light, *a);
  return status;
}

void kv_qz_settle(KtGenericLight &light, const QuartzSharedArgs &a, std::span<const KtNat32> units,
                  const char *light_name, bool positional, KtFloat colour[3]) noexcept {
  KtShaderData &d = *light.shader_data;
  // Gamma is applied to the caller's copy, so the argument stays as set and another reset does not
  // correct it twice.
  std::memcpy(colour, d.args[a.colour].value.f, 3 * sizeof(KtFloat));
  KiShadeApplyGlobalGamma(colour);
  kv_si_light_settle_shadows(light, a.shadow);
  if (a.fall_off != ~0u) light.fall_off_type = d.args[a.fall_off].value.i32;
  if (positional) light.flags |= kQuartzLightPositional;
  KtData &u = d.args[a.units];
  // The checked unit is written back into the argument, so the colour evaluation that follows in
  // the uniforms reads the corrected value.
  u.value.n32 = kv_si_light_checked_units(u.value.n32, units, light_name, KI_MODULE_QUARTZ, KV_QZ_MSG_BAD_INTENSITY_UNITS);
}

void kv_qz_light_direction(const KtFloat location[3], const KtFloat to[3], KtFloat d[3]) noexcept {
  double v[3], n2 = 0;
  for (int i = 0; i < 3; ++i) v[i] = double(to[i]) - double(location[i]), n2 += v[i] * v[i];
  const double n = std::sqrt(n2);
  // The negated test also catches a distance that is not a number. From (0, 0, 1) to (0, 0, 0) the
  // length is 1 and the result (0, 0, -1).
  if (!(n >= 0.001)) {
    d[0] = 0, d[1] = 0, d[2] = 1;
    return;
  }
  for (int i = 0; i < 3; ++i) d[i] = static_cast<KtFloat>(v[i] / n);
}

namespace {

// The kit's geometry: the map made from "location".
KvLightShadowGeometry geometry(const KtGenericLight &light, const QuartzSharedArgs &a,
                               const QuartzShadowGeometry &g) noexcept {
  // For a spot, the direction points at its uniform cell, which must be filled before this is
  // used.
  return {g.kind, arg(light, a.location).value.f, g.direction, nullptr, g.cone_angle};
}

}  // namespace

KtStatus kv_qz_create_shadow_map(KtGenericLight *light, const QuartzSharedArgs &a,
                                 const QuartzShadowGeometry &g) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return kv_si_light_create_shadow_map(light, a.shadow, geometry(*light, a, g));
}

void kv_qz_validate_shadow_map(KtGenericLight &light, const QuartzSharedArgs &a,
                               const QuartzShadowGeometry &g) noexcept {
  kv_si_light_validate_shadow_map(light, a.shadow, geometry(light, a, g));
}

void kv_qz_settle_shadow_map(KtGenericLight &light, const QuartzSharedArgs &a, KtData &remembered,
                             const QuartzShadowGeometry &g) noexcept {
  // The shadow type is stored before the held map is checked.
  kv_si_light_remember_shadow_type(remembered, arg(light, a.shadow.resolution).value.i32, &light.shadow_type);
  kv_qz_validate_shadow_map(light, a, g);
}

void kv_qz_plain_colour(KtGenericLight &light, KtNat32 colour, KtNat32 intensity, KtNat32 slot) noexcept {
  KtShaderData &d = *light.shader_data;
  KtFloat c[3];
  std::memcpy(c, d.args[colour].value.f, sizeof c);
  KiShadeApplyGlobalGamma(c);
  // Intensity scales the colour after gamma, unclamped: a corrected 0.5 at intensity 2 gives 1.
  for (int i = 0; i < 3; ++i) light.colour[i] = c[i] * d.args[intensity].value.f32;
  kv_si_set_triple(d.uniforms[slot], KI_TYPE_COLOUR, light.colour);
}
