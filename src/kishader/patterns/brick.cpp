/*
** The brick-bond pattern (kind 5): courses of stretchers and headers in
** six bonds, mortar joints with soft edges, each brick coloured from a
** fixed random table and 2D noise, the layout wobbled by low-frequency
** noise. The derived values are an interface: shaders read them back
** through get-arg (57-79) for their GPU programs.
**
** The table is drawn from a generator of its own seeded with 23 (two
** threads creating patterns get equal tables); the shared generator is
** then left where drawing the table from it would have left it. Brick
** numbers wrap in 32 bits.
*/
#include "kishader/patterns/brick.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "kishader/patterns/pattern_private.h"
#include "kishader/utilities/numeric.h"

namespace {

using B = KtBrickBond;
constexpr KtStatus kRefused = KI_STATUS_BAD_ARGUMENT;
constexpr KtInt32 kSeed = 23;

// fmod(x, 1) in double precision, plus 1 for a negative x.
KtFloat frac(double x) noexcept {
  // A negative whole x gives 1, not 0: frac(-1.0) is 1 while whole(-1.0) is -2, so the two still
  // add up to x. Change them only as a pair. For -0.25 they give 0.75 and -1.
  const double f = std::fmod(x, 1.0);
  return KtFloat(x < 0.0 ? f + 1.0 : f);
}
// The integer part, less 1 for a negative x (NaN: INT32_MIN), wrapping.
uint32_t whole(double x) noexcept {
  const uint32_t n = uint32_t(kv_si::trunc_i32(x));
  return x < 0.0 ? kv_si::wrap_sub(n, 1u) : n;
}
uint32_t add(uint32_t a, uint32_t b) noexcept { return kv_si::wrap_add(a, b); }

void colour_of(const B *b, uint32_t index, bool header, KtFloat s, KtFloat t, KtFloat *colour) noexcept {
  // The wrapped number is taken as signed, and C++ keeps the sign of the dividend in a remainder,
  // so a negative one is moved up into the table: 0xFFFFFFFF is -1, which reads entry 126.
  KtInt32 i = KtInt32(index) % kKvSiBrickTable;
  if (i < 0) i += kKvSiBrickTable;
  const KtFloat p = kv_si_perturbed_index(b->random_table[i], s, t, 5.0f, 0.75f);
  const KtFloat *one = header ? b->end_1 : b->side_1, *two = header ? b->end_2 : b->side_2;
  // p weighs the first colour of the pair: 1 gives side_1 or end_1, 0 gives side_2 or end_2.
  for (int c = 0; c < 3; ++c) colour[c] = two[c] + (one[c] - two[c]) * p;
}

// Half a period across the course, for the second course of a pair.
KtFloat shift(KtFloat fs, KtFloat c, uint32_t *index, uint32_t step) noexcept {
  // With c = 0.5, fs 0.25 becomes 0.75 in the same brick and fs 0.75 becomes 0.25 in the next one,
  // step numbers on. With c = 0 the position is unchanged. Another offset would break the layout,
  // because fs + c and fs - c are one period apart only at a half.
  if (fs <= c) return fs + c;
  *index = add(*index, step);
  return fs - c;
}

// The course of the pair a point is in: y across it, and whether second.
bool second_course(KtFloat t, KtFloat *y) noexcept {
  // One unit of t is two courses, so y is stretched to run 0 to 1 over each half: t = 1.75 is the
  // middle (y = 0.5) of the second course of pair 1.
  const KtFloat ft = frac(t);
  *y = ft < 0.5f ? 2.0f * ft : 2.0f * (ft - 0.5f);
  return !(ft < 0.5f);
}

// The header course's brick: headers shifted by half a header.
KvSiBrickPlace header_course(const B *b, KtFloat s, KtFloat t, uint32_t base, KtFloat y, KtFloat *colour) noexcept {
  // s arrives in stretcher periods; the ratio turns it into header periods, so u counts headers.
  const KtFloat u = s * b->stretcher / b->header, fu = frac(u);
  uint32_t index = add(whole(u), base);
  KtFloat x = fu + 0.5f;
  if (fu > 0.5f) x = fu - 0.5f, index = add(index, 1u);
  colour_of(b, index, true, s, t, colour);
  return {x, y, true, index};
}

KtFloat ss(KtFloat lo, KtFloat hi, KtFloat x) noexcept { return KiSmoothStep(lo, hi, x); }

void defaults(B *b) noexcept {
  b->scale = 1.0f, b->width = 1.0f, b->height = 0.5f, b->depth = 0.7f, b->mortar = 0.1f;
  kv_si_pattern_set3(b->side_1, 0.9f, 0.4f, 0.1f);
  kv_si_pattern_set3(b->side_2, 0.7f, 0.35f, 0.05f);
  kv_si_pattern_set3(b->end_1, 0.5f, 0.25f, 0.0f);
  kv_si_pattern_set3(b->end_2, 0.35f, 0.18f, 0.0f);
  kv_si_pattern_set3(b->mortar_colour, 0.3f, 0.3f, 0.3f);
  b->rough_scale = 1.0f, b->rough_amplitude = 1.0f, b->fuzz = 0.5f;
  b->bond = KI_BRICK_STRETCHER;
}

KtFloat period(KtFloat length, KtFloat mortar, KtFloat scale) noexcept {
  // The floor keeps the divisions by a period in reset finite: a length and a scale both at 1e-6
  // with no mortar would otherwise give 1e-12.
  return std::max(std::fabs((length + mortar) * scale), 1e-4f);
}

// With no fuzz or no mortar the blend interval has zero width; its rate is then 0 instead of
// infinite.
KtFloat positive_inverse(KtFloat d) noexcept { return d > 0.0f ? 1.0f / d : 0.0f; }

// A length argument: not below 0, and at least 1e-6.
KtStatus set_length(KtFloat &field, const KtData *v) noexcept {
  // A refused value leaves the field as it was. An accepted 0 is stored as 1e-6, and that is what
  // get-arg reads back.
  if (v->type != KI_TYPE_FLOAT || v->value.f32 < 0.0f) return kRefused;
  field = v->value.f32 <= 1e-6f ? 1e-6f : v->value.f32;
  return KI_STATUS_OK;
}
KtStatus set_float(KtFloat &field, const KtData *v, bool (*accepted)(KtFloat)) noexcept {
  if (v->type != KI_TYPE_FLOAT || !accepted(v->value.f32)) return kRefused;
  field = v->value.f32;
  return KI_STATUS_OK;
}
KtStatus set_colour(KtFloat *field, const KtData *v) noexcept {
  return kv_si_pattern_set3_of(field, v, KI_TYPE_COLOUR) == KI_STATUS_OK ? KI_STATUS_OK : kRefused;
}

}  // namespace

