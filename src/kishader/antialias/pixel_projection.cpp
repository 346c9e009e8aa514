/*
** Pixel-projection methods: where the current pixel lies on the surface,
** as corner points in world space (Pw), with a normal per corner (Pw and
** N), in shading space (P), or as a ring of shade contexts at the
** corners. The automatic method spans two configured axes around Pw, the
** fixed method answers its configured corners, the texture-pixel method
** reads the polygon under the pixel, and the project-to-image method
** carries the pixel's corner rays onto the sample's tangent plane.
**
** The corner ring with per-corner vertex records (the polygon queries of
** the automatic, fixed and projected methods) is not built: those slots
** stay empty and the polygon query answers null. A context and its ring
** belong to one thread.
*/
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/context/space.h"
#include "ki/shading_pixels.h"
#include "ki/status.h"

namespace {

using kv_si::V3;

const KtShaderGlobals &globals() noexcept {
  static const KtShaderGlobals kNone{};
  const KtShaderGlobals *g = KiShaderGetGlobals();
  return g ? *g : kNone;
}

KtAAAutomaticData *automatic_of(KtAAContext *a) noexcept {
  return a && (a->method_kind == KV_AA_METHOD_AUTOMATIC || a->method_kind == KV_AA_METHOD_FIXED)
             ? static_cast<KtAAAutomaticData *>(a->data)
             : nullptr;
}

// World corners into shading space when the globals carry a transform.
void to_shading_space(KtFloat (*corners)[3], KtNat32 count, KtFloat (*out)[3]) noexcept {
  const KtShaderGlobals &g = globals();
  for (KtNat32 i = 0; i < count; ++i) {
    const V3 p = kv_si::load(corners[i]);
    kv_si::store(g.transform ? kv_si::inverse_point(g.transform, p) : p, out[i]);
  }
}

// Automatic: P − A, P − B, P + A, P + B around the globals' Pw.
void automatic_corners(KtAAAutomaticData *d) noexcept {
  const KtShaderGlobals &g = globals();
  const V3 p = kv_si::load(g.Pw ? g.Pw : g.Pw_storage), a = kv_si::load(d->axis_a), b = kv_si::load(d->axis_b);
  const V3 corners[4] = {p - a, p - b, p + a, p + b};
  for (int i = 0; i < 4; ++i) kv_si::store(corners[i], d->footprint.corner_points[i]);
}

KtStatus pw_automatic(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return KI_STATUS_NOT_SUPPORTED;
  automatic_corners(d);
  *count = 4;
  *points = &d->footprint.corner_points[0][0];
  return KI_STATUS_OK;
}

KtStatus pw_n_automatic(KtAAContext *a, KtNat32 *count, KtFloat **points, KtFloat **normals) noexcept {
  const KtStatus status = pw_automatic(a, count, points);
  if (!KI_FAILED(status)) *normals = &automatic_of(a)->footprint.corner_normals[0][0];
  return status;
}

KtStatus p_automatic(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return KI_STATUS_NOT_SUPPORTED;
  automatic_corners(d);
  to_shading_space(d->footprint.corner_points, 4, d->footprint.polygon);
  *count = 4;
  *points = &d->footprint.polygon[0][0];
  return KI_STATUS_OK;
}

KtStatus pp_set_arg_automatic(KtAAContext *a, KtNat32 id, const KtData *v) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d || !v) return KI_STATUS_NOT_SUPPORTED;
  if (id == KI_AA_PP_ARG_AXES && v->type == KI_TYPE_GENERIC_PTR && v->value.ptr) {
    const auto *f = static_cast<const KtFloat *>(v->value.ptr);
    std::memcpy(d->axis_a, f, sizeof d->axis_a);
    std::memcpy(d->axis_b, f + 3, sizeof d->axis_b);
    return KI_STATUS_OK;
  }
  if (id == KI_AA_PP_ARG_NORMAL && v->type == KI_TYPE_VECTOR) {
    std::memcpy(d->normal, v->value.f, sizeof d->normal);
    std::memcpy(d->footprint.corner_normals[0], v->value.f, sizeof d->normal);
    return KI_STATUS_OK;
  }
  return KI_STATUS_NOT_SUPPORTED;
}

