/*
** Noise dispatch: the selected method's six functions in process-wide
** slots, the octave amplitudes every method's turbulence starts from, and
** the start-up and shut-down of all three methods' tables.
**
** Start-up order is a contract, since every table depends on the draws
** before it: seed 1 and the classic tables, seed 0 and the gradient
** tables, then the sparse-convolution tables continuing that sequence.
** The tables are drawn from a generator object of our own; the shared
** generator is then left, in one hold of its lock, where those draws
** would have left it, so other users see the sequence they expect and a
** concurrent reseed elsewhere cannot interleave with our tables.
**
** A method change stores six atomics; each call loads one. Dispatch costs
** one load and one indirect call.
*/
#include "kishader/noise/noise_private.h"

#include "kishader/shading_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// Each method's six functions, in slot order.
template <class... F>
constexpr std::array<KtFunc, 6> method_row(F... f) noexcept {
  return {reinterpret_cast<KtFunc>(f)...};
}

const std::array<KtFunc, 6> kMethods[3] = {
    method_row(&KiNoise1Classic, &KiNoise2Classic, &KiNoise3Classic, &KiTurbulence1Classic,
               &KiTurbulence2Classic, &KiTurbulence3Classic),
    method_row(&KiNoise1Perlin, &KiNoise2Perlin, &KiNoise3Perlin, &KiTurbulence1Perlin, &KiTurbulence2Perlin,
               &KiTurbulence3Perlin),
    method_row(&KiNoise1SparseConv, &KiNoise2SparseConv, &KiNoise3SparseConv, &KiTurbulence1SparseConv,
               &KiTurbulence2SparseConv, &KiTurbulence3SparseConv),
};

constexpr KtNat32 kDefaultMethod = KI_NOISE_PERLIN;
// Draws of each method's tables: the shared generator ends this far past
// seed 0 (the gradient and sparse tables; the classic ones precede seed 0).
constexpr KtInt32 kClassicSeed = 1, kGradientSeed = 0;
constexpr KtInt32 kDrawsAfterGradientSeed = KV_SI_GRADIENTS * 2 + 256 + KV_SI_SPARSE_IMPULSES * 4 + 256;

constinit KvSiNoise g_noise{};  // empty slots, no tables until start-up

template <class F>
F slot(int i) noexcept {
  return reinterpret_cast<F>(g_noise.slots[i].load(std::memory_order_acquire));
}

void install(KtNat32 method) noexcept {
  for (int i = 0; i < 6; ++i) g_noise.slots[i].store(kMethods[method][i], std::memory_order_release);
  g_noise.method.store(method, std::memory_order_release);
}

}  // namespace

KvSiNoise &kv_si_noise() noexcept { return g_noise; }

KtNat32 kv_si_get_noise_method() noexcept { return g_noise.method.load(std::memory_order_acquire); }
KtNat32 kv_si_get_num_impulses() noexcept { return g_noise.impulses.load(std::memory_order_relaxed); }

void kv_si_noise_slot_set(KtNat32 slot, KtFunc f) noexcept {
  if (slot < 6) g_noise.slots[slot].store(f, std::memory_order_release);
}

KtStatus kv_si_set_noise_method(KtNat32 method) noexcept {
  if (method > 2) return KI_STATUS_BAD_ARGUMENT;
  install(method);
  return KI_STATUS_OK;
}

KtStatus kv_si_set_num_impulses(KtNat32 impulses) noexcept {
  if (impulses > KV_SI_MAX_IMPULSES) return KI_STATUS_BAD_ARGUMENT;
  g_noise.impulses.store(impulses, std::memory_order_relaxed);
  return KI_STATUS_OK;
}

KtStatus kv_si_init_noise() noexcept {
  kv_si_term_noise();  // a second start builds the same tables again
  install(kDefaultMethod);
  g_noise.impulses.store(1, std::memory_order_relaxed);
  KtRandomGenerator random = KiRandomGeneratorCreate();
  auto *octaves = static_cast<KtFloat *>(KiAllocate((KV_SI_MAX_OCTAVES + 1) * sizeof(KtFloat)));
  KtStatus status = random && octaves ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  if (random) {
    KiRandomGeneratorInitialise(kClassicSeed, random);
    status |= kv_si_init_noise_classic(random);
    KiRandomGeneratorInitialise(kGradientSeed, random);
    status |= kv_si_init_noise_perlin(random);
    status |= kv_si_init_noise_sparse_conv(random);
    KiRandomGeneratorDestroy(random);
  }
  KvRandomInitialiseAndSkip(kGradientSeed, kDrawsAfterGradientSeed);
  if (octaves) {
    octaves[0] = 1.0f;
    for (KtNat32 n = 1; n <= KV_SI_MAX_OCTAVES; ++n)
      octaves[n] = static_cast<KtFloat>(std::ldexp(1.0, int(n) - 1) / (std::ldexp(1.0, int(n)) - 1.0));
  }
  g_noise.octaves = octaves;
  return status;
}

KtStatus kv_si_term_noise() noexcept {
  kv_si_term_noise_classic();
  kv_si_term_noise_perlin();
  kv_si_term_noise_sparse_conv();
  KiDeallocate(g_noise.octaves);
  g_noise.octaves = nullptr;
  return KI_STATUS_OK;
}

extern "C" {

KtFloat KiNoise1(KtDouble x) noexcept {
  auto f = slot<KtFloat (*)(KtDouble)>(0);
  return f ? f(x) : 0.0f;
}
KtFloat KiNoise2(KtDouble x, KtDouble y) noexcept {
  auto f = slot<KtFloat (*)(KtDouble, KtDouble)>(1);
  return f ? f(x, y) : 0.0f;
}
KtFloat KiNoise3(const KtFloat *p) noexcept {
  auto f = slot<KtFloat (*)(const KtFloat *)>(2);
  return f ? f(p) : 0.0f;
}
KtFloat KiTurbulence1(KtDouble x, KtNat32 octaves) noexcept {
  auto f = slot<KtFloat (*)(KtDouble, KtNat32)>(3);
  return f ? f(x, octaves) : 0.0f;
}
KtFloat KiTurbulence2(KtDouble x, KtDouble y, KtNat32 octaves) noexcept {
  auto f = slot<KtFloat (*)(KtDouble, KtDouble, KtNat32)>(4);
  return f ? f(x, y, octaves) : 0.0f;
}
KtFloat KiTurbulence3(const KtFloat *p, KtNat32 octaves) noexcept {
  auto f = slot<KtFloat (*)(const KtFloat *, KtNat32)>(5);
  return f ? f(p, octaves) : 0.0f;
}

}  // extern "C"
