/*
** The roof-tile pattern (kind 4): rows of tiles of eight shapes, each
** tile coloured between two tile colours by a fixed random table and 2D
** noise, with gaps and edges in an edge colour.
**
** The table is drawn from a generator of its own seeded with 23, so two
** threads creating patterns at once get equal tables; the shared
** generator is then left where drawing the table from it would have left
** it. A scale below 1e-6 is refused as degenerate: the pitches would be 0
** and their reciprocals infinite.
*/
#include "kishader/patterns/roof.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "kishader/patterns/pattern_private.h"

namespace {

using R = KtRoofTiles;
constexpr KtInt32 kSeed = 23;
constexpr KtFloat kSmallestScale = 1e-6f;

// The enum value is the index into kv_si_roof_shapes. A value outside 0 to 7 falls back to the
// flat entry, so the table is never read out of bounds.
const KvSiRoofShape &shape_of(KtInt32 shape) noexcept {
  return kv_si_roof_shapes[shape >= KI_ROOF_SCALLOPED && shape <= KI_ROOF_ROMA ? shape : KI_ROOF_FLAT];
}

// Caches the shape's three functions in the record, where the samplers call them without a lookup.
// They must agree with r->shape, because derive chooses its geometry by the shape and not by these
// pointers.
void set_sample_fun(R *r, KtInt32 shape) noexcept {
  const KvSiRoofShape &s = shape_of(shape);
  r->tile_colour_fn = s.tile;
  r->mix_factor_fn = s.mix;
  r->gap_fraction_fn = s.gap;
}

// Sets the arguments only. The derived fields stay stale until kv_si_roof_reset has run.
void defaults(R *r) noexcept {
  r->scale = 1.0f;
  r->shape = KI_ROOF_FLAT;
  r->tile_length = 1.0f;
  r->tile_width = 0.7f;
  r->tile_thickness = 0.03f;
  kv_si_pattern_set3(r->tile_colour_1, 0.7f, 0.7f, 0.7f);
  kv_si_pattern_set3(r->tile_colour_2, 0.5f, 0.5f, 0.5f);
  kv_si_pattern_set3(r->edge_colour, 0.0f, 0.0f, 0.0f);
  r->fuzz = 0.5f;
  r->colour_variation = 0.0f;
  r->colour_variation_scale = 1.0f;
}

// The pitches and ramps of the flat and curved shapes (0, 4-7).
void straight_rows(R *r, KtFloat ts, KtFloat ls, KtFloat lo, KtFloat hi, KtFloat rl, KtFloat rw) noexcept {
  // rl is the row pitch and rw the column pitch, both in texture units. The fields below are
  // fractions of these pitches, matching the samplers, which multiply coordinates by the
  // reciprocals.
  r->row_pitch = rl, r->column_pitch = rw;
  r->inv_row_pitch = 1.0f / rl, r->inv_column_pitch = 1.0f / rw;
  r->side_gap_fraction = 0.2f * ts / rw;
  r->scallop_radius = 0.0f, r->slope = 0.0f;
  r->pitch_ratio = rw / rl;
  // Each lo and hi pair bounds a soft ramp. With the default arguments ts is 0.03, rw 0.73, lo
  // 0.25 and hi 0.75, so the left ramp runs from about 0.0021 to 0.0062 of a column and the right
  // one from about 0.9938 to 0.9979.
  r->left_gap_lo = 0.2f * lo * ts / rw, r->left_gap_hi = 0.2f * hi * ts / rw;
  r->right_gap_lo = (rw - 0.2f * hi * ts) / rw, r->right_gap_hi = (rw - 0.2f * lo * ts) / rw;
  r->far_edge_lo = (lo * ts + ls) / rl, r->far_edge_hi = (hi * ts + ls) / rl;
  r->near_edge_lo = lo * ts / rl, r->near_edge_hi = hi * ts / rl;
}

// The wave height each curved shape adds to the edge band, as the
// profiles reach it.
KtFloat edge_band(KtInt32 shape, KtFloat g) noexcept {
  // Only the four waved shapes widen the band; the others keep the plain edge fraction g.
  switch (shape) {
    case KI_ROOF_CLASSIC: return g + 0.05f;
    case KI_ROOF_ESPANA: return g + 0.13f;
    case KI_ROOF_SPANISH: return KtFloat(double(g) + 0.1624999912885517);
    case KI_ROOF_ROMA: return KtFloat(double(g) + 0.059500000220011236);
    default: return g;
  }
}

// Recomputes every derived field from the arguments and is reached only through kv_si_roof_reset.
// straight_rows first fills in the values for straight tiles, then the scalloped, diamond and
// hexagonal cases overwrite what differs, so that order matters.
void derive(R *r) noexcept {
  const KtFloat s = r->scale, l = r->tile_length, w = r->tile_width, t = r->tile_thickness, f = r->fuzz;
  // lo and hi place a ramp symmetrically about half the thickness. Fuzz 0 gives 0.5 and 0.5, a
  // hard step; fuzz 1 gives 0 and 1, a ramp across the whole thickness.
  const KtFloat ts = t * s, ls = l * s, ws = w * s, lo = 0.5f * (1.0f - f), hi = 0.5f * (1.0f + f);
  const KtFloat rl = (l + t) * s, rw = (t + w) * s, g = ts / rl;
  straight_rows(r, ts, ls, lo, hi, rl, rw);
  r->edge_fraction = g;
  r->edge_band = edge_band(r->shape, g);
  switch (r->shape) {
    case KI_ROOF_SCALLOPED:
      // The rounded end has a radius of half the tile width, measured in row pitches: 0.35 / 1.03,
      // or about 0.34, by default. The near ramp is centred on that radius and the far ramp one
      // thickness further out.
      r->scallop_radius = 0.5f * ws / rl;
      r->pitch_ratio = (ws + 0.2f * ts) / rl;
      r->far_edge_lo = (0.5f * (ws - f * ts) + ts) / rl, r->far_edge_hi = (ts + 0.5f * (ws + f * ts)) / rl;
      r->near_edge_lo = 0.5f * (ws - f * ts) / rl, r->near_edge_hi = 0.5f * (ws + f * ts) / rl;
      break;
    case KI_ROOF_DIAMOND: {
      const KtFloat lambda = l / w;
      // t2 is the thickness measured along the row for slanted sides. Adding t2 to the width and
      // t2 * lambda to the length keeps the pitches in the tile's own proportion, since (l + t2 *
      // lambda) / (w + t2) equals lambda.
      const KtFloat t2 = KtFloat(double(2.0f * t / lambda) * std::sqrt(double(lambda * lambda + 1.0f)));
      const KtFloat rl2 = (l + t2 * lambda) * s, rw2 = (w + t2) * s;
      r->row_pitch = rl2, r->column_pitch = rw2;
      // The reciprocals have to change together with the pitches, because the samplers scale by
      // the reciprocals alone.
      r->inv_row_pitch = 1.0f / rl2, r->inv_column_pitch = 1.0f / rw2;
      r->side_gap_fraction = ts / rw2;
      r->pitch_ratio = rw2 / rl2;
      r->slope = 2.0f;
      r->far_edge_lo = lo * t2 * lambda * s / rl2, r->far_edge_hi = hi * t2 * lambda * s / rl2;
      r->left_gap_lo = r->left_gap_hi = r->right_gap_lo = r->right_gap_hi = 0.0f;
      r->near_edge_lo = r->near_edge_hi = 0.0f;
      break;
    }
    case KI_ROOF_HEXAGONAL: {
      const KtFloat wh = w / 2.0f;
      // gh is the height of the slanted part over half a tile width. Length 1 and width 0.7 give
      // (2 - 1.0595) / 3, about 0.313. Only the row pitch changes here; the column pitch from
      // straight_rows stays.
      const KtFloat gh = KtFloat((2.0 * l - std::sqrt(double(l * l + wh * wh))) / 3.0);
      const KtFloat mu = gh / wh;
      const KtFloat t3 = KtFloat(double(2.0f * t / mu) * std::sqrt(double(mu * mu + 1.0f)) * mu);
      const KtFloat rl2 = (l + t3) * s;
      r->row_pitch = rl2, r->inv_row_pitch = 1.0f / rl2;
      r->side_gap_fraction = ts / rw;
      r->pitch_ratio = rw / rl2;
      r->slope = gh * (rw / rl2) / wh;
      r->right_gap_lo = (wh - hi * t) * s / rw, r->right_gap_hi = (wh - lo * t) * s / rw;
      r->far_edge_lo = lo * t3 * s / rl2, r->far_edge_hi = hi * t3 * s / rl2;
      r->left_gap_lo = r->left_gap_hi = r->near_edge_lo = r->near_edge_hi = 0.0f;
      break;
    }
    default: break;
  }
  r->noise_frequency = 5.0f / r->colour_variation_scale;
  // Fuzz 0 is replaced by 0.001 for the fade widths only. With 0, o would be 0 and so would end -
  // p below, making blend_rate infinite.
  const KtFloat k = f != 0.0f ? f : 0.001f;
  const KtFloat o = std::max(k * r->side_gap_fraction, k * g), p = 0.5f * o;
  const bool deep = r->shape == KI_ROOF_CLASSIC || r->shape == KI_ROOF_SPANISH;
  // The waved shapes with deep relief, and Roma, start fading and finish at smaller footprints
  // than the rest.
  r->detail_fade_start = p * (deep ? 0.75f : r->shape == KI_ROOF_ROMA ? 0.25f : 1.0f);
  const KtFloat q = deep ? 0.75f : r->shape == KI_ROOF_ROMA ? 0.4f : 1.0f;
  // Detail falls from 1 at the start to 0 at width q; kv_si_roof_footprint_colour stops it at 0.1.
  r->detail_fade_rate = 1.0f / (q - r->detail_fade_start);
  r->mean_fade_end = 7.5f;
  r->mean_fade_rate = 1.0f / (7.5f - p);
  // Only these three shapes mix in the point sample for small footprints. For the others all three
  // values are 0, so any positive width uses the analytic colour alone.
  if (r->shape == KI_ROOF_FLAT || r->shape == KI_ROOF_DIAMOND || r->shape == KI_ROOF_HEXAGONAL) {
    // The blend spans 0.5 o to 0.8 o. By default o is about 0.0146, so it runs from 0.0073 to
    // 0.0117 tiles, with a rate of about 229.
    const KtFloat end = KtFloat(double(o) * 0.8);
    r->blend_start = p, r->blend_end = end, r->blend_rate = 1.0f / (end - p);
  } else {
    r->blend_start = r->blend_end = r->blend_rate = 0.0f;
  }
  // The smallest footprint the gap integration is given, in proportion to the fuzz. By default the
  // v extent is at least 0.375 * 0.5 * 0.0291, about 0.0055; with fuzz 0 there is no minimum.
  r->min_extent_u = KtFloat(double(r->side_gap_fraction) * (0.375 * double(f)));
  r->min_extent_v = KtFloat(0.375 * double(f) * double(g));
  for (int i = 0; i < 3; ++i)
    r->mean_tile_colour[i] = r->tile_colour_2[i] + 0.5f * (r->tile_colour_1[i] - r->tile_colour_2[i]);
}

// A value that is no number or infinite is refused too: it would shade every point NaN.
KtStatus set_float(KtFloat &field, const KtData *v, KtFloat lower, KtFloat upper) noexcept {
  // The finiteness test is needed even with the range test, because kNoUpper is itself infinite
  // and would let infinity through.
  if (v->type != KI_TYPE_FLOAT || !std::isfinite(v->value.f32) || !(v->value.f32 >= lower && v->value.f32 <= upper))
    return KI_STATUS_PATTERN_REFUSED;
  field = v->value.f32;
  return KI_STATUS_OK;
}
KtStatus set_colour(KtFloat *field, const KtData *v) noexcept {
  // The cells are read as floats only once the type says colour; other types fall through to the
  // type check below, which refuses them. Components have no range limit.
  if (v->type == KI_TYPE_COLOUR && !(std::isfinite(v->value.f[0]) && std::isfinite(v->value.f[1]) &&
                                     std::isfinite(v->value.f[2])))
    return KI_STATUS_PATTERN_REFUSED;
  return kv_si_pattern_set3_of(field, v, KI_TYPE_COLOUR);
}

constexpr KtFloat kNoUpper = HUGE_VALF;

// The thread's texture coordinates.
void thread_st(KtFloat *s, KtFloat *t) noexcept {
  *s = *t = 0.0f;
  if (const KtShaderGlobals *g = KiShaderGetGlobals()) *s = g->s, *t = g->t;
}

}  // namespace

