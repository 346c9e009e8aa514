/*
** Environment lookups of the point being shaded: the spread that the
** surface's curvature gives a reflection across one pixel, the reflection
** lookup (plain, or filtered over the pixel footprint's corners from the
** analytical anti-aliasing context when the mode asks for it), and the
** background seen along a view ray, which an orthographic view turns
** towards the sphere around its eye so that it changes across the image.
**
** Called on every render thread at once; reads the thread's globals, the
** module's view pointers and the maps, and allocates nothing.
*/
#include <algorithm>
#include <cmath>

#include "ki/shading_antialias.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/ray_core_ids.h"
#include "ki/shading_optics.h"
#include "ki/transform.h"
#include "kishader/antialias/aa_context_private.h"
#include "kishader/environment/environment_map.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"

namespace {

constexpr KtNat32 kPolygonSqrtArea = 533, kPolygonAngle = 534;  // polygon properties
constexpr KtFloat kPi = 3.1415927f;
constexpr KtFloat kLeastHalfWidth = 0.0005f;
constexpr KtInt32 kOrthographic = 1;  // view projection kind
constexpr KtInt32 kImageSample = 5, kTracedSample = 3;  // shader-global sample types

KtFloat dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void black(KtFloat colour[3]) noexcept { colour[0] = colour[1] = colour[2] = 0; }

KtFloat polygon_float(KtPrim prim, KtPoly poly, KtNat32 id) noexcept {
  KtData cell{};
  if (KiPolygonGetProperty(prim, poly, id, &cell) != KI_STATUS_OK || !cell.value.ptr) return 0;
  return *static_cast<const KtFloat *>(cell.value.ptr);
}

KtEnvironment map_or_global(KtEnvironment map) noexcept { return map ? map : kv_si_environment_global(); }

// The plain reflection lookup from Pw along R over the curvature's spread.
void reflected(KtFloat colour[3], KtEnvironment e, KtDouble scale) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  if (!g || !g->N) return black(colour);
  KtFloat R[3];
  KiReflect(R, g->unitI, g->N);
  KiEnvironmentSample(colour, e, g->Pw, R, KiSurfaceCurvature() * scale);
}

void orient(const _KtEnvironment &e, KtFloat v[3], bool point) noexcept {
  KtFloat t[3];
  if (!KI_FAILED(point ? KiTransformPoint(t, v, e.orientation) : KiTransformVector(t, v, e.orientation)))
    std::copy(t, t + 3, v);
}

// (u, v) where the ray P + t D meets the plane of the fixed box's face.
bool face_plane_uv(const _KtEnvironment &e, int face, const KtFloat P[3], const KtFloat D[3], KtFloat *u,
                   KtFloat *v) noexcept {
  const int a = face / 2;
  KtFloat p[3];
  for (int k = 0; k < 3; ++k) p[k] = (P[k] - e.centre[k]) * e.inverse_size;
  if (D[a] == 0) return false;
  const KtFloat t = ((face & 1 ? -0.5f : 0.5f) - p[a]) / D[a];
  const KtFloat h[3] = {p[0] + t * D[0], p[1] + t * D[1], p[2] + t * D[2]};
  kv_si_cube_point_uv(face, h, u, v);
  return true;
}

// The footprint lookup of a cube map from the pixel's first two corners.
void cube_footprint(KtFloat colour[3], const _KtEnvironment &e, KtDouble scale) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *g = kv_si_thread_block();
  const bool fixed = e.flags & KI_ENVIRONMENT_FINITE;
  KtAAContext *a = fixed ? (c ? kv_si_aa_context_get(c) : nullptr) : KiAAContextGet();
  KtAAFootprint *f = a ? kv_si_aa_footprint(a) : nullptr;
  if (!a || !g || !g->N || !g->Pw) return black(colour);
  KtNat32 count = 0;
  KtFloat *points = nullptr, *normals = nullptr;
  const KtInt32 two = f ? f->two_corners : 0;
  if (f) f->two_corners = 1;
  const KtStatus got = KiAAContextGetSPPCoordsPwN(a, &count, &points, &normals);
  if (f) f->two_corners = two;
  if (KI_FAILED(got) || count < 2 || !points || !normals) return black(colour);
  KtFloat R[3][3], P[3][3];
  KiReflect(R[0], g->unitI, g->N);
  KiReflect(R[1], g->unitI, normals);
  KiReflect(R[2], g->unitI, normals + 3);
  std::copy(g->Pw, g->Pw + 3, P[0]);
  std::copy(points, points + 3, P[1]);
  std::copy(points + 3, points + 6, P[2]);
  if (e.flags & KI_ENVIRONMENT_ORIENTED && e.orientation)
    for (int k = 0; k < 3; ++k) {
      orient(e, R[k], false);
      if (fixed) orient(e, P[k], true);
    }
  int face;
  KtFloat uc, vc, u[2], v[2], factor;
  if (fixed) {
    if (!kv_si_environment_box_exit(e, P[0], R[0], &face, &uc, &vc, &factor)) return black(colour);
    for (int k = 0; k < 2; ++k)
      if (!face_plane_uv(e, face, P[k + 1], R[k + 1], &u[k], &v[k])) u[k] = uc, v[k] = vc;
  } else {
    if (dot(R[0], R[0]) == 0) return black(colour);
    face = kv_si_direction_face(R[0]);
    kv_si_face_uv(face, R[0], &uc, &vc);
    for (int k = 0; k < 2; ++k) kv_si_face_uv(face, R[k + 1], &u[k], &v[k]);
  }
  const KtFloat hu = std::max(KtFloat(std::max(std::fabs(uc - u[0]), std::fabs(uc - u[1])) * scale), kLeastHalfWidth);
  const KtFloat hv = std::max(KtFloat(std::max(std::fabs(vc - v[0]), std::fabs(vc - v[1])) * scale), kLeastHalfWidth);
  kv_si_environment_footprint(e, e.textures[face], uc, vc, hu, hv, colour);
}

