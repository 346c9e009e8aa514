/*
** Pattern kind 3, granite: mineral grains of several sizes. Space is
** divided at up to five ever finer jittered lattices (nearest feature
** point per cell); at each level the nearest cell either stops, becoming
** a grain of one of four minerals with the granite type's per-level
** probabilities, or is divided again. Grains larger than the fragment
** size break into fragments with light cracks along their borders;
** smaller ones vary in brightness per grain; a fractal colour noise is
** added on top. Point sampling is here, area sampling in granite_area.cpp.
**
** The random tables T1 and T2 come from a generator object seeded with
** the seed argument; the shared generator is then left where those draws
** leave it, in one hold of its lock, so two threads resetting patterns at
** once still get equal tables. Every lattice index keeps its low 8 bits,
** so NaN and huge points read inside the tables, and every colour channel
** is clamped (NaN to 0).
**
** `perm` is the 256-entry permutation published with the lattice-noise
** functions of the book Texturing and Modeling: A Procedural Approach
** (its lattice-noise listing, reproduced in many public noise codes); it
** is checked here to be a permutation of 0..255 that begins 225, 155, 210,
** 108, 175, 199, 221, 144 and ends 204, 52.
*/
#include "kishader/patterns/granite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/patterns/pattern_private.h"
#include "kishader/utilities/numeric.h"
#include "ki/memory.h"
#include "ki/random.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

