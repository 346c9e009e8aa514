/*
** "marble": solid marble. The turbulence of the scaled point, where it
** falls in the window [0.4, 0.65], reads the vein tones of a 13-knot colour
** spline made from the ground and vein colours (outside it the ground
** colour), roughened by a grain noise. The GPU texts read the same spline
** sampled into a 256-colour table, handed over as two texture infos.
**
** Each instance owns one block: its knot table (published as "shader
** private data", so first in the block) and its own 256-colour GPU table,
** so two marbles of different colours keep theirs in one real-time frame.
**
** Registration: main thread, start-up. LOAD, UNIFORMS and UNLOAD run where
** the instance changes; shading on any render thread (reads the instance only).
*/
#include <cmath>

#include "ki/memory.h"
#include "ki/shading.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/shared/lookup_texture.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr int kKnots = 13, kColours = 256;
struct MarbleTables {
  KtFloat knots[kKnots][3];
  KtFloat colours[kColours][3];
};
static_assert(offsetof(MarbleTables, knots) == 0, "the published knot table is the block");

constexpr KtNat32 kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;

enum class Uni { ground, vein, gpu_param0, gpu_param1, cg_table, glsl_table, half_grain, inv_scale, inv_grain, tables, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kCgTexture, KI_TYPE_POINTER, "marble_SPLINE", {}},
    {kGlslTexture, KI_TYPE_POINTER, "glsl_marble_SPLINE", {}},
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINTER),
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    RangedParam(kLocal, "detail", Int(4), KI_VERSION_KERO56, 60, Limits(0, 16), Limits(2, 8)),
    ColourParam("ground colour", Colour(1.0, 0.75, 0.85), KI_VERSION_KERO56, 61),
    ColourParam("vein colour", Colour(0.775, 0.63, 0.875), KI_VERSION_KERO56, 62),
    FloatParam(kLocal, "vein contrast", 1.0, KI_VERSION_KERO56, 63, Limits(0, 1), Limits(0.25, 1)),
    FloatParam(kLocal, "grain", 1.0, KI_VERSION_KERO56, 64, Limits(0, 3), Limits(0, 0.7)),
    FloatParam(kLocal, "grain scale", 1.0, KI_VERSION_KERO56, 65, Limits(0, 5), Limits(0.2, 1)),
    Local(kPredef, "shader private data", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 10),
    // Older version.
    FloatParam(kLocal, "scale", 1.0, KI_VERSION_KERO56, 59, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleVersions[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleVersions}};

// The vein tones: knot k is the vein colour plus w times row k (rows 0, 1
// and 11 are the ground colour).
constexpr bool kGround[kKnots] = {true, true, false, false, false, false, false, false, false, false, false, true, false};
constexpr KtFloat kVeinRows[kKnots][3] = {
    {0, 0, 0},          {0, 0, 0},        {0.5f, 0.5f, 0.6f},   {0.3f, 0.3f, 0.38f}, {0.2f, 0.2f, 0.225f},
    {0.1f, 0.1f, 0.1f}, {0.06f, 0.06f, 0.06f}, {0.1f, 0.1f, 0.1f}, {-0.2f, -0.25f, -0.2f}, {-0.5f, -0.4f, -0.5f},
    {-0.3f, -0.3f, -0.3f}, {0, 0, 0},     {-0.1f, -0.1f, -0.1f}};

// The GPU turbulence's octave weights for "detail" 0, 1, 2, 3 and more.
constexpr KtFloat kOctaveWeights[5][4] = {
    {0, 0, 0, 0}, {1, 0, 0, 0}, {0.66f, 0.33f, 0, 0}, {0.571f, 0.286f, 0.143f, 0}, {0.533f, 0.267f, 0.133f, 0.067f}};

MarbleTables *tables_of(const KtShaderData &d) noexcept { return UniformPointer<MarbleTables>(d, Uni::tables); }

void set_pointer(KtShaderData &d, Uni slot, void *p) noexcept {
  KtData &c = UniformCell(d, slot);
  c.type = KI_TYPE_POINTER;
  c.value.ptr = p;
}

MarbleTables *allocate_tables(KtShaderData &d) noexcept {
  auto *t = static_cast<MarbleTables *>(KiAllocate(sizeof(MarbleTables)));
  set_pointer(d, Uni::tables, t);
  return t;
}

// Each destroys its language's info of the colour table (the table stays).
void cg_unload_marble_spline(KtTextureInfo *info) noexcept { DestroyLookupTexture(info); }
void glsl_unload_marble_spline(KtTextureInfo *info) noexcept { DestroyLookupTexture(info); }
void unload_splines(KtShaderData &d) noexcept {
  cg_unload_marble_spline(UniformPointer<KtTextureInfo>(d, Uni::cg_table));
  glsl_unload_marble_spline(UniformPointer<KtTextureInfo>(d, Uni::glsl_table));
  set_pointer(d, Uni::cg_table, nullptr);
  set_pointer(d, Uni::glsl_table, nullptr);
}

