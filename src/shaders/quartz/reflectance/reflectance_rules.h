// C++ only.
/*
** The exponent rules the Quartz reflectances share: a float exponent from
** a roughness, and the integer the shading core's fast power path takes
** (0: use the float). Pure functions; any thread.
*/
#ifndef KV_QZ_REFLECTANCE_RULES_H
#define KV_QZ_REFLECTANCE_RULES_H

#include "ki/types.h"

struct QuartzExponent {
  KtFloat e;
  KtInt32 n;
};

// n = trunc(e) when e is within 0.01 above it, the next integer when within
// 0.01 below that, else 0; compared in double precision.
KtInt32 kv_qz_integer_exponent(KtFloat e) noexcept;
// e = 1 / roughness from 0.0001 up; below it e = n = 10000.
QuartzExponent kv_qz_roughness_exponent(KtFloat roughness) noexcept;

#endif
