/*
** "glass": a dielectric that traces the refracted ray and the reflected
** one, with a solid-angle specular term, a GPU version, and a scattering
** family choosing among a glossy lobe, the mirror reflection and the
** perfect refraction by the factors' shares.
**
** Arguments 0-3 are the factors and roughness of the standard roles
** (0x6000300); 8-11 the same roles as the shader first had them, kept in
** step through the histories. Shading reads a refraction index below 1 as
** the default 1.59144, while the scatter functions and the GPU uniform take
** the argument as it is: the two have always differed and stored scenes
** render as they did, so the difference is kept. The scatter record is made
** by prescatter and freed by postscatter or unload.
*/
#include <algorithm>
#include <iterator>

#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shading.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_rays.h"
#include "ki_render_gpu.h"
#include "render/raytrace/reflectance/ray_shaders_private.h"
#include "ki/shader_kit.h"

namespace {

enum class Uni : KtNat32 { exponent, index, params0, spec_exp, no_refract, count };

constexpr KtNat32 kLoadWord = 0x10f0062u;
constexpr KtFloat kDefaultIndex = 1.59144f;  // 0x3fcbb44e

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SPECULAR_FACTOR_ID, kv_rs_version_60),
    Standard(KI_PARAM_TRANSMIT_FACTOR_ID, kv_rs_version_60),
    StandardTemplate(KI_PARAM_MIRROR_FACTOR_ID, 60, Float(0.1), kv_rs_version_60),
    Standard(KI_PARAM_ROUGHNESS_ID, kv_rs_version_60),
    Local(KI_PARAM_TYPE_LOCAL, "refraction", Float(kDefaultIndex), kv_rs_version_56, 62)
        .with_range(Limits(1, 4))
        .with_hint(Limits(1, 2.5)),
    Local(kv_rs_output, "reflectance kd", Float(0), kv_rs_version_56, 5),
    Local(kv_rs_output, "reflectance kt", Float(0), kv_rs_version_56, 6),
    Local(kv_rs_output, "scatter data", Null(KI_TYPE_GENERIC_PTR), kv_rs_version_56, 14),
    Local(KI_PARAM_TYPE_LOCAL, "specular factor", Float(0.5), kv_rs_version_56, 63)
        .with_range(Limits(0, 10))
        .with_hint(Limits(0, 1)),
    Local(KI_PARAM_TYPE_LOCAL, "transmission factor", Float(0.9), kv_rs_version_56, 64).with_range(Limits(0, 1)),
    Local(KI_PARAM_TYPE_LOCAL, "mirror factor", Float(0.1), kv_rs_version_56, 65)
        .with_range(Limits(0, 1))
        .with_hint(Limits(0.1, 0.8)),
    Local(KI_PARAM_TYPE_LOCAL, "roughness", Float(0.1), kv_rs_version_56, 66)
        .with_range(Limits(0, 1))
        .with_hint(Limits(0.001, 0.1)),
};
constexpr ParamIndices kArg{kParams};

constexpr KtNat32 kSpecularRole[] = {0, 8}, kTransmissionRole[] = {1, 9}, kMirrorRole[] = {2, 10},
                  kRoughnessRole[] = {3, 11};
constexpr HistorySpec kHistories[] = {{kSpecularRole}, {kTransmissionRole}, {kMirrorRole}, {kRoughnessRole}};

constexpr UniformSpec kUniforms[] = {
    {kv_rs_internal, KI_TYPE_FLOAT, "Unnamed"},
    {kv_rs_internal, KI_TYPE_FLOAT, "Unnamed"},
    {kv_rs_gpu, KI_TYPE_HPOINT, "Params0"},
    {kv_rs_gpu_extended, KI_TYPE_FLOAT, "SpecExp", {}, 5},
    {kv_rs_gpu_extended, KI_TYPE_FLOAT, "NoRefract", {}, 19},  // set by the GPU renderer
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "N", "unitI", "inside_solid", "raytrace"};

// The scatter record: cumulative shares of the three-way choice, the
// conditional shares of the one-sided choices, and whether each choice has
// nothing to draw from.
struct ScatterRecord {
  KtFloat w[3];
  KtFloat pm, pt;
  KtNat32 empty[3];  // three-way, reflection only, transmission only
};

struct Factors {
  KtFloat specular, transmission, mirror, refraction;
  double exponent;
};

