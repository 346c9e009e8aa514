/*
** The noise part of the shading module: one process-wide record holding
** the selected method, the six dispatch slots and every method's tables.
**
** The tables are written once by kv_si_init_noise (on the initialising
** thread, before any render thread exists) and only read until
** kv_si_term_noise frees them; the method, the slots and the impulse
** count are atomics, so a change made on one thread reaches every later
** call on every thread. Include only from src/kishader/noise/ and the
** module's own call-back and control code.
*/
#ifndef KV_SI_NOISE_PRIVATE_H
#define KV_SI_NOISE_PRIVATE_H

#include <array>
#include <atomic>
#include <cmath>

#include "ki/random.h"
#include "ki/shading.h"

// Table sizes fixed by the methods.
inline constexpr int KV_SI_CLASSIC_VECTORS = 2048, KV_SI_CLASSIC_PERMUTATION = 512;
inline constexpr int KV_SI_GRADIENTS = 256;
inline constexpr int KV_SI_SPARSE_IMPULSES = 1001, KV_SI_SPARSE_KERNEL = 101;
inline constexpr KtNat32 KV_SI_MAX_IMPULSES = 1000;
inline constexpr KtNat32 KV_SI_MAX_OCTAVES = 10;

struct KvSiNoise {
  std::atomic<KtNat32> method;
  std::atomic<KtFunc> slots[6];  // noise 1D, 2D, 3D; turbulence 1D, 2D, 3D
  std::atomic<KtNat32> impulses;
  KtFloat *classic_vectors;      // G, KV_SI_CLASSIC_VECTORS floats
  KtInt32 *classic_permutation;  // P, 0..511
  KtFloat *gradients;            // 3 floats each
  KtNat8 *gradient_permutation;
  KtFloat *sparse_impulses;      // x, y, z, weight each
  KtNat8 *sparse_permutation;
  KtFloat *sparse_kernel;
  KtFloat *octaves;              // KV_SI_MAX_OCTAVES + 1 first-octave amplitudes
};

// Exported for the tests, which compare the tables with glibc's sequences.
KI_API KvSiNoise &kv_si_noise() noexcept;

// Table builders (each draws from the generator it is given) and their
// release; the builders answer KI_STATUS_NO_MEMORY when a table cannot
// be allocated.
KtStatus kv_si_init_noise_classic(KtRandomGenerator random) noexcept;
KtStatus kv_si_term_noise_classic() noexcept;
KtStatus kv_si_init_noise_perlin(KtRandomGenerator random) noexcept;
KtStatus kv_si_term_noise_perlin() noexcept;
KtStatus kv_si_init_noise_sparse_conv(KtRandomGenerator random) noexcept;
KtStatus kv_si_term_noise_sparse_conv() noexcept;

// The 256-entry shuffle the gradient and sparse methods share.
void kv_si_noise_shuffle_256(KtNat8 *permutation, KtRandomGenerator random) noexcept;

KI_API KtNat32 kv_si_get_noise_method() noexcept;
KI_API KtNat32 kv_si_get_num_impulses() noexcept;
// Stores a function into one of the six slots (0x50009-0x5000E).
void kv_si_noise_slot_set(KtNat32 slot, KtFunc f) noexcept;

// A sum of octaves of a method's noise: the working point is doubled
// after each octave, amplitudes start at the table's entry for the count
// (at most 10) and halve.
template <int D, class Noise>
inline KtFloat kv_si_turbulence(KtFloat (&w)[D], KtNat32 octaves, Noise noise) noexcept {
  const KtFloat *table = kv_si_noise().octaves;
  if (!table) return 0.0f;
  const KtNat32 n = octaves < KV_SI_MAX_OCTAVES ? octaves : KV_SI_MAX_OCTAVES;
  KtFloat a = table[n], sum = 0.0f;
  for (KtNat32 o = 0; o < n; ++o) {
    const KtFloat v = noise(w);
    for (KtFloat &c : w) c *= 2.0f;
    sum += std::fabs(v * a);
    a *= 0.5f;
  }
  return sum;
}

// A method's three turbulence functions over its own noise functions.
#define KV_SI_TURBULENCE_FUNCTIONS(Method)                                                          \
  extern "C" KtFloat KiTurbulence1##Method(KtDouble x, KtNat32 octaves) noexcept {                \
    KtFloat w[1] = {KtFloat(x)};                                                                   \
    return kv_si_turbulence(w, octaves, [](const KtFloat(&p)[1]) { return KiNoise1##Method(p[0]); }); \
  }                                                                                                \
  extern "C" KtFloat KiTurbulence2##Method(KtDouble x, KtDouble y, KtNat32 octaves) noexcept {    \
    KtFloat w[2] = {KtFloat(x), KtFloat(y)};                                                       \
    return kv_si_turbulence(w, octaves,                                                            \
                            [](const KtFloat(&p)[2]) { return KiNoise2##Method(p[0], p[1]); });    \
  }                                                                                                \
  extern "C" KtFloat KiTurbulence3##Method(const KtFloat *point, KtNat32 octaves) noexcept {      \
    KtFloat w[3] = {point[0], point[1], point[2]};                                                 \
    return kv_si_turbulence(w, octaves, [](const KtFloat(&p)[3]) { return KiNoise3##Method(p); }); \
  }

#endif