KvSiBrickPlace brick_colour_stretcher(const B *b, KtFloat s, KtFloat t, KtFloat *colour) noexcept {
  KtFloat y;
  const bool second = second_course(t, &y);
  KtFloat x = frac(s);
  // Each pair of courses takes 460 numbers and its second course starts 230 in. For s = 2.25, t =
  // 3.75 at offset 0.5 the index is 2 + 1380 + 230 = 1612, table entry 88, with x = 0.75 and y =
  // 0.5.
  uint32_t index = add(whole(s), whole(t) * 460u);
  if (second) {
    index = add(index, 230u);
    x = shift(x, b->course_offset, &index, 1u);
  }
  colour_of(b, index, false, s, t, colour);
  return {x, y, false, index};
}

KvSiBrickPlace brick_colour_english(const B *b, KtFloat s, KtFloat t, KtFloat *colour) noexcept {
  KtFloat y;
  // The call also sets y for the stretcher path below, so it has to come first. The 230 for the
  // second course is added here, as header_course takes its base ready made.
  if (second_course(t, &y)) return header_course(b, s, t, add(whole(t) * 460u, 230u), y, colour);
  const uint32_t index = add(whole(s), whole(t) * 460u);
  colour_of(b, index, false, s, t, colour);
  return {frac(s), y, false, index};
}

