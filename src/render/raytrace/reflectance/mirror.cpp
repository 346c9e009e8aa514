/*
** "mirror": a mirror finish that traces the reflected ray, with ambient,
** diffuse and Phong-specular terms, a GPU version, and a scattering family
** that draws one of absorption, a diffuse bounce, a glossy reflection or the
** mirror reflection by the four factors' shares.
**
** Arguments 0-4 are the factors and roughness of the standard roles
** (0x6000300); 9-13 the same roles as the shader first had them, kept in
** step through the histories. The scatter record is three cumulative
** weights, made by prescatter and freed by postscatter or unload.
*/
#include <iterator>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shading.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_rays.h"
#include "ki/standard_renderer_ids.h"
#include "ki/wireframe_ids.h"
#include "ki_render_gpu.h"
#include "render/raytrace/reflectance/ray_shaders_private.h"
#include "ki/shader_kit.h"

namespace {

enum class Uni : KtNat32 { exponent, params0, spec_exp, reflect_env, count };

constexpr KtNat32 kLoadWord = 0x10f0022u;

constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0.1), kv_rs_version_60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.1), kv_rs_version_60),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.8), kv_rs_version_60),
    Standard(KI_PARAM_MIRROR_FACTOR_ID, kv_rs_version_60),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 62, Float(0.0625), kv_rs_version_60),
    Local(KI_PARAM_TYPE_LOCAL, "reflect environment", Bool(true), kv_rs_version_82, 63),
    Local(kv_rs_output, "reflectance kd", Float(0), kv_rs_version_56, 5),
    Local(kv_rs_output, "reflectance kt", Float(0), kv_rs_version_56, 6),
    Local(kv_rs_output, "scatter data", Null(KI_TYPE_GENERIC_PTR), kv_rs_version_56, 14),
    Local(KI_PARAM_TYPE_LOCAL, "ambient factor", Float(0.1), kv_rs_version_56, 64).with_range(Limits(0, 1)),
    Local(KI_PARAM_TYPE_LOCAL, "diffuse factor", Float(0.1), kv_rs_version_56, 65).with_range(Limits(0, 1)),
    Local(KI_PARAM_TYPE_LOCAL, "specular factor", Float(0.8), kv_rs_version_56, 66)
        .with_range(Limits(0, 10))
        .with_hint(Limits(0, 1)),
    Local(KI_PARAM_TYPE_LOCAL, "mirror factor", Float(0.8), kv_rs_version_56, 67)
        .with_range(Limits(0, 1))
        .with_hint(Limits(0.1, 0.8)),
    Local(KI_PARAM_TYPE_LOCAL, "roughness", Float(0.0625), kv_rs_version_56, 68)
        .with_range(Limits(0, 1))
        .with_hint(Limits(0.001, 0.1)),
};
constexpr ParamIndices kArg{kParams};

// Each role: its current definition, then the one of the first release.
constexpr KtNat32 kAmbientRole[] = {0, 9}, kDiffuseRole[] = {1, 10}, kSpecularRole[] = {2, 11},
                  kMirrorRole[] = {3, 12}, kRoughnessRole[] = {4, 13};
constexpr HistorySpec kHistories[] = {{kAmbientRole}, {kDiffuseRole}, {kSpecularRole}, {kMirrorRole}, {kRoughnessRole}};

constexpr UniformSpec kUniforms[] = {
    {kv_rs_internal, KI_TYPE_FLOAT, "Unnamed"},
    {kv_rs_gpu, KI_TYPE_HPOINT, "Params0"},
    {kv_rs_gpu_extended, KI_TYPE_FLOAT, "SpecExp", {}, 5},
    {kv_rs_gpu, KI_TYPE_FLOAT, "ReflectEnv"},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr const char *kGlobals[] = {"Co", "Cb", "Pw", "Ng", "N", "unitI", "raytrace"};

// The factors in the current roles.
struct Factors {
  KtFloat ambient, diffuse, specular, mirror;
  double exponent;
};

Factors factors_of(const KtShaderData &d) noexcept {
  return {ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
          ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)), ArgFloat(d, kArg(KI_PARAM_MIRROR_FACTOR_ID)),
          kv_rs_exponent(ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID)))};
}

