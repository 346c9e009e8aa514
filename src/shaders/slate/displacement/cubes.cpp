/*
** "cubes" displacement: space cut into a three-dimensional checkerboard of
** cubes of side 0.5 (in units of 1 / frequency), every other one raised,
** the step across each face softened over "fuzz", as a perturbed "N"
** through the 3-D relief mechanism (relief.h). Both cubes meeting on a
** face give half the high level there. The factor 1.00017 in the frequency
** keeps the faces off exact multiples of "scale". A colour shader of the
** same name is another prototype.
**
** Registration: main thread, start-up. UNIFORMS, LOAD and UNLOAD where the
** instance changes; shading on any render thread (reads the record).
*/
#include <cmath>

#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/displacement/relief.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "displacement amplitude", 0.02, KI_VERSION_KERO76, 58, FromZero()),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "cubes displacement", 1, KI_VERSION_KERO76, 60, Limits(-1, 1)),
    FloatParam(kLocal, "fuzz", 0.075, KI_VERSION_KERO76, 61, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};

enum class Uni { frequency, record, gpu, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINTER),
    {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

struct Cubes {
  KtFloat low, high, half_fuzz;
};
static_assert(sizeof(Cubes) == 3 * sizeof(KtFloat));

KtStatus cubes_uniforms(KtShaderData &d) noexcept {
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  const KtFloat frequency = std::fabs(static_cast<double>(scale)) >= 0.000001 ? 1 / (scale * 1.00017f) : 1000000.0f;
  SetUniformFloat(d, Uni::frequency, frequency);
  Cubes *r = ReliefRecord<Cubes>(d, Uni::record);
  if (!r) return KI_STATUS_OK;
  *r = {0, ArgFloat(d, kArg("cubes displacement")) * ArgFloat(d, kArg("displacement amplitude")),
        0.5f * ArgFloat(d, kArg("fuzz"))};
  SetHPoint(d, Uni::gpu, frequency, r->high, r->low, r->half_fuzz);
  return KI_STATUS_OK;
}

constexpr const char *kLibraries[] = {"KVD displacement"};

constexpr ShaderSpec kCubes = Relief3DShader<Cubes, cubes_P_func, Uni::record, Uni::frequency>(
    "cubes", KI_VERSION_KERO76, kParams, {}, kUniforms, DataEntry<cubes_uniforms>,
    KV_GPU_UTILITY(cubes_displacement, kLibraries));

}  // namespace

KtFloat cubes_P_func(const KtFloat *point, void *record) noexcept {
  const auto &r = *static_cast<const Cubes *>(record);
  const KtFloat w = r.half_fuzz;
  KtFloat a = 1;  // 1/2 + 1/2 of the product of each face's 2S - 1 (1 away from every face)
  bool odd = false;
  for (int k = 0; k < 3; ++k) {
    const KtFloat c = point[k], m0 = std::fmod(c, 1.0f), f = c < 0 ? m0 + 1 : m0;
    const KtFloat m = 2 * f > 1 ? 2 * f - 1 : 2 * f, d = m <= 0.5f ? m : 1 - m;  // distance from the nearest face
    if (d <= w) a *= 2 * KiSmoothStep(-w, w, d) - 1;
    odd ^= f > 0.5f;
  }
  KtFloat A = a == 1 ? 1.0f : 0.5f + 0.5f * a;
  if (odd) A = 1 - A;
  return static_cast<KtFloat>(static_cast<double>(A) * r.high + static_cast<double>(r.low) * (1 - A));
}

KV_SHADER_ENTRIES(cubes_displacement, kCubes)
KtStatus kvs_cubes_displacement() noexcept { return RegisterShader(KV_SHADER(cubes_displacement)); }
