/*
** "scale" tone: the sample's luminance in photometric units (Y times the
** scale factor times 179/pi), clipped to 1 unless the shading module's
** tone option says otherwise, under the display gamma, with the
** chromaticity kept. INVERSE undoes it below the clip. AUTOSETUP finds the
** factor with a measuring post-process ("tone contrast scale" by default).
**
** Registration: main thread, start-up. UNIFORMS and AUTOSETUP on the
** thread that resets or sets up the instance; shading and INVERSE on any
** render thread, reading only the uniform slots.
*/
#include <cmath>

#include "ki/colour.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/parameter.h"
#include "ki/quartz_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtNat32 kMeasures[] = {15, 239};  // a post-process that measures the contrast scale
constexpr float kLuminousEfficacy = 56.97747f;  // 179 / pi
constexpr double kNoFactor = 100000;  // slot 0 for a factor too small to invert

enum class Slot { inverse_factor, gamma, unclipped, count };

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "scale factor", Float(1), KI_VERSION_KERO56, 58),
    ToneSetupShaderName("tone contrast scale", KI_VERSION_KERO56, 59),
    ToneSetupShader(kMeasures, KI_VERSION_KERO60, 60),
    OlderToneSetupShader(61),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kSetupVersions[] = {kArg("auto setup shader"), kArg("auto setup shader", 1)};
constexpr HistorySpec kHistories[] = {{kSetupVersions}};

KtStatus scale_load(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, Slot::unclipped);
  cell.type = KI_TYPE_BOOLEAN;
  cell.value.boolean = KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus scale_uniforms(KtShaderData &d) noexcept {
  const double factor = ArgFloat(d, kArg("scale factor"));
  KtData &inverse = UniformCell(d, Slot::inverse_factor);
  SetFloat(inverse, std::fabs(factor) < 1e-5 ? KtFloat(kNoFactor) : KtFloat(1 / factor));
  KtData gamma{};
  const bool read = KiControlGet(KI_CONTROL_DRIVER_GAMMA, &gamma) == KI_STATUS_OK;
  KtData &g = UniformCell(d, Slot::gamma);
  SetFloat(g, read ? std::fmax(gamma.value.f32, 0.01f) : 1.0f);  // NaN gives the floor too
  KtData option{};
  KtData &unclipped = UniformCell(d, Slot::unclipped);
  unclipped.type = KI_TYPE_BOOLEAN;
  unclipped.value.boolean =
      KiControlGet(KI_CONTROL_SHADING_TONE_OPTION, &option) == KI_STATUS_OK && option.value.boolean ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

// The colour of luminance Y' with the chromaticity (x, y) of X, Y, Z.
void with_luminance(KtFloat *Co, const KtFloat *xyz, double sum, double y, double luminance) noexcept {
  const double x = xyz[0] / sum;
  const KtFloat out[3] = {KtFloat(x * luminance / y), KtFloat(luminance), KtFloat(luminance * (1 - x - y) / y)};
  KiColourXYZToRGBFloatClampNonNegative(out, Co);
}

// XYZ of Co and its chromaticity y; false for black or a y too small to divide by.
bool chromaticity(const KtFloat *Co, KtFloat *xyz, double &sum, double &y) noexcept {
  KiColourRGBFloatToXYZ(Co, xyz);
  sum = double(xyz[0]) + xyz[1] + xyz[2];
  if (std::fabs(sum) < 1e-4) return false;
  y = xyz[1] / sum;
  return std::fabs(y) >= 1e-4;
}

KtStatus scale_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtFloat xyz[3];
  double sum, y;
  if (!chromaticity(g.Co, xyz, sum, y)) return KI_STATUS_OK;
  float L = xyz[1] * ArgFloat(d, kArg("scale factor")) * kLuminousEfficacy;
  if (L < 0) L = 0;
  if (!UniformBool(d, Slot::unclipped) && L >= 1) L = 1;
  with_luminance(g.Co, xyz, sum, y, std::pow(double(L), 1.0 / double(UniformFloat(d, Slot::gamma))));
  return KI_STATUS_OK;
}

KtStatus scale_inverse(KtShaderData &d) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return KI_STATUS_OK;
  KtFloat xyz[3];
  double sum, y;
  if (!chromaticity(g->Co, xyz, sum, y)) return KI_STATUS_OK;
  double B = std::fmax(double(xyz[1]), 0.0);
  if (!UniformBool(d, Slot::unclipped) && B > 1) B = 1;
  const double luminance =
      std::pow(B, double(UniformFloat(d, Slot::gamma))) * UniformFloat(d, Slot::inverse_factor) / kLuminousEfficacy;
  with_luminance(g->Co, xyz, sum, y, luminance);
  return KI_STATUS_OK;
}

KtStatus scale_autosetup(KtShaderData &d) noexcept {
  KtData factor{};
  constexpr const char *kMeasured[] = {"scale factor"};
  KtStatus ran_out = KI_STATUS_OK;
  if (MeasureWithSetupShader(d, kArg("auto setup shader"), kArg("auto setup shader name"), kMeasured, &factor, false,
                             &ran_out))
    ArgCell(d, kArg("scale factor")).value.f32 = factor.value.f32;
  return ran_out;
}

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_BOOLEAN)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr ShaderSpec kScaleTone =
    ShaderRow("scale", KI_SHADER_CLASS_TONE, KI_VERSION_KERO56, {0, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams, kHistories,
              kUniforms, kToneGlobals,
              {.shade = ShadeEntry<scale_shade>,
               .inverse = DataEntry<scale_inverse>,
               .autosetup = DataEntry<scale_autosetup>,
               .uniforms = DataEntry<scale_uniforms>,
               .load = DataEntry<scale_load>});

}  // namespace

KV_SHADER_ENTRIES(scale_tone, kScaleTone)
KtStatus kvs_scale_tone() noexcept { return RegisterShader(KV_SHADER(scale_tone)); }