KtStatus marble_load(KtShaderData &d) noexcept {
  allocate_tables(d);
  set_pointer(d, Uni::cg_table, nullptr);
  set_pointer(d, Uni::glsl_table, nullptr);
  d.flags[7] = kUsesCo | kUsesP;
  return KI_STATUS_OK;
}

KtStatus marble_unload(KtShaderData &d) noexcept {
  KiDeallocate(tables_of(d));
  set_pointer(d, Uni::tables, nullptr);
  ArgCell(d, kArg("shader private data")).value.ptr = nullptr;  // nothing may read the freed table through it
  unload_splines(d);
  return KI_STATUS_OK;
}

KtStatus marble_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg("ground colour"), Uni::ground);
  SetCorrectedColour(d, kArg("vein colour"), Uni::vein);
  MarbleTables *t = tables_of(d);
  if (!t && !(t = allocate_tables(d))) return KI_STATUS_OK;  // everything else keeps what it held
  KtData &published = ArgCell(d, kArg("shader private data"));
  published.type = KI_TYPE_POINTER;
  published.value.ptr = t->knots;

  const KtFloat w = 0.8f * ArgFloat(d, kArg("vein contrast"));
  const KtFloat half_grain = 0.5f * ArgFloat(d, kArg("grain"));
  const KtFloat inv_scale = GuardedReciprocal(ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), 1e-6, 1000000.0f);
  const KtFloat inv_grain = GuardedReciprocal(0.03f * ArgFloat(d, kArg("grain scale")), 1e-4, 10000.0f);
  SetUniformFloat(d, Uni::half_grain, half_grain);
  SetUniformFloat(d, Uni::inv_scale, inv_scale);
  SetUniformFloat(d, Uni::inv_grain, inv_grain);

  const KtFloat *ground = UniformTriple(d, Uni::ground), *vein = UniformTriple(d, Uni::vein);
  for (int k = 0; k < kKnots; ++k)
    for (int i = 0; i < 3; ++i) t->knots[k][i] = kGround[k] ? ground[i] : vein[i] + kVeinRows[k][i] * w;
  for (int i = 1; i < kColours; ++i) KiSplineColour(t->colours[i], i / 256.0, kKnots, &t->knots[0][0]);
  for (int i = 0; i < 3; ++i) t->colours[0][i] = t->knots[0][i], t->colours[kColours - 1][i] = t->knots[11][i];

  unload_splines(d);
  SetLookupTextures(d, DataIndex(Uni::cg_table), DataIndex(Uni::glsl_table), t->colours, kLayoutRGB, kColours, 1,
                    kTexture1D);
  SetHPoint(d, Uni::gpu_param0, w, half_grain, inv_scale, inv_grain);
  const KtInt32 detail = ArgInt(d, kArg("detail"));
  const KtFloat *o = kOctaveWeights[detail >= 0 && detail <= 3 ? detail : 4];
  SetHPoint(d, Uni::gpu_param1, o[0], o[1], o[2], o[3]);
  return KI_STATUS_OK;
}

KtStatus shade_marble(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const MarbleTables *t = tables_of(d);
  if (!t) {
    g.Co[0] = 1, g.Co[1] = 0, g.Co[2] = 0;
    return KI_STATUS_OK;
  }
  const KtFloat k = UniformFloat(d, Uni::inv_scale);
  const KtFloat at[3] = {k * g.P[0], k * g.P[1], k * g.P[2]};
  const KtInt32 detail = ArgInt(d, kArg("detail"));
  // A negative count (stored data may hold one) is no octave, not 2^32 - 1.
  const KtFloat b = KiTurbulence3(at, detail > 0 ? static_cast<KtNat32>(detail) : 0u) - 0.4f;
  KtFloat colour[3] = {1, 0, 0};
  if (b < 0) {
    std::memcpy(colour, t->knots[0], sizeof colour);
  } else if (4 * b > 1) {
    std::memcpy(colour, t->knots[11], sizeof colour);
  } else if (!KiSplineColour(colour, 4 * b, kKnots, &t->knots[0][0])) {
    colour[0] = 1, colour[1] = 0, colour[2] = 0;
  }
  const KtFloat grain_at[3] = {UniformFloat(d, Uni::inv_grain) * at[0], UniformFloat(d, Uni::inv_grain) * at[1],
                               UniformFloat(d, Uni::inv_grain) * at[2]};
  const KtFloat f = 1 + (0.5f - KiNoise3(grain_at)) * UniformFloat(d, Uni::half_grain);
  for (int i = 0; i < 3; ++i) {
    const KtFloat v = f * colour[i];
    g.Co[i] = v > 0 ? v : 0;  // negatives and NaN give black
  }
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "P"};
constexpr const char *kLibraries[] = {"KVD turbulence", "KVD noise"};

constexpr ShaderSpec kMarble = SlateShader(
    "marble", KI_SHADER_CLASS_COLOUR, {2, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
    Shading<shade_marble, marble_uniforms, marble_load, marble_unload>(), KV_GPU(marble_colour, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(marble_colour, kMarble)
KtStatus kvs_marble_colour() noexcept { return RegisterShader(KV_SHADER(marble_colour)); }
