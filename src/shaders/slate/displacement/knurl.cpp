/*
** "wrapped knurl": a square grid of four-sided pyramids on (s, t), their
** diagonal ridges rounded off by "blend", as a perturbed "N" through the
** relief mechanism (relief.h). Apex height at every cell centre, 0 on the
** cell borders. Heights carry "scale" (the 2-D mechanism steps in s and
** t); the GPU texts step in cell units and leave it out.
**
** The rounded ridge's formula divides by the corner factor g = 1 - e^2,
** which is 0 at one blend (about 0.5858); it is evaluated in its
** rationalised form, equal elsewhere and finite everywhere, in double.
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

constexpr KtFloat kHalfRoot2 = 0.70710677f;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "blend", 0.1, KI_VERSION_KERO56, 59, Limits(0, 1)),
    FloatParam(kLocal, "amplitude", 1, KI_VERSION_KERO56, 60, Unbounded(), Limits(-1, 1)),
    // Older version.
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 61, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

enum class Uni { record, gpu0, gpu1, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER),
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_FLOAT, "Param1", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

struct Knurl {
  KtFloat frequency, threshold, offset, factor, height;
};
static_assert(sizeof(Knurl) == 5 * sizeof(KtFloat));

KtStatus knurl_uniforms(KtShaderData &d) noexcept {
  Knurl *r = ReliefRecord<Knurl>(d, Uni::record);
  if (!r) return KI_STATUS_OK;
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), blend = ArgFloat(d, kArg("blend"));
  const KtFloat amplitude = ArgFloat(d, kArg("amplitude"));
  r->frequency = GuardedReciprocal(scale, 0.0001, 10000.0f);
  if (blend >= 0) {
    r->threshold = blend > 0.999f ? 0.001f : 1 - blend;
    r->offset = (1 / r->threshold - 1) * kHalfRoot2;
    r->factor = 1 - r->offset * r->offset;
  } else {
    r->threshold = 1, r->offset = 0, r->factor = 1;
  }
  r->height = scale * (0.5f * amplitude);
  SetHPoint(d, Uni::gpu0, r->threshold, r->offset, r->factor, 0.5f * amplitude);
  SetUniformFloat(d, Uni::gpu1, r->frequency);
  return KI_STATUS_OK;
}

constexpr ShaderSpec kKnurl = Relief2DShader<Knurl, knurl_st_func, Uni::record>(
    "wrapped knurl", KI_VERSION_KERO56, kParams, kHistories, kUniforms, DataEntry<knurl_uniforms>,
    KV_GPU_UTILITY(wrapped_knurl_displacement));

}  // namespace

KtFloat knurl_st_func(KtDouble s, KtDouble t, void *record) noexcept {
  using namespace slate;
  const auto &r = *static_cast<const Knurl *>(record);
  const auto a = static_cast<KtFloat>(std::fabs(Frac(r.frequency * s) - 0.5));
  const auto b = static_cast<KtFloat>(std::fabs(Frac(r.frequency * t) - 0.5));
  const KtFloat P = 2 * std::max(a, b), Q = 2 * std::min(a, b);  // P: 0 at the centre, 1 on the border
  if (Q > r.threshold * P) {  // near a diagonal ridge; never for threshold 1
    // (S - sqrt(S^2 - 2gX)) / g rationalised (no division by g, which may be
    // 0), with S^2 - 2gX written as 2e^2 X - (P - Q)^2 (g = 1 - e^2) so the
    // small root does not come out of the difference of two near values.
    const double S = P + Q, X = double(P) * P + double(Q) * Q, e = r.offset;
    const double root = std::sqrt(std::max(2 * e * e * X - double(P - Q) * (P - Q), 0.0));
    const double rr = 2 * X / (S + root) * kHalfRoot2 * (kHalfRoot2 + e);
    return rr > 1 ? 0 : static_cast<KtFloat>(r.height * (1 - rr) * (1 - rr));
  }
  return r.height * (1 - P) * (1 - P);
}

KV_SHADER_ENTRIES(wrapped_knurl_displacement, kKnurl)
KtStatus kvs_wrapped_knurl_displacement() noexcept { return RegisterShader(KV_SHADER(wrapped_knurl_displacement)); }
