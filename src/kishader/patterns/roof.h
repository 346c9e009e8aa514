/*
** The roof-tile record (pattern kind 4), its shape table and the pieces
** the point sampler, the area sampler and the gap integration share.
** Fields in the stated order; a copy is a byte copy (nothing is shared).
** Include only from src/kishader/patterns/.
*/
#ifndef KV_SI_ROOF_H
#define KV_SI_ROOF_H

#include "ki/shading_patterns.h"

struct KtRoofTiles;

// A tile function: writes the tile's colour, answers its mask.
using KvSiRoofTileFn = KtFloat (*)(KtFloat u, KtFloat v, const KtRoofTiles *r, KtFloat *colour, KtInt32 with_mask,
                                   KtFloat detail) noexcept;
// A mix factor: the weight of the centre's tile, with the second sample's place.
using KvSiRoofMixFn = KtFloat (*)(KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat detail, const KtRoofTiles *r,
                                  KtFloat *pu, KtFloat *pv) noexcept;
// A gap fraction of the rectangle [u0, u1] x [v0, v1] in pattern space.
using KvSiRoofGapFn = KtFloat (*)(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, const KtRoofTiles *r) noexcept;

// KiRoofShape, argument 33's values.
enum KiRoofShape : KtInt32 {
  KI_ROOF_FLAT = 0,
  KI_ROOF_SCALLOPED = 1,
  KI_ROOF_DIAMOND = 2,
  KI_ROOF_HEXAGONAL = 3,
  KI_ROOF_CLASSIC = 4,
  KI_ROOF_ESPANA = 5,
  KI_ROOF_SPANISH = 6,
  KI_ROOF_ROMA = 7,
};

struct KvSiRoofShape {
  const char *name;  // as the roof shaders offer it
  KvSiRoofTileFn tile;
  KvSiRoofMixFn mix;
  KvSiRoofGapFn gap;
};
extern const KvSiRoofShape kv_si_roof_shapes[8];

constexpr KtInt32 kKvSiRoofTable = 127;

struct KtRoofTiles {
  KtFloat row_pitch, column_pitch, inv_row_pitch, inv_column_pitch;
  KtFloat edge_fraction, side_gap_fraction, edge_band, scallop_radius, pitch_ratio, slope;
  KtFloat left_gap_lo, left_gap_hi, right_gap_lo, right_gap_hi;
  KtFloat far_edge_lo, far_edge_hi, near_edge_lo, near_edge_hi;
  KtFloat noise_frequency;
  KtFloat scale;
  KtInt32 shape;
  KtFloat tile_length, tile_width, tile_thickness;
  KtFloat tile_colour_1[3], tile_colour_2[3], edge_colour[3];
  KtFloat fuzz, colour_variation, colour_variation_scale;
  KtFloat blend_start, blend_end, mean_fade_end, detail_fade_start, mean_fade_rate, blend_rate, detail_fade_rate;
  KtFloat min_extent_u, min_extent_v;
  KtFloat mean_tile_colour[3];
  KtFloat random_table[kKvSiRoofTable];
  KvSiRoofTileFn tile_colour_fn;
  KvSiRoofMixFn mix_factor_fn;
  KvSiRoofGapFn gap_fraction_fn;
};

namespace kv_si_roof {

// fmod(x, 1) in double precision, plus 1 for a negative x (a negative
// whole number gives 1), kept as a float.
inline KtFloat frac(double x) noexcept {
  const double f = __builtin_fmod(x, 1.0);
  return KtFloat(x < 0.0 ? f + 1.0 : f);
}
// fmod(x, 2), plus 2 for a negative x.
inline KtFloat mod2(double x) noexcept {
  const double f = __builtin_fmod(x, 2.0);
  return KtFloat(x < 0.0 ? f + 2.0 : f);
}

// The profiles the tile functions, the mix factors and the Espana gap integration share.
KtFloat roma_wave(KtFloat x) noexcept;
KtFloat spanish_wave(KtFloat x) noexcept;
double espana_wave(double x) noexcept;

// Gap integration pieces, exported for the tests' comparison with
// numerical integration.
KI_API KtFloat slant_area(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat k, KtFloat c) noexcept;
KI_API KtFloat slant_stripe_area(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat k, KtFloat c) noexcept;
KI_API KtFloat ellipse_area(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat a, KtFloat b) noexcept;
KI_API KtFloat circle_area(KtFloat x0, KtFloat x1, KtFloat ya, KtFloat yb, KtFloat a, KtFloat b) noexcept;
KI_API KtFloat ring_area(KtFloat x0, KtFloat x1, KtFloat ya, KtFloat yb, KtFloat a_in, KtFloat a_out, KtFloat b_in,
                         KtFloat b_out) noexcept;
KI_API KtFloat espana_function_integration(KtFloat x0, KtFloat x1, KtFloat ya, KtFloat yb, KtFloat h) noexcept;

}  // namespace kv_si_roof

