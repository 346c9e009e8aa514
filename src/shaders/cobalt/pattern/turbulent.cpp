/*
** "turbulent": a colour scaled by solid turbulence, sharpened by a
** two-sided bias curve, and the displacement of the same name that turns
** that turbulence into relief through a "colour displacement" it owns.
**
** The bias b (from "contrast", 0.001 to 0.5) raises values below 0.5 to
** ln b / ln 0.5 and values from 0.5 up to ln (1 - b) / ln 0.5: the curve
** jumps from b to 1 - b at 0.5, which the pattern's look relies on.
**
** Registration: main thread, start-up. Load, uniforms and unload where the
** instance is created, reset and destroyed; shading on any render thread
** (it reads the instance and writes the thread's own globals).
*/
#include <cmath>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/colour_relief_kit.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"

namespace {

// Computes a colour from turbulence at the shading point, and describes a displacement that feeds
// its arguments to a child shader instead of shading by itself. For the colour, the uniforms entry
// turns detail, scale and contrast into octaves, a frequency, a bias and two logarithms, kept in
// the instance's cells with packed copies for the GPU. The shade entry reads those cells, so
// uniforms must have run since the last argument change. The relief half is tables only: a
// forwarding list and a specification from which the relief kit builds the entries.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr LimitSpec kUnit = Limits(0, 1);
constexpr LimitSpec kAtLeastZero = Limits(0, kUnbounded, true, false);

// The arguments both shaders share, at the shader's release.
constexpr ParamSpec Detail(KtVersion v, KtNat32 uid) {
  return RangedParam(kLocal, "detail", Nat(2), v, uid, Limits(0, 25), Limits(0, 8));
}
constexpr ParamSpec Amplitude(KtVersion v, KtNat32 uid) { return FloatParam(kLocal, "amplitude", 0.5, v, uid, kUnit); }
constexpr ParamSpec Contrast(KtVersion v, KtNat32 uid) { return FloatParam(kLocal, "contrast", 0.5, v, uid, kUnit); }

// ---- the colour ----

namespace colour {

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    ColourParam("colour", Colour(1, 1, 1), KI_VERSION_KERO56, 60),
    Detail(KI_VERSION_KERO56, 61),
    Amplitude(KI_VERSION_KERO56, 62),
    Contrast(KI_VERSION_KERO56, 63),
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 59, kAtLeastZero),
};
constexpr ParamIndices kArg{kParams};
// Groups the standard scale with the older local "scale" as versions of one argument; the uniforms
// entry reads only the standard one.
constexpr KtNat32 kScaleVersions[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleVersions}};

// Names the cells by position in kUniforms, so both lists have to change in the same order; the
// assertion checks just their lengths.
enum class Slot { octaves, frequency, bias, log_bias, log_complement, colour, param0, param1, param2, param3, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "Param2", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param3", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The real-time requirements: "P" and "Co".
constexpr KtNat32 kLoadedFlags = 0x24;
// -1 / ln 2 in single precision: ln x times it is ln x / ln 0.5.
constexpr KtFloat kInverseLogHalf = -1.442695f;
// The shade entry uses this double for its exponents, while the GPU cells are packed with the
// single-precision one.
constexpr double kInverseLogHalfCpu = -1.442695041;

void put(KtShaderData &d, Slot s, KtFloat v) noexcept {
  KtData &c = UniformCell(d, s);
  c.type = KI_TYPE_FLOAT, c.value.f32 = v;
}
void put4(KtShaderData &d, Slot s, KtNat32 type, KtFloat x, KtFloat y, KtFloat z, KtFloat w) noexcept {
  KtData &c = UniformCell(d, s);
  c.type = type, c.value.f[0] = x, c.value.f[1] = y, c.value.f[2] = z;
  // A colour cell has three components, so w is ignored for that type.
  if (type == KI_TYPE_HPOINT) c.value.f[3] = w;
}

KtStatus turbulent_load(KtShaderData &d) noexcept {
  d.flags[7] = kLoadedFlags;
  return KI_STATUS_OK;
}

KtStatus turbulent_uniforms(KtShaderData &d) noexcept {
  const KtFloat *colour = ArgTriple(d, kArg("colour"));
  // The gamma is applied to a copy in the cell, which leaves the argument itself unchanged for the
  // next run. Param2 below is filled from this cell and so has to come after the gamma step.
  put4(d, Slot::colour, KI_TYPE_COLOUR, colour[0], colour[1], colour[2], 0);
  KiShadeApplyGlobalGamma(UniformCell(d, Slot::colour).value.f);
  const KtNat32 detail = ArgNat(d, kArg("detail"));
  KtData &octaves = UniformCell(d, Slot::octaves);
  // Detail 0 still gives one octave.
  octaves.type = KI_TYPE_NAT32, octaves.value.n32 = detail ? detail : 1;
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  // Scale 0.5 gives frequency 2; a scale of 1e-6 or less, zero included, gives one million instead
  // of a division by zero.
  put(d, Slot::frequency, static_cast<double>(scale) > 1e-6 ? 1 / scale : 1000000.0f);
  const KtFloat contrast = ArgFloat(d, kArg("contrast"));
  KtFloat b = 0.5f;
  if (contrast > 1) {
    b = 0.001f;
  } else if (!(contrast < 0)) {
    // Contrast 0 gives b = 0.5, 0.5 gives 0.25, and 1 would give 0, which is raised to 0.001 so
    // that the logarithm stays finite. Out-of-range contrast takes the nearer end.
    b = (1 - contrast) * 0.5f;
    if (b < 0.001f) b = 0.001f;
  }
  put(d, Slot::bias, b);
  put(d, Slot::log_bias, std::log(b));
  put(d, Slot::log_complement, static_cast<KtFloat>(std::log(1 - static_cast<double>(b))));
  const KtFloat frequency = UniformFloat(d, Slot::frequency), log_bias = UniformFloat(d, Slot::log_bias);
  // The last component is the ready exponent for values below 0.5, and Param1 holds the one for
  // the rest. For b = 0.25 they are 2 and about 0.415.
  put4(d, Slot::param0, KI_TYPE_HPOINT, frequency, ArgFloat(d, kArg("amplitude")), b, log_bias * kInverseLogHalf);
  KtData &p1 = UniformCell(d, Slot::param1);
  p1.type = KI_TYPE_HPOINT, p1.value.f[0] = UniformFloat(d, Slot::log_complement) * kInverseLogHalf;
  const KtFloat *c = UniformTriple(d, Slot::colour);
  put4(d, Slot::param2, KI_TYPE_COLOUR, c[0], c[1], c[2], 0);
  // Reads the octave cell, not the argument, so the weights see the count after 0 has become 1.
  const auto w = GpuTurbulenceWeights(static_cast<KtInt32>(UniformCell(d, Slot::octaves).value.n32));
  put4(d, Slot::param3, KI_TYPE_HPOINT, w[0], w[1], w[2], w[3]);
  return KI_STATUS_OK;
}

KtStatus turbulent_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  // Without a position there is nothing to sample, and Co keeps its value.
  if (!g.P) return KI_STATUS_OK;
  const KtFloat f = UniformFloat(d, Slot::frequency), p[3] = {f * g.P[0], f * g.P[1], f * g.P[2]};
  const KtFloat t = KiTurbulence3(p, d.uniforms[DataIndex(Slot::octaves)].value.n32);
  KtFloat density = t;
  // At b = 0.5 both exponents are 1, so the power is skipped. Contrast 0 yields exactly 0.5, which
  // makes the float comparison dependable.
  if (UniformFloat(d, Slot::bias) != 0.5f) {
    // With b = 0.25, t = 0.4 becomes 0.4 squared = 0.16, while t = 0.6 becomes about 0.81: dark
    // parts sink and bright parts rise.
    const Slot log = t < 0.5f ? Slot::log_bias : Slot::log_complement;
    density = static_cast<KtFloat>(std::pow(static_cast<double>(t), UniformFloat(d, log) * kInverseLogHalfCpu));
  }
  // Amplitude comes straight from the argument, as it needs no derived cell on the CPU; the GPU
  // gets its copy in Param0.
  const KtFloat k = ArgFloat(d, kArg("amplitude")) * density;
  const KtFloat *colour = UniformTriple(d, Slot::colour);
  for (int i = 0; i < 3; ++i) g.Co[i] = colour[i] * k;
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "P"};
constexpr const char *kLibraries[] = {"KVD turbulence", "KVD noise"};