KvSiBrickPlace brick_colour_flemish(const B *b, KtFloat s, KtFloat t, KtFloat *colour) noexcept {
  KtFloat y;
  const bool second = second_course(t, &y);
  KtFloat fs = frac(s);
  // s counts stretcher-plus-header periods here, so each period takes two numbers: the even one
  // for its stretcher, the odd one for its header. The shift therefore steps by 2, which keeps
  // that parity.
  uint32_t index = add(whole(s) * 2u, whole(t) * 460u);
  if (second) {
    index = add(index, 230u);
    fs = shift(fs, b->course_offset, &index, 2u);
  }
  const bool header = !(fs <= b->stretcher_share);
  // The part of the period is rescaled so x runs 0 to 1 over the brick's own length and joint.
  // With the default sizes (stretcher 1.1, header 0.8, share 0.579), fs = 0.8 is in the header at
  // 0.221 * 1.9 / 0.8 = 0.525.
  const KtFloat x = header ? (fs - b->stretcher_share) * b->flemish / b->header : fs * b->flemish / b->stretcher;
  if (header) index = add(index, 1u);
  colour_of(b, index, header, s, t, colour);
  return {x, y, header, index};
}

KvSiBrickPlace brick_colour_common(const B *b, KtFloat s, KtFloat t, KtFloat *colour) noexcept {
  // t counts pairs, so 0.4 t counts groups of five courses. The first four fifths of a group are
  // stretcher courses and the last is a header course: t = 2.25 gives 0.9, hence y = 0.5 in the
  // headers. 1150 is five courses of 230 numbers.
  const KtFloat five = 0.4f * t, f = frac(five);
  if (f < 0.8f) return brick_colour_stretcher(b, s, t, colour);
  return header_course(b, s, t, add(whole(five) * 1150u, 230u), (f - 0.8f) * 5.0f, colour);
}

KvSiBrickColourFn kv_si_brick_colour_fn(KtNat32 bond) noexcept {
  // Stack and Rowlock have no function of their own: reset sets them apart, with a course offset
  // of 0 for Stack and with height and depth exchanged for Rowlock.
  switch (bond) {
    case KI_BRICK_STRETCHER:
    case KI_BRICK_STACK: return brick_colour_stretcher;
    case KI_BRICK_COMMON: return brick_colour_common;
    case KI_BRICK_FLEMISH:
    case KI_BRICK_ROWLOCK: return brick_colour_flemish;
    case KI_BRICK_ENGLISH: return brick_colour_english;
    default: return nullptr;
  }
}

void *kv_si_bbonds_create() noexcept {
  auto *b = static_cast<B *>(KiAllocate(sizeof(B)));
  if (!b) return nullptr;
  std::memset(b, 0, sizeof *b);
  // The table is drawn once per record; reset leaves it alone, so changing arguments keeps each
  // brick number's random value.
  if (!kv_si_pattern_draw_table(b->random_table, kKvSiBrickTable, kSeed)) {
    KiDeallocate(b);
    return nullptr;
  }
  // The defaults must be in place before reset, which computes the derived values from them.
  defaults(b);
  kv_si_bbonds_reset(b);
  return b;
}

KtStatus kv_si_bbonds_destroy(void *instance) noexcept { return kv_si_pattern_free(instance); }

// The record holds no pointers, so the bytes carry the table and the derived values too, and the
// copy needs no reset of its own.
void *kv_si_bbonds_copy(const void *instance) noexcept { return kv_si_pattern_byte_copy(instance, sizeof(B)); }

