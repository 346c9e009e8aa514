/*
** The granite record and the operations its point and area samplers
** share: the space division into jittered-lattice cells, grain colours,
** border distances, fragments and the fractal curve and noise. Fields in
** the stated order; a copy is a byte copy. Include only from
** src/kishader/patterns/.
*/
#ifndef KV_SI_GRANITE_H
#define KV_SI_GRANITE_H

#include "ki/shading_patterns.h"

inline constexpr int KV_SI_GRANITE_TABLE = 258;  // three consecutive entries from any hash
inline constexpr int KV_SI_GRANITE_LEVELS = 5;
inline constexpr int KV_SI_GRANITE_CELLS = 4;

struct KvSiGranite {
  KtFloat t1[KV_SI_GRANITE_TABLE], t2[KV_SI_GRANITE_TABLE];  // in [-1, 1]
  KtFloat scale, noise_scale, fragment_size;
  KtInt32 type, seed;
  KtFloat inverse_scale;
  KtFloat colours[4][3];
  KtFloat softness, detail;
  KtInt32 curve_octaves;
  KtFloat c, inverse_c;  // fragment size in effect
  KtFloat fragment_amplitude, fragment_frequency;
  KtInt32 fragment_octaves;
  KtFloat variation, cracks, crack_width, colour_noise, noise_scale_in_effect;
  KtInt32 noise_octaves;
  KtInt32 levels;  // N
  KtFloat weights[KV_SI_GRANITE_LEVELS][4];
  KtFloat stop[KV_SI_GRANITE_LEVELS];
  KtFloat means[KV_SI_GRANITE_LEVELS][3];
  KtFloat fragment_fade_min, fragment_fade_max;  // 0.6 c and 6.8 c
};

struct KvSiGraniteCell {
  KtFloat feature[3], offset[3];  // offset: from the feature point to the sample point
  KtInt32 stop;
  KtFloat distance;
  KtInt32 i, j, k;
};

struct KvSiGraniteCells {
  KtInt32 count;
  KvSiGraniteCell cells[KV_SI_GRANITE_CELLS];
  KtInt32 nearest;
  const KvSiGraniteCell &near() const noexcept { return cells[nearest]; }
};

extern const KtFloat kv_si_granite_scale[KV_SI_GRANITE_LEVELS];

KtNat32 kv_si_granite_hash(KtInt32 i, KtInt32 j, KtInt32 k) noexcept;
void kv_si_granite_space_div(const KvSiGranite *g, const KtFloat *q, KtInt32 n, KvSiGraniteCells *out) noexcept;
void kv_si_granite_space_div_level(const KvSiGranite *g, const KtFloat *p, KtInt32 level, KtInt32 n,
                                   KvSiGraniteCells *out) noexcept;
void kv_si_granite_grain_colour(const KvSiGranite *g, const KvSiGraniteCell &cell, KtInt32 level,
                                KtFloat *colour) noexcept;
void kv_si_granite_fractal_curve(KtFloat *p, KtInt32 octaves, KtFloat amplitude, KtFloat frequency) noexcept;
KtFloat kv_si_granite_fractal_noise(const KtFloat *p, KtInt32 octaves, KtFloat amplitude, KtFloat frequency) noexcept;
KtFloat kv_si_granite_distance_to_border(const KvSiGraniteCell &p, const KvSiGraniteCell &q, const KtFloat *n,
                                         bool guarded) noexcept;
void kv_si_granite_fragments_variation(const KvSiGranite *g, const KtFloat *p, const KvSiGraniteCell &grain,
                                       KtInt32 n, KtFloat width, const KtFloat *normal, KtFloat *v,
                                       KtFloat *k) noexcept;
// p0 (the point times the inverse scale) and p1 (p0 bent by the fractal curve).
void kv_si_granite_prepare(const KvSiGranite *g, const KtFloat *point, KtFloat *p0, KtFloat *p1) noexcept;
// Adds e to every channel and clamps each to [0, 1] (NaN gives 0).
void kv_si_granite_finish(KtFloat *colour, KtFloat e) noexcept;
// The thread's shading normal.
void kv_si_granite_normal(KtFloat *n) noexcept;
KI_API KtStatus kv_si_granite_point_sample(const KvSiGranite *g, const KtFloat *p, const KtFloat *normal,
                                    KtFloat *colour) noexcept;
KtStatus kv_si_granite_sample_area(const void *instance, KtFloat *colour,
                                   const KtPatternSampleContext *context) noexcept;
// The area colour over a footprint already in pattern space; exported for
// the tests' comparisons.
KI_API void kv_si_granite_footprint_colour(const void *granite, const KtFloat *point, const KtFloat *normal,
                                           const KtFloat *points, KtNat32 count, KtFloat *colour) noexcept;

#endif
