/*
** "clouds" background: a flat cloud pattern laid over the image. At the
** sample's image position (fractions of the width and height, so every
** resolution shows the same clouds) octaves of two-dimensional noise,
** folded about 0.5 and weighted to stay within [0, 1], blend from the
** clouds colour (0) to the background colour (1). "detail" is clamped to
** [1, 10]. No GPU text: the real-time renderer bakes it.
**
** Registration: main thread, start-up. UNIFORMS outside rendering; shading
** on any render thread (reads the instance only).
*/
#include <algorithm>
#include <bit>

#include "ki/shading.h"
#include "ki/slate_shaders.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, KI_SLATE_ARG_SCALE, 1, KI_VERSION_KERO56, 58, FromZero()),
    ColourParam(KI_SLATE_ARG_BACKGROUND_COLOUR, Colour(0, 0, 1), KI_VERSION_KERO56, 59),
    ColourParam(KI_SLATE_ARG_CLOUDS_COLOUR, Colour(1, 1, 1), KI_VERSION_KERO56, 60),
    RangedParam(kLocal, KI_SLATE_ARG_DETAIL, Int(2), KI_VERSION_KERO60, 61, Limits(1, 10), Limits(1, 5)),
    // Older version.
    RangedParam(kLocal, KI_SLATE_ARG_DETAIL, Int(2), KI_VERSION_KERO56, 62, Limits(1, 16), Limits(5, 15)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kDetailHistory[] = {kArg(KI_SLATE_ARG_DETAIL), kArg(KI_SLATE_ARG_DETAIL, 1)};
constexpr HistorySpec kHistories[] = {{kDetailHistory}};

enum class Uni { frequency, weight, octaves, background, clouds, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_INT32),
                                     Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR)};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

KtStatus clouds_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg(KI_SLATE_ARG_BACKGROUND_COLOUR), Uni::background);
  SetCorrectedColour(d, kArg(KI_SLATE_ARG_CLOUDS_COLOUR), Uni::clouds);
  d.flags[4] = 2;
  const KtFloat scale = ArgFloat(d, kArg(KI_SLATE_ARG_SCALE));
  SetUniformFloat(d, Uni::frequency, std::fabs(static_cast<double>(scale)) < 0.0001 ? 100000.0f : 10 / scale);
  const KtInt32 n = std::clamp<KtInt32>(ArgInt(d, kArg(KI_SLATE_ARG_DETAIL)), 1, 10);
  KtData &octaves = UniformCell(d, Uni::octaves);
  octaves.type = KI_TYPE_INT32;
  octaves.value.i32 = n;
  SetUniformFloat(d, Uni::weight, FirstOctaveWeight(n));
  return KI_STATUS_OK;
}

KtStatus shade_clouds(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat f = UniformFloat(d, Uni::frequency);
  const KtFloat at[2] = {std::bit_cast<KtFloat>(g.xi) * f, std::bit_cast<KtFloat>(g.yi) * f};
  const KtFloat sum = FoldedOctaves(d.uniforms[DataIndex(Uni::octaves)].value.i32, at, UniformFloat(d, Uni::weight),
                                    [](const KtFloat *q) { return KiNoise2(q[0], q[1]); });
  Blend(g.Cb, UniformTriple(d, Uni::clouds), UniformTriple(d, Uni::background), sum);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Cb", "xi", "yi"};

constexpr ShaderSpec kClouds =
    SlateShader(KI_SLATE_CLOUDS, KI_SHADER_CLASS_BACKGROUND, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories,
                kUniforms, kGlobals, Shading<shade_clouds, clouds_uniforms>(), {});

}  // namespace

KV_SHADER_ENTRIES(clouds_background, kClouds)
KtStatus kvs_clouds_background() noexcept { return RegisterShader(KV_SHADER(clouds_background)); }
