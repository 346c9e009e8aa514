/*
** "phong" and "plastic" reflectances: a diffuse surface with a coloured
** highlight. Phong's highlight follows the reflected view direction with an
** explicit exponent (at least 1 on the CPU; the GPU takes "exponent" as it
** is); plastic's is the half-vector lobe with its exponent from
** "roughness", and plastic draws scattering events by the thresholds of its
** block: absorbed below a/t, diffuse below (a+d)/t, specular above.
**
** Registration: main thread, start-up. Load, uniforms and prescatter run
** on the thread that changes or prepares the instance; shading and scatter
** on any render thread (they only read the instance).
*/
#include <iterator>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_utilities.h"
#include "ki_quartz_gpu_texts.h"
#include "shaders/quartz/reflectance/reflectance_frame.h"
#include "shaders/quartz/reflectance/reflectance_rules.h"

namespace {

using namespace qz_reflectance;

// The range of "exponent" starts at 0 and has no upper bound, so values below 1 do reach
// phong_derive, which handles them. The 0 to 100 limits are just a hint: an exponent of 500 is
// still within the range.
constexpr ParamSpec kPhongParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.75), KI_VERSION_KERO60),
    Standard(KI_PARAM_SPECULAR_FACTOR_ID, KI_VERSION_KERO60),
    Local(KI_PARAM_TYPE_LOCAL, "exponent", Float(10), KI_VERSION_KERO56, 61)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, 100)),
    SpecularColour(KI_VERSION_KERO56),
    ReflectanceKd(),
    ReflectanceKt(),
    OlderFactor("ambient factor", 1, 63),
    OlderFactor("diffuse factor", 0.75, 64),
    OlderFactor("specular factor", 0.5, 65),
};
constexpr ParamIndices kPhongArg{kPhongParams};

// The rows down to the reflectance coefficients stand in the same places as in kPhongParams, with
// roughness where phong has its exponent. "scatter data" comes after them, so it shifts none of
// the cells the shared code uses. A new row must not be put in front of them in one list alone.
constexpr ParamSpec kPlasticParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.75), KI_VERSION_KERO60),
    Standard(KI_PARAM_SPECULAR_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_ROUGHNESS_ID, KI_VERSION_KERO60),
    SpecularColour(KI_VERSION_KERO56),
    ReflectanceKd(),
    ReflectanceKt(),
    ScatterData(),
    OlderFactor("ambient factor", 1, 63),
    OlderFactor("diffuse factor", 0.75, 64),
    OlderFactor("specular factor", 0.5, 65),
    OlderFactor("roughness", 0.1, 66),
};
constexpr ParamIndices kPlasticArg{kPlasticParams};

// The seven uniform slots both keep.
enum class Slot { exponent, integer_exponent, highlight, specular_colour, params, spec_exp, gpu_specular_colour, count };

// The three factors in cell order; the same positions in both lists.
static_assert(kPhongArg(KI_PARAM_AMBIENT_FACTOR_ID) == kPlasticArg(KI_PARAM_AMBIENT_FACTOR_ID) &&
              kPhongArg(KI_PARAM_DIFFUSE_FACTOR_ID) == kPlasticArg(KI_PARAM_DIFFUSE_FACTOR_ID) &&
              kPhongArg(KI_PARAM_SPECULAR_FACTOR_ID) == kPlasticArg(KI_PARAM_SPECULAR_FACTOR_ID) &&
              kPhongArg("specular colour") == kPlasticArg("specular colour") &&
              kPhongArg(kReflectanceKd) == kPlasticArg(kReflectanceKd));
// Taken from plastic's list but used for phong instances as well, which holds because of the
// assertion above.
constexpr KtNat32 kAmbient = kPlasticArg(KI_PARAM_AMBIENT_FACTOR_ID), kDiffuse = kPlasticArg(KI_PARAM_DIFFUSE_FACTOR_ID),
                  kSpecular = kPlasticArg(KI_PARAM_SPECULAR_FACTOR_ID);

