/*
** The irradiance a shooting step's sources deliver to a receiving point.
** Patch sources by the form-factor method of the effective refinement (0
** sampled disks at a fixed level, 1 sampled disks at a level chosen by an
** unoccluded estimate, 2 the exact polygon-to-point form factor with
** sampled visibility); light and area sources through the lighting
** module's illumination, shadowed by the light's own rays or, where its
** shadows would come from a map, by the module's rays. Opaque visibility
** rays go to the ray-trace core, transparent ones through the lighting
** module's filtered shadow. Sums of form factors are in double, results
** stored as float. Module thread only.
*/
#include <algorithm>
#include <cmath>

#include "ki/ray_core.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "render/radiosity/formfactors/form_factors.h"
#include "render/radiosity/formfactors/row_cache.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kMsgUnknownKind = 379, kMsgUnknownMethod = 510;
constexpr double kPi = 3.141592653589793;

double dot(const KtFloat a[3], const KtFloat b[3]) noexcept {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}

// Whether the step's rays see an interrupt: the engine's word carries 0x40.
KtStatus interrupt_seen(const KtRadiosityModuleState &s) noexcept {
  return s.interrupt_status && (*s.interrupt_status & KI_STATUS_RADIOSITY_INTERRUPTED) ? KV_RP_INTERRUPTED : 0;
}

// How far a visibility ray starts (and stops short of its end): 0.001 of
// the scene's size, the side of its box's largest face, and never below
// 0.001. A fixed 0.001 is a thousandth of a unit scene but nothing in one
// modelled in millimetres, whose walls then catch their own rays.
double ray_offset(const KtRadiosityModuleState &s) noexcept {
  const double side = s.box_face_area_valid && s.box_face_area > 0 ? std::sqrt(double(s.box_face_area)) : 1.0;
  return 0.001 * std::max(1.0, side);
}

// One visibility ray from p along the unit dir over [offset, dist - offset]:
// *v the transmission (opaque: 0 or 1), filter the transparent colour.
KtStatus visibility_ray(const KtRadiosityModuleState &s, const KtFloat p[3], const KtFloat dir[3], KtFloat dist,
                        KtNat32 transparent, KtFloat *v, KtFloat filter[3]) noexcept {
  const double e = ray_offset(s);
  if (transparent & 1) {
    KtStatus st = KiLightPointToPointTransparentHardShadow(transparent, nullptr, p, dir, KtFloat(e), KtFloat(dist - e),
                                                           v, filter);
    return (st & ~KtStatus(KI_STATUS_RADIOSITY_INTERRUPTED)) | interrupt_seen(s);
  }
  *v = 1.0f - KvRayTraceShadow(p, dir, e, double(dist) - e, nullptr);
  return interrupt_seen(s);
}

// The daisy-chained check goes in when a ray met the interrupt with rays
// left, so those rays are not cut short; it comes out when the evaluation ends.
void note_interrupt(KtRadiosityModuleState &s, KtStatus &status) noexcept {
  if (status == KV_RP_INTERRUPTED && !s.daisy_installed) kv_rp_daisy_install(s);
}

// Puts back the driver's check on every way out of the evaluation that
// installed the daisy-chained one.
class DaisyGuard {
 public:
  explicit DaisyGuard(KtRadiosityModuleState &s) noexcept : s_(s), before_(s.daisy_installed) {}
  ~DaisyGuard() {
    if (!before_ && s_.daisy_installed) kv_rp_daisy_remove(s_);
  }
  DaisyGuard(const DaisyGuard &) = delete;
  DaisyGuard &operator=(const DaisyGuard &) = delete;

 private:
  KtRadiosityModuleState &s_;
  KtNat32 before_;
};

// The level for a wanted count between min and max samples, linear in x over [lo, hi].
KtNat32 adaptive_level(const KtRadiosityRefinement &r, double x, double lo, double hi, double slope) noexcept {
  double n;
  if (x < lo) n = r.min_samples;
  else if (x > hi) n = r.max_samples;
  else {
    const double t = (x - lo) * slope;
    n = (1 - t) * r.min_samples + t * r.max_samples;
  }
  return kv_rp_sort_sampling(n);
}

const KtRadiosityRefinement &effective(const KtRadiosityModuleState &s) noexcept {
  return s.effective_refinement ? *s.effective_refinement : s.module_default;
}

