/*
** The wood record, shared by wood and wrapped wood (one record, one
** argument set), and the ring operations wrapped wood reuses. Fields in
** the stated order; a copy is a byte copy (the texture space is shared).
** Include only from src/kishader/patterns/.
*/
#ifndef KV_SI_WOOD_H
#define KV_SI_WOOD_H

#include "ki/shading_patterns.h"

struct KvSiWood {
  KtFloat spacing;
  KtFloat wood_colour[3], ring_colour[3];
  KtFloat rise, fall, ring_width, gnarl;
  KtFloat grain_colour[3];
  KtFloat grain_scale, grain_amount, ring_jitter;
  // derived: 90, 81, 80, 83, 84, 82, 87, 85, 86, 88, 89
  KtFloat inverse_grain_spacing, grain_spacing, inverse_spacing;
  KtFloat rise_start, rise_end, fall_start, shorter_span, rise_span, fall_span;
  KtFloat mean_colour[3];
  KtFloat mean_grain;
  KtFloat trunk_centre[3], trunk_direction[3];
  KtFloat groove_colour[3];
  KtFloat plank_variation;
  KtFloat plank_factors[1000];
  KtFloat mean_plank_factor;
  KtNat32 along, across, per_layer;
  void *texture_space;
};

// The methods wrapped wood shares (its reset runs kv_si_wood_reset first).
void *kv_si_wood_create() noexcept;
KtStatus kv_si_wood_destroy(void *wood) noexcept;
void *kv_si_wood_copy(const void *wood) noexcept;
KtStatus kv_si_wood_reset(void *wood) noexcept;
KtStatus kv_si_wood_get_arg(const void *wood, KtInt32 id, KtData *out) noexcept;
KtStatus kv_si_wood_set_arg(void *wood, KtInt32 id, const KtData *value) noexcept;

// A point's ring value, with q (the point less the trunk centre) and its
// axial co-ordinate h.
struct KvSiRing {
  KtFloat value, q[3], h;
};

KvSiRing kv_si_wood_radial_distance_extended(const KvSiWood *w, const KtFloat *p) noexcept;
// The mean colour over ring values [r0, r1] (before grain).
void kv_si_wood_average_colour(const KvSiWood *w, KtFloat r0, KtFloat r1, KtFloat *colour) noexcept;
// The area colour of a footprint already in pattern space (count points
// of three floats); exported for the tests' Monte-Carlo comparison.
KI_API void kv_si_wood_footprint_colour(const void *wood, const KtFloat *points, KtNat32 count,
                                        KtFloat *colour) noexcept;
// The same with the grain fading over the given extent (the box's
// largest side when it is negative).
void kv_si_wood_footprint_colour_over(const void *wood, const KtFloat *points, KtNat32 count, KtFloat extent,
                                      KtFloat *colour) noexcept;

// The colour averaged over a box of centre c and extents e (the four
// corners of its lower face, and of its upper face when e[2] > 0).
KI_API void kv_si_wood_xyz_cube(const void *wood, const KtFloat *c, const KtFloat *e, KtFloat *colour) noexcept;

// Wrapped wood's plank-to-log map (sti_2_trunk) for plank number n at
// local (u, v), planks of the given length and width; exported for the
// tests. The record must have been reset as wrapped wood.
struct KvSiWoodTrunk {
  KtFloat p[3];
};
KI_API KvSiWoodTrunk kv_si_wrp_wood_trunk(const void *wood, KtNat32 n, KtFloat u, KtFloat v, KtFloat length,
                                          KtFloat width) noexcept;

#endif