// What phong and plastic derive alike, from their exponents.
void derive_highlight(KtShaderData &d, QuartzExponent x, KtFloat spec_exp) noexcept {
  // The cell number comes from plastic's list and is also right for phong. Both publish their
  // diffuse factor unchanged.
  SetFloat(ArgCell(d, kPlasticArg(kReflectanceKd)), ArgFloat(d, kDiffuse));
  SetFloat(UniformCell(d, Slot::exponent), x.e);
  SetInt(UniformCell(d, Slot::integer_exponent), x.n);
  KtFloat colour[3];
  GammaColour(ArgCell(d, kPlasticArg("specular colour")), colour);
  // The unscaled colour is stored twice, in an internal slot and in the GPU's. Both stores must
  // come before the loop below, which multiplies the same array in place.
  SetColour(UniformCell(d, Slot::specular_colour), colour);
  SetColour(UniformCell(d, Slot::gpu_specular_colour), colour);
  const KtFloat s = ArgFloat(d, kSpecular);
  // The CPU gets a highlight with the specular factor already in it: a component of 0.8 with
  // factor 0.5 is stored as 0.4. The GPU gets the plain colour and, in "Params", the factor as a
  // separate number.
  for (KtFloat &c : colour) c *= s;
  SetColour(UniformCell(d, Slot::highlight), colour);
  SetFactors(UniformCell(d, Slot::params), ArgFloat(d, kAmbient), ArgFloat(d, kDiffuse), s);
  // Passed separately from x because phong's value can differ from the CPU exponent.
  SetFloat(UniformCell(d, Slot::spec_exp), spec_exp);
}

// ---- phong ----

void phong_derive(KtShaderData &d) noexcept {
  const KtFloat given = ArgFloat(d, kPhongArg("exponent"));
  // An exponent of 10 is kept, with its integer form beside it. One of 0.4 becomes 1 for both CPU
  // slots, while derive_highlight still receives 0.4 for spec_exp. The comparison is false for
  // exactly 1 and for a NaN too, so these also end as 1 and 1.
  const QuartzExponent x = given > 1.0f ? QuartzExponent{given, kv_qz_integer_exponent(given)} : QuartzExponent{1, 1};
  derive_highlight(d, x, given);
}

// Phong has no scatter entries, so it names no block and no fill function.
constexpr Member kPhongMember{.loaded_flags = KI_QUARTZ_LOADED_HIGHLIGHT, .derive = phong_derive};

KtStatus phong_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat A[3] = {}, D[3] = {}, P[3] = {};
  KiAmbientTerm(A);
  KiDiffuseTerm(D);
  // Set before KiPhongTerm, so that code reading phong_power during the call sees this instance's
  // exponent.
  g.phong_power = static_cast<KtFloat>(c.data.uniforms[DataIndex(Slot::integer_exponent)].value.i32);
  KiPhongTerm(P, static_cast<KtDouble>(UniformFloat(c.data, Slot::exponent)));
  LightColour(g, ArgFloat(c.data, kAmbient), A, ArgFloat(c.data, kDiffuse), D);
  const KtFloat *h = UniformTriple(c.data, Slot::highlight);
  // The highlight is added after LightColour has dealt with the surface colour, so it keeps its
  // own colour. The slot already includes the specular factor, which must not be applied again: a
  // term of 0.5 and a slot value of 0.4 add 0.2.
  for (int i = 0; i < 3; ++i) g.Co[i] += P[i] * h[i];
  return KI_STATUS_OK;
}

// ---- plastic ----

void plastic_fill(const KtShaderData &d, KtFloat *block) noexcept {
  // The block holds running sums, not separate shares, so that one draw can be tested against both
  // in turn. With ambient 1, diffuse 0.75 and specular 0.5, t is 2.25 and the block is about 0.444
  // and 0.778, which leaves 0.222 for specular.
  const KtFloat a = ArgFloat(d, kAmbient), k = ArgFloat(d, kDiffuse), t = a + k + ArgFloat(d, kSpecular);
  if (t == 0.0f) {  // nothing reflects: every reflection ends absorbed
    // 2 is above any draw between 0 and 1, so the first test in plastic_scatter succeeds and the
    // second is not reached. It also avoids dividing by zero below.
    block[0] = 2.0f;
    block[1] = 0.0f;
  } else {
    block[0] = a / t;
    block[1] = (a + k) / t;
  }
}

