/*
** "white balance" tone: a von Kries scaling in CAT02 cone space that
** takes the rendered white to the target white, blended with the identity
** by the balance factor. Each white is an xyY chromaticity or a colour
** temperature. AUTOSETUP measures the rendered white as the average colour
** of the set-up render ("tone diagnostic" by default).
**
** The temperature of a measured white uses the approximation's low-range
** epicentre and coefficients and switches to its high-range form above
** 50000 K (one epicentre for both put D65 at 6413 K). A measured white is
** held to the arguments' own ranges, so the instance never holds a value
** that setting the argument or reloading it would refuse.
**
** Registration: main thread, start-up. UNIFORMS and AUTOSETUP on the
** thread that resets or sets up the instance; shading and INVERSE on any
** render thread, reading only the uniform slot.
*/
#include "shaders/quartz/tone/white_balance.h"

#include <algorithm>
#include <cmath>

#include "ki/colour.h"
#include "ki/parameter.h"
#include "ki/quartz_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/shader_kit.h"

namespace kv_quartz_tone {

namespace {
inline void multiply(const double m[3][3], const KtFloat in[3], KtFloat out[3]) noexcept {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
  for (int i = 0; i < 3; ++i) out[i] = KtFloat(r[i]);
}
}  // namespace

void XyzToLms(const KtFloat xyz[3], KtFloat lms[3]) noexcept { multiply(kCat02, xyz, lms); }
void LmsToXyz(const KtFloat lms[3], KtFloat xyz[3]) noexcept { multiply(kCat02Inverse, lms, xyz); }

}  // namespace kv_quartz_tone

namespace {

using namespace kv_quartz_tone;

constexpr KtNat32 kMeasures[] = {15, 258};  // a post-process that measures the image's colours
constexpr KtNat32 kFeatures[] = {257};

constexpr LimitSpec kWhiteRange = {3,
                                   {kMinX, kMaxX, kMinY, kMaxY, kMinLuminance, kUnbounded},
                                   {true, true, true, true, true, false}};

constexpr ParamSpec White(const char *name, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, name, Vector(0.333333, 0.333333, 1.0), KI_VERSION_KERO79, uid)
      .with_range(kWhiteRange);
}
constexpr ParamSpec Temperature(const char *name, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, name, Double(5500), KI_VERSION_KERO79, uid)
      .with_range(Limits(kMinKelvin, kMaxKelvin));
}

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "use chromaticities", Bool(false), KI_VERSION_KERO79, 58),
    White("rendered white", 59),
    Temperature("rendered white temperature", 60),
    White("target white", 61),
    Temperature("target white temperature", 62),
    Local(KI_PARAM_TYPE_LOCAL, "balance factor", Float(1), KI_VERSION_KERO79, 63).with_range(Limits(0, 1)),
    ToneSetupShaderName("tone diagnostic", KI_VERSION_KERO79, 64),
    ToneSetupShader(kMeasures, KI_VERSION_KERO79, 65),
};
constexpr ParamIndices kArg{kParams};

enum class Slot { factors, count };

KtStatus balance_uniforms(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, Slot::factors);
  cell.type = KI_TYPE_COLOUR;
  KtFloat *f = cell.value.f;
  f[0] = f[1] = f[2] = 1;
  const float b = ArgFloat(d, kArg("balance factor"));
  if (!(b > 0)) return KI_STATUS_OK;
  KtFloat rendered[3], target[3];
  if (ArgBool(d, kArg("use chromaticities"))) {
    const KtFloat *r = ArgTriple(d, kArg("rendered white")), *t = ArgTriple(d, kArg("target white"));
    if (r[0] == t[0] && r[1] == t[1]) return KI_STATUS_OK;
    KiColourxyYToXYZ(r, rendered);
    KiColourxyYToXYZ(t, target);
  } else {
    const double r = d.args[kArg("rendered white temperature")].value.f64,
                 t = d.args[kArg("target white temperature")].value.f64;
    if (r == t) return KI_STATUS_OK;
    KiColourTemperatureToXYZ(r, rendered);
    KiColourTemperatureToXYZ(t, target);
  }
  KtFloat lr[3], lt[3];
  XyzToLms(rendered, lr);
  XyzToLms(target, lt);
  const float luminance = rendered[1] / target[1];  // keeps the rendered white's brightness
  for (int i = 0; i < 3; ++i) f[i] = b * luminance * (lt[i] / lr[i]) + 1 - b;
  return KI_STATUS_OK;
}

