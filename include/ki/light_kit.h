// C++ only.
/*
** What the light shaders of every library share, beside the shader kit:
** the parameter families of the shadow-casting and positional lights as definition
** builders (each light lists them in its own order with its own uids), the
** data indices of their shadow settings, and the steps that read them (the
** shadow settings, scattering and component flags copied into the record,
** the units check, the shadow-map sampling), the shadow map's uniforms
** and its making and check from one geometry, the steps of a positional
** light's sample, the power answer, the far sample of parallel light and
** the method set of a shadow caster. The distant light's own methods,
** which the sun installs too, are in ki/shading_lights.h.
**
** Called from the lights' load, on-set, uniforms and shadow-map entries,
** on the thread that changes, resets or prepares the instance, and the
** sample helpers from a light's create-context method on any render thread
** (they write only the context and sample they are given).
*/
#ifndef KI_LIGHT_KIT_H
#define KI_LIGHT_KIT_H

#include <array>
#include <cstddef>
#include <span>

#include "ki/api.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit.h"
#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "ki/types.h"

// Light flag 0x1: the light illuminates participating media.
constexpr KtNat32 kLightScattering = 0x1u;

// What a shadowed parallel or spot light's instance asks of the real-time
// renderer (default-flags word 7, ORed in by its load).
constexpr KtNat32 kLightShadowedLoaded = 0x24D0003u;

constexpr KtNat32 kLightGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
// The GPU library the shadowed lights' texts call.
constexpr const char *kLightShadowLibrary[] = {"KVD shadow"};
// "intensity units" of the distant lights (the distant light, the sun).
constexpr KtNat32 kLightDistantUnits[] = {0, 5, 6, 8};
// The distance of parallel light.
constexpr KtFloat kLightFar = 1e20f;

// ---- the shadow map's uniforms ----

// The map a shadowed light's GPU text samples (renderer state 4), and the
// map's sampling states (8 to 11), which close the uniform list of every
// light with a map: WithShadowStates(own slots).
constexpr KtNat32 kLightStateUniform = kLightGpuUniform | KI_PARAM_TYPE_EXTENDED;
constexpr UniformSpec kLightShadowMapUniform = {kLightGpuUniform | KI_PARAM_TYPE_TEXTURE | KI_PARAM_TYPE_EXTENDED,
                                                KI_TYPE_POINTER, "ShadowMap", {}, 4};
constexpr UniformSpec kLightShadowStates[] = {
    {kLightStateUniform, KI_TYPE_FLOAT, "ShadowMapDim", {}, 8},
    {kLightStateUniform | 0x2000u, KI_TYPE_FLOAT, "FilterSize", {}, 9},
    {kLightStateUniform, KI_TYPE_FLOAT, "SoftShadowsEnabled", {}, 10},
    {kLightStateUniform, KI_TYPE_FLOAT, "PenumbraWidth", {}, 11},
};
static_assert((kLightStateUniform | 0x2000u) == 0x3700u);

// The "ShadowMap" cell as the uniforms leave it: a null pointer, the
// renderer binds the map.
inline void kv_si_light_unbound_map(KtData &cell) noexcept {
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = nullptr;
}

template <std::size_t N>
constexpr std::array<UniformSpec, N + std::size(kLightShadowStates)> WithShadowStates(const UniformSpec (&own)[N]) {
  std::array<UniformSpec, N + std::size(kLightShadowStates)> all{};
  for (std::size_t i = 0; i < N; ++i) all[i] = own[i];
  for (std::size_t i = 0; i < std::size(kLightShadowStates); ++i) all[N + i] = kLightShadowStates[i];
  return all;
}

// ---- the parameter families ----

