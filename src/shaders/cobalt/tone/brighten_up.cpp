/*
** "brighten up" tone: the world luminance Y of a colour brought into the
** display range by a two-exponent curve between a minimum and a maximum
** world luminance, L = 1 - (1 - u^p)^q with u the luminance's place in the
** range, keeping the colour's chromaticity (x, y). "shift" sets p and
** "brightness" q (p = -log2(1 - shift), q = -log2(1 - brightness), both
** clamped away from 0 and infinity). INVERSE undoes the curve exactly;
** AUTOSETUP measures the range with a diagnostic post-process ("tone
** diagnostic" by default) and writes it into the two luminance arguments.
**
** Registration: main thread, start-up. UNIFORMS and AUTOSETUP on the
** thread that resets or sets up the instance; shading and INVERSE on any
** render thread, reading the arguments and the uniform slots only.
*/
#include <cmath>

#include "ki/cobalt_ids.h"
#include "ki/colour.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shader_kit.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kMeasures[] = {15, 240};  // a post-process that measures luminances
constexpr KtNat32 kFeatures[] = {KI_SHADER_CAPABILITY_TONE, 256};  // after the ordinal: the ordinal again, then brighten-up
constexpr double kNegLog2e = -1.442695040889;
constexpr double kSmallestComplement = 9.999999999998899e-05;  // the double nearest 1 - 0.9999
constexpr double kTiny = 1e-6;

enum class Slot { p, q, inverse_p, inverse_q, range, inverse_range, count };

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "brightness", Float(0.8), KI_VERSION_KERO56, 58).with_range(Limits(0, 1)),
    Local(KI_PARAM_TYPE_LOCAL, "shift", Float(0.25), KI_VERSION_KERO56, 59).with_range(Limits(0, 1)),
    Local(KI_PARAM_TYPE_LOCAL, "max world luminance", Float(1), KI_VERSION_KERO56, 60)
        .with_range(Limits(0, kUnbounded, true, false)),
    Local(KI_PARAM_TYPE_LOCAL, "min world luminance", Float(0), KI_VERSION_KERO56, 61)
        .with_range(Limits(0, kUnbounded, true, false)),
    ToneSetupShaderName("tone diagnostic", KI_VERSION_KERO56, 62),
    ToneSetupShader(kMeasures, KI_VERSION_KERO60, 63),
    OlderToneSetupShader(64),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kSetupVersions[] = {kArg("auto setup shader"), kArg("auto setup shader", 1)};
constexpr HistorySpec kHistories[] = {{kSetupVersions}};

// 1 - v for a control in 0..1, kept inside [1e-4, 0.9999] so the exponent is finite and positive.
double complement(double v) noexcept {
  if (v < 0.0001) return 0.9999;
  if (v > 0.9999) return kSmallestComplement;
  return 1 - v;
}

KtStatus brighten_uniforms(KtShaderData &d) noexcept {
  const KtFloat p = KtFloat(std::log(complement(ArgFloat(d, kArg("shift")))) * kNegLog2e);
  const KtFloat q = KtFloat(std::log(complement(ArgFloat(d, kArg("brightness")))) * kNegLog2e);
  SetUniformFloat(d, Slot::p, p);
  SetUniformFloat(d, Slot::inverse_p, 1 / p);
  SetUniformFloat(d, Slot::q, q);
  SetUniformFloat(d, Slot::inverse_q, 1 / q);
  KtFloat range = ArgFloat(d, kArg("max world luminance")) - ArgFloat(d, kArg("min world luminance"));
  if (range <= 0) {  // an empty or upside-down range is repaired in the arguments (NaN is left)
    ArgCell(d, kArg("min world luminance")).value.f32 = 0;
    ArgCell(d, kArg("max world luminance")).value.f32 = 1;
    range = 1;
  }
  SetUniformFloat(d, Slot::range, range);
  SetUniformFloat(d, Slot::inverse_range, 1 / range);
  return KI_STATUS_OK;
}

