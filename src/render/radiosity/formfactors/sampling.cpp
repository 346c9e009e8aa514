/*
** The sampling levels: sixteen sets of barycentric triples on a patch,
** triangular lattices ("Pascal" n, n(n+1)/2 points inset from the edges)
** and the centroids of the regular m x m subdivision ("squares" m, m^2
** points), in the order of their counts. Built once when the module
** starts and freed when it ends; evaluations only index them.
*/
#include "ki/memory.h"
#include "ki/status.h"
#include "render/radiosity/formfactors/form_factors.h"

namespace {

// The table's rows: pattern (0 Pascal, 1 squares) and its parameter.
constexpr struct {
  bool squares;
  KtNat32 n;
} kLevels[KV_RP_SAMPLING_LEVELS] = {{false, 1}, {false, 2}, {true, 2}, {false, 3}, {true, 3}, {false, 4},
                                     {false, 5}, {true, 4},  {false, 6}, {true, 5},  {false, 7}, {false, 8},
                                     {false, 9}, {true, 7},  {false, 10}, {true, 8}};

KtStatus level_make(KtRadiositySamplingLevel *level, KtNat32 count) noexcept {
  level->uvw = static_cast<KtFloat(*)[3]>(KiAllocate(count * sizeof *level->uvw));
  level->count = level->uvw ? count : 0;
  return level->uvw ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

}  // namespace

extern "C" KI_API KtStatus rp_pascal_samples(KtNat32 n, KtRadiositySamplingLevel *level) noexcept {
  if (!level || n == 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (const KtStatus s = level_make(level, n * (n + 1) / 2)) return s;
  const KtFloat d = static_cast<KtFloat>(1.0 / ((n - 1) * 1.7320508075688772 + 3));
  const KtFloat e = d * 1.7320508f;
  KtNat32 k = 0;
  for (KtNat32 i = 0; i < n; ++i)
    for (KtNat32 j = 0; j <= i; ++j, ++k) {
      level->uvw[k][0] = static_cast<KtFloat>(j) * e + d;
      level->uvw[k][1] = static_cast<KtFloat>(n - 1 - i) * e + d;
      level->uvw[k][2] = static_cast<KtFloat>(i - j) * e + d;
    }
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus rp_squares_samples(KtNat32 m, KtRadiositySamplingLevel *level) noexcept {
  if (!level || m == 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (const KtStatus s = level_make(level, m * m)) return s;
  const KtFloat a = 1.0f / static_cast<KtFloat>(3 * m);
  const KtFloat m2 = static_cast<KtFloat>(2 * m), mf = static_cast<KtFloat>(m);
  KtNat32 k = 0;
  for (KtNat32 i = 0; i < m; ++i)
    for (KtNat32 j = 0; j <= 2 * i; ++j, ++k) {
      KtFloat *t = level->uvw[k];
      if (j % 2 == 0) {
        t[0] = static_cast<KtFloat>(j) / m2 + a;
        t[1] = static_cast<KtFloat>(m - 1 - i) / mf + a;
        t[2] = static_cast<KtFloat>(2 * i - j) / m2 + a;
      } else {
        t[0] = static_cast<KtFloat>(j + 1) / m2 - a;
        t[1] = static_cast<KtFloat>(m - i) / mf - a;
        t[2] = static_cast<KtFloat>(2 * i + 1 - j) / m2 - a;
      }
    }
  return KI_STATUS_OK;
}

KtStatus kv_rp_init_sampling(KtRadiositySamplingLevel (&levels)[KV_RP_SAMPLING_LEVELS]) noexcept {
  for (KtNat32 i = 0; i < KV_RP_SAMPLING_LEVELS; ++i) {
    const KtStatus s =
        kLevels[i].squares ? rp_squares_samples(kLevels[i].n, &levels[i]) : rp_pascal_samples(kLevels[i].n, &levels[i]);
    if (s != KI_STATUS_OK) {
      kv_rp_term_sampling(levels);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
  }
  return KI_STATUS_OK;
}

void kv_rp_term_sampling(KtRadiositySamplingLevel (&levels)[KV_RP_SAMPLING_LEVELS]) noexcept {
  for (KtRadiositySamplingLevel &l : levels) {
    KiDeallocate(l.uvw);
    l = KtRadiositySamplingLevel{};
  }
}