// Method 2: the exact form factor times the fraction of visible samples.
// An opaque source's factor comes from its row when the row holds it.
KtStatus exact_irradiance(KtRadiosityModuleState &s, const KtRadiositySource *src, KvRpStepRow *row,
                          const KtRadiosityShooter &sh, const KtRadiosityReceiver *r, bool visibility, KtFloat out[3],
                          KtNat32 *received) noexcept {
  const auto *d = static_cast<const KtRadiosityPatchSourceData *>(src->data);
  const uint64_t key = kv_rp_row_key(s, row, src, *r, 0);
  double kept = 0;
  KtFloat f = 0;
  KtFloat filter[3] = {1, 1, 1};
  bool partial = false;
  KtStatus status = KI_STATUS_OK;
  if (key && kv_rp_row_take(s, row, key, &kept)) {
    f = static_cast<KtFloat>(kept);
  } else {
    ++s.factors_evaluated;
    const KtStatus clipped = rp_exact_FF(&sh, r, &f);
    if (clipped != KI_STATUS_OK) {
      if (key && clipped == KI_STATUS_RADIOSITY_NO_SOURCES) kv_rp_row_keep(s, row, key, 0);
      return clipped;
    }
    if (src->negative) f = -f;
    if (visibility && f != 0) {
      const KtRadiositySamplingLevel &level =
          s.sampling[adaptive_level(effective(s), std::fabs(f), 0.001, 0.03, 34.48275862)];
      KtNat32 tested = 0;
      double sum = 0;
      for (KtNat32 k = 0; k < level.count; ++k) {
        KtFloat at[3];
        rp_xyz_from_uvw(level.uvw[k], at, sh.corner);
        const KtFloat to[3] = {at[0] - r->point[0], at[1] - r->point[1], at[2] - r->point[2]};
        if (-dot(to, r->normal) >= 0) continue;  // behind the receiver: not tested
        const KtFloat dist = static_cast<KtFloat>(std::sqrt(dot(to, to)));
        const KtFloat dir[3] = {to[0] / dist, to[1] / dist, to[2] / dist};
        KtFloat v = 0;
        const KtStatus st = visibility_ray(s, r->point, dir, dist, d->transparent, &v, filter);
        ++tested, ++s.visibility_rays;
        if (st != KI_STATUS_OK && st != KV_RP_INTERRUPTED) return st;
        status |= st;
        if (k + 1 < level.count) note_interrupt(s, status);
        if (v > 0) sum += (d->transparent & 1) ? v : 1.0;
        if ((d->transparent & 1) && v < 1) partial = true;
      }
      if (sum == 0) f = 0;
      else if (!partial && tested) f = static_cast<KtFloat>(f * sum / tested);
    }
    if (key && status == KI_STATUS_OK) kv_rp_row_keep(s, row, key, f);
  }
  if (f != 0) {
    for (int c = 0; c < 3; ++c) out[c] += d->colour[c] * f * (partial ? filter[c] : 1.0f);
    *received = 1;
  }
  return status;
}

// Whether the light's shadows in effect are its own shadow rays (hard, or
// transparent). Otherwise they would come from a shadow map, which no
// radiosity run makes and which would not know the occluder lists.
bool traces_own_shadows(KtShader light) noexcept {
  const KtGenericLight *r = KiLightAliasGetLight(light);
  return r && (r->context.shadow_type == 2 || (r->context.transparent_mode & 0x1));
}

// The sum of weight x colour over a light's samples (only the designated
// one unless all); with rays, a sample counts only where its opaque
// visibility ray toward the light is free.
KtStatus add_samples(KtRadiosityModuleState &s, const KtRadiosityReceiver *r, const KtLightSample *list, bool all,
                     bool rays, KtFloat out[3], KtNat32 *received) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  const KtLightSample *x = all ? list->next : list;
  do {
    KtFloat v = 1, filter[3] = {1, 1, 1};
    if (rays) {
      status |= visibility_ray(s, r->point, x->direction, x->distance, 0, &v, filter);
      if (all && x->next != list->next) note_interrupt(s, status);
    }
    if (v > 0) {
      for (int c = 0; c < 3; ++c) out[c] += x->colour[c] * x->cosine;
      *received = 1;
    }
    x = x->next;
  } while (all && x != list->next);
  return status;
}

}  // namespace

