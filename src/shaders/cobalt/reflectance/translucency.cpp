/*
** "translucency" and "translucent plastic": a thin surface that shows the
** diffuse light arriving at its back on the side being viewed, scaled by
** the surface colour with the ambient and diffuse light; the plastic adds
** a highlight in its own colour after the surface colour, and sampled
** light transport sees it as a glossy reflector (its normal not clamped).
**
** Registration: main thread, start-up. Uniforms outside rendering;
** shading and scatter on any render thread (they read the instance; the
** plastic writes the thread's "specular_power").
*/
#include <iterator>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_reflectance.h"
#include "shaders/cobalt/reflectance/lit_family.h"

namespace {

using namespace kv_co_lit;

// ---- translucency ----

constexpr ParamSpec kTranslucencyParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_TRANSLUCENT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 60, Float(1), KI_VERSION_KERO60),
    ReflectanceKd(KI_VERSION_KERO56),
    ReflectanceKt(KI_VERSION_KERO56),
    FloatParam(kLocal, "ambient factor", 1, KI_VERSION_KERO56, 61, Limits(0, 1)),
    FloatParam(kLocal, "translucency factor", 1, KI_VERSION_KERO56, 62, Limits(0, 1)),
    FloatParam(kLocal, "diffuse factor", 1, KI_VERSION_KERO56, 63, Limits(0, 1)),
};
// Turns a parameter's id or name into its position in kTranslucencyParams. The constexpr arrays
// below call it at compile time, so reordering the table needs no change in the code that looks
// arguments up through it.
constexpr ParamIndices kTArg{kTranslucencyParams};

// Each history ties a standard parameter of KERO60 to the local one of KERO56 that held the same
// factor. Uniforms and shading read the standard one alone, so a value given under the old name
// counts only through this pairing.
constexpr KtNat32 kTAmbient[] = {kTArg(KI_PARAM_AMBIENT_FACTOR_ID), kTArg("ambient factor")};
constexpr KtNat32 kTTranslucency[] = {kTArg(KI_PARAM_TRANSLUCENT_FACTOR_ID), kTArg("translucency factor")};
constexpr KtNat32 kTDiffuse[] = {kTArg(KI_PARAM_DIFFUSE_FACTOR_ID), kTArg("diffuse factor")};
constexpr HistorySpec kTranslucencyHistories[] = {{kTAmbient}, {kTTranslucency}, {kTDiffuse}};

// Overwrites the reflectance Kd argument with the diffuse factor at each run, so a value set
// directly on Kd does not last. It has to run again after a factor changes, or Kd and the
// translucency flag go stale while shading already reads the new factor.
KtStatus translucency_uniforms(KtShaderData &d) noexcept {
  SetArgFloat(d, kTArg(kReflectanceKd), ArgFloat(d, kTArg(KI_PARAM_DIFFUSE_FACTOR_ID)));
  SetFlag8(d, kHasTranslucency, ArgFloat(d, kTArg(KI_PARAM_TRANSLUCENT_FACTOR_ID)) != 0);
  return KI_STATUS_OK;
}

KtStatus translucency_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  // The surface colour is copied first because BaseCoat receives g.Co as its output; the copy
  // keeps the input intact while the result is written.
  const KtFloat C[3] = {g.Co[0], g.Co[1], g.Co[2]};
  BaseCoat(g.Co, ArgFloat(c.data, kTArg(KI_PARAM_AMBIENT_FACTOR_ID)), ArgFloat(c.data, kTArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
           ArgFloat(c.data, kTArg(KI_PARAM_TRANSLUCENT_FACTOR_ID)), C);
  return KI_STATUS_OK;
}

constexpr const char *kTranslucencyGlobals[] = {"Co"};

// The uniform list is empty: shading reads its three factors straight from the arguments, so there
// is no cell to fill or free.
constexpr ShaderSpec kTranslucency =
    ShaderRow("translucency", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
              kTranslucencyParams, kTranslucencyHistories, {}, kTranslucencyGlobals,
              Shading<translucency_shade, translucency_uniforms>());

// ---- translucent plastic ----

constexpr ParamSpec kPlasticParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.75), KI_VERSION_KERO60),
    Standard(KI_PARAM_SPECULAR_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_ROUGHNESS_ID, KI_VERSION_KERO60),
    ColourParam("specular colour", Colour(1, 1, 1), KI_VERSION_KERO56, 62),
    Standard(KI_PARAM_TRANSLUCENT_FACTOR_ID, KI_VERSION_KERO60),
    ReflectanceKd(KI_VERSION_KERO56),
    ReflectanceKt(KI_VERSION_KERO56),
    FloatParam(kLocal, "ambient factor", 1, KI_VERSION_KERO56, 64, Limits(0, 1)),
    FloatParam(kLocal, "diffuse factor", 0.75, KI_VERSION_KERO56, 65, Limits(0, 1)),
    FloatParam(kLocal, "specular factor", 0.5, KI_VERSION_KERO56, 66, Limits(0, 1)),
    FloatParam(kLocal, "roughness", 0.1, KI_VERSION_KERO56, 67, Limits(0, 1)),
    FloatParam(kLocal, "translucency factor", 1, KI_VERSION_KERO56, 68, Limits(0, 1)),
};
constexpr ParamIndices kPArg{kPlasticParams};

