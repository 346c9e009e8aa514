// C++ only.
/*
** What the Quartz basic lights share. The parameter families of the
** distant, spot and point lights as definition builders (each light lists
** them in its own order with its own uids); the data indices of those
** arguments in each light, so that one set of steps serves all three: the
** common uniforms steps (gamma colour, shadow settings, scattering and
** component flags, the units check), the on-set and load steps, and the
** create and destroy shadow-map pair. Also the attenuation "Att" of a
** fall-off kind, the unit sets per light kind and word-7 requirement bits.
** Each light's own file holds its tables and the steps in its order.
**
** Called from the lights' load, on-set, uniforms and shadow-map entries,
** on the thread that changes, resets or prepares the instance; nothing
** here runs while shading.
*/
#ifndef KV_QZ_LIGHT_CONTRACT_H
#define KV_QZ_LIGHT_CONTRACT_H

#include <span>

#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shading_lights.h"
#include "ki/types.h"
#include "ki/shader_kit.h"

// Diagnostics of module 73.
enum : KtInt32 {
  KV_QZ_MSG_BAD_INTENSITY_UNITS = 943,  // warning: (the value, the light's user name); unit 0 is used
};

// Light flag 0x1: the light illuminates participating media; 0x2: set by
// the positional lights' uniforms.
constexpr KtNat32 kQuartzLightScattering = 0x1u;
constexpr KtNat32 kQuartzLightPositional = 0x2u;

// What each light's instance asks of the real-time renderer (default-flags word 7).
constexpr KtNat32 kQuartzEyeLoaded = 0x28D8003u;
constexpr KtNat32 kQuartzShadowedLoaded = 0x24D0003u;  // distant and spot
constexpr KtNat32 kQuartzPointLoaded = 0x20D0003u;
constexpr KtNat32 kQuartzAmbientSet = 0x20000u;        // by the ambient uniforms

// "intensity units" each kind of light takes.
constexpr KtNat32 kQuartzDistantUnits[] = {0, 5, 6, 8};
constexpr KtNat32 kQuartzPositionalUnits[] = {0, 1, 2, 3, 4};  // spot and point

// Versions of the definitions.
constexpr KtVersion kQuartzLightV = 0x5060300u;
constexpr KtVersion kQuartzStdV = 0x6000300u;  // the dictionary's
constexpr KtVersion kQuartzPlaceV = 0x7020300u;  // "location" and "to" as dimensions
constexpr KtVersion kQuartzComponentsV = 0x7090300u;
constexpr KtNat32 kQuartzGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
// The GPU library the shadowed lights' texts call.
constexpr const char *kQuartzShadowLibrary[] = {"KVD shadow"};

// ---- the parameter families ----

