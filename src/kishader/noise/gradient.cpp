/*
** Noise method 1, gradient noise in its first published form: a unit
** gradient per lattice point picked through a 256-entry permutation,
** dotted with the offset from that point, blended across the cell with
** the cubic s-curve, then shifted and scaled by (n + 0.6)·0.85 in float.
** The 1D and 2D forms are the 3D noise at (x, 0, 0) and (x, y, 0); they
** share one routine, so they agree with it bit for bit.
**
** Indices keep their low 8 bits, so any co-ordinate (NaN included) reads
** inside the tables; the noise repeats every 256 along each axis.
*/
#include "kishader/noise/noise_private.h"

#include "kishader/utilities/numeric.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kMask = KV_SI_GRADIENTS - 1;

KtFloat lerp(KtFloat t, KtFloat lo, KtFloat hi) noexcept { return lo + (hi - lo) * t; }

KtFloat noise3(const KvSiNoise &n, KtFloat x, KtFloat y, KtFloat z) noexcept {
  const KtNat8 *perm = n.gradient_permutation;
  const KtFloat *grad = n.gradients;
  const KtFloat lx = std::floor(x), ly = std::floor(y), lz = std::floor(z);
  const KtNat32 i = KtNat32(kv_si::trunc_i32(lx)), j = KtNat32(kv_si::trunc_i32(ly)), k = KtNat32(kv_si::trunc_i32(lz));
  const double fx = double(x) - lx, fy = double(y) - ly, fz = double(z) - lz;
  const KtFloat sx = KtFloat(fx * fx * (3.0 - 2.0 * fx)), sy = KtFloat(fy * fy * (3.0 - 2.0 * fy)),
                sz = KtFloat(fz * fz * (3.0 - 2.0 * fz));
  // With no blend towards the far layer in z (the 1D and 2D forms, or z
  // on a lattice plane) that layer cannot change the result: the lerp
  // below gives y0 itself for any finite y1, so it is not evaluated.
  const KtNat32 layers = sz == 0.0f ? 1 : 2;
  KtFloat v[2][2][2] = {};  // [c][b][a]
  for (KtNat32 c = 0; c < layers; ++c) {
    const KtNat32 pk = perm[(k + c) & kMask];
    for (KtNat32 b = 0; b < 2; ++b) {
      const KtNat32 pj = perm[(j + b + pk) & kMask];
      for (KtNat32 a = 0; a < 2; ++a) {
        const KtFloat *g = grad + 3 * perm[(i + a + pj) & kMask];
        v[c][b][a] = KtFloat(g[0] * (fx - a) + g[1] * (fy - b) + g[2] * (fz - c));
      }
    }
  }
  const KtFloat y0 = lerp(sy, lerp(sx, v[0][0][0], v[0][0][1]), lerp(sx, v[0][1][0], v[0][1][1]));
  if (layers == 1) return (y0 + 0.6f) * 0.85f;
  const KtFloat y1 = lerp(sy, lerp(sx, v[1][0][0], v[1][0][1]), lerp(sx, v[1][1][0], v[1][1][1]));
  return (lerp(sz, y0, y1) + 0.6f) * 0.85f;
}

// Draws of one 256-entry shuffle: swap P[i - 1] with P[trunc(r·255 + 0.5) mod 256].
void shuffle(KtNat8 *p, KtRandomGenerator random) noexcept {
  for (KtNat32 i = 0; i < 256; ++i) p[i] = KtNat8(i);
  for (KtNat32 i = 1; i <= 256; ++i) {
    const KtNat32 k = KtNat32(kv_si::trunc_i32(KiRandomGeneratorFloat(random) * 255.0f + 0.5f)) & kMask;
    std::swap(p[i - 1], p[k]);
  }
}

}  // namespace

void kv_si_noise_shuffle_256(KtNat8 *permutation, KtRandomGenerator random) noexcept { shuffle(permutation, random); }

KtStatus kv_si_init_noise_perlin(KtRandomGenerator random) noexcept {
  KvSiNoise &n = kv_si_noise();
  auto *g = static_cast<KtFloat *>(KiAllocate(3 * KV_SI_GRADIENTS * sizeof(KtFloat)));
  auto *p = static_cast<KtNat8 *>(KiAllocate(KV_SI_GRADIENTS));
  if (!g || !p) {
    KiDeallocate(g);
    KiDeallocate(p);
    return KI_STATUS_NO_MEMORY;
  }
  for (int k = 0; k < KV_SI_GRADIENTS; ++k) {
    const KtFloat z = 1.0f - 2.0f * KiRandomGeneratorFloat(random);
    const KtFloat r = std::sqrt(1.0f - z * z);
    const KtFloat theta = KiRandomGeneratorFloat(random) * 6.2831855f;
    g[3 * k] = r * std::cos(theta);
    g[3 * k + 1] = r * std::sin(theta);
    g[3 * k + 2] = z;
  }
  shuffle(p, random);
  n.gradients = g;
  n.gradient_permutation = p;
  return KI_STATUS_OK;
}

KtStatus kv_si_term_noise_perlin() noexcept {
  KvSiNoise &n = kv_si_noise();
  KiDeallocate(n.gradients);
  KiDeallocate(n.gradient_permutation);
  n.gradients = nullptr;
  n.gradient_permutation = nullptr;
  return KI_STATUS_OK;
}

extern "C" {

KtFloat KiNoise3Perlin(const KtFloat *p) noexcept {
  const KvSiNoise &n = kv_si_noise();
  return n.gradients ? noise3(n, p[0], p[1], p[2]) : 0.0f;
}
KtFloat KiNoise2Perlin(KtDouble x, KtDouble y) noexcept {
  const KvSiNoise &n = kv_si_noise();
  return n.gradients ? noise3(n, KtFloat(x), KtFloat(y), 0.0f) : 0.0f;
}
KtFloat KiNoise1Perlin(KtDouble x) noexcept {
  const KvSiNoise &n = kv_si_noise();
  return n.gradients ? noise3(n, KtFloat(x), 0.0f, 0.0f) : 0.0f;
}

}  // extern "C"

KV_SI_TURBULENCE_FUNCTIONS(Perlin)
