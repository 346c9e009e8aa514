/*
** "solid clouds" colour: octaves of solid noise at 10 / scale x "P",
** folded about 0.5 and weighted to stay within [0, 1], blend from the
** background colour (0) to the clouds colour (1). The GPU texts evaluate
** the first octave only. A "detail" of 0 or less shades the background
** everywhere (the GPU weight is then 0, not the infinite first weight the
** software keeps); more than 16 octaves, which only arguments set past the
** range checks can ask for, are not evaluated.
**
** Registration: main thread, start-up. UNIFORMS outside rendering; shading
** on any render thread (reads the instance only).
*/
#include <algorithm>
#include <limits>

#include "ki/shading.h"
#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr int kMostOctaves = 16;  // the widest "detail" range ever declared

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    ColourParam(KI_SLATE_ARG_BACKGROUND_COLOUR, Colour(0, 0, 1), KI_VERSION_KERO56, 59),
    ColourParam(KI_SLATE_ARG_CLOUDS_COLOUR, Colour(1, 1, 1), KI_VERSION_KERO56, 60),
    RangedParam(kLocal, KI_SLATE_ARG_DETAIL, Int(2), KI_VERSION_KERO71, 61, Limits(1, 10), Limits(1, 5)),
    // Older versions.
    FloatParam(kLocal, KI_SLATE_ARG_SCALE, 1, KI_VERSION_KERO56, 63, FromZero(), FromZero()),
    RangedParam(kLocal, KI_SLATE_ARG_DETAIL, Int(2), KI_VERSION_KERO56, 62, Limits(1, 16), Limits(5, 15)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg(KI_SLATE_ARG_SCALE)};
constexpr KtNat32 kDetailHistory[] = {kArg(KI_SLATE_ARG_DETAIL), kArg(KI_SLATE_ARG_DETAIL, 1)};
constexpr HistorySpec kHistories[] = {{kScaleHistory}, {kDetailHistory}};

enum class Uni { frequency, weight, background, clouds, gpu_params, gpu_background, gpu_clouds, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "BackgroundColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "CloudColour", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

int octaves(const KtShaderData &d) noexcept { return std::min<KtInt32>(ArgInt(d, kArg(KI_SLATE_ARG_DETAIL)), kMostOctaves); }

KtStatus clouds_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg(KI_SLATE_ARG_BACKGROUND_COLOUR), Uni::background, Uni::gpu_background);
  SetCorrectedColour(d, kArg(KI_SLATE_ARG_CLOUDS_COLOUR), Uni::clouds, Uni::gpu_clouds);
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  const KtFloat f = std::fabs(static_cast<double>(scale)) < 1e-6 ? 10000000.0f : 10 / scale;  // a NaN divides
  const int n = octaves(d);
  const KtFloat w = n > 0 ? FirstOctaveWeight(n) : std::numeric_limits<KtFloat>::infinity();
  SetUniformFloat(d, Uni::frequency, f);
  SetUniformFloat(d, Uni::weight, w);
  SetHPoint(d, Uni::gpu_params, f, n > 0 ? w : 0, 0, 0);  // no octave: the background, not a NaN
  d.flags[7] |= kUsesP;
  return KI_STATUS_OK;
}

KtStatus shade_clouds(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat f = UniformFloat(d, Uni::frequency);
  const KtFloat q[3] = {f * g.P[0], f * g.P[1], f * g.P[2]};
  const KtFloat sum =
      FoldedOctaves(octaves(d), q, UniformFloat(d, Uni::weight), [](const KtFloat *p) { return KiNoise3(p); });
  Blend(g.Co, UniformTriple(d, Uni::background), UniformTriple(d, Uni::clouds), sum);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "P"};
constexpr const char *kLibraries[] = {"KVD noise"};

constexpr ShaderSpec kSolidClouds =
    SlateShader(KI_SLATE_SOLID_CLOUDS, KI_SHADER_CLASS_COLOUR, {2, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories,
                kUniforms, kGlobals, Shading<shade_clouds, clouds_uniforms>(), KV_GPU(solid_clouds_colour, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(solid_clouds_colour, kSolidClouds)
KtStatus kvs_solid_clouds_colour() noexcept { return RegisterShader(KV_SHADER(solid_clouds_colour)); }