// Cumulative shares of absorption, diffuse and glossy; the mirror takes the
// rest. With no factor at all everything is absorbed.
void fill_weights(KtFloat w[3], const Factors &f) noexcept {
  const KtFloat sum = f.ambient + f.diffuse + f.specular + f.mirror;
  if (sum == 0) {
    w[0] = 2, w[1] = w[2] = 0;
    return;
  }
  w[0] = f.ambient / sum;
  w[1] = (f.ambient + f.diffuse) / sum;
  w[2] = (f.ambient + f.diffuse + f.specular) / sum;
}

KtFloat *weights_of(const KtShaderData &d) noexcept { return ArgPointer<KtFloat>(d, kArg("scatter data")); }

// Traces the mirror ray from the point; *c the colour, true when it produced one.
bool reflected(KtShaderGlobals &g, KtDouble weight, KtFloat c[3]) noexcept {
  KtFloat R[3];
  KiReflect(R, g.unitI, g.N);
  c[0] = c[1] = c[2] = 0;
  return kv_rs_traced(KiRayTraceReflected(c, R, g.Pw, weight));
}

// The standard scan-line and wireframe renders show no background through a mirror.
bool background_hidden() noexcept {
  KtNat32 id = 0;
  KiExecuteGet(&id);
  return id == KI_EXECUTE_WIREFRAME || (id >= KI_EXECUTE_STANDARD_RENDER_FIRST && id <= KI_EXECUTE_STANDARD_RENDER_LAST);
}

KtStatus shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const Factors f = factors_of(c.data);
  kv_rs_clamp_normal(g, g.unitI);
  KtFloat traced[3];
  if (ArgBool(c.data, kArg("reflect environment"))) {
    const KtFloat c0[3] = {g.Co[0], g.Co[1], g.Co[2]};
    KtFloat co[3] = {0, 0, 0}, term[3];
    if (f.ambient > 0 && KiAmbientTerm(term) == KI_STATUS_OK) kv_rs_add_scaled(co, f.ambient, term);
    if (f.diffuse > 0 && KiDiffuseTerm(term) == KI_STATUS_OK) kv_rs_add_scaled(co, f.diffuse, term);
    for (int i = 0; i < 3; ++i) co[i] *= c0[i];
    if (f.specular > 0 && KiSpecularTerm(term, f.exponent) == KI_STATUS_OK) kv_rs_add_scaled(co, f.specular, term);
    if (f.mirror > 0) {
      reflected(g, f.mirror, traced);  // a miss adds the black it leaves
      kv_rs_add_scaled(co, f.mirror, traced);
    }
    for (int i = 0; i < 3; ++i) g.Co[i] = co[i];
  } else if (g.nested == 1) {  // inside another reflectance: blend what the mirror sees into its colour
    if (f.mirror > 0 && reflected(g, f.mirror, traced))
      for (int i = 0; i < 3; ++i) g.Co[i] += (traced[i] - g.Co[i]) * f.mirror;
  } else {
    KtFloat b[3] = {0, 0, 0};
    if (!background_hidden())
      if (KtShader background = KiBackgroundGet(); background && KiShaderExecute(background) == KI_STATUS_OK)
        for (int i = 0; i < 3; ++i) b[i] = g.Cb[i];
    if (f.mirror > 0 && reflected(g, f.mirror, traced))
      for (int i = 0; i < 3; ++i) b[i] += (traced[i] - b[i]) * f.mirror;
    for (int i = 0; i < 3; ++i) g.Co[i] = b[i];
  }
  return KI_STATUS_OK;
}

