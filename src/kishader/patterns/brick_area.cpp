/*
** Brick-bond area sampling: the mortar share of the footprint integrated
** exactly with rectangular-wave integrals, the centre brick's colour mixed
** with its neighbour's where the footprint crosses into it, a fade to the
** average colour as the footprint grows, and the point sample for small
** footprints. The result goes to the thread's Co, as the library shaders
** expect.
**
** The footprint takes the point sampler's wobble (s by w, or w v for the
** Flemish bonds, and t by 2 w courses), so the two agree where they are
** blended; t keeps its shift by one whole pair of courses for the
** integrals, and the brick is looked up without it, at the same brick the
** point sampler finds.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "kishader/patterns/brick.h"
#include "kishader/patterns/pattern_private.h"

namespace {

using B = KtBrickBond;
constexpr double kEmpty = 1e-6;

KtFloat rw(KtFloat a, KtFloat b, KtFloat w) noexcept { return KiRectWaveIntegration(a, b, w); }
// fmod(x, n), plus n for a negative x.
KtFloat mod(double x, double n) noexcept {
  const double f = std::fmod(x, n);
  return KtFloat(x < 0.0 ? f + n : f);
}
bool empty(KtFloat extent) noexcept { return !(double(extent) > kEmpty); }

// A joint share along [a, b], or the point test of a line footprint.
KtFloat joints(KtFloat a, KtFloat b, KtFloat w, bool line) noexcept {
  if (line) return mod(a, 1.0) < w ? 1.0f : 0.0f;
  return rw(a, b, w);
}

void grow(KtFloat &lo, KtFloat &hi, KtFloat &extent, KtFloat centre) noexcept {
  if (!(double(extent) > 0.15)) return;
  extent = 4.0f * extent - 0.45f;
  lo = centre - 0.5f * extent, hi = centre + 0.5f * extent;
}
void at_least(KtFloat &lo, KtFloat &hi, KtFloat least) noexcept {
  if (!(hi - lo < least)) return;
  const KtFloat c = 0.5f * (lo + hi);
  lo = c - 0.5f * least, hi = c + 0.5f * least;
}

struct Courses {
  KtFloat joint = 0, even = 0, odd = 0, header = 0, height = 1;
};

Courses courses(const B *b, KtFloat t0, KtFloat t1) noexcept {
  const KtFloat mt = b->joint_course, ta = t0 + 0.5f * mt, tb = t1 + 0.5f * mt, tw = t1 - t0;
  const bool common = b->bond == KI_BRICK_COMMON;
  Courses c;
  if (!empty(tw)) {
    c.height = tw;
    c.joint = rw(ta, tb, mt);
    c.even = 2.0f * rw(0.5f * (ta - mt), 0.5f * (tb - mt), 0.5f * (1.0f - mt));
    if (common) {
      c.header = 5.0f * rw((ta - mt) * 0.2f + 0.8f, (tb - mt) * 0.2f + 0.8f, (1.0f - mt) * 0.2f);
      c.even -= 10.0f * rw((ta - mt) * 0.1f + 0.4f, (tb - mt) * 0.1f + 0.4f, (1.0f - mt) * 0.1f);
    }
    c.odd = std::clamp(tw - c.joint - c.even - c.header, 0.0f, tw);
  } else if (mod(ta, 1.0) < mt) {
    c.joint = 1.0f;
  } else if (common && mod(double(ta) - 2.0, 5.0) >= 4.0f) {
    c.header = 1.0f;
  } else if (mod(ta, 2.0) < 1.0f) {
    c.even = 1.0f;
  } else {
    c.odd = 1.0f;
  }
  return c;
}

// The mortar share of the footprint [s0, s1] x [t0, t1] (s in the bond's
// periods, t in courses).
KtFloat mortar_share(const B *b, KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1) noexcept {
  const Courses c = courses(b, t0, t1);
  const bool line = empty(s1 - s0), flemish = kv_si_brick_flemish(b->bond);
  const KtFloat sw = line ? 1.0f : s1 - s0, off = b->course_offset;
  const KtFloat ms = flemish ? b->joint_flemish : b->joint_stretcher, sa = s0 + 0.5f * ms, sb = s1 + 0.5f * ms;
  const KtFloat r = b->stretcher / b->header, mh = b->joint_header;
  const auto headers = [&] { return joints(0.5f + 0.5f * mh + s0 * r, s1 * r + 0.5f * mh + 0.5f, mh, line); };
  const auto course = [&](KtFloat shift) {
    KtFloat j = joints(sa + shift, sb + shift, ms, line);
    if (flemish) {
      const KtFloat v = b->stretcher_share, second = joints(sa + shift + 1.0f - v, sb + shift + 1.0f - v, ms, line);
      j = line ? std::max(j, second) : j + second;
    }
    return j;
  };
  KtFloat mortar = c.joint * sw;
  if (c.even > 0.0f) mortar += c.even * course(0.0f);
  if (c.odd > 0.0f) mortar += b->bond == KI_BRICK_ENGLISH ? c.odd * headers() / r : c.odd * course(off);
  if (c.header > 0.0f) mortar += c.header * headers() / r;
  return mortar / (c.height * sw);
}

// The centre brick, mixed with its neighbour where the footprint crosses
// into it (tc without the whole-period shift).
void brick_colour(const B *b, KtFloat sc, KtFloat tc, KtFloat ws, KtFloat wt, KtFloat *colour) noexcept {
  const KvSiBrickColourFn fn = kv_si_brick_colour_fn(b->bond);
  const bool header_course = (b->bond == KI_BRICK_COMMON && mod(tc, 5.0) >= 4.0f) ||
                             (b->bond == KI_BRICK_ENGLISH && !(mod(tc, 2.0) < 1.0f));
  const KtFloat y2 = mod(tc, 2.0), y = y2 < 1.0f ? y2 : y2 - 1.0f;
  const bool second = !(y2 < 1.0f);
  const KtFloat r = b->stretcher / b->header;
  KtFloat x, wx, k;
  if (header_course) {
    x = mod(double(sc) * r - 0.5, 1.0), wx = ws * r, k = r;
  } else if (kv_si_brick_flemish(b->bond)) {
    const KtFloat x0 = mod(second ? double(sc) - 0.5 : double(sc), 1.0);
    if (x0 <= b->stretcher_share) {
      k = b->flemish / b->stretcher, x = x0 * k;
    } else {
      k = b->flemish / b->header, x = (x0 - b->stretcher_share) * k;
    }
    wx = ws * k;
  } else {
    x = mod(second ? double(sc) - b->course_offset : double(sc), 1.0), wx = ws, k = 1.0f;
  }
  KtInt32 axis = 1;
  KtFloat offset = 0.0f;
  const KtFloat q = find_mix_factor_core(&axis, &offset, x, y, wx, wt);
  fn(b, sc, 0.5f * tc, colour);
  if (q < 1.0f) {
    KtFloat other[3];
    if (axis == 1) fn(b, sc, 0.5f * (tc + offset), other);
    else fn(b, sc + offset / k, 0.5f * tc, other);
    for (int c = 0; c < 3; ++c) colour[c] = other[c] + (colour[c] - other[c]) * q;
  }
}

}  // namespace

void kv_si_brick_footprint_colour(const B *b, const KtDouble *range, KtFloat *colour) noexcept {
  if (!kv_si_brick_colour_fn(b->bond)) return;
  const KtFloat centre_s = KtFloat(0.5 * (range[0] + range[1])), centre_t = KtFloat(0.5 * (range[2] + range[3]));
  if (!(std::isfinite(range[0]) && std::isfinite(range[1]) && std::isfinite(range[2]) && std::isfinite(range[3])))
    return kv_si_brick_point_colour(b, centre_s, centre_t, colour);
  const bool flemish = kv_si_brick_flemish(b->bond);
  const KtFloat k = flemish ? b->inv_flemish : b->inv_stretcher;
  KtFloat s0 = KtFloat(range[0]) * k, s1 = KtFloat(range[1]) * k;
  KtFloat t0 = KtFloat(range[2]) * b->inv_course, t1 = KtFloat(range[3]) * b->inv_course;
  KtFloat ws = s1 - s0, wt = t1 - t0, sc = 0.5f * (s0 + s1), tc = 0.5f * (t0 + t1);
  const KtFloat w = (KiNoise2(b->noise_frequency * sc, b->noise_frequency * tc * 0.5f) - 0.5f) * b->noise_amplitude;
  const KtFloat ds = flemish ? w * b->stretcher_share : w, dt = 2.0f + 2.0f * w;
  s0 += ds, s1 += ds, sc += ds;
  t0 += dt, t1 += dt, tc += dt;
  grow(s0, s1, ws, sc);
  grow(t0, t1, wt, tc);
  const KtFloat big = std::max(ws, wt);
  if (!(big > b->blend_start)) return kv_si_brick_point_colour(b, centre_s, centre_t, colour);
  at_least(s0, s1, b->min_extent_s);
  at_least(t0, t1, b->min_extent_t);
  const KtFloat m = mortar_share(b, s0, s1, t0, t1);
  KtFloat area[3];
  if (!(m < 1.0f)) {
    std::memcpy(area, b->mortar_colour, sizeof area);
  } else {
    if (big >= b->mean_fade_end) {
      std::memcpy(area, b->average_colour, sizeof area);
    } else {
      brick_colour(b, sc, tc - 2.0f, ws, wt, area);
      const KtFloat f = (big - b->blend_start) * b->mean_fade_rate;
      for (int c = 0; c < 3; ++c) area[c] += (b->average_colour[c] - area[c]) * f;
    }
    for (int c = 0; c < 3; ++c) area[c] += (b->mortar_colour[c] - area[c]) * std::max(m, 0.0f);
  }
  if (!(big > b->blend_end)) kv_si_brick_point_colour(b, centre_s, centre_t, colour);
  if (big > b->blend_end) {
    std::memcpy(colour, area, sizeof area);
  } else {
    for (int c = 0; c < 3; ++c) colour[c] += (area[c] - colour[c]) * (big - b->blend_start) * b->blend_rate;
  }
}

KtStatus kv_si_bbonds_sample_area(const void *instance, KtFloat *, const KtPatternSampleContext *) noexcept {
  const auto *b = static_cast<const B *>(instance);
  if (!b) return KI_STATUS_PATTERN_REFUSED;
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return KI_STATUS_OK;
  KtDouble range[4] = {0, 0, 0, 0};
  if (KiShadingSTRange(range) != 0) {
    kv_si_brick_point_colour(b, g->s, g->t, g->Co);
    return KI_STATUS_OK;
  }
  kv_si_brick_footprint_colour(b, range, g->Co);
  return KI_STATUS_OK;
}