// The row vector in times the working space's matrix m (nine doubles, row
// by row), rounded to floats: the arithmetic of KiColourRGBFloatToXYZ and
// KiColourXYZToRGBFloatClampNonNegative, done here so that a colour's whole
// trip stays in registers (through those calls, each stage's floats were
// stored and read back, and the space looked up twice).
inline void row_times(const KtFloat in[3], const double *m, KtFloat out[3]) noexcept {
  const double a = in[0], b = in[1], c = in[2];
  double r[3];
  for (int j = 0; j < 3; ++j) r[j] = a * m[j] + b * m[3 + j] + c * m[6 + j];
  for (int j = 0; j < 3; ++j) out[j] = KtFloat(r[j]);
}

// Co through cone space, each cone multiplied (or divided) by its factor;
// negative results clipped as KiColourXYZToRGBFloatClampNonNegative does.
void balance(KtFloat *Co, const KtFloat *factors, bool inverse) noexcept {
  const double *to_xyz = nullptr, *to_rgb = nullptr;
  KvColourWorkingMatrices(&to_xyz, &to_rgb);
  KtFloat xyz[3], lms[3], rgb[3];
  row_times(Co, to_xyz, xyz);
  multiply(kCat02, xyz, lms);
  for (int i = 0; i < 3; ++i) lms[i] = inverse ? lms[i] / factors[i] : lms[i] * factors[i];
  multiply(kCat02Inverse, lms, xyz);
  row_times(xyz, to_rgb, rgb);
  if (rgb[0] < 0 || rgb[1] < 0 || rgb[2] < 0) KiColourClipNonNegative(rgb);
  Co[0] = rgb[0], Co[1] = rgb[1], Co[2] = rgb[2];
}

KtStatus balance_shade(ShadeContext &c) noexcept {
  balance(static_cast<KtShaderGlobals *>(c.globals)->Co, UniformTriple(c.data, Slot::factors), false);
  return KI_STATUS_OK;
}

KtStatus balance_inverse(KtShaderData &d) noexcept {
  if (KtShaderGlobals *g = KiShaderGetGlobals()) balance(g->Co, UniformTriple(d, Slot::factors), true);
  return KI_STATUS_OK;
}

KtStatus balance_autosetup(KtShaderData &d) noexcept {
  KtData average{};
  constexpr const char *kMeasured[] = {"average colour"};
  KtStatus ran_out = KI_STATUS_OK;
  if (!MeasureWithSetupShader(d, kArg("auto setup shader"), kArg("auto setup shader name"), kMeasured, &average, true,
                              &ran_out))
    return ran_out;
  KtFloat xyz[3], xyY[3];
  KiColourRGBFloatToXYZ(average.value.f, xyz);
  KiColourXYZToxyY(xyz, xyY);
  if (ArgBool(d, kArg("use chromaticities"))) {
    KtFloat *white = ArgCell(d, kArg("rendered white")).value.f;
    white[0] = KtFloat(std::clamp(double(xyY[0]), kMinX, kMaxX));
    white[1] = KtFloat(std::clamp(double(xyY[1]), kMinY, kMaxY));
    white[2] = KtFloat(std::max(double(xyY[2]), kMinLuminance));
  } else {
    const double T = CorrelatedColourTemperature(xyY[0], xyY[1]);
    ArgCell(d, kArg("rendered white temperature")).value.f64 =
        std::isnan(T) ? kMaxKelvin : std::clamp(T, kMinKelvin, kMaxKelvin);
  }
  return KI_STATUS_OK;
}

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_COLOUR)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr ShaderSpec kWhiteBalance = ShaderRow("white balance", KI_SHADER_CLASS_TONE, KI_VERSION_KERO79,
                                               {0, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kToneGlobals,
                                               {.shade = ShadeEntry<balance_shade>,
                                                .inverse = DataEntry<balance_inverse>,
                                                .autosetup = DataEntry<balance_autosetup>,
                                                .uniforms = DataEntry<balance_uniforms>},
                                               {}, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(white_balance_tone, kWhiteBalance)
KtStatus kvs_white_balance_tone() noexcept { return RegisterShader(KV_SHADER(white_balance_tone)); }