extern "C" KI_API KtNat32 rp_disk_delta_FF(const KtFloat p[3], const KtFloat n[3], const KtFloat s[3], KtDouble area,
                                           const KtFloat ns[3], KtFloat dir[3], KtFloat *dist, KtFloat *ff) noexcept {
  const double d[3] = {double(p[0]) - s[0], double(p[1]) - s[1], double(p[2]) - s[2]};
  const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  if (dn >= 0) return 0;
  const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double r = std::sqrt(r2);
  const double u[3] = {-d[0] / r, -d[1] / r, -d[2] / r};
  const double us = u[0] * ns[0] + u[1] * ns[1] + u[2] * ns[2];
  for (int c = 0; c < 3; ++c) dir[c] = static_cast<KtFloat>(u[c]);
  *dist = static_cast<KtFloat>(r);
  *ff = static_cast<KtFloat>((-dn / r) * -us / (kPi * r2 + area));
  return 1;
}

extern "C" KI_API KtStatus rp_exact_FF(const KtRadiosityShooter *sh, const KtRadiosityReceiver *r,
                                       KtFloat *ff) noexcept {
  if (!sh || !r || !ff) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *ff = 0;
  // Clip by the receiver's plane, keeping h > -1e-6; the walk starts at (P2, P0).
  double poly[4][3];
  int k = 0;
  double h[3];
  for (int i = 0; i < 3; ++i) h[i] = dot(sh->corner[i], r->normal) + r->plane_offset;
  if (h[0] > 1e-6 && h[1] > 1e-6 && h[2] > 1e-6) {
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) poly[i][c] = sh->corner[i][c];
    k = 3;
  } else {
    for (int e = 0; e < 3; ++e) {
      const int a = (e + 2) % 3, b = e;  // edge (a, b)
      const bool a_above = h[a] > 1e-6, a_below = h[a] < -1e-6;
      const bool b_above = h[b] > 1e-6, b_below = h[b] < -1e-6;
      if ((a_above && b_below) || (a_below && b_above)) {
        const int up = a_above ? a : b, down = a_above ? b : a;
        const double t = h[up] / (h[up] - h[down]);
        if (k < 4)
          for (int c = 0; c < 3; ++c) poly[k][c] = sh->corner[up][c] + t * (double(sh->corner[down][c]) - sh->corner[up][c]);
        ++k;
      }
      if (!b_below) {  // above or within the band: kept
        if (k < 4)
          for (int c = 0; c < 3; ++c) poly[k][c] = sh->corner[b][c];
        ++k;
      }
    }
    assert(k <= 4);  // a plane cuts a triangle into at most a quadrilateral
    if (k < 3) return KI_STATUS_RADIOSITY_NO_SOURCES;
  }
  // Lambert's sum over the edges, from (V[k-1], V0) on.
  double R[4][3];
  for (int i = 0; i < k; ++i) {
    double v[3], l = 0;
    for (int c = 0; c < 3; ++c) v[c] = poly[i][c] - r->point[c], l += v[c] * v[c];
    l = std::sqrt(l);
    if (l < 1e-6) return KI_STATUS_OK;
    for (int c = 0; c < 3; ++c) R[i][c] = v[c] / l;
  }
  double G[3] = {0, 0, 0};
  for (int i = 0; i < k; ++i) {
    const double *a = R[(i + k - 1) % k], *b = R[i];
    const double g[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double gl = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    if (gl <= 1e-6) {
      if (k == 4) continue;
      return KI_STATUS_OK;
    }
    if (ab <= -0.999999) return KI_STATUS_OK;
    if (ab < 1) {
      const double angle = std::acos(ab);
      for (int c = 0; c < 3; ++c) G[c] += g[c] / gl * angle;
    }
  }
  const double f = -(r->normal[0] * G[0] + r->normal[1] * G[1] + r->normal[2] * G[2]) * 0.15915494309189535;
  *ff = f > 0 ? static_cast<KtFloat>(f) : 0.0f;
  return KI_STATUS_OK;
}

extern "C" KI_API bool kv_rp_shooter_of(const KtRadiosityPatch *patch, KtRadiosityShooter *out) noexcept {
  const KtRadiosityMeshState *m = kv_rp_mesh_state();
  if (!m || !patch || !out || !patch->plane) return false;
  for (int k = 0; k < 3; ++k) {
    const KtFloat *w = kv_rp_field<KtFloat>(patch->corners[k], m->offsets.vert_world);
    if (!w) return false;
    for (int c = 0; c < 3; ++c) out->corner[k][c] = w[c];
  }
  for (int c = 0; c < 3; ++c) out->normal[c] = patch->plane[c];
  out->offset = patch->plane[3];
  out->area = patch->area;
  return true;
}