KtStatus kv_si_bbonds_reset(void *instance) noexcept {
  // set-arg stores arguments only, so the samplers and get-arg 57-79 go on using the old derived
  // values until this runs. It can be repeated, since it works from the arguments alone.
  auto *b = static_cast<B *>(instance);
  if (!b) return kRefused;
  b->fuzz = std::clamp(b->fuzz, 0.0f, 1.0f);
  const bool on_edge = b->bond == KI_BRICK_ROWLOCK;
  const KtFloat e = b->scale, l = b->fuzz, m = b->mortar, len = b->width;
  // On-edge bricks exchange two dimensions: depth becomes the height of the course and height the
  // length of a header.
  const KtFloat high = on_edge ? b->depth : b->height, deep = on_edge ? b->height : b->depth;
  const KtFloat sl = period(len, m, e), sb = period(high, m, e), sa = period(deep, m, e);
  // mm is the joint width after scaling; m0 and m1 bound the soft edge, centred on half a joint.
  // Mortar 0.1 and fuzz 0.5 at scale 1 give 0.025 and 0.075.
  const KtFloat mm = std::fabs(e * m), m0 = (1.0f - l) / 2.0f * mm, m1 = (1.0f + l) / 2.0f * mm;
  // The wider soft edge, as a fraction of its period, sets the footprint size at which area
  // sampling takes over from the point sample.
  const KtFloat d = std::max(l * mm / sl, l * mm / sb);
  b->inv_stretcher = 1.0f / sl, b->inv_header = 1.0f / sa, b->inv_flemish = 1.0f / (sa + sl), b->inv_course = 1.0f / sb;
  b->stretcher = sl, b->course = sb, b->header = sa, b->flemish = sa + sl;
  const KtFloat ls = std::fabs(len * e), as = std::fabs(deep * e), bs = std::fabs(high * e);
  // The first two values bound the rise from mortar to brick, the last two the fall back. The
  // joint is split between both ends of the period: by default 0.023, 0.068, 0.932 and 0.977.
  const KtFloat stretcher[4] = {m0 / sl, m1 / sl, (ls + m0) / sl, (ls + m1) / sl};
  const KtFloat header[4] = {m0 / sa, m1 / sa, (as + m0) / sa, (as + m1) / sa};
  std::copy(stretcher, stretcher + 4, b->stretcher_edges);
  std::copy(header, header + 4, b->header_edges);
  b->course_upper[0] = (bs + m0) / sb, b->course_upper[1] = (bs + m1) / sb;
  b->course_lower[0] = m0 / sb, b->course_lower[1] = m1 / sb;
  // Halved because the point sampler counts t in pairs of courses; the area sampler uses
  // inv_course and counts single ones.
  b->half_inv_course = 0.5f / sb;
  b->stretcher_share = sl / (sa + sl);
  // 100000 is 10 / 1e-4, so the frequency meets its cap without a jump. Argument 53 accepts values
  // down to just above 1e-6, which would otherwise go far beyond it.
  b->noise_frequency = std::fabs(b->rough_scale) < 1e-4f ? 100000.0f : 10.0f / b->rough_scale;
  b->noise_amplitude = 0.05f * b->rough_amplitude;
  b->blend_start = 0.5f * d, b->blend_end = 0.8f * d, b->mean_fade_end = 7.5f;
  b->blend_rate = positive_inverse(b->blend_end - b->blend_start);
  b->mean_fade_rate = positive_inverse(7.5f - b->blend_start);
  b->joint_stretcher = mm / sl, b->joint_course = mm / sb, b->joint_header = mm / sa, b->joint_flemish = mm / (sa + sl);
  b->min_extent_s = 0.375f * l * mm / sl, b->min_extent_t = 0.375f * l * mm / sb;
  // g is the share of headers in the wall: one course in five, every second course, or the
  // header's part of the period.
  const KtFloat g = b->bond == KI_BRICK_COMMON                  ? 0.2f
                    : b->bond == KI_BRICK_ENGLISH               ? 0.5f
                    : kv_si_brick_flemish(b->bond) ? 1.0f - b->stretcher_share
                                                                : 0.0f;
  for (int c = 0; c < 3; ++c) {
    const KtFloat side = 0.5f * (b->side_1[c] + b->side_2[c]), end = 0.5f * (b->end_1[c] + b->end_2[c]);
    // Mortar is left out on purpose of this average: the area sampler mixes it in afterwards by
    // its share, and would count it twice.
    b->average_colour[c] = side + (end - side) * g;
  }
  b->course_offset = b->bond == KI_BRICK_STACK ? 0.0f : 0.5f;
  // This value is only handed out as argument 64. header_course has its half written in, so a
  // change here alone would make shader programs disagree with the samplers.
  b->header_offset = 0.5f;
  return KI_STATUS_OK;
}

