/*
** "chrome" colour: a banded chrome environment without an environment.
** |R . v| of the mirror direction R and the unit user vector v picks a
** colour on the thirteen-knot spline, mixed towards the base colour. A
** vector too short to normalise stands in as (0, 1, 0.5), unnormalised:
** directions near it give values above 1 and paint red, as do NaNs. A unit
** reflection whose value only rounds above 1 (by up to 1e-5) counts as 1.
** The GPU texts read the knots from two lookup textures, one per language,
** described per instance between load and unload; their data are constant
** tables (the 8-bit one worked out at compile time, so no load writes it).
**
** Registration: main thread, start-up. UNIFORMS, LOAD and UNLOAD outside
** rendering; shading on any render thread (reads the instance only).
*/
#include <array>
#include <cmath>

#include "ki/shading.h"
#include "ki/shading_optics.h"
#include "ki/shading_texture.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/lookup_table.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr int kKnots = 13;
constexpr KtFloat kChromeColours[kKnots * 3] = {
    0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.9f, 0.9f, 0.9f,   0.3f, 0.3f, 0.3f, 0.4f, 0.4f,  0.4f,
    0.25f, 0.25f, 0.25f, 0.85f, 0.85f, 0.85f, 0.15f, 0.15f, 0.26f, 1,    1,    1,    0.1f, 0.1f, 0.2f,
    0.1f,  0.1f,  0.2f,  0.6f,  0.6f,  0.65f, 0.1f,  0.1f,  0.1f};

// The knots and three black entries: 16 colours, the float texture's data.
constexpr std::array<KtFloat, 48> kCgColours = [] {
  std::array<KtFloat, 48> a{};
  for (int i = 0; i < kKnots * 3; ++i) a[i] = kChromeColours[i];
  return a;
}();
// The same as bytes: the integer part of 255 x each float, in double.
constexpr std::array<KtNat8, 48> kGlslColours = [] {
  std::array<KtNat8, 48> a{};
  for (int i = 0; i < 48; ++i) a[i] = static_cast<KtNat8>(static_cast<double>(kCgColours[i]) * 255.0);
  return a;
}();
static_assert(kGlslColours[0] == 63 && kGlslColours[6] == 229 && kGlslColours[47] == 0);

constexpr KtFloat kFallback[3] = {0, 1, 0.5f};  // the stand-in for a vector too short to normalise
constexpr KtFloat kRoundingSlack = 1e-5f;

constexpr ParamSpec kParams[] = {
    ColourParam("base colour", Colour(1, 1, 1), KI_VERSION_KERO56, 58),
    RangedParam(kLocal, "vector", Vector(0, 1, 0.5), KI_VERSION_KERO60, 59,
                Limits3(-kUnbounded, kUnbounded, false, false), Limits3(-1, 1)),
    FloatParam(kLocal, "mix", 0.5, KI_VERSION_KERO56, 60, Limits(0, 1), Limits(0, 1)),
    // Older version.
    RangedParam(kLocal, "vector", Vector(0, 1, 0.5), KI_VERSION_KERO56, 61, Limits3(-1, 1)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kVectorHistory[] = {kArg("vector"), kArg("vector", 1)};
constexpr HistorySpec kHistories[] = {{kVectorHistory}};

constexpr KtNat32 kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;
enum class Uni { vector, base, gpu_base, gpu_vector, gpu_mix, cg_table, glsl_table, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_COLOUR, "BaseColour", {}},
    {kGpuUniform, KI_TYPE_VECTOR, "ChromeVec", {}},
    {kGpuUniform, KI_TYPE_FLOAT, "Mix", {}},
    {kCgTexture, KI_TYPE_POINTER, "LookUpTable", {}},
    {kGlslTexture, KI_TYPE_POINTER, "GLSLLookUpTable", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr KtNat32 kUsesN = 0x2, kUsesUnitI = 0x10000;

void set_vector(KtShaderData &d, Uni slot, const KtFloat v[3]) noexcept {
  KtData &c = UniformCell(d, slot);
  c.type = KI_TYPE_VECTOR;
  for (int i = 0; i < 3; ++i) c.value.f[i] = v[i];
}

KtStatus chrome_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg("base colour"), Uni::base, Uni::gpu_base);
  const KtFloat *v = ArgTriple(d, kArg("vector"));
  const double length = std::sqrt(static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  KtFloat unit[3];
  if (!(length < 0.001)) {  // a NaN divides, and shades red
    const double k = 1 / length;
    for (int i = 0; i < 3; ++i) unit[i] = static_cast<KtFloat>(v[i] * k);
  } else {
    for (int i = 0; i < 3; ++i) unit[i] = kFallback[i];
  }
  set_vector(d, Uni::vector, unit);
  set_vector(d, Uni::gpu_vector, unit);
  SetUniformFloat(d, Uni::gpu_mix, ArgFloat(d, kArg("mix")));
  return KI_STATUS_OK;
}

void set_table(KtShaderData &d, Uni slot, KtTextureInfo *info) noexcept {
  KtData &c = UniformCell(d, slot);
  c.type = KI_TYPE_POINTER;
  c.value.ptr = info;
}

KtStatus chrome_load(KtShaderData &d) noexcept {
  set_table(d, Uni::cg_table, LookupTable(kCgColours.data(), 4, 1, kKnots, 1));
  set_table(d, Uni::glsl_table, LookupTable(kGlslColours.data(), 0, 0, 16, 0));
  d.flags[7] = kUsesN | kUsesCo | kUsesUnitI;
  return KI_STATUS_OK;
}

KtStatus chrome_unload(KtShaderData &d) noexcept {
  for (Uni slot : {Uni::cg_table, Uni::glsl_table}) {
    KtData &c = UniformCell(d, slot);
    KiTextureInfoDestroy(static_cast<KtTextureInfo *>(c.value.ptr), 0);  // the tables are constant
    c.value.ptr = nullptr;
  }
  return KI_STATUS_OK;
}

KtStatus shade_chrome(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  KtFloat R[3];
  KiReflect(R, g.unitI, g.N);
  const KtFloat *v = UniformTriple(d, Uni::vector);
  KtFloat x = std::fabs(R[0] * v[0] + R[1] * v[1] + R[2] * v[2]);
  const bool unit = !(v[0] == kFallback[0] && v[1] == kFallback[1] && v[2] == kFallback[2]);
  if (unit && x > 1 && x <= 1 + kRoundingSlack) x = 1;
  KtFloat colour[3];
  if (!KiSplineColour(colour, x, kKnots, kChromeColours)) {
    g.Co[0] = 1, g.Co[1] = g.Co[2] = 0;
    return KI_STATUS_OK;
  }
  Blend(g.Co, colour, UniformTriple(d, Uni::base), ArgFloat(d, kArg("mix")));
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "N", "unitI"};

constexpr ShaderSpec kChrome =
    SlateShader("chrome", KI_SHADER_CLASS_COLOUR, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms,
                kGlobals, Shading<shade_chrome, chrome_uniforms, chrome_load, chrome_unload>(), KV_GPU(chrome_colour));

}  // namespace

KV_SHADER_ENTRIES(chrome_colour, kChrome)
KtStatus kvs_chrome_colour() noexcept { return RegisterShader(KV_SHADER(chrome_colour)); }
