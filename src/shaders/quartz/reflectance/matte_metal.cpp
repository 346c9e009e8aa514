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

#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"
#include "ki_quartz_gpu_texts.h"
#include "ki/shader_kit.h"
#include "shaders/quartz/reflectance/reflectance_rules.h"

namespace {

constexpr KtVersion kV = 0x5060300u;
constexpr KtVersion kStdV = 0x6000300u;
constexpr KtNat32 kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;

// Scatter requests read and events written.
constexpr KtNat32 kAskReflection = 0x1u, kAskSpecular = 0x8u;
constexpr KtNat32 kNoEvent = 0, kAbsorbed = 0x10000u, kDiffuseBounce = 0x440000u, kSpecularBounce = 0x840000u;

constexpr KtNat32 kMatteLoaded = 0x60020u;  // flag word 7
constexpr KtNat32 kMetalLoaded = 0xa0020u;
constexpr KtNat32 kHasSpecular = 0x1u;      // flag word 8, read by the re-shader's specular analysis

// The hidden parameters every reflectance carries.
constexpr ParamSpec Kd() { return Local(kPredef, "reflectance kd", Float(0), kV, 5); }
constexpr ParamSpec Kt() { return Local(kPredef, "reflectance kt", Float(0), kV, 6); }
constexpr ParamSpec ScatterData() { return Local(kPredef, "scatter data", Null(KI_TYPE_POINTER), kV, 14); }
constexpr ParamSpec OlderFactor(const char *name, double fallback, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, name, Float(fallback), kV, uid).with_range(Limits(0, 1));
}

void set_params0(KtData &cell, KtFloat x, KtFloat y) noexcept {
  cell.type = KI_TYPE_HPOINT;
  cell.value.f[0] = x;  // z and w are not used
  cell.value.f[1] = y;
}

void set_float(KtData &cell, KtFloat v) noexcept {
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = v;
}

// "Co" := (ambient factor x A + factor x T) x "Co", per channel.
void light_colour(KtShaderGlobals &g, KtFloat ambient, const KtFloat A[3], KtFloat factor, const KtFloat T[3]) noexcept {
  for (int i = 0; i < 3; ++i) g.Co[i] = (ambient * A[i] + factor * T[i]) * g.Co[i];
}

// ---- matte ----

constexpr ParamSpec kMatteParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, kStdV),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(1), kStdV),
    Kd(),
    Kt(),
    ScatterData(),
    OlderFactor("ambient factor", 1, 60),
    OlderFactor("diffuse factor", 1, 61),
};
constexpr ParamIndices kMatteArg{kMatteParams};
enum class MatteSlot { params0, count };

KtFloat matte_probability(const KtShaderData &d) noexcept {
  const KtFloat a = ArgFloat(d, kMatteArg(KI_PARAM_AMBIENT_FACTOR_ID)),
                k = ArgFloat(d, kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID));
  return a + k == 0.0f ? 0.0f : k / (a + k);
}

KtStatus matte_load(KtShaderData &d) noexcept {
  d.flags[7] = kMatteLoaded;
  ArgCell(d, kMatteArg("scatter data")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus matte_unload(KtShaderData &d) noexcept {
  KtData &cell = ArgCell(d, kMatteArg("scatter data"));
  KiDeallocate(cell.value.ptr);
  cell.value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus matte_uniforms(KtShaderData &d) noexcept {
  set_float(ArgCell(d, kMatteArg("reflectance kd")), ArgFloat(d, kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID)));
  set_params0(UniformCell(d, MatteSlot::params0), ArgFloat(d, kMatteArg(KI_PARAM_AMBIENT_FACTOR_ID)),
              ArgFloat(d, kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID)));
  if (auto *p = ArgPointer<KtFloat>(d, kMatteArg("scatter data"))) *p = matte_probability(d);
  return KI_STATUS_OK;
}

KtStatus matte_prescatter(KtShaderData &d) noexcept {
  KtData &cell = ArgCell(d, kMatteArg("scatter data"));
  if (cell.value.ptr) return KI_STATUS_OK;
  auto *p = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat)));
  if (!p) return KI_STATUS_NO_MEMORY;
  *p = matte_probability(d);
  cell.value.ptr = p;
  return KI_STATUS_OK;
}

