// C++ only.
/*
** What the Quartz basic lights share beyond the light kit (ki/light_kit.h,
** whose parameter families and shadow steps the Amber lights use too): the
** data indices of
** the shared arguments in each light, so that one set of steps serves the
** distant, spot and point lights: the common uniforms steps (gamma colour,
** the kit's shadow settings, the units check), the on-set and load steps,
** and the map made from "location". Also the unit sets per light kind
** and word-7 requirement bits.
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
#include "ki/light_kit.h"
#include "ki/shader_kit.h"

// Diagnostics of module 73.
enum : KtInt32 {
  KV_QZ_MSG_BAD_INTENSITY_UNITS = 943,  // warning: (the value, the light's user name); unit 0 is used
};

// Light flag 0x2: set by the positional lights' uniforms.
constexpr KtNat32 kQuartzLightPositional = 0x2u;

// What each light's instance asks of the real-time renderer (default-flags word 7).
constexpr KtNat32 kQuartzEyeLoaded = 0x28D8003u;
constexpr KtNat32 kQuartzShadowedLoaded = kLightShadowedLoaded;  // distant and spot
constexpr KtNat32 kQuartzPointLoaded = 0x20D0003u;
constexpr KtNat32 kQuartzAmbientSet = 0x20000u;        // by the ambient uniforms

// "intensity units" of spot and point.
constexpr KtNat32 kQuartzPositionalUnits[] = {0, 1, 2, 3, 4};

namespace quartz_params {
using namespace light_params;
}  // namespace quartz_params

// ---- the shared arguments of the shadow-casting lights ----

// Where a light keeps the shared arguments (data indices).
struct QuartzSharedArgs {
  KtNat32 colour, intensity, location, temperature, units;
  KvLightShadowArgs shadow;
  KtNat32 fall_off;  // ~0u: the light has none
};

// The indices of the families in a light's parameter list, found by their
// names (the standard ones by uid).
consteval QuartzSharedArgs SharedArgsOf(ParamIndices arg, KtNat32 fall_off) {
  return {arg("colour"),       arg(KI_PARAM_LIGHT_INTENSITY_ID), arg("location"), arg("colour temperature"),
          arg("intensity units"), LightShadowArgsOf(arg),           fall_off};
}

// The on-set callback of "lighting components": the flags from the argument.
KtStatus kv_qz_on_set_components(KtGenericLight &light, const QuartzSharedArgs &a) noexcept;

// The load steps: the methods installed, `word` ORed into default-flags
// word 7, the component flags set; the first refusal's status.
KtStatus kv_qz_load(KtGenericLight &light, const LightMethods &methods, KtNat32 word,
                    const QuartzSharedArgs *a) noexcept;

// The load entry of a shadow caster (distant, spot, point): its four
// methods with the kit's, `Word` ORed into default-flags word 7, the
// component flags set.
template <auto CreateContext, auto EvaluatePower, auto CreateShadowMap, auto IlluminateRay, KtNat32 Word,
          const QuartzSharedArgs &Args>
KtStatus kv_qz_caster_load(KtGenericLight &light) noexcept {
  return kv_qz_load(light,
                    kv_si_light_shadow_caster(LightMethod(CreateContext), LightMethod(EvaluatePower),
                                              LightMethod(CreateShadowMap), LightMethod(IlluminateRay)),
                    Word, &Args);
}

// The common uniforms steps: the gamma-corrected copy of "colour" into
// colour; the shadow settings (and "fall off") into the record; light flag
// 0x1 from "scattering", the component flags, flag 0x2 when positional;
// the units argument checked against the light's set.
void kv_qz_settle(KtGenericLight &light, const QuartzSharedArgs &a, std::span<const KtNat32> units,
                  const char *light_name, bool positional, KtFloat colour[3]) noexcept;

// The unit vector from "location" toward "to" (in double precision), or
// (0, 0, 1) when they lie within 0.001 of each other.
void kv_qz_light_direction(const KtFloat location[3], const KtFloat to[3], KtFloat d[3]) noexcept;

// The map a light's shadow is made with, from "location" (the kit's geometry).
struct QuartzShadowGeometry {
  using Kind = KvLightShadowGeometry::Kind;
  Kind kind;
  const KtFloat *direction;  // spot and orthographic
  KtFloat cone_angle;        // spot: the argument as it stands
};

// Methods 4 and the uniforms' check of the held map, by the kit's steps.
KtStatus kv_qz_create_shadow_map(KtGenericLight *light, const QuartzSharedArgs &a,
                                 const QuartzShadowGeometry &g) noexcept;
void kv_qz_validate_shadow_map(KtGenericLight &light, const QuartzSharedArgs &a,
                               const QuartzShadowGeometry &g) noexcept;
// The positional lights' uniforms step after kv_qz_settle: the record's
// shadow type worked out (its resolution remembered in `remembered`) and
// the held map checked.
void kv_qz_settle_shadow_map(KtGenericLight &light, const QuartzSharedArgs &a, KtData &remembered,
                             const QuartzShadowGeometry &g) noexcept;
// The ambient and eye lights' colour: the gamma-corrected "colour" times
// "intensity", into the record and the "Colour" uniform.
void kv_qz_plain_colour(KtGenericLight &light, KtNat32 colour, KtNat32 intensity, KtNat32 slot) noexcept;

#endif
