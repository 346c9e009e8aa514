/*
** Footprints while a light is evaluated (ray kind 5): a transparent
** occluder between the shading point and the light is shaded, and its
** textures are filtered over the part of it that shadows the pixel. Every
** query is answered by the context of the sample that began the light
** evaluation (the surface context), with the geometry carried through the
** light: the occluder's s and t derivatives are projected from the light
** onto the receiving surface's plane, and the pixel's corners on the
** receiving surface are projected from the light onto the occluder's
** tangent plane. Without a light sample under test the surface context
** answers unchanged.
**
** The globals are swapped to the receiving surface around each question
** to the surface context and always put back. One context per thread: no
** lock.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/context/shade_context_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

using kv_si::V3;

constexpr double kFarthestLight = 1e8;  // a light farther away is taken at this distance along its direction
constexpr double kStep = 0.001;         // derivative step on the occluder

KtAAFootprint *footprint_of(KtAAContext *a) noexcept {
  return a && a->method_kind == KV_AA_METHOD_PROJECT ? static_cast<KtAAFootprint *>(a->data) : nullptr;
}

KtAAContext *surface_of(const KtAAFootprint *f) noexcept { return static_cast<KtAAContext *>(f->saved_surface); }

const KtLightSample *light_of(const KtAAFootprint *f) noexcept { return f->set ? f->set->light_sample : nullptr; }

// L: the light point seen from the receiving point.
V3 light_point(const KtAAFootprint *f, const KtLightSample *l) noexcept {
  return kv_si::load(f->saved_Pw) + kv_si::load(l->direction) * std::min<double>(l->distance, kFarthestLight);
}

// The globals put on the receiving surface for as long as it lives.
class SurfaceSwap {
 public:
  SurfaceSwap(KtShaderGlobals *g, KtAAFootprint *f) noexcept : g_(g) {
    if (!g_) return;
    pw_ = g->Pw, n_ = g->N;
    std::memcpy(ng_, g->Ng, sizeof ng_);
    std::memcpy(unit_i_, g->unitI, sizeof unit_i_);
    poly_ = g->poly, prim_ = g->prim, mod_i_ = g->modI, ray_length_ = g->ray_length;
    displacement_ = g->slots[KV_SI_SLOT_DISPLACEMENT].entry;
    g->Pw = f->saved_Pw, g->N = f->saved_N;
    std::memcpy(g->Ng, f->saved_Ng, sizeof ng_);
    std::memcpy(g->unitI, f->saved_unitI, sizeof unit_i_);
    g->poly = f->saved_polygon, g->prim = f->saved_primitive;
    g->modI = f->saved_modI, g->ray_length = f->saved_ray_distance;
    g->slots[KV_SI_SLOT_DISPLACEMENT].entry = f->saved_displacement_entry;
  }
  ~SurfaceSwap() {
    if (!g_) return;
    g_->Pw = pw_, g_->N = n_;
    std::memcpy(g_->Ng, ng_, sizeof ng_);
    std::memcpy(g_->unitI, unit_i_, sizeof unit_i_);
    g_->poly = poly_, g_->prim = prim_, g_->modI = mod_i_, g_->ray_length = ray_length_;
    g_->slots[KV_SI_SLOT_DISPLACEMENT].entry = displacement_;
  }
  SurfaceSwap(const SurfaceSwap &) = delete;
  SurfaceSwap &operator=(const SurfaceSwap &) = delete;

 private:
  KtShaderGlobals *g_;
  KtFloat *pw_ = nullptr, *n_ = nullptr;
  KtFloat ng_[3] = {}, unit_i_[3] = {};
  void *poly_ = nullptr, *prim_ = nullptr;
  KtFloat mod_i_ = 0, ray_length_ = 0;
  KtFunc displacement_ = nullptr;
};

// The occluder's derivatives projected from the light onto the receiving
// plane (its geometric normal, its distance N·Pw); they stay in the
// globals.
void project_derivatives(KtAAFootprint *f, const KtLightSample *l, KtShaderGlobals *g) noexcept {
  const V3 light = light_point(f, l), ng = kv_si::load(f->saved_Ng);
  kv_si::store(light, f->saved_derived_point);
  f->saved_derived = 1;
  const double b = f->saved_plane_distance - kv_si::dot(ng, light);
  const auto onto = [&](V3 q) {
    const double w = kv_si::dot(ng, q) - kv_si::dot(ng, light);
    const double lambda = std::fabs(w) >= 1e-5 ? b / w : 1.0;  // seen edge-on: the point itself
    return q * lambda + light * (1.0 - lambda);
  };
  const V3 pw = kv_si::load(g->Pw ? g->Pw : g->Pw_storage), centre = onto(pw);
  if (KtFloat *dpds = g->dPds) {
    V3 d = onto(pw + kv_si::load(dpds) * kStep) - centre;
    const double len = kv_si::length(d);
    g->ds = KtFloat(g->ds * 1000.0 * len);
    if (len > 0 && std::fabs(1.0 / len) >= 1e-6) d = d * (1.0 / len);
    kv_si::store(d, dpds);
  }
  if (KtFloat *dpdt = g->dPdt) {
    V3 d = onto(pw + kv_si::load(dpdt) * kStep) - centre;
    const double len = kv_si::length(d);
    if (len > 0 && len < 1e12) {
      g->dt = KtFloat(g->dt * 1000.0 * len);
      if (std::fabs(1.0 / len) >= 1e-6) d = d * (1.0 / len);
    } else {
      g->dt = KtFloat(g->dt * 1000.0);
    }
    kv_si::store(d, dpdt);
  }
}

// A point of the receiving surface projected from the light onto the
// occluder's tangent plane; a point whose line to the light runs along
// that plane stays where it is.
V3 toward_occluder(V3 q, V3 light, const KtShaderGlobals &g) noexcept {
  const V3 ng = kv_si::load(g.Ng), pw = kv_si::load(g.Pw ? g.Pw : g.Pw_storage), d = light - q;
  const double along = kv_si::dot(ng, d);
  return along != 0.0 ? q + d * ((kv_si::dot(ng, pw) - kv_si::dot(ng, q)) / along) : q;
}

// The surface context's s,t queries, after the derivatives are projected.
// The set's parallelogram belongs to the receiving sample: it is computed
// afresh for the projected derivatives and again afterwards.
template <class Ask>
KtStatus ask_st(KtAAContext *a, Ask ask) noexcept {
  KtAAFootprint *f = footprint_of(a);
  KtAAContext *surface = f ? surface_of(f) : nullptr;
  if (!surface || surface == a) return KI_STATUS_NOT_SUPPORTED;
  const KtLightSample *l = light_of(f);
  KtShaderGlobals *g = kv_si_thread_block();
  if (!l || !g) return ask(surface);
  project_derivatives(f, l, g);
  KtAAContextSet *set = f->set;
  if (set) set->st_area_valid = 0;
  KtStatus status;
  {
    SurfaceSwap swap(g, f);
    status = ask(surface);
  }
  if (set) set->st_area_valid = 0;
  return status;
}

KtStatus light_st_area_poly(KtAAContext *a, KtInt32 request, KtNat32 *count, KtFloat **points) noexcept {
  return ask_st(a, [&](KtAAContext *s) { return KiAAContextGetSTAreaPoly(s, request, count, points); });
}

KtStatus light_decomposed(KtAAContext *a, KtInt32 shape, KtDouble tolerance, KtInt32 clamp, KtNat32 *count,
                          KtFloat **rectangles) noexcept {
  return ask_st(a, [&](KtAAContext *s) {
    return KiAAContextGetDecomposedSTArea(s, shape, tolerance, clamp, count, rectangles);
  });
}

// The surface context's Pw corners projected from the light into the
// corner points; the surface's answer as it is without a light sample.
KtStatus projected_pw(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept {
  KtAAFootprint *f = footprint_of(a);
  KtAAContext *surface = f ? surface_of(f) : nullptr;
  if (!surface || surface == a) return KI_STATUS_NOT_SUPPORTED;
  const KtLightSample *l = light_of(f);
  KtShaderGlobals *g = kv_si_thread_block();
  if (!l || !g) return KiAAContextGetSPPCoordsPw(surface, count, points);
  KtNat32 n = 0;
  KtFloat *corners = nullptr;
  KtStatus status;
  {
    SurfaceSwap swap(g, f);
    status = KiAAContextGetSPPCoordsPw(surface, &n, &corners);
  }
  if (KI_FAILED(status)) return status;
  n = corners ? std::min<KtNat32>(n, KV_AA_POLYGON_POINTS) : 0;
  const V3 light = light_point(f, l);
  for (KtNat32 i = 0; i < n; ++i)
    kv_si::store(toward_occluder(kv_si::load(corners + 3 * i), light, *g), f->corner_points[i]);
  *count = n;
  *points = &f->corner_points[0][0];
  return status;
}

KtStatus light_pw(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept { return projected_pw(a, count, points); }

KtStatus light_p(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept {
  const KtStatus status = projected_pw(a, count, points);
  const KtShaderGlobals *g = kv_si_thread_block();
  if (KI_FAILED(status) || !g || !g->transform || *points != &footprint_of(a)->corner_points[0][0]) return status;
  KtFloat(*corners)[3] = footprint_of(a)->corner_points;
  for (KtNat32 i = 0; i < *count; ++i) kv_si::store(kv_si::inverse_point(g->transform, kv_si::load(corners[i])), corners[i]);
  return status;
}

KtStatus light_pw_n(KtAAContext *a, KtNat32 *count, KtFloat **points, KtFloat **normals) noexcept {
  KtAAFootprint *f = footprint_of(a);
  KtSCref ring = f && a->pp_area_polygon ? a->pp_area_polygon(a, 3) : nullptr;
  if (!ring) return KI_STATUS_NOT_SUPPORTED;
  *count = kv_si_aa_read_ring(f, ring);
  *points = &f->corner_points[0][0];
  *normals = &f->corner_normals[0][0];
  return KI_STATUS_OK;
}

// The corner polygon over the receiving pixel's corners as the light
// casts them onto the occluder, with the occluder's normals there.
KtSCref light_polygon(KtAAContext *a, KtInt32 request) noexcept {
  KtAAFootprint *f = footprint_of(a);
  KtAAContext *surface = f ? surface_of(f) : nullptr;
  if (!surface || surface == a) return nullptr;
  if (!light_of(f)) return KiAAContextGetPPAreaPoly(surface, request);
  KtNat32 n = 0;
  KtFloat *corners = nullptr;
  if (KI_FAILED(projected_pw(a, &n, &corners)) || n < (f->two_corners ? 2u : 4u)) return nullptr;
  const KtShaderGlobals &g = *kv_si_thread_block();
  const KtNat32 count = f->two_corners ? 2 : 4;
  V3 points[4], normals[4];
  for (KtNat32 i = 0; i < count; ++i) points[i] = kv_si::load(f->corner_points[i]);
  auto *primitive = static_cast<KtPrim>(g.prim);
  auto *polygon = static_cast<KtPoly>(g.poly);
  KtInt32 i1, i2;
  kv_si_aa_axes(g.Ng, &i1, &i2);
  bool found = true;
  for (KtNat32 i = 0; i < count && found; ++i) found = kv_si_aa_normal_at(primitive, polygon, i1, i2, points[i], &normals[i]);
  if (!found)
    for (V3 &v : normals) v = kv_si::load(g.Ng);
  return kv_si_aa_corner_polygon(f, points, normals, count);
}

KtSCref dummy_find_spp(KtAAContext *, KtInt32) noexcept { return nullptr; }
KtStatus dummy_find_spp_coords(KtAAContext *, KtNat32 *, KtFloat **) noexcept { return KI_STATUS_NOT_SUPPORTED; }
KtStatus dummy_find_spp_pw_n(KtAAContext *, KtNat32 *, KtFloat **, KtFloat **) noexcept {
  return KI_STATUS_NOT_SUPPORTED;
}

// The receiving sample's state when the lights begin.
void save_surface(KtAAFootprint *f, const KtShaderGlobals &g) noexcept {
  kv_si::copy3(f->saved_Pw, g.Pw ? g.Pw : g.Pw_storage);
  kv_si::copy3(f->saved_N, g.N ? g.N : g.N_storage);
  kv_si::copy3(f->saved_Ng, g.Ng);
  kv_si::copy3(f->saved_unitI, g.unitI);
  f->saved_polygon = static_cast<KtPoly>(g.poly);
  f->saved_primitive = static_cast<KtPrim>(g.prim);
  f->saved_modI = g.modI;
  f->saved_ray_distance = g.ray_length;
  f->saved_displacement_entry = g.slots[KV_SI_SLOT_DISPLACEMENT].entry;
  f->saved_plane_distance = KtFloat(kv_si::dot(kv_si::load(f->saved_N), kv_si::load(f->saved_Pw)));
  f->saved_derived = 0;
  const KtAAContextSet *set = f->set;
  const KtInt32 depth = set ? set->stack_depth : 0;
  KtInt32 kind = KI_AA_RAY_NONE;
  if (set && depth > 0 && depth <= set->stack_capacity && set->ray_kind_stack) kind = set->ray_kind_stack[depth - 1];
  f->saved_surface = set && kind > 0 && kind < KV_AA_RAY_KINDS ? set->contexts[kind] : nullptr;
}

KtStatus event_notify(KtShadingModuleContext *c, KtAAContext *a, KtNat32 event, void *, KtInt32) noexcept {
  KtAAFootprint *f = footprint_of(a);
  if (!f || !c) return KI_STATUS_OK;
  switch (event) {
    case KI_SHADING_EVENT_THREAD_BEGIN:
      a->saved_pp_area_polygon = a->pp_area_polygon;
      a->saved_spp_pw = a->spp_pw;
      a->saved_spp_p = a->spp_p;
      a->saved_spp_pw_n = a->spp_pw_n;
      if (!(c->aa_mode & KI_AA_MODE_LIGHTS_KEEP_PROJECTION)) {
        a->pp_area_polygon = dummy_find_spp;
        a->spp_pw = a->spp_p = dummy_find_spp_coords;
        a->spp_pw_n = dummy_find_spp_pw_n;
      }
      return f->corner_active ? KI_STATUS_OK : kv_si_aac_spp_create(f);
    case KI_SHADING_EVENT_THREAD_END:
      a->pp_area_polygon = a->saved_pp_area_polygon;
      a->spp_pw = a->saved_spp_pw;
      a->spp_p = a->saved_spp_p;
      a->spp_pw_n = a->saved_spp_pw_n;
      if (f->corner_active) kv_si_aac_spp_destroy(f);
      return KI_STATUS_OK;
    case KI_SHADING_EVENT_LIGHTS_BEGIN:
      if (const KtShaderGlobals *g = kv_si_thread_block()) save_surface(f, *g);
      return KI_STATUS_OK;
    default: return KI_STATUS_OK;
  }
}

}  // namespace

KtStatus kv_si_aac_conf_transp_shadow(KtAAContext *a) noexcept {
  KtAAFootprint *f = footprint_of(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  a->pp_area_polygon = light_polygon;
  a->spp_pw = light_pw;
  a->spp_pw_n = light_pw_n;
  a->spp_p = light_p;
  a->st_area_polygon = light_st_area_poly;
  a->decomposed_st_area = light_decomposed;
  a->event_notification = event_notify;
  // The rectangle array stays: this form makes no rectangles of its own,
  // but a later configuration of the same record as another kind does.
  f->rectangle_count = 0;
  kv_si_aa_free_steps(f);
  kv_si_aac_spp_destroy(f);
  return KI_STATUS_OK;
}
