/*
** Noise method 0, classic lattice noise: at each corner of the point's
** integer cell a wavelet, a smooth drop-off in every co-ordinate times a
** linear function of the offsets whose coefficients are three consecutive
** floats of the vector table G (starting at the corner's hash, so groups
** overlap). Negative co-ordinates are folded into (0, 512] first.
**
** Tables are read only; every index is masked to the table, so NaN and
** huge co-ordinates (outside the domain) still read inside it.
*/
#include "kishader/noise/noise_private.h"

#include "kishader/utilities/numeric.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kMask = KV_SI_CLASSIC_PERMUTATION - 1;

struct Axis {
  KtInt32 i;
  KtFloat f;  // offset from the lower corner
};

Axis prepare(KtFloat c) noexcept {
  if (c < 0.0f) c = static_cast<KtFloat>(static_cast<double>(static_cast<KtFloat>(std::fmod(c, 512.0))) + 512.0);
  const KtInt32 i = kv_si::trunc_i32(std::floor(c));
  return {i, c - static_cast<KtFloat>(i)};
}

KtNat32 hash(KtNat32 i) noexcept {
  return static_cast<KtNat32>(kv_si_noise().classic_permutation[i & kMask]);
}

double drop(double t) noexcept {
  t = std::fabs(t);
  return t < 1.0 ? 1.0 + t * t * (2.0 * t - 3.0) : 0.0;
}

// One corner: offsets u, v, w (the absent ones 0 with a drop of 1).
template <int D>
KtFloat wavelet(KtNat32 h, KtFloat u, KtFloat v, KtFloat w) noexcept {
  const KtFloat *g = kv_si_noise().classic_vectors + h;
  double s = g[0] * (1.0 + u);
  if constexpr (D >= 2) s += g[1] * double(v);
  if constexpr (D >= 3) s += g[2] * double(w);
  if (s == 0.0) return 0.0f;
  double d = drop(u);
  if constexpr (D >= 2) d *= drop(v);
  if constexpr (D >= 3) d *= drop(w);
  return static_cast<KtFloat>(d * s);
}

}  // namespace

KtStatus kv_si_init_noise_classic(KtRandomGenerator random) noexcept {
  KvSiNoise &n = kv_si_noise();
  auto *g = static_cast<KtFloat *>(KiAllocate(KV_SI_CLASSIC_VECTORS * sizeof(KtFloat)));
  auto *p = static_cast<KtInt32 *>(KiAllocate(KV_SI_CLASSIC_PERMUTATION * sizeof(KtInt32)));
  if (!g || !p) {
    KiDeallocate(g);
    KiDeallocate(p);
    return KI_STATUS_NO_MEMORY;
  }
  for (int k = 0; k < KV_SI_CLASSIC_VECTORS; k += 4) {
    KtFloat r[4];
    for (KtFloat &x : r) x = KiRandomGeneratorFloat(random);
    const KtFloat len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (len > 0.0f)
      for (int j = 0; j < 3; ++j) r[j] /= len;
    for (int j = 0; j < 4; ++j) g[k + j] = r[j];
  }
  for (KtInt32 i = 0; i < KV_SI_CLASSIC_PERMUTATION; ++i) p[i] = i;
  for (KtInt32 i = 0; i < KV_SI_CLASSIC_PERMUTATION; ++i) {
    const KtInt32 j = kv_si::trunc_i32(KiRandomGeneratorFloat(random) * 511.0f);  // 0..511
    std::swap(p[i], p[j]);
  }
  n.classic_vectors = g;
  n.classic_permutation = p;
  return KI_STATUS_OK;
}

KtStatus kv_si_term_noise_classic() noexcept {
  KvSiNoise &n = kv_si_noise();
  KiDeallocate(n.classic_vectors);
  KiDeallocate(n.classic_permutation);
  n.classic_vectors = nullptr;
  n.classic_permutation = nullptr;
  return KI_STATUS_OK;
}

extern "C" {

KtFloat KiNoise1Classic(KtDouble x) noexcept {
  if (!kv_si_noise().classic_vectors) return 0.0f;
  const Axis a = prepare(static_cast<KtFloat>(x));
  const KtNat32 i = static_cast<KtNat32>(a.i);
  return wavelet<1>(hash(i), a.f, 0, 0) + wavelet<1>(hash(i + 1), a.f - 1.0f, 0, 0);
}

KtFloat KiNoise2Classic(KtDouble x, KtDouble y) noexcept {
  if (!kv_si_noise().classic_vectors) return 0.0f;
  const Axis ax = prepare(static_cast<KtFloat>(x)), ay = prepare(static_cast<KtFloat>(y));
  KtFloat sum = 0.0f;
  for (KtNat32 a = 0; a < 2; ++a)
    for (KtNat32 b = 0; b < 2; ++b) {
      const KtNat32 h = hash(KtNat32(ax.i) + a + hash(KtNat32(ay.i) + b));
      sum += wavelet<2>(h, ax.f - KtFloat(a), ay.f - KtFloat(b), 0);
    }
  return sum;
}

KtFloat KiNoise3Classic(const KtFloat *p) noexcept {
  if (!kv_si_noise().classic_vectors) return 0.0f;
  const Axis ax = prepare(p[0]), ay = prepare(p[1]), az = prepare(p[2]);
  KtFloat sum = 0.0f;
  for (KtNat32 a = 0; a < 2; ++a)
    for (KtNat32 b = 0; b < 2; ++b)
      for (KtNat32 c = 0; c < 2; ++c) {
        const KtNat32 h = hash(KtNat32(ax.i) + a + hash(KtNat32(ay.i) + b + hash(KtNat32(az.i) + c)));
        sum += wavelet<3>(h, ax.f - KtFloat(a), ay.f - KtFloat(b), az.f - KtFloat(c));
      }
  return sum;
}

}  // extern "C"

KV_SI_TURBULENCE_FUNCTIONS(Classic)
