/*
** The displacement "paving": the relief of the paving pattern. Stones
** stand at two heights mixed by turbulence, less a fine grain; the joints
** have a flat floor that rises along a quarter sine to the stone edge; the
** shading normal follows the gradient of that height (only "N" changes).
** The GPU texts tilt the normal by a fixed amount inside the joints.
**
** Registration: main thread, start-up. Load, unload and uniforms outside
** rendering; shading on any render thread (three heights per point, each
** reading the record and the thread's own incoming normal).
*/
#include <cmath>
#include <iterator>

#include "ki/memory.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/shading_bump.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/pattern/paving.h"

namespace {

using namespace paving;

constexpr ParamSpec kParams[] = {
    kScale,
    kShapeVariation,
    kSmoothness,
    kSlabSize,
    kMortarSize,
    kPatternOffset,
    FloatParam(kLocal, "paving height 1", 0.9, KI_VERSION_KERO76, 64, kOpen, Limits(-1, 1)),
    FloatParam(kLocal, "paving height 2", 1, KI_VERSION_KERO76, 65, kOpen, Limits(-1, 1)),
    FloatParam(kLocal, "paving height variation scale", 0.5, KI_VERSION_KERO76, 66, kAtLeastZero),
    Grain(0.008),
    kGrainScale,
    FloatParam(kLocal, "mortar centre height", 0.87, KI_VERSION_KERO76, 69, kOpen, Limits(-1, 1)),
    FloatParam(kLocal, "mortar edge height", 0.9, KI_VERSION_KERO76, 70, kOpen, Limits(-1, 1)),
    FloatParam(kLocal, "mortar height variation", 0.1, KI_VERSION_KERO76, 71, kUnit),
    FloatParam(kLocal, "mortar height variation scale", 0.2, KI_VERSION_KERO76, 72, kAtLeastZero),
    kIrregularity,
};
constexpr ParamIndices kArg{kParams};
static_assert(kArg("mortar irregularity") == 15);

// Slots and kUniforms rows correspond by position. Shading reads the record and frequency slots
// alone; the other three frequencies are kept here on their way into the record and the GPU
// parameters.
enum class Slot {
  record, frequency, texels, built_for, grain_frequency, mortar_frequency, stone_frequency, mortar_fraction,
  param0, param1, param2, param3, gpu_frequency, lut, pattern_offset, count
};
constexpr UniformSpec Gpu(KtNat32 type, const char *name) { return {kGpuUniform, type, name, {}}; }
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Gpu(KI_TYPE_HPOINT, "Param0"),
    Gpu(KI_TYPE_HPOINT, "Param1"),
    Gpu(KI_TYPE_HPOINT, "Param2"),
    Gpu(KI_TYPE_HPOINT, "Param3"),
    Gpu(KI_TYPE_FLOAT, "Frequency"),
    {kGpuTexture, KI_TYPE_POINTER, "DispLUT", {}},
    Gpu(KI_TYPE_VECTOR, "PatternOffset"),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The real-time requirements: "N" and "P".
constexpr KtNat32 kLoadedFlags = 0x6;

// The height function's user data.
struct KtPavingData {
  // The height callback receives a single user pointer, so what it needs is gathered here by
  // paving_uniforms. The fields hold derived values: the three named as variation scales are
  // frequencies, orig_mort_size is the mortar fraction and irregularity is half the argument.
  KtFloat shape_variation, stones_smoothness, orig_mort_size, pav_h1, pav_h2, pav_h_var_scale, pav_grain_var,
      pav_grain_var_scale, mortar_h1, mortar_h2, mortar_h_var, mortar_var_scale, irregularity;
  KtInt32 search_range;
  KtFloat *jitter;  // 259 floats, the record's
};

KtPavingData *record_of(const KtShaderData &d) noexcept { return UniformPointer<KtPavingData>(d, Slot::record); }

// Writes as many components as the type holds: one for FLOAT, four for HPOINT, otherwise three.
// Components left out become 0.
void put(KtShaderData &d, Slot s, KtNat32 type, KtFloat x, KtFloat y = 0, KtFloat z = 0, KtFloat w = 0) noexcept {
  KtData &c = UniformCell(d, s);
  c.type = type, c.value.f[0] = x;
  if (type != KI_TYPE_FLOAT) c.value.f[1] = y, c.value.f[2] = z;
  if (type == KI_TYPE_HPOINT) c.value.f[3] = w;
}

// Creates the record, which owns the jitter table, and the texels. Failed allocations are
// tolerated: without a record paving_uniforms does nothing, and paving_shade returns early when
// either the record or its table is null, leaving the normal as it came.
KtStatus paving_load(KtShaderData &d) noexcept {
  auto *r = static_cast<KtPavingData *>(KiAllocate(sizeof(KtPavingData)));
  if (r) {
    *r = KtPavingData{};
    r->jitter = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat) * kJitterCount));
  }
  KtData &record = UniformCell(d, Slot::record), &texels = UniformCell(d, Slot::texels), &lut = UniformCell(d, Slot::lut);
  record.type = texels.type = lut.type = KI_TYPE_POINTER;
  record.value.ptr = r;
  texels.value.ptr = KiAllocate(sizeof(KtFloat) * kTexelFloats);
  lut.value.ptr = nullptr;
  // Below the permitted range of shape variation, so the first paving_uniforms call is certain to
  // see a change and build the table.
  put(d, Slot::built_for, KI_TYPE_FLOAT, -1.0f);
  d.flags[7] |= kLoadedFlags;
  return KI_STATUS_OK;
}

