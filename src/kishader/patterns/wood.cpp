/*
** Pattern kind 1, wood: growth rings as concentric cylinders about a
** trunk axis, bent by low-frequency noise (gnarl) and jittered by fine
** noise, coloured by a ring profile of two smooth steps between the wood
** and ring colours, with an optional grain of stretched noise streaks.
**
** Area sampling is analytic: the ring profile is integrated over the
** range of ring values the pixel's footprint covers (three or more
** periods give the mean colour), and the grain fades towards its mean as
** the footprint spans more grain features. Set stores, reset derives;
** sampling only reads the record. A reset refuses NaN as well as values
** out of range, so sampling never sees a NaN argument.
*/
#include "kishader/patterns/wood.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/patterns/pattern_private.h"
#include "ki/memory.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

namespace {

constexpr KtStatus kRefused = KI_STATUS_PATTERN_REFUSED;
// Smallest ring spacing kept and smallest grain scale accepted. The two setters treat the bound
// itself differently: ring spacing reports it as refused, grain scale takes it.
constexpr KtFloat kMinSpacing = 0.000001f;

using W = KvSiWood;

KtFloat dot(const KtFloat *a, const KtFloat *b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Every weight lies in [0, 1]; a NaN one (a NaN or infinite point) counts as 0.
void blend(KtFloat *c, const KtFloat *from, const KtFloat *to, KtFloat t) noexcept {
  t = t >= 0.0f ? std::min(t, 1.0f) : 0.0f;
  // c may be the same array as from, since each component is read before it is written. The
  // samplers rely on this to blend the grain over a ring colour in place.
  for (int i = 0; i < 3; ++i) c[i] = from[i] + (to[i] - from[i]) * t;
}
// Folds a ring value into one period: 2.25 gives 0.25 and -0.25 gives 0.75. A negative whole value
// gives 1 rather than 0, so the range is closed at both ends.
KtFloat phase(KtFloat v) noexcept {
  KtFloat x = std::fmod(v, 1.0f);
  return v < 0.0f ? x + 1.0f : x;
}

// Weight of the ring colour at x within one period: 0 up to rise_start, 1 between rise_end and
// fall_start, back to 0 at 1. With the default arguments the rise runs from 0.3 to 0.6 and the
// fall from 0.9 to 1.
KtFloat profile(const W *w, KtFloat x) noexcept {
  return KiSmoothStep(w->rise_start, w->rise_end, x) * (1.0f - KiSmoothStep(w->fall_start, 1.0, x));
}

// The grain weight at a ring point (0 without grain).
KtFloat grain(const W *w, const KvSiRing &r) noexcept {
  // Takes away 85% of the axial co-ordinate, so a point 1 along the trunk is looked up at 0.15.
  // That stretches the noise into streaks along the axis, and it needs the unit trunk_direction
  // that reset leaves.
  const KtFloat m = KtFloat(r.h * -0.85);
  KtFloat p[3];
  for (int i = 0; i < 3; ++i) p[i] = (r.q[i] + m * w->trunk_direction[i]) * w->inverse_grain_spacing;
  KtFloat g = KiNoise3(p) - 0.5f;
  // The lower half of the noise gives no grain and the upper half is doubled: 0.4 gives 0, 0.75
  // gives 0.5. An amount of 3 would then make 1.5, which the next line holds at 1.
  g = g < 0.0f ? 0.0f : 2.0f * g;
  return std::min(1.0f, g * w->grain_amount);
}

void defaults(W *w) noexcept {
  // The zeros matter beyond the padding: the trunk centre and texture space have no other default,
  // and wrapped wood's samplers take zero plank counts to mean that its reset has not succeeded
  // yet.
  std::memset(w, 0, sizeof *w);
  w->spacing = 0.01f;
  kv_si_pattern_set3(w->trunk_direction, 1, 0, 0);
  kv_si_pattern_set3(w->wood_colour, 1.0f, 0.96f, 0.8f);
  kv_si_pattern_set3(w->ring_colour, 0.98f, 0.85f, 0.53f);
  w->ring_width = 0.5f, w->rise = 0.3f, w->fall = 0.1f, w->gnarl = 0.2f;
  w->grain_amount = 0.0f, w->ring_jitter = 0.3f;
  kv_si_pattern_set3(w->grain_colour, 0.15f, 0.05f, 0.05f);
  w->grain_scale = 0.4f;
  kv_si_pattern_set3(w->groove_colour, 0.05f, 0.05f, 0.0f);
  w->plank_variation = 0.1f;
}

// A float argument: refused below the bound (NaN passes, as stated).
KtStatus set_at_least(KtFloat &field, const KtData *v, KtFloat bound) noexcept {
  // The bound itself is accepted, and a refusal leaves the field as it was.
  if (v->type != KI_TYPE_FLOAT || v->value.f32 < bound) return kRefused;
  field = v->value.f32;
  return KI_STATUS_OK;
}

}  // namespace

// ---- the eight methods: the first six shared with wrapped wood ----

void *kv_si_wood_create() noexcept {
  auto *w = static_cast<W *>(KiAllocate(sizeof(W)));
  if (!w) return nullptr;
  defaults(w);
  // This is plain wood's reset even when wrapped wood creates the record. Wrapped wood's own reset
  // refuses a record with no texture space, and a new record has none, so creation through it
  // would fail.
  if (kv_si_wood_methods.reset(w) != 0) {
    KiDeallocate(w);
    return nullptr;
  }
  return w;
}

KtStatus kv_si_wood_destroy(void *w) noexcept {
  // Frees the record alone. The texture space it points to is not owned and may be shared with
  // copies.
  KiDeallocate(w);
  return KI_STATUS_OK;
}

void *kv_si_wood_copy(const void *source) noexcept { return kv_si_pattern_byte_copy(source, sizeof(W)); }

KtStatus kv_si_wood_reset(void *instance) noexcept {
  W *w = static_cast<W *>(instance);
  // Squares are summed in double because a float component such as 1e30 would overflow when
  // squared in float.
  const double len = std::sqrt(double(w->trunk_direction[0]) * w->trunk_direction[0] +
                               double(w->trunk_direction[1]) * w->trunk_direction[1] +
                               double(w->trunk_direction[2]) * w->trunk_direction[2]);
  // Written so that NaN fails every check.
  if (!(w->spacing > 0) || !(w->ring_width >= 0 && w->ring_width <= 1) || !(w->rise >= 0) || !(w->fall >= 0) ||
      !(w->gnarl >= 0) || !(w->grain_amount >= 0) || !(w->ring_jitter >= 0) || !(w->grain_scale > 0) ||
      !(len >= 0.001))
    return kRefused;
  // Capped at 10000, so spacings under 0.0001 all draw rings 0.0001 apart. The grain spacing below
  // still uses the spacing as set.
  w->inverse_spacing = std::fabs(w->spacing) < 0.0001f ? 10000.0f : 1.0f / w->spacing;
  // From here on reset also rewrites arguments (gnarl, trunk direction, rise and fall), so get_arg
  // answers the adjusted values and a later reset starts from them. An infinite gnarl passes the
  // checks above and becomes finite here.
  w->gnarl = std::min(w->gnarl, 10000.0f);
  w->grain_spacing = w->spacing * w->grain_scale;
  w->inverse_grain_spacing = std::fabs(w->grain_spacing) < 0.000001f ? 1000000.0f : 1.0f / w->grain_spacing;
  const double inv = 1.0 / len;
  // The ring distance subtracts the squared axial co-ordinate from the squared length, which is
  // right only for a unit axis.
  for (KtFloat &c : w->trunk_direction) c = KtFloat(c * inv);
  // t is the area under the two ramps, half their summed width. A profile whose area equals
  // ring_width has a plateau of ring_width - t and takes up ring_width + t of the period; the next
  // two tests keep the first from going negative and the second within 1.
  KtFloat t = (w->rise + w->fall) * 0.5f;
  // Too wide for one period: width 0.8 with ramps of 0.3 and 0.3 needs 1.1, so both ramps and t
  // become 0.1 and the profile starts at 0.1.
  if (w->ring_width + t > 1.0f) w->rise = w->fall = t = (1.0f - w->ring_width) * 0.5f;
  if (t > w->ring_width) {
    // Shrinks both ramps in proportion until t is half the ring width. Width 0.1 with ramps 0.3
    // and 0.1 has t = 0.2, so k = 0.25 and the ramps become 0.075 and 0.025. t exceeds a width of
    // at least 0 here, so the division is sound.
    const double k = 0.5 * w->ring_width / t;
    w->rise = KtFloat(w->rise * k), w->fall = KtFloat(w->fall * k);
  }
  // Places the rise so that the fall ends exactly at 1 and the area under the profile is
  // ring_width. The averaging code depends on that equality for whole periods.
  w->rise_start = KtFloat(1.0 - (double(w->rise) + w->fall) * 0.5 - w->ring_width);
  w->rise_end = w->rise_start + w->rise;
  w->fall_start = 1.0f - w->fall;
  w->rise_span = w->rise_end - w->rise_start;
  w->fall_span = 1.0f - w->fall_start;
  w->shorter_span = std::min(w->rise_span, w->fall_span);
  blend(w->mean_colour, w->wood_colour, w->ring_colour, w->ring_width);
  const double h = w->grain_amount;
  // Estimated mean grain weight, which wide footprints fade to. The pieces meet at 0.2 for an
  // amount of 1 and at 0.4 for 5, so the weight does not jump as the amount grows.
  w->mean_grain = KtFloat(h < 1 ? 0.2 * h : h < 5 ? 0.05 * h + 0.15 : 0.4);
  return KI_STATUS_OK;
}

KtStatus kv_si_wood_set_arg(void *instance, KtInt32 id, const KtData *v) noexcept {
  W *w = static_cast<W *>(instance);
  switch (id) {
    case KI_WOOD_ARG_RING_SPACING:
      if (v->type != KI_TYPE_FLOAT) return kRefused;
      // A NaN fails this comparison, is stored below and is left for reset to refuse.
      if (v->value.f32 <= kMinSpacing) {  // kept usable, but reported
        w->spacing = kMinSpacing;
        return kRefused;
      }
      w->spacing = v->value.f32;
      return KI_STATUS_OK;
    case KI_WOOD_ARG_TRUNK_CENTRE: return kv_si_pattern_set3_of(w->trunk_centre, v, KI_TYPE_POINT);
    case KI_WOOD_ARG_TRUNK_DIRECTION: {
      if (v->type != KI_TYPE_VECTOR) return kRefused;
      const KtFloat *d = v->value.f;
      // The same limit as in reset, applied early so that a bad direction does not replace a good
      // one. The vector is stored unnormalised until reset.
      if (std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]) < 0.001) return kRefused;
      return kv_si_pattern_set3_of(w->trunk_direction, v, KI_TYPE_VECTOR);
    }
    case KI_WOOD_ARG_WOOD_COLOUR: return kv_si_pattern_set3_of(w->wood_colour, v, KI_TYPE_COLOUR);
    case KI_WOOD_ARG_RING_COLOUR: return kv_si_pattern_set3_of(w->ring_colour, v, KI_TYPE_COLOUR);
    case KI_WOOD_ARG_RING_WIDTH: return set_at_least(w->ring_width, v, 0.0f);
    case KI_WOOD_ARG_RISE_WIDTH: return set_at_least(w->rise, v, 0.0f);
    case KI_WOOD_ARG_FALL_WIDTH: return set_at_least(w->fall, v, 0.0f);
    case KI_WOOD_ARG_GNARL: return set_at_least(w->gnarl, v, 0.0f);
    case KI_WOOD_ARG_GRAIN_AMOUNT: return set_at_least(w->grain_amount, v, 0.0f);
    case KI_WOOD_ARG_RING_JITTER: return set_at_least(w->ring_jitter, v, 0.0f);
    case KI_WOOD_ARG_GRAIN_COLOUR: return kv_si_pattern_set3_of(w->grain_colour, v, KI_TYPE_COLOUR);
    case KI_WOOD_ARG_GRAIN_SCALE: return set_at_least(w->grain_scale, v, kMinSpacing);
    case KI_WOOD_ARG_GROOVE_COLOUR: return kv_si_pattern_set3_of(w->groove_colour, v, KI_TYPE_COLOUR);
    case KI_WOOD_ARG_TEXTURE_SPACE:
      if (v->type != KI_TYPE_GENERIC_PTR) return kRefused;
      // Stored without a look at what it points to; wrapped wood's reset and samplers check the
      // space when they use it.
      w->texture_space = v->value.ptr;
      return KI_STATUS_OK;
    case KI_WOOD_ARG_PLANK_VARIATION:
      // A NaN passes both comparisons. Plain wood's reset does not look at this field, but wrapped
      // wood's reset refuses it.
      if (v->type != KI_TYPE_FLOAT || v->value.f32 < 0.0f || v->value.f32 > 1.0f) return kRefused;
      w->plank_variation = v->value.f32;
      return KI_STATUS_OK;
  }
  return kRefused;
}