// Indexed by KiRoofShape, so the rows must stay in the order of the enum.
const KvSiRoofShape kv_si_roof_shapes[8] = {
    {"Flat", tile_colour_flat, find_mix_factor_flat, find_gap_fraction_flat},
    {"Scalloped", tile_colour_scalloped, find_mix_factor_scalloped, find_gap_fraction_scalloped},
    {"Diamond", tile_colour_diamond, find_mix_factor_diamond, find_gap_fraction_diamond},
    {"Hexagonal", tile_colour_hexagonal, find_mix_factor_hexagonal, find_gap_fraction_hexagonal},
    {"Classic", tile_colour_classic, find_mix_factor_classic, find_gap_fraction_classic},
    {"Espana", tile_colour_espana, find_mix_factor_espana, find_gap_fraction_espana},
    {"Spanish", tile_colour_spanish, find_mix_factor_spanish, find_gap_fraction_spanish},
    {"Roma", tile_colour_roma, find_mix_factor_roma, find_gap_fraction_roma},
};

void *kv_si_roof_create() noexcept {
  auto *r = static_cast<R *>(KiAllocate(sizeof(R)));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  if (!kv_si_pattern_draw_table(r->random_table, kKvSiRoofTable, kSeed)) {
    KiDeallocate(r);
    return nullptr;
  }
  set_sample_fun(r, KI_ROOF_FLAT);
  defaults(r);
  // Must follow defaults, because reset checks the shape and derives everything from the
  // arguments. Only after it can the record be sampled.
  if (kv_si_roof_reset(r) != KI_STATUS_OK) {
    KiDeallocate(r);
    return nullptr;
  }
  return r;
}