KtStatus kv_si_bbonds_set_arg(void *instance, KtInt32 id, const KtData *v) noexcept {
  auto *b = static_cast<B *>(instance);
  if (!b || !v) return kRefused;
  // The derived ids 57-79 end in the default case, so they can be read but not set.
  switch (id) {
    case 43: return set_length(b->scale, v);
    case 44: return set_length(b->width, v);
    case 45: return set_length(b->height, v);
    case 46: return set_length(b->depth, v);
    case 47: return set_float(b->mortar, v, [](KtFloat x) { return !(x < 0.0f); });
    case 48: return set_colour(b->side_1, v);
    case 49: return set_colour(b->side_2, v);
    case 50: return set_colour(b->end_1, v);
    case 51: return set_colour(b->end_2, v);
    case 52: return set_colour(b->mortar_colour, v);
    case 53: return set_float(b->rough_scale, v, [](KtFloat x) { return x > 1e-6f; });
    case 54: return set_float(b->rough_amplitude, v, [](KtFloat x) { return !(x < 0.0f); });
    case 55:
      // Bond 0 is accepted; it has no colour function, and the samplers then leave the colour
      // unwritten.
      if (v->type != KI_TYPE_ENUM || v->value.n32 > KI_BRICK_ROWLOCK) return kRefused;
      b->bond = v->value.n32;
      return KI_STATUS_OK;
    case 56: return set_float(b->fuzz, v, [](KtFloat x) { return !(x < 0.0f || x > 1.0f); });
    default: return kRefused;
  }
}

KtStatus kv_si_bbonds_get_arg(const void *instance, KtInt32 id, KtData *out) noexcept {
  const auto *b = static_cast<const B *>(instance);
  if (!b || !out) return kRefused;
  // The order must follow ids 48 to 52, which index this array directly.
  const KtFloat *colours[] = {b->side_1, b->side_2, b->end_1, b->end_2, b->mortar_colour};
  if (id >= 48 && id <= 52) {
    kv_si_pattern_answer3(out, KI_TYPE_COLOUR, colours[id - 48]);
    return KI_STATUS_OK;
  }
  if (id == 55) {
    out->type = KI_TYPE_ENUM;
    out->value.n32 = b->bond;
    return KI_STATUS_OK;
  }
  const KtFloat *value = nullptr;
  switch (id) {
    case 43: value = &b->scale; break;
    case 44: value = &b->width; break;
    case 45: value = &b->height; break;
    case 46: value = &b->depth; break;
    case 47: value = &b->mortar; break;
    case 53: value = &b->rough_scale; break;
    case 54: value = &b->rough_amplitude; break;
    case 56: value = &b->fuzz; break;
    case 57: value = &b->inv_stretcher; break;
    case 58: value = &b->inv_header; break;
    case 59: value = &b->inv_flemish; break;
    case 60: value = &b->half_inv_course; break;
    case 61: value = &b->noise_amplitude; break;
    case 62: value = &b->noise_frequency; break;
    case 63: value = &b->course_offset; break;
    case 64: value = &b->header_offset; break;
    case 65: value = &b->stretcher; break;
    case 66: value = &b->stretcher_share; break;
    case 67: value = &b->flemish; break;
    case 68: case 69: case 70: case 71: value = &b->stretcher_edges[id - 68]; break;
    case 72: case 73: value = &b->course_lower[id - 72]; break;
    case 74: case 75: value = &b->course_upper[id - 74]; break;
    // The header edges are numbered with the falling pair first: ids 76 and 77 are elements 2 and
    // 3, and 78 and 79 are elements 0 and 1. The stretcher edges run straight through.
    case 76: case 77: value = &b->header_edges[id - 74]; break;
    case 78: case 79: value = &b->header_edges[id - 78]; break;
    default: return kRefused;
  }
  kv_si_pattern_answer_float(out, *value);
  return KI_STATUS_OK;
}

