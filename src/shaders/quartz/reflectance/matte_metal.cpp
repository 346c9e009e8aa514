/*
** "matte" and "metal" reflectances: the lit colour of a point from its
** surface colour "Co", purely diffuse or purely specular, and one
** scattering event at a time for callers that trace paths. Matte keeps the
** probability of a diffuse bounce in a block of its own from prescatter to
** postscatter (or unload); metal derives its exponents from "roughness" in
** its uniforms.
**
** Registration: main thread, start-up. Load, uniforms and the scatter
** set-up run on the thread that changes or prepares the instance; shading
** and scatter on any render thread (they only read the instance).
*/
#include <cmath>

#include "ki/quartz_param_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "ki/shading_reflectance.h"
#include "ki_quartz_gpu_texts.h"
#include "shaders/quartz/reflectance/reflectance_frame.h"
#include "shaders/quartz/reflectance/reflectance_rules.h"

namespace {

using namespace qz_reflectance;

// ---- matte ----

constexpr ParamSpec kMatteParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(1), KI_VERSION_KERO60),
    ReflectanceKd(),
    ReflectanceKt(),
    ScatterData(),
    OlderFactor("ambient factor", 1, 60),
    OlderFactor("diffuse factor", 1, 61),
};
constexpr ParamIndices kMatteArg{kMatteParams};
// Each enumerator is the position of its row in kMatteUniforms, so the two orders must agree.
// "count" must stay last, because it stands for the number of slots.
enum class MatteSlot { params0, count };

// The diffuse share of the two factors, which matte_scatter compares with a random draw. With
// ambient 1 and diffuse 3 it is 3 / 4 = 0.75. When the factors add up to 0 the division is skipped
// and 0 is stored, which is not greater than a draw of 0 or more, so the bounce ends absorbed.
void matte_fill(const KtShaderData &d, KtFloat *p) noexcept {
  const KtFloat a = ArgFloat(d, kMatteArg(KI_PARAM_AMBIENT_FACTOR_ID)),
                k = ArgFloat(d, kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID));
  *p = a + k == 0.0f ? 0.0f : k / (a + k);
}

// Publishes the diffuse factor as the coefficient other code reads, and packs both factors for the
// GPU. matte_shade reads the factors from the parameters themselves, so the slot and the
// parameters agree only after this has run again on a change.
void matte_derive(KtShaderData &d) noexcept {
  SetFloat(ArgCell(d, kMatteArg(kReflectanceKd)), ArgFloat(d, kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID)));
  SetFactors(UniformCell(d, MatteSlot::params0), ArgFloat(d, kMatteArg(KI_PARAM_AMBIENT_FACTOR_ID)),
             ArgFloat(d, kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID)));
}

// block_floats has to cover what matte_fill writes, which is one float. If fill ever stores more,
// this number must rise with it.
constexpr Member kMatteMember{.loaded_flags = KI_QUARTZ_LOADED_MATTE,
                              .block_cell = kMatteArg("scatter data"),
                              .block_floats = 1,
                              .fill = matte_fill,
                              .derive = matte_derive};

KtStatus matte_shade(ShadeContext &c) noexcept {
  // Both terms start black, so one that its call leaves unwritten holds zeros and not stray stack
  // values.
  KtFloat A[3] = {}, D[3] = {};
  KiAmbientTerm(A);
  KiDiffuseTerm(D);
  LightColour(*static_cast<KtShaderGlobals *>(c.globals), ArgFloat(c.data, kMatteArg(KI_PARAM_AMBIENT_FACTOR_ID)), A,
               ArgFloat(c.data, kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID)), D);
  return KI_STATUS_OK;
}

// ---- metal ----

constexpr ParamSpec kMetalParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 59, Float(1), KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 60, Float(0.25), KI_VERSION_KERO60),
    ReflectanceKd(),
    ReflectanceKt(),
    ScatterData(),
    OlderFactor("ambient factor", 1, 61),
    OlderFactor("specular factor", 1, 62),
    OlderFactor("roughness", 0.25, 63),
};
constexpr ParamIndices kMetalArg{kMetalParams};
// "exponent" and "spec_exp" receive the same value in metal_derive. The CPU code here reads
// "exponent" and "integer_exponent", so a change to one exponent slot must be made to the others
// too.
enum class MetalSlot { exponent, integer_exponent, params0, spec_exp, count };