KtStatus kv_si_roof_destroy(void *instance) noexcept { return kv_si_pattern_free(instance); }

// A byte copy is independent of its source because the random table lies inside the record and the
// pointers refer to functions.
void *kv_si_roof_copy(const void *instance) noexcept { return kv_si_pattern_byte_copy(instance, sizeof(R)); }

KtStatus kv_si_roof_reset(void *instance) noexcept {
  auto *r = static_cast<R *>(instance);
  if (!r) return KI_STATUS_PATTERN_REFUSED;
  if (r->shape < KI_ROOF_FLAT || r->shape > KI_ROOF_ROMA) return KI_STATUS_BAD_ARGUMENT;
  derive(r);
  return KI_STATUS_OK;
}

// Stores the argument without deriving anything. Pitches, ramps, fades and the mean colour keep
// their old values until kv_si_roof_reset, so call that after the last change and before sampling.
// A refused value leaves the field as it was.
KtStatus kv_si_roof_set_arg(void *instance, KtInt32 id, const KtData *v) noexcept {
  auto *r = static_cast<R *>(instance);
  if (!r || !v) return KI_STATUS_PATTERN_REFUSED;
  switch (id) {
    case 32:
      // A scale of 0 or 5e-7 gets the degenerate status. A negative one or a NaN fails this test
      // and is refused by set_float instead.
      if (v->type == KI_TYPE_FLOAT && v->value.f32 >= 0.0f && v->value.f32 < kSmallestScale) return KI_STATUS_DEGENERATE;
      return set_float(r->scale, v, 0.0f, kNoUpper);
    case 33:
      if (v->type != KI_TYPE_ENUM || v->value.i32 < KI_ROOF_FLAT || v->value.i32 > KI_ROOF_ROMA)
        return KI_STATUS_PATTERN_REFUSED;
      set_sample_fun(r, v->value.i32);
      r->shape = v->value.i32;
      return KI_STATUS_OK;
    case 34: return set_float(r->tile_length, v, 1e-4f, kNoUpper);
    case 35: return set_float(r->tile_width, v, 1e-4f, kNoUpper);
    case 36: return set_float(r->tile_thickness, v, 1e-6f, kNoUpper);
    case 37: return set_colour(r->tile_colour_1, v);
    case 38: return set_colour(r->tile_colour_2, v);
    case 39: return set_colour(r->edge_colour, v);
    case 40: return set_float(r->fuzz, v, 0.0f, 1.0f);
    case 41: return set_float(r->colour_variation, v, 0.0f, 1.0f);
    case 42: return set_float(r->colour_variation_scale, v, 1e-4f, kNoUpper);
    default: return KI_STATUS_PATTERN_REFUSED;
  }
}

