/*
** A band of "stripe colour" over "background colour" in each period of a
** coordinate, rising over [0, fuzz], full to "width", falling over
** [width, width + fuzz]: the uniforms and the blend that the s and t
** stripes and the diagonal share. Arg is the shader's parameter index
** lookup (its list names "scale", "width", "fuzz" and both colours).
*/
#ifndef VELUM_SHADERS_SLATE_STRIPE_BAND_H
#define VELUM_SHADERS_SLATE_STRIPE_BAND_H

#include "shaders/slate/slate_frame.h"

namespace slate {

enum class BandUni { inverse_scale, falling_end, background, stripe, gpu_background, gpu_stripe, gpu_params, count };
inline constexpr UniformSpec kBandUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_COLOUR, "BackColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "StripeColour", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
};
static_assert(ArgCount<BandUni>() == std::size(kBandUniforms));

template <const auto &Arg>
KtStatus BandUniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, Arg("background colour"), BandUni::background, BandUni::gpu_background);
  SetCorrectedColour(d, Arg("stripe colour"), BandUni::stripe, BandUni::gpu_stripe);
  const KtFloat inverse = GuardedReciprocal(ArgFloat(d, Arg(KI_PARAM_SCALE_ID)), 1e-4, 10000.0f);
  const KtFloat width = ArgFloat(d, Arg("width")), fuzz = ArgFloat(d, Arg("fuzz")), end = width + fuzz;
  SetUniformFloat(d, BandUni::inverse_scale, inverse);
  SetUniformFloat(d, BandUni::falling_end, end);
  SetHPoint(d, BandUni::gpu_params, inverse, fuzz, width, end);
  return KI_STATUS_OK;
}

// The colour at f, the place in its period (0 to 1).
template <const auto &Arg>
void BandColour(KtShaderGlobals &g, const KtShaderData &d, KtFloat f) noexcept {
  const KtFloat rise = KiSmoothStep(0, ArgFloat(d, Arg("fuzz")), f);
  const KtFloat fall = KiSmoothStep(ArgFloat(d, Arg("width")), UniformFloat(d, BandUni::falling_end), f);
  Blend(g.Co, UniformTriple(d, BandUni::background), UniformTriple(d, BandUni::stripe), (1 - fall) * rise);
}

}  // namespace slate

#endif
