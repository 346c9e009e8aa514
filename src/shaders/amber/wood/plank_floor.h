// C++ only.
/*
** The plank floors' variation table: 1024 entries of three equal floats,
** entry i the factor 1 - 0.8 v r(i + 1) of the i-th draw after seed 5 (the
** same draws the wrapped-wood pattern takes for its 1000 plank factors).
** The Cg program sees the first 1000 entries, the GLSL program all.
** Included by the plank floors and their tests.
*/
#ifndef KV_AM_PLANK_FLOOR_H
#define KV_AM_PLANK_FLOOR_H

#include "ki/types.h"

inline constexpr KtNat32 kKvAmVariationEntries = 1024, kKvAmCgVariationEntries = 1000;

// Fills table (3 x 1024 floats) for plank variation v from a generator of
// its own, then leaves the shared generator where 1024 draws from seed 5
// leave it; false, with the table untouched, when no generator can be made.
bool kv_am_draw_plank_variation(KtFloat *table, KtFloat variation) noexcept;

#endif
