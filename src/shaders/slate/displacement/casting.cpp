/*
** "casting" displacement: the grainy relief of rough cast metal, solid in
** "P". A few octaves of noise folded about 0.5, plus dents where a second,
** independent noise passes a threshold, raise the surface along "N";
** KiCalculateNormal3D turns that height into the new "N". The height's
** numbers live in a record the load entry allocates zero-filled (so a
** shade before the first uniforms leaves "N" as it is) and the uniforms
** entry fills; without it (memory ran out) the shader shades nothing.
** The GPU texts evaluate at most four octaves.
**
** Registration: main thread, start-up. UNIFORMS, LOAD and UNLOAD where the
** instance changes; shading on any render thread (reads the record).
*/
#include <algorithm>

#include "ki/memory.h"
#include "ki/shading.h"
#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/displacement/relief.h"

namespace {

using namespace slate;

constexpr KtInt32 kMostOctaves = 10;
constexpr KtFloat kHighestThreshold = 0.999999f;  // keeps the dent factor finite

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "casting amplitude", 0.05, KI_VERSION_KERO56, 59, Unbounded(), Limits(-1, 1)),
    FloatParam(kLocal, "dented amplitude", 0.5, KI_VERSION_KERO56, 60, Unbounded(), Limits(-1, 1)),
    FloatParam(kLocal, "dented scale", 1, KI_VERSION_KERO56, 61, FromZero()),
    FloatParam(kLocal, "dented threshold", 0.8, KI_VERSION_KERO56, 62, Limits(0, 1), Limits(0.5, 0.9)),
    RangedParam(kLocal, "detail", Int(2), KI_VERSION_KERO56, 63, Limits(1, 16), Limits(1, 6)),
    // Older version.
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 64, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

enum class Uni { frequency, record, gpu0, gpu1, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINTER),
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

struct Casting {
  KtInt32 octaves;
  KtFloat amplitude, inverse_dent_scale, threshold, dent_factor;
};

KtStatus casting_uniforms(KtShaderData &d) noexcept {
  Casting *r = ReliefRecord<Casting>(d, Uni::record);
  if (!r) return KI_STATUS_OK;
  const KtFloat k = GuardedReciprocal(ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), 0.0001, 10000.0f);
  SetUniformFloat(d, Uni::frequency, k);
  const KtInt32 detail = ArgInt(d, kArg("detail"));
  r->octaves = std::min(detail, kMostOctaves);
  r->amplitude = ArgFloat(d, kArg("casting amplitude"));
  r->inverse_dent_scale = GuardedReciprocal(ArgFloat(d, kArg("dented scale")), 0.0001, 10000.0f);
  const KtFloat t = ArgFloat(d, kArg("dented threshold"));
  r->threshold = t >= kHighestThreshold ? kHighestThreshold : t;
  const KtFloat gap = 1.0f - r->threshold;
  r->dent_factor = ArgFloat(d, kArg("dented amplitude")) / gap;
  SetHPoint(d, Uni::gpu0, r->inverse_dent_scale, r->threshold, r->dent_factor, k);
  SetHPoint(d, Uni::gpu1, r->amplitude, static_cast<KtFloat>(detail), 0, 0);
  return KI_STATUS_OK;
}

constexpr const char *kCgLibraries[] = {"KVD snoise"};
constexpr const char *kGlslLibraries[] = {"KVD noise"};

// The Cg text calls another noise library than the GLSL one.
constexpr GpuCode Texts() {
  GpuCode t = KV_GPU_UTILITY(casting_displacement, kGlslLibraries);
  t.cg_libraries = kCgLibraries;
  return t;
}

constexpr ShaderSpec kCasting = Relief3DShader<Casting, casting_P_func, Uni::record, Uni::frequency>(
    "casting", KI_VERSION_KERO56, kParams, kHistories, kUniforms, DataEntry<casting_uniforms>, Texts());

}  // namespace

KtFloat casting_P_func(const KtFloat *point, void *record) noexcept {
  using namespace slate;
  const auto &r = *static_cast<const Casting *>(record);
  const KtFloat p[3] = {point[0], point[1], point[2]};
  KtFloat height = FoldedOctaves(r.octaves, p, 1, [](const KtFloat *q) { return KiNoise3(q); }) * r.amplitude;
  const KtFloat s = r.inverse_dent_scale;
  const KtFloat irregular[3] = {s * point[0] + 100, s * point[1] + 200, s * point[2] + 300};
  const KtFloat n = KiNoise3(irregular);
  if (n > r.threshold) height += (n - r.threshold) * r.dent_factor;
  return height;
}

KV_SHADER_ENTRIES(casting_displacement, kCasting)
KtStatus kvs_casting_displacement() noexcept { return RegisterShader(KV_SHADER(casting_displacement)); }
