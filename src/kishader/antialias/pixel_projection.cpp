/*
** Pixel-projection methods: where the current pixel lies on the surface,
** as corner points in world space (Pw), with a normal per corner (Pw and
** N), in shading space (P), or as a ring of shade contexts at the
** corners. The automatic method spans two configured axes around Pw, the
** fixed method answers its configured corners, the texture-pixel method
** reads the polygon under the pixel, and the project-to-image method
** carries the pixel's corner rays onto the sample's tangent plane.
**
** The polygon queries answer a ring of four shade contexts over four
** vertex records laid out for the primitive being shaded: the corners are
** written as vertex positions and, when the layout has them, normals, so
** a shader evaluates the ring like a small polygon of the surface. The
** records grow with the largest layout seen and are reused for smaller
** ones. A context and its ring belong to one thread.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/context/shade_context_private.h"
#include "kishader/context/space.h"
#include "kishader/rays/rays_private.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "ki/status.h"

namespace {

using kv_si::V3;

const KtShaderGlobals &globals() noexcept {
  static const KtShaderGlobals kNone{};
  const KtShaderGlobals *g = kv_si_thread_block();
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


KtFloat as_float(KtNat32 word) noexcept {
  KtFloat f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

V3 normalised(V3 v) noexcept {
  const double l = kv_si::length(v);
  return l > 0.0 ? v * (1.0 / l) : v;
}

// Writes the corners (and per-corner normals, when given and the layout
// has them) into the corner polygon's records for the globals' primitive
// and attaches them to the ring; null without a primitive or a ring.
}  // namespace

KtSCref kv_si_aa_corner_polygon(KtAAFootprint *f, const V3 *points, const V3 *normals, KtNat32 count) noexcept {
  KtPrim primitive = static_cast<KtPrim>(globals().prim);
  if (!primitive) return nullptr;
  if (!f->corner_active && KI_FAILED(kv_si_aac_spp_create(f))) return nullptr;
  if (KI_FAILED(kv_si_spp_update(f, primitive)) || !f->corner_records[0] || f->cache_position_offset < 0) return nullptr;
  count = std::min<KtNat32>(count, 4);
  for (KtNat32 i = 0; i < count; ++i) {
    kv_si::store(points[i], kv_si_field<KtFloat>(f->corner_records[i], f->cache_position_offset));
    if (KtFloat *n = normals ? kv_si_field<KtFloat>(f->corner_records[i], f->cache_normal_offset) : nullptr)
      kv_si::store(normals[i], n);
  }
  kv_si_spp_context_update(f->corner_ring, f->corner_records, count);
  return f->corner_ring;
}

namespace {

KtSCref poly_automatic(KtAAContext *a, KtInt32) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return nullptr;
  automatic_corners(d);
  V3 points[4], normals[4];
  for (int i = 0; i < 4; ++i) points[i] = kv_si::load(d->footprint.corner_points[i]), normals[i] = kv_si::load(d->normal);
  return kv_si_aa_corner_polygon(&d->footprint, points, normals, 4);
}

KtSCref poly_fixed(KtAAContext *a, KtInt32) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return nullptr;
  const KtNat32 n = std::min<KtNat32>(d->footprint.polygon_count, 4);  // four records: at most four corners
  V3 points[4], normals[4];
  for (KtNat32 i = 0; i < n; ++i) points[i] = kv_si::load(d->footprint.corner_points[i]), normals[i] = kv_si::load(d->normal);
  return kv_si_aa_corner_polygon(&d->footprint, points, normals, n);
}

// The normal interpolated at p over the polygon's vertex normals; false
// when the scan line through p does not cross two edges.
}  // namespace

bool kv_si_aa_normal_at(KtPrim primitive, KtPoly polygon, KtInt32 i1, KtInt32 i2, V3 p, V3 *out) noexcept {
  KtFloat at[3];
  kv_si::store(p, at);
  KvAAEdges e;
  if (!kv_si_aa_find_edges(primitive, polygon, i1, i2, at, &e)) return false;
  const KtDouble pd[3] = {p.x, p.y, p.z};
  KtFloat n[3];
  kv_si_aa_edge_normal(e, i1, i2, pd, n);
  *out = kv_si::load(n);
  return true;
}

namespace {

// The four corners' normals from those at P1, P2 and Pc: the pixel's
// parallelogram reflects corners 1 and 2 through the centre. Without
// edges, or with no normals in the layout, every corner gets the set's
// surface normal.
void corner_normals(KtAAFootprint *f, const V3 corners[3], V3 out[4], KtNat32 count) noexcept {
  const KtShaderGlobals &g = globals();
  auto *primitive = static_cast<KtPrim>(g.prim);
  auto *polygon = static_cast<KtPoly>(g.poly);
  if (polygon != f->cache_polygon || !polygon) {
    kv_si_aa_axes(g.Ng, &f->cache_axis[0], &f->cache_axis[1]);
    f->cache_polygon = polygon;
  }
  const KtInt32 i1 = f->cache_axis[0], i2 = f->cache_axis[1];
  V3 n1, n2, nc;
  bool found = kv_si_aa_normal_at(primitive, polygon, i1, i2, corners[0], &n1) && kv_si_aa_normal_at(primitive, polygon, i1, i2, corners[1], &n2);
  if (found && count > 2) found = kv_si_aa_normal_at(primitive, polygon, i1, i2, corners[2], &nc);
  if (!found) {
    const V3 n = kv_si::load(f->set ? f->set->normal : g.Ng);
    for (KtNat32 i = 0; i < 4; ++i) out[i] = n;
    return;
  }
  out[0] = n1, out[1] = n2;
  if (count > 2) out[2] = nc * 2.0 - n1, out[3] = nc * 2.0 - n2;
}

// The primary sample's pixel on its tangent plane from the image plane:
// P1, P2 at the corners (x + hw, y ± hh) and the centre Pc.
bool primary_corners(KtAAFootprint *f, V3 out[3]) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  const KtShaderGlobals &g = globals();
  const auto *ud = c ? static_cast<const KtDouble *>(c->view[KV_SI_VIEW_EDGES_DOUBLE]) : nullptr;
  const auto *vd = c ? static_cast<const KtDouble *>(c->view[KV_SI_VIEW_Y_EDGE_DOUBLE]) : nullptr;
  if (!ud || !vd || !f->set) return false;
  const V3 u{ud[0], ud[1], ud[2]}, v{vd[0], vd[1], vd[2]};
  const double x = as_float(g.xi), y = as_float(g.yi), hw = f->set->footprint_half[0], hh = f->set->footprint_half[1];
  const V3 dc = kv_si::load(f->set->view_offset) + u * x + v * y;
  const V3 rays[3] = {dc + u * hw + v * hh, dc + u * hw - v * hh, dc};
  const V3 e = kv_si::load(g.E), n = kv_si::load(g.N ? g.N : g.N_storage), pw = kv_si::load(g.Pw ? g.Pw : g.Pw_storage);
  const double k = kv_si::dot(pw - e, n);
  for (int i = 0; i < 3; ++i) {
    double nd = kv_si::dot(n, rays[i]);
    if (std::fabs(nd) < 1e-6) nd = std::signbit(nd) ? -1e-6 : 1e-6;  // along the plane: far, never infinite
    out[i] = e + rays[i] * (k / nd);
  }
  return true;
}

// The projected corners of the view rays: P1, P2, Pc.
bool traced(KtAAFootprint *f, V3 out[3]) noexcept {
  KtFloat p[3][3];
  if (KI_FAILED(kv_si_aa_traced_corners(f, p))) return false;
  out[0] = kv_si::load(p[1]), out[1] = kv_si::load(p[0]), out[2] = kv_si::load(p[2]);
  return true;
}

// The projected polygon of three corners: P1, P2, 2 Pc − P1, 2 Pc − P2
// as positions with their interpolated normals.
KtSCref projected_polygon(KtAAContext *a, KtInt32 request, bool primary) noexcept {
  KtAAFootprint *f = kv_si_aa_footprint(a);
  KtPrim primitive = static_cast<KtPrim>(globals().prim);
  if (!f || request != 3 || !primitive) return nullptr;
  if (!f->corner_active && KI_FAILED(kv_si_aac_spp_create(f))) return nullptr;
  if (KI_FAILED(kv_si_spp_update(f, primitive))) return nullptr;
  V3 p[3];
  if (!(primary ? primary_corners(f, p) : traced(f, p))) return nullptr;
  const KtNat32 count = f->two_corners ? 2 : 4;
  const V3 points[4] = {p[0], p[1], p[2] * 2.0 - p[0], p[2] * 2.0 - p[1]};
  V3 normals[4];
  const bool with_normals = f->cache_normal_offset >= 0;
  if (with_normals) {
    corner_normals(f, p, normals, count);
    for (KtNat32 i = 0; i < count; ++i) kv_si::store(normals[i], f->corner_normals[i]);
  }
  return kv_si_aa_corner_polygon(f, points, with_normals ? normals : nullptr, count);
}

KtSCref poly_primary_persp(KtAAContext *a, KtInt32 request) noexcept { return projected_polygon(a, request, true); }
KtSCref poly_secondary(KtAAContext *a, KtInt32 request) noexcept { return projected_polygon(a, request, false); }

// Pw and N: a displaced surface or another view reads its corners back
// from the polygon query's ring; otherwise the image-plane corners with
// their interpolated normals.
KtStatus pw_n_projected(KtAAContext *a, KtNat32 *count, KtFloat **points, KtFloat **normals) noexcept {
  KtAAFootprint *f = kv_si_aa_footprint(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  const KtShaderGlobals &g = globals();
  const KtFunc displacement = g.slots[KV_SI_SLOT_DISPLACEMENT].entry;
  const bool displaced = displacement && displacement != f->no_displacement_entry;
  V3 p[3];
  if (displaced || !kv_si_aa_perspective(kv_si_context()) || !primary_corners(f, p)) {
    KtSCref ring = a->pp_area_polygon ? a->pp_area_polygon(a, 3) : nullptr;
    if (!ring) return KI_STATUS_NOT_SUPPORTED;
    *count = kv_si_aa_read_ring(f, ring);
  } else {
    const KtNat32 n = f->two_corners ? 2 : 4;
    const V3 corners[4] = {p[0], p[1], p[2] * 2.0 - p[0], p[2] * 2.0 - p[1]};
    V3 normals_at[4];
    corner_normals(f, p, normals_at, n);
    for (KtNat32 i = 0; i < n; ++i) kv_si::store(corners[i], f->corner_points[i]), kv_si::store(normals_at[i], f->corner_normals[i]);
    *count = 4;
  }
  *points = &f->corner_points[0][0];
  *normals = &f->corner_normals[0][0];
  return KI_STATUS_OK;
}

// The pixel-projection slots emptied and the corner polygon cleared.
void empty_corners(KtAAContext *a) noexcept {
  if (KtAAFootprint *f = kv_si_aa_footprint(a)) kv_si_aac_spp_destroy(f);
}

void free_records(KtAAFootprint *f) noexcept {
  for (void *&r : f->corner_records) KiDeallocate(r), r = nullptr;
  f->corner_record_size = 0;
}

// A context of the ring to be completed again from its record.
void stale(KtShadeContext c) noexcept {
  if (c) c->st_present = c->point_present = 0;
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
  f->corner_primitive_tag = nullptr;
  free_records(f);
  return KI_STATUS_OK;
}

KtStatus kv_si_aac_spp_destroy(KtAAFootprint *f) noexcept {
  free_records(f);
  if (f->corner_ring) KiShadeContextPolygonDestroy(f->corner_ring);
  f->corner_ring = nullptr;
  f->corner_active = 0;
  f->corner_primitive = nullptr;
  f->corner_primitive_tag = nullptr;
  f->cache_polygon = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_si_spp_update(KtAAFootprint *f, KtPrim primitive) noexcept {
  const void *tag = primitive ? KiPrimitiveGetTag(primitive) : nullptr;
  if (primitive != f->corner_primitive || tag != f->corner_primitive_tag) {
    KtContents contents = primitive ? KiPrimitiveGetContents(primitive) : nullptr;
    const KtNat32 size = contents ? KiContentsGetEntitySize(contents, KI_CONTENTS_VERTEX_RECORD) : 0;
    if (size > f->corner_record_size && f->corner_ring) {
      void *grown[4] = {};
      for (void *&r : grown)
        if ((r = KiAllocate(size)) != nullptr) std::memset(r, 0, size);
      if (!grown[0] || !grown[1] || !grown[2] || !grown[3]) {
        for (void *r : grown) KiDeallocate(r);
        free_records(f);
        f->corner_primitive = nullptr;
        f->corner_primitive_tag = nullptr;
        return KI_STATUS_NO_MEMORY;
      }
      free_records(f);
      std::memcpy(f->corner_records, grown, sizeof grown);
      f->corner_record_size = size;
    }
    KtSCref r = f->corner_ring;
    for (int i = 0; r && i < 4; ++i, r = r->next)
      if (r->shade) r->shade->prim = primitive, stale(r->shade);
    f->corner_primitive_tag = tag;
    f->cache_position_offset = kv_si_offset(primitive, KI_PROP_VERT_WORLD);
    f->cache_normal_offset = kv_si_offset(primitive, KI_PROP_VERT_NORMAL);
    f->cache_polygon = nullptr;
  }
  f->corner_primitive = primitive;
  return KI_STATUS_OK;
}

KtStatus kv_si_spp_context_update(KtSCref ring, void *const *records, KtNat32 count) noexcept {
  if (!ring) return KI_STATUS_FAIL;
  KtSCref r = ring;
  for (KtNat32 i = 0; i < count && r; ++i, r = r->next) {
    if (!r->shade) continue;
    KiShadeContextSetVert(r->shade, static_cast<KtVert>(records[i]));
    stale(r->shade);
  }
  return KI_STATUS_OK;
}

void kv_si_aa_axes(const KtFloat n[3], KtInt32 *i1, KtInt32 *i2) noexcept {
  const double x = std::fabs(n[0]), y = std::fabs(n[1]), z = std::fabs(n[2]);
  if (y > x) *i1 = y > z ? 2 : 0, *i2 = y > z ? 0 : 1;
  else *i1 = x > z ? 1 : 0, *i2 = x > z ? 2 : 1;
}

KtNat32 kv_si_aa_read_ring(KtAAFootprint *f, KtSCref ring) noexcept {
  const KtNat32 most = f->two_corners ? 2 : KV_AA_POLYGON_POINTS;
  KtNat32 n = 0;
  KtSCref r = ring;
  do {
    KiShadeContextGetDisplacedN(r->shade, f->corner_normals[n]);
    KiShadeContextGetPw(r->shade, f->corner_points[n]);
    r = r->next;
    ++n;
  } while (r && r != ring && n < most);
  return n;
}

bool kv_si_aa_find_edges(KtPrim primitive, KtPoly polygon, KtInt32 i1, KtInt32 i2, const KtFloat point[3],
                         KvAAEdges *e) noexcept {
  const KtInt32 world = kv_si_offset(primitive, KI_PROP_VERT_WORLD), normal = kv_si_offset(primitive, KI_PROP_VERT_NORMAL);
  if (!polygon || world < 0 || normal < 0) return false;
  KtVert corners[4];
  if (kv_si_point_weight_polygon(point, primitive, polygon, i1, i2, corners) != KI_STATUS_OK) return false;
  for (int i = 0; i < 4; ++i) {
    if (!corners[i]) return false;
    e->point[i] = kv_si_field<KtFloat>(corners[i], world);
    e->normal[i] = kv_si_field<KtFloat>(corners[i], normal);
  }
  return true;
}

void kv_si_aa_edge_normal(const KvAAEdges &e, KtInt32 i1, KtInt32 i2, const KtDouble p[3], KtFloat out[3]) noexcept {
  // The fraction along an edge at p's scan line; a flat edge is not crossed.
  const auto along = [&](const KtFloat *from, const KtFloat *to) {
    const double span = double(to[i2]) - from[i2];
    return span != 0.0 ? (p[i2] - from[i2]) / span : 0.0;
  };
  const double s = along(e.point[0], e.point[1]), q = along(e.point[2], e.point[3]);
  const double start = e.point[0][i1] * (1 - s) + e.point[1][i1] * s;
  double width = e.point[2][i1] * (1 - q) + e.point[3][i1] * q - start;
  if (std::fabs(width) < 1e-6) width = 1e-6;
  const double v = (p[i1] - start) / width;
  const double w[4] = {(1 - s) * (1 - v), s * (1 - v), (1 - q) * v, q * v};
  V3 n{0, 0, 0};
  for (int i = 0; i < 4; ++i) n = n + kv_si::load(e.normal[i]) * w[i];
  kv_si::store(normalised(n), out);
}

void kv_si_aac_spp_set_mode(KtAAContext *a, KtInt32 ray_kind) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  const KtNat32 mode = c ? c->aa_mode : KI_AA_MODE_DEFAULT;
  a->saved_pp_area_polygon = a->pp_area_polygon;
  a->saved_spp_pw = a->spp_pw;
  a->saved_spp_p = a->spp_p;
  a->saved_spp_pw_n = a->spp_pw_n;
  if (KtAAFootprint *f = kv_si_aa_footprint(a)) {
    KtShaderPrototype none = KvShaderExists(KI_SHADER_CLASS_DISPLACEMENT, "none")  // a library may lack it
                                 ? KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, "none")
                                 : nullptr;
    KtData entry{};
    f->no_displacement_entry =
        none && !KI_FAILED(KiShaderPrototypeGetEntryCode(none, KI_SHADER_ENTRY_FULL, 0, &entry)) ? entry.value.func
                                                                                                  : nullptr;
  }
  if (ray_kind == KI_AA_RAY_PRIMARY) {
    a->pp_area_polygon = kv_si_aa_perspective(c) ? poly_primary_persp : poly_secondary;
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
  if (ray_kind == KI_AA_RAY_LIGHTS) return kv_si_aac_conf_transp_shadow(a);
  a->pp_area_polygon = poly_secondary;
  a->spp_pw = pw_projected;
  a->spp_pw_n = pw_n_projected;
  a->spp_p = p_projected;
  return KI_STATUS_OK;
}

KtStatus kv_si_aac_conf_pp_automatic(KtAAContext *a, KtInt32 ray_kind) noexcept {
  if (KtStatus s = kv_si_aac_conf_st_automatic(a, ray_kind); KI_FAILED(s)) return s;
  a->pp_area_polygon = poly_automatic;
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
  a->pp_area_polygon = poly_fixed;
  a->spp_pw = pw_fixed;
  a->spp_pw_n = pw_n_fixed;
  a->spp_p = p_fixed;
  a->pp_set_arg = nullptr;
  a->pp_get_arg = nullptr;
  empty_corners(a);
  return KI_STATUS_OK;
}
