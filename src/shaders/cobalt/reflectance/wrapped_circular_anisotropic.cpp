/*
** The "wrapped circular anisotropic" reflectance: circular scratches, as a
** rotating tool leaves them. The texture plane is tiled with overlapping
** discs; in each the scratches run in circles about its centre, lit by the
** anisotropic terms with the cylinders across the radial direction. One
** noise value per ring and one along each ring modulate the terms.
**
** The disc radius is always "scale" x "width" / 2 in s (and x "height" / 2
** in t): "overlap area" shrinks the cells by 1 / c and grows the radius to
** c / 2 cells, packing the discs closer. Where discs overlap the search
** order decides: the next cell in both s and t, in t, in s, then the
** point's own.
**
** Registration: main thread, start-up. Load, unload and uniforms run on the
** thread that changes the instance; shading on any render thread.
*/
#include <algorithm>
#include <cmath>

#include "ki/shader.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"
#include "shaders/cobalt/reflectance/anisotropic_common.h"

namespace {

using namespace kv_co_aniso;

constexpr KtNat32 kDimension = kLocal | KI_PARAM_TYPE_DIMENSION;

constexpr auto kParams = [] {
  std::array<ParamSpec, 21> p{};
  std::copy(std::begin(kLead), std::end(kLead), p.begin());
  const ParamSpec rest[] = {
      Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
      FloatParam(kDimension, "width", 1, KI_VERSION_KERO56, 66, Limits(0, kUnbounded, true, false)),
      FloatParam(kDimension, "height", 1, KI_VERSION_KERO56, 67, Limits(0, kUnbounded, true, false)),
      FloatParam(kLocal, "overlap area", 0, KI_VERSION_KERO76, 68, Limits(0, 1)),
      FloatParam(kLocal, "scratches", 0.3, KI_VERSION_KERO76, 69, Limits(0, 1)),
      FloatParam(kLocal, "scratches thickness", 0.01, KI_VERSION_KERO76, 70, Limits(1e-6, kUnbounded, true, false),
                 Limits(1e-6, 0.05)),
      FloatParam(kLocal, "scratches variation", 0.15, KI_VERSION_KERO76, 71, Limits(0, 1)),
      FloatParam(kLocal, "scratches variation scale", 0.1, KI_VERSION_KERO76, 72, Limits(1e-6, kUnbounded, true, false),
                 Limits(0.05, kUnbounded, true, false)),
      ReflectanceKd(),
      ReflectanceKt(),
      FloatParam(kLocal, "ambient factor", 1, KI_VERSION_KERO56, 73, Limits(0, 1)),
      FloatParam(kLocal, "diffuse factor", 0.5, KI_VERSION_KERO56, 74, Limits(0, 1)),
      FloatParam(kLocal, "specular factor", 0.5, KI_VERSION_KERO56, 75, Limits(0, 1)),
      FloatParam(kLocal, "roughness", 0.1, KI_VERSION_KERO56, 76, Limits(0, 100)),
  };
  std::copy(std::begin(rest), std::end(rest), p.begin() + std::size(kLead));
  return p;
}();
constexpr ParamIndices kArg{kParams};

enum class Slot {
  exponent, integer_exponent, specular_colour, inverse_cell_s, inverse_cell_t, coefficients, radius_squared,
  ring_frequency, along_frequency, count
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_INT32), Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_GENERIC_PTR),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// 1 / q, or 1e6 when q's magnitude is below 1e-6.
KtFloat inverse_cell(KtFloat q) noexcept { return std::fabs(q) < 1e-6f ? 1e6f : 1.0f / q; }

KtStatus circular_uniforms(KtShaderData &d) noexcept {
  ArgCell(d, kArg(kReflectanceKd)).value.f32 = ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID));
  ExponentUniforms({UniformCell(d, Slot::exponent), UniformCell(d, Slot::integer_exponent),
                    UniformCell(d, Slot::specular_colour), UniformCell(d, Slot::coefficients)},
                   ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID)), ArgTriple(d, kArg("specular colour")),
                   ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)));
  const KtFloat c = 1.5f * ArgFloat(d, kArg("overlap area")) + 1, scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  const KtFloat w = ArgFloat(d, kArg("width")), h = ArgFloat(d, kArg("height")), least = std::min(w, h);
  SetFloat(UniformCell(d, Slot::inverse_cell_s), inverse_cell(scale * w / c));
  SetFloat(UniformCell(d, Slot::inverse_cell_t), inverse_cell(scale * h / c));
  SetFloat(UniformCell(d, Slot::radius_squared), (c / 2) * (c / 2));
  SetFloat(UniformCell(d, Slot::ring_frequency), least * Reciprocal(ArgFloat(d, kArg("scratches thickness"))));
  SetFloat(UniformCell(d, Slot::along_frequency), least * Reciprocal(ArgFloat(d, kArg("scratches variation scale"))));
  return KI_STATUS_OK;
}