Factors factors_of(const KtShaderData &d) noexcept {
  return {ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)), ArgFloat(d, kArg(KI_PARAM_TRANSMIT_FACTOR_ID)),
          ArgFloat(d, kArg(KI_PARAM_MIRROR_FACTOR_ID)), ArgFloat(d, kArg("refraction")),
          kv_rs_exponent(ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID)))};
}

// The index shading uses (see the head).
KtFloat shading_index(KtFloat refraction) noexcept { return refraction >= 1 ? refraction : kDefaultIndex; }

void fill_record(ScatterRecord &r, const Factors &f) noexcept {
  const KtFloat s = f.specular, m = f.mirror, t = f.transmission;
  const KtFloat total = 2 * s + m + t;
  r.empty[0] = total > 0 ? 0 : 1;
  if (total > 0) {
    r.w[0] = s / total, r.w[1] = (s + m) / total, r.w[2] = (s + m + t) / total;
  } else {
    r.w[0] = r.w[1] = r.w[2] = 0;
  }
  r.empty[1] = s + m > 0 ? 0 : 1;
  r.pm = s + m > 0 ? m / (s + m) : 0;
  r.empty[2] = s + t > 0 ? 0 : 1;
  r.pt = s + t > 0 ? t / (s + t) : 0;
}

ScatterRecord *record_of(const KtShaderData &d) noexcept { return ArgPointer<ScatterRecord>(d, kArg("scatter data")); }

KtStatus shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const Factors f = factors_of(c.data);
  const bool inside = g.inside_solid != 0;
  KiReverseNormals();  // inside a solid only; undone below
  kv_rs_clamp_normal(g, g.unitI);
  const KtFloat n = shading_index(f.refraction);
  const KtFloat c0[3] = {g.Co[0], g.Co[1], g.Co[2]};
  KtFloat co[3] = {0, 0, 0}, term[3], traced[3];
  if (KiSpecularSolidTerm(term, n, f.exponent) == KI_STATUS_OK) kv_rs_add_scaled(co, f.specular, term);
  if (inside)
    for (int i = 0; i < 3; ++i) co[i] *= c0[i];
  KtFloat d = inside ? 0 : f.mirror;  // the share of the reflected ray
  if (f.transmission > 0) {
    KtFloat T[3];
    if (KiRefract(T, g.unitI, g.N, n)) {
      const KtFloat w[3] = {c0[0] * f.transmission, c0[1] * f.transmission, c0[2] * f.transmission};
      traced[0] = traced[1] = traced[2] = 0;
      KiRayTraceRefracted(traced, T, g.Pw, std::max({w[0], w[1], w[2]}));
      for (int i = 0; i < 3; ++i) co[i] += traced[i] * w[i];
    } else {
      d = f.transmission;  // total internal reflection: what would pass is reflected
    }
  }
  if (d > 0) {
    KtFloat R[3];
    KiReflect(R, g.unitI, g.N);
    traced[0] = traced[1] = traced[2] = 0;
    KiRayTraceReflected(traced, R, g.Pw, d);
    kv_rs_add_scaled(co, d, traced);
  }
  for (int i = 0; i < 3; ++i) g.Co[i] = co[i];
  KiReverseNormals();
  return KI_STATUS_OK;
}

KtStatus uniforms(KtShaderData &d) noexcept {
  const Factors f = factors_of(d);
  ArgCell(d, kArg("reflectance kt")).value.f32 = f.transmission;
  ArgCell(d, kArg("reflectance kd")).value.f32 = 1 - f.specular;
  const auto e = static_cast<KtFloat>(f.exponent);
  UniformCell(d, Uni::exponent).value.f32 = e;
  UniformCell(d, Uni::index).value.f32 = shading_index(f.refraction);
  KtFloat *p = UniformCell(d, Uni::params0).value.f;
  p[0] = f.specular, p[1] = f.mirror, p[2] = f.transmission, p[3] = 1 / f.refraction;
  UniformCell(d, Uni::spec_exp).value.f32 = e;
  if (ScatterRecord *r = record_of(d)) fill_record(*r, f);
  kv_rs_set_specular_bit(d, f.specular > 0);
  return KI_STATUS_OK;
}

constexpr KtNat32 kRecord = kArg("scatter data");

KtStatus load(KtShaderData &d) noexcept {
  kv_rs_load(d, kLoadWord, kRecord);
  return KI_STATUS_OK;
}

