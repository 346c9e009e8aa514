/*
** "wrapped polka" and "solid polka": a spot at the centre of every square
** cell of period scale x separation in (s, t), or a ball at the centre of
** every cubic cell in "P". One cell-distance function, templated on the
** dimension, gives the squared distance to the centre of the point's own
** cell (so a spot wider than its cell is cut at the cell's border); the rim
** runs KiSmoothStep over the squared distance from r² to (r + e)².
** Arguments past the sixth are older versions kept for stored data.
**
** Registration: main thread, start-up. UNIFORMS and LOAD run where the
** instance changes; shading on any render thread (reads the instance only).
*/
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

enum class Uni { period, half_period, inner, outer, background, spot, gpu_background, gpu_spot, gpu_params, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_COLOUR, "BackColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "SpotColour", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr ParamSpec kWrappedParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kDimension, "separation", 1.0, KI_VERSION_KERO72_DEV, 60, FromZero(), Limits(1, 1)),
    FloatParam(kDimension, "radius", 0.4, KI_VERSION_KERO72_DEV, 61, FromZero(), Limits(0, 0.6)),
    FloatParam(kLocal, "edge softness", 0.1, KI_VERSION_KERO56, 62, Limits(0, 1), Limits(0, 0.2)),
    ColourParam("background colour", Colour(1, 1, 1), KI_VERSION_KERO56, 63),
    ColourParam("spot colour", Colour(1, 0, 0), KI_VERSION_KERO56, 64),
    Local(kPredef, "texture map max s", Float(0), KI_VERSION_KERO56, 27),
    Local(kPredef, "texture map max t", Float(0), KI_VERSION_KERO56, 28),
    // Older versions.
    FloatParam(kLocal, "scale", 1.0, KI_VERSION_KERO56, 59, Limits(0, 1)),
    FloatParam(kLocal, "separation", 1.0, KI_VERSION_KERO56, 65, Limits(0, 1), Limits(1, 1)),
    FloatParam(kLocal, "radius", 0.4, KI_VERSION_KERO56, 66, Limits(0, 1), Limits(0, 0.6)),
};
// The shared arguments by their rows in the wrapped list, which the solid
// list holds at the same rows (SharedOrder).
constexpr ParamIndices kArg{kWrappedParams};
constexpr ParamSpec kSolidParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kDimension, "separation", 1.0, KI_VERSION_KERO72_DEV, 59, FromZero(), Limits(0, 1)),
    FloatParam(kDimension, "radius", 0.4, KI_VERSION_KERO72_DEV, 60, FromZero(), Limits(0, 0.6)),
    FloatParam(kLocal, "edge softness", 0.1, KI_VERSION_KERO56, 61, Limits(0, 1)),
    ColourParam("background colour", Colour(1, 1, 1), KI_VERSION_KERO56, 62),
    ColourParam("spot colour", Colour(1, 0, 0), KI_VERSION_KERO56, 63),
    // Older versions.
    FloatParam(kLocal, "scale", 1.0, KI_VERSION_KERO56, 66, FromZero()),
    FloatParam(kLocal, "separation", 1.0, KI_VERSION_KERO56, 64, Limits(0, 1)),
    FloatParam(kLocal, "radius", 0.4, KI_VERSION_KERO56, 65, Limits(0, 1)),
};

// Both lists hold the shared arguments at the shared indices.
constexpr bool SharedOrder(std::span<const ParamSpec> p) {
  return FindParam(p, KI_PARAM_SCALE_ID) == kArg(KI_PARAM_SCALE_ID) &&
         FindParam(p, "separation") == kArg("separation") && FindParam(p, "radius") == kArg("radius") &&
         FindParam(p, "edge softness") == kArg("edge softness") &&
         FindParam(p, "background colour") == kArg("background colour") &&
         FindParam(p, "spot colour") == kArg("spot colour");
}
static_assert(SharedOrder(kWrappedParams) && SharedOrder(kSolidParams));

// Each current definition with its older one.
template <const auto &P>
struct Histories {
  static constexpr KtNat32 scale[] = {kArg(KI_PARAM_SCALE_ID), FindParam(P, "scale")};
  static constexpr KtNat32 separation[] = {kArg("separation"), FindParam(P, "separation", 1)};
  static constexpr KtNat32 radius[] = {kArg("radius"), FindParam(P, "radius", 1)};
  static constexpr HistorySpec list[] = {{scale}, {separation}, {radius}};
};