KtStatus kv_si_wood_get_arg(const void *instance, KtInt32 id, KtData *out) noexcept {
  const W *w = static_cast<const W *>(instance);
  switch (id) {
    case KI_WOOD_ARG_RING_SPACING: kv_si_pattern_answer_float(out, w->spacing); return KI_STATUS_OK;
    case KI_WOOD_ARG_TRUNK_CENTRE: kv_si_pattern_answer3(out, KI_TYPE_POINT, w->trunk_centre); return KI_STATUS_OK;
    case KI_WOOD_ARG_TRUNK_DIRECTION: kv_si_pattern_answer3(out, KI_TYPE_VECTOR, w->trunk_direction); return KI_STATUS_OK;
    case KI_WOOD_ARG_WOOD_COLOUR: kv_si_pattern_answer3(out, KI_TYPE_COLOUR, w->wood_colour); return KI_STATUS_OK;
    case KI_WOOD_ARG_RING_COLOUR: kv_si_pattern_answer3(out, KI_TYPE_COLOUR, w->ring_colour); return KI_STATUS_OK;
    case KI_WOOD_ARG_RING_WIDTH: kv_si_pattern_answer_float(out, w->ring_width); return KI_STATUS_OK;
    case KI_WOOD_ARG_RISE_WIDTH:
    // Ids 95 and 96 read the same fields as the rise and fall widths, but set_arg has no case for
    // them, so they cannot be set.
    case 95: kv_si_pattern_answer_float(out, w->rise); return KI_STATUS_OK;
    case KI_WOOD_ARG_FALL_WIDTH:
    case 96: kv_si_pattern_answer_float(out, w->fall); return KI_STATUS_OK;
    case KI_WOOD_ARG_GNARL: kv_si_pattern_answer_float(out, w->gnarl); return KI_STATUS_OK;
    case KI_WOOD_ARG_GRAIN_AMOUNT: kv_si_pattern_answer_float(out, w->grain_amount); return KI_STATUS_OK;
    case KI_WOOD_ARG_RING_JITTER: kv_si_pattern_answer_float(out, w->ring_jitter); return KI_STATUS_OK;
    case KI_WOOD_ARG_GRAIN_COLOUR: kv_si_pattern_answer3(out, KI_TYPE_COLOUR, w->grain_colour); return KI_STATUS_OK;
    case KI_WOOD_ARG_GRAIN_SCALE: kv_si_pattern_answer_float(out, w->grain_scale); return KI_STATUS_OK;
    case KI_WOOD_ARG_GROOVE_COLOUR: kv_si_pattern_answer3(out, KI_TYPE_COLOUR, w->groove_colour); return KI_STATUS_OK;
    case KI_WOOD_ARG_TEXTURE_SPACE:
      out->type = KI_TYPE_GENERIC_PTR;
      out->value.ptr = w->texture_space;
      return KI_STATUS_OK;
    case KI_WOOD_ARG_PLANK_VARIATION: kv_si_pattern_answer_float(out, w->plank_variation); return KI_STATUS_OK;
    case KI_WOOD_ARG_INVERSE_SPACING: kv_si_pattern_answer_float(out, w->inverse_spacing); return KI_STATUS_OK;
    case KI_WOOD_ARG_GRAIN_SPACING: kv_si_pattern_answer_float(out, w->grain_spacing); return KI_STATUS_OK;
    case KI_WOOD_ARG_FALL_START: kv_si_pattern_answer_float(out, w->fall_start); return KI_STATUS_OK;
    case KI_WOOD_ARG_RISE_START: kv_si_pattern_answer_float(out, w->rise_start); return KI_STATUS_OK;
    case KI_WOOD_ARG_RISE_END: kv_si_pattern_answer_float(out, w->rise_end); return KI_STATUS_OK;
    case KI_WOOD_ARG_RISE_SPAN: kv_si_pattern_answer_float(out, w->rise_span); return KI_STATUS_OK;
    case KI_WOOD_ARG_FALL_SPAN: kv_si_pattern_answer_float(out, w->fall_span); return KI_STATUS_OK;
    case KI_WOOD_ARG_SHORTER_SPAN: kv_si_pattern_answer_float(out, w->shorter_span); return KI_STATUS_OK;
    case KI_WOOD_ARG_MEAN_COLOUR: kv_si_pattern_answer3(out, KI_TYPE_COLOUR, w->mean_colour); return KI_STATUS_OK;
    case KI_WOOD_ARG_MEAN_GRAIN: kv_si_pattern_answer_float(out, w->mean_grain); return KI_STATUS_OK;
    case KI_WOOD_ARG_INVERSE_GRAIN_SPACING: kv_si_pattern_answer_float(out, w->inverse_grain_spacing); return KI_STATUS_OK;
    // Ids 91 to 94 read fields that only wrapped wood's reset fills; on a plain wood record they
    // answer 0. The counts go out as floats, so large ones are rounded.
    case 91: kv_si_pattern_answer_float(out, w->mean_plank_factor); return KI_STATUS_OK;
    case 92: kv_si_pattern_answer_float(out, KtFloat(w->across)); return KI_STATUS_OK;
    case 93: kv_si_pattern_answer_float(out, KtFloat(w->along)); return KI_STATUS_OK;
    case 94: kv_si_pattern_answer_float(out, KtFloat(w->per_layer)); return KI_STATUS_OK;
  }
  return kRefused;
}