KtStatus matte_shade(ShadeContext &c) noexcept {
  KtFloat A[3] = {}, D[3] = {};
  KiAmbientTerm(A);
  KiDiffuseTerm(D);
  light_colour(*static_cast<KtShaderGlobals *>(c.globals), ArgFloat(c.data, kMatteArg(KI_PARAM_AMBIENT_FACTOR_ID)), A,
               ArgFloat(c.data, kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID)), D);
  return KI_STATUS_OK;
}

// ---- metal ----

constexpr ParamSpec kMetalParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, kStdV),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 59, Float(1), kStdV),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 60, Float(0.25), kStdV),
    Kd(),
    Kt(),
    ScatterData(),
    OlderFactor("ambient factor", 1, 61),
    OlderFactor("specular factor", 1, 62),
    OlderFactor("roughness", 0.25, 63),
};
constexpr ParamIndices kMetalArg{kMetalParams};
enum class MetalSlot { exponent, integer_exponent, params0, spec_exp, count };

KtStatus metal_load(KtShaderData &d) noexcept {
  d.flags[7] = kMetalLoaded;
  return KI_STATUS_OK;
}

KtStatus metal_uniforms(KtShaderData &d) noexcept {
  const KtFloat specular = ArgFloat(d, kMetalArg(KI_PARAM_SPECULAR_FACTOR_ID));
  set_float(ArgCell(d, kMetalArg("reflectance kd")), 1.0f - specular);
  const QuartzExponent x = kv_qz_roughness_exponent(ArgFloat(d, kMetalArg(KI_PARAM_ROUGHNESS_ID)));
  set_float(UniformCell(d, MetalSlot::exponent), x.e);
  KtData &n = UniformCell(d, MetalSlot::integer_exponent);
  n.type = KI_TYPE_INT32;
  n.value.i32 = x.n;
  set_float(UniformCell(d, MetalSlot::spec_exp), x.e);
  set_params0(UniformCell(d, MetalSlot::params0), ArgFloat(d, kMetalArg(KI_PARAM_AMBIENT_FACTOR_ID)), specular);
  if (specular > 0.0f)
    d.flags[8] |= kHasSpecular;
  else
    d.flags[8] &= ~kHasSpecular;
  return KI_STATUS_OK;
}

KtStatus metal_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat A[3] = {}, S[3] = {};
  KiAmbientTerm(A);
  g.specular_power = static_cast<KtFloat>(c.data.uniforms[DataIndex(MetalSlot::integer_exponent)].value.i32);
  KiSpecularTerm(S, static_cast<KtDouble>(UniformFloat(c.data, MetalSlot::exponent)));
  light_colour(g, ArgFloat(c.data, kMetalArg(KI_PARAM_AMBIENT_FACTOR_ID)), A,
               ArgFloat(c.data, kMetalArg(KI_PARAM_SPECULAR_FACTOR_ID)), S);
  return KI_STATUS_OK;
}

KtStatus nothing(KtShaderData &) noexcept { return KI_STATUS_OK; }

}  // namespace

static KtStatus matte_scatter(void *globals, void *data, void *, KtNat32, KtFloat *, KtFloat *outgoing,
                              KtNat32 *flags, KtFloat *) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !flags) return KI_STATUS_OK;
  if (!(*flags & kAskReflection)) {
    *flags = kAbsorbed;
    return KI_STATUS_OK;
  }
  const auto *p = ArgPointer<const KtFloat>(*d, kMatteArg("scatter data"));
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

static KtStatus metal_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incoming, KtFloat *outgoing,
                              KtNat32 *flags, KtFloat *) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !flags) return KI_STATUS_OK;
  if ((*flags & (kAskReflection | kAskSpecular)) != (kAskReflection | kAskSpecular)) {
    *flags = kNoEvent;
    return KI_STATUS_OK;
  }
  *flags = kSpecularBounce;
  KiSpecularScatter(static_cast<KtShaderGlobals *>(globals)->N, UniformFloat(*d, MetalSlot::exponent), incoming,
                    outgoing, nullptr);
  return KI_STATUS_OK;
}

