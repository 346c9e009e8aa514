/*
** Small numeric helpers: integer powers, square roots and reciprocal square
** roots by table lookup, and a heap sort over arrays of pointers.
**
** The root tables are built once at system start (12 index bits) and are
** read-only afterwards, so any thread may read them. A root answer comes
** from two table reads: the exponent word and the mantissa word of the
** argument's top index bits, with no interpolation, so its relative error
** stays below 2^-12 for normal numbers. Before the tables exist (or after
** they are gone) the roots are computed directly. The heap sort works in
** place with no allocation and never leaves the range it was given,
** whatever the predicate answers.
*/
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki/matrix.h"
#include "system/system_private.h"

namespace {

// One table set: 256 exponent words, then the mantissa tables of the
// samples from 0.5 (pattern 0x3F000000) and from 1.0 (0x3F800000).
struct RootTables {
  KtNat32 *root;        // square roots
  KtNat32 *reciprocal;  // reciprocal square roots
  KtNat32 index_bits;
  KtNat32 shift;        // 23 - index_bits
};

RootTables *roots = nullptr;

KtNat32 bits_of(float f) {
  KtNat32 u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float float_of(KtNat32 u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

constexpr KtNat32 kMantissa = 0x7FFFFFu;

// Mantissa bits of f(v) for every sample v of the two mantissa tables.
void fill_mantissas(KtNat32 *table, KtNat32 bits, float (*f)(float)) {
  const KtNat32 n = 1u << bits, shift = 23 - bits;
  KtNat32 *m0 = table + 256, *m1 = m0 + n;
  for (KtNat32 i = 0; i < n; ++i) {
    m0[i] = bits_of(f(float_of(0x3F000000u + (i << shift)))) & kMantissa;
    m1[i] = bits_of(f(float_of(0x3F800000u + (i << shift)))) & kMantissa;
  }
}

float root_of(float v) { return std::sqrt(v); }
float reciprocal_root_of(float v) { return 1.0f / std::sqrt(v); }

}  // namespace

KtDouble KiIntPower(KtDouble x, KtNat32 n) noexcept {
  double result = 1.0;
  for (; n; n >>= 1, x *= x)
    if (n & 1) result *= x;
  return result;
}

KtStatus kv_ss_init_fast_root(KtNat32 index_bits) noexcept {
  if (roots) return 0;
  if (index_bits < 1 || index_bits > 23) return KI_STATUS_BAD_ARGUMENT;
  const size_t words = 256 + 2 * (size_t{1} << index_bits);
  auto *r = static_cast<RootTables *>(KiAllocate(sizeof(RootTables)));
  KtNat32 *root = static_cast<KtNat32 *>(KiAllocate(words * sizeof(KtNat32)));
  KtNat32 *reciprocal = static_cast<KtNat32 *>(KiAllocate(words * sizeof(KtNat32)));
  if (!r || !root || !reciprocal) {
    KiDeallocate(r);
    KiDeallocate(root);
    KiDeallocate(reciprocal);
    return KI_STATUS_NO_MEMORY;
  }
  root[0] = 0x1F800000u;
  reciprocal[0] = 0x5F000000u;
  for (KtNat32 e = 1; e < 256; ++e) {
    root[e] = ((e + 127) / 2) << 23;
    reciprocal[e] = (254 - (e + 128) / 2) << 23;
  }
  fill_mantissas(root, index_bits, root_of);
  fill_mantissas(reciprocal, index_bits, reciprocal_root_of);
  *r = RootTables{root, reciprocal, index_bits, 23 - index_bits};
  roots = r;
  return 0;
}

KtStatus kv_ss_term_fast_root() noexcept {
  if (!roots) return 0;
  KiDeallocate(roots->root);
  KiDeallocate(roots->reciprocal);
  KiDeallocate(roots);
  roots = nullptr;
  return 0;
}

KtDouble KiSqrtFast(KtDouble x) noexcept {
  const float v = static_cast<float>(x);
  if (!roots) return std::sqrt(std::fabs(v));
  const KtNat32 f = bits_of(v), e = (f >> 23) & 0xFFu;
  const KtNat32 i = (f & kMantissa) >> roots->shift;
  const KtNat32 *m = roots->root + 256 + ((f & 0x800000u) ? (1u << roots->index_bits) : 0u);
  return float_of(roots->root[e] | m[i]);
}

KtDouble KiReciprocalSqrtFast(KtDouble x) noexcept {
  const float v = static_cast<float>(x);
  if (!roots) return 1.0f / std::sqrt(std::fabs(v));
  const KtNat32 f = bits_of(v), e = (f >> 23) & 0xFFu;
  const KtNat32 i = (f & kMantissa) >> roots->shift;
  const KtNat32 *r = roots->reciprocal, *p0 = r + 256, *p1 = p0 + (1u << roots->index_bits);
  // An odd exponent samples [1, 2), whose roots other than 1 lie one binade lower.
  if (e & 1) return float_of(((i != 0) ? r[e] - 0x800000u : r[e]) | p1[i]);
  return float_of(r[e] | p0[i]);
}

KtStatus kv_ss_init_sort() noexcept { return 0; }
KtStatus kv_ss_term_sort() noexcept { return 0; }

namespace {

// Restore the heap below position k of the 1-based heap a[1..n]: a parent
// may stand after each of its children.
// Indices are 64-bit so that 2k cannot overflow for the largest n.
void sift_down(void **a, int64_t k, int64_t n, KtHeapSortPredicate after) {
  void *item = a[k];
  while (2 * k <= n) {
    int64_t child = 2 * k;
    if (child < n && after(a[child + 1], a[child])) ++child;
    if (after(item, a[child])) break;
    a[k] = a[child];
    k = child;
  }
  a[k] = item;
}

}  // namespace

KtStatus KiHeapSort(void **array, KtInt32 n, KtHeapSortPredicate predicate) noexcept {
  if (n < 2) return 0;
  if (!array || !predicate) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiHeapSort");
    return KI_STATUS_BAD_ARGUMENT;
  }
  for (KtInt32 k = n / 2; k >= 1; --k) sift_down(array, k, n, predicate);
  for (KtInt32 last = n; last > 1; --last) {
    void *top = array[1];  // the item that may stand after all others
    array[1] = array[last];
    array[last] = top;
    sift_down(array, 1, last - 1, predicate);
  }
  return 0;
}