namespace light_params {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kShadowTypes[] = {1, 2};
constexpr KtNat32 kTransparencyMask[] = {0xF};
constexpr KtNat32 kAccelerationMask[] = {0x2};
constexpr KtNat32 kComponentsMask[] = {0x10008};
constexpr KtNat32 kBooleans[] = {0, 1};

constexpr EnumSpec Values(std::span<const KtNat32> v) { return {v, {}}; }
constexpr ValueSpec Bits(KtNat32 v) { return {KI_TYPE_BITFIELD, {double(v), 0, 0}, nullptr}; }
constexpr LimitSpec Open3() { return Limits3(-kUnbounded, kUnbounded, false, false); }

constexpr ParamSpec Intensity() { return Standard(KI_PARAM_LIGHT_INTENSITY_ID, KI_VERSION_KERO60); }
constexpr ParamSpec Shadows() { return Standard(KI_PARAM_LIGHT_SHADOWS_ID, KI_VERSION_KERO60); }
constexpr ParamSpec ShadowAcceleration() { return Standard(KI_PARAM_LIGHT_SHADOW_ACC_ID, KI_VERSION_KERO60); }
constexpr ParamSpec Colour(KtNat32 uid) {
  return Local(kLocal, "colour", ::Colour(1, 1, 1), KI_VERSION_KERO56, uid)
      .with_range(Limits3(0, kUnbounded, true, false))
      .with_hint(Limits3(0, 1));
}
// The shadow family at the release that brought it to a light (the
// lights of a later release define it at theirs).
constexpr ParamSpec ShadowType(KtNat32 uid, KtVersion v = KI_VERSION_KERO56, KtNat32 fallback = 1) {
  return Local(kLocal, "shadow type", Enum(fallback), v, uid).with_enum(Values(kShadowTypes));
}
constexpr ParamSpec ShadowTransparency(KtNat32 uid, KtVersion v = KI_VERSION_KERO56) {
  return Local(kLocal, "shadow transparency", Bits(8), v, uid).with_enum(Values(kTransparencyMask));
}
constexpr ParamSpec ShadowResolution(KtNat32 uid, KtVersion v = KI_VERSION_KERO56) {
  return Local(kLocal, "shadow resolution", Int(256), v, uid).with_range(Limits(0, 8000)).with_hint(Limits(50, 2048));
}
constexpr ParamSpec ShadowQuality(KtNat32 uid, KtVersion v = KI_VERSION_KERO60) {
  return Local(kLocal, "shadow quality", Int(4), v, uid).with_range(Limits(1, 16)).with_hint(Limits(4, 9));
}
constexpr ParamSpec ShadowSoftness(KtNat32 uid, KtVersion v = KI_VERSION_KERO56) {
  return Local(kLocal, "shadow softness", Float(1), v, uid).with_range(Limits(0.1, 20)).with_hint(Limits(1, 4));
}
constexpr ParamSpec ShadowTolerance(KtNat32 uid, KtVersion v = KI_VERSION_KERO60) {
  return Local(kLocal, "shadow tolerance", Float(0), v, uid).with_range(Limits(0, 1)).with_hint(Limits(0, 0.1));
}
constexpr ParamSpec ColourTemperature(KtNat32 uid) {
  return Local(kLocal, "colour temperature", Float(0), KI_VERSION_KERO56, uid)
      .with_range(Limits(0, 50000))
      .with_hint(Limits(450, 50000));
}
constexpr ParamSpec IntensityUnits(KtNat32 uid, std::span<const KtNat32> units, KtVersion v = KI_VERSION_KERO56) {
  return Local(kLocal, "intensity units", Enum(0), v, uid).with_enum(Values(units));
}
// "location" or "to": the current one is a dimension, the older one is not.
constexpr ParamSpec Place(const char *name, double x, double y, double z, KtNat32 uid, bool current) {
  return Local(current ? kLocal | KI_PARAM_TYPE_DIMENSION : kLocal, name, Point(x, y, z),
               current ? KI_VERSION_KERO72 : KI_VERSION_KERO56, uid)
      .with_range(Open3());
}
constexpr KtNat32 kFallOffs[] = {1, 2, 3, 4, 5};
constexpr ParamSpec FallOff(KtNat32 uid) {
  return Local(kLocal, "fall off", Enum(1), KI_VERSION_KERO56, uid).with_enum(Values(kFallOffs));
}
constexpr ParamSpec Scattering(KtNat32 uid) { return Local(kLocal, "scattering", Bool(false), KI_VERSION_KERO56, uid); }
constexpr ParamSpec LightingComponents(KtNat32 uid, ParamHook on_set) {
  return Local(kLocal, "lighting components", Bits(0x10000), KI_VERSION_KERO79, uid)
      .with_enum(Values(kComponentsMask))
      .with_hook(on_set);
}
// The older definitions of the same names.
constexpr ParamSpec OlderShadowAcceleration(KtNat32 uid) {
  return Local(kLocal, "shadow acceleration", Bits(0), KI_VERSION_KERO56, uid).with_enum(Values(kAccelerationMask));
}
constexpr ParamSpec OlderIntensity(KtNat32 uid, bool hinted) {
  const ParamSpec p = Local(kLocal, "intensity", Float(1), KI_VERSION_KERO56, uid);
  return hinted ? p.with_hint(Limits(0, 10)) : p.with_range(Limits(-kUnbounded, kUnbounded, false, false));
}
constexpr ParamSpec OlderShadows(KtNat32 uid) {
  return Local(kLocal, "shadows", Bool(false), KI_VERSION_KERO56, uid).with_hint_enum(Values(kBooleans));
}
constexpr ParamSpec OlderShadowQuality(KtNat32 uid) {
  return Local(kLocal, "shadow quality", Int(4), KI_VERSION_KERO56, uid).with_range(Limits(1, 16));
}
constexpr ParamSpec OlderShadowTolerance(KtNat32 uid) {
  return Local(kLocal, "shadow tolerance", Float(0), KI_VERSION_KERO56, uid).with_range(Limits(0, 1));
}

}  // namespace light_params