static KtStatus metal_scatter_integral(void *, void *data, KtNat32, KtFloat *, KtFloat *result) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !result) return KI_STATUS_OK;
  return KvSpecularScatterIntegral(nullptr, nullptr, nullptr, UniformFloat(*d, MetalSlot::exponent), result);
}

namespace {

// The current definition first.
constexpr KtNat32 kMatteAmbient[] = {kMatteArg(KI_PARAM_AMBIENT_FACTOR_ID), kMatteArg("ambient factor")};
constexpr KtNat32 kMatteDiffuse[] = {kMatteArg(KI_PARAM_DIFFUSE_FACTOR_ID), kMatteArg("diffuse factor")};
constexpr HistorySpec kMatteHistories[] = {{kMatteAmbient}, {kMatteDiffuse}};

constexpr UniformSpec kMatteUniforms[] = {{kGpuUniform, KI_TYPE_HPOINT, "Params0", {}}};
static_assert(ArgCount<MatteSlot>() == std::size(kMatteUniforms));

constexpr KtNat32 kMetalAmbient[] = {kMetalArg(KI_PARAM_AMBIENT_FACTOR_ID), kMetalArg("ambient factor")};
constexpr KtNat32 kMetalSpecular[] = {kMetalArg(KI_PARAM_SPECULAR_FACTOR_ID), kMetalArg("specular factor")};
constexpr KtNat32 kMetalRoughness[] = {kMetalArg(KI_PARAM_ROUGHNESS_ID), kMetalArg("roughness")};
constexpr HistorySpec kMetalHistories[] = {{kMetalAmbient}, {kMetalSpecular}, {kMetalRoughness}};

constexpr UniformSpec kMetalUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_INT32),
    {kGpuUniform, KI_TYPE_HPOINT, "Params0", {}},
    {kGpuUniform | KI_PARAM_TYPE_EXTENDED, KI_TYPE_FLOAT, "SpecExp", {}, 5},  // kind 5: what sets SpecExp
};
static_assert(ArgCount<MetalSlot>() == std::size(kMetalUniforms));

constexpr const char *kMatteGlobals[] = {"Co", "N"};
constexpr const char *kMetalGlobals[] = {"Co", "Ng", "N", "specular_power"};

constexpr ShaderSpec kMatte = {
    .user_name = "matte",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = kV,
    .params = kMatteParams,
    .histories = kMatteHistories,
    .uniforms = kMatteUniforms,
    .globals = kMatteGlobals,
    .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<matte_shade>,
                .uniforms = DataEntry<matte_uniforms>,
                .prescatter = DataEntry<matte_prescatter>,
                .scatter = matte_scatter,
                .postscatter = DataEntry<matte_unload>,
                .load = DataEntry<matte_load>,
                .unload = DataEntry<matte_unload>},
    .gpu = {GpuKind::kShader, cgki_shader_function_matte, openglki_shader_function_matte},
};

constexpr ShaderSpec kMetal = {
    .user_name = "metal",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = kV,
    .params = kMetalParams,
    .histories = kMetalHistories,
    .uniforms = kMetalUniforms,
    .globals = kMetalGlobals,
    .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<metal_shade>,
                .uniforms = DataEntry<metal_uniforms>,
                .prescatter = DataEntry<nothing>,
                .scatter_integral = metal_scatter_integral,
                .scatter = metal_scatter,
                .postscatter = DataEntry<nothing>,
                .load = DataEntry<metal_load>,
                .unload = DataEntry<nothing>},
    .gpu = {GpuKind::kShader, cgki_shader_function_metal, openglki_shader_function_metal},
};

}  // namespace

KV_SHADER_ENTRIES(matte, kMatte)
KtStatus kvs_matte_reflectance() noexcept { return RegisterShader(KV_SHADER(matte)); }
KV_SHADER_ENTRIES(metal, kMetal)
KtStatus kvs_metal_reflectance() noexcept { return RegisterShader(KV_SHADER(metal)); }