// The far root of the ray P + t D through the sphere (C, r); false on a miss.
bool far_root(const KtFloat P[3], const KtFloat D[3], const KtFloat C[3], KtFloat r, KtFloat *t) noexcept {
  const KtFloat q[3] = {P[0] - C[0], P[1] - C[1], P[2] - C[2]};
  const KtFloat b = 2 * dot(D, q), a = dot(D, D);
  const KtFloat disc = b * b - 4 * a * (dot(q, q) - r * r);
  if (disc < 0 || a <= 0) return false;
  *t = (std::sqrt(disc) - b) / (2 * a);
  return true;
}

bool eye_ray(const KtShaderGlobals *g) noexcept {
  if (g->sample_type == kImageSample) return true;
  if (g->sample_type != kTracedSample) return false;
  auto eye_sample = reinterpret_cast<KtInt32 (*)()>(KiCallBackGet(KI_CALL_BACK_RAY_CORE_EYE_SAMPLE));
  return eye_sample && eye_sample();
}

}  // namespace

extern "C" {

KtFloat KiSurfaceCurvature(void) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  const KtShadingModuleContext *c = kv_si_context();
  if (!g || !c || !g->prim || !g->poly) return 0;
  KtPrim prim = static_cast<KtPrim>(g->prim);
  KtPoly poly = static_cast<KtPoly>(g->poly);
  const KtFloat angle = polygon_float(prim, poly, kPolygonAngle);
  if (!(angle > 0)) return 0;
  const KtFloat root_area = polygon_float(prim, poly, kPolygonSqrtArea);
  KtFloat f;
  if (c->pixel_ray_direction) {
    const auto *scale = static_cast<const KtFloat *>(c->view[KV_SI_VIEW_PIXEL_TANGENT]);
    f = scale ? *scale * g->ray_length : 0;
  } else {
    const KtDouble *step = c->ray_setup;
    f = KtFloat(std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]));
  }
  // A grazing or back-facing view still gives a spread, never a negative one.
  const KtFloat facing = std::fabs(dot(g->Ng, g->unitI));
  const KtFloat spread = f / facing * angle / root_area;
  return spread < kPi ? spread : kPi;  // NaN and infinity too
}

void KiAAEnvironmentSample(KtFloat *colour, KtEnvironment map, KtDouble scale) noexcept {
  if (!colour) return;
  KtEnvironment e = map_or_global(map);
  if (!e) return black(colour);
  const KtShadingModuleContext *c = kv_si_context();
  if (!c || !(c->aa_mode & KI_AA_MODE_ENVIRONMENT_FOOTPRINT)) return reflected(colour, e, scale);
  switch (e->type) {
    case KI_ENVIRONMENT_TYPE_CUBE: return e->textures[0] ? cube_footprint(colour, *e, scale) : black(colour);
    case KI_ENVIRONMENT_TYPE_SPHERE:
    case KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE:
    case KI_ENVIRONMENT_TYPE_ANGULAR: return reflected(colour, e, scale);
    default: return;  // nothing to look up: the colour stays
  }
}

void KiAASampleGlobalEnvironment(KtFloat *colour, KtDouble scale) noexcept {
  KiAAEnvironmentSample(colour, nullptr, scale);
}

void KvBackgroundSampleEnvironment(KtFloat *colour, KtEnvironment map, const KtFloat *position,
                                   const KtFloat *direction, KtDouble spread) noexcept {
  if (!colour) return;
  KtEnvironment e = map_or_global(map);
  if (!e || !direction) return black(colour);
  const KtShaderGlobals *g = kv_si_thread_block();
  const KtShadingModuleContext *c = kv_si_context();
  KtFloat P[3] = {0, 0, 0}, D[3] = {direction[0], direction[1], direction[2]};
  if (position) std::copy(position, position + 3, P);
  const auto *projection = c ? static_cast<const KtInt32 *>(c->view[KV_SI_VIEW_PROJECTION]) : nullptr;
  if (g && !(e->flags & KI_ENVIRONMENT_FINITE) && projection && *projection == kOrthographic && eye_ray(g)) {
    const auto *C = static_cast<const KtFloat *>(c->view[KV_SI_VIEW_EYE]);
    const auto *W = static_cast<const KtFloat *>(c->view[KV_SI_VIEW_DIMENSION]);
    const auto *w = static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_RESOLUTION]);
    const auto *h = static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_HEIGHT]);
    if (C && W && w && h && *w && *h) {
      const KtFloat most = KtFloat(std::max(*w, *h)), least = KtFloat(std::min(*w, *h));
      const KtFloat radius = *W * std::sqrt((most / least) * (most / least) + 1) * 0.5f;
      KtFloat t;
      if (!far_root(P, D, C, radius, &t)) return black(colour);
      for (int k = 0; k < 3; ++k) D[k] = P[k] + t * D[k] - C[k], P[k] = 0;
      const KtFloat l = std::sqrt(dot(D, D));
      if (l > 0)
        for (KtFloat &x : D) x /= l;
    }
  }
  KiEnvironmentSample(colour, e, P, D, spread);
}

}  // extern "C"