// Co replaced by the colour of luminance `luminance` and the chromaticity
// of xyz; black when Co is too dark or its y too small to divide by.
void with_luminance(KtFloat *Co, const KtFloat *xyz, double sum, double luminance) noexcept {
  const double x = xyz[0] / sum, y = xyz[1] / sum;
  const KtFloat out[3] = {KtFloat(x / y * luminance), KtFloat(luminance), KtFloat((1 - x - y) / y * luminance)};
  KiColourXYZToRGBFloatClampNonNegative(out, Co);
}

void black(KtFloat *Co) noexcept { Co[0] = Co[1] = Co[2] = 0; }

KtStatus brighten_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(g.Co, xyz);
  const double sum = KtFloat(xyz[0] + xyz[1] + xyz[2]);
  if (!(sum > kTiny)) return black(g.Co), KI_STATUS_OK;
  const double y = xyz[1] / sum;
  const double lo = ArgFloat(d, kArg("min world luminance"));
  if (std::fabs(y) < kTiny || xyz[1] < lo) return black(g.Co), KI_STATUS_OK;
  double L = 1;
  if (!(xyz[1] > ArgFloat(d, kArg("max world luminance")))) {
    const double u = std::fmin(1.0, (xyz[1] - lo) * UniformFloat(d, Slot::inverse_range));
    L = 1 - std::pow(1 - std::pow(u, double(UniformFloat(d, Slot::p))), double(UniformFloat(d, Slot::q)));
  }
  with_luminance(g.Co, xyz, sum, L);
  return KI_STATUS_OK;
}

KtStatus brighten_inverse(KtShaderData &d) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return KI_STATUS_OK;
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(g->Co, xyz);
  const double sum = KtFloat(xyz[0] + xyz[1] + xyz[2]);
  if (std::fabs(sum) < kTiny || std::fabs(xyz[1] / sum) < kTiny) return black(g->Co), KI_STATUS_OK;
  double W = ArgFloat(d, kArg("max world luminance"));
  if (!(xyz[1] > 1)) {
    const double u = std::pow(1 - std::pow(1 - double(xyz[1]), double(UniformFloat(d, Slot::inverse_q))),
                              double(UniformFloat(d, Slot::inverse_p)));
    W = u * UniformFloat(d, Slot::range) + ArgFloat(d, kArg("min world luminance"));
  }
  with_luminance(g->Co, xyz, sum, W);
  return KI_STATUS_OK;
}

// The range measured on the set-up render; each value the measuring
// shader gives replaces its argument, the others stay.
KtStatus brighten_autosetup(KtShaderData &d) noexcept {
  constexpr const char *kMeasured[] = {"max world luminance", "min world luminance"};
  KtData values[2] = {};
  KtStatus ran_out = KI_STATUS_OK;
  const KtNat32 got = MeasureWithSetupShader(d, kArg("auto setup shader"), kArg("auto setup shader name"), kMeasured,
                                             values, false, &ran_out);
  if (got & 1u) ArgCell(d, kArg("max world luminance")).value.f32 = values[0].value.f32;
  if (got & 2u) ArgCell(d, kArg("min world luminance")).value.f32 = values[1].value.f32;
  return ran_out;
}

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
                                     Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr ShaderSpec kBrightenUp =
    ShaderRow("brighten up", KI_SHADER_CLASS_TONE, KI_VERSION_KERO56, {0, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams,
              kHistories, kUniforms, kToneGlobals,
              {.shade = ShadeEntry<brighten_shade>,
               .inverse = DataEntry<brighten_inverse>,
               .autosetup = DataEntry<brighten_autosetup>,
               .uniforms = DataEntry<brighten_uniforms>},
              {}, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(brighten_up_tone, kBrightenUp)
KtStatus kvs_brighten_up_tone() noexcept { return RegisterShader(KV_SHADER(brighten_up_tone)); }