// Unload has nothing to do because load only sets flags and the derived values live in the
// instance's own cells.
constexpr ShaderSpec kSpec = ShaderRow("turbulent", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO56,
                                       {2, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
                                       {.shade = ShadeEntry<turbulent_shade>,
                                        .uniforms = DataEntry<turbulent_uniforms>,
                                        .load = DataEntry<turbulent_load>,
                                        .unload = NothingToDo},
                                       KV_GPU(turbulent_colour, kLibraries));

}  // namespace colour

// ---- the displacement ----

namespace relief {

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "displacement amplitude", 0.03, KI_VERSION_KERO76, 58, kAtLeastZero),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    Detail(KI_VERSION_KERO76, 60),
    Amplitude(KI_VERSION_KERO76, 61),
    Contrast(KI_VERSION_KERO76, 62),
};
// Indexes the relief's own list, whose order differs from the colour's, so the two kArg tables
// can't stand in for each other.
constexpr ParamIndices kArg{kParams};

// Only the turbulence reaches the relief: the colour is always white.
constexpr ReliefForward kForward[] = {
    {"scale", KI_TYPE_FLOAT, ReliefFrom::kArg, kArg(KI_PARAM_SCALE_ID)},
    {"colour", KI_TYPE_COLOUR, ReliefFrom::kConstant, 0, 1},
    {"detail", KI_TYPE_NAT32, ReliefFrom::kArg, kArg("detail")},
    {"amplitude", KI_TYPE_FLOAT, ReliefFrom::kArg, kArg("amplitude")},
    {"contrast", KI_TYPE_FLOAT, ReliefFrom::kArg, kArg("contrast")},
};
// The displacement amplitude is named here on its own and is absent from kForward: it belongs to
// the relief, while "amplitude" scales the child's colour.
constexpr ReliefSpec kRelief = {"turbulent", false, kArg("displacement amplitude"), kForward};
using Entries = ReliefEntries<kRelief>;
constexpr ShaderSpec kSpec = DescribeRelief<Entries>("turbulent", KI_VERSION_KERO76, kParams, kReliefChildSlots);

}  // namespace relief

}  // namespace

// The colour and the displacement have separate entries and separate registration calls;
// registering one doesn't register the other.
KV_SHADER_ENTRIES(turbulent_colour, colour::kSpec)
KtStatus kvs_turbulent_colour() noexcept { return RegisterShader(KV_SHADER(turbulent_colour)); }
KV_SHADER_ENTRIES(turbulent_displacement, relief::kSpec)
KtStatus kvs_turbulent_displacement() noexcept { return RegisterShader(KV_SHADER(turbulent_displacement)); }