KtStatus unload(KtShaderData &d) noexcept {
  kv_rs_free_record(d, kRecord);
  return KI_STATUS_OK;
}

KtStatus prescatter(KtShaderData &d) noexcept {
  return kv_rs_make_record<ScatterRecord>(d, kRecord, [&](ScatterRecord &r) { fill_record(r, factors_of(d)); });
}

KtStatus postscatter(KtShaderData &d) noexcept { return unload(d); }

// The perfect refraction with the argument's own index; *event says what was drawn.
KtStatus refract(const KtFloat N[3], const KtFloat *incoming, KtFloat refraction, bool reflect_else, KtFloat *out,
                 KtNat32 *event) noexcept {
  if (KiRefract(out, incoming, N, refraction)) {
    *event = KI_SCATTER_PERFECT_REFRACTION;
  } else if (reflect_else) {
    *event = KI_SCATTER_MIRROR_REFLECTION;
    KiReflect(out, incoming, N);
  } else {
    *event = KI_SCATTER_ABSORBED;
  }
  return KI_STATUS_OK;
}

}  // namespace

// One event by the request bits and the record's shares; glossy events
// come from the solid lobe, which writes the event word itself.
static KtStatus scatter(void *globals, void *data, void *, KtNat32, KtFloat *incoming,
                        KtFloat *out, KtNat32 *event, KtFloat *) noexcept {
  if (!globals || !data || !event) return KI_STATUS_BAD_ARGUMENT;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  const auto &d = *static_cast<KtShaderData *>(data);
  KtFloat N[3];
  kv_rs_scatter_normal(g, incoming, N);
  const Factors f = factors_of(d);
  const auto glossy = [&] { return KiSpecularSolidScatter(N, f.exponent, incoming, f.refraction, event, out, nullptr); };
  const KtNat32 both = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION;
  const KtNat32 request = *event;
  const bool lobe_only = (request & KI_SCATTER_GLOSSY_ONLY) != 0;
  const ScatterRecord *r = record_of(d);
  if ((request & both) == both && lobe_only) return glossy();
  if (!r) {
    *event = 0;
    return KI_STATUS_OK;
  }
  if ((request & both) == both) {
    if (r->empty[0]) {
      *event = KI_SCATTER_ABSORBED;
      return KI_STATUS_OK;
    }
    const KtFloat x = KiShadeRandomFloat();
    if (x < r->w[0]) {
      *event &= ~KI_SCATTER_ALLOW_TRANSMISSION;
      return glossy();
    }
    if (x < r->w[1]) {
      *event = KI_SCATTER_MIRROR_REFLECTION;
      KiReflect(out, incoming, N);
      return KI_STATUS_OK;
    }
    if (x < r->w[2]) return refract(N, incoming, f.refraction, true, out, event);
    *event &= ~KI_SCATTER_ALLOW_REFLECTION;
    return glossy();
  }
  if (request & KI_SCATTER_ALLOW_REFLECTION) {
    if (r->empty[1]) {
      *event = KI_SCATTER_ABSORBED;
      return KI_STATUS_OK;
    }
    if (r->pm > KiShadeRandomFloat()) {
      *event = KI_SCATTER_MIRROR_REFLECTION;
      KiReflect(out, incoming, N);
      return KI_STATUS_OK;
    }
    return glossy();
  }
  if (request & KI_SCATTER_ALLOW_TRANSMISSION) {
    if (r->empty[2]) {
      *event = KI_SCATTER_ABSORBED;
      return KI_STATUS_OK;
    }
    if (r->pt > KiShadeRandomFloat()) return refract(N, incoming, f.refraction, false, out, event);
    return glossy();
  }
  *event = KI_SCATTER_ABSORBED;
  return KI_STATUS_OK;
}

static KtStatus scatter_integral(void *globals, void *data, KtNat32, KtFloat *direction,
                                 KtFloat *result) noexcept {
  if (!data) return KI_STATUS_BAD_ARGUMENT;
  return kv_rs_lobe_integral(globals, ArgFloat(*static_cast<KtShaderData *>(data), kArg(KI_PARAM_ROUGHNESS_ID)),
                             direction, result);
}

namespace {

constexpr ShaderSpec kGlass = KV_RS_DESCRIPTION(glass);

}  // namespace

KV_SHADER_ENTRIES(glass_reflectance, kGlass)
KtStatus kvs_glass_reflectance() noexcept { return RegisterShader(KV_SHADER(glass_reflectance)); }
