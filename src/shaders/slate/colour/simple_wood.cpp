/*
** "simple wood": solid wood of concentric rings about an axis line, the
** ring radius stirred by noise. Across one ring (ring coordinate t in
** [0, 1)) the colour rises from dark wood at 0 to light wood at 0.8, holds
** to 0.83 and falls back to dark by 0.9; the ring coordinate is the radial
** distance times the inverse scale plus "noise" times KiNoise3 of the
** scaled offset from the axis point.
** Arguments past the sixth are older versions kept for stored data.
**
** Registration: main thread, start-up. UNIFORMS and LOAD run where the
** instance changes; shading on any render thread (reads the instance only).
*/
#include "ki/shading.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

enum class Uni { inv_scale, axis, dark, light, gpu_axis_point, gpu_axis, gpu_params, gpu_light, gpu_dark, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_POINT, "cg_axis_point", {}},
    {kGpuUniform, KI_TYPE_POINT, "cg_actual_axis", {}},
    {kGpuUniform, KI_TYPE_POINT, "Param", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "cg_lightwood", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "cg_darkwood", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// Every limit of a point or free vector stated but not applied.
constexpr LimitSpec kFree3 = Limits3(-kUnbounded, kUnbounded, false, false);

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    ColourParam("light wood colour", Colour(1.0, 0.965, 0.8), KI_VERSION_KERO56, 60),
    ColourParam("dark wood colour", Colour(0.98, 0.85, 0.53), KI_VERSION_KERO56, 61),
    RangedParam(kLocal, "point on axis", Point(0, 0, 0), KI_VERSION_KERO56, 62, kFree3),
    RangedParam(kLocal, "axis direction", Vector(1, 0, 0), KI_VERSION_KERO60, 63, kFree3, Limits3(0, 1)),
    FloatParam(kLocal, "noise", 0.5, KI_VERSION_KERO56, 64, Limits(0, 1)),
    // Older versions.
    RangedParam(kLocal, "axis direction", Vector(1, 0, 0), KI_VERSION_KERO56, 65, Limits3(0, 1)),
    FloatParam(kLocal, "scale", 1.0, KI_VERSION_KERO56, 59, FromZero()),
};
constexpr ParamIndices kArg{kParams};

constexpr KtNat32 kScaleVersions[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr KtNat32 kAxisVersions[] = {kArg("axis direction"), kArg("axis direction", 1)};
constexpr HistorySpec kHistories[] = {{kScaleVersions}, {kAxisVersions}};

void set_triple(KtShaderData &d, Uni slot, KtNat32 type, const KtFloat v[3]) noexcept {
  KtData &c = UniformCell(d, slot);
  c.type = type;
  for (int i = 0; i < 3; ++i) c.value.f[i] = v[i];
}

KtStatus wood_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg("dark wood colour"), Uni::dark, Uni::gpu_dark);
  SetCorrectedColour(d, kArg("light wood colour"), Uni::light, Uni::gpu_light);
  const KtFloat k = GuardedReciprocal(ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), 1e-6, 1000000.0f);
  SetUniformFloat(d, Uni::inv_scale, k);
  const KtFloat *a = ArgTriple(d, kArg("axis direction"));
  const double length = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
  KtFloat axis[3] = {0, 0, 1};  // a direction too short to trust: the rings run about z
  if (length >= 0.001)
    for (int i = 0; i < 3; ++i) axis[i] = static_cast<KtFloat>(a[i] / length);
  set_triple(d, Uni::axis, KI_TYPE_VECTOR, axis);
  set_triple(d, Uni::gpu_axis_point, KI_TYPE_POINT, ArgTriple(d, kArg("point on axis")));
  set_triple(d, Uni::gpu_axis, KI_TYPE_POINT, axis);
  KtData &p = UniformCell(d, Uni::gpu_params);  // its third component stays as it was
  p.type = KI_TYPE_POINT;
  p.value.f[0] = ArgFloat(d, kArg("noise"));
  p.value.f[1] = k;
  return KI_STATUS_OK;
}

KtStatus shade_wood(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat k = UniformFloat(d, Uni::inv_scale);
  const KtFloat *origin = ArgTriple(d, kArg("point on axis")), *a = UniformTriple(d, Uni::axis);
  KtFloat v[3], along = 0, square = 0;
  for (int i = 0; i < 3; ++i) {
    v[i] = g.P[i] - origin[i];
    along += v[i] * a[i];
    square += v[i] * v[i];
  }
  const KtFloat q = square - along * along;
  const KtFloat r = (q > 0 ? std::sqrt(q) : 0.0f) * k;
  const KtFloat at[3] = {10.0f * k * v[0], 10.0f * k * v[1], 10.0f * k * v[2]};
  const KtFloat m = KiNoise3(at) * ArgFloat(d, kArg("noise")) + r;
  const auto t = static_cast<KtFloat>(Frac(m));
  const KtFloat w = KiSmoothStep(0, 0.8f, t) * (1 - KiSmoothStep(0.83f, 0.9f, t));
  Blend(g.Co, UniformTriple(d, Uni::dark), UniformTriple(d, Uni::light), w);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "P"};
constexpr const char *kLibraries[] = {"KVD noise"};

constexpr ShaderSpec kSimpleWood = PatternShader<kUsesCo | kUsesP>(
    "simple wood", KI_SHADER_CLASS_COLOUR, {2, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
    Shading<shade_wood, wood_uniforms>(), KV_GPU(simple_wood_colour, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(simple_wood_colour, kSimpleWood)
KtStatus kvs_simple_wood_colour() noexcept { return RegisterShader(KV_SHADER(simple_wood_colour)); }
