/*
** The area-goniometric light: the emitting polygons of an area light
** radiate with the distribution of a goniometric light. It borrows the
** area light's render data and sampling and adds its type data (kind 1,
** over the goniometric light's record), the preparation that picks the
** mode and integrates the distribution over each polygon's front
** hemisphere (36 x 72 cells of 2.5 by 5 degrees, corner averages) for the
** scale that keeps the plain area light's power, and the factor each
** sample's emission takes. Also the parameter binding and the borrowed
** shadow maps both borrowing lights use.
**
** The goniometric record is shared by every user and every render thread,
** so it is only read: the mirrored reading of its planes and the scale
** live in each user's type data. The preparation runs at prerender on the
** thread that owns the borrowed render data; the factor on render threads.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/cobalt_gonio.h"
#include "ki/memory.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_shadows.h"
#include "ki/status.h"
#include "shaders/cobalt/support/area/area_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBand = 0.04363323129985824;   // 2.5 degrees
constexpr double kSector = 0.08726646259971647;  // 5 degrees
constexpr int kBands = 36, kSectors = 72;

KtLightAreaRenderData *area_of(KtGenericLight *light) {
  return light ? static_cast<KtLightAreaRenderData *>(light->render_data) : nullptr;
}

const KtGonioLight *gonio_of(const KtLightAreaRenderData *d) {
  return d && d->type_data && d->type_data->kind == KI_AREA_LIGHT_TYPE_GONIOMETRIC
             ? static_cast<const KtGonioLight *>(d->type_data->aliased)
             : nullptr;
}

bool has_distribution(const KtGonioLight *G) { return G && G->emission_func && !G->load_failed && !G->uniform; }

// The frame of a polygon's front hemisphere about its normal n.
void frame_of(const KtFloat n[3], KtFloat u[3], KtFloat v[3]) {
  int a;
  if (std::fabs(n[1]) > std::fabs(n[0]))
    a = std::fabs(n[0]) < std::fabs(n[2]) ? 0 : 2;
  else
    a = std::fabs(n[1]) < std::fabs(n[2]) ? 1 : 2;
  KtFloat axis[3] = {0, 0, 0};
  axis[a] = 1;
  kv_co_cross(n, axis, u);
  const KtFloat l = kv_co_length(u);
  for (int k = 0; k < 3; ++k) u[k] /= l;
  kv_co_cross(n, u, v);
}

// The distribution summed over the polygon's front hemisphere: cells of
// (cos g0 - cos g1) x 5 degrees, each taking the sum of its four corners.
KtStatus hemisphere_sum(const KtGonioLight &mirrored, const KtFloat n[3], double &S) {
  KtFloat u[3], v[3];
  frame_of(n, u, v);
  const KtFloat origin[3] = {0, 0, 0};
  S = 0;
  double g0 = 0;
  for (int j = 0; j < kBands; ++j) {
    const double g1 = std::fmin(g0 + kBand, kPi / 2);
    const double f = (std::cos(g0) - std::cos(g1)) * kSector;
    double p0 = 0;
    for (int k = 0; k < kSectors; ++k) {
      const double p1 = std::fmin(p0 + kSector, 2 * kPi);
      const double corners[4][2] = {{p0, g0}, {p1, g0}, {p0, g1}, {p1, g1}};
      double sum = 0;
      for (const auto &c : corners) {
        const double sg = std::sin(c[1]), cg = std::cos(c[1]), cp = std::cos(c[0]), sp = std::sin(c[0]);
        KtFloat d[3];
        for (int i = 0; i < 3; ++i) d[i] = KtFloat(-(sg * (cp * u[i] + sp * v[i]) + cg * n[i]));
        KtDouble phi = 0, gamma = 0;
        if (KtStatus s = kv_co_maths_angles_from_direction(&mirrored, d, d, origin, &phi, &gamma, 1)) return s;
        sum += mirrored.emission_func(mirrored.emission_data, phi, gamma);
      }
      S += sum * f;
      p0 = p1;
    }
    g0 = g1;
  }
  return KI_STATUS_OK;
}

// Removes the listed roots (in order) from the render data: their trees
// go and their areas no longer count.
KtStatus drop_roots(KtLightAreaRenderData *R, const std::vector<KtNat32> &dark) {
  KtAreaSamplingContext *c = kv_co_area_context();
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 kept = R->root_count - KtNat32(dark.size());
  auto **roots = kept ? static_cast<KtAreaQuadNode **>(KiAllocate(kept * sizeof(KtAreaQuadNode *))) : nullptr;
  if (kept && !roots) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  KtNat32 next = 0, out = 0;
  for (KtNat32 i = 0; i < R->root_count; ++i) {
    KtAreaQuadNode *root = R->roots[i];
    if (next < dark.size() && dark[next] == i) {
      ++next;
      R->total_area -= kv_co_record(root)->area;
      status |= kv_co_qtree_destroy(c, root);
    } else {
      roots[out++] = root;
    }
  }
  KiDeallocate(R->roots);
  R->roots = roots;
  R->root_count = kept;
  R->worst_root = nullptr;
  return status;
}

}  // namespace

KtGonioLight kv_co_extgon_mirror_orientation(const KtGonioLight &G) noexcept {
  KtGonioLight m = G;
  for (int k = 0; k < 3; ++k) m.plane_0_180[k] = -G.plane_0_180[k], m.plane_90_270[k] = -G.plane_90_270[k];
  return m;
}

void kv_co_extgon_angles_from_direction(const KtGonioLight *G, KtNat32 mirrored, const KtFloat w[3], KtDouble *phi,
                                        KtDouble *gamma) noexcept {
  const KtFloat c = kv_co_dot(w, G->axis);
  *gamma = c > 1 ? 0.0 : c < -1 ? kPi : double(std::acos(c));
  const KtFloat sign = mirrored ? -1.0f : 1.0f;
  const KtFloat s0 = sign * kv_co_dot(w, G->plane_0_180), c0 = sign * kv_co_dot(w, G->plane_90_270);
  double p = 0;
  if (std::fabs(s0) >= 1e-6f || std::fabs(c0) >= 1e-6f) {
    p = std::atan2(double(s0), double(c0));
    if (p < 0) p += 2 * kPi;
  }
  *phi = p;
}

KtFloat kv_co_gonio_scale(const KtLightAreaRenderData *R, const KtLightContext *, const KtLightSample *sample,
                          const KtFloat normal[3]) noexcept {
  const KtGonioLight *G = gonio_of(R);
  if (R->gonio_mode != 1 || !G) return -kv_co_dot(sample->direction, normal) * KV_CO_INV_PI;
  KtDouble phi = 0, gamma = 0;
  kv_co_extgon_angles_from_direction(G, R->type_data->mirrored, sample->direction, &phi, &gamma);
  return G->emission_func(G->emission_data, phi, gamma) * R->type_data->area_scale;
}

KtStatus kv_co_borrow_shadow_map(KtGenericLight *light, KtShader shader, bool with_destroy_status) noexcept {
  KtGenericLight *A = KiLightAliasGetLight(shader);
  if (!A) return KI_STATUS_ERROR_BAD_ARGUMENT;
  void *kept = A->shadow_map;
  A->shadow_map = nullptr;
  KtStatus status = KiLightCreateShadow(shader);
  if (status == KI_STATUS_OK) {
    if (light->shadow_map && light != A) {
      const KtStatus s = KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
      if (with_destroy_status) status = s;
    }
    light->shadow_map = A->shadow_map;
  } else if (A->shadow_map && A->shadow_map != kept) {
    KiLightShadowMapDestroy(static_cast<KtShadowMap *>(A->shadow_map));  // half-made by the failure
  }
  if (light != A) A->shadow_map = kept;
  return status;
}

KtStatus kv_co_drop_shadow_map(KtGenericLight *light) noexcept {
  auto *map = static_cast<KtShadowMap *>(light->shadow_map);
  light->shadow_map = nullptr;
  return map ? KiLightShadowMapDestroy(map) : KI_STATUS_OK;
}

extern "C" {

KtLightAreaTypeData *KiLightAreaGonioTypeDataCreate(KtShader, KtShader gonio_shader) noexcept {
  auto *t = static_cast<KtLightAreaTypeData *>(KiAllocate(sizeof(KtLightAreaTypeData)));
  if (!t) return nullptr;
  *t = {};
  t->kind = KI_AREA_LIGHT_TYPE_GONIOMETRIC;
  if (gonio_shader)
    if (KtGenericLight *G = KiLightAliasGetLight(gonio_shader)) t->aliased = G->render_data;
  return t;
}

void KiLightAreaGonioTypeDataDestroy(KtLightAreaTypeData *t) noexcept {
  if (t) KiDeallocate(t);
}

KtPrim KiLightAreaGonioGetPrimitive(KtGenericLight *light) noexcept {
  const KtLightAreaRenderData *d = area_of(light);
  return d ? static_cast<KtPrim>(d->primitive) : nullptr;
}

KtStatus KiLightAreaGonioSamplesInitialise(KtLightContext *context, KtLightContext **cell,
                                           KtLightAreaRenderData *d) noexcept {
  if (!d) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (d->gonio_mode == 1 || d->gonio_mode == 2) return KiLightAreaSamplesInitialise(context, cell, d);
  if (cell) *cell = nullptr;
  return KI_STATUS_OK;
}

KtStatus KiLightAreaGonioBindParameters(KtGenericLight *light, KtShader area_shader) noexcept {
  const KtGenericLight *A = area_shader ? KiLightAliasGetLight(area_shader) : nullptr;
  if (!light || !A) return KI_STATUS_ERROR_BAD_ARGUMENT;
  light->shadow_type = A->shadow_type;
  light->shadows_on = A->shadows_on;
  light->shadow_flags = A->shadow_flags;
  light->transparent_shadow = A->transparent_shadow;
  light->flags = (light->flags & ~KtNat32(0x1)) | (A->flags & 0x1u);  // scattering
  light->fall_off_type = A->fall_off_type;
  return KI_STATUS_OK;
}

KtStatus KiLightAreaGonioRenderDataPrerender(KtGenericLight *light) noexcept {
  KtLightAreaRenderData *R = area_of(light);
  if (!R || !R->type_data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtLightAreaTypeData *T = R->type_data;
  const auto *G = static_cast<const KtGonioLight *>(T->aliased);
  if (!G) {
    R->gonio_mode = 2;
    return KI_STATUS_OK;
  }
  const bool distribution = has_distribution(G);
  R->gonio_mode = distribution ? 1 : 2;
  T->mirrored = distribution ? 1 : 0;
  const KtGonioLight mirrored = kv_co_extgon_mirror_orientation(*G);

  double total = 0;
  std::vector<KtNat32> dark;
  for (KtNat32 i = 0; i < R->root_count; ++i) {
    const KtAreaSample *r = kv_co_record(R->roots[i]);
    if (!distribution) {
      total += kPi * r->area;
      continue;
    }
    double S = 0;
    if (KtStatus s = hemisphere_sum(mirrored, r->plane, S)) return s;
    total += 0.25 * S * r->area;
    if (!(0.25 * S > 0)) {
      try {
        dark.push_back(i);
      } catch (...) {
        return KI_STATUS_NO_MEMORY;
      }
    }
  }
  if (total > 0) {
    if (!dark.empty())
      if (KtStatus s = drop_roots(R, dark)) return s;
    T->area_scale = KtFloat(R->total_area / total);
    return KI_STATUS_OK;
  }
  T->area_scale = 0;
  R->gonio_mode = 3;
  return KI_STATUS_OK;
}

KtStatus KiLightAreaGonioCreateShadow(KtGenericLight *light, KtShader area_shader) noexcept {
  if (!light || !area_shader) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_co_borrow_shadow_map(light, area_shader, true);
}

KtStatus KiLightAreaGonioDestroyShadow(KtGenericLight *light, KtShader area_shader) noexcept {
  if (!light || !area_shader) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_co_drop_shadow_map(light);
}

}  // extern "C"
