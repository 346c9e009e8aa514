/*
** The "wrapped anisotropic" reflectance: brushed metal. Straight parallel
** scratches run along t, each a band of constant width in s, lit by the
** anisotropic terms with the cylinders across "dPds". A noise value across
** the scratches and one along each scratch (offset by a random number per
** scratch) modulate the terms. The full entry averages both noises over
** the pixel's footprint with a summed noise table, fading the variation
** out as the scratches shrink below a pixel.
**
** The perspective footprint takes the view angle as the view keeps it, in
** radians (in degrees it would be 57 times too large, and the scratches
** would average out far too near). The random table is fixed by its seed and made
** without the shared generator, which is left where drawing it there would
** leave it. Without a random table every scratch takes offset 0.
**
** Registration: main thread, start-up. Load, unload and uniforms run on the
** thread that changes or prepares the instance; shading on any render
** thread (it only reads the instance and its tables).
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_utilities.h"
#include "ki/shader_kit_tables.h"
#include "ki/status.h"
#include "ki/view.h"
#include "shaders/cobalt/reflectance/anisotropic_common.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

using namespace kv_co_aniso;

constexpr auto kParams = [] {
  std::array<ParamSpec, 17> p{};
  std::copy(std::begin(kLead), std::end(kLead), p.begin());
  const ParamSpec rest[] = {
      FloatParam(kLocal, "scratches", 0.3, KI_VERSION_KERO76, 65, Limits(0, 1)),
      FloatParam(kLocal, "scratches thickness", 0.006, KI_VERSION_KERO76, 66, Limits(1e-6, kUnbounded, true, false),
                 Limits(1e-6, 0.05)),
      FloatParam(kLocal, "scratches variation", 0.15, KI_VERSION_KERO76, 67, Limits(0, 1)),
      FloatParam(kLocal | KI_PARAM_TYPE_SCALE, "scratches variation scale", 0.2, KI_VERSION_KERO76, 68,
                 Limits(1e-6, kUnbounded, true, false), Limits(0.05, kUnbounded, true, false)),
      ReflectanceKd(),
      ReflectanceKt(),
      FloatParam(kLocal, "ambient factor", 1, KI_VERSION_KERO56, 69, Limits(0, 1)),
      FloatParam(kLocal, "diffuse factor", 0.5, KI_VERSION_KERO56, 70, Limits(0, 1)),
      FloatParam(kLocal, "specular factor", 0.5, KI_VERSION_KERO56, 71, Limits(0, 1)),
      FloatParam(kLocal, "roughness", 0.1, KI_VERSION_KERO56, 72, Limits(0, 100)),
  };
  std::copy(std::begin(rest), std::end(rest), p.begin() + std::size(kLead));
  return p;
}();
constexpr ParamIndices kArg{kParams};

enum class Slot {
  exponent, integer_exponent, specular_colour, inverse_thickness, inverse_variation_scale, coefficients,
  sum_table, half_thickness, randoms, footprint, orthographic, footprint_from_view, count
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_INT32),       Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),       Internal(KI_TYPE_GENERIC_PTR),
    Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_GENERIC_PTR),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_ENUM),        Internal(KI_TYPE_BOOLEAN),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr int kRandoms = 128;
constexpr KtInt32 kSeed = 1234;
constexpr auto kRandomTable = Drand48Table<kRandoms>(kSeed);
constexpr int kSums = 512;

// The summed noise: entry i holds the sum of the noise at 256 j / 511, j <= i.
struct SumTable {
  KtFloat *entries;
  KtInt32 count, last;
};

// Slots 9-11: the size of a pixel at unit distance (or across an orthographic
// view); the view angle (quantity 24) is in radians.
void footprint_uniforms(KtShaderData &d) noexcept {
  KtData &factor = UniformCell(d, Slot::footprint), &ortho = UniformCell(d, Slot::orthographic),
         &known = UniformCell(d, Slot::footprint_from_view);
  ortho.type = KI_TYPE_ENUM, known.type = KI_TYPE_BOOLEAN;
  SetFloat(factor, 1.0f);
  ortho.value.n32 = 0, known.value.boolean = 0;
  ViewFrame v;
  if (!CurrentViewFrame(&v)) return;
  known.value.boolean = 1;
  if (v.projection == KI_VIEW_PROJECTION_PERSPECTIVE)
    SetFloat(factor, static_cast<KtFloat>(2 * 0.9 * std::tan(v.angle / std::max({v.width, v.height, 1u}))));
  else if (v.projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC)
    SetFloat(factor, static_cast<KtFloat>(v.angle / std::max(std::min(v.width, v.height), 1u)));
  ortho.value.n32 = v.projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC ? 1 : 0;
}

KtStatus wrapped_uniforms(KtShaderData &d) noexcept {
  ArgCell(d, kArg(kReflectanceKd)).value.f32 = ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID));
  ExponentUniforms({UniformCell(d, Slot::exponent), UniformCell(d, Slot::integer_exponent),
                    UniformCell(d, Slot::specular_colour), UniformCell(d, Slot::coefficients)},
                   ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID)), ArgTriple(d, kArg("specular colour")),
                   ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)));
  const KtFloat thickness = ArgFloat(d, kArg("scratches thickness"));
  SetFloat(UniformCell(d, Slot::inverse_thickness), Reciprocal(thickness));
  SetFloat(UniformCell(d, Slot::inverse_variation_scale), Reciprocal(ArgFloat(d, kArg("scratches variation scale"))));
  SetFloat(UniformCell(d, Slot::half_thickness), 0.5f * thickness);
  footprint_uniforms(d);
  // Made between renders: made again, with the render's view, before the
  // next render.
  if (kv_co_between_renders()) KvShaderDataMarkInvalid(&d);
  return KI_STATUS_OK;
}

KtStatus wrapped_load(KtShaderData &d) noexcept {
  UniformCell(d, Slot::coefficients).value.ptr = nullptr;
  KtData &sums = UniformCell(d, Slot::sum_table), &randoms = UniformCell(d, Slot::randoms);
  sums.type = randoms.type = KI_TYPE_GENERIC_PTR;
  sums.value.ptr = nullptr;
  auto *table = static_cast<SumTable *>(KiAllocate(sizeof(SumTable)));
  auto *entries = static_cast<KtFloat *>(KiAllocate(kSums * sizeof(KtFloat)));
  if (table && entries) {
    entries[0] = KiNoise1(0.0);
    for (int i = 1; i < kSums; ++i) entries[i] = entries[i - 1] + KiNoise1(256.0 * i / (kSums - 1));
    *table = {entries, kSums, kSums - 1};
    sums.value.ptr = table;
  } else {
    KiDeallocate(table);
    KiDeallocate(entries);
  }
  auto *r = static_cast<KtFloat *>(KiAllocate(kRandoms * sizeof(KtFloat)));
  if (r) std::copy(kRandomTable.begin(), kRandomTable.end(), r);
  randoms.value.ptr = r;
  KvRandomInitialiseAndSkip(kSeed, kRandoms);  // where drawing the table from the shared generator leaves it
  return KI_STATUS_OK;
}

KtStatus wrapped_unload(KtShaderData &d) noexcept {
  ReleaseCoefficients(UniformCell(d, Slot::coefficients));
  KtData &sums = UniformCell(d, Slot::sum_table);
  if (auto *t = static_cast<SumTable *>(sums.value.ptr)) KiDeallocate(t->entries);
  KiDeallocate(sums.value.ptr);
  sums.value.ptr = nullptr;
  KtData &randoms = UniformCell(d, Slot::randoms);
  KiDeallocate(randoms.value.ptr);
  randoms.value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Where a point lies among the scratches.
struct Scratch {
  KtFloat fade;   // 1 in the middle of a scratch, 0 at its edges
  KtFloat along;  // the position along it, offset by its random number
};
Scratch scratch(const KtShaderData &d, const KtShaderGlobals &g) noexcept {
  const double T = std::max(ArgFloat(d, kArg("scratches thickness")), 1e-6f);
  const double q = std::floor(g.s / T);
  const int k = q < 0 || !std::isfinite(q) ? 0 : static_cast<int>(std::fmod(q, kRandoms));
  const KtFloat *randoms = UniformPointer<const KtFloat>(d, Slot::randoms);
  const KtFloat R = randoms ? randoms[k] : 0.0f;
  double u = std::fmod(static_cast<double>(g.s), T);
  if (u < 0) u += T;
  const KtFloat fade = 1.0f - KiSmoothStep(0, 0.5, std::fabs(u / T - 0.5));
  return {fade, (10 * R + g.t) * UniformFloat(d, Slot::inverse_variation_scale)};
}

KtFloat co_sample_sat(const SumTable &table, KtFloat x, KtFloat width) noexcept {
  const KtFloat *S = table.entries;
  const double last = table.last;
  double c = std::fmod(static_cast<double>(x), 256.0);
  if (c < 0) c += 256;
  double lo = (c - width / 2.0) / 256, hi = c + width / 2.0 >= 256 ? 1.0 : (c + width / 2.0) / 256;
  if (lo <= 0) lo = 0;
  lo *= last, hi *= last;
  if (!(hi - lo > 1e-6)) return 0.0f;
  const auto at = [&](double v) {
    const int i = std::clamp(static_cast<int>(std::floor(v)), 0, table.last);
    const int i1 = std::min(i + 1, table.last);
    const double f = v - i;
    return S[i1] * f + S[i] * (1 - f);
  };
  return static_cast<KtFloat>((at(hi) - at(lo)) / (hi - lo));
}

// The scratch sample: the terms across dPds, modulated by G and V, mixed into Co.
KtStatus co_calculate_sample(ShadeContext &c, KtFloat G, KtFloat V) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  g.specular_power = static_cast<KtFloat>(d.uniforms[DataIndex(Slot::integer_exponent)].value.i32);
  KtFloat Am[3] = {}, D[3] = {}, S[3] = {};
  KiAmbientTerm(Am);
  static constexpr KtFloat kNone[3] = {0, 0, 0};
  const Terms t{UniformPointer<KtAnisotropicCoefficients>(d, Slot::coefficients), UniformFloat(d, Slot::exponent),
                ArgFloat(d, kArg("cylinder distance")), ArgFloat(d, kArg("floor height"))};
  Evaluate(t, g.dPds ? g.dPds : kNone, D, S);
  const KtFloat m = (G - 0.5f) * ArgFloat(d, kArg("scratches")) + 1 + ArgFloat(d, kArg("scratches variation")) * (V - 0.5f);
  Mix(g, ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), Am, ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)), D, S, m,
      UniformTriple(d, Slot::specular_colour));
  return KI_STATUS_OK;
}

KtStatus wrapped_preview(ShadeContext &c) noexcept {
  const auto &g = *static_cast<const KtShaderGlobals *>(c.globals);
  const Scratch k = scratch(c.data, g);
  const KtFloat G = KiNoise1(g.s * UniformFloat(c.data, Slot::inverse_thickness));
  return co_calculate_sample(c, G, (KiNoise1(k.along) - 0.5f) * k.fade + 0.5f);
}

KtStatus wrapped_full(ShadeContext &c) noexcept {
  const auto &g = *static_cast<const KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const Scratch k = scratch(d, g);
  // Grazing elongation of the footprint along the surface.
  double e = 1;
  const double IN = g.unitI[0] * g.Ng[0] + g.unitI[1] * g.Ng[1] + g.unitI[2] * g.Ng[2];
  double R[3] = {g.unitI[0] - IN * g.Ng[0], g.unitI[1] - IN * g.Ng[1], g.unitI[2] - IN * g.Ng[2]};
  if (std::fabs(R[0]) >= 1e-6 || std::fabs(R[1]) >= 1e-6 || std::fabs(R[2]) >= 1e-6) {
    const double len = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
    const KtFloat *T = g.dPdt;
    const double RT = T ? (R[0] * T[0] + R[1] * T[1] + R[2] * T[2]) / len : 0;
    const double q = 1 - (1 - std::fabs(IN)) * (1 - std::fabs(RT));
    e = q < 1e-6 ? 1e6 : 1 / q;
  }
  if (UniformBool(d, Slot::footprint_from_view)) {
    const double f = UniformFloat(d, Slot::footprint);
    e = d.uniforms[DataIndex(Slot::orthographic)].value.n32 == 0 ? f * g.modI * e : e * f;
  }
  const double half = UniformFloat(d, Slot::half_thickness);
  double E;
  if (g.ds >= 1e-6f) {
    e /= g.ds;
    E = half / (e < 1e-6 ? 1e-6 : e);
  } else {
    e = 1000;
    E = half / 1000;
  }
  const KtFloat U3 = UniformFloat(d, Slot::inverse_thickness);
  const KtFloat x = g.s * U3;
  const auto a = static_cast<KtFloat>(U3 * e * ((1 - E) * 0.25 + 1));
  const auto *table = UniformPointer<const SumTable>(d, Slot::sum_table);
  KtFloat G, V;
  if (E < 0.1) {
    G = V = 0.5f;
  } else if (table && E < 0.2) {
    G = co_sample_sat(*table, x, a);
    V = static_cast<KtFloat>((co_sample_sat(*table, k.along, a) - 0.5) * ((E - 0.1) / 0.1) * k.fade + 0.5);
  } else if (table && E < 0.999) {
    const auto E2 = static_cast<KtFloat>(E * E);
    G = E2 * KiNoise1(x) + (1 - E2) * co_sample_sat(*table, x, a);
    V = (co_sample_sat(*table, k.along, a) - 0.5f) * k.fade + 0.5f;
  } else {  // scratches wider than the footprint, or no table: point samples
    G = KiNoise1(x);
    V = (KiNoise1(k.along) - 0.5f) * k.fade + 0.5f;
  }
  return co_calculate_sample(c, G, V);
}

constexpr HistoryRows kStandardRows = StandardHistoryRows(kParams);
constexpr HistorySpec kHistories[] = {{kStandardRows[0]}, {kStandardRows[1]}, {kStandardRows[2]},
                                      {kStandardRows[3]}};

constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "s", "t", "dPds", "dPdt", "unitI", "modI", "ds", "specular_power"};

constexpr ShaderSpec kWrapped =
    ShaderRow("wrapped anisotropic", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 1, 0, 0, 0, 0},
              kParams, kHistories, kUniforms, kGlobals,
              PreviewAndFull<wrapped_preview, wrapped_full, wrapped_uniforms, wrapped_load, wrapped_unload>());

}  // namespace

KV_SHADER_ENTRIES(wrapped_anisotropic_reflectance, kWrapped)
KtStatus kvs_wrapped_anisotropic_reflect() noexcept {
  return RegisterShader(KV_SHADER(wrapped_anisotropic_reflectance));
}
