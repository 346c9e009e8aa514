/*
** "wrapped rough": folded noise octaves of (s, t) (up to ten), sharpened
** by a power, as a perturbed "N" through the 2-D relief mechanism
** (relief.h); heights carry a tenth of "scale" (the mechanism steps in s
** and t). The GPU texts read the noise from a 256 x 256 table of bilinear
** patches (four corner values a texel, seams averaged so the table tiles)
** and evaluate at most four octaves.
**
** The table is one for all instances and both languages: the first load
** builds it (65,536 texels from the noise at 257 x 257 points), every instance holds it
** once for its Cg and once for its GLSL texture info, and the last release
** frees it. Both infos of an instance point at the one table.
**
** Registration: main thread, start-up. LOAD and UNLOAD may overlap on
** several threads (the table has its own lock); UNIFORMS where the
** instance changes; shading on any render thread (reads the record).
*/
#include <algorithm>
#include <atomic>
#include <cmath>

#include "ki/shader_kit_tables.h"
#include "ki/shading.h"
#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/displacement/relief.h"
#include "shaders/slate/shared/lookup_texture.h"

namespace {

using namespace slate;

constexpr KtInt32 kMostOctaves = 10;
constexpr int kSide = 256;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
    FloatParam(kLocal, "amplitude", 0.1, KI_VERSION_KERO56, 60, Unbounded(), Limits(-1, 1)),
    RangedParam(kLocal, "detail", Int(3), KI_VERSION_KERO56, 61, Limits(1, 16)),
    RangedParam(kLocal, "sharpness", Int(1), KI_VERSION_KERO56, 62, Limits(0, 10)),
    // Older version.
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 59, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

constexpr KtNat32 kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;
enum class Uni { record, gpu0, gpu1, cg_table, glsl_table, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER),
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kCgTexture, KI_TYPE_POINTER, "texture_LUT", {}},
    {kGlslTexture, KI_TYPE_POINTER, "glsl_texture_LUT", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// Texel (row j, column i): the noise at the cell's four corners.
struct NoiseTable {
  KtFloat texel[kSide][kSide][4];
};
static_assert(sizeof(NoiseTable) == 1 << 20);

constinit SharedTable<NoiseTable> noise_table;
// The holds of each language's texture infos (one each per instance).
constinit std::atomic<KtNat32> cg_texture_table_use_count{0}, glsl_texture_table_use_count{0};

// The relief's four words, then the instance's holds on the shared table.
struct WrappedRough {
  KtFloat frequency;
  KtInt32 octaves, sharpness;
  KtFloat height;
  const NoiseTable *cg_texture_table, *glsl_texture_table;
};

bool build_noise_table(NoiseTable &t) noexcept {
  KtFloat x[kSide + 1];
  for (int i = 0; i <= kSide; ++i) x[i] = static_cast<KtFloat>(i) * 30.0f / kSide;
  // Neighbouring texels share corners: the noise once at each of the
  // lattice's points, two rows at a time, in place of four calls a texel.
  KtFloat below[kSide + 1], above[kSide + 1];
  for (int i = 0; i <= kSide; ++i) below[i] = KiNoise2(x[i], x[0]);
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i <= kSide; ++i) above[i] = KiNoise2(x[i], x[j + 1]);
    for (int i = 0; i < kSide; ++i) {
      KtFloat *c = t.texel[j][i];
      c[0] = below[i], c[1] = below[i + 1], c[2] = above[i], c[3] = above[i + 1];
    }
    std::copy(above, above + kSide + 1, below);
  }
  // The first row and column take the mean of their neighbours across the
  // seam, then the last row and column take theirs: the table tiles.
  constexpr int L = kSide - 1;
  for (int k = 1; k < kSide; ++k) {
    const KtFloat v = 0.5f * (t.texel[k][1][0] + t.texel[k][L][0]);
    t.texel[k][0][0] = v, t.texel[k - 1][0][2] = v;
    const KtFloat w = 0.5f * (t.texel[L][k][0] + t.texel[1][k][0]);
    t.texel[0][k][0] = w, t.texel[0][k - 1][1] = w;
  }
  for (int k = 0; k < L; ++k) {
    t.texel[k][L][1] = t.texel[k][0][0], t.texel[k][L][3] = t.texel[k + 1][0][0];
    t.texel[L][k][2] = t.texel[0][k][0], t.texel[L][k][3] = t.texel[0][k + 1][0];
  }
  return true;
}

