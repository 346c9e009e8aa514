/*
** The uniforms, term calls and final mix the wrapped anisotropic
** reflectances share (see anisotropic_common.h).
*/
#include "shaders/cobalt/reflectance/anisotropic_common.h"

#include <cmath>

#include "ki/memory.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "shaders/cobalt/support/aniso/aniso_private.h"

namespace kv_co_aniso {

// Gamma is applied to the copied colour before the factor multiplies it, so the factor scales the
// result linearly. The coefficient cell must already hold null or an earlier record when this
// runs, because that pointer is released before the new one is stored; LoadCoefficients sets it to
// null.
void ExponentUniforms(ExponentCells c, KtFloat roughness, const KtFloat colour[3], KtFloat factor) noexcept {
  // Roughness 0.25 gives n = 4; the test on the magnitude keeps a roughness of 0 from dividing by
  // zero.
  const KtFloat n = std::fabs(roughness) < 1e-4f ? 10000.0f : 1.0f / roughness;
  c.exponent.type = KI_TYPE_FLOAT, c.exponent.value.f32 = n;
  c.integer.type = KI_TYPE_INT32, c.integer.value.i32 = KvShadeIntegerExponent(n);
  c.colour.type = KI_TYPE_COLOUR;
  for (int i = 0; i < 3; ++i) c.colour.value.f[i] = colour[i];
  KiShadeApplyGlobalGamma(c.colour.value.f);
  for (int i = 0; i < 3; ++i) c.colour.value.f[i] *= factor;
  ReleaseCoefficients(c.coefficients);
  c.coefficients.type = KI_TYPE_GENERIC_PTR;
  c.coefficients.value.ptr = KiAnisotropicTermUniforms(n);
}

// Clearing the pointer after the free keeps a later release from freeing the same record twice.
void ReleaseCoefficients(KtData &cell) noexcept {
  KiDeallocate(cell.value.ptr);
  cell.value.ptr = nullptr;
}

void Evaluate(const Terms &t, const KtFloat direction[3], KtFloat D[3], KtFloat S[3]) noexcept {
  kv_co_aniso_both_terms(t.coefficients, D, S, t.exponent, direction, t.distance, t.height);
}

void Mix(KtShaderGlobals &g, KtFloat ambient_factor, const KtFloat Am[3], KtFloat diffuse_factor, const KtFloat D[3],
         const KtFloat S[3], KtFloat m, const KtFloat specular_colour[3]) noexcept {
  // The modulation m scales D and S but leaves ambient alone. With Co 0.5, ambient 0.2 x 1,
  // diffuse 0.7 x 1, m 0.5, S 0.4 and a white specular colour: (0.2 + 0.35) x 0.5 + 0.2 = 0.475.
  for (int i = 0; i < 3; ++i)
    g.Co[i] = (ambient_factor * Am[i] + diffuse_factor * (D[i] * m)) * g.Co[i] + S[i] * m * specular_colour[i];
}

}  // namespace kv_co_aniso
