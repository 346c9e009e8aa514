/*
** Knot vectors and the B-spline basis: interval search by bisection, the
** in-place Cox-de Boor recurrence (plain and order-raising), stepping by
** knot value and multiplicity, discontinuities in a range, copy and debug
** print. Re-entrant: only the caller's arrays are read and written, and
** nothing but the copy and the discontinuity list allocates, because the
** search and the basis run for every curve and patch evaluation.
*/
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

constexpr KtDouble kSpanGuard = 1e-10;  // absolute, for knot differences in the recurrence

inline bool negligible(KtDouble d) noexcept { return d > -kSpanGuard && d < kSpanGuard; }

void warn_out_of_range(KtDouble t, KtDouble lo, KtDouble hi) noexcept {
  KiDiagnosticBegin(KI_STATUS_WARNING, kKvPtMsgOutOfRange, KI_MODULE_PATCH);
  KiDiagnosticDouble(t);
  KiDiagnosticDouble(lo);
  KiDiagnosticDouble(hi);
  KiDiagnosticEnd();
}

// The last index of the run equal to knots[from] (knot equality), scanning up to count.
KtInt32 run_end(const KtDouble *knots, KtInt32 from, KtInt32 count) noexcept {
  KtInt32 i = from + 1;
  while (i < count && kv_pt_knot_equal(knots[i], knots[from])) ++i;
  return i - 1;
}

}  // namespace

KtInt32 find_knot_vector_interval(KtNat32 n32, KtNat32 k32, const KtDouble *knots, KtDouble t) noexcept {
  const KtInt32 n = static_cast<KtNat16>(n32), k = static_cast<KtNat16>(k32);
  const KtDouble lo = knots[k - 1], hi = knots[n];
  if (t < lo) {
    if (!kv_pt_knot_equal(t, lo)) warn_out_of_range(t, lo, hi);
    t = lo;
  }
  if (!kv_pt_knot_equal(t, hi) && t > hi) {
    warn_out_of_range(t, lo, hi);
    t = hi;
  }
  if (kv_pt_knot_equal(t, hi)) {  // the right end belongs to the last non-empty interval
    for (KtInt32 i = n - 1; i >= k - 1; --i)
      if (!kv_pt_knot_equal(knots[i], t)) return i;
    return k - 1;
  }
  KtInt32 low = k - 1, high = n;
  for (;;) {
    if (t == knots[low]) {  // exactly on a knot: the interval that starts at its run's end
      KtInt32 i = low + 1;
      while (i < n + k && kv_pt_knot_equal(knots[i], t)) ++i;
      return i - 1;
    }
    if (high <= low + 1) return low;
    const KtInt32 mid = (low + high) / 2;
    if (knots[mid] > t)
      high = mid;
    else
      low = mid;
  }
}

extern "C" KtNat32 KvFindBSplineKnotInterval(KtNat32 n, KtNat32 k, const KtDouble *knots, KtDouble t,
                                             KtInt32 *interval) noexcept {
  if (static_cast<KtNat16>(n) <= static_cast<KtNat16>(k) || !knots || !interval) return 0;
  *interval = find_knot_vector_interval(n, k, knots, t);
  return 1;
}

extern "C" KtDouble *KvComputeBSplineBasis(KtNat32 n, KtNat32 k32, const KtDouble *knots, KtDouble t,
                                           const KtDouble *lower, KtInt32 *interval, KtDouble *basis) noexcept {
  const KtInt32 k = static_cast<KtNat16>(k32);
  KtInt32 K, first;  // the order computed, and the first order level to run
  if (lower) {
    if (k < 2) return nullptr;
    K = k;
    basis[0] = 0.0;
    for (KtInt32 q = 1; q < k; ++q) basis[q] = lower[q - 1];
    first = k;
  } else {
    K = *interval;
    if (K < 1) return nullptr;
    *interval = find_knot_vector_interval(n, k32, knots, t);
    for (KtInt32 q = 0; q < K - 1; ++q) basis[q] = 0.0;
    basis[K - 1] = 1.0;
    first = 2;
  }
  const KtInt32 i = *interval;
  // Past the range the interval is the end one: compute at its end knot, not beyond it.
  if (t < knots[i]) t = knots[i];
  if (t > knots[i + 1]) t = knots[i + 1];
  for (KtInt32 j = first; j <= K; ++j) {
    const KtInt32 s = i + 1 - j;
    const KtDouble d = knots[s + j - 1] - knots[s];
    KtDouble c = negligible(d) ? 0.0 : (t - knots[s]) / d;
    for (KtInt32 p = s; p < i; ++p) {
      const KtInt32 q = K - j + (p - s);
      const KtDouble e = knots[p + j] - knots[p + 1];
      if (negligible(e)) {
        basis[q] = c * basis[q];
        c = 1.0;
      } else {
        const KtDouble r = (knots[p + j] - t) / e;
        basis[q] = c * basis[q] + r * basis[q + 1];
        c = 1.0 - r;
      }
    }
    basis[K - 1] = c * basis[K - 1];
  }
  return basis;
}