namespace {

// Colour at one point (wood_pattern).
KtStatus kv_si_wood_sample_point(const void *instance, KtFloat *colour, const KtPatternSampleContext *c) noexcept {
  const W *w = static_cast<const W *>(instance);
  const KvSiRing r = kv_si_wood_radial_distance_extended(w, c->point);
  blend(colour, w->wood_colour, w->ring_colour, profile(w, phase(r.value)));
  if (w->grain_amount > 0.0f) blend(colour, colour, w->grain_colour, grain(w, r));
  return KI_STATUS_OK;
}

// The footprint's ring range, bounding box and first point, point by point.
struct Footprint {
  const W *w;
  KtNat32 count = 0;
  KvSiRing first{};
  KtFloat lo = 0, hi = 0, box[2][3] = {};

  void add(const KtFloat *q) noexcept {
    const KvSiRing r = kv_si_wood_radial_distance_extended(w, q);
    // The first point seeds the range and the box. Merging it into the zeroed fields instead would
    // stretch both to include 0.
    if (count++ == 0) {
      first = r, lo = hi = r.value;
      for (int k = 0; k < 3; ++k) box[0][k] = box[1][k] = q[k];
      return;
    }
    lo = std::min(lo, r.value), hi = std::max(hi, r.value);
    for (int k = 0; k < 3; ++k) box[0][k] = std::min(box[0][k], q[k]), box[1][k] = std::max(box[1][k], q[k]);
  }