constexpr KtNat32 kPAmbient[] = {kPArg(KI_PARAM_AMBIENT_FACTOR_ID), kPArg("ambient factor")};
// Both versions default to 0.75, in step with each other; a change to one default in
// kPlasticParams should be made to the other too.
constexpr KtNat32 kPDiffuse[] = {kPArg(KI_PARAM_DIFFUSE_FACTOR_ID), kPArg("diffuse factor")};
constexpr KtNat32 kPSpecular[] = {kPArg(KI_PARAM_SPECULAR_FACTOR_ID), kPArg("specular factor")};
constexpr KtNat32 kPRoughness[] = {kPArg(KI_PARAM_ROUGHNESS_ID), kPArg("roughness")};
constexpr KtNat32 kPTranslucency[] = {kPArg(KI_PARAM_TRANSLUCENT_FACTOR_ID), kPArg("translucency factor")};
constexpr HistorySpec kPlasticHistories[] = {{kPAmbient}, {kPDiffuse}, {kPSpecular}, {kPRoughness}, {kPTranslucency}};

// The order must match kPlasticUniforms entry by entry. The assertion below compares only the
// number of entries, so two swapped types would still compile; count stays last.
enum class PlasticSlot { exponent, integer_exponent, specular, count };
constexpr UniformSpec kPlasticUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_INT32), Internal(KI_TYPE_COLOUR)};
static_assert(ArgCount<PlasticSlot>() == std::size(kPlasticUniforms));

KtStatus plastic_uniforms(KtShaderData &d) noexcept {
  SetArgFloat(d, kPArg(kReflectanceKd), ArgFloat(d, kPArg(KI_PARAM_DIFFUSE_FACTOR_ID)));
  // One roughness gives two forms of the exponent: x.e feeds the highlight and the scatter
  // entries, x.n goes to the "specular_power" global.
  const Exponent x = RoughnessExponent(ArgFloat(d, kPArg(KI_PARAM_ROUGHNESS_ID)));
  SetUniformFloat(d, PlasticSlot::exponent, x.e);
  KtData &n = UniformCell(d, PlasticSlot::integer_exponent);
  n.type = KI_TYPE_INT32, n.value.i32 = x.n;
  const KtFloat ks = ArgFloat(d, kPArg(KI_PARAM_SPECULAR_FACTOR_ID));
  KtFloat c[3];
  GammaColour(ArgCell(d, kPArg("specular colour")), c);
  // The factor is applied after gamma, so it scales the highlight linearly. A corrected colour of
  // (0.8, 0.4, 0.2) with a factor of 0.5 is stored as (0.4, 0.2, 0.1).
  for (KtFloat &v : c) v *= ks;
  PutColour(UniformCell(d, PlasticSlot::specular), c);
  // A zero or negative factor clears the specular flag, whereas the translucency flag below is set
  // by any nonzero value, negative ones included.
  SetFlag8(d, kHasSpecular, ks > 0);
  SetFlag8(d, kHasTranslucency, ArgFloat(d, kPArg(KI_PARAM_TRANSLUCENT_FACTOR_ID)) != 0);
  return KI_STATUS_OK;
}

KtStatus plastic_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtFloat C[3] = {g.Co[0], g.Co[1], g.Co[2]};
  KtFloat out[3], S[3] = {0, 0, 0};
  BaseCoat(out, ArgFloat(d, kPArg(KI_PARAM_AMBIENT_FACTOR_ID)), ArgFloat(d, kPArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
           ArgFloat(d, kPArg(KI_PARAM_TRANSLUCENT_FACTOR_ID)), C);
  // Set before KiSpecularTerm, so that whatever reads the global during that call finds this
  // surface's exponent and not one left by an earlier shade.
  g.specular_power = static_cast<KtFloat>(d.uniforms[DataIndex(PlasticSlot::integer_exponent)].value.i32);
  KiSpecularTerm(S, UniformFloat(d, PlasticSlot::exponent));
  const KtFloat *k = UniformTriple(d, PlasticSlot::specular);
  // The highlight is added without the surface colour C, so it keeps its own tint on a dark
  // surface. With out at 0.3, S at 0.5 and k at 0.4 a channel becomes 0.5; the sum is not clamped
  // and may pass 1.
  for (int i = 0; i < 3; ++i) g.Co[i] = out[i] + S[i] * k[i];
  return KI_STATUS_OK;
}

constexpr const char *kPlasticGlobals[] = {"Co", "Ng", "N", "specular_power"};

// Both scatter entries are bound to the exponent slot at compile time, so plastic_uniforms must
// have filled it before they run, just as for shading.
constexpr ShaderSpec kPlastic =
    ShaderRow("translucent plastic", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
              kPlasticParams, kPlasticHistories, kPlasticUniforms, kPlasticGlobals,
              {.shade = ShadeEntry<plastic_shade>,
               .uniforms = DataEntry<plastic_uniforms>,
               .scatter_integral = ScatterIntegral<PlasticSlot::exponent, false>,
               .scatter = Scatter<PlasticSlot::exponent, false>});

}  // namespace

KV_SHADER_ENTRIES(translucency_reflectance, kTranslucency)
KtStatus kvs_translucency_reflectance() noexcept { return RegisterShader(KV_SHADER(translucency_reflectance)); }
// Each shader has its own registration function, and registering one does not register the other;
// the status of RegisterShader goes back to the caller unchanged.
KV_SHADER_ENTRIES(translucent_plastic_reflectance, kPlastic)
KtStatus kvs_translucent_plastic_reflect() noexcept { return RegisterShader(KV_SHADER(translucent_plastic_reflectance)); }
