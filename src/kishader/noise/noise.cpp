/*
** Noise methods as the shading module installs them: the six functions of
** a method go into call-back slots 0x50009-0x5000E of the calling thread's
** module context; KiNoise1 and KiNoise2 call the selected one- and
** two-dimensional ones.
**
** The noise functions themselves belong to the noise part of the module;
** they are referenced weakly, so a method whose functions are not linked
** in leaves its slots null and KiNoise2 answers 0.
*/
#include "kishader/shading_private.h"
#include "ki/status.h"

extern "C" {
KI_API KtFloat KiNoise1Perlin(KtDouble) noexcept __attribute__((weak));
KI_API KtFloat KiNoise2Perlin(KtDouble, KtDouble) noexcept __attribute__((weak));
KI_API KtFloat KiNoise3Perlin(const KtFloat *) noexcept __attribute__((weak));
KI_API KtFloat KiTurbulence1Perlin(KtDouble, KtInt32) noexcept __attribute__((weak));
KI_API KtFloat KiTurbulence2Perlin(KtDouble, KtDouble, KtInt32) noexcept __attribute__((weak));
KI_API KtFloat KiTurbulence3Perlin(const KtFloat *, KtInt32) noexcept __attribute__((weak));
}

namespace {

constexpr KtNat32 kMaxImpulses = 1000;

template <class F>
KtFunc word(F *f) noexcept {
  return reinterpret_cast<KtFunc>(f);
}

}  // namespace

KtStatus kv_si_set_noise_method(KtShadingModuleContext *c, KtNat32 method) noexcept {
  if (!c || method > 2) return KI_STATUS_BAD_ARGUMENT;
  c->noise_method = method;
  const bool perlin = method == 1;  // the classic and sparse-convolution sets are not linked in yet
  c->noise[0] = perlin ? word(&KiNoise1Perlin) : nullptr;
  c->noise[1] = perlin ? word(&KiNoise2Perlin) : nullptr;
  c->noise[2] = perlin ? word(&KiNoise3Perlin) : nullptr;
  c->noise[3] = perlin ? word(&KiTurbulence1Perlin) : nullptr;
  c->noise[4] = perlin ? word(&KiTurbulence2Perlin) : nullptr;
  c->noise[5] = perlin ? word(&KiTurbulence3Perlin) : nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_si_set_num_impulses(KtShadingModuleContext *c, KtNat32 impulses) noexcept {
  if (!c || impulses > kMaxImpulses) return KI_STATUS_BAD_ARGUMENT;
  c->noise_impulses = impulses;
  return KI_STATUS_OK;
}

KtStatus kv_si_init_noise() noexcept { return kv_si_set_noise_method(kv_si_context(), 1); }
KtStatus kv_si_term_noise() noexcept { return KI_STATUS_OK; }

extern "C" KtFloat KiNoise1(KtDouble x) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  auto f = c ? reinterpret_cast<KtFloat (*)(KtDouble)>(c->noise[0]) : nullptr;
  return f ? f(x) : 0.0f;
}

extern "C" KtFloat KiNoise2(KtDouble x, KtDouble y) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  auto f = c ? reinterpret_cast<KtFloat (*)(KtDouble, KtDouble)>(c->noise[1]) : nullptr;
  return f ? f(x, y) : 0.0f;
}
