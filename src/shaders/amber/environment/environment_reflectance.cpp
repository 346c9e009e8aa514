/*
** "environment" reflectance: ambient, diffuse and specular light, each by
** its factor (the first two coloured by the surface), plus the reflection
** of an environment map by a fourth factor: an anti-aliased look-up about
** the mirror direction (no ray is traced), spread relative to the surface
** curvature. The map is the shading module's global one or that of an
** environment interface argument. Sampled light transport draws a Phong
** lobe about the mirror direction from its scatter entry.
**
** Registration: main thread, start-up. Load and uniforms outside
** rendering; shading and scatter on any render thread (they read the
** instance, write the thread's "Co" and their outputs).
*/
#include <cmath>
#include <iterator>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_environment.h"
#include "ki/shading_optics.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/environment/environment_private.h"
#include "shaders/amber/reflectance/reflectance_private.h"

namespace {

constexpr KtNat32 kEnvironmentCapabilities[] = {16, 114};
constexpr LimitSpec kUnit = Limits(0, 1);

// Positions matter here: kHistories names these rows by number, 0 to 4 for the standard factors
// and 10 to 14 for the first release's. A row inserted before the last one shifts those numbers,
// so the index pairs must be changed with it.
constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_DIFFUSE_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_SPECULAR_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_ENVIRON_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_ROUGHNESS_ID, KI_VERSION_KERO60),
    FloatParam(KI_PARAM_TYPE_LOCAL, "angle scale", 1, KI_VERSION_KERO56, 63, Limits(0, 5), Limits(0.1, 2)),
    Local(KI_PARAM_TYPE_LOCAL, "use global environment", Bool(true), KI_VERSION_KERO79, 69),
    Local(KI_PARAM_TYPE_LOCAL, "local environment", Null(KI_TYPE_INTERFACE), KI_VERSION_KERO79, 70)
        .with_enum({kEnvironmentCapabilities, {}}),
    ReflectanceKd(KI_VERSION_KERO56),
    ReflectanceKt(KI_VERSION_KERO56),
    // The first release's factors, for the histories only.
    FloatParam(KI_PARAM_TYPE_LOCAL, "ambient factor", 1, KI_VERSION_KERO56, 64, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "diffuse factor", 0.5, KI_VERSION_KERO56, 65, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "specular factor", 0.5, KI_VERSION_KERO56, 66, Limits(0, 10), kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "environment factor", 0.3, KI_VERSION_KERO56, 67, kUnit, Limits(0.25, 0.9)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "roughness", 0.1, KI_VERSION_KERO56, 68, kUnit, Limits(0.001, 0.1)),
};
constexpr ParamIndices kArg{kParams};

// Enumerators are row numbers in kUniforms. The exponent is held twice, in exponent for the
// entries below and in spec_exp for the row named "SpecExp".
enum class Slot { exponent, spread, map, stamp, params0, spec_exp, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)),
    Internal(KI_TYPE_NAT32, Nat(0)),
    {kv_am_gpu, KI_TYPE_HPOINT, "Params0", {}},
    {kv_am_gpu_ext, KI_TYPE_FLOAT, "SpecExp", {}, kv_am_kind_spec_exp},
};
// Compares the counts only; two rows swapped in one list but not in the other would still compile.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// Looks the parameter up by its standard id and reads the cell as a float without a type check, so
// it suits float parameters only.
KtFloat factor(const KtShaderData &d, KtNat32 std_uid) noexcept { return d.args[FindParam(kParams, std_uid)].value.f32; }

KtStatus environment_load(KtShaderData &d) noexcept {
  d.flags[7] = kv_am_load_opaque;
  return KI_STATUS_OK;
}

// Derives from the arguments what shading and scatter later only read: the clamped spread, the
// exponent, the map and the GPU copies.
KtStatus environment_uniforms(KtShaderData &d) noexcept {
  const KtFloat diffuse = ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)), specular = ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID));
  // Kd mirrors the diffuse factor: whatever the cell held is overwritten at every run of this
  // entry.
  ArgCell(d, kArg(kReflectanceKd)).value.f32 = diffuse;
  d.flags[4] = 1;
  const KtFloat spread = ArgFloat(d, kArg("angle scale"));
  // Negative scales become 0, so -0.5 gives 0 and 0.7 stays 0.7. NaN fails the comparison and
  // passes through.
  UniformCell(d, Slot::spread).value.f32 = spread < 0 ? 0 : spread;
  // Worked out once here; shading, scatter and the scatter integral all take it from the slot, so
  // the drawn lobe keeps the exponent of the shaded highlight.
  const KtFloat e = kv_am_exponent(ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID)));
  UniformCell(d, Slot::exponent).value.f32 = e;
  // Runs whichever environment is chosen; shading looks at the slot only when the global one is
  // off.
  kv_am_refresh_environment(d, kArg("local environment"), DataIndex(Slot::map), DataIndex(Slot::stamp));
  kv_am_follow_global(d, ArgBool(d, kArg("use global environment")));
  KtFloat *p0 = UniformCell(d, Slot::params0).value.f;
  // Order within the cell is ambient, diffuse, specular, environment. These are the plain argument
  // values, with no clamping.
  p0[0] = ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), p0[1] = diffuse, p0[2] = specular;
  p0[3] = ArgFloat(d, kArg(KI_PARAM_ENVIRON_FACTOR_ID));
  UniformCell(d, Slot::spec_exp).value.f32 = e;
  // Replaces bit 0 alone and keeps the others: flags of 6 become 7 with a specular factor of 0.5,
  // and 6 again with 0.
  d.flags[8] = (d.flags[8] & ~1u) | (specular > 0 ? 1u : 0u);
  return KI_STATUS_OK;
}