KtStatus uniforms(KtShaderData &d) noexcept {
  const Factors f = factors_of(d);
  ArgCell(d, kArg("reflectance kd")).value.f32 = f.diffuse;
  const auto e = static_cast<KtFloat>(f.exponent);
  UniformCell(d, Uni::exponent).value.f32 = e;
  KtFloat *p = UniformCell(d, Uni::params0).value.f;
  p[0] = f.ambient, p[1] = f.diffuse, p[2] = f.specular, p[3] = f.mirror;
  UniformCell(d, Uni::spec_exp).value.f32 = e;
  UniformCell(d, Uni::reflect_env).value.f32 = ArgBool(d, kArg("reflect environment")) ? 1.0f : 0.0f;
  if (KtFloat *w = weights_of(d)) fill_weights(w, f);
  kv_rs_set_specular_bit(d, f.specular > 0);
  return KI_STATUS_OK;
}

constexpr KtNat32 kRecord = kArg("scatter data");
using Weights = KtFloat[3];

KtStatus load(KtShaderData &d) noexcept {
  kv_rs_load(d, kLoadWord, kRecord);
  return KI_STATUS_OK;
}

KtStatus unload(KtShaderData &d) noexcept {
  kv_rs_free_record(d, kRecord);
  return KI_STATUS_OK;
}

KtStatus prescatter(KtShaderData &d) noexcept {
  return kv_rs_make_record<Weights>(d, kRecord, [&](Weights &w) { fill_weights(w, factors_of(d)); });
}

KtStatus postscatter(KtShaderData &d) noexcept { return unload(d); }

}  // namespace

// One event: absorbed, diffuse, glossy or mirror by the scatter record's
// shares; glossy only when the request asks for the lobe alone.
static KtStatus scatter(void *globals, void *data, void *, KtNat32, KtFloat *incoming,
                        KtFloat *out, KtNat32 *event, KtFloat *) noexcept {
  if (!globals || !data || !event) return KI_STATUS_BAD_ARGUMENT;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  const auto &d = *static_cast<KtShaderData *>(data);
  const KtNat32 request = *event;
  KtFloat N[3];
  kv_rs_scatter_normal(g, incoming, N);
  const double e = kv_rs_exponent(ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID)));
  const KtFloat *w = weights_of(d);
  *event = KI_SCATTER_ABSORBED;
  if (!(request & KI_SCATTER_ALLOW_REFLECTION)) return KI_STATUS_OK;
  if (!(request & KI_SCATTER_GLOSSY_ONLY)) {
    if (!w) return KI_STATUS_OK;
    const KtFloat x = KiShadeRandomFloat();
    if (w[0] > x) return KI_STATUS_OK;
    if (w[1] > x) {
      *event = KI_SCATTER_DIFFUSE;
      return KiDiffuseScatter(N, out);
    }
    if (!(w[2] > x)) {
      *event = KI_SCATTER_MIRROR_REFLECTION;
      KiReflect(out, incoming, N);
      return KI_STATUS_OK;
    }
  }
  *event = KI_SCATTER_SPECULAR_REFLECTION;
  return KiSpecularScatter(N, e, incoming, out, nullptr);
}

static KtStatus scatter_integral(void *globals, void *data, KtNat32, KtFloat *direction,
                                 KtFloat *result) noexcept {
  if (!data) return KI_STATUS_BAD_ARGUMENT;
  return kv_rs_lobe_integral(globals, ArgFloat(*static_cast<KtShaderData *>(data), kArg(KI_PARAM_ROUGHNESS_ID)),
                             direction, result);
}

namespace {

constexpr ShaderSpec kMirror = KV_RS_DESCRIPTION(mirror);

}  // namespace

KV_SHADER_ENTRIES(mirror_reflectance, kMirror)
KtStatus kvs_mirror_reflectance() noexcept { return RegisterShader(KV_SHADER(mirror_reflectance)); }
