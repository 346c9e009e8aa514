/*
** "draft angle evaluation": a moulded part's surface coloured by how its
** normal stands to the pull direction. Pass where the face leans away by
** at least the draft plus the tolerance, warning by at least the draft,
** fail by less, overhang where the normal has a component along the pull.
** The full render weights the bands by the share of the footprint
** corners' cosine range each holds.
**
** Bad arguments are reported and replaced in the slots (the arguments stay
** as set): a pull direction too short to normalise, angles outside 0 to
** 90, or a draft and tolerance summing above 90.
**
** Registration: main thread, start-up. Load and uniforms outside
** rendering; shading on any render thread (it only reads the instance).
*/
#include <cmath>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/parameter.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_kit_params.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/evaluation/evaluation_family.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

// Turns two angles and a pull vector into cosine thresholds, then colours a surface by where the
// dot product of its normal and the pull falls among them. The uniforms pass checks the arguments
// and stores the unit pull, both cosines and the gamma-adjusted colours in slots, which shading
// then only reads, so it has to run first. The preview picks one band from the shading normal; the
// full render blends the four bands over the footprint's corner normals and falls back to the
// preview when there is no usable spread.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr double kDegree = 0.017453292519943295;

constexpr ParamSpec kParams[] = {
    RangedParam(kLocal, "pull direction", Vector(0, 0, 1), KI_VERSION_KERO60, 58,
                Limits3(-kUnbounded, kUnbounded, false, false), Limits3(0, 1)),
    FloatParam(kLocal, "draft angle", 1, KI_VERSION_KERO56, 59, Limits(0, 90), Limits(0, 10)),
    FloatParam(kLocal, "tolerance angle", 0.5, KI_VERSION_KERO56, 60, Limits(0, 90), Limits(0, 10)),
    ColourParam("pass colour", Colour(0.2, 0.9, 0.1), KI_VERSION_KERO56, 61),
    ColourParam("warning colour", Colour(1, 0.7, 0), KI_VERSION_KERO56, 62),
    ColourParam("fail colour", Colour(1, 0, 0.3), KI_VERSION_KERO56, 63),
    ColourParam("overhang colour", Colour(0, 1, 1), KI_VERSION_KERO56, 64),
    RangedParam(kLocal, "pull direction", Vector(0, 0, 1), KI_VERSION_KERO56, 65, Limits3(0, 1)),
};
constexpr ParamIndices kArg{kParams};
// Two rows share this name, so the second argument picks the later one. The newer row comes first
// here, and it is the one draft_uniforms reads.
constexpr KtNat32 kPullVersions[] = {kArg("pull direction"), kArg("pull direction", 1)};
constexpr HistorySpec kHistories[] = {{kPullVersions}};

// The order matters: pass, warning, fail and overhang must stay adjacent, as must their gpu_
// twins, because loops reach them as an offset from the first. Each slot also names the kUniforms
// row at the same position.
enum class Slot { fail_cosine, warning_cosine, pull, draft, tolerance, pass, warning, fail, overhang,
                  gpu_pull, gpu_pass, gpu_warning, gpu_fail, gpu_overhang, cosines, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_VECTOR, "NPullDir", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "PassColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "WarningColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "FailColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "OverhangColour", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "CosineParam", {}},
};
// Catches a slot added without its row, or the reverse, but not two rows swapped.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The real-time requirements: N and Co.
constexpr KtNat32 kLoadedFlags = 0x22u;

void warn(KtInt32 number) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SHADING);
  KiDiagnosticEnd();
}
void put_triple(KtData &cell, KtNat32 type, const KtFloat v[3]) noexcept {
  cell.type = type;
  for (int i = 0; i < 3; ++i) cell.value.f[i] = v[i];
}

KtStatus draft_load(KtShaderData &d) noexcept {
  d.flags[7] = kLoadedFlags;
  return KI_STATUS_OK;
}