// The shadow family in the order the shadowed lights list it, under the
// uids from `uid` up (the standard acceleration's skipped): the standard
// "shadows", type, transparency, the standard acceleration, resolution,
// quality, softness and tolerance. In a parameter list:
//   KV_LIGHT_SHADOW_FAMILY(63),
// and for a light of a later release, its release and the type's default:
//   KV_LIGHT_SHADOW_FAMILY_AT(61, KI_VERSION_KERO74, 2),
#define KV_LIGHT_SHADOW_FAMILY(uid)                                                                                   \
  light_params::Shadows(), light_params::ShadowType(uid), light_params::ShadowTransparency((uid) + 1),               \
      light_params::ShadowAcceleration(), light_params::ShadowResolution((uid) + 3),                                 \
      light_params::ShadowQuality((uid) + 4), light_params::ShadowSoftness((uid) + 5),                               \
      light_params::ShadowTolerance((uid) + 6)
#define KV_LIGHT_SHADOW_FAMILY_AT(uid, v, type)                                                                       \
  light_params::Shadows(), light_params::ShadowType((uid), (v), (type)),                                             \
      light_params::ShadowTransparency((uid) + 1, (v)), light_params::ShadowAcceleration(),                          \
      light_params::ShadowResolution((uid) + 3, (v)),                                                                \
      light_params::ShadowQuality((uid) + 4, (v)), light_params::ShadowSoftness((uid) + 5, (v)),                     \
      light_params::ShadowTolerance((uid) + 6, (v))

// ---- the histories of the families ----

// What the lights' histories share: each current definition of a family
// (the standard intensity, shadows and acceleration; the newer quality,
// tolerance, places and "forwards") with the older definition of its name,
// current first. A light lists those it has, in its own order, beside its
// own; a member is made only where a light names it.
// (The indices are a variable of their own: clang takes no static member
// of a class still being defined into a constant expression.)
template <const auto &Params>
inline constexpr ParamIndices kLightHistoryArgs{Params};
template <const auto &Params>
struct LightHistories {
  static constexpr KtNat32 intensity[] = {kLightHistoryArgs<Params>(KI_PARAM_LIGHT_INTENSITY_ID),
                                          kLightHistoryArgs<Params>("intensity")};
  static constexpr KtNat32 shadows[] = {kLightHistoryArgs<Params>(KI_PARAM_LIGHT_SHADOWS_ID),
                                        kLightHistoryArgs<Params>("shadows")};
  static constexpr KtNat32 acceleration[] = {kLightHistoryArgs<Params>(KI_PARAM_LIGHT_SHADOW_ACC_ID),
                                             kLightHistoryArgs<Params>("shadow acceleration")};
  static constexpr KtNat32 quality[] = {kLightHistoryArgs<Params>("shadow quality"),
                                        kLightHistoryArgs<Params>("shadow quality", 1)};
  static constexpr KtNat32 tolerance[] = {kLightHistoryArgs<Params>("shadow tolerance"),
                                          kLightHistoryArgs<Params>("shadow tolerance", 1)};
  static constexpr KtNat32 location[] = {kLightHistoryArgs<Params>("location"),
                                         kLightHistoryArgs<Params>("location", 1)};
  static constexpr KtNat32 to[] = {kLightHistoryArgs<Params>("to"), kLightHistoryArgs<Params>("to", 1)};
  static constexpr KtNat32 forwards[] = {kLightHistoryArgs<Params>("forwards"),
                                         kLightHistoryArgs<Params>("forwards", 1)};
};

