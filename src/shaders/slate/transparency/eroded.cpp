/*
** "eroded" transparency: holes eaten into a surface by solid noise of
** "P" / scale. Opaque where the noise lies below the band of width "fuzz"
** about "coverage", cut away above it, the engine's two-piece quadratic
** step in between (the GPU's own smooth step on the GPU, so the rims
** differ slightly in shape). "scale" past the first argument is the older
** version, kept for stored data and never read.
**
** Registration: main thread, start-up. UNIFORMS and LOAD outside
** rendering; shading on any render thread (reads the instance only).
*/
#include "ki/shading.h"
#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, KI_SLATE_ARG_COVERAGE, 0.5, KI_VERSION_KERO56, 59, Limits(0, 1)),
    FloatParam(kLocal, KI_SLATE_ARG_FUZZ, 0.1, KI_VERSION_KERO56, 60, Limits(0, 1)),
    // Older version.
    FloatParam(kLocal, KI_SLATE_ARG_SCALE, 1, KI_VERSION_KERO56, 61, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg(KI_SLATE_ARG_SCALE)};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

enum class Uni { frequency, lower, upper, gpu_param, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
                                     {kGpuUniform, KI_TYPE_HPOINT, "Param", {}}};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

KtStatus eroded_uniforms(KtShaderData &d) noexcept {
  KiShaderGetGlobals();
  const KtFloat f = GuardedReciprocal(ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), 0.0001, 10000.0f);
  const KtFloat coverage = ArgFloat(d, kArg(KI_SLATE_ARG_COVERAGE)), fuzz = ArgFloat(d, kArg(KI_SLATE_ARG_FUZZ));
  const KtFloat lower = -0.5f * fuzz + coverage, upper = 0.5f * fuzz + coverage;
  SetUniformFloat(d, Uni::frequency, f);
  SetUniformFloat(d, Uni::lower, lower);
  SetUniformFloat(d, Uni::upper, upper);
  SetHPoint(d, Uni::gpu_param, f, lower, upper, 0);
  return KI_STATUS_OK;
}

KtStatus shade_eroded(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat f = UniformFloat(d, Uni::frequency);
  const KtFloat q[3] = {g.P[0] * f, g.P[1] * f, g.P[2] * f};
  g.alpha = 1 - KiSmoothStep(UniformFloat(d, Uni::lower), UniformFloat(d, Uni::upper), KiNoise3(q));
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"P", "alpha"};
constexpr const char *kLibraries[] = {"KVD noise"};

constexpr ShaderSpec kEroded = PatternShader<kUsesP | kUsesAlpha>(
    KI_SLATE_ERODED, KI_SHADER_CLASS_TRANSPARENCY, {2, 1, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms,
    kGlobals, Shading<shade_eroded, eroded_uniforms>(), KV_GPU(eroded_transparency, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(eroded_transparency, kEroded)
KtStatus kvs_eroded_transparency() noexcept { return RegisterShader(KV_SHADER(eroded_transparency)); }