// Unlike phong, plastic hands the same exponent to the CPU and GPU slots, since both come from the
// roughness conversion.
void plastic_derive(KtShaderData &d) noexcept {
  const QuartzExponent x = kv_qz_roughness_exponent(ArgFloat(d, kPlasticArg(KI_PARAM_ROUGHNESS_ID)));
  derive_highlight(d, x, x.e);
  KeepSpecularBit(d, ArgFloat(d, kSpecular));
}

// The two floats are the thresholds plastic_fill writes and plastic_scatter reads by index, so the
// three must change together.
constexpr Member kPlasticMember{.loaded_flags = KI_QUARTZ_LOADED_HIGHLIGHT,
                                .block_cell = kPlasticArg("scatter data"),
                                .block_floats = 2,
                                .fill = plastic_fill,
                                .derive = plastic_derive};

KtStatus plastic_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtFloat a = ArgFloat(c.data, kAmbient), k = ArgFloat(c.data, kDiffuse), s = ArgFloat(c.data, kSpecular);
  KtFloat lit[3] = {};
  // A factor of 0 skips the work of gathering its light, and the zeros in "lit" stand for the
  // missing part. If ambient and diffuse are both 0, Co turns black below and just the highlight
  // can show.
  if (a > 0.0f) {
    KiAmbientTerm(lit);
    for (KtFloat &v : lit) v *= a;
  }
  if (k > 0.0f) {
    KtFloat D[3] = {};
    KiDiffuseTerm(D);
    for (int i = 0; i < 3; ++i) lit[i] += k * D[i];
  }
  // The surface colour is used up here, so this has to come before the highlight is added. In the
  // other order the highlight would be tinted by the surface.
  for (int i = 0; i < 3; ++i) g.Co[i] = lit[i] * g.Co[i];
  // Outside the test below on purpose of order: the global is set even when the specular factor is
  // 0, and before KiSpecularTerm can run.
  g.specular_power = static_cast<KtFloat>(c.data.uniforms[DataIndex(Slot::integer_exponent)].value.i32);
  if (s > 0.0f) {
    KtFloat S[3] = {};
    KiSpecularTerm(S, static_cast<KtDouble>(UniformFloat(c.data, Slot::exponent)));
    const KtFloat *h = UniformTriple(c.data, Slot::highlight);
    for (int i = 0; i < 3; ++i) g.Co[i] += h[i] * S[i];
  }
  return KI_STATUS_OK;
}

}  // namespace

// The request in "flags" is replaced by the chosen event, and "outgoing" is written for the two
// bounces alone. Null data or flags change nothing and return OK, but "globals" must be valid once
// reflection is asked for, as the normal is read from it.
static KtStatus plastic_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incoming, KtFloat *outgoing,
                                KtNat32 *flags, KtFloat *) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !flags) return KI_STATUS_OK;
  if (!(*flags & kAskReflection)) {
    *flags = kAbsorbed;
    return KI_STATUS_OK;
  }
  const KtFloat *N = static_cast<KtShaderGlobals *>(globals)->N;
  const KtFloat *block = Block<kPlasticMember>(*d);
  // A caller asking for a specular event skips the draw and goes straight to the bounce at the
  // end, so that path works without a block.
  if (!(*flags & kAskSpecular)) {
    if (!block) {
      *flags = kNoEvent;
      return KI_STATUS_OK;
    }
    // One draw serves both tests, because the thresholds are cumulative; a second draw would
    // change the shares. With thresholds 0.444 and 0.778, a draw of 0.3 is absorbed, 0.6 bounces
    // diffusely, and 0.9 falls through to the specular bounce.
    const KtFloat r = KiShadeRandomFloat();
    if (block[0] > r) {
      *flags = kAbsorbed;
      return KI_STATUS_OK;
    }
    if (block[1] > r) {
      *flags = kDiffuseBounce;
      KiDiffuseScatter(N, outgoing);
      return KI_STATUS_OK;
    }
  }
  *flags = kSpecularBounce;
  KiSpecularScatter(N, UniformFloat(*d, Slot::exponent), incoming, outgoing, nullptr);
  return KI_STATUS_OK;
}

// Uses the same exponent slot as plastic_scatter, so the integral and the sampled directions
// describe the same lobe. The uniforms must be up to date before either is called.
static KtStatus plastic_scatter_integral(void *, void *data, KtNat32, KtFloat *, KtFloat *result) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !result) return KI_STATUS_OK;
  return KvSpecularScatterIntegral(nullptr, nullptr, nullptr, UniformFloat(*d, Slot::exponent), result);
}