namespace {

// The sampled irradiance of a patch source whose shooter is sh.
KtStatus weh_irradiance(KtRadiosityModuleState *s, const KtRadiositySource *src, KvRpStepRow *row,
                        const KtRadiosityShooter &sh, const KtRadiosityReceiver *r, KtNat32 level, KtFloat out[3],
                        KtNat32 *received) noexcept {
  if (level >= KV_RP_SAMPLING_LEVELS) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const auto *d = static_cast<const KtRadiosityPatchSourceData *>(src->data);
  const bool visibility = s->shadows && src->shadows && r->receives_shadows;
  const bool transparent = visibility && (d->transparent & 1);
  const KtRadiositySamplingLevel &l = s->sampling[level];
  if (!l.count) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const DaisyGuard guard(*s);
  const double sign = src->negative ? -1.0 : 1.0;
  // An opaque source's mean comes from its row when the row holds it.
  const uint64_t key = transparent ? 0 : kv_rp_row_key(*s, row, src, *r, level + 1);
  if (double kept = 0; key && kv_rp_row_take(*s, row, key, &kept)) {
    if (kept <= 0) return KI_STATUS_OK;
    for (int c = 0; c < 3; ++c) out[c] += static_cast<KtFloat>(d->colour[c] * (sign * sh.area) * kept);
    *received = 1;
    return KI_STATUS_OK;
  }
  ++s->factors_evaluated;
  const double da = double(sh.area) / l.count;
  double fsum = 0, vsum = 0;
  bool partial = false;
  KtFloat filter[3] = {1, 1, 1};
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 k = 0; k < l.count; ++k) {
    KtFloat at[3], dir[3], dist, df;
    rp_xyz_from_uvw(l.uvw[k], at, sh.corner);
    if (!rp_disk_delta_FF(r->point, r->normal, at, da, sh.normal, dir, &dist, &df)) continue;
    if (!visibility) {
      fsum += df;
      continue;
    }
    KtFloat v = 0;
    const KtStatus st = visibility_ray(*s, r->point, dir, dist, d->transparent, &v, filter);
    ++s->visibility_rays;
    if (st != KI_STATUS_OK && st != KV_RP_INTERRUPTED) return st;
    status |= st;
    if (k + 1 < l.count) note_interrupt(*s, status);
    if (transparent) {
      fsum += df;
      if (v > 0) vsum += v;
      if (v < 1) partial = true;
    } else if (v > 0) {
      fsum += df;
    }
  }
  if (transparent) {
    if (fsum > 0 && vsum > 0) {
      double m = sign * fsum * sh.area;
      if (l.count > 1) m /= l.count, vsum /= l.count;
      for (int c = 0; c < 3; ++c)
        out[c] += static_cast<KtFloat>(partial ? d->colour[c] * m * filter[c] : d->colour[c] * (vsum * m));
      *received = 1;
    }
    return status;
  }
  if (fsum > 0 && l.count > 1) fsum /= l.count;
  if (key && status == KI_STATUS_OK) kv_rp_row_keep(*s, row, key, fsum);
  if (fsum <= 0) return status;
  for (int c = 0; c < 3; ++c) out[c] += static_cast<KtFloat>(d->colour[c] * (sign * sh.area) * fsum);
  *received = 1;
  return status;
}

}  // namespace

extern "C" KI_API KtStatus rp_WEH_irradiance(const KtRadiositySource *src, const KtRadiosityReceiver *r, KtNat32 level,
                                             KtFloat out[3], KtNat32 *received) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !src || src->kind != KI_RP_SOURCE_PATCH || !r || !out || !received || level >= KV_RP_SAMPLING_LEVELS)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  const auto *d = static_cast<const KtRadiosityPatchSourceData *>(src->data);
  KvRpStepRow *row = kv_rp_step_row(*s, src);
  KtRadiosityShooter own;
  if (!row && !kv_rp_shooter_of(d->patch, &own)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return weh_irradiance(s, src, row, row ? kv_rp_row_shooter(*row) : own, r, level, out, received);
}

