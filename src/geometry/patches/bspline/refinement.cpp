/*
** Knot insertion into one direction of a B-spline patch by the Oslo
** algorithm: one value raised to full multiplicity, several values in one
** pass, and the piece of a patch between two parameters as a patch of its
** own. The alpha matrix is built once per refinement and applied to every
** row (or column). Knot comparisons here are exact. Results go into
** records the caller owns and destroys; scratch is allocated per call, so
** the functions are re-entrant.
*/
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/memory.h"

namespace {

struct Split {
  KtDouble *knots = nullptr;  // KiAllocate
  KtInt32 below = 0;          // index of the last knot strictly below x
  KtNat32 inserted = 0;
};

// x raised to multiplicity k in knots (last point index n1 = n - 1).
KtStatus pt_split_kv(const KtDouble *knots, KtInt32 n1, KtInt32 k, KtDouble x, Split &out) noexcept {
  const KtInt32 L = n1 + k;
  KtInt32 g = 0, e = 0;
  KtInt32 i = 0;
  while (i <= L && knots[i] < x) ++i;
  if (i <= L && knots[i] == x) {
    g = i;
    e = 1;
    while (g + e <= L && knots[g + e] == x) ++e;
  } else {
    g = i == 0 ? 0 : i - 1;
  }
  const KtInt32 h = e <= k ? k - e : 0;
  out.knots = static_cast<KtDouble *>(KiAllocate(size_t(L + 1 + h) * sizeof(KtDouble)));
  if (!out.knots) return KI_STATUS_FATAL_NO_MEMORY;
  if (h == 0) {
    std::memcpy(out.knots, knots, size_t(L + 1) * sizeof(KtDouble));
  } else {
    // copies knots 0..g (all below x, or the run of x itself when e > 0: it then sits right after)
    const KtInt32 keep = e > 0 ? g : g + 1;
    std::memcpy(out.knots, knots, size_t(keep) * sizeof(KtDouble));
    for (KtInt32 c = 0; c < h; ++c) out.knots[keep + c] = x;
    std::memcpy(out.knots + keep + h, knots + keep, size_t(L + 1 - keep) * sizeof(KtDouble));
  }
  out.below = e > 0 ? g - 1 : g;
  out.inserted = static_cast<KtNat32>(h);
  return KI_STATUS_OK;
}

// Index of the last old knot at or below x, stepping up from `from`;
// the end of the range (tau[n]) belongs to point n - 1.
KtInt32 old_span(const KtDouble *tau, KtInt32 n, KtInt32 k, KtDouble x, KtInt32 from) noexcept {
  if (x == tau[n]) return n - 1;
  const KtInt32 L = n + k - 1;
  KtInt32 mu = from;
  while (mu < L && tau[mu + 1] <= x) ++mu;
  return mu < n - 1 ? mu : n - 1;  // values inside the range never pass n - 1 (see in_range)
}

// Values outside the parameter range would make new knots past its end,
// whose spans reach beyond the old vector: refused.
bool in_range(const KtBSplinePatch *src, bool u, KtDouble x) noexcept {
  const KtInt32 n = u ? src->patch.nu : src->patch.nv, k = u ? src->u_order : src->v_order;
  const KtDouble *t = u ? src->u_knots : src->v_knots;
  return n >= k && k >= 1 && t && x >= t[k - 1] && x <= t[n];
}

// The alpha matrix, rows of m columns: column i holds the weights of old
// points max(0, mu(i) - k + 1) + r; mu(i) kept beside.
KtStatus pt_calc_alpha_matrix(const KtDouble *tau, const KtDouble *t, KtInt32 n, KtInt32 m, KtInt32 k,
                              KtDouble *alpha, KtInt32 *mus) noexcept {
  KtDouble a[64];
  KtDouble *w = k + 1 <= 64 ? a : static_cast<KtDouble *>(KiAllocate(size_t(k + 1) * sizeof(KtDouble)));
  if (!w) return KI_STATUS_FATAL_NO_MEMORY;
  KtInt32 mu = 0;
  for (KtInt32 i = 0; i < m; ++i) {
    mu = old_span(tau, n, k, t[i], mu);
    mus[i] = mu;
    // w[o] is alpha(p) for p = mu - k + 1 + o; w[k] stays 0 (alpha(mu + 1)).
    for (KtInt32 o = 0; o <= k; ++o) w[o] = 0.0;
    w[k - 1] = 1.0;
    for (KtInt32 j = 1; j < k; ++j) {
      const KtDouble x = t[i + j];
      const KtInt32 p0 = mu - j > 0 ? mu - j : 0;
      const KtDouble dl = tau[p0 + j] - tau[p0];
      KtDouble left = dl == 0.0 ? 0.0 : (x - tau[p0]) / dl;
      for (KtInt32 p = p0; p <= mu; ++p) {
        const KtInt32 o = p - mu + k - 1;
        const KtDouble dr = tau[p + j + 1] - tau[p + 1];
        const KtDouble e = dr == 0.0 ? 0.0 : (tau[p + j + 1] - x) / dr;
        w[o] = left * w[o] + e * w[o + 1];
        left = dr == 0.0 ? 1.0 : 1.0 - e;
      }
    }
    const KtInt32 first = mu - k + 1 > 0 ? mu - k + 1 : 0;
    for (KtInt32 r = 0; r <= k; ++r) alpha[size_t(r) * m + i] = 0.0;
    for (KtInt32 p = first; p <= mu; ++p) alpha[size_t(p - first) * m + i] = w[p - mu + k - 1];
  }
  if (w != a) KiDeallocate(w);
  return KI_STATUS_OK;
}

// The refined points of r (knots and counts set) from source, along u or v.
KtStatus pt_refine_patch(const KtBSplinePatch *src, KtBSplinePatch *r, bool u) noexcept {
  const KtPatch &sp = src->patch;
  const KtNat32 stride = kv_pt_stride(sp);
  const KtInt32 n = u ? sp.nu : sp.nv, m = u ? r->patch.nu : r->patch.nv, k = u ? src->u_order : src->v_order;
  const KtInt32 lines = u ? sp.nv : sp.nu;
  const size_t count = size_t(r->patch.nu) * r->patch.nv * stride;
  r->patch.points = static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble)));
  auto *alpha = static_cast<KtDouble *>(KiAllocate(size_t(k + 1) * m * sizeof(KtDouble)));
  auto *mus = static_cast<KtInt32 *>(KiAllocate(size_t(m) * sizeof(KtInt32)));
  KtStatus s = r->patch.points && alpha && mus ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
  if (s == KI_STATUS_OK)
    s = pt_calc_alpha_matrix(u ? src->u_knots : src->v_knots, u ? r->u_knots : r->v_knots, n, m, k, alpha, mus);
  // Mesh points stay where KvGetCMesh would read them: shared meshes are
  // copied point by point through their pointers.
  auto old_point = [&](KtInt32 line, KtInt32 p) -> const KtDouble * {
    const size_t idx = u ? size_t(line) * sp.nu + p : size_t(p) * sp.nu + line;
    return sp.point_pointers ? sp.point_pointers[idx] : sp.points + idx * stride;
  };
  if (s == KI_STATUS_OK)
    for (KtInt32 line = 0; line < lines; ++line)
      for (KtInt32 i = 0; i < m; ++i) {
        KtDouble *q = r->patch.points +
                      (u ? size_t(line) * r->patch.nu + i : size_t(i) * r->patch.nu + line) * stride;
        for (KtNat32 c = 0; c < stride; ++c) q[c] = 0.0;
        const KtInt32 mu = mus[i], first = mu - k + 1 > 0 ? mu - k + 1 : 0;
        for (KtInt32 p = first; p <= mu && p < n; ++p) {
          const KtDouble a = alpha[size_t(p - first) * m + i];
          const KtDouble *o = old_point(line, p);
          for (KtNat32 c = 0; c < stride; ++c) q[c] += a * o[c];
        }
      }
  KiDeallocate(alpha);
  KiDeallocate(mus);
  return s;
}

