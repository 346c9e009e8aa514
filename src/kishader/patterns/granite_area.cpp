/*
** Granite's area sampler: the granite colour averaged over the pixel's
** footprint in closed form. The footprint's size z in granite units sets
** the deepest level evaluated; levels whose cells are small against z
** fade into their mean colours; grains whose border with the sample's
** grain lies within a border width are blended in with a smooth weight
** (across a border into a finer level, the grain found on its far side);
** fragments, cracks and colour noise fade out as z grows.
**
** Reads only the instance and constant tables; the cell records live on
** the stack. A footprint whose size is not finite evaluates level 0 only.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/patterns/granite.h"
#include "kishader/patterns/pattern_private.h"
#include "kishader/utilities/numeric.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

namespace {

using G = KvSiGranite;
constexpr KtInt32 L = KV_SI_GRANITE_LEVELS;
constexpr KtFloat kFadeMax[L] = {6.8f, 3.4f, 1.7f, 0.85f, 0.425f};
constexpr KtFloat kFadeMin[L] = {0.6f, 0.3f, 0.15f, 0.075f, 0.0375f};
constexpr KtFloat kFar = 1e20f;

struct Levels {
  KvSiGraniteCells cells[L];
  KtFloat fade[L];
  KtInt32 deepest;  // E
};

void blend_into(KtFloat *c, const KtFloat *target, KtFloat t) noexcept {
  for (int ch = 0; ch < 3; ++ch) c[ch] += (target[ch] - c[ch]) * t;
}

// attenuated_grain_colour: a grain's colour with its level's fade and the
// coarser levels' fades.
void attenuated_grain_colour(const G *g, const KvSiGraniteCell &cell, KtInt32 lv, const Levels &s,
                             KtFloat *colour) noexcept {
  if (s.fade[lv] < 1.0f) {
    if (lv == s.deepest && !cell.stop && lv + 1 < g->levels)
      std::memcpy(colour, g->means[lv + 1], 3 * sizeof(KtFloat));
    else
      kv_si_granite_grain_colour(g, cell, lv, colour);
    blend_into(colour, g->means[lv], s.fade[lv]);
  } else {
    std::memcpy(colour, g->means[lv], 3 * sizeof(KtFloat));
  }
  for (KtInt32 r = lv - 1; r >= 0 && s.fade[r] < 1.0f; --r) blend_into(colour, g->means[r], s.fade[r]);
}

KtFloat distance(const KtFloat *a, const KtFloat *b) noexcept {
  const KtFloat d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The grain on the far side of G's border with K, at levels below r.
bool across(const G *g, const Levels &s, const KvSiGraniteCell &G0, const KvSiGraniteCell &K, KtInt32 r,
            const KtFloat *p1, const KtFloat *n, KtFloat b, const KvSiGraniteCell **found, KtInt32 *level) noexcept {
  KtFloat u[3] = {G0.feature[0] - K.feature[0], G0.feature[1] - K.feature[1], G0.feature[2] - K.feature[2]};
  const KtFloat len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (!(len > 0.0f)) return false;
  for (KtFloat &c : u) c /= len;
  const KtFloat alpha = u[1] * n[0] - u[0] * n[1];
  const KtFloat beta = (u[0] * n[2] - u[2] * n[0]) * n[2] - n[1] * alpha;
  const KtFloat gamma = alpha * n[0] - n[2] * beta;
  const KtFloat eta = n[1] * beta - n[0] * gamma;
  const KtFloat m = std::sqrt(beta * beta + gamma * gamma + eta * eta);
  if (!(m > 0.0f)) return false;
  const KtFloat step = (b + 0.01f) / m;
  const KtFloat x[3] = {p1[0] + step * beta, p1[1] + step * gamma, p1[2] + step * eta};
  for (KtInt32 lv = r + 1; lv <= s.deepest; ++lv) {
    const KvSiGraniteCells &cs = s.cells[lv];
    KtInt32 best = 0;
    for (KtInt32 i = 1; i < cs.count; ++i)
      if (distance(cs.cells[i].feature, x) < distance(cs.cells[best].feature, x)) best = i;
    *found = &cs.cells[best], *level = lv;
    if (cs.cells[best].stop) break;
  }
  return *found != nullptr;
}

// The bounding box of a footprint, point by point.
struct Box {
  KtNat32 count = 0;
  KtFloat lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  void add(const KtFloat *q) noexcept {
    for (int a = 0; a < 3; ++a) {
      lo[a] = count ? std::min(lo[a], q[a]) : q[a];
      hi[a] = count ? std::max(hi[a], q[a]) : q[a];
    }
    ++count;
  }
};

void area_colour(const G *g, const KtFloat *point, const KtFloat *n, const Box &box, KtFloat *colour) noexcept {
  // 1. The footprint's size in granite units.
  const KtFloat z = box.count < 2 ? 0.0f : distance(box.hi, box.lo) * g->inverse_scale;
  // 2-5. The levels down to E and their fades.
  KtFloat p0[3], p1[3];
  kv_si_granite_prepare(g, point, p0, p1);
  const KtFloat D = 1.25f * z > 0.02f ? 0.625f * z : 0.01f;
  Levels s;
  if (z == 0.0f) {
    s.deepest = g->levels - 1;
  } else {
    const double e = std::ceil(std::log(z / 6.8) / -0.6931470036506653) - 1;
    s.deepest = std::clamp(kv_si::trunc_i32(e), 0, g->levels - 1);  // NaN: INT32_MIN, so level 0
  }
  for (KtInt32 lv = 0; lv <= s.deepest; ++lv) {
    kv_si_granite_space_div_level(g, p1, lv, KV_SI_GRANITE_CELLS, &s.cells[lv]);
    s.fade[lv] = z > kFadeMax[lv] ? 1.0f : z < kFadeMin[lv] ? 0.0f : (z - kFadeMin[lv]) / (kFadeMax[lv] - kFadeMin[lv]);
  }
  // 6. The grain: the first level whose nearest cell stops, else level E.
  KtInt32 I = s.deepest;
  for (KtInt32 lv = 0; lv <= s.deepest; ++lv)
    if (s.cells[lv].near().stop) {
      I = lv;
      break;
    }
  const KvSiGraniteCell &G0 = s.cells[I].near();
  attenuated_grain_colour(g, G0, I, s, colour);
  // 7. Border blending.
  KtFloat weight = 1.0f, m = kFar;
  for (KtInt32 r = 0; r <= I; ++r) {
    const KvSiGraniteCells &cs = s.cells[r];
    for (KtInt32 i = 0; i < cs.count; ++i) {
      if (i == cs.nearest) continue;
      const KvSiGraniteCell &K = cs.cells[i];
      KtFloat other[3];
      if (r == s.deepest || K.stop) {
        const KtFloat d = kv_si_granite_distance_to_border(cs.near(), K, n, true);
        m = std::min(m, d);
        if (d < D) {
          const KtFloat gw = 2.0f - 2.0f * KiSmoothStep(-D, D, d);
          attenuated_grain_colour(g, K, r, s, other);
          for (int ch = 0; ch < 3; ++ch) colour[ch] += gw * other[ch];
          weight += gw;
        }
      } else if (r == I) {
        const KtFloat b = kv_si_granite_distance_to_border(G0, K, n, false);
        const KvSiGraniteCell *far = nullptr;
        KtInt32 at = r;
        if (b < D && across(g, s, G0, K, r, p1, n, b, &far, &at)) {
          const KtFloat gw = 2.0f - 2.0f * KiSmoothStep(-D, D, b);
          attenuated_grain_colour(g, *far, at, s, other);
          for (int ch = 0; ch < 3; ++ch) colour[ch] += gw * other[ch];
          weight += gw;
        }
        m = std::min(m, b);
      }
    }
  }
  for (int ch = 0; ch < 3; ++ch) colour[ch] /= weight;
  // 9. Fragments and cracks, fading out with z.
  KtFloat e = 0.0f;
  if (kv_si_granite_scale[I] > g->c) {
    const KtFloat R = z > g->fragment_fade_max ? 0.0f
                      : z < g->fragment_fade_min
                          ? 1.0f
                          : 1.0f - (z - g->fragment_fade_min) / (g->fragment_fade_max - g->fragment_fade_min);
    const KtFloat a = KiSmoothStep(0.0, D, m) * R;
    if (a > 0.000001f) {
      KtFloat v, k;
      kv_si_granite_fragments_variation(g, p0, G0, KV_SI_GRANITE_CELLS, D, n, &v, &k);
      const KtFloat f = z > 1.2f ? 0.0f : z >= 0.3f ? 1.0f - (z - 0.3f) / 0.9f : 1.0f;
      e = v * a + f * k;
    }
  }
  // 10. Colour noise, fading out between 0.75 and 1.5 noise periods.
  if (g->colour_noise > 0.0f) {
    const KtFloat x = z * g->noise_scale_in_effect;
    if (x <= 1.5f) {
      const KtFloat noise = kv_si_granite_fractal_noise(p0, g->noise_octaves, g->colour_noise, g->noise_scale_in_effect);
      e += x < 0.75f ? noise : (1.0f - (x - 0.75f) / 0.75f) * noise;
    }
  }
  kv_si_granite_finish(colour, e);
}

}  // namespace

void kv_si_granite_footprint_colour(const void *instance, const KtFloat *point, const KtFloat *n,
                                    const KtFloat *points, KtNat32 count, KtFloat *colour) noexcept {
  Box box;
  for (KtNat32 i = 0; i < count; ++i) box.add(points + 3 * i);
  area_colour(static_cast<const G *>(instance), point, n, box, colour);
}

KtStatus kv_si_granite_sample_area(const void *instance, KtFloat *colour, const KtPatternSampleContext *c) noexcept {
  KtFloat n[3];
  kv_si_granite_normal(n);
  Box box;
  if (!kv_si_pattern_footprint(c, [&](const KtFloat *q) { box.add(q); }))
    return kv_si_granite_point_sample(static_cast<const G *>(instance), c->point, n, colour);
  area_colour(static_cast<const G *>(instance), c->point, n, box, colour);
  return KI_STATUS_OK;
}
