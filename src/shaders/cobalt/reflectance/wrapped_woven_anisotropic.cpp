/*
** The "wrapped woven anisotropic" reflectance: cloth of two thread
** families, one along t (cylinders across "dPds") and one along s (across
** "dPdt"), each lit by the anisotropic terms with a pair of noise values of
** its own, mixed by "bias". A family whose weight is 0 is not evaluated.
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

// The array size is fixed by hand: the entries of kLead plus the twelve in rest. Because the
// lambda runs at compile time, too small a size fails the build, but too large a size compiles and
// leaves default-made entries at the end, so change the 19 with the list.
constexpr auto kParams = [] {
  std::array<ParamSpec, 19> p{};
  std::copy(std::begin(kLead), std::end(kLead), p.begin());
  const ParamSpec rest[] = {
      FloatParam(kLocal, "bias", 0.5, KI_VERSION_KERO76, 65, Limits(0, 1)),
      FloatParam(kLocal, "threads", 0.3, KI_VERSION_KERO76, 66, Limits(0, 1)),
      FloatParam(kLocal, "threads thickness", 0.006, KI_VERSION_KERO76, 67, Limits(1e-6, kUnbounded, true, false),
                 Limits(1e-6, 0.05)),
      FloatParam(kLocal, "threads variation", 0.15, KI_VERSION_KERO76, 68, Limits(0, 1)),
      FloatParam(kLocal | KI_PARAM_TYPE_SCALE, "threads variation scale", 0.2, KI_VERSION_KERO76, 69,
                 Limits(1e-6, kUnbounded, true, false), Limits(0.05, kUnbounded, true, false)),
      ReflectanceKd(),
      ReflectanceKt(),
      FloatParam(kLocal, "ambient factor", 1, KI_VERSION_KERO56, 70, Limits(0, 1)),
      FloatParam(kLocal, "diffuse factor", 0.5, KI_VERSION_KERO56, 71, Limits(0, 1)),
      FloatParam(kLocal, "specular factor", 0.5, KI_VERSION_KERO56, 72, Limits(0, 1)),
      FloatParam(kLocal, "roughness", 0.1, KI_VERSION_KERO56, 73, Limits(0, 100)),
      FloatParam(kLocal, "bias", 0.5, KI_VERSION_KERO56, 74, Limits(0, 6)),  // the older range reached 6
  };
  std::copy(std::begin(rest), std::end(rest), p.begin() + std::size(kLead));
  return p;
}();
constexpr ParamIndices kArg{kParams};

// The enumerators index kUniforms by position, so both lists must keep the same order. The
// assertion below compares only their lengths and would not notice two swapped types, such as the
// INT32 that woven_shade reads back through value.i32.
enum class Slot { exponent, integer_exponent, specular_colour, inverse_thickness, inverse_variation_scale, coefficients, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_INT32), Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_GENERIC_PTR),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

KtStatus woven_uniforms(KtShaderData &d) noexcept {
  // The diffuse factor replaces whatever the Kd argument held, each time the uniforms are made.
  ArgCell(d, kArg(kReflectanceKd)).value.f32 = ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID));
  ExponentUniforms({UniformCell(d, Slot::exponent), UniformCell(d, Slot::integer_exponent),
                    UniformCell(d, Slot::specular_colour), UniformCell(d, Slot::coefficients)},
                   ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID)), ArgTriple(d, kArg("specular colour")),
                   ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)));
  // Both divisions are done once here so that shading only multiplies. With the default thickness
  // 0.006, s = 0.03 falls at noise coordinate 0.03 / 0.006 = 5.
  SetFloat(UniformCell(d, Slot::inverse_thickness), Reciprocal(ArgFloat(d, kArg("threads thickness"))));
  SetFloat(UniformCell(d, Slot::inverse_variation_scale), Reciprocal(ArgFloat(d, kArg("threads variation scale"))));
  return KI_STATUS_OK;
}

// One thread family: its terms across `direction` and its two noise values.
struct Family {
  // The zero defaults matter: woven_shade uses an untouched Family in place of one it skips, and
  // still blends it.
  KtFloat D[3] = {}, S[3] = {}, a = 0, v = 0;
};
// The caller swaps s and t to choose the family: across counts threads, along runs down one.
Family family(const KtShaderData &d, const Terms &t, const KtFloat *direction, KtFloat across, KtFloat along) noexcept {
  Family f;
  static constexpr KtFloat kNone[3] = {0, 0, 0};
  // A surface without this derivative passes null, which becomes a zero vector here.
  Evaluate(t, direction ? direction : kNone, f.D, f.S);
  f.a = KiNoise1(across * UniformFloat(d, Slot::inverse_thickness));
  // Needs f.a first: it shifts the pattern along the thread, so threads with different a values do
  // not line up. With a = 0.5, along = 0.75 and the default scale 0.2, the wrap gives 0.25 and the
  // noise is read at 5 x 0.25 = 1.25. The remainder keeps the sign of f.a + along, so negative
  // coordinates read the noise below 0.
  f.v = KiNoise1(UniformFloat(d, Slot::inverse_variation_scale) * std::fmod(f.a + along, 1.0f));
  return f;
}

KtStatus woven_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtFloat Am[3] = {};
  KiAmbientTerm(Am);
  g.specular_power = static_cast<KtFloat>(d.uniforms[DataIndex(Slot::integer_exponent)].value.i32);
  const Terms t{UniformPointer<KtAnisotropicCoefficients>(d, Slot::coefficients), UniformFloat(d, Slot::exponent),
                ArgFloat(d, kArg("cylinder distance")), ArgFloat(d, kArg("floor height"))};
  const KtFloat b = ArgFloat(d, kArg("bias"));
  // The exact comparisons are enough, since a family can be dropped only where its weight is
  // exactly 0; at any bias between, both are evaluated.
  const Family along_t = b != 1.0f ? family(d, t, g.dPds, g.s, g.t) : Family{};
  const Family along_s = b != 0.0f ? family(d, t, g.dPdt, g.t, g.s) : Family{};
  KtFloat D[3], S[3];
  for (int i = 0; i < 3; ++i) {
    // At b = 0 this leaves along_t alone, and at b = 1 along_s alone, because the skipped family
    // is all zeros.
    D[i] = along_t.D[i] + (along_s.D[i] - along_t.D[i]) * b;
    S[i] = along_t.S[i] + (along_s.S[i] - along_t.S[i]) * b;
  }
  // Each blended noise is centred on 0.5, so a value of 0.5 in both leaves m at 1. With the
  // defaults 0.3 and 0.15, blended noises of 1 and 1 give 0.15 + 1 + 0.075 = 1.225, and 0 and 0
  // give 0.775.
  const KtFloat m = ((b * along_s.a + (1 - b) * along_t.a) - 0.5f) * ArgFloat(d, kArg("threads")) + 1 +
                    ArgFloat(d, kArg("threads variation")) * ((b * along_s.v + (1 - b) * along_t.v) - 0.5f);
  Mix(g, ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), Am, ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)), D, S, m,
      UniformTriple(d, Slot::specular_colour));
  return KI_STATUS_OK;
}

constexpr HistoryRows kStandardRows = StandardHistoryRows(kParams);
// "bias" is declared twice in kParams, so the second lookup needs an occurrence number. Shading
// reads the first, with range 0 to 1; keep that one ahead of the 0 to 6 entry.
constexpr KtNat32 kBias[] = {kArg("bias"), kArg("bias", 1)};
constexpr HistorySpec kHistories[] = {{kStandardRows[0]}, {kStandardRows[1]}, {kStandardRows[2]},
                                      {kStandardRows[3]}, {kBias}};

constexpr const char *kGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "specular_power"};

// Load and unload must name the same slot that woven_uniforms hands to ExponentUniforms and
// woven_shade reads.
constexpr ShaderSpec kWoven = ShaderRow("wrapped woven anisotropic", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56,
                                        {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
                                        Shading<woven_shade, woven_uniforms, LoadCoefficients<Slot::coefficients>,
                                                UnloadCoefficients<Slot::coefficients>>());

}  // namespace

KV_SHADER_ENTRIES(wrapped_woven_anisotropic_reflectance, kWoven)
KtStatus kvs_wrapped_woven_anisotropic_r() noexcept {
  return RegisterShader(KV_SHADER(wrapped_woven_anisotropic_reflectance));
}