KtStatus paving_unload(KtShaderData &d) noexcept {
  if (KtPavingData *r = record_of(d)) {
    // The table goes first, because its address is held in the record released on the next line.
    KiDeallocate(r->jitter);
    KiDeallocate(r);
    UniformCell(d, Slot::record).value.ptr = nullptr;
  }
  DestroyJitterTexture(&UniformCell(d, Slot::lut).value.ptr);
  KiDeallocate(UniformCell(d, Slot::texels).value.ptr);
  UniformCell(d, Slot::texels).value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Refills the record from the arguments on every run. The frequencies have to be stored in their
// slots before the record reads them back, and the GPU parameters at the end are taken from the
// finished record.
KtStatus paving_uniforms(KtShaderData &d) noexcept {
  KtPavingData *r = record_of(d);
  if (!r) return KI_STATUS_OK;
  const Derived v = Derive(d);
  put(d, Slot::mortar_fraction, KI_TYPE_FLOAT, v.mortar_fraction);
  put(d, Slot::frequency, KI_TYPE_FLOAT, v.frequency);
  put(d, Slot::grain_frequency, KI_TYPE_FLOAT, VariationFrequency(v.cell, ArgFloat(d, kArg("paving grain variation scale"))));
  put(d, Slot::mortar_frequency, KI_TYPE_FLOAT,
      VariationFrequency(v.cell, ArgFloat(d, kArg("mortar height variation scale"))));
  put(d, Slot::stone_frequency, KI_TYPE_FLOAT,
      VariationFrequency(v.cell, ArgFloat(d, kArg("paving height variation scale"))));
  r->search_range = v.range;
  const KtFloat shape = ArgFloat(d, kArg("shape variation"));
  // The table is rebuilt in place in the record's own block, so r->jitter stays valid. Rebuilding
  // is skipped when the slot already names this shape variation.
  put(d, Slot::built_for, KI_TYPE_FLOAT,
      RefreshJitter(UniformFloat(d, Slot::built_for), shape, r->jitter, UniformPointer<KtFloat>(d, Slot::texels),
                    &UniformCell(d, Slot::lut).value.ptr));
  UniformCell(d, Slot::lut).type = KI_TYPE_POINTER;
  r->shape_variation = shape;
  r->stones_smoothness = ArgFloat(d, kArg("paving smoothness"));
  r->orig_mort_size = v.mortar_fraction;
  r->pav_h1 = ArgFloat(d, kArg("paving height 1"));
  r->pav_h2 = ArgFloat(d, kArg("paving height 2"));
  r->pav_h_var_scale = UniformFloat(d, Slot::stone_frequency);
  r->pav_grain_var = ArgFloat(d, kArg("paving grain variation"));
  r->pav_grain_var_scale = UniformFloat(d, Slot::grain_frequency);
  r->mortar_h1 = ArgFloat(d, kArg("mortar centre height"));
  r->mortar_h2 = ArgFloat(d, kArg("mortar edge height"));
  r->mortar_h_var = ArgFloat(d, kArg("mortar height variation"));
  r->mortar_var_scale = UniformFloat(d, Slot::mortar_frequency);
  r->irregularity = v.half_irregularity;
  put(d, Slot::param0, KI_TYPE_HPOINT, shape, r->stones_smoothness, v.mortar_fraction, r->pav_h1);
  put(d, Slot::param1, KI_TYPE_HPOINT, r->pav_h2, r->pav_h_var_scale, r->pav_grain_var, r->pav_grain_var_scale);
  put(d, Slot::param2, KI_TYPE_HPOINT, r->mortar_h1, r->mortar_h2, r->mortar_h_var, r->mortar_var_scale);
  KtData &p3 = UniformCell(d, Slot::param3);
  p3.type = KI_TYPE_HPOINT, p3.value.f[0] = v.half_irregularity;
  put(d, Slot::gpu_frequency, KI_TYPE_FLOAT, v.frequency);
  const KtFloat *offset = ArgTriple(d, kArg("pattern offset"));
  put(d, Slot::pattern_offset, KI_TYPE_VECTOR, offset[0], offset[1], offset[2]);
  return KI_STATUS_OK;
}

// Turbulence 1 gives height 1 and turbulence 0 gives height 2. The grain is centred, so a noise of
// 0.5 changes nothing: with the defaults and t = 0.5 the base is 0.95, and a noise of 0 lowers it
// by 0.5 * 0.008 to 0.946.
KtFloat stone_height(const KtFloat p[3], const KtPavingData &r) noexcept {
  const KtFloat fs = r.pav_h_var_scale, fg = r.pav_grain_var_scale;
  const KtFloat ps[3] = {fs * p[0], fs * p[1], fs * p[2]}, pg[3] = {fg * p[0], fg * p[1], fg * p[2]};
  const KtFloat t = KiTurbulence3(ps, 4);
  const auto base = static_cast<KtFloat>(r.pav_h1 * t + (1 - static_cast<double>(t)) * r.pav_h2);
  return base - (0.5f - KiNoise3(pg)) * r.pav_grain_var;
}

KtFloat mortar_height(const KtFloat p[3], KtFloat rel, const KtPavingData &r) noexcept {
  KtFloat dv = 0;
  // A variation of 0 skips the noise call. Otherwise the shift is centred on 0: for the default
  // 0.1, noise between 0 and 1 moves the height by at most 0.05 either way.
  if (r.mortar_h_var > 0) {
    const KtFloat fm = r.mortar_var_scale, q[3] = {fm * p[0], fm * p[1], fm * p[2]};
    dv = static_cast<KtFloat>(r.mortar_h_var * (0.5 - static_cast<double>(KiNoise3(q))));
  }
  constexpr double kPi = 3.141592653589793;
  // The inner tenth of the joint is flat at the centre height. Beyond it the sine starts at 1 for
  // rel = 0.1, so the two pieces meet without a step, and falls to 0 at rel = 1, the edge height.
  // With the defaults, rel = 0.55 gives 0.9 - 0.03 * 0.707 = 0.879.
  const KtFloat h = static_cast<double>(rel) < 0.1
                        ? r.mortar_h1
                        : static_cast<KtFloat>(r.mortar_h2 + (static_cast<double>(r.mortar_h1) - r.mortar_h2) *
                                                                 std::sin(((1 - static_cast<double>(rel)) / 0.9) * kPi * 0.5));
  return h - dv;
}

// The height at one pattern point, called back by KiCalculateNormal3D. The callback's arguments
// carry no normal, so it is fetched from the thread's globals; null is passed on without them, and
// WallScale then applies no angle correction.
KtFloat paving_P_func(const KtFloat *p, void *user) noexcept {
  const auto &r = *static_cast<const KtPavingData *>(user);
  const KtShaderGlobals *g = KiShaderGetGlobals();
  const Sample s = SamplePoint(p, r.search_range, r.jitter, g ? g->N : nullptr, r.orig_mort_size, r.irregularity,
                               r.stones_smoothness, false);
  const Classified k = Classify(s.distance, s.width);
  if (k.part == Part::kStone) return stone_height(p, r);
  const KtFloat mortar = mortar_height(p, k.rel_pos, r);
  if (k.part == Part::kMortar) return mortar;
  // Blends stone and joint across the transition band. A jump in height between the two would show
  // up as a spike in the gradient, and so in the normal.
  const KtFloat stone = stone_height(p, r) * k.weight;
  return static_cast<KtFloat>(stone + (1 - static_cast<double>(k.weight)) * mortar);
}

KtStatus paving_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtPavingData *r = record_of(c.data);
  // "N" is both an input to the wall correction and the result, so it is required along with "P".
  // Leaving here keeps the incoming normal.
  if (!r || !r->jitter || !g.P || !g.N) return KI_STATUS_OK;
  const KtFloat f = UniformFloat(c.data, Slot::frequency), *offset = ArgTriple(c.data, kArg("pattern offset"));
  // Offset and frequency are applied once, here. The callback gets points already in pattern space
  // and must not scale them again.
  const KtFloat p[3] = {f * (g.P[0] + offset[0]), f * (g.P[1] + offset[1]), f * (g.P[2] + offset[2])};
  KiCalculateNormal3D(g.N, p, paving_P_func, r);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"P", "N"};
constexpr const char *kLibraries[] = {"KVD turbulence", "KVD noise", "KVD displacement"};

constexpr ShaderSpec kSpec =
    ShaderRow("paving", KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_KERO76, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {},
              kUniforms, kGlobals, Shading<paving_shade, paving_uniforms, paving_load, paving_unload>(),
              KV_GPU_UTILITY(paving_displacement, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(paving_displacement, kSpec)
KtStatus kvs_paving_displacement() noexcept { return RegisterShader(KV_SHADER(paving_displacement)); }