KtStatus draft_uniforms(KtShaderData &d) noexcept {
  const char *const names[] = {"pass colour", "warning colour", "fail colour", "overhang colour"};
  // The names follow the slot order from Slot::pass, so i serves as both name index and slot
  // offset.
  for (KtNat32 i = 0; i < 4; ++i) {
    KtFloat c[3];
    for (int k = 0; k < 3; ++k) c[k] = d.args[FindParam(kParams, names[i])].value.f[k];
    // Gamma is applied to a local copy, so running the uniforms again does not compound it on the
    // arguments.
    KiShadeApplyGlobalGamma(c);
    put_triple(d.uniforms[DataIndex(Slot::pass) + i], KI_TYPE_COLOUR, c);
  }
  d.flags[4] = 1;
  const KtFloat *pull = ArgTriple(d, kArg("pull direction"));
  const double length = std::sqrt(static_cast<double>(pull[0] * pull[0] + pull[1] * pull[1] + pull[2] * pull[2]));
  KtFloat unit[3] = {0, 0, 1};
  // A pull of (0, 0, 2) has length 2 and becomes (0, 0, 1); a zero vector keeps the +z default and
  // is reported. A NaN length also fails this test.
  if (length >= 0.0001) {
    for (int k = 0; k < 3; ++k) unit[k] = static_cast<KtFloat>(pull[k] * (1 / length));
  } else {
    warn(KV_CO_DIAG_SHORT_PULL);
  }
  put_triple(UniformCell(d, Slot::pull), KI_TYPE_VECTOR, unit);
  KtFloat draft = ArgFloat(d, kArg("draft angle")), tolerance = ArgFloat(d, kArg("tolerance angle"));
  // Written as a negated range test so that NaN is rejected too.
  if (!(draft >= 0 && draft <= 90)) warn(KV_CO_DIAG_BAD_DRAFT), draft = 1;
  if (!(tolerance >= 0 && tolerance <= 90)) warn(KV_CO_DIAG_BAD_TOLERANCE), tolerance = 0.5f;
  // Tested after the single checks, on the replaced values: a draft of 120 becomes 1, and with a
  // tolerance of 89.5 the sum of 90.5 resets both. Keeping the sum within 90 holds the angle below
  // at 180 or less, where cosine still falls, so the warning cosine never exceeds the fail cosine.
  if (draft + tolerance > 90) warn(KV_CO_DIAG_DRAFT_TOO_WIDE), tolerance = 0.5f, draft = 1;
  SetUniformFloat(d, Slot::draft, draft);
  SetUniformFloat(d, Slot::tolerance, tolerance);
  const double d3 = draft, d4 = tolerance;
  // A wall parallel to the pull has its normal at 90 degrees to it, and leaning away adds the
  // draft. The defaults give cos 91 = -0.01745 and cos 91.5 = -0.02618.
  SetUniformFloat(d, Slot::fail_cosine, static_cast<KtFloat>(std::cos((90 + d3) * kDegree)));
  SetUniformFloat(d, Slot::warning_cosine, static_cast<KtFloat>(std::cos((90 + d3 + d4) * kDegree)));
  put_triple(UniformCell(d, Slot::gpu_pull), KI_TYPE_VECTOR, unit);
  // Copies the finished slots, so both sets hold the same gamma-adjusted colours.
  for (KtNat32 i = 0; i < 4; ++i)
    put_triple(d.uniforms[DataIndex(Slot::gpu_pass) + i], KI_TYPE_COLOUR, d.uniforms[DataIndex(Slot::pass) + i].value.f);
  KtData &cosines = UniformCell(d, Slot::cosines);
  cosines.type = KI_TYPE_HPOINT;
  // Fail comes first here, the opposite of the ascending cuts in draft_full.
  cosines.value.f[0] = UniformFloat(d, Slot::fail_cosine), cosines.value.f[1] = UniformFloat(d, Slot::warning_cosine);
  return KI_STATUS_OK;
}

// The stored pull has unit length but N is not normalised here, so the result is a true cosine
// only for a unit N.
KtFloat cosine(const KtShaderData &d, const KtFloat N[3]) noexcept {
  const KtFloat *p = UniformTriple(d, Slot::pull);
  return N[0] * p[0] + N[1] * p[1] + N[2] * p[2];
}

// The band of one normal: 0 is a fail, C1 a warning and C2 a pass.
const KtFloat *point_sample(const KtShaderData &d, const KtFloat N[3]) noexcept {
  const KtFloat c = cosine(d, N);
  // Thresholds are tried from high to low and the first match wins. With the defaults, -0.02 is
  // not above -0.01745 but is above -0.02618, so it is a warning; a value equal to a threshold
  // drops to the next band.
  if (c > 0) return UniformTriple(d, Slot::overhang);
  if (c > UniformFloat(d, Slot::fail_cosine)) return UniformTriple(d, Slot::fail);
  if (c > UniformFloat(d, Slot::warning_cosine)) return UniformTriple(d, Slot::warning);
  return UniformTriple(d, Slot::pass);
}

KtStatus draft_preview(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtFloat *out = point_sample(c.data, g.N);
  for (int i = 0; i < 3; ++i) g.Co[i] = out[i];
  return KI_STATUS_OK;
}

KtStatus draft_full(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  // Starts inverted, so the first corner replaces both ends.
  KtFloat lo = 1, hi = -1;
  const bool corners = kv_co_evaluation::ForEachCornerNormal([&](const KtFloat *n) {
    const KtFloat v = cosine(d, n);
    lo = std::min(v, lo), hi = std::max(v, hi);
  });
  // A nearly flat footprint has almost no range to share out, so the single shading normal
  // decides.
  if (!corners || static_cast<double>(hi) - lo < 0.0001) return draft_preview(c);
  // Ascending cuts, which puts pass, the lowest cosines, in w[0]. With the defaults, a range of
  // -0.05 to 0.05 gives about 0.24 pass, 0.09 warning, 0.17 fail and 0.5 overhang.
  const double cuts[] = {UniformFloat(d, Slot::warning_cosine), UniformFloat(d, Slot::fail_cosine), 0.0};
  double w[4];  // pass, warning, fail, overhang
  kv_co_evaluation::BandWeights(lo, hi, cuts, w);
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    for (KtNat32 b = 0; b < 4; ++b) v += w[b] * d.uniforms[DataIndex(Slot::pass) + b].value.f[i];
    g.Co[i] = static_cast<KtFloat>(v);
  }
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "N"};

// Load only sets flags and the uniforms only fill existing cells, so unload has nothing to
// release.
constexpr ShaderSpec kDraft = ShaderRow("draft angle evaluation", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO56,
                                        {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
                                        {.preview = ShadeEntry<draft_preview>,
                                         .full = ShadeEntry<draft_full>,
                                         .uniforms = DataEntry<draft_uniforms>,
                                         .load = DataEntry<draft_load>,
                                         .unload = NothingToDo},
                                        KV_GPU(draft_angle_evaluation_colour));

}  // namespace

KV_SHADER_ENTRIES(draft_angle_evaluation_colour, kDraft)
KtStatus kvs_draft_angle_evaluation_colo() noexcept { return RegisterShader(KV_SHADER(draft_angle_evaluation_colour)); }