KtStatus kv_si_roof_get_arg(const void *instance, KtInt32 id, KtData *out) noexcept {
  const auto *r = static_cast<const R *>(instance);
  if (!r || !out) return KI_STATUS_PATTERN_REFUSED;
  switch (id) {
    case 32: kv_si_pattern_answer_float(out, r->scale); return KI_STATUS_OK;
    case 33:
      out->type = KI_TYPE_ENUM;
      out->value.i32 = r->shape;
      return KI_STATUS_OK;
    case 34: kv_si_pattern_answer_float(out, r->tile_length); return KI_STATUS_OK;
    case 35: kv_si_pattern_answer_float(out, r->tile_width); return KI_STATUS_OK;
    case 36: kv_si_pattern_answer_float(out, r->tile_thickness); return KI_STATUS_OK;
    case 37: kv_si_pattern_answer3(out, KI_TYPE_COLOUR, r->tile_colour_1); return KI_STATUS_OK;
    case 38: kv_si_pattern_answer3(out, KI_TYPE_COLOUR, r->tile_colour_2); return KI_STATUS_OK;
    case 39: kv_si_pattern_answer3(out, KI_TYPE_COLOUR, r->edge_colour); return KI_STATUS_OK;
    case 40: kv_si_pattern_answer_float(out, r->fuzz); return KI_STATUS_OK;
    case 41: kv_si_pattern_answer_float(out, r->colour_variation); return KI_STATUS_OK;
    case 42: kv_si_pattern_answer_float(out, r->colour_variation_scale); return KI_STATUS_OK;
    default: return KI_STATUS_PATTERN_REFUSED;
  }
}