namespace quartz_params {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kShadowTypes[] = {1, 2};
constexpr KtNat32 kTransparencyMask[] = {0xF};
constexpr KtNat32 kAccelerationMask[] = {0x2};
constexpr KtNat32 kComponentsMask[] = {0x10008};
constexpr KtNat32 kBooleans[] = {0, 1};

constexpr EnumSpec Values(std::span<const KtNat32> v) { return {v, {}}; }
constexpr ValueSpec Bits(KtNat32 v) { return {KI_TYPE_BITFIELD, {double(v), 0, 0}, nullptr}; }
constexpr LimitSpec Open3() { return Limits3(-kUnbounded, kUnbounded, false, false); }

constexpr ParamSpec Intensity() { return Standard(KI_PARAM_LIGHT_INTENSITY_ID, kQuartzStdV); }
constexpr ParamSpec Shadows() { return Standard(KI_PARAM_LIGHT_SHADOWS_ID, kQuartzStdV); }
constexpr ParamSpec ShadowAcceleration() { return Standard(KI_PARAM_LIGHT_SHADOW_ACC_ID, kQuartzStdV); }
constexpr ParamSpec Colour(KtNat32 uid) {
  return Local(kLocal, "colour", ::Colour(1, 1, 1), kQuartzLightV, uid)
      .with_range(Limits3(0, kUnbounded, true, false))
      .with_hint(Limits3(0, 1));
}
// "location" or "to": the current one is a dimension, the older one is not.
constexpr ParamSpec Place(const char *name, double x, double y, double z, KtNat32 uid, bool current) {
  return Local(current ? kLocal | KI_PARAM_TYPE_DIMENSION : kLocal, name, Point(x, y, z),
               current ? kQuartzPlaceV : kQuartzLightV, uid)
      .with_range(Open3());
}
constexpr KtNat32 kFallOffs[] = {1, 2, 3, 4, 5};
constexpr ParamSpec FallOff(KtNat32 uid) {
  return Local(kLocal, "fall off", Enum(1), kQuartzLightV, uid).with_enum(Values(kFallOffs));
}
constexpr ParamSpec ShadowType(KtNat32 uid) {
  return Local(kLocal, "shadow type", Enum(1), kQuartzLightV, uid).with_enum(Values(kShadowTypes));
}
constexpr ParamSpec ShadowTransparency(KtNat32 uid) {
  return Local(kLocal, "shadow transparency", Bits(8), kQuartzLightV, uid).with_enum(Values(kTransparencyMask));
}
constexpr ParamSpec ShadowResolution(KtNat32 uid) {
  return Local(kLocal, "shadow resolution", Int(256), kQuartzLightV, uid)
      .with_range(Limits(0, 8000))
      .with_hint(Limits(50, 2048));
}
constexpr ParamSpec ShadowQuality(KtNat32 uid) {
  return Local(kLocal, "shadow quality", Int(4), kQuartzStdV, uid).with_range(Limits(1, 16)).with_hint(Limits(4, 9));
}
constexpr ParamSpec ShadowSoftness(KtNat32 uid) {
  return Local(kLocal, "shadow softness", Float(1), kQuartzLightV, uid)
      .with_range(Limits(0.1, 20))
      .with_hint(Limits(1, 4));
}
constexpr ParamSpec ShadowTolerance(KtNat32 uid) {
  return Local(kLocal, "shadow tolerance", Float(0), kQuartzStdV, uid)
      .with_range(Limits(0, 1))
      .with_hint(Limits(0, 0.1));
}
constexpr ParamSpec ColourTemperature(KtNat32 uid) {
  return Local(kLocal, "colour temperature", Float(0), kQuartzLightV, uid)
      .with_range(Limits(0, 50000))
      .with_hint(Limits(450, 50000));
}
constexpr ParamSpec IntensityUnits(KtNat32 uid, std::span<const KtNat32> units) {
  return Local(kLocal, "intensity units", Enum(0), kQuartzLightV, uid).with_enum(Values(units));
}
constexpr ParamSpec Scattering(KtNat32 uid) { return Local(kLocal, "scattering", Bool(false), kQuartzLightV, uid); }
constexpr ParamSpec LightingComponents(KtNat32 uid, ParamHook on_set) {
  return Local(kLocal, "lighting components", Bits(0x10000), kQuartzComponentsV, uid)
      .with_enum(Values(kComponentsMask))
      .with_hook(on_set);
}
// The older definitions of the same names.
constexpr ParamSpec OlderShadowAcceleration(KtNat32 uid) {
  return Local(kLocal, "shadow acceleration", Bits(0), kQuartzLightV, uid).with_enum(Values(kAccelerationMask));
}
constexpr ParamSpec OlderIntensity(KtNat32 uid, bool hinted) {
  const ParamSpec p = Local(kLocal, "intensity", Float(1), kQuartzLightV, uid);
  return hinted ? p.with_hint(Limits(0, 10)) : p.with_range(Limits(-kUnbounded, kUnbounded, false, false));
}
constexpr ParamSpec OlderShadows(KtNat32 uid) {
  return Local(kLocal, "shadows", Bool(false), kQuartzLightV, uid).with_hint_enum(Values(kBooleans));
}
constexpr ParamSpec OlderShadowQuality(KtNat32 uid) {
  return Local(kLocal, "shadow quality", Int(4), kQuartzLightV, uid).with_range(Limits(1, 16));
}
constexpr ParamSpec OlderShadowTolerance(KtNat32 uid) {
  return Local(kLocal, "shadow tolerance", Float(0), kQuartzLightV, uid).with_range(Limits(0, 1));
}

}  // namespace quartz_params

// ---- the shared arguments of the shadow-casting lights ----

// Where a light keeps the shared arguments (data indices).
struct QuartzSharedArgs {
  KtNat32 colour, intensity, location, shadows, shadow_type, transparency, acceleration, resolution, quality,
      softness, tolerance, temperature, units, scattering, components;
  KtNat32 fall_off;  // ~0u: the light has none
};