KtStatus pp_get_arg_automatic(KtAAContext *a, KtNat32 id, KtData *v) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d || !v) return KI_STATUS_NOT_SUPPORTED;
  if (id == KI_AA_PP_ARG_AXES) {
    v->type = KI_TYPE_GENERIC_PTR;
    v->value.ptr = d->axis_a;  // axis B follows
    return KI_STATUS_OK;
  }
  if (id == KI_AA_PP_ARG_NORMAL) {
    v->type = KI_TYPE_VECTOR;
    std::memcpy(v->value.f, d->normal, sizeof d->normal);
    return KI_STATUS_OK;
  }
  return KI_STATUS_NOT_SUPPORTED;
}

// Fixed: the configured corners.
KtStatus pw_fixed(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return KI_STATUS_NOT_SUPPORTED;
  *count = d->footprint.polygon_count;
  *points = &d->footprint.corner_points[0][0];
  return KI_STATUS_OK;
}

KtStatus pw_n_fixed(KtAAContext *a, KtNat32 *count, KtFloat **points, KtFloat **normals) noexcept {
  const KtStatus status = pw_fixed(a, count, points);
  if (!KI_FAILED(status)) *normals = &automatic_of(a)->footprint.corner_normals[0][0];
  return status;
}

// The fixed corners in shading space: the area polygon holds the
// configured s,t, so they go to a buffer of the calling thread, which the
// next query overwrites.
thread_local KtFloat t_fixed_p[KV_AA_POLYGON_POINTS][3];

KtStatus p_fixed(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return KI_STATUS_NOT_SUPPORTED;
  to_shading_space(d->footprint.corner_points, d->footprint.polygon_count, t_fixed_p);
  *count = d->footprint.polygon_count;
  *points = &t_fixed_p[0][0];
  return KI_STATUS_OK;
}

// Texture-pixel projection: the polygon under the pixel.
KtSCref tpp(KtAAContext *a, KtInt32 request) noexcept {
  KtAAFootprint *f = kv_si_aa_footprint(a);
  if (!f || request != 3) return nullptr;
  KtPoly polygon = KiPixelPolygonGet();
  if (!polygon) return nullptr;
  if (f->corner_ring) KiShadeContextPolygonDestroy(f->corner_ring);
  f->corner_ring = KiShadeContextPolygonCreate(KiPixelPrimitiveGet(), polygon);
  f->corner_active = f->corner_ring ? 1 : 0;
  return f->corner_ring;
}

KtStatus tpp_coords(KtAAContext *a, KtNat32 *count, KtFloat **points, bool world) noexcept {
  KtAAFootprint *f = kv_si_aa_footprint(a);
  KtPoly polygon = f ? KiPixelPolygonGet() : nullptr;
  if (!polygon) return KI_STATUS_NOT_SUPPORTED;
  KtSCref ring = KiShadeContextPolygonCreate(KiPixelPrimitiveGet(), polygon);
  if (!ring) return KI_STATUS_NOT_SUPPORTED;
  KtNat32 n = 0;
  KtSCref r = ring;
  do {
    (world ? KiShadeContextGetPw : KiShadeContextGetP)(r->shade, f->polygon[n]);
    r = r->next;
    ++n;
  } while (r && r != ring && n < KV_AA_POLYGON_POINTS);
  KiShadeContextPolygonDestroy(ring);
  f->polygon_count = n;
  *count = n;
  *points = &f->polygon[0][0];
  return KI_STATUS_OK;
}

