/*
** The fall-off laws of kinds 0-7 as one inline function: the fall-off
** functions (lights/fall_off.cpp) and the light transfer, which runs the
** default law in line rather than through the record's function pointer,
** share it. Included by the module's light files only.
*/
#ifndef KV_SI_FALL_OFF_LAW_H
#define KV_SI_FALL_OFF_LAW_H

#include "ki/types.h"

// What laws 4-7 give at a distance that is not positive.
constexpr KtDouble KV_SI_NO_FINITE_FALL_OFF = 1e20;

// The factor of a law at distance d (squared d2); scale multiplies the
// distance of kinds 2 and 3 only. Kinds 0, 1 and above 7 give 1.
inline KtDouble kv_si_fall_off_law(KtInt32 kind, KtDouble scale, KtDouble d, KtDouble d2) noexcept {
  switch (kind) {
    case 2: return 1.0 / (scale * d + 1.0);
    case 3: return 1.0 / (scale * d2 + 1.0);
    case 4: return d > 0 ? 1.0 / d : KV_SI_NO_FINITE_FALL_OFF;
    case 5: return d2 > 0 ? 1.0 / d2 : KV_SI_NO_FINITE_FALL_OFF;
    case 6: return d > 1 ? 1.0 / d : d > 0 ? 1.0 : KV_SI_NO_FINITE_FALL_OFF;
    case 7: return d2 > 1 ? 1.0 / d2 : d2 > 0 ? 1.0 : KV_SI_NO_FINITE_FALL_OFF;
    default: return 1.0;
  }
}

#endif
