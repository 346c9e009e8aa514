/*
** "wrapped tread plate": short raised bars with rounded ends on (s, t),
** as a perturbed "N" through the 2-D relief mechanism (relief.h). A repeat
** of 4 x 4 cells ("scale" units wide) holds four bars, two cells long and
** 2 "radius" wide, centred on the cell corners (0, 0) and (2, 2) along s
** and (0, 2) and (2, 0) along t; each cell holds a quarter of one, turned
** into place by the cell's entry in the orientation table. A bar's section
** is a circular top (radius i) lifted by k on a concave fillet (radius k),
** i + k = radius, the pieces meeting at distance i from the axis.
**
** Registration: main thread, start-up. UNIFORMS, LOAD and UNLOAD where the
** instance changes; shading on any render thread (reads the record).
*/
#include <algorithm>
#include <cmath>

#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/displacement/relief.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
    FloatParam(kLocal, "radius", 0.4, KI_VERSION_KERO56, 60, Limits(0, 1)),
    FloatParam(kLocal, "amplitude", 1, KI_VERSION_KERO56, 61, Unbounded(), Limits(-1, 1)),
    FloatParam(kLocal, "blend", 0.2, KI_VERSION_KERO56, 62, Limits(0, 1)),
    // Older version.
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 59, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

enum class Uni { record, gpu1, gpu2, gpu3, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER),
    {kGpuUniform, KI_TYPE_HPOINT, "Params1", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Params2", {}},
    {kGpuUniform, KI_TYPE_FLOAT, "Params3", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// The bar's profile, in this order.
struct Tread {
  KtFloat frequency, straight, top, radius, radius2, fillet, fillet2, height, top2;
};
static_assert(sizeof(Tread) == 9 * sizeof(KtFloat));

// A value clamped to [0, 1]; NaN gives 0.
KtFloat unit(KtFloat v) noexcept { return v > 1 ? 1.0f : std::max(0.0f, v); }

KtStatus tread_uniforms(KtShaderData &d) noexcept {
  Tread *r = ReliefRecord<Tread>(d, Uni::record);
  if (!r) return KI_STATUS_OK;
  const KtFloat a = 0.25f * ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), amplitude = ArgFloat(d, kArg("amplitude"));
  const KtFloat radius = unit(ArgFloat(d, kArg("radius"))), blend = unit(ArgFloat(d, kArg("blend")));
  const KtFloat i = radius * (1 - blend), k = radius * blend;
  *r = {GuardedReciprocal(a, 0.0001, 10000.0f), 1 - radius, i, radius, radius * radius, k, k * k, a * amplitude,
        i * i};
  SetHPoint(d, Uni::gpu1, radius, i, i * i, radius * radius);
  SetHPoint(d, Uni::gpu2, 1 - radius, amplitude, k, k * k);
  SetUniformFloat(d, Uni::gpu3, r->frequency);
  return KI_STATUS_OK;
}

constexpr ShaderSpec kTreadPlate = Relief2DShader<Tread, tread_st_func, Uni::record>(
    "wrapped tread plate", KI_VERSION_KERO56, kParams, kHistories, kUniforms, DataEntry<tread_uniforms>,
    KV_GPU_UTILITY(wrapped_tread_plate_displacement));

// A repeat coordinate reduced to [0, 4) (4 itself where rounding lands a
// tiny negative there: it counts as cell 0).
KtFloat repeat(KtFloat x) noexcept {
  const KtFloat m = std::fmod(x, 4.0f);
  return x < 0 ? m + 4 : m;
}

// The section at distance D from the axis (or end centre), squared.
KtFloat section(const Tread &r, KtFloat D2, KtFloat D) noexcept {
  if (D2 < r.top2) return r.height * (std::sqrt(std::max(0.0f, r.top2 - D2)) + r.fillet);
  const KtFloat e = r.radius - D;
  return r.height * (r.fillet - std::sqrt(std::max(0.0f, r.fillet2 - e * e)));
}

}  // namespace

KtFloat tread_st_func(KtDouble s, KtDouble t, void *record) noexcept {
  const auto &r = *static_cast<const Tread *>(record);
  const KtFloat U = repeat(static_cast<KtFloat>(r.frequency * s)), V = repeat(static_cast<KtFloat>(r.frequency * t));
  if (!(U >= 0 && U <= 4 && V >= 0 && V <= 4)) return 0;  // a coordinate or frequency not finite: flat
  const KtFloat fU = std::fmod(U, 1.0f), fV = std::fmod(V, 1.0f);
  const int n = 4 * (static_cast<int>(U) % 4) + static_cast<int>(V) % 4;
  // The quarter bar's own (along, across) coordinates by cell number.
  KtFloat X, Y;
  switch (n) {
    case 0: case 10: X = fU, Y = fV; break;
    case 1: case 11: X = 1 - fV, Y = fU; break;
    case 2: case 8: X = fV, Y = fU; break;
    case 3: case 9: X = fU, Y = 1 - fV; break;
    case 4: case 14: X = fV, Y = 1 - fU; break;
    case 5: case 15: X = 1 - fU, Y = 1 - fV; break;
    case 6: case 12: X = 1 - fU, Y = fV; break;
    default: X = 1 - fV, Y = 1 - fU; break;  // 7, 13
  }
  if (Y >= r.radius) return 0;
  if (X < r.straight) return section(r, Y * Y, Y);
  const KtFloat x = X - r.straight, D2 = x * x + Y * Y;
  if (D2 > r.radius2) return 0;
  return section(r, D2, std::sqrt(std::max(0.0f, D2)));
}

KV_SHADER_ENTRIES(wrapped_tread_plate_displacement, kTreadPlate)
KtStatus kvs_wrapped_tread_plate_displac() noexcept { return RegisterShader(KV_SHADER(wrapped_tread_plate_displacement)); }