KtStatus tpp_pw(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept { return tpp_coords(a, count, points, true); }
KtStatus tpp_p(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept { return tpp_coords(a, count, points, false); }
KtSCref dummy_tpp(KtAAContext *, KtInt32) noexcept { return nullptr; }
KtStatus dummy_tpp_coords(KtAAContext *, KtNat32 *, KtFloat **) noexcept { return KI_STATUS_NOT_SUPPORTED; }

// Project to image: P1, P2, 2 Pc − P1, 2 Pc − P2 on the tangent plane.
KtStatus projected_corners(KtAAContext *a, KtFloat (*out)[3]) noexcept {
  KtAAFootprint *f = kv_si_aa_footprint(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  KtFloat p[3][3];
  if (KtStatus s = kv_si_aa_traced_corners(f, p); KI_FAILED(s)) return s;
  const V3 p2 = kv_si::load(p[0]), p1 = kv_si::load(p[1]), pc = kv_si::load(p[2]);
  const V3 corners[4] = {p1, p2, pc * 2.0 - p1, pc * 2.0 - p2};
  for (int i = 0; i < 4; ++i) kv_si::store(corners[i], out[i]);
  return KI_STATUS_OK;
}

KtStatus pw_projected(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept {
  KtAAFootprint *f = kv_si_aa_footprint(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  if (KtStatus s = projected_corners(a, f->polygon); KI_FAILED(s)) return s;
  f->polygon_count = 4;
  *count = 4;
  *points = &f->polygon[0][0];
  return KI_STATUS_OK;
}

KtStatus p_projected(KtAAContext *a, KtNat32 *count, KtFloat **points) noexcept {
  const KtStatus status = pw_projected(a, count, points);
  if (KI_FAILED(status)) return status;
  KtAAFootprint *f = kv_si_aa_footprint(a);
  to_shading_space(f->polygon, 4, f->polygon);
  return status;
}

KtStatus pw_n_projected(KtAAContext *a, KtNat32 *count, KtFloat **points, KtFloat **normals) noexcept {
  KtAAFootprint *f = kv_si_aa_footprint(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  if (KtStatus s = projected_corners(a, f->corner_points); KI_FAILED(s)) return s;
  const KtAAContextSet *set = f->set;
  const KtNat32 n = f->two_corners ? 2 : 4;
  for (KtNat32 i = 0; i < n; ++i) std::memcpy(f->corner_normals[i], set ? set->normal : globals().Ng, 3 * sizeof(KtFloat));
  *count = 4;
  *points = &f->corner_points[0][0];
  *normals = &f->corner_normals[0][0];
  return KI_STATUS_OK;
}

// The pixel-projection slots emptied and the corner polygon cleared.
void empty_corners(KtAAContext *a) noexcept {
  if (KtAAFootprint *f = kv_si_aa_footprint(a)) {
    kv_si_aac_spp_destroy(f);
    std::memset(f->corner_records, 0, sizeof f->corner_records);
  }
}

}  // namespace

KtStatus kv_si_aac_spp_create(KtAAFootprint *f) noexcept {
  KtSCref ring = nullptr, last = nullptr;
  for (int i = 0; i < 4; ++i) {
    KtSCref r = KiShadeContextReferenceCreate();
    KtShadeContext s = r ? KiShadeContextCreate() : nullptr;
    if (!s) {
      if (r) KiShadeContextReferenceDestroy(r, 0);
      if (last) last->next = ring;
      if (ring) KiShadeContextPolygonDestroy(ring);
      return KI_STATUS_NO_MEMORY;
    }
    r->shade = s;
    if (!ring) ring = r;
    else last->next = r;
    last = r;
  }
  last->next = ring;
  f->corner_ring = ring;
  f->corner_active = 1;
  f->corner_primitive = nullptr;
  f->corner_record_size = f->corner_primitive_tag = 0;
  std::memset(f->corner_records, 0, sizeof f->corner_records);
  return KI_STATUS_OK;
}

KtStatus kv_si_aac_spp_destroy(KtAAFootprint *f) noexcept {
  if (f->corner_ring) KiShadeContextPolygonDestroy(f->corner_ring);
  f->corner_ring = nullptr;
  f->corner_active = 0;
  f->corner_primitive = nullptr;
  f->corner_record_size = f->corner_primitive_tag = 0;
  return KI_STATUS_OK;
}

void kv_si_aac_spp_set_mode(KtAAContext *a, KtInt32 ray_kind) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  const KtNat32 mode = c ? c->aa_mode : KI_AA_MODE_DEFAULT;
  a->saved_pp_area_polygon = a->pp_area_polygon;
  a->saved_spp_pw = a->spp_pw;
  a->saved_spp_p = a->spp_p;
  a->saved_spp_pw_n = a->spp_pw_n;
  if (ray_kind == KI_AA_RAY_PRIMARY) {
    if (!(mode & KI_AA_MODE_PRIMARY_KEEPS_PROJECTION)) {
      a->pp_area_polygon = tpp;
      a->spp_pw = tpp_pw;
      a->spp_p = tpp_p;
    }
  } else if (ray_kind != KI_AA_RAY_LIGHTS && !(mode & KI_AA_MODE_SECONDARY_KEEPS_PROJECTION)) {
    a->pp_area_polygon = dummy_tpp;
    a->spp_pw = dummy_tpp_coords;
    a->spp_p = dummy_tpp_coords;
  }
}

void kv_si_aac_spp_restore_mode(KtAAContext *a, KtInt32 ray_kind) noexcept {
  if (ray_kind == KI_AA_RAY_LIGHTS) return;
  a->pp_area_polygon = a->saved_pp_area_polygon;
  a->spp_pw = a->saved_spp_pw;
  a->spp_p = a->saved_spp_p;
  a->spp_pw_n = a->saved_spp_pw_n;
}

KtStatus kv_si_aac_conf_pp_use_tpp(KtAAContext *a, KtInt32) noexcept {
  // Only a footprint record has a ring field to clear and keep.
  KtAAFootprint *f = a->method_kind == KV_AA_METHOD_PROJECT ? kv_si_aa_footprint(a) : nullptr;
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  a->pp_area_polygon = tpp;
  kv_si_aac_spp_destroy(f);
  return KI_STATUS_OK;
}

KtStatus kv_si_aac_conf_pp_project_to_image(KtAAContext *a, KtInt32 ray_kind) noexcept {
  if (a->method_kind != KV_AA_METHOD_PROJECT)
    if (KtStatus s = kv_si_aac_conf_st_project_to_image(a, ray_kind); KI_FAILED(s)) return s;
  if (ray_kind == KI_AA_RAY_LIGHTS) return KI_STATUS_OK;  // lights evaluate their own footprint
  a->pp_area_polygon = nullptr;
  a->spp_pw = pw_projected;
  a->spp_pw_n = pw_n_projected;
  a->spp_p = p_projected;
  return KI_STATUS_OK;
}

KtStatus kv_si_aac_conf_pp_automatic(KtAAContext *a, KtInt32 ray_kind) noexcept {
  if (KtStatus s = kv_si_aac_conf_st_automatic(a, ray_kind); KI_FAILED(s)) return s;
  a->pp_area_polygon = nullptr;
  a->spp_pw = pw_automatic;
  a->spp_pw_n = pw_n_automatic;
  a->spp_p = p_automatic;
  a->pp_set_arg = pp_set_arg_automatic;
  a->pp_get_arg = pp_get_arg_automatic;
  empty_corners(a);
  return KI_STATUS_OK;
}

KtStatus kv_si_aac_conf_pp_fixed(KtAAContext *a, KtInt32 ray_kind) noexcept {
  if (KtStatus s = kv_si_aac_conf_st_fixed(a, ray_kind); KI_FAILED(s)) return s;
  a->pp_area_polygon = nullptr;
  a->spp_pw = pw_fixed;
  a->spp_pw_n = pw_n_fixed;
  a->spp_p = p_fixed;
  a->pp_set_arg = nullptr;
  a->pp_get_arg = nullptr;
  empty_corners(a);
  return KI_STATUS_OK;
}
