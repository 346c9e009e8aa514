/*
** Light fall-off laws: the factor of kind 0-7 at a distance and the
** distance at which it reaches a factor, plain and extended with a scale
** and a range. Pure functions; light shaders and the generic light record
** call them.
**
** The inverses answer the nearest distance 0 for a factor above what the
** law can reach (kinds 2 and 3 never exceed 1), not a negative or NaN
** distance; an extended inverse with scale 0 has no finite answer (1e20).
** The extended inverse of kind 3 is sqrt(1/f - 1) / s, not the true
** inverse sqrt((1/f - 1) / s), as light shaders expect.
*/
#include <cmath>

#include "kishader/lights/fall_off_law.h"
#include "ki/shading_lights.h"

namespace {

constexpr KtDouble kNoFiniteValue = KV_SI_NO_FINITE_FALL_OFF;

// The distance of a factor f > 0; scale divides kinds 2 and 3 only.
KtDouble inverse(KtInt32 kind, KtDouble scale, KtDouble f) noexcept {
  const KtDouble y = 1.0 / f;
  switch (kind) {
    case 2:
    case 3: {
      if (scale == 0) return kNoFiniteValue;
      if (y < 1) return 0.0;  // the law never exceeds 1: the nearest distance
      return (kind == 2 ? y - 1.0 : std::sqrt(y - 1.0)) / scale;
    }
    case 4: case 6: return y;
    case 5: case 7: return std::sqrt(y);
    default: return kNoFiniteValue;
  }
}

}  // namespace

extern "C" {

KtDouble KiLightFallOff(KtInt32 kind, void *, KtDouble d, KtDouble d2) noexcept {
  return kv_si_fall_off_law(kind, 1.0, d, d2);
}

KtDouble KiLightExtendedFallOff(KtInt32 kind, const KtFloat *parameters, KtDouble d, KtDouble d2) noexcept {
  if (!parameters) return 1.0;
  if (parameters[1] > 0 && d > parameters[1]) return 0.0;
  return kv_si_fall_off_law(kind, parameters[0], d, d2);
}

KtDouble KiLightInverseFallOff(KtInt32 kind, void *, KtDouble f) noexcept {
  return f > 0 ? inverse(kind, 1.0, f) : kNoFiniteValue;
}

KtDouble KiLightExtendedInverseFallOff(KtInt32 kind, const KtFloat *parameters, KtDouble f) noexcept {
  if (!parameters || !(f > 0)) return kNoFiniteValue;
  const KtDouble d = inverse(kind, parameters[0], f), range = parameters[1];
  return range > 0 && range < d ? range : d;
}

}  // extern "C"