const NoiseTable *hold(std::atomic<KtNat32> &uses) noexcept {
  const NoiseTable *t = noise_table.Hold(build_noise_table);
  if (t) ++uses;
  return t;
}
void release(const NoiseTable *&t, std::atomic<KtNat32> &uses) noexcept {
  if (!t) return;
  --uses;
  noise_table.Release();
  t = nullptr;
}

// Without a record (memory ran out) the instance takes no table either.
KtStatus wrapped_rough_load(KtShaderData &d) noexcept {
  MakeRecord<WrappedRough>(d, Uni::record);
  d.flags[7] = kRelief2DGlobals;
  WrappedRough *r = ReliefRecord<WrappedRough>(d, Uni::record);
  if (!r) return KI_STATUS_OK;
  r->cg_texture_table = hold(cg_texture_table_use_count);
  r->glsl_texture_table = hold(glsl_texture_table_use_count);
  // Both infos describe the one table (null when it could not be built).
  SetLookupTextures(d, DataIndex(Uni::cg_table), DataIndex(Uni::glsl_table), r->cg_texture_table, kLayoutRGBA, kSide,
                    kSide, kTexture2D);
  return KI_STATUS_OK;
}

KtStatus wrapped_rough_unload(KtShaderData &d) noexcept {
  if (WrappedRough *r = ReliefRecord<WrappedRough>(d, Uni::record)) {
    release(r->cg_texture_table, cg_texture_table_use_count);
    release(r->glsl_texture_table, glsl_texture_table_use_count);
  }
  FreeRecord(d, Uni::record);
  ReleaseLookupTextures(d, DataIndex(Uni::cg_table), DataIndex(Uni::glsl_table));
  return KI_STATUS_OK;
}

KtStatus wrapped_rough_uniforms(KtShaderData &d) noexcept {
  WrappedRough *r = ReliefRecord<WrappedRough>(d, Uni::record);
  if (!r) return KI_STATUS_OK;
  const auto a = static_cast<KtFloat>(static_cast<double>(ArgFloat(d, kArg(KI_PARAM_SCALE_ID))) * 0.1);
  const KtFloat amplitude5 = 5 * ArgFloat(d, kArg("amplitude"));
  r->frequency = GuardedReciprocal(a, 0.0001, 100000.0f);
  r->octaves = std::min(ArgInt(d, kArg("detail")), kMostOctaves);
  r->sharpness = ArgInt(d, kArg("sharpness"));
  r->height = a * amplitude5;
  SetHPoint(d, Uni::gpu0, static_cast<KtFloat>(r->octaves), static_cast<KtFloat>(std::max(r->sharpness, 1)),
            amplitude5, r->frequency);
  const int n = r->octaves;
  SetHPoint(d, Uni::gpu1, 1, n >= 2 || n < 1 ? 0.5f : 0, n >= 3 || n < 1 ? 0.25f : 0, n >= 4 || n < 1 ? 0.125f : 0);
  return KI_STATUS_OK;
}

constexpr ShaderSpec kWrappedRough = Relief2DShader<WrappedRough, rough_st_func, Uni::record>(
    "wrapped rough", KI_VERSION_KERO56, kParams, kHistories, kUniforms, DataEntry<wrapped_rough_uniforms>,
    KV_GPU_UTILITY(wrapped_rough_displacement), DataEntry<wrapped_rough_load>, DataEntry<wrapped_rough_unload>);

}  // namespace

KtFloat rough_st_func(KtDouble s, KtDouble t, void *record) noexcept {
  using namespace slate;
  const auto &r = *static_cast<const WrappedRough *>(record);
  const double q[2] = {r.frequency * s, r.frequency * t};
  const KtFloat sum = FoldedOctaves(r.octaves, q, 1, [](const double *p) { return KiNoise2(p[0], p[1]); });
  return Sharpened(sum, r.height, r.sharpness);
}

KV_SHADER_ENTRIES(wrapped_rough_displacement, kWrappedRough)
KtStatus kvs_wrapped_rough_displacement() noexcept { return RegisterShader(KV_SHADER(wrapped_rough_displacement)); }