void polka_common_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg("background colour"), Uni::background, Uni::gpu_background);
  SetCorrectedColour(d, kArg("spot colour"), Uni::spot, Uni::gpu_spot);
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  const KtFloat period = scale * ArgFloat(d, kArg("separation")), half = period * 0.5f;
  const KtFloat r = scale * ArgFloat(d, kArg("radius")), e = scale * ArgFloat(d, kArg("edge softness"));
  const KtFloat inner = r * r, outer = (r + e) * (r + e);
  SetUniformFloat(d, Uni::period, period);
  SetUniformFloat(d, Uni::half_period, half);
  SetUniformFloat(d, Uni::inner, inner);
  SetUniformFloat(d, Uni::outer, outer);
  SetHPoint(d, Uni::gpu_params, period, half, inner, outer);
}

KtStatus wrapped_uniforms(KtShaderData &d) noexcept {
  polka_common_uniforms(d);
  // The real-time renderer's bake region: one cell, unscaled (it multiplies by "scale").
  for (KtNat32 a : {kArg("texture map max s"), kArg("texture map max t")}) {
    ArgCell(d, a).type = KI_TYPE_FLOAT;
    ArgCell(d, a).value.f32 = ArgFloat(d, kArg("separation"));
  }
  return KI_STATUS_OK;
}

KtStatus solid_uniforms(KtShaderData &d) noexcept {
  polka_common_uniforms(d);
  return KI_STATUS_OK;
}

// The squared distance of the point to the centre of its own cell; 0 for a
// period too small to divide space.
template <int N>
KtFloat cell_distance2(const KtFloat (&x)[N], KtFloat period, KtFloat half) noexcept {
  if (std::fabs(static_cast<double>(period)) < 1e-6) return 0;
  KtFloat q = 0;
  for (int i = 0; i < N; ++i) {
    const double f = std::fmod(static_cast<double>(x[i]), static_cast<double>(period));
    const auto h = static_cast<KtFloat>(x[i] >= 0 ? f : period + f);
    q += (half - h) * (half - h);
  }
  return q;
}

template <int N>
KtStatus shade_polka(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  KtFloat x[N];
  if constexpr (N == 2) {
    x[0] = g.s, x[1] = g.t;
  } else {
    for (int i = 0; i < 3; ++i) x[i] = g.P[i];
  }
  const KtFloat q = cell_distance2(x, UniformFloat(d, Uni::period), UniformFloat(d, Uni::half_period));
  const KtFloat m = KiSmoothStep(UniformFloat(d, Uni::inner), UniformFloat(d, Uni::outer), q);
  Blend(g.Co, UniformTriple(d, Uni::spot), UniformTriple(d, Uni::background), m);
  return KI_STATUS_OK;
}

constexpr const char *kWrappedGlobals[] = {"Co", "s", "t"};
constexpr const char *kSolidGlobals[] = {"Co", "P"};

constexpr ShaderSpec kWrappedPolka =
    PatternShader<kUsesCo | kUsesST>("wrapped polka", KI_SHADER_CLASS_COLOUR, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
                                     kWrappedParams, Histories<kWrappedParams>::list, kUniforms, kWrappedGlobals,
                                     Shading<shade_polka<2>, wrapped_uniforms>(), KV_GPU(wrapped_polka_colour));

constexpr ShaderSpec kSolidPolka = PatternShader<kUsesCo | kUsesP>(
    "solid polka", KI_SHADER_CLASS_COLOUR, {2, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kSolidParams, Histories<kSolidParams>::list,
    kUniforms, kSolidGlobals, Shading<shade_polka<3>, solid_uniforms>(), KV_GPU(solid_polka_colour));

}  // namespace

KV_SHADER_ENTRIES(wrapped_polka_colour, kWrappedPolka)
KtStatus kvs_wrapped_polka_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_polka_colour)); }
KV_SHADER_ENTRIES(solid_polka_colour, kSolidPolka)
KtStatus kvs_solid_polka_colour() noexcept { return RegisterShader(KV_SHADER(solid_polka_colour)); }