// ---- the shadow settings of a light ----

// Where a light keeps its shadow settings and flags (data indices).
struct KvLightShadowArgs {
  KtNat32 shadows, shadow_type, transparency, acceleration, resolution, quality, softness, tolerance, scattering,
      components;
};

// The indices of the families in a light's parameter list, found by their
// names (the standard ones by uid).
consteval KvLightShadowArgs LightShadowArgsOf(ParamIndices arg) {
  return {arg(KI_PARAM_LIGHT_SHADOWS_ID), arg("shadow type"),       arg("shadow transparency"),
          arg(KI_PARAM_LIGHT_SHADOW_ACC_ID), arg("shadow resolution"), arg("shadow quality"),
          arg("shadow softness"),           arg("shadow tolerance"),  arg("scattering"),
          arg("lighting components")};
}

// Sets or clears the eight component flags of the light from the argument's
// bits (0x8 -> 0x400, 0x10 -> 0x80, 0x20 -> 0x100, 0x40 -> 0x200, 0x80 ->
// 0x1000, 0x100 -> 0x2000, 0x200 -> 0x4000, 0x10000 -> 0x800).
KI_API void kv_si_light_set_components(KtGenericLight &light, KtNat32 components) noexcept;

// The shadow settings into the record (shadows, type, transparency,
// acceleration), light flag 0x1 from "scattering" and the component flags.
KI_API void kv_si_light_settle_shadows(KtGenericLight &light, const KvLightShadowArgs &a) noexcept;

// The map's sampling from the shading module's bias control and the
// light's quality, softness and tolerance; nothing without a map.
KI_API KtStatus kv_si_light_set_sampling(KtShadowMap *map, const KtGenericLight &light,
                                         const KvLightShadowArgs &a) noexcept;

// The units value when it is one of the light's, else 0 after warning
// `message` of `module` with the value and the light's name.
KI_API KtNat32 kv_si_light_checked_units(KtNat32 units, std::span<const KtNat32> allowed, const char *light_name,
                                         KtNat32 module, KtInt32 message) noexcept;

// Method 3's answer: the light's colour times scale with the per-unit-area
// flag; without a record zero power and 0x10.
KI_API KtStatus kv_si_light_power(const KtGenericLight *light, KtFloat scale, KtNat32 per_unit_area,
                                  KtFloat colour[3], KtNat32 *flag) noexcept;

// Uniforms: the shadow type worked out from "shadow resolution" into
// *type, the resolution it was worked out for remembered in `remembered`
// (an integer slot of the light's).
KI_API void kv_si_light_remember_shadow_type(KtData &remembered, KtInt32 resolution, KtInt32 *type) noexcept;

// The map a light's shadow is made with: omni-directional around
// `location`, a spot map from it along `direction` over the cone, or
// orthographic from it along `direction` over the whole scene; `up` null:
// the up vector of the direction.
struct KvLightShadowGeometry {
  enum class Kind { kOmni, kSpot, kOrtho } kind;
  const KtFloat *location;
  const KtFloat *direction = nullptr;  // spot and orthographic
  const KtFloat *up = nullptr;
  KtFloat cone_angle = 0;  // spot: the argument as it stands
};

// Method 4: nothing at "shadow resolution" 0; else the map made and held
// by the record and its sampling set from the control and the arguments;
// the ORed statuses.
KI_API KtStatus kv_si_light_create_shadow_map(KtGenericLight *light, const KvLightShadowArgs &a,
                                              const KvLightShadowGeometry &g) noexcept;

