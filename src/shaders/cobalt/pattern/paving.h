// C++ only.
/*
** The paving pattern both "paving" shaders draw: irregular stones in a
** jittered lattice of pattern space (one unit a cell), joints of noisy
** width along the walls between neighbouring cells, optionally rounded
** corners. Here: the values the uniforms entries derive from the
** arguments, the jitter table and its GPU texture, the cell search, the
** wall distance, the distorted joint width, corner rounding and the
** stone/joint classification.
**
** Lattice arithmetic runs in 64-bit integers from coordinates saturated
** first, so far-off points (a frequency of 10^6 at a cell size of 0) stay
** defined; the search range is held at 3 (343 candidates) whatever the
** shape variation. Nothing here allocates.
**
** The table is built by a uniforms entry, outside rendering, from a
** generator of its own (the shared one is left where drawing from it would
** leave it); the search and classification only read it, on any render
** thread.
*/
#ifndef KV_CO_PAVING_H
#define KV_CO_PAVING_H

#include "ki/api.h"
#include "ki/cobalt_ids.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/types.h"

namespace paving {

// ---- the arguments both shaders share ----

inline constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
inline constexpr KtNat32 kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
inline constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
inline constexpr KtNat32 kGpuTexture = kGpuUniform | KI_PARAM_TYPE_TEXTURE;
inline constexpr LimitSpec kAtLeastZero = Limits(0, kUnbounded, true, false);
inline constexpr LimitSpec kUnit = Limits(0, 1);
inline constexpr LimitSpec kOpen = Limits(-kUnbounded, kUnbounded, false, false);

// Rows 0-5 of both shaders.
inline constexpr ParamSpec kScale =
    StandardTemplate(KI_PARAM_SCALE_ID, 58, Float(1), KI_VERSION_KERO76).with_range(kAtLeastZero);
inline constexpr ParamSpec kShapeVariation =
    FloatParam(kLocal, "shape variation", 0.6, KI_VERSION_KERO76, 59, kAtLeastZero, kUnit);
inline constexpr ParamSpec kSmoothness = FloatParam(kLocal, "paving smoothness", 0, KI_VERSION_KERO76, 60, kUnit);
inline constexpr ParamSpec kSlabSize = FloatParam(kDimension, "slab size", 0.27, KI_VERSION_KERO76, 61, kAtLeastZero);
inline constexpr ParamSpec kMortarSize =
    FloatParam(kDimension, "mortar size", 0.03, KI_VERSION_KERO76, 62, kAtLeastZero);
inline constexpr ParamSpec kPatternOffset = RangedParam(kLocal, "pattern offset", Vector(0, 0, 0), KI_VERSION_KERO76,
                                                        63, Limits3(-kUnbounded, kUnbounded, false, false));
inline constexpr ParamSpec kGrainScale =
    FloatParam(kLocal, "paving grain variation scale", 0.05, KI_VERSION_KERO76, 68, kAtLeastZero);
inline constexpr ParamSpec kIrregularity = FloatParam(kLocal, "mortar irregularity", 0.1, KI_VERSION_KERO76, 73, kUnit);
constexpr ParamSpec Grain(double fallback) {
  return FloatParam(kLocal, "paving grain variation", fallback, KI_VERSION_KERO76, 67, kUnit, Limits(0, 0.5));
}

// What both uniforms entries derive from those rows.
struct Derived {
  KtFloat cell, frequency, mortar_fraction, half_irregularity;
  KtInt32 range;
};
Derived Derive(const KtShaderData &d) noexcept;

inline constexpr int kJitterCount = 259;  // 256 hashes + 2: each reads three in a row
inline constexpr int kTexelFloats = 768;  // 256 RGB texels
inline constexpr KtInt32 kSeed = 1000;
inline constexpr KtInt32 kMaxSearchRange = 3;

// The three nearest centres' distances (d1 <= d2 <= d3) and the two nearest.
struct Cells {
  KtFloat d1, d2, d3;
  KtFloat nearest1[3], nearest2[3];
};

// Derived values; K is "slab size" + "mortar size", the cell size. (The
// exported few are the tests' and the benchmark's.)
KI_API KtFloat Frequency(KtFloat cell, KtFloat scale) noexcept;
KI_API KtFloat MortarFraction(KtFloat cell, KtFloat mortar) noexcept;
// floor(0.5 sv + 0.5) + 1, held to 1 ... kMaxSearchRange.
KI_API KtInt32 SearchRange(KtFloat shape_variation) noexcept;
KI_API KtFloat VariationFrequency(KtFloat cell, KtFloat variation_scale) noexcept;

// t[i] = (r_i - 0.5) sv for the first 259 draws after seeding with 1000.
KI_API void BuildJitter(KtFloat shape_variation, KtFloat *table) noexcept;
// Rebuilds table, texels and the texture descriptor in *info (destroying the
// old one) when the table was built for another shape variation; answers
// the shape variation it now stands for. A missing block skips its part.
KtFloat RefreshJitter(KtFloat built_for, KtFloat shape_variation, KtFloat *table, KtFloat *texels,
                      void **info) noexcept;
void DestroyJitterTexture(void **info) noexcept;

// The search of the (2R+1)^3 lattice points about trunc(p); false for a
// point that is no finite number (it then counts as stone).
KI_API bool FindNearestCells(const KtFloat p[3], KtInt32 range, const KtFloat *table, Cells &out) noexcept;
// The wall's unit normal and 1 / sin of its angle with the normal n (1
// when nearly parallel or without n).
KtFloat WallScale(const Cells &c, const KtFloat *n, KtFloat wall_normal[3]) noexcept;
// The joint's half-width at p: fraction + half irregularity (1 - 2 noise(5p)), at least 1e-6.
KtFloat MortarDistortedSize(const KtFloat p[3], KtFloat fraction, KtFloat half_irregularity) noexcept;
// D widened at points where three cells meet, when smoothness is on.
KtFloat RoundCorners(const Cells &c, KtFloat distance, KtFloat smoothness, KtFloat width) noexcept;

enum class Part { kStone, kMortar, kTransition };
// D against M: stone at M or beyond, joint at 0.8 M or nearer (rel = D / M),
// between a transition with stone weight w.
struct Classified {
  Part part;
  KtFloat rel_pos, weight;
};
KI_API Classified Classify(KtFloat distance, KtFloat width) noexcept;

// The cell search, wall distance, distorted width and rounding of one point
// sample; n is the shading normal.
struct Sample {
  Cells cells;
  KtFloat wall_normal[3];
  KtFloat distance, width;  // D after rounding and M
  bool finite;
};
Sample SamplePoint(const KtFloat p[3], KtInt32 range, const KtFloat *table, const KtFloat *n, KtFloat fraction,
                   KtFloat half_irregularity, KtFloat smoothness, bool round_with_width) noexcept;

}  // namespace paving

#endif
