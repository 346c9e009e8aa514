/*
** "wrapped dimple": a dimple in the middle of every square cell of (s, t),
** a spherical cap (radius R, centre D below the surface) joined to the
** flat surface by a fillet of circular profile (radius E), turned into a
** perturbed "N" by KiCalculateNormal2D. The profile's nine numbers live in
** a record the load entry allocates and the uniforms entry fills; without
** it (memory ran out) the shader leaves "N" alone. A period too small to
** divide (separation or scale 0) is a flat surface. Arguments past the
** fifth are older versions kept for stored data.
**
** Registration: main thread, start-up. UNIFORMS, LOAD and UNLOAD run where
** the instance changes; shading on any render thread (reads the record).
*/
#include <algorithm>

#include "ki/memory.h"
#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/pattern/closed_form.h"
#include "shaders/slate/displacement/relief.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kDimension, "separation", 1, KI_VERSION_KERO56, 59, FromZero(), Limits(0, 100)),
    FloatParam(kDimension, "radius", 0.5, KI_VERSION_KERO75, 60, FromZero()),
    FloatParam(kDimension, "centre depth", 0.25, KI_VERSION_KERO75, 61, FromZero(), Limits(0.1, 0.5)),
    FloatParam(kLocal, "blend", 0.1, KI_VERSION_KERO56, 62, Limits(0, 1)),
    // Older versions, bounded by 1.
    FloatParam(kDimension, "centre depth", 0.25, KI_VERSION_KERO56, 65, Limits(0, 1), Limits(0.1, 0.5)),
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 63, FromZero()),
    FloatParam(kDimension, "radius", 0.5, KI_VERSION_KERO56, 64, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScale[] = {kArg(KI_PARAM_SCALE_ID), FindParam(kParams, "scale")};
constexpr KtNat32 kRadius[] = {kArg("radius"), FindParam(kParams, "radius", 1)};
constexpr KtNat32 kDepth[] = {kArg("centre depth"), FindParam(kParams, "centre depth", 1)};
constexpr HistorySpec kHistories[] = {{kScale}, {kRadius}, {kDepth}};

enum class Uni { record, gpu0, gpu1, gpu2, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER),
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param2", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// The profile, in this order (the GPU uniforms repeat it).
struct Dimple {
  KtFloat period, centre, depth, radius2, inner, ring, outer, blend, blend2;
};
static_assert(sizeof(Dimple) == 9 * sizeof(KtFloat));

KtStatus dimple_uniforms(KtShaderData &d) noexcept {
  auto *r = ReliefRecord<Dimple>(d, Uni::record);
  if (!r) return KI_STATUS_OK;
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  const KtFloat R = scale * ArgFloat(d, kArg("radius")), D0 = scale * ArgFloat(d, kArg("centre depth"));
  r->period = scale * ArgFloat(d, kArg("separation"));
  r->radius2 = R * R;
  r->centre = r->period / 2;
  r->depth = D0 < 0 ? 0 : std::min(D0, R);
  r->blend = std::fabs(ArgFloat(d, kArg("blend"))) * (R - r->depth);
  const KtFloat E = r->blend, D = r->depth;
  // A vanishing cap and fillet: no division by their size.
  const bool tiny = static_cast<double>(R + E) < 0.0001;
  const KtFloat G = tiny ? 1 : R + E, G2 = tiny ? 1 : G * G;
  r->outer = G2 - (E + D) * (E + D);
  r->ring = std::sqrt(std::max(r->outer, 0.0f));
  const KtFloat k = R * (E + D) / G;
  r->inner = r->radius2 - k * k;
  r->blend2 = E * E;
  SetHPoint(d, Uni::gpu0, r->period, r->centre, r->depth, r->radius2);
  SetHPoint(d, Uni::gpu1, r->inner, r->ring, r->outer, r->blend);
  KtData &p2 = UniformCell(d, Uni::gpu2);
  p2.type = KI_TYPE_HPOINT;
  p2.value.f[0] = r->blend2;
  p2.value.f[1] = static_cast<KtFloat>(static_cast<double>(scale) * 0.01);
  return KI_STATUS_OK;
}

constexpr ShaderSpec kDimpleSpec = Relief2DShader<Dimple, dimple_st_func, Uni::record>(
    "wrapped dimple", KI_VERSION_KERO56, kParams, kHistories, kUniforms, DataEntry<dimple_uniforms>,
    KV_GPU_UTILITY(wrapped_dimple_displacement));

}  // namespace

KtFloat dimple_st_func(KtDouble s, KtDouble t, void *record) noexcept {
  const auto &r = *static_cast<const Dimple *>(record);
  const double p = r.period;
  if (!(std::fabs(p) >= 1e-4)) return 0;  // a period of (about) 0 divides nothing: flat
  const double ds = r.centre - WrappedRemainder(s, p), dt = r.centre - WrappedRemainder(t, p);
  const double d2 = ds * ds + dt * dt;
  if (d2 > r.outer) return 0;
  if (d2 < r.inner) {
    const double q = r.radius2 - d2;
    return static_cast<KtFloat>(q <= 0 ? -r.depth : std::sqrt(q) - r.depth);
  }
  const double x = r.ring - std::sqrt(d2), y = static_cast<double>(r.blend2) - x * x;
  return static_cast<KtFloat>(y <= 0 ? r.blend : r.blend - std::sqrt(y));
}

KV_SHADER_ENTRIES(wrapped_dimple_displacement, kDimpleSpec)
KtStatus kvs_wrapped_dimple_displacement() noexcept { return RegisterShader(KV_SHADER(wrapped_dimple_displacement)); }
