/*
** "cubes": a solid checker of "P", cubes half a period long alternating
** between the odd and the even colour. The period is scale x 1.00017, not
** scale, as stored scenes have always shown it; a component that is a
** negative whole number of periods counts as the upper half here and as
** the lower half on the GPU. "size" is the older "scale", kept for stored
** data and never read.
**
** Registration: main thread, start-up. UNIFORMS and LOAD run where the
** instance changes; shading on any render thread (reads the instance only).
*/
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/pattern/closed_form.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    ColourParam("odd colour", Colour(1, 1, 1), KI_VERSION_KERO56, 59),
    ColourParam("even colour", Colour(0, 0, 0), KI_VERSION_KERO56, 60),
    FloatParam(kLocal, "size", 1, KI_VERSION_KERO56, 61, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("size")};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

enum class Uni { frequency, odd, even, gpu_odd, gpu_even, gpu_params, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_COLOUR, "OddColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "EvenColour", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

KtStatus cubes_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg("odd colour"), Uni::odd, Uni::gpu_odd);
  SetCorrectedColour(d, kArg("even colour"), Uni::even, Uni::gpu_even);
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  // A NaN scale divides, as the comparison fails.
  const KtFloat q = std::fabs(static_cast<double>(scale)) < 1e-6 ? 1000000.0f : 1 / (scale * 1.00017f);
  SetUniformFloat(d, Uni::frequency, q);
  SetHPoint(d, Uni::gpu_params, q, 0, 0, 0);
  return KI_STATUS_OK;
}

KtStatus shade_cubes(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat q = UniformFloat(d, Uni::frequency);
  int sign = 1;
  for (int i = 0; i < 3; ++i) {
    const KtFloat a = q * g.P[i];
    const double r = std::fmod(static_cast<double>(a), 1.0);
    const auto f = static_cast<KtFloat>(a >= 0 ? r : 1 + r);  // a NaN takes the negative branch
    sign *= f > 0.5f ? 1 : -1;
  }
  std::memcpy(g.Co, UniformTriple(d, sign > 0 ? Uni::odd : Uni::even), 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "P"};

constexpr ShaderSpec kCubes = PatternShader<kUsesCo | kUsesP>(
    "cubes", KI_SHADER_CLASS_COLOUR, {2, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
    Shading<shade_cubes, cubes_uniforms>(), KV_GPU(cubes_colour));

}  // namespace

KV_SHADER_ENTRIES(cubes_colour, kCubes)
KtStatus kvs_cubes_colour() noexcept { return RegisterShader(KV_SHADER(cubes_colour)); }
