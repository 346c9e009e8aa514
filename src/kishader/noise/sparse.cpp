/*
** Noise method 2, sparse convolution: the mean, over the impulses of the
** 27 cells around the point, of a raised-cosine kernel of the squared
** distance times the impulse's weight. Each cell walks the one table of
** 1001 pre-drawn impulses cyclically from a start its hash picks; the
** number per cell is the process-wide impulse setting (0..1000).
**
** Zero impulses would average 0 over 0: the noise then answers 0.
** Kernel lookups interpolate a 101-entry table; indices are masked or
** bounded, so NaN co-ordinates read inside the tables.
*/
#include "kishader/noise/noise_private.h"

#include <numbers>

#include "kishader/utilities/numeric.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kMask = 255;

struct Cell {
  KtInt32 i;
  KtFloat f;
};

Cell cell(KtFloat c) noexcept {
  const KtInt32 i = kv_si::floor_i32(c);  // the lower cell, also for negative c
  return {i, c - KtFloat(i)};
}

KtFloat noise3(const KvSiNoise &n, KtFloat x, KtFloat y, KtFloat z) noexcept {
  const KtNat32 count = n.impulses.load(std::memory_order_relaxed);
  if (count == 0) return 0.0f;
  const KtNat8 *perm = n.sparse_permutation;
  const KtFloat *imp = n.sparse_impulses, *k = n.sparse_kernel;
  const Cell cx = cell(x), cy = cell(y), cz = cell(z);
  KtFloat sum = 0.0f;
  for (KtInt32 di = -1; di <= 1; ++di)
    for (KtInt32 dj = -1; dj <= 1; ++dj)
      for (KtInt32 dk = -1; dk <= 1; ++dk) {
        KtNat32 at = perm[(KtNat32(cx.i) + KtNat32(di) +
                           perm[(KtNat32(cy.i) + KtNat32(dj) + perm[(KtNat32(cz.i) + KtNat32(dk)) & kMask]) & kMask]) &
                          kMask];
        for (KtNat32 m = 0; m < count; ++m) {
          const KtFloat *e = imp + 4 * at;
          const KtFloat dx = cx.f - (KtFloat(di) + e[0]), dy = cy.f - (KtFloat(dj) + e[1]),
                        dz = cz.f - (KtFloat(dk) + e[2]);
          const KtFloat d2 = dx * dx + dy * dy + dz * dz;
          if (d2 >= 0.0f && d2 < 1.0f) {
            const KtFloat q = d2 * 100.0f;
            const KtInt32 s = kv_si::trunc_i32(q);  // 0..99
            sum += (k[s] + (k[s + 1] - k[s]) * (q - KtFloat(s))) * e[3];
          }
          at = at + 1 == KtNat32(KV_SI_SPARSE_IMPULSES) ? 0 : at + 1;
        }
      }
  return sum / KtFloat(count);
}

}  // namespace

KtStatus kv_si_init_noise_sparse_conv(KtRandomGenerator random) noexcept {
  KvSiNoise &n = kv_si_noise();
  auto *imp = static_cast<KtFloat *>(KiAllocate(4 * KV_SI_SPARSE_IMPULSES * sizeof(KtFloat)));
  auto *p = static_cast<KtNat8 *>(KiAllocate(256));
  auto *k = static_cast<KtFloat *>(KiAllocate(KV_SI_SPARSE_KERNEL * sizeof(KtFloat)));
  if (!imp || !p || !k) {
    KiDeallocate(imp);
    KiDeallocate(p);
    KiDeallocate(k);
    return KI_STATUS_NO_MEMORY;
  }
  for (int i = 0; i < 4 * KV_SI_SPARSE_IMPULSES; ++i) imp[i] = KiRandomGeneratorFloat(random);
  kv_si_noise_shuffle_256(p, random);
  for (int i = 0; i < KV_SI_SPARSE_KERNEL - 1; ++i)
    k[i] = KtFloat((std::cos(std::numbers::pi * std::sqrt(i / 100.0)) + 1.0) * 0.5);
  k[KV_SI_SPARSE_KERNEL - 1] = 0.0f;
  n.sparse_impulses = imp;
  n.sparse_permutation = p;
  n.sparse_kernel = k;
  return KI_STATUS_OK;
}

KtStatus kv_si_term_noise_sparse_conv() noexcept {
  KvSiNoise &n = kv_si_noise();
  KiDeallocate(n.sparse_impulses);
  KiDeallocate(n.sparse_permutation);
  KiDeallocate(n.sparse_kernel);
  n.sparse_impulses = nullptr;
  n.sparse_permutation = nullptr;
  n.sparse_kernel = nullptr;
  return KI_STATUS_OK;
}

extern "C" {

KtFloat KiNoise3SparseConv(const KtFloat *p) noexcept {
  const KvSiNoise &n = kv_si_noise();
  return n.sparse_impulses ? noise3(n, p[0], p[1], p[2]) : 0.0f;
}
KtFloat KiNoise2SparseConv(KtDouble x, KtDouble y) noexcept {
  const KvSiNoise &n = kv_si_noise();
  return n.sparse_impulses ? noise3(n, KtFloat(x), KtFloat(y), 0.0f) : 0.0f;
}
KtFloat KiNoise1SparseConv(KtDouble x) noexcept {
  const KvSiNoise &n = kv_si_noise();
  return n.sparse_impulses ? noise3(n, KtFloat(x), 0.0f, 0.0f) : 0.0f;
}

}  // extern "C"

KV_SI_TURBULENCE_FUNCTIONS(SparseConv)