namespace {

// Turns a few granite settings into random tables and per-level odds, then colours a point by
// descending from coarse cells to fine ones. Setting an argument only stores it; reset draws t1
// and t2 and rebuilds the derived fields, so a new type, scale, seed, fragment size or noise scale
// takes effect at the next reset. Sampling only reads the record: it scales and bends the point,
// finds the grain where division stops, takes that grain's colour, then adds one brightness offset
// gathered from fragments, cracks and noise. One lattice search serves both grains and fragments,
// and the hash of a cell's indices picks its table entries.
constexpr KtInt32 kPerm[256] = {
    225, 155, 210, 108, 175, 199, 221, 144, 203, 116, 70,  213, 69,  158, 33,  252, 5,   82,  173, 133, 222, 139,
    174, 27,  9,   71,  90,  246, 75,  130, 91,  191, 169, 138, 2,   151, 194, 235, 81,  7,   25,  113, 228, 159,
    205, 253, 134, 142, 248, 65,  224, 217, 22,  121, 229, 63,  89,  103, 96,  104, 156, 17,  201, 129, 36,  8,
    165, 110, 237, 117, 231, 56,  132, 211, 152, 20,  181, 111, 239, 218, 170, 163, 51,  172, 157, 47,  80,  212,
    176, 250, 87,  49,  99,  242, 136, 189, 162, 115, 44,  43,  124, 94,  150, 16,  141, 247, 32,  10,  198, 223,
    255, 72,  53,  131, 84,  57,  220, 197, 58,  50,  208, 11,  241, 28,  3,   192, 62,  202, 18,  215, 153, 24,
    76,  41,  15,  179, 39,  46,  55,  6,   128, 167, 23,  188, 106, 34,  187, 140, 164, 73,  112, 182, 244, 195,
    227, 13,  35,  77,  196, 185, 26,  200, 226, 119, 31,  123, 168, 125, 249, 68,  183, 230, 177, 135, 160, 180,
    12,  1,   243, 148, 102, 166, 38,  238, 251, 37,  240, 126, 64,  74,  161, 40,  184, 149, 171, 178, 101, 66,
    29,  59,  146, 61,  254, 107, 42,  86,  154, 4,   236, 232, 120, 21,  233, 209, 45,  98,  193, 114, 78,  19,
    206, 14,  118, 127, 48,  79,  147, 85,  30,  207, 219, 54,  88,  234, 190, 122, 95,  67,  143, 109, 137, 214,
    145, 93,  92,  100, 245, 0,   216, 186, 60,  83,  105, 97,  204, 52,
};

// Runs at compile time for the assertion below. The range test comes before `seen` is indexed, and
// a repeated value fails; 256 distinct values in 0..255 leave none out.
constexpr bool is_permutation() {
  bool seen[256] = {};
  for (KtInt32 v : kPerm) {
    if (v < 0 || v > 255 || seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(is_permutation() && kPerm[0] == 225 && kPerm[7] == 144 && kPerm[254] == 204 && kPerm[255] == 52);

// Reciprocals of kv_si_granite_scale, level by level. space_div_level multiplies by one table on
// the way in and by the other on the way out, so the two must change together.
constexpr KtFloat kInverseScale[KV_SI_GRANITE_LEVELS] = {1, 2, 4, 8, 16};
// One row per granite type, one column per mineral: the relative grain size. derive_levels uses
// only ratios to the row's largest value, and the smallest ratio fixes the number of levels.
constexpr KtFloat kMagnitudes[5][4] = {
    {1, 0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.25f, 0.25f}, {1, 0.5f, 0.25f, 0.25f}, {1, 0.25f, 0.2f, 0.2f}, {1, 0.5f, 0.125f, 0.125f}};
// How much of each mineral a type holds, laid out like kMagnitudes. Rows need not sum to 1,
// because derive_levels normalises the weights of each level.
constexpr KtFloat kAmounts[5][4] = {
    {2, 0.4f, 0.75f, 0.75f}, {1.5f, 1, 1, 1}, {2, 1, 0.5f, 0.5f}, {0.5f, 0.5f, 0.6f, 0.6f}, {0.5f, 0.3f, 1, 1}};
constexpr KtFloat kDefaultColours[4][3] = {
    {0.78f, 0.76f, 0.71f}, {0.38f, 0.31f, 0.29f}, {0.06f, 0.07f, 0.07f}, {0.67f, 0.62f, 0.54f}};
constexpr KtInt32 kDefaultSeed = 29;
constexpr KtFloat kTiny = 0.000001f;
// Stands for "no border here": larger than a real border distance, it drops out of every minimum
// and lies beyond the blend widths.
constexpr KtFloat kFar = 1e20f;
constexpr KtStatus kRefused = KI_STATUS_BAD_ARGUMENT;

using G = KvSiGranite;

KtFloat dot(const KtFloat *a, const KtFloat *b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Sets the arguments and also the octave counts, crack width and fragment curve settings, which
// have no argument id and get their values only here. The derived fields stay zero until reset
// fills them, so a record is not ready to sample after this alone.
void defaults(G *g) noexcept {
  std::memset(g, 0, sizeof *g);
  g->scale = 1.0f, g->noise_scale = 1.0f, g->fragment_size = 0.8f;
  g->type = 0, g->seed = kDefaultSeed;
  std::memcpy(g->colours, kDefaultColours, sizeof g->colours);
  g->softness = 0.5f, g->detail = 1.0f, g->curve_octaves = 1;
  g->fragment_amplitude = 0.25f, g->fragment_frequency = 2.5f, g->fragment_octaves = 1;
  g->variation = 0.2f, g->cracks = 0.08f, g->crack_width = 0.07f, g->colour_noise = 0.15f;
  g->noise_octaves = 2;
}

// The levels, mineral weights, stop probabilities and level means of the type.
void derive_levels(G *g) noexcept {
  // The type is used as a row index unchecked; set_arg keeps it within 0..4.
  const KtFloat *M = kMagnitudes[g->type], *A = kAmounts[g->type];
  double lo = 1, hi = 0;
  for (int m = 0; m < 4; ++m) lo = std::min<double>(lo, M[m]), hi = std::max<double>(hi, M[m]);
  // One level per halving from the largest grain to the smallest, plus the first. Type 0 spans 1
  // to 0.5 and gets 2 levels; type 3 spans 1 to 0.2, log2(5) is about 2.32, which rounds up to 3
  // and gives 4 levels.
  const KtInt32 N = std::clamp(KtInt32(std::ceil(std::log(hi / lo) / std::log(2.0))) + 1, 1, KV_SI_GRANITE_LEVELS);
  g->levels = N;
  std::memset(g->weights, 0, sizeof g->weights);
  const KtFloat *S = kv_si_granite_scale;
  for (int m = 0; m < 4; ++m) {
    // The mineral's ideal level as a real number: 0 for the largest grains, 1 for half that size,
    // and so on. Its floor and ceiling are the two lattice levels around it.
    const double x = std::log(hi / M[m]) / std::log(2.0);
    const KtInt32 a = std::clamp(KtInt32(std::floor(x)), 0, N - 1), b = std::clamp(KtInt32(std::ceil(x)), 0, N - 1);
    if (a != b) {
      const double gm = M[m] / hi;
      // A size between two levels is shared so that both the amount and the amount-weighted mean
      // size are kept. Type 3, size 0.2, amount 0.6: level 2 (0.25) gets 0.36 and level 3 (0.125)
      // gets 0.24; they sum to 0.6, and 0.36 * 0.25 + 0.24 * 0.125 = 0.12 = 0.2 * 0.6.
      g->weights[a][m] = KtFloat((gm - S[b]) * A[m] / (S[a] - S[b]));
      g->weights[b][m] = KtFloat((S[a] - gm) * A[m] / (S[a] - S[b]));
    } else {
      double s = 0;
      // A size that falls exactly on a level would give grains of one size, so a tenth goes to the
      // coarser level and a tenth to the finer one where they exist. The finest level receives no
      // such share from the level above it. `s` records what was given away, so the total stays
      // A[m].
      if (a >= 1 && N >= 2) g->weights[a - 1][m] = KtFloat(0.1 * A[m]), s = 0.1;
      if (a < N - 2) g->weights[a + 1][m] = KtFloat(0.1 * A[m]), s += 0.1;
      g->weights[a][m] = KtFloat((1 - s) * A[m]);
    }
  }
  // The total amount settled at each level, taken before the weights are normalised, since the
  // stop probabilities need the raw totals.
  double R[KV_SI_GRANITE_LEVELS] = {};
  for (int k = 0; k < N; ++k)
    for (int m = 0; m < 4; ++m) R[k] += g->weights[k][m];
  for (int k = 0; k < N; ++k) {
    double rest = 0;
    for (int r = k; r < N; ++r) rest += R[r];
    // The chance of stopping at level k, given that no coarser level stopped, is its share of what
    // remains. Type 0 has totals 2.19 and 1.71, so level 0 stops with 2.19 / 3.9, about 0.56. The
    // last level gets exactly 1, which ends every descent.
    g->stop[k] = k == N - 1 ? 1.0f : rest > 0 ? KtFloat(R[k] / rest) : 1.0f;
    // From here each level's weights sum to 1 up to rounding, as the running sum in grain_colour
    // expects. An empty level keeps its zeros and avoids a division by zero.
    if (R[k] > 0)
      for (int m = 0; m < 4; ++m) g->weights[k][m] = KtFloat(g->weights[k][m] / R[k]);
  }
  // Runs from the finest level up because each mean uses the finer ones already computed: level k
  // averages its own mineral mix with the means of all finer levels, in equal parts. Entries from
  // N upward are not rewritten.
  for (int k = N - 1; k >= 0; --k) {
    for (int ch = 0; ch < 3; ++ch) {
      double v = 0;
      for (int m = 0; m < 4; ++m) v += g->weights[k][m] * g->colours[m][ch];
      for (int r = k + 1; r < N; ++r) v += g->means[r][ch];
      g->means[k][ch] = KtFloat(v / (N - k));
    }
  }
}

// ---- the eight methods ----

KtStatus kv_si_granite_reset(void *instance) noexcept {
  // Rebuilds everything derived from the arguments. The generator is obtained before the record is
  // touched, so running out of memory leaves the old tables intact.
  G *g = static_cast<G *>(instance);
  KtRandomGenerator random = KiRandomGeneratorCreate();
  if (!random) return KI_STATUS_NO_MEMORY;
  KiRandomGeneratorInitialise(g->seed, random);
  for (int i = 0; i < KV_SI_GRANITE_TABLE; ++i) {
    // The draws alternate between t1 and t2, and that order is part of the pattern: filling one
    // table and then the other would change the look of every seed. Each draw is mapped from 0..1
    // to -1..1.
    g->t1[i] = (KiRandomGeneratorFloat(random) - 0.5f) * 2.0f;
    g->t2[i] = (KiRandomGeneratorFloat(random) - 0.5f) * 2.0f;
  }
  KiRandomGeneratorDestroy(random);
  // The count is the number of draws made above, two for each of 258 entries, 516 in all; it must
  // follow any change to that loop.
  KvRandomInitialiseAndSkip(g->seed, 2 * KV_SI_GRANITE_TABLE);
  g->inverse_scale = g->scale < kTiny ? 1000000.0f : 1.0f / g->scale;
  g->c = std::clamp(g->fragment_size, 0.001f, 1.0f);
  g->inverse_c = 1.0f / g->c;
  g->noise_scale_in_effect = std::max(g->noise_scale, kTiny);
  // The footprint sizes between which the area sampler fades fragments out, proportional to the
  // fragment size: 0.48 to 5.44 for the default 0.8.
  g->fragment_fade_min = 0.6f * g->c, g->fragment_fade_max = 6.8f * g->c;
  derive_levels(g);
  return KI_STATUS_OK;
}

void *kv_si_granite_create() noexcept {
  auto *g = static_cast<G *>(KiAllocate(sizeof(G)));
  if (!g) return nullptr;
  defaults(g);
  // The caller gets either a record that can be sampled at once or null; a failed reset frees the
  // record here.
  if (kv_si_granite_reset(g) != 0) {
    KiDeallocate(g);
    return nullptr;
  }
  return g;
}

KtStatus kv_si_granite_destroy(void *g) noexcept {
  KiDeallocate(g);
  return KI_STATUS_OK;
}

// The record holds its tables and derived values inline and has no pointers, so a byte copy is
// independent of its source and needs no reset.
void *kv_si_granite_copy(const void *source) noexcept { return kv_si_pattern_byte_copy(source, sizeof(G)); }

// Float arguments: refused outside [lo, hi]; NaN passes the bounds.
KtStatus set_float(KtFloat &field, const KtData *v, KtFloat lo, KtFloat hi) noexcept {
  if (v->type != KI_TYPE_FLOAT || v->value.f32 < lo || v->value.f32 > hi) return kRefused;
  field = v->value.f32;
  return KI_STATUS_OK;
}

// Just below the largest finite float, so an argument without a real limit still refuses infinity.
constexpr KtFloat kNoBound = 3.4e38f;

KtStatus kv_si_granite_set_arg(void *instance, KtInt32 id, const KtData *v) noexcept {
  G *g = static_cast<G *>(instance);
  switch (id) {
    case KI_GRANITE_ARG_TYPE:
      // Five types exist, matching the five rows of kMagnitudes and kAmounts; a larger value would
      // index past them in derive_levels.
      if (v->type != KI_TYPE_ENUM || v->value.n32 > 4) return kRefused;
      g->type = v->value.i32;
      return KI_STATUS_OK;
    case KI_GRANITE_ARG_SCALE: {
      const KtStatus s = set_float(g->scale, v, 0.0f, kNoBound);
      // Zero is accepted but stored as 0.000001, which is also what get_arg then reports. A
      // refused value leaves the field as it was.
      if (s == 0 && g->scale < kTiny) g->scale = kTiny;
      return s;
    }
    case KI_GRANITE_ARG_MINERAL_1:
    case KI_GRANITE_ARG_MINERAL_1 + 1:
    case KI_GRANITE_ARG_MINERAL_1 + 2:
    case KI_GRANITE_ARG_MINERAL_1 + 3:
      if (v->type != KI_TYPE_COLOUR) return kRefused;
      // The four mineral ids are consecutive, so their difference from the first is the row. Grain
      // colours read this row directly, but the level means follow only at the next reset.
      std::memcpy(g->colours[id - KI_GRANITE_ARG_MINERAL_1], v->value.f, 3 * sizeof(KtFloat));
      return KI_STATUS_OK;
    case KI_GRANITE_ARG_FRAGMENT_SOFTNESS: return set_float(g->softness, v, -kNoBound, 2.0f);
    case KI_GRANITE_ARG_FRAGMENT_DETAIL: return set_float(g->detail, v, 0.0f, kNoBound);
    case KI_GRANITE_ARG_FRAGMENT_SIZE: return set_float(g->fragment_size, v, 0.001f, 1.0f);
    case KI_GRANITE_ARG_COLOUR_VARIATION: return set_float(g->variation, v, 0.0f, 1.0f);
    case KI_GRANITE_ARG_CRACKS: return set_float(g->cracks, v, 0.0f, 1.0f);
    case KI_GRANITE_ARG_COLOUR_NOISE: return set_float(g->colour_noise, v, 0.0f, 1.0f);
    case KI_GRANITE_ARG_COLOUR_NOISE_SCALE: return set_float(g->noise_scale, v, kTiny, kNoBound);
    case KI_GRANITE_ARG_SEED:
      if (v->type != KI_TYPE_INT32 || v->value.i32 < 0) return kRefused;
      g->seed = v->value.i32;
      return KI_STATUS_OK;
  }
  return kRefused;
}

// Reports the stored arguments, not the values in effect, so a change is visible here before any
// reset. An unknown id is refused and leaves `out` untouched.
KtStatus kv_si_granite_get_arg(const void *instance, KtInt32 id, KtData *out) noexcept {
  const G *g = static_cast<const G *>(instance);
  const auto f = [out](KtFloat v) {
    out->type = KI_TYPE_FLOAT;
    out->value.f32 = v;
    return KI_STATUS_OK;
  };
  switch (id) {
    case KI_GRANITE_ARG_TYPE:
      out->type = KI_TYPE_ENUM;
      out->value.i32 = g->type;
      return KI_STATUS_OK;
    case KI_GRANITE_ARG_SCALE: return f(g->scale);
    case KI_GRANITE_ARG_MINERAL_1:
    case KI_GRANITE_ARG_MINERAL_1 + 1:
    case KI_GRANITE_ARG_MINERAL_1 + 2:
    case KI_GRANITE_ARG_MINERAL_1 + 3:
      out->type = KI_TYPE_COLOUR;
      std::memcpy(out->value.f, g->colours[id - KI_GRANITE_ARG_MINERAL_1], 3 * sizeof(KtFloat));
      return KI_STATUS_OK;
    case KI_GRANITE_ARG_FRAGMENT_SOFTNESS: return f(g->softness);
    case KI_GRANITE_ARG_FRAGMENT_DETAIL: return f(g->detail);
    case KI_GRANITE_ARG_FRAGMENT_SIZE: return f(g->fragment_size);
    case KI_GRANITE_ARG_COLOUR_VARIATION: return f(g->variation);
    case KI_GRANITE_ARG_CRACKS: return f(g->cracks);
    case KI_GRANITE_ARG_COLOUR_NOISE: return f(g->colour_noise);
    case KI_GRANITE_ARG_COLOUR_NOISE_SCALE: return f(g->noise_scale);
    case KI_GRANITE_ARG_SEED:
      out->type = KI_TYPE_INT32;
      out->value.i32 = g->seed;
      return KI_STATUS_OK;
  }
  return kRefused;
}

KtStatus kv_si_granite_sample_point(const void *instance, KtFloat *colour, const KtPatternSampleContext *c) noexcept {
  KtFloat n[3];
  kv_si_granite_normal(n);
  return kv_si_granite_point_sample(static_cast<const G *>(instance), c->point, n, colour);
}

}  // namespace

// Cell size per level, halving each time. Being powers of two, these and their reciprocals scale
// coordinates without rounding, barring overflow and underflow.
const KtFloat kv_si_granite_scale[KV_SI_GRANITE_LEVELS] = {1, 0.5f, 0.25f, 0.125f, 0.0625f};

// Filled by position, so the order must match the fields of KvSiPatternMethods; note that get_arg
// stands before set_arg.
const KvSiPatternMethods kv_si_granite_methods = {
    kv_si_granite_create, kv_si_granite_destroy, kv_si_granite_copy, kv_si_granite_reset, kv_si_granite_get_arg, kv_si_granite_set_arg,
    kv_si_granite_sample_point, kv_si_granite_sample_area,
};

// Chains three lookups, so the order of the axes matters and swapped indices generally give
// another entry. The masks make negative indices valid and repeat the lattice every 256 cells
// along each axis. The result is 0..255; callers may read up to two entries further, 257 at most,
// which is why the tables hold 258.
KtNat32 kv_si_granite_hash(KtInt32 i, KtInt32 j, KtInt32 k) noexcept {
  const KtNat32 a = KtNat32(kPerm[KtNat32(k) & 255]);
  const KtNat32 b = KtNat32(kPerm[(KtNat32(j) + a) & 255]);
  return KtNat32(kPerm[(KtNat32(i) + b) & 255]);
}

// Examines the 27 cells around q and keeps the n with the smallest squared distances, in no
// particular order; `nearest` marks the closest. As n is held to 1..4, the list always fills, so
// `count` equals n and near() is valid even for a NaN point.
void kv_si_granite_space_div(const G *g, const KtFloat *q, KtInt32 n, KvSiGraniteCells *out) noexcept {
  n = std::clamp(n, 1, KV_SI_GRANITE_CELLS);
  const KtInt32 fi = kv_si::floor_i32(q[0]), fj = kv_si::floor_i32(q[1]), fk = kv_si::floor_i32(q[2]);
  KtFloat d2[KV_SI_GRANITE_CELLS];
  KtInt32 count = 0, farthest = 0;
  for (KtInt32 di = -1; di <= 1; ++di)
    for (KtInt32 dj = -1; dj <= 1; ++dj)
      for (KtInt32 dk = -1; dk <= 1; ++dk) {
        // Indices wrap as unsigned: only their low bits reach the tables.
        const KtInt32 i = KtInt32(KtNat32(fi) + KtNat32(di)), j = KtInt32(KtNat32(fj) + KtNat32(dj)),
                      k = KtInt32(KtNat32(fk) + KtNat32(dk));
        const KtNat32 h = kv_si_granite_hash(i, j, k);
        // A feature point lies within 0.45 of its lattice point on each axis, so points of
        // neighbouring cells stay at least 0.1 apart along the axis in which they differ.
        const KtFloat f[3] = {KtFloat(i) + 0.45f * g->t1[h], KtFloat(j) + 0.45f * g->t1[h + 1],
                              KtFloat(k) + 0.45f * g->t1[h + 2]};
        const KtFloat o[3] = {q[0] - f[0], q[1] - f[1], q[2] - f[2]};
        const KtFloat d = dot(o, o);
        KtInt32 at;
        if (count < n) {
          at = count++;
        } else {
          // Written as a negated comparison so that a NaN distance is skipped too. An equal
          // distance does not replace a kept cell, which makes the result depend on the loop
          // order.
          if (!(d < d2[farthest])) continue;
          at = farthest;
        }
        KvSiGraniteCell &c = out->cells[at];
        std::memcpy(c.feature, f, sizeof f);
        std::memcpy(c.offset, o, sizeof o);
        c.stop = 0, c.i = i, c.j = j, c.k = k;
        d2[at] = d;
        // `farthest` means something only once the list is full, so it is first computed on the
        // insertion that fills it and again after each replacement.
        if (count == n) {  // the farthest again: the first of equal ones
          farthest = 0;
          for (KtInt32 r = 1; r < n; ++r)
            if (d2[r] > d2[farthest]) farthest = r;
        }
      }
  out->count = count;
  out->nearest = 0;
  for (KtInt32 r = 0; r < count; ++r) {
    // Squared distances were enough for choosing, so the root is taken only for the cells kept.
    out->cells[r].distance = std::sqrt(d2[r]);
    if (out->cells[r].distance < out->cells[out->nearest].distance) out->nearest = r;
  }
}

// Searches in lattice units of the level, then brings features, offsets and distances back to the
// units of p, so that cells of different levels can be compared.
void kv_si_granite_space_div_level(const G *g, const KtFloat *p, KtInt32 level, KtInt32 n,
                                   KvSiGraniteCells *out) noexcept {
  const KtFloat q[3] = {p[0] * kInverseScale[level], p[1] * kInverseScale[level], p[2] * kInverseScale[level]};
  kv_si_granite_space_div(g, q, n, out);
  const KtFloat s = kv_si_granite_scale[level];
  for (KtInt32 r = 0; r < out->count; ++r) {
    KvSiGraniteCell &c = out->cells[r];
    // |t2| lies in 0..1 and acts as the cell's fixed draw against the level's probability; at the
    // last level the threshold is 1, so every cell stops. The hash does not include the level, so
    // equal indices at two levels share a draw.
    c.stop = std::fabs(g->t2[kv_si_granite_hash(c.i, c.j, c.k)]) <= g->stop[level];
    for (int a = 0; a < 3; ++a) c.feature[a] *= s, c.offset[a] *= s;
    c.distance *= s;
  }
}

// Picks the mineral by walking the cumulative weights until they reach the cell's draw x. At level
// 0 of type 0 the weights are about 0.913, 0.018, 0.034 and 0.034: x = 0.92 passes the first sum
// and stops at 0.931, the second mineral. The m < 3 bound covers sums that round to just below 1.
void kv_si_granite_grain_colour(const G *g, const KvSiGraniteCell &cell, KtInt32 level, KtFloat *colour) noexcept {
  const KtNat32 h = kv_si_granite_hash(cell.i, cell.j, cell.k);
  const KtFloat x = std::fabs(g->t1[h]);
  int m = 0;
  KtFloat sum = g->weights[level][0];
  while (m < 3 && !(sum >= x)) sum += g->weights[level][++m];
  std::memcpy(colour, g->colours[m], 3 * sizeof(KtFloat));
  // The exact complement of the samplers' test for fragments, so a grain takes its variation
  // either here or from its fragments, not from both. With c = 0.8, level 0 (size 1) breaks up and
  // level 1 (size 0.5) varies here.
  if (g->c >= kv_si_granite_scale[level])
    for (int ch = 0; ch < 3; ++ch) colour[ch] = std::clamp(colour[ch] + g->t2[h] * g->variation, 0.0f, 1.0f);
}

// Displaces p in place. Each octave takes two noise readings at fixed offsets from each other for
// x and y, and z gets their mean; the frequency doubles and the weight halves. All readings come
// from the original p, since the sum is applied only after the loop.
void kv_si_granite_fractal_curve(KtFloat *p, KtInt32 octaves, KtFloat amplitude, KtFloat frequency) noexcept {
  KtFloat q[3] = {p[0] * frequency, p[1] * frequency, p[2] * frequency}, w = 1, e[3] = {0, 0, 0};
  for (KtInt32 o = 0; o < octaves; ++o) {
    const KtFloat shifted[3] = {q[0], q[1] + 3.1415927f, q[2] + 6.2831855f};
    const KtFloat d1 = (0.5f - KiNoise3(q)) * w, d2 = (0.5f - KiNoise3(shifted)) * w;
    e[0] += d1, e[1] += d2, e[2] += (d1 + d2) * 0.5f;
    for (KtFloat &c : q) c *= 2;
    w /= 2;
  }
  for (int a = 0; a < 3; ++a) p[a] += amplitude * e[a];
}

KtFloat kv_si_granite_fractal_noise(const KtFloat *p, KtInt32 octaves, KtFloat amplitude, KtFloat frequency) noexcept {
  KtFloat sum = 0, f = frequency, w = 1;
  for (KtInt32 o = 0; o < octaves; ++o) {
    const KtFloat q[3] = {p[0] * f, p[1] * f, p[2] * f};
    sum += (0.5f - KiNoise3(q)) * w;
    f *= 2, w *= 0.5f;
  }
  return amplitude * sum;
}

// The distance from the sample to the plane bisecting P's and Q's feature
// points, along the surface; 1e20 where the surface runs parallel to it
// (or the two features coincide).
KtFloat kv_si_granite_distance_to_border(const KvSiGraniteCell &p, const KvSiGraniteCell &q, const KtFloat *n,
                                         bool guarded) noexcept {
  // u points from q's feature to p's. Half the gap plus the offset along u is the straight
  // distance to the bisecting plane: features 1 apart and a sample 0.2 from p towards q give 0.5 -
  // 0.2 = 0.3.
  KtFloat u[3] = {p.feature[0] - q.feature[0], p.feature[1] - q.feature[1], p.feature[2] - q.feature[2]};
  const KtFloat L = std::sqrt(dot(u, u));
  if (!(L > 0.0f)) return kFar;
  for (KtFloat &c : u) c /= L;
  const KtFloat c = dot(u, n);
  // Also catches a NaN cosine, and keeps the root below from a negative argument. The normal must
  // have unit length for c to be a cosine.
  if (!(c < 1.0f && c > -1.0f)) return kFar;
  // The sine of the angle between the normal and u turns the straight distance into one along the
  // surface: the more u leans towards the normal, the longer the way to the border.
  const KtFloat s = std::sqrt(1.0f - c * c);
  if (s < kTiny) return kFar;
  const KtFloat delta = p.distance;
  // delta * r is 1 up to rounding, except when the sample practically sits on p's feature point.
  // There the offset is practically zero as well, so the term vanishes and about half the gap
  // remains.
  const KtFloat r = guarded && std::fabs(delta) < kTiny ? 1000000.0f : delta != 0.0f ? 1.0f / delta : 0.0f;
  return (0.5f * L + dot(u, p.offset) * delta * r) / s;
}

// Fragments are cells of the same lattice at size c. Yields v, the brightness of the nearest
// fragment blended with its neighbours near their borders, and k, the crack light, which is
// strongest on a border and gone at crack_width from it.
void kv_si_granite_fragments_variation(const G *g, const KtFloat *p, const KvSiGraniteCell &grain, KtInt32 n,
                                       KtFloat width, const KtFloat *normal, KtFloat *v, KtFloat *k) noexcept {
  // Adding the grain's indices moves each grain to another part of the fragment lattice, so
  // fragments do not run on from one grain into the next.
  KtFloat q[3] = {p[0] * g->inverse_c + KtFloat(grain.i), p[1] * g->inverse_c + KtFloat(grain.j),
                  p[2] * g->inverse_c + KtFloat(grain.k)};
  kv_si_granite_fractal_curve(q, g->fragment_octaves, g->fragment_amplitude, g->fragment_frequency);
  KvSiGraniteCells cells;
  kv_si_granite_space_div(g, q, n, &cells);
  const KvSiGraniteCell &F = cells.near();
  KtFloat sum = g->t1[kv_si_granite_hash(F.i, F.j, F.k)], weight = 1, m = kFar;
  for (KtInt32 r = 0; r < cells.count; ++r) {
    if (r == cells.nearest) continue;
    const KvSiGraniteCell &C = cells.cells[r];
    // Borders are measured in fragment lattice units; the factor c returns them to the units of p,
    // in which `width` and crack_width are given.
    const KtFloat d = kv_si_granite_distance_to_border(F, C, normal, true) * g->c;
    m = std::min(m, d);
    if (d <= width) {
      // On the border itself the smooth step is one half and gw is 1, equal to the nearest
      // fragment's own weight, so both sides meet at the same average; at `width` gw reaches 0 and
      // the neighbour drops out without a jump.
      const KtFloat gw = 2.0f - 2.0f * KiSmoothStep(-width, width, d);
      sum += gw * g->t1[kv_si_granite_hash(C.i, C.j, C.k)];
      weight += gw;
    }
  }
  *v = sum * g->variation / weight;
  *k = g->cracks > 0 ? KtFloat(g->cracks * (1.0 - KiSmoothStep(0.0, g->crack_width, m))) : 0.0f;
}

// Keep the two results apart: grains are looked up at the bent p1, while fragments and colour
// noise use the unbent p0.
void kv_si_granite_prepare(const G *g, const KtFloat *point, KtFloat *p0, KtFloat *p1) noexcept {
  for (int a = 0; a < 3; ++a) p0[a] = point[a] * g->inverse_scale, p1[a] = p0[a];
  kv_si_granite_fractal_curve(p1, g->curve_octaves, g->softness, g->detail);
}

void kv_si_granite_finish(KtFloat *colour, KtFloat e) noexcept {
  for (int ch = 0; ch < 3; ++ch) {
    const KtFloat v = colour[ch] + e;
    // NaN fails the comparison and so takes the 0 branch; std::min alone would not ensure that.
    colour[ch] = v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
  }
}

// The z axis serves as the normal when there are no shader globals, so a sample can be taken
// outside a shader call.
void kv_si_granite_normal(KtFloat *n) noexcept {
  n[0] = n[1] = 0, n[2] = 1;
  if (const KtShaderGlobals *sg = KiShaderGetGlobals()) std::memcpy(n, sg->N ? sg->N : sg->N_storage, 3 * sizeof(KtFloat));
}

KtStatus kv_si_granite_point_sample(const G *g, const KtFloat *p, const KtFloat *normal, KtFloat *colour) noexcept {
  KtFloat p0[3], p1[3];
  kv_si_granite_prepare(g, p, p0, p1);
  KvSiGraniteCells cells;
  KtInt32 lv = 0;
  for (;; ++lv) {
    // Each pass overwrites the cells, so after the loop they belong to level lv, the one where
    // division stopped.
    kv_si_granite_space_div_level(g, p1, lv, 3, &cells);
    if (cells.near().stop || lv >= g->levels - 1) break;
  }
  const KvSiGraniteCell &G0 = cells.near();
  kv_si_granite_grain_colour(g, G0, lv, colour);
  KtFloat e = 0;
  // p0, not p1, goes in here, with a fixed blend width of 0.02. The offset e is one number for all
  // three channels, so fragments, cracks and noise change brightness by the same amount in each
  // until clamping.
  if (kv_si_granite_scale[lv] > g->c) {
    KtFloat v, k;
    kv_si_granite_fragments_variation(g, p0, G0, 3, 0.02f, normal, &v, &k);
    e = v + k;
  }
  if (g->colour_noise > 0) e += kv_si_granite_fractal_noise(p0, g->noise_octaves, g->colour_noise, g->noise_scale_in_effect);
  kv_si_granite_finish(colour, e);
  return KI_STATUS_OK;
}