extern "C" KI_API KtStatus rp_irradiance(const KtRadiositySource *chain, const KtRadiosityReceiver *r, KtFloat out[3],
                                         KtNat32 *received) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !r || !out || !received) return KI_STATUS_ERROR_BAD_ARGUMENT;
  out[0] = out[1] = out[2] = 0;
  *received = 0;
  const DaisyGuard guard(*s);
  KtStatus status = KI_STATUS_OK;
  for (const KtRadiositySource *src = chain; src; src = src->next) {
    const bool visibility = s->shadows && src->shadows && r->receives_shadows;
    KtStatus st = KI_STATUS_OK;
    if (src->kind == KI_RP_SOURCE_PATCH) {
      const auto *d = static_cast<const KtRadiosityPatchSourceData *>(src->data);
      KvRpStepRow *row = kv_rp_step_row(*s, src);  // with the patch read once for the step
      KtRadiosityShooter own;
      if (!row && !kv_rp_shooter_of(d->patch, &own)) continue;
      const KtRadiosityShooter &sh = row ? kv_rp_row_shooter(*row) : own;
      const double front = dot(sh.normal, r->point) + sh.offset;
      if (!(front >= 1e-5) || !(dot(sh.normal, r->normal) <= 0.999847695)) continue;
      bool seen = false;
      for (const KtFloat *c : sh.corner) seen = seen || dot(r->normal, c) + r->plane_offset > 1e-5;
      if (!seen) continue;
      const KtRadiosityRefinement &ref = effective(*s);
      switch (ref.ff_accu) {
        case 0: st = weh_irradiance(s, src, row, sh, r, ref.min_samples_index, out, received); break;
        case 1: {
          double v[3], v2 = 0;
          for (int c = 0; c < 3; ++c) {
            v[c] = r->point[c] - (sh.corner[0][c] + sh.corner[1][c] + sh.corner[2][c]) * 0.33333334f;
            v2 += v[c] * v[c];
          }
          if (!(v2 > 0)) break;
          const double o = (v[0] * sh.normal[0] + v[1] * sh.normal[1] + v[2] * sh.normal[2]) * sh.area / (v2 * std::sqrt(v2));
          st = weh_irradiance(s, src, row, sh, r, adaptive_level(ref, o, 0.003067961, 0.392699081, 2.56653), out,
                              received);
          break;
        }
        case 2: st = exact_irradiance(*s, src, row, sh, r, visibility, out, received); break;
        default:
          kv_rp_diagnostic(KI_SEVERITY_ERROR, kMsgUnknownMethod, {kv_cell_nat32(ref.ff_accu)});
          st = KV_RP_STOPPED;
      }
      if (st == KI_STATUS_RADIOSITY_NO_SOURCES) st = KI_STATUS_OK;  // nothing of the patch in front
    } else if (src->kind <= KV_RP_LAST_SOURCE_KIND) {
      const bool area = kv_rp_area_source(src->kind);
      const auto *ad = area ? static_cast<const KtRadiosityAreaSourceData *>(src->data) : nullptr;
      if (ad && ad->entity && ad->entity->mesh_primitive == r->primitive) continue;  // not its own emitter
      const bool own = visibility && traces_own_shadows(src->light);
      KtLightSample *list = nullptr;
      st = KiLightIlluminatePoint(src->light, own ? 1 : 0, area ? r->primitive : nullptr, nullptr, r->point, r->normal,
                                  0.0f, 1.0f, 0.01f, &list);
      if (!KI_FAILED(st)) {
        st = st & KI_STATUS_RADIOSITY_INTERRUPTED ? KV_RP_INTERRUPTED : KI_STATUS_OK;
        st |= add_samples(*s, r, list, src->kind != KI_RP_SOURCE_LIGHT && src->kind != KI_RP_SOURCE_PORTAL,
                          visibility && !own, out, received);
      }
    } else {
      kv_rp_diagnostic(KI_SEVERITY_ERROR, kMsgUnknownKind, {kv_cell_int32(static_cast<KtInt32>(src->kind))});
      out[0] = out[1] = out[2] = 0;
      status |= KV_RP_STOPPED;
      break;
    }
    if (st == KV_RP_INTERRUPTED) {
      status |= st;
      if (src->next) note_interrupt(*s, status);
    } else if (st != KI_STATUS_OK) {
      status = st;
      break;
    }
  }
  return status;
}
