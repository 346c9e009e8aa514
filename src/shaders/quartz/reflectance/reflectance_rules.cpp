/*
** The Quartz reflectances' exponent rules (reflectance_rules.h).
*/
#include "shaders/quartz/reflectance/reflectance_rules.h"

#include "ki/shading_utilities.h"

// Turns a roughness into a float exponent and its matching integer, so roughness 0.5 gives e = 2
// and n = 2.
KtInt32 kv_qz_integer_exponent(KtFloat e) noexcept { return KvShadeIntegerExponent(e); }

QuartzExponent kv_qz_roughness_exponent(KtFloat roughness) noexcept {
  // Catches zero and negative roughness before the division.
  if (roughness < 0.0001f) return {10000.0f, 10000};
  const KtFloat e = 1.0f / roughness;
  return {e, kv_qz_integer_exponent(e)};
}