KtStatus circular_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  // The disc that holds the point, and where in it the point lies.
  const double x = g.s * UniformFloat(d, Slot::inverse_cell_s), y = g.t * UniformFloat(d, Slot::inverse_cell_t);
  const double fx = std::floor(x), fy = std::floor(y), r2max = UniformFloat(d, Slot::radius_squared);
  double hx = x - fx - 0.5, hy = y - fy - 0.5, r = 0, w = 0;
  static constexpr int kOrder[4][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
  for (const auto &o : kOrder) {
    const double ox = x - (fx + 0.5 + o[0]), oy = y - (fy + 0.5 + o[1]);
    if (ox * ox + oy * oy < r2max) {
      hx = ox, hy = oy;
      r = std::sqrt(ox * ox + oy * oy);
      w = std::acos(std::clamp(r > 1e-6 ? hy / r : hy, -1.0, 1.0)) / 3.14159265358979323846;
      break;
    }
  }
  // The radial direction on the surface.
  static constexpr KtFloat kNone[3] = {0, 0, 0};
  const KtFloat *Ps = g.dPds ? g.dPds : kNone, *Pt = g.dPdt ? g.dPdt : kNone;
  double D[3];
  for (int i = 0; i < 3; ++i) D[i] = hx * g.ds * Ps[i] + hy * g.dt * Pt[i];
  double len = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  if (len < 1e-6) {
    for (int i = 0; i < 3; ++i) D[i] = Ps[i] + Pt[i];
    len = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  }
  KtFloat direction[3] = {};
  if (len > 0)
    for (int i = 0; i < 3; ++i) direction[i] = static_cast<KtFloat>(D[i] / len);
  g.specular_power = static_cast<KtFloat>(d.uniforms[DataIndex(Slot::integer_exponent)].value.i32);
  KtFloat Am[3] = {}, Dt[3] = {}, St[3] = {};
  KiAmbientTerm(Am);
  Evaluate({UniformPointer<KtAnisotropicCoefficients>(d, Slot::coefficients), UniformFloat(d, Slot::exponent),
            ArgFloat(d, kArg("cylinder distance")), ArgFloat(d, kArg("floor height"))},
           direction, Dt, St);
  const KtFloat a = KiNoise1(r * UniformFloat(d, Slot::ring_frequency));
  const double b = std::fmod(w + a, 1.0);  // keeps the sign of w + a
  const KtFloat v = KiNoise1(UniformFloat(d, Slot::along_frequency) * b);
  const KtFloat m = ArgFloat(d, kArg("scratches")) * (a - 0.5f) + 1 + ArgFloat(d, kArg("scratches variation")) * (v - 0.5f);
  Mix(g, ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), Am, ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)), Dt, St, m,
      UniformTriple(d, Slot::specular_colour));
  return KI_STATUS_OK;
}

constexpr HistoryRows kStandardRows = StandardHistoryRows(kParams);
constexpr HistorySpec kHistories[] = {{kStandardRows[0]}, {kStandardRows[1]}, {kStandardRows[2]},
                                      {kStandardRows[3]}};

constexpr const char *kGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "ds", "dt", "specular_power"};

constexpr ShaderSpec kCircular =
    ShaderRow("wrapped circular anisotropic", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56,
              {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
              Shading<circular_shade, circular_uniforms, LoadCoefficients<Slot::coefficients>,
                      UnloadCoefficients<Slot::coefficients>>());

}  // namespace

KV_SHADER_ENTRIES(wrapped_circular_anisotropic_reflectance, kCircular)
KtStatus kvs_wrapped_circular_anisotropi() noexcept {
  return RegisterShader(KV_SHADER(wrapped_circular_anisotropic_reflectance));
}
