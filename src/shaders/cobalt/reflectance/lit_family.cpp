/*
** The Cobalt lit surfaces' shared rules: exponent, base coat and the
** glossy scatter pair. See lit_family.h.
*/
#include "shaders/cobalt/reflectance/lit_family.h"

#include <cmath>

#include "ki/shading_reflectance.h"
#include "ki/shading_utilities.h"

namespace kv_co_lit {

Exponent RoughnessExponent(KtFloat roughness) noexcept {
  // Written as a negated comparison so that a NaN roughness also takes the 10000 branch. Roughness
  // 0.1 gives 10 with integer 10; 0.3 gives about 3.33 with integer 0.
  if (!(std::fabs(static_cast<double>(roughness)) >= 0.0001)) return {10000.0f, 10000};
  const auto e = static_cast<KtFloat>(1.0 / static_cast<double>(roughness));
  return {e, KvShadeIntegerExponent(e)};
}

// The gamma works in place, so it runs on a copy and the argument keeps the user's value.
void GammaColour(const KtData &arg, KtFloat out[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = arg.value.f[i];
  KiShadeApplyGlobalGamma(out);
}

void BaseCoat(KtFloat out[3], KtFloat ka, KtFloat kd, KtFloat kt, const KtFloat C[3]) noexcept {
  KtFloat term[3];
  // Starting from zero lets a term that is switched off or whose lookup fails simply add nothing.
  // The tint comes last so that it covers the whole sum.
  out[0] = out[1] = out[2] = 0;
  if (ka > 0 && KiAmbientTerm(term) == KI_STATUS_OK) AddScaled(out, ka, term);
  if (kd > 0 && KiDiffuseTerm(term) == KI_STATUS_OK) AddScaled(out, kd, term);
  if (kt > 0 && KiTranslucentTerm(term) == KI_STATUS_OK) AddScaled(out, kt, term);
  for (int i = 0; i < 3; ++i) out[i] *= C[i];
}

namespace {

constexpr KtNat32 kGlossy = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY;

void clamp_normal(void *globals, const KtFloat *incident) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  if (g.N) KiClampNormal(g.N, incident, g.Ng);
}

}  // namespace

// The clamp comes before the event test, so a clamping member bends N even when the answer is
// event 0.
KtStatus GlossyScatter(void *globals, const KtShaderData *d, KtNat32 exponent_slot, bool clamp, KtFloat *incident,
                       KtFloat *out, KtNat32 *event) noexcept {
  if (!globals || !d || !event || !incident || !out) return KI_STATUS_BAD_ARGUMENT;
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  if (!g.N) return KI_STATUS_BAD_ARGUMENT;
  if (clamp) clamp_normal(globals, incident);
  // Both bits must be present; asking for one of them gets event 0 with an OK status, not an
  // error.
  if ((*event & kGlossy) != kGlossy) {
    *event = 0;
    return KI_STATUS_OK;
  }
  *event = KI_SCATTER_SPECULAR_REFLECTION;
  return KiSpecularScatter(g.N, d->uniforms[exponent_slot].value.f32, incident, out, nullptr);
}

KtStatus GlossyIntegral(void *globals, const KtShaderData *d, KtNat32 exponent_slot, bool clamp, KtFloat *incident,
                        KtFloat *out) noexcept {
  if (!globals || !d || !out) return KI_STATUS_BAD_ARGUMENT;
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  // A null incident direction skips the clamp but is still passed on to the integral.
  if (clamp && incident) clamp_normal(globals, incident);
  return KvSpecularScatterIntegral(g.N, g.Ng, incident, d->uniforms[exponent_slot].value.f32, out);
}

}  // namespace kv_co_lit