  KtFloat largest_side() const noexcept {
    return std::max({box[1][0] - box[0][0], box[1][1] - box[0][1], box[1][2] - box[0][2]});
  }

  // The grain fades over E, the footprint's extent.
  void colour(KtFloat *c, KtFloat E) const noexcept {
    kv_si_wood_average_colour(w, lo, hi, c);
    if (!(w->grain_amount > 0.0f)) return;
    // Grain is taken at the first point added, not averaged over the footprint, so the order in
    // which callers add points affects the colour.
    KtFloat g = grain(w, first);
    const KtFloat span = E * w->inverse_grain_spacing;
    if (span > 7.0f) {  // r = 7 / span below 1: the grain fades to its mean
      // An extent of 14 grain spacings gives r = 0.5, halfway between the grain found and the
      // mean. At 7 r is 1, so the fade starts without a step.
      const KtFloat r = 7.0f / span;
      g = g * r + (1.0f - r) * w->mean_grain;
    }
    blend(c, c, w->grain_colour, g);
  }
};

KtStatus kv_si_wood_sample_area(const void *instance, KtFloat *colour, const KtPatternSampleContext *c) noexcept {
  Footprint f{static_cast<const W *>(instance)};
  // Without a usable footprint the colour comes from the context's point alone, and whatever f
  // gathered is dropped.
  if (!kv_si_pattern_footprint(c, [&](const KtFloat *q) { f.add(q); })) return kv_si_wood_sample_point(instance, colour, c);
  f.colour(colour, f.largest_side());
  return KI_STATUS_OK;
}

}  // namespace