KtStatus setup(const KtBSplinePatch *src, KtBSplinePatch *r, bool u, KtNat32 added, KtDouble *knots) noexcept {
  const KtPatch &sp = src->patch;
  // A shared mesh is refined into an owned one: the result never points at the source's points.
  const KtNat32 flags = sp.flags & ~(KI_PATCH_SHARED_MESH | KI_PATCH_OWNS_BLOCK);
  const KtStatus s = pt_BSplinePatchInit(r, flags, sp.nu + (u ? added : 0), src->u_order, u ? nullptr : src->u_knots,
                                         sp.nv + (u ? 0 : added), src->v_order, u ? src->v_knots : nullptr);
  (u ? r->u_knots : r->v_knots) = knots;
  return s;
}

}  // namespace

extern "C" KtStatus KvBSplineRefine(const KtBSplinePatch *src, KtBSplinePatch *r, KtDouble x,
                                    KtNat32 u_direction) noexcept {
  const bool u = u_direction != 0;
  if (!src || !r || !in_range(src, u, x)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Split sp;
  KtStatus s = pt_split_kv(u ? src->u_knots : src->v_knots, (u ? src->patch.nu : src->patch.nv) - 1,
                           u ? src->u_order : src->v_order, x, sp);
  if (KI_FAILED(s)) return s;
  s = setup(src, r, u, sp.inserted, sp.knots);
  if (s == KI_STATUS_OK) s = pt_refine_patch(src, r, u);
  return s;
}

extern "C" KtStatus KvBSplinePatchMultipleRefine(const KtBSplinePatch *src, KtBSplinePatch *r, KtInt32 *indices,
                                                 const KtDouble *values, KtNat32 count,
                                                 KtNat32 u_direction) noexcept {
  if (count == 0) return KI_STATUS_OK;
  const bool u = u_direction != 0;
  if (!src || !r || !values) return KI_STATUS_ERROR_BAD_ARGUMENT;
  for (KtNat32 v = 0; v < count; ++v)
    if (!in_range(src, u, values[v]) || (v > 0 && !(values[v] > values[v - 1]))) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtInt32 k = u ? src->u_order : src->v_order;
  KtInt32 n = u ? src->patch.nu : src->patch.nv;
  const KtDouble *knots = u ? src->u_knots : src->v_knots;
  KtDouble *held = nullptr;
  KtNat32 total = 0;
  for (KtNat32 v = 0; v < count; ++v) {
    Split sp;
    const KtStatus s = pt_split_kv(knots, n - 1, k, values[v], sp);
    KiDeallocate(held);
    if (KI_FAILED(s)) return s;
    held = sp.knots;
    knots = held;
    n += static_cast<KtInt32>(sp.inserted);
    total += sp.inserted;
    if (indices) indices[v] = sp.below + 1;
  }
  KtStatus s = setup(src, r, u, total, held);
  if (s == KI_STATUS_OK) s = pt_refine_patch(src, r, u);
  return s;
}

extern "C" KtStatus KvBSplineExtractPatchSeg(const KtBSplinePatch *src, KtBSplinePatch *q, KtBSplinePatch *r,
                                             KtDouble a, KtDouble b, KtNat32 u_direction) noexcept {
  if (!src || !q || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (a == b) return KI_STATUS_FAIL;
  const bool u = u_direction != 0;
  if (!in_range(src, u, a) || !in_range(src, u, b)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtDouble lo = a < b ? a : b, hi = a < b ? b : a;
  const KtInt32 k = u ? src->u_order : src->v_order;
  const KtInt32 n = u ? src->patch.nu : src->patch.nv;
  Split first, second;
  KtStatus s = pt_split_kv(u ? src->u_knots : src->v_knots, n - 1, k, lo, first);
  if (KI_FAILED(s)) return s;
  s = pt_split_kv(first.knots, n - 1 + static_cast<KtInt32>(first.inserted), k, hi, second);
  KiDeallocate(first.knots);
  if (KI_FAILED(s)) return s;
  s = setup(src, q, u, first.inserted + second.inserted, second.knots);
  if (s == KI_STATUS_OK) s = pt_refine_patch(src, q, u);
  if (s != KI_STATUS_OK) return s;
  const KtInt32 i_lo = first.below, i_hi = second.below;
  const KtInt32 count = i_hi - i_lo;
  if (count < k) return KI_STATUS_FAIL;  // no whole piece between the two values
  const KtPatch &qp = q->patch;
  const KtNat32 nu = u ? count : qp.nu, nv = u ? qp.nv : count;
  s = pt_BSplinePatchInit(r, qp.flags, nu, q->u_order, u ? q->u_knots + i_lo + 1 : q->u_knots, nv, q->v_order,
                          u ? q->v_knots : q->v_knots + i_lo + 1);
  if (s != KI_STATUS_OK) return s;
  const KtNat32 stride = kv_pt_stride(qp);
  r->patch.points = static_cast<KtDouble *>(KiAllocate(size_t(nu) * nv * stride * sizeof(KtDouble)));
  if (!r->patch.points) return KI_STATUS_FATAL_NO_MEMORY;
  for (KtNat32 j = 0; j < nv; ++j)
    for (KtNat32 i = 0; i < nu; ++i) {
      const size_t from = u ? size_t(j) * qp.nu + (i_lo + 1 + i) : size_t(i_lo + 1 + j) * qp.nu + i;
      std::memcpy(r->patch.points + (size_t(j) * nu + i) * stride, qp.points + from * stride,
                  stride * sizeof(KtDouble));
    }
  return KI_STATUS_OK;
}