// The indices of the families in a light's parameter list, found by their
// names (the standard ones by uid).
consteval QuartzSharedArgs SharedArgsOf(ParamIndices arg, KtNat32 fall_off) {
  return {arg("colour"),
          arg(KI_PARAM_LIGHT_INTENSITY_ID),
          arg("location"),
          arg(KI_PARAM_LIGHT_SHADOWS_ID),
          arg("shadow type"),
          arg("shadow transparency"),
          arg(KI_PARAM_LIGHT_SHADOW_ACC_ID),
          arg("shadow resolution"),
          arg("shadow quality"),
          arg("shadow softness"),
          arg("shadow tolerance"),
          arg("colour temperature"),
          arg("intensity units"),
          arg("scattering"),
          arg("lighting components"),
          fall_off};
}

// Sets or clears the eight component flags of the light from the argument's bits.
void kv_qz_set_component_flags(KtGenericLight &light, KtNat32 components) noexcept;

// The on-set callback of "lighting components": the flags from the argument.
KtStatus kv_qz_on_set_components(KtGenericLight &light, const QuartzSharedArgs &a) noexcept;

// The load steps: the methods installed, `word` ORed into default-flags
// word 7, the component flags set; the first refusal's status.
KtStatus kv_qz_load(KtGenericLight &light, const LightMethods &methods, KtNat32 word,
                    const QuartzSharedArgs *a) noexcept;

// The units value when it is one of the light's, else 0 after warning 943
// with the value and the light's name.
KtNat32 kv_qz_checked_units(KtNat32 units, std::span<const KtNat32> allowed, const char *light_name) noexcept;

// The common uniforms steps: the gamma-corrected copy of "colour" into
// colour; the shadow settings (and "fall off") into the record; light flag
// 0x1 from "scattering", the component flags, flag 0x2 when positional;
// the units argument checked against the light's set.
void kv_qz_settle(KtGenericLight &light, const QuartzSharedArgs &a, std::span<const KtNat32> units,
                  const char *light_name, bool positional, KtFloat colour[3]) noexcept;

// "Att" (x, y, z) of a fall-off kind: attenuation 1 / (x + y d + z d^2).
void kv_qz_attenuation(KtInt32 fall_off, KtFloat att[3]) noexcept;

// The unit vector from "location" toward "to" (in double precision), or
// (0, 0, 1) when they lie within 0.001 of each other.
void kv_qz_light_direction(const KtFloat location[3], const KtFloat to[3], KtFloat d[3]) noexcept;

// The map a light's shadow is made with.
struct QuartzShadowGeometry {
  enum class Kind { kOmni, kSpot, kOrtho } kind;
  const KtFloat *direction;  // spot and orthographic
  KtFloat cone_angle;        // spot: the argument as it stands
};
constexpr KtFloat kQuartzOrthoShadowSize = 1e20f;

// Method 4: nothing at "shadow resolution" 0; else the map made and stored
// in the record and its sampling set from the control and the arguments;
// the ORed statuses.
KtStatus kv_qz_create_shadow_map(KtGenericLight *light, const QuartzSharedArgs &a,
                                 const QuartzShadowGeometry &g) noexcept;
// Uniforms: the held map (if any) marked invalid when made for other
// settings, and its sampling set.
void kv_qz_validate_shadow_map(KtGenericLight &light, const QuartzSharedArgs &a,
                               const QuartzShadowGeometry &g) noexcept;
// Method 6: the held map destroyed and the field cleared; its status, 0 without one.
KtStatus kv_qz_destroy_shadow_map(KtGenericLight *light) noexcept;

// A colour or point cell of three floats.
void kv_qz_set_triple(KtData &cell, KtNat32 type, const KtFloat v[3]) noexcept;

// The ambient and eye lights' colour: the gamma-corrected "colour" times
// "intensity", into the record and the "Colour" uniform.
void kv_qz_plain_colour(KtGenericLight &light, KtNat32 colour, KtNat32 intensity, KtNat32 slot) noexcept;

// Method 3's answer: the light's colour times scale with the per-unit-area
// flag; without a record zero power and 0x10.
KtStatus kv_qz_power(const KtGenericLight *light, KtFloat scale, KtNat32 per_unit_area, KtFloat colour[3],
                     KtNat32 *flag) noexcept;

// A method as the record holds it.
template <class F>
KtFunc QuartzMethod(F *f) noexcept {
  return reinterpret_cast<KtFunc>(f);
}

// The methods of a light that casts shadows and lights media along rays:
// its own five and the generic ray-data pair.
LightMethods kv_qz_shadow_caster(KtFunc create_context, KtFunc evaluate_power, KtFunc create_shadow_map,
                                 KtFunc destroy_shadow_map, KtFunc illuminate_ray) noexcept;

#endif
