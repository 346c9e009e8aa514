/*
** Resampling of emission sets onto equal angle intervals in type C
** coordinates, and the constant-time look-up and the spherical integral
** that rely on it. A set is resampled once, before it is shared, and is
** read-only afterwards, so nothing here locks. The old grid is sampled
** bilinearly with a relative tolerance of 0.001 on every angle comparison,
** so measured angles written with few digits still bracket their own
** samples. Grids are bounded (KV_CO_MAX_ANGLES per axis, KV_CO_MAX_VALUES in
** all, steps of at least KV_CO_MIN_STEP degrees) before anything is
** allocated: a step of 0.0001 degrees would ask for millions of samples.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = 0.017453292519943295;

bool near(double a, double b) { return std::fabs(a - b) < (std::fabs(a) + 1.0 + std::fabs(b)) * 0.001; }

// The lower index of x in the increasing list (n >= 2), -1 or n - 1 when x
// lies outside it beyond the tolerance; x snaps to an end within it.
long bracket(const KtFloat *list, KtNat32 n, double &x) {
  long i = long(std::lower_bound(list, list + n, x, [](KtFloat a, double v) { return a < v; }) - list) - 1;
  if (i == -1 && near(list[0], x)) {
    i = 0;
    x = list[0];
  } else if (i == long(n) - 1 && near(list[n - 1], x)) {
    i = long(n) - 2;
    x = list[n - 1];
  }
  return i;
}

struct OldGrid {
  KtNat32 h_count, v_count;
  const KtFloat *h_angles, *v_angles, *values;
  int kind;  // 1 type A, 2 type B, 3 type C
  double value(long plane, long j) const { return j < 0 || j >= long(v_count) ? 0.0 : values[plane * v_count + j]; }
};

// Type C angles (degrees) into the grid's own coordinates.
void to_grid(int kind, double &phi, double &gamma) {
  if (kind == 3) return;
  const double a = (gamma - 90.0) * kRadians, b = phi * kRadians;
  const double s = kind == 1 ? std::sin(b) * std::cos(a) : std::cos(b) * std::cos(a);
  const double v = std::copysign(std::asin(std::min(1.0, std::fabs(s))), s);
  const double c = std::cos(v);
  double h = 0.0;
  if (c > 1e-12) {  // at the poles the horizontal angle is free
    const double x = -std::sin(a) / c;
    const double y = (kind == 1 ? std::cos(a) * std::cos(b) : std::cos(a) * std::sin(b)) / c;
    h = std::acos(std::min(1.0, std::fabs(x)));
    if (x < 0)
      h = y < 0 ? kPi + h : kPi - h;
    else if (y < 0)
      h = 2.0 * kPi - h;
  }
  phi = h / kRadians;
  gamma = v / kRadians;
}

double sample(const OldGrid &g, double phi, double gamma) {
  to_grid(g.kind, phi, gamma);
  if (gamma > 180.0) gamma -= 180.0;
  if (phi > 360.0) phi -= 360.0;
  const KtNat32 nv = g.v_count;
  if (gamma < g.v_angles[0] - 0.001 || gamma > g.v_angles[nv - 1] + 0.001) return 0.0;
  const long j = bracket(g.v_angles, nv, gamma);
  const double vl = j >= 0 ? g.v_angles[j] : (g.v_angles[0] >= 90.0 ? 90.0 : 0.0);
  const double vu = j + 1 < long(nv) ? g.v_angles[j + 1] : (g.v_angles[nv - 1] <= 90.0 ? 90.0 : 180.0);
  if (near(vl, vu)) return 0.0;
  const double tv = (vl - gamma) / (vl - vu);
  auto along = [&](long plane) { return g.value(plane, j) + (g.value(plane, j + 1) - g.value(plane, j)) * tv; };
  if (g.h_count < 2) return along(0);

  const KtNat32 nh = g.h_count;
  const double h0 = g.h_angles[0], hn = g.h_angles[nh - 1];
  double lo = 0.0, hi = 0.0, x = phi;
  if (h0 < 0.0) {
    lo = -90.0, hi = 90.0;
    if (x >= 270.0) x -= 360.0;
    if (x > 90.0) {
      if (g.kind != 3) return 0.0;  // behind a type A or B luminaire
      x = 180.0 - x;
    }
  } else if (h0 < 90.0) {
    if (hn > 180.0) {
      hi = 360.0;
    } else if (hn > 90.0) {
      hi = 180.0;
      if (x > 180.0) x = 360.0 - x;
    } else if (hn > 0.0) {
      hi = 90.0;
      if (x > 180.0) x = 360.0 - x;
      if (x > 90.0) x = 180.0 - x;
    }
  } else {
    lo = 90.0, hi = 270.0;
    if (x < 90.0) x = 180.0 - x;
    if (x > 270.0) x = 540.0 - x;
  }
  const long i = bracket(g.h_angles, nh, x);
  const long pl = i >= 0 ? i : long(nh) - 1, pu = i + 1 < long(nh) ? i + 1 : 0;
  const double gap = (h0 - lo) + (hi - hn);
  double th;
  if (i + 1 >= long(nh) && gap > 0.0) {
    th = (x - hn) / gap;  // across the gap from the last plane to the first
  } else if (i < 0 && gap > 0.0) {
    th = (x - (h0 - gap)) / gap;
  } else {
    const double hl = i >= 0 ? g.h_angles[i] : lo;
    const double hu = i + 1 < long(nh) ? g.h_angles[i + 1] : hi;
    if (near(hl, hu)) return 0.0;
    th = (hl - x) / (hl - hu);
  }
  const double a = along(pl), b = along(pu);
  return a + (b - a) * th;
}

// The count of equal steps covering range, one more when the last falls short.
uint64_t step_count(double range, double step) {
  const double whole = std::floor(range / step);
  return uint64_t(whole) + 1 + (std::fabs(whole * step - range) > step * 0.01 ? 1 : 0);
}

KtFloat *float_block(uint64_t count) {
  return static_cast<KtFloat *>(KiAllocate(size_t(count) * sizeof(KtFloat)));
}

}  // namespace

KtFloat kv_co_conv_get_step(const KtFloat *angles, KtNat32 count, KtFloat range) noexcept {
  if (!angles || count == 0) return -1.0f;
  KtFloat step = angles[0] > 0.0f && angles[0] < range ? angles[0] : range;
  const KtFloat tail = range - angles[count - 1];
  if (tail > 0.0f && tail < step) step = tail;
  for (KtNat32 i = 0; i + 1 < count; ++i) {
    const KtFloat d = std::fabs(angles[i + 1] - angles[i]);
    if (d != 0.0f && d < step) step = d;
  }
  return step;
}

KtStatus kv_co_conv_convert_to_equal_intervals(KtEmissionSet set) noexcept {
  if (!set || !set->v_angles || !set->values || set->v_count < 2 || (set->h_count > 1 && !set->h_angles))
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  const OldGrid old{set->h_count, set->v_count, set->h_angles, set->v_angles, set->values,
                    set->flags & KI_EMISSION_TYPE_A   ? 1
                    : set->flags & KI_EMISSION_TYPE_B ? 2
                                                      : 3};
  const double t = kv_co_conv_get_step(set->v_angles, set->v_count, 180.0f);
  const double s = set->h_count == 1 ? -1.0 : kv_co_conv_get_step(set->h_angles, set->h_count, 360.0f);
  if (!(t >= KV_CO_MIN_STEP) || (set->h_count > 1 && !(s >= KV_CO_MIN_STEP))) return KI_STATUS_FATAL_NO_MEMORY;
  const uint64_t nv = step_count(180.0, t), nh = set->h_count == 1 ? 1 : step_count(360.0, s);
  if (nv > KV_CO_MAX_ANGLES || nh > KV_CO_MAX_ANGLES || nv * nh > KV_CO_MAX_VALUES) return KI_STATUS_FATAL_NO_MEMORY;

  // The old arrays stay whole until every new one exists, so a failure loses nothing.
  KtFloat *values = float_block(nv * nh);
  KtFloat *v_angles = float_block(nv);
  KtFloat *h_angles = nh > 1 ? float_block(nh) : nullptr;
  if (!values || !v_angles || (nh > 1 && !h_angles)) {
    KiDeallocate(values);
    KiDeallocate(v_angles);
    KiDeallocate(h_angles);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  for (uint64_t j = 0; j < nv; ++j) v_angles[j] = KtFloat(double(j) * t);
  for (uint64_t i = 0; i < nh && h_angles; ++i) h_angles[i] = KtFloat(double(i) * s);
  for (uint64_t i = 0; i < nh; ++i)
    for (uint64_t j = 0; j < nv; ++j)
      values[i * nv + j] = KtFloat(sample(old, nh > 1 ? double(i) * s : 0.0, double(j) * t));
  kv_co_emission_revoke_arrays(set);
  KiDeallocate(set->values);
  KiDeallocate(set->v_angles);
  KiDeallocate(set->h_angles);
  set->values = values;
  set->v_angles = v_angles;
  set->h_angles = h_angles;
  set->v_count = KtNat32(nv);
  set->h_count = KtNat32(nh);
  set->count = KtNat32(nv * nh);
  set->v_step = KtFloat(t * kRadians);
  set->h_step = KtFloat(s * kRadians);
  return KI_STATUS_OK;
}

KtStatus KiEmissionSetPreProcess(KtEmissionSet set) noexcept {
  if (set && (set->flags & KI_EMISSION_RESAMPLED)) return KI_STATUS_OK;
  const KtStatus status = set ? kv_co_conv_convert_to_equal_intervals(set) : KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!status) {
    set->flags |= KI_EMISSION_RESAMPLED;
    return status;
  }
  KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_CO_DIAG_RESAMPLE_FAILED, KI_MODULE_COBALT);
  KiDiagnosticGenericPtr(set);
  KiDiagnosticEnd();
  return status;
}

KtFloat kv_co_conv_get_light_intensity(KtEmissionSet set, KtFloat phi, KtFloat gamma) noexcept {
  if (!set || !set->values || set->v_count < 2 || !(set->v_step > 0.0f)) return 0.0f;
  // Two index divisions and three linear interpolations, in float: this is
  // the per-shading-point path of every goniometric light.
  // One division per axis: the cell and its fraction come from angle / step.
  auto cell = [](KtFloat scaled, KtNat32 count) {
    return scaled >= 0.0f ? KtNat32(std::min(scaled, KtFloat(count - 2))) : 0u;  // NaN too gives 0
  };
  const KtFloat vs = gamma / set->v_step;
  const KtNat32 j = cell(vs, set->v_count);
  KtFloat f = vs - KtFloat(j);
  if (!(f >= 0.0001f)) f = 0.0f;
  auto along = [&](KtNat32 plane) {
    const KtFloat *p = set->values + size_t(plane) * set->v_count;
    return p[j] + (p[j + 1] - p[j]) * f;
  };
  if (set->h_count < 2 || !(set->h_step > 0.0f)) return along(0);
  const KtFloat hs = phi / set->h_step;
  const KtNat32 i = cell(hs, set->h_count);
  const KtFloat g = hs - KtFloat(i);
  const KtFloat a = along(i), b = along(i + 1);
  return a + (b - a) * g;
}

KtFloat kv_co_maths_spherical_integrate(KtEmissionSet set, KtFloat *peak) noexcept {
  if (!set || !set->values) return 0.0f;
  KtFloat top = 0.0f;
  for (KtNat32 k = 0; k < set->count; ++k) top = std::max(top, set->values[k]);
  if (peak) *peak = top;
  const KtNat32 nv = set->v_count;
  if (nv < 2) return 0.0f;
  const double t = set->v_step;
  double sum = 0.0;
  for (KtNat32 j = 1; j < nv; ++j) {
    const double band = std::cos((j - 1) * t) - std::cos(j * t);
    if (set->h_count < 2) {
      sum += (double(set->values[j - 1]) + set->values[j]) * band;
      continue;
    }
    for (KtNat32 p = 1; p < set->h_count; ++p) {
      const KtFloat *a = set->values + size_t(p - 1) * nv, *b = set->values + size_t(p) * nv;
      sum += (double(a[j - 1]) + a[j] + b[j - 1] + b[j]) * band * set->h_step;
    }
  }
  return KtFloat(set->h_count < 2 ? kPi * sum : 0.25 * sum);
}
