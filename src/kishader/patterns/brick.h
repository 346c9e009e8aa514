/*
** The brick-bond record (pattern kind 5): the arguments, the bond, the
** derived values in the order get-arg's ids 57-79 and the area sampler
** read them, and the random table. A copy is a byte copy.
** Include only from src/kishader/patterns/.
*/
#ifndef KV_SI_BRICK_H
#define KV_SI_BRICK_H

#include "ki/shading_patterns.h"

// The bonds, argument 55's values.
enum KiBrickBond : KtNat32 {
  KI_BRICK_NONE = 0,
  KI_BRICK_STRETCHER = 1,
  KI_BRICK_COMMON = 2,
  KI_BRICK_FLEMISH = 3,
  KI_BRICK_ENGLISH = 4,
  KI_BRICK_STACK = 5,
  KI_BRICK_ROWLOCK = 6,
};

constexpr KtInt32 kKvSiBrickTable = 127;

struct KtBrickBond {
  // arguments 43-54 and 56, then the bond (55)
  KtFloat scale, width, height, depth, mortar;
  KtFloat side_1[3], side_2[3], end_1[3], end_2[3], mortar_colour[3];
  KtFloat rough_scale, rough_amplitude, fuzz;
  KtNat32 bond;
  // derived by reset
  KtFloat inv_stretcher, inv_header, inv_flemish, inv_course;  // 57, 58, 59, 1/sB
  KtFloat stretcher, course, header, flemish;                   // 65 sL, sB, sA, 67 sA + sL
  KtFloat stretcher_edges[4];                                    // 68-71
  KtFloat header_edges[4];                                       // 78, 79, 76, 77
  KtFloat course_upper[2];                                       // 74, 75
  KtFloat course_lower[2];                                       // 72, 73
  KtFloat half_inv_course;                                       // 60
  KtFloat stretcher_share;                                       // 66 v
  KtFloat noise_frequency, noise_amplitude;                      // 62, 61
  KtFloat blend_start, blend_end, mean_fade_end;                 // E, 0.8 D, 7.5
  KtFloat blend_rate, mean_fade_rate;
  KtFloat joint_stretcher, joint_course, joint_header, joint_flemish;  // mm over each period
  KtFloat min_extent_s, min_extent_t;
  KtFloat average_colour[3];
  KtFloat course_offset, header_offset;  // 63, 64
  KtFloat random_table[kKvSiBrickTable];
};

// Where a colour function found the point: across the brick's period (x),
// across the course (y), and whether the brick is a header.
struct KvSiBrickPlace {
  KtFloat x, y;
  bool header;
  KtNat32 index;  // the brick's number, before the table's modulus
};

// The bonds' colour functions at pattern coordinates (after the wobble):
// the brick's colour and the point's place in it.
using KvSiBrickColourFn = KvSiBrickPlace (*)(const KtBrickBond *b, KtFloat s, KtFloat t, KtFloat *colour) noexcept;
KvSiBrickPlace brick_colour_stretcher(const KtBrickBond *, KtFloat, KtFloat, KtFloat *) noexcept;
KvSiBrickPlace brick_colour_common(const KtBrickBond *, KtFloat, KtFloat, KtFloat *) noexcept;
KvSiBrickPlace brick_colour_flemish(const KtBrickBond *, KtFloat, KtFloat, KtFloat *) noexcept;
KvSiBrickPlace brick_colour_english(const KtBrickBond *, KtFloat, KtFloat, KtFloat *) noexcept;
// The bond's colour function; null for bond 0.
KvSiBrickColourFn kv_si_brick_colour_fn(KtNat32 bond) noexcept;
// Whether the bond counts s in stretcher-plus-header periods (Flemish, Rowlock).
inline bool kv_si_brick_flemish(KtNat32 bond) noexcept { return bond == KI_BRICK_FLEMISH || bond == KI_BRICK_ROWLOCK; }

void *kv_si_bbonds_create() noexcept;
KtStatus kv_si_bbonds_destroy(void *instance) noexcept;
void *kv_si_bbonds_copy(const void *instance) noexcept;
KtStatus kv_si_bbonds_reset(void *instance) noexcept;
KtStatus kv_si_bbonds_set_arg(void *instance, KtInt32 id, const KtData *value) noexcept;
KtStatus kv_si_bbonds_get_arg(const void *instance, KtInt32 id, KtData *out) noexcept;
KtStatus kv_si_bbonds_sample_point(const void *instance, KtFloat *colour, const KtPatternSampleContext *) noexcept;
KtStatus kv_si_bbonds_sample_area(const void *instance, KtFloat *colour, const KtPatternSampleContext *) noexcept;

// The instance of a brick pattern object (null for another kind), the
// point colour at (s, t) (nothing written for bond 0), and the area colour
// of the footprint [s0, s1] x [t0, t1] with the thread's s, t for the
// point-sample fall-back. Exported for the tests and the benchmark.
KI_API const KtBrickBond *kv_si_brick_of(const KtPattern *pattern) noexcept;
KI_API void kv_si_brick_point_colour(const KtBrickBond *b, KtFloat s, KtFloat t, KtFloat *colour) noexcept;
// The bond's colour function at pattern coordinates; false for bond 0.
KI_API bool kv_si_brick_locate(const KtBrickBond *b, KtFloat s, KtFloat t, KvSiBrickPlace *place, KtFloat *colour) noexcept;
KI_API void kv_si_brick_footprint_colour(const KtBrickBond *b, const KtDouble *range, KtFloat *colour) noexcept;

#endif
