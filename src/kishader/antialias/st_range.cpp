/*
** The s,t range of the current sample for shaders: from the context of
** the ray kind in force (its decomposed area or area polygon) or from the
** polygon under the pixel, in four groups (pixel-polygon samples, ray
** kinds 0-4 and above 7, kind 5, kinds 6 and 7) chosen by the mode bits.
** Read by the calling thread only.
*/
#include <algorithm>
#include <cfloat>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/pipeline/pipeline_private.h"
#include "ki/shading_pixels.h"
#include "ki/status.h"

namespace {

// Minima and maxima of s, t, t − s and t + s over the points.
struct Bounds {
  KtDouble lo[4] = {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX}, hi[4] = {-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
  void add(KtDouble s, KtDouble t) noexcept {
    const KtDouble v[4] = {s, t, t - s, t + s};
    for (int i = 0; i < 4; ++i) lo[i] = std::min(lo[i], v[i]), hi[i] = std::max(hi[i], v[i]);
  }
  void put(KtDouble range[4], KtDouble *diagonal) const noexcept {
    range[0] = lo[0], range[1] = hi[0], range[2] = lo[1], range[3] = hi[1];
    if (diagonal) diagonal[0] = lo[2], diagonal[1] = hi[2], diagonal[2] = lo[3], diagonal[3] = hi[3];
  }
};

// The bounds of count points of three floats (s, t, -); inline, so that
// the automatic polygon's four corners need not go through memory.
[[gnu::always_inline]] inline void bounds_of(const KtFloat *points, KtNat32 count, KtDouble range[4], KtDouble diagonal[4]) noexcept {
  Bounds b;
  for (KtNat32 i = 0; i < count; ++i) b.add(points[3 * i], points[3 * i + 1]);
  b.put(range, diagonal);
}

// The bounds of the s, t of the polygon under the pixel; fail when no
// polygon or ring can be had.
KtStatus pixel_bounds(KtDouble range[4], KtDouble *diagonal, KtStatus fail) noexcept {
  KtPoly polygon = KiPixelPolygonGet();
  if (!polygon) return KI_STATUS_NOT_SUPPORTED;
  KtSCref ring = KiShadeContextPolygonCreate(KiPixelPrimitiveGet(), polygon);
  if (!ring) return fail;
  Bounds b;
  KtSCref r = ring;
  do {
    KtFloat s = 0, t = 0;
    KiShadeContextGetS(r->shade, &s);
    KiShadeContextGetT(r->shade, &t);
    b.add(s, t);
    r = r->next;
  } while (r && r != ring);
  KiShadeContextPolygonDestroy(ring);
  b.put(range, diagonal);
  return KI_STATUS_OK;
}

// The group of the current sample: 0 pixel polygon, 1 rays, 2 lights,
// 3 baking and patches.
int group_of(KtShadingModuleContext *c, const KtAAContextSet *set, const KtShaderGlobals *g) noexcept {
  if (g && g->sample_type == 5 && c->pixel_polygon && KiPixelPolygonAvailable()) return 0;
  const KtInt32 kind = set->ray_kind;
  if (kind == KI_AA_RAY_LIGHTS) return 2;
  if (kind == KI_AA_RAY_BAKING || kind == KI_AA_RAY_PATCH_COLOUR) return 3;
  return 1;
}

// The automatic record the calling thread's last s,t range came from.
thread_local KtAAAutomaticData *t_last_automatic __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

KtStatus st_range_aa_based(KtShadingModuleContext *c, KtDouble range[4]) noexcept {
  KtAAContext *a = kv_si_aa_context_get(c);
  if (!a) return KI_STATUS_NOT_SUPPORTED;
  if (!a->enabled || !a->decomposed_st_area) return KI_STATUS_NOT_SUPPORTED;
  KtNat32 count = 1;
  KtFloat *rectangles = nullptr;
  const KtStatus status = a->decomposed_st_area(a, 1, 0.45, 0, &count, &rectangles);
  if (KI_FAILED(status) || !rectangles || count == 0) return KI_FAILED(status) ? status : KI_STATUS_NOT_SUPPORTED;
  for (int i = 0; i < 4; ++i) range[i] = rectangles[i];
  return status;
}

KtStatus st_range_ext_aa_based(KtShadingModuleContext *c, KtDouble range[4], KtDouble diagonal[4]) noexcept {
  KtAAContext *a = kv_si_aa_context_get(c);
  if (!a) return KI_STATUS_NOT_SUPPORTED;
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  const KtStatus status = KiAAContextGetSTAreaPoly(a, 3, &count, &points);
  if (KI_FAILED(status) || count == 0 || !points) return status;  // no points: the outputs stay
  bounds_of(points, count, range, diagonal);
  return status;
}

KtStatus st_range_pp_based(KtShadingModuleContext *, KtDouble range[4]) noexcept {
  return pixel_bounds(range, nullptr, KI_STATUS_NOT_SUPPORTED);
}

KtStatus st_range_ext_pp_based(KtShadingModuleContext *, KtDouble range[4], KtDouble diagonal[4]) noexcept {
  return pixel_bounds(range, diagonal, KI_STATUS_FAIL);
}

namespace {

// The range by the slot of the sample's group; an automatic box is
// computed in place and its record remembered for the next call.
[[gnu::noinline]] KtStatus st_range_by_slot(const KtShaderGlobals *g, KtDouble *range) noexcept {
  KtShadingModuleContext *c = kv_si_block_context(g);
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set || !range) return KI_STATUS_NOT_SUPPORTED;
  KvAARangeFunc f = set->st_range[group_of(c, set, g)];
  if (f == st_range_aa_based && g) {
    KtAAContext *a = kv_si_aa_current(set);
    if (a && a->enabled && a->decomposed_st_area == kv_si_aa_decomp_automatic && a->data) {
      auto *d = static_cast<KtAAAutomaticData *>(a->data);
      t_last_automatic = d;
      const KvAABox r = kv_si_aa_one_rectangle(&d->footprint, d->s_half_width, d->t_half_width, g->s, g->t, 0);
      range[0] = r.v[0], range[1] = r.v[1], range[2] = r.v[2], range[3] = r.v[3];
      return KI_STATUS_OK;
    }
  }
  return f ? f(c, range) : KI_STATUS_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

KtStatus KiShadingSTRange(KtDouble *range) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  // Baking asks once per texel: the automatic box without the slot calls.
  // The record is read through the thread's last one, so that the widths
  // load while the checks that it is still the one in force run; any
  // other case goes by the group's slot.
  KtAAAutomaticData *d = t_last_automatic;
  KtShadingModuleContext *c = g ? kv_si_owner(g) : nullptr;
  KtAAContextSet *set = c ? kv_si_aa_set(c) : nullptr;
  if (set && range && d && g->sample_type != 5 && set->st_range[group_of(c, set, g)] == st_range_aa_based) {
    const KtAAContext *a = kv_si_aa_current(set);
    if (a && a->data == d && a->enabled && a->decomposed_st_area == kv_si_aa_decomp_automatic) {
      const KvAABox r = kv_si_aa_one_rectangle(&d->footprint, d->s_half_width, d->t_half_width, g->s, g->t, 0);
      range[0] = r.v[0], range[1] = r.v[1], range[2] = r.v[2], range[3] = r.v[3];
      return KI_STATUS_OK;
    }
  }
  return st_range_by_slot(g, range);
}

KtStatus KiShadingSTRangeExtended(KtDouble *range, KtDouble *diagonal) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  KtShadingModuleContext *c = kv_si_block_context(g);
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set || !range || !diagonal) return KI_STATUS_NOT_SUPPORTED;
  KvAARangeExtFunc f = set->st_range_extended[group_of(c, set, g)];
  if (f == st_range_ext_aa_based && g) {
    // Baking asks once per texel: the automatic polygon without the slot calls.
    KtAAContext *a = kv_si_aa_current(set);
    if (a && a->enabled && a->st_area_polygon == kv_si_aa_poly_automatic && a->data &&
        (a->method_kind == KV_AA_METHOD_AUTOMATIC || a->method_kind == KV_AA_METHOD_FIXED)) {
      bounds_of(kv_si_aa_automatic_polygon(static_cast<KtAAAutomaticData *>(a->data), g->s, g->t), 4, range, diagonal);
      return KI_STATUS_OK;
    }
  }
  return f ? f(c, range, diagonal) : KI_STATUS_NOT_SUPPORTED;
}

}  // extern "C"