namespace {

constexpr KtNat32 kPhongAmbient[] = {kPhongArg(KI_PARAM_AMBIENT_FACTOR_ID), kPhongArg("ambient factor")};
constexpr KtNat32 kPhongDiffuse[] = {kPhongArg(KI_PARAM_DIFFUSE_FACTOR_ID), kPhongArg("diffuse factor")};
constexpr KtNat32 kPhongSpecular[] = {kPhongArg(KI_PARAM_SPECULAR_FACTOR_ID), kPhongArg("specular factor")};
// The exponent has no row, as it has a single definition in kPhongParams.
constexpr HistorySpec kPhongHistories[] = {{kPhongAmbient}, {kPhongDiffuse}, {kPhongSpecular}};

constexpr KtNat32 kPlasticAmbient[] = {kPlasticArg(KI_PARAM_AMBIENT_FACTOR_ID), kPlasticArg("ambient factor")};
constexpr KtNat32 kPlasticDiffuse[] = {kPlasticArg(KI_PARAM_DIFFUSE_FACTOR_ID), kPlasticArg("diffuse factor")};
constexpr KtNat32 kPlasticSpecular[] = {kPlasticArg(KI_PARAM_SPECULAR_FACTOR_ID), kPlasticArg("specular factor")};
constexpr KtNat32 kPlasticRoughness[] = {kPlasticArg(KI_PARAM_ROUGHNESS_ID), kPlasticArg("roughness")};
constexpr HistorySpec kPlasticHistories[] = {
    {kPlasticAmbient}, {kPlasticDiffuse}, {kPlasticSpecular}, {kPlasticRoughness}};

// Phong and plastic share this table, so its order must follow Slot and a change to it affects
// both shaders.
constexpr UniformSpec kHighlightUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_INT32),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
    SpecExp(),
    {kGpuUniform, KI_TYPE_COLOUR, "SpecularColour", {}},
};
static_assert(ArgCount<Slot>() == std::size(kHighlightUniforms));

// phong_shade writes phong_power, while plastic_shade writes specular_power, so the lists differ
// there.
constexpr const char *kPhongGlobals[] = {"Co", "phong_power"};
constexpr const char *kPlasticGlobals[] = {"Co", "Ng", "N", "specular_power"};

// With no block to free, unload has nothing to do, and there are no scatter entries to bind.
constexpr ShaderSpec kPhong =
    ShaderRow("phong", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kPhongParams,
              kPhongHistories, kHighlightUniforms, kPhongGlobals,
              {.shade = ShadeEntry<phong_shade>,
               .uniforms = DataEntry<Uniforms<kPhongMember>>,
               .load = DataEntry<Load<kPhongMember>>,
               .unload = NothingToDo},
              {GpuKind::kShader, cgki_shader_function_highlight, openglki_shader_function_highlight});

// Takes the same GPU functions as phong, which works from the same uniform names; the two differ
// in the values their derive steps store.
constexpr ShaderSpec kPlastic =
    ShaderRow("plastic", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
              kPlasticParams, kPlasticHistories, kHighlightUniforms, kPlasticGlobals,
              {.shade = ShadeEntry<plastic_shade>,
               .uniforms = DataEntry<Uniforms<kPlasticMember>>,
               .prescatter = DataEntry<Prescatter<kPlasticMember>>,
               .scatter_integral = plastic_scatter_integral,
               .scatter = plastic_scatter,
               .postscatter = DataEntry<Release<kPlasticMember>>,
               .load = DataEntry<Load<kPlasticMember>>,
               .unload = DataEntry<Release<kPlasticMember>>},
              {GpuKind::kShader, cgki_shader_function_highlight, openglki_shader_function_highlight});

}  // namespace

KV_SHADER_ENTRIES(phong, kPhong)
KtStatus kvs_phong_reflectance() noexcept { return RegisterShader(KV_SHADER(phong)); }
KV_SHADER_ENTRIES(plastic, kPlastic)
KtStatus kvs_plastic_reflectance() noexcept { return RegisterShader(KV_SHADER(plastic)); }