void kv_si_brick_point_colour(const B *b, KtFloat s, KtFloat t, KtFloat *colour) noexcept {
  const KvSiBrickColourFn fn = kv_si_brick_colour_fn(b->bond);
  if (!fn) return;
  // A coordinate that is no number or infinite names no brick: take 0.
  if (!std::isfinite(s)) s = 0.0f;
  if (!std::isfinite(t)) t = 0.0f;
  const bool flemish = kv_si_brick_flemish(b->bond);
  KtFloat sp = s * (flemish ? b->inv_flemish : b->inv_stretcher), tp = t * b->half_inv_course;
  // Noise of 0.5 leaves the layout where it is. At a rough amplitude of 1 the factor is 0.05, so a
  // noise value of 0.75 moves s by 0.0125 of a period.
  const KtFloat w = (KiNoise2(b->noise_frequency * sp, b->noise_frequency * tp) - 0.5f) * b->noise_amplitude;
  // A Flemish period is longer than a stretcher; the share scales the wobble so it covers the same
  // distance as in the other bonds.
  sp += flemish ? w * b->stretcher_share : w;
  tp += w;
  KtFloat brick[3];
  const KvSiBrickPlace at = fn(b, sp, tp, brick);
  const KtFloat *edges = at.header ? b->header_edges : b->stretcher_edges;
  // The product is 1 inside the brick and drops to 0 once the point passes the outer edge on one
  // side; in the corners both falls multiply.
  const KtFloat h = (1.0f - ss(edges[2], edges[3], at.x)) * ss(edges[0], edges[1], at.x) *
                    ss(b->course_lower[0], b->course_lower[1], at.y) * (1.0f - ss(b->course_upper[0], b->course_upper[1], at.y));
  // An h that is not a number fails the comparison with itself and gives plain mortar.
  if (h == 0.0f || !(h == h)) {
    std::memcpy(colour, b->mortar_colour, 3 * sizeof(KtFloat));
  } else if (h < 1.0f) {
    for (int c = 0; c < 3; ++c) colour[c] = b->mortar_colour[c] + (brick[c] - b->mortar_colour[c]) * h;
  } else {
    std::memcpy(colour, brick, 3 * sizeof(KtFloat));
  }
}

KtStatus kv_si_bbonds_sample_point(const void *instance, KtFloat *colour, const KtPatternSampleContext *) noexcept {
  if (!instance) return KI_STATUS_PATTERN_REFUSED;
  const KtShaderGlobals *g = KiShaderGetGlobals();
  // Without shader globals the sample is taken at (0, 0) and still reports success.
  kv_si_brick_point_colour(static_cast<const B *>(instance), g ? g->s : 0.0f, g ? g->t : 0.0f, colour);
  return KI_STATUS_OK;
}

bool kv_si_brick_locate(const B *b, KtFloat s, KtFloat t, KvSiBrickPlace *place, KtFloat *colour) noexcept {
  const KvSiBrickColourFn fn = kv_si_brick_colour_fn(b->bond);
  if (!fn) return false;
  *place = fn(b, s, t, colour);
  return true;
}

const KtBrickBond *kv_si_brick_of(const KtPattern *pattern) noexcept {
  // The kind is tested before the cast, because the instance pointer itself carries no type.
  return pattern && pattern->kind == KI_PATTERN_BRICK_BONDS ? static_cast<const B *>(pattern->instance) : nullptr;
}

// The entries go by position. Destroy and reset share one signature, as do the two samplers, so
// exchanging either pair would still compile.
const KvSiPatternMethods kv_si_brick_methods = {
    kv_si_bbonds_create,  kv_si_bbonds_destroy,      kv_si_bbonds_copy,        kv_si_bbonds_reset,
    kv_si_bbonds_get_arg, kv_si_bbonds_set_arg,      kv_si_bbonds_sample_point, kv_si_bbonds_sample_area,
};