KtFloat tile_colour_flat(KtFloat, KtFloat, const KtRoofTiles *, KtFloat *, KtInt32, KtFloat) noexcept;
KtFloat tile_colour_scalloped(KtFloat, KtFloat, const KtRoofTiles *, KtFloat *, KtInt32, KtFloat) noexcept;
KtFloat tile_colour_diamond(KtFloat, KtFloat, const KtRoofTiles *, KtFloat *, KtInt32, KtFloat) noexcept;
KtFloat tile_colour_hexagonal(KtFloat, KtFloat, const KtRoofTiles *, KtFloat *, KtInt32, KtFloat) noexcept;
KtFloat tile_colour_classic(KtFloat, KtFloat, const KtRoofTiles *, KtFloat *, KtInt32, KtFloat) noexcept;
KtFloat tile_colour_espana(KtFloat, KtFloat, const KtRoofTiles *, KtFloat *, KtInt32, KtFloat) noexcept;
KtFloat tile_colour_spanish(KtFloat, KtFloat, const KtRoofTiles *, KtFloat *, KtInt32, KtFloat) noexcept;
KtFloat tile_colour_roma(KtFloat, KtFloat, const KtRoofTiles *, KtFloat *, KtInt32, KtFloat) noexcept;

KtFloat find_mix_factor_flat(KtFloat, KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *, KtFloat *,
                             KtFloat *) noexcept;
KtFloat find_mix_factor_scalloped(KtFloat, KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *, KtFloat *,
                                  KtFloat *) noexcept;
KtFloat find_mix_factor_diamond(KtFloat, KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *, KtFloat *,
                                KtFloat *) noexcept;
KtFloat find_mix_factor_hexagonal(KtFloat, KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *, KtFloat *,
                                  KtFloat *) noexcept;
KtFloat find_mix_factor_classic(KtFloat, KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *, KtFloat *,
                                KtFloat *) noexcept;
KtFloat find_mix_factor_espana(KtFloat, KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *, KtFloat *,
                               KtFloat *) noexcept;
KtFloat find_mix_factor_spanish(KtFloat, KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *, KtFloat *,
                                KtFloat *) noexcept;
KtFloat find_mix_factor_roma(KtFloat, KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *, KtFloat *,
                             KtFloat *) noexcept;

KtFloat find_gap_fraction_flat(KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *) noexcept;
KtFloat find_gap_fraction_scalloped(KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *) noexcept;
KtFloat find_gap_fraction_diamond(KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *) noexcept;
KtFloat find_gap_fraction_hexagonal(KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *) noexcept;
KtFloat find_gap_fraction_classic(KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *) noexcept;
KtFloat find_gap_fraction_espana(KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *) noexcept;
KtFloat find_gap_fraction_spanish(KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *) noexcept;
KtFloat find_gap_fraction_roma(KtFloat, KtFloat, KtFloat, KtFloat, const KtRoofTiles *) noexcept;

// The kind's methods.
void *kv_si_roof_create() noexcept;
KtStatus kv_si_roof_destroy(void *instance) noexcept;
void *kv_si_roof_copy(const void *instance) noexcept;
KtStatus kv_si_roof_reset(void *instance) noexcept;
KtStatus kv_si_roof_set_arg(void *instance, KtInt32 id, const KtData *value) noexcept;
KtStatus kv_si_roof_get_arg(const void *instance, KtInt32 id, KtData *out) noexcept;
KtStatus kv_si_roof_sample_point(const void *instance, KtFloat *colour, const KtPatternSampleContext *) noexcept;
KtStatus kv_si_roof_sample_area(const void *instance, KtFloat *colour, const KtPatternSampleContext *) noexcept;

// The instance of a roof-tile pattern object (null for another kind), and
// the two samplers given their coordinates instead of the thread's: the
// point colour at (s, t), and the area colour of the footprint
// [s0, s1] x [t0, t1]. Exported for the tests' Monte-Carlo comparison.
KI_API const KtRoofTiles *kv_si_roof_of(const KtPattern *pattern) noexcept;
KI_API void kv_si_roof_point_colour(const KtRoofTiles *r, KtFloat s, KtFloat t, KtFloat *colour) noexcept;
KI_API void kv_si_roof_footprint_colour(const KtRoofTiles *r, const KtDouble *range, KtFloat *colour) noexcept;
KI_API KtFloat kv_si_roof_gap_fraction(const KtRoofTiles *r, KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1) noexcept;

#endif