void metal_derive(KtShaderData &d) noexcept {
  const KtFloat specular = ArgFloat(d, kMetalArg(KI_PARAM_SPECULAR_FACTOR_ID));
  // Metal has no diffuse factor, so it reports what the specular factor leaves over: 1 gives 0,
  // and 0.25 gives 0.75.
  SetFloat(ArgCell(d, kMetalArg(kReflectanceKd)), 1.0f - specular);
  // The real and the integer exponent come from one call, so shading, which uses both, works from
  // a single roughness value.
  const QuartzExponent x = kv_qz_roughness_exponent(ArgFloat(d, kMetalArg(KI_PARAM_ROUGHNESS_ID)));
  SetFloat(UniformCell(d, MetalSlot::exponent), x.e);
  SetInt(UniformCell(d, MetalSlot::integer_exponent), x.n);
  SetFloat(UniformCell(d, MetalSlot::spec_exp), x.e);
  SetFactors(UniformCell(d, MetalSlot::params0), ArgFloat(d, kMetalArg(KI_PARAM_AMBIENT_FACTOR_ID)), specular);
  KeepSpecularBit(d, specular);
}

// Metal keeps no block: its "scatter data" is never used.
constexpr Member kMetalMember{.loaded_flags = KI_QUARTZ_LOADED_METAL, .derive = metal_derive};

KtStatus metal_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat A[3] = {}, S[3] = {};
  KiAmbientTerm(A);
  // The integer exponent goes into the global before KiSpecularTerm is called, so whatever reads
  // specular_power during that call finds this instance's value and not one left by an earlier
  // shader. The term itself is given the real exponent.
  g.specular_power = static_cast<KtFloat>(c.data.uniforms[DataIndex(MetalSlot::integer_exponent)].value.i32);
  KiSpecularTerm(S, static_cast<KtDouble>(UniformFloat(c.data, MetalSlot::exponent)));
  LightColour(g, ArgFloat(c.data, kMetalArg(KI_PARAM_AMBIENT_FACTOR_ID)), A,
               ArgFloat(c.data, kMetalArg(KI_PARAM_SPECULAR_FACTOR_ID)), S);
  return KI_STATUS_OK;
}

}  // namespace

// "flags" works both ways: on entry it holds what the caller asks for, on return the event that
// was chosen. "outgoing" is written just for a diffuse bounce, so the caller must look at the
// event before using it. With null data or flags nothing is changed and the status is still OK.
static KtStatus matte_scatter(void *globals, void *data, void *, KtNat32, KtFloat *, KtFloat *outgoing,
                              KtNat32 *flags, KtFloat *) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !flags) return KI_STATUS_OK;
  // A request without reflection is settled here, before the block is looked up and without using
  // up a random number.
  if (!(*flags & kAskReflection)) {
    *flags = kAbsorbed;
    return KI_STATUS_OK;
  }
  // The block has to be there from an earlier prescatter. Without it the answer is kNoEvent, which
  // a caller can tell from a real absorption. With a stored 0.75, a draw of 0.6 bounces and a draw
  // of 0.8 is absorbed.
  const KtFloat *p = Block<kMatteMember>(*d);
  if (!p) {
    *flags = kNoEvent;
  } else if (*p > KiShadeRandomFloat()) {
    *flags = kDiffuseBounce;
    KiDiffuseScatter(static_cast<KtShaderGlobals *>(globals)->N, outgoing);
  } else {
    *flags = kAbsorbed;
  }
  return KI_STATUS_OK;
}

// There is no random choice here: a request that qualifies always becomes a specular bounce. It
// needs the exponent slot but no block, so metal_derive must have run on the instance first.
static KtStatus metal_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incoming, KtFloat *outgoing,
                              KtNat32 *flags, KtFloat *) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !flags) return KI_STATUS_OK;
  // Both bits must be set. Testing the masked value for non-zero would also let through a request
  // with just one of them.
  if ((*flags & (kAskReflection | kAskSpecular)) != (kAskReflection | kAskSpecular)) {
    *flags = kNoEvent;
    return KI_STATUS_OK;
  }
  *flags = kSpecularBounce;
  KiSpecularScatter(static_cast<KtShaderGlobals *>(globals)->N, UniformFloat(*d, MetalSlot::exponent), incoming,
                    outgoing, nullptr);
  return KI_STATUS_OK;
}

// The result depends on the exponent alone; the direction argument is ignored. The status of the
// kit call is passed on, unlike in the scatter entries, which return OK.
static KtStatus metal_scatter_integral(void *, void *data, KtNat32, KtFloat *, KtFloat *result) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !result) return KI_STATUS_OK;
  return KvSpecularScatterIntegral(nullptr, nullptr, nullptr, UniformFloat(*d, MetalSlot::exponent), result);
}

