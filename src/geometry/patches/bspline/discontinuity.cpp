/*
** The normal-discontinuity tolerance and the two filters of crease
** candidates: the control-net test across the knots of a B-spline patch,
** and normal sampling on both sides of each candidate for any patch kind
** through its KtPatchFuncs. The tolerance is the calling thread's (thread
** copies inherit it); the filters work in place on the caller's lists.
*/
#include <cmath>

#include "geometry/patches/patches_private.h"

namespace {

// Thins lists of candidate crease parameters to those where the surface really turns by more than
// an angle. The control-net route finds each candidate's knot and measures the turn between
// neighbouring control points; the sampling route compares unit normals just below and just above
// the candidate. Both measure against tol_one_minus_cos, set by KvSetPatchNormDiscTol, and a value
// of zero there makes both entry points return with the lists untouched. Survivors are packed to
// the front in their old order and the count is lowered.
constexpr KtDouble kDegrees = 180.0 / 3.14159265358979323846;
constexpr KtNat32 kCorner = 0x1, kFirstPairCoincides = 0x2, kSecondPairCoincides = 0x4;

KtNat32 colinear3(const KtDouble *a, const KtDouble *b, const KtDouble *c, const KvPtBSplineArea &t) noexcept {
  const KtDouble u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  const KtDouble d1 = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const KtDouble d2 = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  KtNat32 r = (d1 < 1e-10 ? kFirstPairCoincides : 0) | (d2 < 1e-10 ? kSecondPairCoincides : 0);
  // Coincident points have no direction, so the flags go back without an angle test and the
  // division below is not reached.
  if (r) return r;
  const KtDouble dot = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (d1 * d2);
  // At 2.5 degrees the tolerance is about 0.00095. A 3 degree turn has dot 0.99863, summing to
  // 0.99958, a corner; a 2 degree turn has 0.99939, summing to more than 1, so no corner.
  return dot + t.tol_one_minus_cos < 1.0 ? kCorner : 0;
}

KtNat32 points_are_colinear(const KtDouble *a, const KtDouble *b, const KtDouble *c, bool rational,
                            const KvPtBSplineArea &t) noexcept {
  if (!rational) return colinear3(a, b, c, t);
  if (a[3] == 0.0 || b[3] == 0.0) return kCorner;  // rat_points_are_colinear
  if (c[3] == 0.0) return kCorner;
  const KtDouble pa[3] = {a[0] / a[3], a[1] / a[3], a[2] / a[3]}, pb[3] = {b[0] / b[3], b[1] / b[3], b[2] / b[3]},
                 pc[3] = {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
  return colinear3(pa, pb, pc, t);
}

// Whether the net turns across knot index k in any line (rows for u).
bool net_turns(const KtBSplinePatch *p, KtInt32 k, bool u, const KvPtBSplineArea &t) noexcept {
  const KtPatch &h = p->patch;
  const bool rational = h.flags & KI_PATCH_RATIONAL;
  const KtNat32 stride = rational ? 4 : 3;
  const KtInt32 limit = u ? h.nu : h.nv, lines = u ? h.nv : h.nu;
  if (k < 2 || k >= limit) return true;  // no three points around it: keep the candidate
  for (KtInt32 line = 0; line < lines; ++line) {
    auto at = [&](KtInt32 i) {
      const size_t idx = u ? size_t(line) * h.nu + i : size_t(i) * h.nu + line;
      return h.point_pointers ? h.point_pointers[idx] : h.points + idx * stride;
    };
    // k is the first knot equal to the candidate. With cubic knots 0,0,0,0,1,1,1,2,2,2,2 the value
    // 1 gives k = 4, and points 2, 3 and 4 are tested, the patch line passing through point 3
    // there.
    KtNat32 r = points_are_colinear(at(k - 2), at(k - 1), at(k), rational, t);
    // Coincident points are stepped over, outward from k - 1 on the side concerned, until both
    // sides have length. If the net ends first, r still holds a coincidence flag and this line
    // counts as no turn.
    KtInt32 left = (r & kFirstPairCoincides) ? k - 3 : k - 2, right = (r & kSecondPairCoincides) ? k + 1 : k;
    while ((r & (kFirstPairCoincides | kSecondPairCoincides)) && left >= 0 && right < limit) {
      r = points_are_colinear(at(left), at(k - 1), at(right), rational, t);
      if (r & kSecondPairCoincides) ++right;
      if (r & kFirstPairCoincides) --left;
    }
    if (r == kCorner) return true;
  }
  return false;
}

KtNat32 filter_net(const KtBSplinePatch *p, bool u, KtNat32 n, KtDouble *values, const KvPtBSplineArea &t) noexcept {
  const KtDouble *knots = u ? p->u_knots : p->v_knots;
  const KtInt32 count = (u ? p->patch.nu : p->patch.nv) + (u ? p->u_order : p->v_order);
  KtNat32 kept = 0;
  for (KtNat32 c = 0; c < n; ++c) {
    KtInt32 k = 0;
    while (k < count && !kv_pt_knot_equal(knots[k], values[c])) ++k;
    // A value matching no knot is dropped. kept never exceeds c, so writing in place cannot
    // overwrite a value still to be read.
    if (k < count && net_turns(p, k, u, t)) values[kept++] = values[c];
  }
  return kept;
}

// ---- normal sampling ----

struct Sampler {
  void *patch;
  decltype(KtPatchFuncs::derivs1) derivs1;
  bool reversed, swap;  // swap: the filter's (t, s) is (v, u)
};

// The unit normal at the pair; false when it is too short to normalise.
bool normal_at(const Sampler &s, KtDouble t, KtDouble c, KtDouble n[3]) noexcept {
  const KtDouble uv[2] = {s.swap ? c : t, s.swap ? t : c};
  KtDouble p[3], du[3], dv[3];
  if (KI_FAILED(s.derivs1(s.patch, uv, p, du, dv))) return false;
  const KtDouble *a = s.reversed ? dv : du, *b = s.reversed ? du : dv;
  n[0] = a[1] * b[2] - a[2] * b[1];
  n[1] = a[2] * b[0] - a[0] * b[2];
  n[2] = a[0] * b[1] - a[1] * b[0];
  const KtDouble len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len < 1e-10) return false;
  for (int q = 0; q < 3; ++q) n[q] /= len;
  return true;
}

KtNat32 filter_sampled(const Sampler &s, KtNat32 n, KtDouble *values, KtDouble lo, KtDouble hi, KtNat32 m,
                       const KtDouble *cross, KtDouble c_lo, KtDouble c_hi, KtDouble one_minus_cos) noexcept {
  KtNat32 kept = 0;
  KtDouble previous = lo;  // the unfiltered neighbour below
  for (KtNat32 i = 0; i < n; ++i) {
    const KtDouble t = values[i], next = i + 1 < n ? values[i + 1] : hi;
    // Samples lie a thousandth of the way to each neighbour: for candidates 0.4 and 0.5 in the
    // range 0 to 1, the second is sampled at 0.4999 and 0.5005. The values must be in ascending
    // order.
    const KtDouble left = t - (t - previous) * 0.001, right = t + (next - t) * 0.001;
    previous = t;
    bool keep = false;
    // The m cross values cut the other direction into m + 1 strips, each sampled at its middle; m
    // = 0 gives one strip over the whole range. A strip without a usable normal is skipped, so a
    // candidate with no usable strip is dropped.
    for (KtNat32 j = 0; j <= m && !keep; ++j) {
      const KtDouble a = j == 0 ? c_lo : cross[j - 1], b = j == m ? c_hi : cross[j];
      KtDouble nl[3], nr[3];
      const KtDouble c = 0.5 * (a + b);
      if (!normal_at(s, left, c, nl) || !normal_at(s, right, c, nr)) continue;
      keep = 1.0 - (nl[0] * nr[0] + nl[1] * nr[1] + nl[2] * nr[2]) >= one_minus_cos;
    }
    if (keep) values[kept++] = t;
  }
  return kept;
}

}  // namespace

