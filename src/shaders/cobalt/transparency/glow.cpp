/*
** "glow": a coverage by the angle under which a surface is seen, the
** "centre coverage" face-on, the "edge coverage" towards the outline and
** down to none at the "zero angle", each band a smooth ramp; an optional
** solid turbulence breaks it up. Both sides of a surface look the same.
**
** Registration: main thread, start-up. Load and uniforms outside
** rendering; shading on any render thread (it reads the instance, writes
** the thread's "alpha").
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr LimitSpec kUnit = Limits(0, 1);

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "centre coverage", 0.5, KI_VERSION_KERO56, 58, kUnit),
    FloatParam(kLocal, "edge coverage", 0, KI_VERSION_KERO56, 59, kUnit),
    FloatParam(kLocal, "zero angle", 90, KI_VERSION_KERO56, 60, Limits(0, 90)),
    FloatParam(kLocal, "edge falloff", 0, KI_VERSION_KERO56, 61, kUnit),
    FloatParam(kLocal, "noise density", 0, KI_VERSION_KERO56, 62, kUnit),
    RangedParam(kLocal, "detail", Int(2), KI_VERSION_KERO56, 63, Limits(1, 16)),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 65, Limits(0, kUnbounded, true, false)),
};
constexpr ParamIndices kArg{kParams};
// Both scale parameters sit in one history, as versions of a single setting: "scale" dates from
// KERO56, the standard one from KERO60. glow_uniforms reads only the standard one.
constexpr KtNat32 kScaleVersions[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleVersions}};

// The enumerators index kUniforms by position. The first eleven are scalars for glow_shade; param1
// to octaves are four-float vectors that repeat them for the GPU. The static_assert compares the
// counts alone, so a reordering here has to be repeated in kUniforms by hand.
enum class Slot {
  edge_start, inverse_scale, keep, density_copy, density, zero, centre_end, edge_begin, centre_scale, edge_scale,
  edge_offset, param1, param2, param3, param4, octaves, count
};
constexpr UniformSpec Gpu(const char *name) { return {kGpuUniform, KI_TYPE_HPOINT, name, {}}; }
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Gpu("Param1"),
    Gpu("Param2"),           Gpu("Param3"),           Gpu("Param4"),           Gpu("ParamOctaves"),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The real-time requirements: N, P, Alpha and UnitI.
constexpr KtNat32 kLoadedFlags = KI_COBALT_GLOW_LOADED_FLAGS;

// Sets the type along with the value, so the cell is tagged as a float whatever it held before.
void put(KtShaderData &d, Slot s, KtFloat v) noexcept {
  KtData &c = UniformCell(d, s);
  c.type = KI_TYPE_FLOAT, c.value.f32 = v;
}
KtFloat slot(const KtShaderData &d, Slot s) noexcept { return UniformFloat(d, s); }

KtStatus glow_load(KtShaderData &d) noexcept {
  d.flags[7] = kLoadedFlags;
  return KI_STATUS_OK;
}

// Works out everything that depends on the parameters alone, so that glow_shade is left with the
// angle and the noise. It has to run before shading and again after a parameter change. With a
// "zero angle" of 0 the scalar slots are not written; glow_shade tests the same parameter and
// returns before it reads them.
KtStatus glow_uniforms(KtShaderData &d) noexcept {
  const KtFloat falloff = ArgFloat(d, kArg("edge falloff"));
  if (const KtFloat zero = ArgFloat(d, kArg("zero angle")); zero > 0) {
    // Angles are kept in radians, to compare directly with the acos in glow_shade. Z is where
    // coverage ends and S where the two bands meet: "zero angle" 90 and "edge falloff" 0.5 give Z
    // = 1.571 and S = 0.785.
    const auto Z = static_cast<KtFloat>(static_cast<double>(std::min(zero, 90.0f)) * 0.017453292519943295);
    const KtFloat S = Z * (1 - falloff);
    put(d, Slot::zero, Z);
    put(d, Slot::edge_start, S);
    const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
    // Shading multiplies by the inverse, so a scale of 4 gives 0.25. A scale nearer to 0 than
    // 0.0001 takes the fixed 10000 and avoids a division by zero.
    put(d, Slot::inverse_scale, std::fabs(static_cast<double>(scale)) >= 0.0001 ? 1 / scale : 10000.0f);
    const KtFloat density = std::clamp(ArgFloat(d, kArg("noise density")), 0.0f, 1.0f);
    put(d, Slot::density, density);
    put(d, Slot::density_copy, density);
    // The share of coverage that the noise cannot remove; the clamp above keeps it within 0 to 1.
    put(d, Slot::keep, 1 - density);
    if (S > 0) {
      // The ramp is laid out to end 10% beyond S, so it is still rising at S. Dividing by its
      // value there makes it exactly 1 at S: for S = 0.785 it runs from 0 to 0.864.
      put(d, Slot::centre_end, 1.1f * S);
      put(d, Slot::centre_scale, 1 / KiSmoothStep(0, slot(d, Slot::centre_end), S));
    } else {
      // S is 0 when "edge falloff" is 1. No angle lies below it, so the centre band is empty and
      // these constants only avoid a division by zero.
      put(d, Slot::centre_end, 1);
      put(d, Slot::centre_scale, 0);
    }
    if (falloff < 1) {
      // The mirror of the centre ramp: it begins before S by a tenth of the band, 0.707 for S =
      // 0.785 and Z = 1.571. Offset and scale then map its value at S to 0 and its full value to
      // 1.
      put(d, Slot::edge_begin, S - 0.1f * (Z - S));
      put(d, Slot::edge_offset, KiSmoothStep(slot(d, Slot::edge_begin), Z, S));
      put(d, Slot::edge_scale, 1 / (1 - slot(d, Slot::edge_offset)));
    } else {
      put(d, Slot::edge_begin, 0);
      put(d, Slot::edge_offset, 0);
      put(d, Slot::edge_scale, 1);
    }
  }
  const auto hpoint = [&](Slot s, KtFloat x, KtFloat y, KtFloat z, KtFloat w) {
    KtData &c = UniformCell(d, s);
    c.type = KI_TYPE_HPOINT, c.value.f[0] = x, c.value.f[1] = y, c.value.f[2] = z, c.value.f[3] = w;
  };
  // Reads the scalar slots back, so it must follow the block above. Slots go in enumerator order,
  // four to a vector; param3 has room for "edge coverage" as its last component.
  hpoint(Slot::param1, slot(d, Slot::edge_start), slot(d, Slot::inverse_scale), slot(d, Slot::keep),
         slot(d, Slot::density_copy));
  hpoint(Slot::param2, slot(d, Slot::density), slot(d, Slot::zero), slot(d, Slot::centre_end),
         slot(d, Slot::edge_begin));
  hpoint(Slot::param3, slot(d, Slot::centre_scale), slot(d, Slot::edge_scale), slot(d, Slot::edge_offset),
         ArgFloat(d, kArg("edge coverage")));
  KtData &p4 = UniformCell(d, Slot::param4);
  // Only the first two components are set here.
  p4.type = KI_TYPE_HPOINT, p4.value.f[0] = falloff, p4.value.f[1] = ArgFloat(d, kArg("centre coverage"));
  // The GPU gets "detail" as four weights, whereas glow_shade hands the integer itself to
  // KiTurbulence3.
  const auto w = GpuTurbulenceWeights(ArgInt(d, kArg("detail")));
  hpoint(Slot::octaves, w[0], w[1], w[2], w[3]);
  return KI_STATUS_OK;
}

KtStatus glow_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  // Written as a negated comparison so that a NaN also ends here, with no coverage.
  if (!(ArgFloat(d, kArg("zero angle")) > 0)) {
    g.alpha = 0;
    return KI_STATUS_OK;
  }
  const double cosine = std::fabs(static_cast<double>(g.N[0]) * g.unitI[0] + static_cast<double>(g.N[1]) * g.unitI[1] +
                                  static_cast<double>(g.N[2]) * g.unitI[2]);
  // Rounding can take the dot product of two unit vectors just above 1, where acos would give NaN;
  // hence the min. The angle runs from 0 face-on to a right angle at the outline.
  const double theta = std::acos(std::min(cosine, 1.0));
  const KtFloat centre = ArgFloat(d, kArg("centre coverage")), edge = ArgFloat(d, kArg("edge coverage"));
  KtFloat alpha = 0;
  // Both branches give "edge coverage" at S, since k reaches 1 there and e starts at 0, so the
  // bands join without a step. With "edge falloff" 1 neither branch applies and alpha stays 0.
  if (slot(d, Slot::edge_start) > theta) {
    const KtFloat k = KiSmoothStep(0, slot(d, Slot::centre_end), theta) * slot(d, Slot::centre_scale);
    alpha = k * edge + (1 - k) * centre;
  } else if (ArgFloat(d, kArg("edge falloff")) < 1) {
    const KtFloat e = (KiSmoothStep(slot(d, Slot::edge_begin), slot(d, Slot::zero), theta) - slot(d, Slot::edge_offset)) *
                      slot(d, Slot::edge_scale);
    alpha = (1 - e) * edge;
  }
  // The turbulence is evaluated only where it can change the result.
  if (slot(d, Slot::density) > 0 && alpha > 0) {
    const KtFloat f = slot(d, Slot::inverse_scale), P[3] = {g.P[0] * f, g.P[1] * f, g.P[2] * f};
    const KtFloat t = KiTurbulence3(P, static_cast<KtNat32>(ArgInt(d, kArg("detail"))));
    // A negative turbulence counts as 0, so the factor never falls below the kept share. With
    // density 0.25 and turbulence 0.6 it is 0.6 * 0.25 + 0.75 = 0.9.
    alpha *= std::max(0.0f, t) * slot(d, Slot::density_copy) + slot(d, Slot::keep);
  }
  g.alpha = alpha;
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"P", "N", "unitI", "alpha"};
constexpr const char *kLibraries[] = {"KVD turbulence", "KVD noise"};

constexpr ShaderSpec kGlow = ShaderRow("glow", KI_SHADER_CLASS_TRANSPARENCY, KI_VERSION_KERO56,
                                       {3, 1, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
                                       {.shade = ShadeEntry<glow_shade>,
                                        .uniforms = DataEntry<glow_uniforms>,
                                        .load = DataEntry<glow_load>,
                                        .unload = NothingToDo},
                                       KV_GPU(glow_transparency, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(glow_transparency, kGlow)
KtStatus kvs_glow_transparency() noexcept { return RegisterShader(KV_SHADER(glow_transparency)); }