void kv_si_roof_point_colour(const KtRoofTiles *r, KtFloat s, KtFloat t, KtFloat *colour) noexcept {
  // A coordinate that is no number or infinite names no tile: take 0.
  if (!std::isfinite(s)) s = 0.0f;
  if (!std::isfinite(t)) t = 0.0f;
  // Called with the mask and at full detail. The mask weighs tile against edge colour: 0.25 gives
  // a quarter tile and three quarters edge, and 1 leaves the tile colour as written.
  const KtFloat m = r->tile_colour_fn(s * r->inv_column_pitch, t * r->inv_row_pitch, r, colour, 1, 1.0f);
  if (m == 0.0f) {
    std::memcpy(colour, r->edge_colour, 3 * sizeof(KtFloat));
  } else if (m > 0.0f && m < 1.0f) {
    for (int i = 0; i < 3; ++i) colour[i] = r->edge_colour[i] + (colour[i] - r->edge_colour[i]) * m;
  }
}

KtStatus kv_si_roof_sample_point(const void *instance, KtFloat *colour, const KtPatternSampleContext *) noexcept {
  KtFloat s, t;
  thread_st(&s, &t);
  kv_si_roof_point_colour(static_cast<const R *>(instance), s, t, colour);
  return KI_STATUS_OK;
}

KtStatus kv_si_roof_sample_area(const void *instance, KtFloat *colour, const KtPatternSampleContext *) noexcept {
  const auto *r = static_cast<const R *>(instance);
  KtDouble range[4] = {0, 0, 0, 0};
  // Without a texture range for the pixel, the thread's own coordinates are point-sampled.
  if (KiShadingSTRange(range) != 0) return kv_si_roof_sample_point(instance, colour, nullptr);
  kv_si_roof_footprint_colour(r, range, colour);
  return KI_STATUS_OK;
}

const KtRoofTiles *kv_si_roof_of(const KtPattern *pattern) noexcept {
  // The kind has to be checked before the cast, since instance is an untyped pointer that may
  // belong to any kind.
  return pattern && pattern->kind == KI_PATTERN_ROOF_TILES ? static_cast<const R *>(pattern->instance) : nullptr;
}

KtFloat kv_si_roof_gap_fraction(const KtRoofTiles *r, KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1) noexcept {
  return r->gap_fraction_fn(u0, u1, v0, v1, r);
}

const KvSiPatternMethods kv_si_roof_methods = {
    kv_si_roof_create,      kv_si_roof_destroy,       kv_si_roof_copy,         kv_si_roof_reset,
    kv_si_roof_get_arg,     kv_si_roof_set_arg,       kv_si_roof_sample_point, kv_si_roof_sample_area,
};