extern "C" void KvSetPatchNormDiscTol(KtDouble degrees) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c) return;
  c->bspline.tol_cos = std::cos(degrees / kDegrees);
  c->bspline.tol_one_minus_cos = degrees == 0.0 ? 0.0 : 1.0 - c->bspline.tol_cos;
}

extern "C" KtDouble KvGetPatchNormDiscTol() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || c->bspline.tol_one_minus_cos == 0.0) return 0.0;
  // Only the cosine is stored, so the angle comes back between 0 and 180: a setting of 370 reads
  // as 10.
  return std::acos(c->bspline.tol_cos) * kDegrees;
}

extern "C" void KvCheckPatchDiscontinuities(const KtBSplinePatch *patch, const KtDouble *, KtNat32 *n_u,
                                            KtDouble *u_values, KtNat32 *n_v, KtDouble *v_values) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !patch || c->bspline.tol_one_minus_cos == 0.0) return;
  if (n_u && *n_u && u_values) *n_u = filter_net(patch, true, *n_u, u_values, c->bspline);
  if (n_v && *n_v && v_values) *n_v = filter_net(patch, false, *n_v, v_values, c->bspline);
}

extern "C" void KvCheckPatchDiscontinuitiesOld(void *patch, const KtPatchFuncs *funcs, const KtDouble range[4],
                                               KtNat32 *n_u, KtDouble *u_values, KtNat32 *n_v,
                                               KtDouble *v_values) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !patch || !funcs || !funcs->derivs1 || !range || !n_u || !n_v) return;
  const KtDouble omc = c->bspline.tol_one_minus_cos;
  if (omc == 0.0) return;
  c->bspline.check_derivs1 = funcs->derivs1;
  const bool reversed = static_cast<const KtPatch *>(patch)->flags & KI_PATCH_REVERSED;
  const Sampler su{patch, funcs->derivs1, reversed, false}, sv{patch, funcs->derivs1, reversed, true};
  auto filter_u = [&] { *n_u = filter_sampled(su, *n_u, u_values, range[0], range[1], *n_v, v_values, range[2], range[3], omc); };
  auto filter_v = [&] { *n_v = filter_sampled(sv, *n_v, v_values, range[2], range[3], *n_u, u_values, range[0], range[1], omc); };
  // The longer list goes first, against strips from the shorter. The counts are read again through
  // the pointers, so the second pass samples only the strips left by the survivors. On a tie v
  // goes first.
  if (*n_u > *n_v) {
    filter_u();
    if (*n_v) filter_v();
  } else {
    if (*n_v == 0) return;
    filter_v();
    if (*n_u) filter_u();
  }
}
