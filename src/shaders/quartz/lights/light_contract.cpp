/*
** The Quartz lights' shared steps (light_contract.h).
*/
#include "shaders/quartz/lights/light_contract.h"

#include <algorithm>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"

namespace {

// "lighting components" bit -> light flag; KiLightGetComponents reads them back.
constexpr struct {
  KtNat32 argument, flag;
} kComponentFlags[] = {
    {0x8u, 0x400u},    {0x10u, 0x80u},    {0x20u, 0x100u},   {0x40u, 0x200u},
    {0x80u, 0x1000u},  {0x100u, 0x2000u}, {0x200u, 0x4000u}, {0x10000u, 0x800u},  // the global components
};

}  // namespace

void kv_qz_set_component_flags(KtGenericLight &light, KtNat32 components) noexcept {
  for (const auto &row : kComponentFlags) {
    if (components & row.argument)
      light.flags |= row.flag;
    else
      light.flags &= ~row.flag;
  }
}

KtNat32 kv_qz_checked_units(KtNat32 units, std::span<const KtNat32> allowed, const char *light_name) noexcept {
  if (std::find(allowed.begin(), allowed.end(), units) != allowed.end()) return units;
  KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_QZ_MSG_BAD_INTENSITY_UNITS, KI_MODULE_QUARTZ);
  KiDiagnosticNat32(units);
  KiDiagnosticString(light_name);
  KiDiagnosticEnd();
  return 0;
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

void kv_qz_copy_shadow_settings(KtGenericLight &light, const QuartzShadowSettings &s) noexcept {
  light.shadows_on = s.shadows ? 1 : 0;
  light.shadow_type = s.type;
  light.transparent_shadow = s.transparency;
  light.shadow_flags = s.acceleration;
}