const KvSiPatternMethods kv_si_wood_methods = {
    kv_si_wood_create, kv_si_wood_destroy, kv_si_wood_copy, kv_si_wood_reset, kv_si_wood_get_arg, kv_si_wood_set_arg, kv_si_wood_sample_point, kv_si_wood_sample_area,
};

// Ring value of p (radial_distance_randomised).
KvSiRing kv_si_wood_radial_distance_extended(const KvSiWood *w, const KtFloat *p) noexcept {
  KvSiRing r{};
  const KtFloat *a = w->trunk_direction;
  for (int i = 0; i < 3; ++i) r.q[i] = p[i] - w->trunk_centre[i];
  r.h = dot(r.q, a);
  // Squared distance from the axis by Pythagoras: q = (3, 4, 0) with axis x gives h = 3 and 25 - 9
  // = 16, so radius 4. Rounding can take it just below 0 near the axis, where the square root
  // would give NaN, hence the test below.
  const KtFloat rr = dot(r.q, r.q) - r.h * r.h;
  const KtFloat radius = rr > 0.0f ? std::sqrt(rr) : 0.0f;
  const KtFloat k = KtFloat(w->inverse_spacing * 0.09);
  KtFloat gp[3], jp[3];
  // Halves the axial part, so the bends are twice as long along the trunk as across it. The factor
  // 0.09 makes one noise unit span about 11 ring spacings.
  for (int i = 0; i < 3; ++i) gp[i] = k * r.q[i] - 0.5f * r.h * k * a[i];
  // The value counts ring periods, not distance. With the default gnarl of 0.2, a noise value of
  // 0.5 moves the point by 3.3 rings.
  r.value = radius * w->inverse_spacing + KiNoise3(gp) * w->gnarl * 33.0f;
  // Leaves grain_scale times the axial co-ordinate, so at 0.4 the jitter noise is stretched 2.5
  // times along the trunk.
  const KtFloat m = KtFloat(-r.h * (1.0 - w->grain_scale));
  for (int i = 0; i < 3; ++i) jp[i] = (r.q[i] + m * a[i]) * w->inverse_grain_spacing;
  // Centred, so the jitter moves rings both ways: noise 0.75 with the default 0.3 adds 0.15 of a
  // period.
  r.value += KtFloat((double(2.0f * KiNoise3(jp)) - 1.0) * w->ring_jitter);
  return r;
}