extern "C" KtNat32 KvFindNextBSplineKnotInterval(KtNat32 n, KtNat32 k, const KtDouble *knots, KtInt32 m,
                                                 KtInt32 *position, KtDouble *value) noexcept {
  const KtInt32 count = static_cast<KtNat16>(n) + static_cast<KtNat16>(k);
  const KtInt32 p = *position;
  if (p < 0) {
    *value = knots[0];
    return 0;
  }
  if (p >= count) {
    *value = knots[count - 1];
    return 0;
  }
  KtInt32 c = run_end(knots, p, count) + 1;
  if (c >= count - 1) {
    *value = knots[count - 1];
    return 0;
  }
  while (c < count) {
    const KtInt32 last = run_end(knots, c, count);
    if (last + 1 >= count) break;  // the vector ends inside this run
    if (last - c + 1 >= m) {
      *position = last;
      *value = knots[c];
      return 1;
    }
    c = last + 1;
  }
  *value = knots[count - 1];
  return 0;
}

extern "C" KtNat32 KvFindPrevBSplineKnotInterval(KtNat32 n, KtNat32 k, const KtDouble *knots, KtInt32 m,
                                                 KtInt32 *position, KtDouble *value) noexcept {
  const KtInt32 count = static_cast<KtNat16>(n) + static_cast<KtNat16>(k);
  const KtInt32 p = *position;
  if (p < 0) {
    *value = knots[0];
    return 0;
  }
  if (p >= count) {
    *value = knots[count - 1];
    return 0;
  }
  KtInt32 c = p - 1;
  while (c >= 0 && kv_pt_knot_equal(knots[c], knots[p])) --c;
  if (c < 0) {
    *value = knots[0];
    return 0;
  }
  while (c >= 0) {  // c: the highest knot of a run, whose value is knots[c]
    KtInt32 b = c - 1;
    while (b >= 0 && kv_pt_knot_equal(knots[b], knots[c])) --b;
    if (c - b >= m) {
      *position = c;
      *value = knots[c];
      return 1;
    }
    c = b;
  }
  *value = knots[0];
  return 0;
}

extern "C" KtNat32 KvFindNextBSplineKnotDisc(KtNat32 n, KtNat32 k, const KtDouble *knots, KtInt32 *position,
                                             KtDouble *value) noexcept {
  return KvFindNextBSplineKnotInterval(n, k, knots, static_cast<KtInt32>(static_cast<KtNat16>(k)) - 1, position,
                                       value);
}

extern "C" KtDouble *KvCopyKnotVector(KtNat32 count, const KtDouble *knots) noexcept {
  if (count < 2 || !knots) return nullptr;
  auto *copy = static_cast<KtDouble *>(KiAllocate(size_t{count} * sizeof(KtDouble)));
  if (copy) std::memcpy(copy, knots, size_t{count} * sizeof(KtDouble));
  return copy;
}

extern "C" KtNat32 KvBSplineKnotDiscontinuities(KtNat32 n, KtNat32 k, const KtDouble *knots, KtDouble t0,
                                                KtDouble t1, KtDouble **out) noexcept {
  const KtDouble lo = t0 < t1 ? t0 : t1, hi = t0 < t1 ? t1 : t0;
  const size_t count = size_t{static_cast<KtNat16>(n)} + static_cast<KtNat16>(k);
  *out = static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble)));
  if (!*out) return 0;
  KtNat32 found = 0;
  KtInt32 position = 0;
  KtDouble value = 0.0;
  bool more = KvFindNextBSplineKnotDisc(n, k, knots, &position, &value) != 0;
  while (more && (value <= lo || kv_pt_knot_equal(value, lo)))
    more = KvFindNextBSplineKnotDisc(n, k, knots, &position, &value) != 0;
  while (more && value < hi && !kv_pt_knot_equal(value, hi)) {
    (*out)[found++] = value;
    more = KvFindNextBSplineKnotDisc(n, k, knots, &position, &value) != 0;
  }
  if (found == 0) {
    KiDeallocate(*out);
    *out = nullptr;
  }
  return found;
}

extern "C" void KvDebugKnotVector(KtNat32 count, const KtDouble *knots) noexcept {
  if (count < 2 || !knots) return;
  auto line = [&](KtInt32 msg, KtNat32 first, KtNat32 last) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, msg, KI_MODULE_PATCH);
    KiDiagnosticInt32(static_cast<KtInt32>(first));
    KiDiagnosticInt32(static_cast<KtInt32>(last));
    for (KtNat32 i = first; i <= last; ++i) KiDiagnosticDouble(knots[i]);
    KiDiagnosticEnd();
  };
  KtNat32 i = 0;
  for (; i + 3 <= count; i += 3) line(kKvPtMsgKnotThree, i, i + 2);
  if (count - i == 1) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgKnotOne, KI_MODULE_PATCH);
    KiDiagnosticInt32(static_cast<KtInt32>(i));
    KiDiagnosticInt32(static_cast<KtInt32>(i));
    KiDiagnosticDouble(knots[i]);
    KiDiagnosticEnd();
  } else if (count - i == 2) {
    line(kKvPtMsgKnotTwo, i, i + 1);
  }
}
