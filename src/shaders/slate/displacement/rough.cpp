/*
** "rough": a solid relief of folded noise octaves of "P" (up to ten),
** sharpened by a power, as a perturbed "N" through the 3-D relief
** mechanism (relief.h). The frequency 10 / "scale" is capped so that the
** scene's extent holds at most 100000 periods; before any geometry exists
** the extent is taken as 1 and the instance stays out of date, so the next
** reset measures again. The GPU text evaluates one octave.
**
** Registration: main thread, start-up. UNIFORMS, LOAD and UNLOAD where the
** instance changes; shading on any render thread (reads the record).
*/
#include <algorithm>
#include <cmath>

#include "ki/geometry.h"
#include "ki/shading.h"
#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/displacement/relief.h"

namespace {

using namespace slate;

constexpr KtInt32 kMostOctaves = 10;
constexpr KtFloat kMostPeriods = 100000;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "amplitude", 0.1, KI_VERSION_KERO56, 59, Unbounded(), Limits(-10, 10)),
    RangedParam(kLocal, "detail", Int(3), KI_VERSION_KERO56, 60, Limits(1, 16)),
    RangedParam(kLocal, "sharpness", Int(1), KI_VERSION_KERO56, 61, Limits(1, 10)),
    // Older version.
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 62, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

enum class Uni { frequency, record, gpu, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINTER),
    {kGpuUniform, KI_TYPE_COLOUR, "Params", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

struct Rough {
  KtInt32 octaves, sharpness;
  KtFloat height;
};
static_assert(sizeof(Rough) == 3 * 4);

// The largest coordinate of the scene's bounds, at least 0.0001; 1 (and
// the instance out of date) while there is nothing to measure.
KtFloat scene_extent(KtShaderData &d) noexcept {
  KtFloat b[6] = {};
  if (KiBoundsGet(b) != KI_STATUS_OK) {
    KvShaderDataMarkInvalid(&d);
    return 1;
  }
  KtFloat extent = 0;
  for (KtFloat v : b) extent = std::max(extent, std::fabs(v));
  return extent < 0.0001f ? 0.0001f : extent;
}

KtStatus rough_uniforms(KtShaderData &d) noexcept {
  Rough *r = ReliefRecord<Rough>(d, Uni::record);
  if (!r) return KI_STATUS_OK;
  const KtFloat extent = scene_extent(d);
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  KtFloat frequency = std::fabs(static_cast<double>(scale)) >= 0.0001 ? 10 / scale : kMostPeriods;
  if (extent * frequency > kMostPeriods) frequency = kMostPeriods / extent;
  SetUniformFloat(d, Uni::frequency, frequency);
  r->octaves = std::min(ArgInt(d, kArg("detail")), kMostOctaves);
  r->sharpness = ArgInt(d, kArg("sharpness"));
  r->height = 5 * ArgFloat(d, kArg("amplitude"));
  const KtFloat gpu[3] = {frequency, r->height, r->sharpness == 0 ? 1.0f : static_cast<KtFloat>(r->sharpness)};
  SetColour(d, Uni::gpu, gpu);
  return KI_STATUS_OK;
}

constexpr const char *kLibraries[] = {"KVD noise"};

constexpr ShaderSpec kRough = Relief3DShader<Rough, rough_P_func, Uni::record, Uni::frequency>(
    "rough", KI_VERSION_KERO56, kParams, kHistories, kUniforms, DataEntry<rough_uniforms>,
    KV_GPU(rough_displacement, kLibraries));

}  // namespace

KtFloat rough_P_func(const KtFloat *point, void *record) noexcept {
  using namespace slate;
  const auto &r = *static_cast<const Rough *>(record);
  const KtFloat q[3] = {point[0], point[1], point[2]};
  const KtFloat sum = FoldedOctaves(r.octaves, q, 1, [](const KtFloat *p) { return KiNoise3(p); });
  return Sharpened(sum, r.height, r.sharpness);
}

KV_SHADER_ENTRIES(rough_displacement, kRough)
KtStatus kvs_rough_displacement() noexcept { return RegisterShader(KV_SHADER(rough_displacement)); }
