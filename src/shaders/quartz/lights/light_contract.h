// C++ only.
/*
** What the Quartz distant, spot and point lights share: the light flags
** their "lighting components" argument stands for, the check of their
** "intensity units", the attenuation coefficients of a fall-off kind, and
** the uniforms steps that copy the shadow settings into the light record.
** Each light's own file holds its tables and the steps in its order.
**
** Called from the lights' load, on-set and uniforms entries, on the thread
** that changes or resets the instance.
*/
#ifndef KV_QZ_LIGHT_CONTRACT_H
#define KV_QZ_LIGHT_CONTRACT_H

#include <span>

#include "ki/shading_lights.h"
#include "ki/types.h"

// Diagnostics of module 73.
enum : KtInt32 {
  KV_QZ_MSG_BAD_INTENSITY_UNITS = 943,  // warning: (the value, the light's user name); unit 0 is used
};

// Light flag 0x1: the light illuminates participating media; 0x2: set by
// the positional lights' uniforms.
constexpr KtNat32 kQuartzLightScattering = 0x1u;
constexpr KtNat32 kQuartzLightPositional = 0x2u;

// Sets or clears the eight component flags of the light from the argument's bits.
void kv_qz_set_component_flags(KtGenericLight &light, KtNat32 components) noexcept;

// The units value when it is one of the light's, else 0 after warning 943
// with the value and the light's name.
KtNat32 kv_qz_checked_units(KtNat32 units, std::span<const KtNat32> allowed, const char *light_name) noexcept;

// "Att" (x, y, z) of a fall-off kind: attenuation 1 / (x + y d + z d^2).
void kv_qz_attenuation(KtInt32 fall_off, KtFloat att[3]) noexcept;

// The shadow settings as the light's arguments hold them.
struct QuartzShadowSettings {
  KtBoolean shadows;
  KtInt32 type;
  KtNat32 transparency;
  KtNat32 acceleration;
};
void kv_qz_copy_shadow_settings(KtGenericLight &light, const QuartzShadowSettings &s) noexcept;

#endif