// Mean ring colour over [r0, r1] (average_wood_colour): whole periods
// give the ring width B, the partial one the profile's integral.
void kv_si_wood_average_colour(const KvSiWood *w, KtFloat r0, KtFloat r1, KtFloat *colour) noexcept {
  const KtFloat A = w->rise_start, D = w->rise_end, F = w->fall_start, B = w->ring_width;
  KtFloat L = r1 - r0;
  if (L > 0.15f) {
    // Widens longer ranges evenly about their middle to blur more: 0.65 gains 0.2 on each side and
    // becomes 1.05. Nothing is added at 0.15, so there is no jump.
    const KtFloat e = KtFloat((L - 0.15) * 0.4);
    r0 -= e, r1 += e;
    L = r1 - r0;
  }
  // Splits the range into n whole periods and a rest running from p0 to p1. When p1 < p0 the rest
  // crosses a period boundary, and its area is B less the area between p1 and p0.
  const KtFloat n = std::floor(L), p0 = phase(n + r0), p1 = phase(r1);
  const KtFloat lo = std::min(p0, p1), hi = std::max(p0, p1);
  const bool wraps = p1 < p0;
  const auto rise = [&](KtFloat x) { return KiSmoothStep(A, D, x); };
  const auto fall = [&](KtFloat x) { return 1.0f - KiSmoothStep(F, 1.0, x); };
  KtFloat weight;
  // Avoids dividing by a range near 0, and catches a NaN range as well.
  if (!(L >= 0.001f)) {
    weight = profile(w, lo);
  } else if (L >= 3.0f) {
    weight = B;
  } else {
    KtFloat J;
    // J is the profile's area over [lo, hi]. Flat parts count exactly; each ramp part counts as
    // its width times the profile at its middle. The branches go by where hi lies, then lo.
    if (hi < A) {
      J = 0.0f;
    } else if (hi < D) {
      const KtFloat m = std::max(A, lo);
      J = rise((hi + m) / 2) * (hi - m);
    } else if (hi < F) {
      if (lo < D) {
        const KtFloat m = std::max(A, lo);
        J = (hi - D) + rise((D + m) / 2) * (D - m);
      } else {
        J = hi - lo;
      }
    } else if (lo < D) {
      const KtFloat m = std::max(A, lo);
      J = (F - D) + rise((D + m) / 2) * (D - m) + (hi - F) * fall((hi + F) / 2);
    } else if (lo < F) {
      J = (F - lo) + (hi - F) * fall((hi + F) / 2);
    } else {
      J = (hi - lo) * fall((hi + lo) / 2);
    }
    // The midpoint estimate can pass the true area: with the defaults, 0.2 to 0.98 gives about
    // 0.502 against a whole period's 0.5. The cap keeps B - C from going negative.
    const KtFloat C = std::min(J, B);
    // With the defaults and a widened range of 0.8 to 2.1, n = 1, the rest wraps and C = 0.35, so
    // the weight is (0.5 + 0.15) / 1.3 = 0.5.
    weight = (n * B + (wraps ? B - C : C)) / L;
  }
  blend(colour, w->wood_colour, w->ring_colour, weight);
}