// Uniforms: the held map (if any) marked invalid when made for other
// settings, and its sampling set.
KI_API void kv_si_light_validate_shadow_map(KtGenericLight &light, const KvLightShadowArgs &a,
                                            const KvLightShadowGeometry &g) noexcept;

// Method 6: the held map destroyed and the field cleared; its status, 0 without one.
KI_API KtStatus kv_si_light_destroy_shadow_map(KtGenericLight *light) noexcept;

// ---- the sample of a positional light ----

// The steps a positional light's create-context method takes with V, the
// vector from the context's point to the light: the sample's cosine
// before V is made unit (1 where the point has no normal), false where
// the surface turns away (the cosine not positive) ...
inline bool kv_si_light_facing(const KtLightContext &c, KtLightSample &s, const KtFloat V[3]) noexcept {
  if (c.no_normal) {
    s.cosine = 1.0f;
    return true;
  }
  s.cosine = c.normal[0] * V[0] + c.normal[1] * V[1] + c.normal[2] * V[2];
  return s.cosine > 0.0f;
}

// ... the sample made unit with r = 1 / distance: its direction V r and
// its cosine over the distance, or the point's normal the direction where
// it has none ...
inline void kv_si_light_unit_sample(KtLightContext &c, KtLightSample &s, const KtFloat V[3], KtFloat r) noexcept {
  s.inverse_distance = r;
  for (int i = 0; i < 3; ++i) s.direction[i] = V[i] * r;
  if (c.no_normal)
    for (int i = 0; i < 3; ++i) c.normal[i] = s.direction[i];
  else
    s.cosine *= r;
}

// ... and the answer where the light does not reach the point: the context
// pointer null, the call a success.
inline KtStatus kv_si_light_unreached(KtLightContext **context) noexcept {
  *context = nullptr;
  return KI_STATUS_OK;
}

// The sample of parallel light travelling along d: toward the light, at the far distance.
KI_API void kv_si_light_far_sample(KtLightSample &s, const KtFloat d[3]) noexcept;

// Calls f on every sample of a circular sample list, from the one the list
// is held by round to the one before it (none for a null list): the order
// the reflectance terms sum their lights in. A list a program left open
// ends at its null link.
template <class F>
void kv_si_each_sample(KtLightSample *list, F f) noexcept {
  if (!list) return;
  KtLightSample *s = list;
  do {
    f(s);
    s = s->next;
  } while (s && s != list);
}

// "Att" (x, y, z) of a fall-off kind: attenuation 1 / (x + y d + z d^2);
// (1, 0, 0), none, for kind 1 and any unknown one.
KI_API void kv_si_light_attenuation(KtInt32 fall_off, KtFloat att[3]) noexcept;
// The same into a light's "Att" uniform, a point or homogeneous point
// cell (w is not written).
inline void kv_si_light_set_attenuation(KtData &cell, KtNat32 type, KtInt32 fall_off) noexcept {
  cell.type = type;
  kv_si_light_attenuation(fall_off, cell.value.f);
}

// A light's horizon frame: north and up made unit ((0, 1, 0) and (0, 0, 1)
// where shorter than 0.001), east = north x up, and where the two are not
// perpendicular the frame repaired keeping north (up from north x (0, 1, 0)
// or north x (0, 0, 1) when north lies along up, else up = east x north).
KI_API void kv_si_light_horizon_frame(KtFloat north[3], KtFloat up[3], KtFloat east[3]) noexcept;

// A colour, vector or point cell of three floats.
KI_API void kv_si_set_triple(KtData &cell, KtNat32 type, const KtFloat v[3]) noexcept;
// The same cell typed to be written in place: its three components.
inline KtFloat *kv_si_triple_cell(KtData &cell, KtNat32 type) noexcept {
  cell.type = type;
  return cell.value.f;
}

// A method as the record holds it.
template <class F>
KtFunc LightMethod(F *f) noexcept {
  return reinterpret_cast<KtFunc>(f);
}

// The methods of a light that casts shadows and lights media along rays:
// its own four, the kit's end of the held map and the generic ray-data pair.
KI_API LightMethods kv_si_light_shadow_caster(KtFunc create_context, KtFunc evaluate_power, KtFunc create_shadow_map,
                                              KtFunc illuminate_ray) noexcept;

#endif
