/*
** The Quartz reflectances' exponent rules (reflectance_rules.h).
*/
#include "shaders/quartz/reflectance/reflectance_rules.h"

#include <cmath>

KtInt32 kv_qz_integer_exponent(KtFloat e) noexcept {
  const double whole = std::trunc(static_cast<double>(e));
  const double f = static_cast<double>(e) - whole;
  if (f < 0.01) return static_cast<KtInt32>(whole);
  if (1.0 - f < 0.01) return static_cast<KtInt32>(whole) + 1;
  return 0;
}

QuartzExponent kv_qz_roughness_exponent(KtFloat roughness) noexcept {
  if (roughness < 0.0001f) return {10000.0f, 10000};
  const KtFloat e = 1.0f / roughness;
  return {e, kv_qz_integer_exponent(e)};
}