void kv_si_wood_footprint_colour(const void *instance, const KtFloat *points, KtNat32 count, KtFloat *colour) noexcept {
  kv_si_wood_footprint_colour_over(instance, points, count, -1.0f, colour);
}

void kv_si_wood_footprint_colour_over(const void *instance, const KtFloat *points, KtNat32 count, KtFloat extent,
                                      KtFloat *colour) noexcept {
  Footprint f{static_cast<const W *>(instance)};
  // A count of 0 leaves the footprint zeroed, which colours as ring value 0.
  for (KtNat32 i = 0; i < count; ++i) f.add(points + 3 * i);
  // An extent of 0 is taken as given and leaves the grain unfaded; only a negative one selects the
  // box.
  f.colour(colour, extent < 0.0f ? f.largest_side() : extent);
}

// xyz_cube_wood_pattern: the box's corners as a footprint, the lower one first.
void kv_si_wood_xyz_cube(const void *instance, const KtFloat *c, const KtFloat *e, KtFloat *colour) noexcept {
  Footprint f{static_cast<const W *>(instance)};
  KtFloat k[3];
  for (int a = 0; a < 3; ++a) k[a] = KtFloat(double(c[a]) - 0.5 * e[a]);
  // The first four rows must stay the lower face, since a flat box stops after them, and the first
  // row is the point that supplies the grain.
  const KtFloat offsets[8][3] = {{0, 0, 0},       {e[0], 0, 0},    {e[0], e[1], 0},    {0, e[1], 0},
                                 {0, e[1], e[2]}, {e[0], e[1], e[2]}, {e[0], 0, e[2]}, {0, 0, e[2]}};
  for (int n = 0; n < (e[2] > 0.0f ? 8 : 4); ++n) {
    const KtFloat q[3] = {k[0] + offsets[n][0], k[1] + offsets[n][1], k[2] + offsets[n][2]};
    f.add(q);
  }
  f.colour(colour, std::max({e[0], e[1], e[2]}));
}
