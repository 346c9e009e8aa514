/*
** "blue marble" colour: solid turbulence of "P" through a fixed spline of
** thirteen blue-grey knots. Turbulence below 0.375 is the first knot,
** above 0.625 the twelfth; in between the spline runs from knot 1 to knot
** 11. The GPU texts look the colour up in a 256-entry byte table of the
** same spline, one for the process, made once and only read after
** (every instance's texture info points at it).
**
** Registration: main thread, start-up. UNIFORMS, LOAD and UNLOAD outside
** rendering; shading on any render thread (reads the instance only).
*/
#include <array>

#include "ki/shading.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/colour/blue_marble.h"
#include "shaders/slate/lookup_table.h"
#include "shaders/slate/slate_frame.h"

namespace slate {

const std::array<KtNat8, kMarbleTableSize * 3> &BlueMarbleTable() noexcept {
  // Thread-safe first use; the bytes depend on the knots alone.
  static const std::array<KtNat8, kMarbleTableSize * 3> table = [] {
    std::array<KtNat8, kMarbleTableSize * 3> t{};
    for (int i = 0; i < kMarbleTableSize; ++i) {
      KtFloat c[3] = {0, 0, 0};
      KiSplineColour(c, i / 256.0, kMarbleKnots, kMarbleSpline);
      for (int k = 0; k < 3; ++k) t[3 * i + k] = static_cast<KtNat8>(c[k] * 255);
    }
    for (int k = 0; k < 3; ++k) {
      t[k] = static_cast<KtNat8>(kMarbleSpline[k] * 255);
      t[3 * (kMarbleTableSize - 1) + k] = static_cast<KtNat8>(kMarbleSpline[3 * 11 + k] * 255);
    }
    return t;
  }();
  return table;
}

}  // namespace slate

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    RangedParam(kLocal, "detail", Int(3), KI_VERSION_KERO56, 60, Limits(1, 16), Limits(2, 8)),
    // Older version.
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 59, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

constexpr KtNat32 kGpuTexture = kGpuUniform | KI_PARAM_TYPE_TEXTURE;
enum class Uni { frequency, weights, params, spline, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kGpuTexture, KI_TYPE_POINTER, "marble_SPLINE", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

KtStatus marble_load(KtShaderData &d) noexcept {
  KtData &c = UniformCell(d, Uni::spline);
  c.type = KI_TYPE_POINTER;
  c.value.ptr = LookupTable(BlueMarbleTable().data(), 0, 0, kMarbleTableSize, 0);  // null: no GPU spline
  d.flags[7] = kUsesP | kUsesCo;
  return KI_STATUS_OK;
}

KtStatus marble_unload(KtShaderData &d) noexcept {
  KtData &c = UniformCell(d, Uni::spline);
  if (c.value.ptr) KiTextureInfoDestroy(static_cast<KtTextureInfo *>(c.value.ptr), 0);  // the table stays
  c.value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus marble_uniforms(KtShaderData &d) noexcept {
  KiShaderGetGlobals();
  const KtFloat k = GuardedReciprocal(ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), 1e-6, 1000000.0f);
  SetUniformFloat(d, Uni::frequency, k);
  SetHPoint(d, Uni::params, k, 0, 0, 0);
  switch (ArgInt(d, kArg("detail"))) {
    case 1: SetHPoint(d, Uni::weights, 1, 0, 0, 0); break;
    case 2: SetHPoint(d, Uni::weights, 0.66f, 0.33f, 0, 0); break;
    case 3: SetHPoint(d, Uni::weights, 0.571f, 0.286f, 0.143f, 0); break;
    default: SetHPoint(d, Uni::weights, 0.533f, 0.267f, 0.133f, 0.067f); break;
  }
  return KI_STATUS_OK;
}

KtStatus shade_marble(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat k = UniformFloat(d, Uni::frequency);
  const KtFloat q[3] = {k * g.P[0], k * g.P[1], k * g.P[2]};
  const KtFloat a = KiTurbulence3(q, static_cast<KtNat32>(ArgInt(d, kArg("detail")))) - 0.375f;
  const KtFloat x = 4 * a;
  if (a < 0)
    std::memcpy(g.Co, kMarbleSpline, 3 * sizeof(KtFloat));
  else if (!(x <= 1))  // a NaN too
    std::memcpy(g.Co, kMarbleSpline + 3 * 11, 3 * sizeof(KtFloat));
  else
    KiSplineColour(g.Co, x, kMarbleKnots, kMarbleSpline);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "P"};
constexpr const char *kLibraries[] = {"KVD turbulence", "KVD noise"};

constexpr ShaderSpec kBlueMarble = SlateShader(
    kBlueMarbleName, KI_SHADER_CLASS_COLOUR, {2, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
    Shading<shade_marble, marble_uniforms, marble_load, marble_unload>(), KV_GPU(blue_marble_colour, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(blue_marble_colour, kBlueMarble)
KtStatus kvs_blue_marble_colour() noexcept { return RegisterShader(KV_SHADER(blue_marble_colour)); }