KtStatus environment_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtFloat a = factor(d, KI_PARAM_AMBIENT_FACTOR_ID), df = factor(d, KI_PARAM_DIFFUSE_FACTOR_ID),
                s = factor(d, KI_PARAM_SPECULAR_FACTOR_ID), e = factor(d, KI_PARAM_ENVIRON_FACTOR_ID);
  // Co holds the surface colour on entry and the result on return, so the colour is saved before
  // anything is written.
  const KtFloat C0[3] = {g.Co[0], g.Co[1], g.Co[2]};
  KtFloat term[3], out[3] = {0, 0, 0};
  // A factor is skipped only when it is exactly 0 (NaN counts).
  if (a != 0 && KiAmbientTerm(term) == KI_STATUS_OK)
    for (int i = 0; i < 3; ++i) out[i] = a * term[i];
  if (df != 0 && KiDiffuseTerm(term) == KI_STATUS_OK) kv_am_add_scaled(out, df, term);
  // Must stand between the diffuse and the specular sums, or highlights and reflections would be
  // tinted too. With ambient and diffuse adding up to 0.5, a surface colour of 0.4 and a specular
  // share of 0.15, a channel ends at 0.5 * 0.4 + 0.15 = 0.35.
  for (int i = 0; i < 3; ++i) out[i] *= C0[i];
  if (s != 0 && KiSpecularTerm(term, UniformFloat(d, Slot::exponent)) == KI_STATUS_OK) kv_am_add_scaled(out, s, term);
  if (e != 0) {
    // Starts black, so a local environment without a map adds nothing.
    KtFloat E[3] = {0, 0, 0};
    const KtDouble spread = UniformFloat(d, Slot::spread);
    if (ArgBool(d, kArg("use global environment")))
      KiAASampleGlobalEnvironment(E, spread);
    else if (KtEnvironment map = kv_am_environment_of(d.uniforms[DataIndex(Slot::map)]))
      KiAAEnvironmentSample(E, map, spread);
    kv_am_add_scaled(out, e, E);
  }
  for (int i = 0; i < 3; ++i) g.Co[i] = out[i];
  return KI_STATUS_OK;
}

// Nothing to release at unload: the map in the uniform slot is borrowed from its interface.
KtStatus nothing(KtShaderData &) noexcept { return KI_STATUS_OK; }

}  // namespace

// Entered in the table without a wrapper, unlike the shade entry, hence the raw pointers and its
// own null checks.
static KtStatus environment_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incident, KtFloat *out,
                                    KtNat32 *event, KtFloat *) noexcept {
  if (!globals || !data || !event || !incident || !out) return KI_STATUS_BAD_ARGUMENT;
  constexpr KtNat32 kGlossy = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY;
  // The event is both input and output: the caller's mask must be tested before it is overwritten.
  // Unless all bits of kGlossy are set, the event becomes 0, the status is still OK, and incident
  // and out are left alone.
  if ((*event & kGlossy) != kGlossy) {
    *event = 0;
    return KI_STATUS_OK;
  }
  *event = KI_SCATTER_SPECULAR_REFLECTION;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  // A local copy, so the call is not handed the thread's own normal.
  KtFloat N[3] = {g.N[0], g.N[1], g.N[2]};
  return KiSpecularScatter(N, UniformFloat(*static_cast<KtShaderData *>(data), Slot::exponent), incident, out, nullptr);
}

// Takes the same normal and exponent slot as environment_scatter, so the integral belongs to the
// lobe drawn there; change the two together.
static KtStatus environment_scatter_integral(void *globals, void *data, KtNat32, KtFloat *incident,
                                             KtFloat *result) noexcept {
  if (!globals || !data || !incident) return KI_STATUS_BAD_ARGUMENT;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  KtFloat N[3] = {g.N[0], g.N[1], g.N[2]};
  return KvSpecularScatterIntegral(N, g.Ng, incident, UniformFloat(*static_cast<KtShaderData *>(data), Slot::exponent),
                                   result);
}

namespace {

// Each pair joins a standard parameter's row to the first release's row for the same quantity: {2,
// 12} is the specular factor in both forms.
constexpr KtNat32 kAmbient[] = {0, 10}, kDiffuse[] = {1, 11}, kSpecular[] = {2, 12}, kEnvironment[] = {3, 13},
                  kRoughness[] = {4, 14};
constexpr HistorySpec kHistories[] = {{kAmbient}, {kDiffuse}, {kSpecular}, {kEnvironment}, {kRoughness}};
// Shading itself reads and writes Co; N serves both scatter entries and Ng the integral alone. A
// global newly used by an entry belongs in this list.
constexpr const char *kGlobals[] = {"Co", "Ng", "N"};

const ShaderSpec kEnvironmentReflectance = ShaderRow(
    "environment", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {3, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams,
    kHistories, kUniforms, kGlobals,
    {.shade = ShadeEntry<environment_shade>,
     .uniforms = DataEntry<environment_uniforms>,
     .scatter_integral = environment_scatter_integral,
     .scatter = environment_scatter,
     .load = DataEntry<environment_load>,
     .unload = DataEntry<nothing>},
    {GpuKind::kShader, cgki_shader_function_environment_reflectance, openglki_shader_function_environment_reflectance});

}  // namespace

KV_SHADER_ENTRIES(environment_reflectance, kEnvironmentReflectance)
KtStatus kvs_environment_reflectance() noexcept { return RegisterShader(KV_SHADER(environment_reflectance)); }