namespace {

// The current definition first.
constexpr KtNat32 kMatteAmbient[] = {kMatteArg(KI_PARAM_AMBIENT_FACTOR_ID), kMatteArg("ambient factor")};
constexpr KtNat32 kMatteDiffuse[] = {kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID), kMatteArg("diffuse factor")};
// Each row groups the cells that define one factor, found by name while compiling. The older
// diffuse cell has the same default, 1, as the current one.
constexpr HistorySpec kMatteHistories[] = {{kMatteAmbient}, {kMatteDiffuse}};

constexpr UniformSpec kMatteUniforms[] = {{kGpuUniform, KI_TYPE_HPOINT, "Params0", {}}};
static_assert(ArgCount<MatteSlot>() == std::size(kMatteUniforms));

constexpr KtNat32 kMetalAmbient[] = {kMetalArg(KI_PARAM_AMBIENT_FACTOR_ID), kMetalArg("ambient factor")};
constexpr KtNat32 kMetalSpecular[] = {kMetalArg(KI_PARAM_SPECULAR_FACTOR_ID), kMetalArg("specular factor")};
constexpr KtNat32 kMetalRoughness[] = {kMetalArg(KI_PARAM_ROUGHNESS_ID), kMetalArg("roughness")};
// All three metal parameters have an older twin. The defaults of a pair should stay equal, as with
// 1 for specular and 0.25 for roughness, or the value would depend on which definition is in use.
constexpr HistorySpec kMetalHistories[] = {{kMetalAmbient}, {kMetalSpecular}, {kMetalRoughness}};

// The rows follow MetalSlot. The second must stay an INT32, since metal_derive stores it with
// SetInt and metal_shade reads it back as i32.
constexpr UniformSpec kMetalUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_INT32),
    {kGpuUniform, KI_TYPE_HPOINT, "Params0", {}},
    SpecExp(),
};
// This catches a row added or dropped on one side, but not two rows swapped.
static_assert(ArgCount<MetalSlot>() == std::size(kMetalUniforms));

// "N" is listed because matte_scatter reads the normal from the globals to pick a direction.
constexpr const char *kMatteGlobals[] = {"Co", "N"};
constexpr const char *kMetalGlobals[] = {"Co", "Ng", "N", "specular_power"};

// Release serves both postscatter and unload, so it can run twice for one prescatter and must cope
// with a block that is already gone.
constexpr ShaderSpec kMatte = {
    .user_name = "matte",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = KI_VERSION_KERO56,
    .params = kMatteParams,
    .histories = kMatteHistories,
    .uniforms = kMatteUniforms,
    .globals = kMatteGlobals,
    .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<matte_shade>,
                .uniforms = DataEntry<Uniforms<kMatteMember>>,
                .prescatter = DataEntry<Prescatter<kMatteMember>>,
                .scatter = matte_scatter,
                .postscatter = DataEntry<Release<kMatteMember>>,
                .load = DataEntry<Load<kMatteMember>>,
                .unload = DataEntry<Release<kMatteMember>>},
    .gpu = {GpuKind::kShader, cgki_shader_function_matte, openglki_shader_function_matte},
};

// The entries use the same templates as matte, but kMetalMember names no block cell and no fill
// function. Unlike matte, metal also offers a scatter integral.
constexpr ShaderSpec kMetal = {
    .user_name = "metal",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = KI_VERSION_KERO56,
    .params = kMetalParams,
    .histories = kMetalHistories,
    .uniforms = kMetalUniforms,
    .globals = kMetalGlobals,
    .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<metal_shade>,
                .uniforms = DataEntry<Uniforms<kMetalMember>>,
                .prescatter = DataEntry<Prescatter<kMetalMember>>,
                .scatter_integral = metal_scatter_integral,
                .scatter = metal_scatter,
                .postscatter = DataEntry<Release<kMetalMember>>,
                .load = DataEntry<Load<kMetalMember>>,
                .unload = DataEntry<Release<kMetalMember>>},
    .gpu = {GpuKind::kShader, cgki_shader_function_metal, openglki_shader_function_metal},
};

}  // namespace

KV_SHADER_ENTRIES(matte, kMatte)
KtStatus kvs_matte_reflectance() noexcept { return RegisterShader(KV_SHADER(matte)); }
KV_SHADER_ENTRIES(metal, kMetal)
KtStatus kvs_metal_reflectance() noexcept { return RegisterShader(KV_SHADER(metal)); }
