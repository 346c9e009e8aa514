/*
** "car paint": a metallic finish of three layers added at one point. A
** base coat lit by ambient and diffuse light and tinted by the surface
** colour; metallic flakes inside it where a solid noise falls below the
** flake edges, lit by the lacquer's lobe and glittering towards the eye;
** and a clear lacquer on top, a sharp highlight plus a mirror reflection
** (traced, of an environment, or traced with the environment behind it)
** whose strength and colour follow a drop-off of the view angle. Sampled
** light transport sees the lacquer as a glossy reflector.
**
** The map of a "local environment" is the interface's; the instance
** fetches it again whenever the interface changed or another one is set,
** so it never keeps a map the interface has replaced or freed. While it
** follows the global environment the instance stays out of date, so every
** reset refreshes it.
**
** Registration: main thread, start-up. Load and uniforms outside
** rendering; shading and scatter on any render thread (they read the
** instance; scatter bends the thread's "N").
*/
#include <cmath>
#include <iterator>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_utilities.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/reflectance/lit_family.h"

namespace {

using namespace kv_co_lit;

constexpr KtNat32 kEnvironmentCapabilities[] = {16, 114};
// car_paint_shade branches on these: 0 samples an environment, 1 traces a ray, 2 traces and falls
// back to the environment when the trace returns 0.
constexpr KtNat32 kModes[] = {0, 1, 2};

// Two rows come from the mirror factor template and two from the roughness template, each renamed.
// Code below therefore looks them up by their new names; the template's id would not tell the two
// apart.
constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0.2), KI_VERSION_KERO83).with_name("base ambient factor"),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.7), KI_VERSION_KERO83).with_name("base diffuse factor"),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.4), KI_VERSION_KERO83)
        .with_name("lacquer specular factor"),
    ColourParam("lacquer specular colour", Colour(1, 1, 1), KI_VERSION_KERO83, 61),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 62, Float(0.01), KI_VERSION_KERO83).with_name("lacquer roughness"),
    StandardTemplate(KI_PARAM_MIRROR_FACTOR_ID, 63, Float(0.1), KI_VERSION_KERO83)
        .with_name("lacquer min mirror factor"),
    StandardTemplate(KI_PARAM_MIRROR_FACTOR_ID, 64, Float(1), KI_VERSION_KERO83).with_name("lacquer max mirror factor"),
    ColourParam("lacquer min reflection colour", Colour(0.5, 0.5, 0.5), KI_VERSION_KERO83, 65),
    ColourParam("lacquer max reflection colour", Colour(1, 1, 1), KI_VERSION_KERO83, 66),
    FloatParam(kLocal, "lacquer drop off parameter", 0.9, KI_VERSION_KERO83, 67, Limits(0, 1), Limits(0.5, 1)),
    Local(kLocal, "use global environment", Bool(true), KI_VERSION_KERO83, 68),
    Local(kLocal, "local environment", Null(KI_TYPE_INTERFACE), KI_VERSION_KERO83, 69)
        .with_enum({kEnvironmentCapabilities, {}}),
    Local(kLocal, "reflection mode", Enum(0), KI_VERSION_KERO83, 70).with_enum({kModes, {}}),
    FloatParam(kLocal, "flake factor", 0.6, KI_VERSION_KERO83, 71, Limits(0, kUnbounded, true, false), Limits(0, 1)),
    ColourParam("flake colour", Colour(1, 1, 1), KI_VERSION_KERO83, 72),
    StandardTemplate(KI_PARAM_SCALE_ID, 73, Float(1), KI_VERSION_KERO83).with_name("flake scale"),
    FloatParam(kLocal, "flake coverage", 1, KI_VERSION_KERO83, 74, Limits(0, 1), Limits(0.5, 1)),
    FloatParam(kLocal, "flake softness", 1, KI_VERSION_KERO83, 75, Limits(0, 1), Limits(0.5, 1)),
    FloatParam(kLocal, "eye flake factor", 0.2, KI_VERSION_KERO83, 76, Limits(0, kUnbounded, true, false),
               Limits(0, 1)),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 77, Float(0.1), KI_VERSION_KERO83).with_name("eye flake roughness"),
    ReflectanceKd(KI_VERSION_KERO83),
    ReflectanceKt(KI_VERSION_KERO83),
};
constexpr ParamIndices kArg{kParams};

// Each enumerator is the index of a row in kUniforms, so the two lists must keep the same order.
// The slots up to eye_exponent serve the shading code here, and those from params0 on are the
// named GPU values. drop_kind, drop_direction and spread are not written in this file and start
// from their defaults in kUniforms.
enum class Slot {
  drop_kind, drop_direction, spread, map, stamp, exponent, specular_colour, specular, min_reflection,
  max_reflection, flake_frequency, flake_lower, flake_upper, flake_size, flake_colour, eye_exponent,
  params0, gpu_specular_colour, spec_exp, km, gpu_min_reflection, gpu_max_reflection, drop_off, flake_param,
  gpu_flake_colour, eye_flake_param, eye_flake_spec_exp, count
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_ENUM, Enum(2)),
    Internal(KI_TYPE_ENUM, Enum(2)),
    Internal(KI_TYPE_FLOAT, Float(0)),
    Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)),
    Internal(KI_TYPE_NAT32, Nat(0)),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_FLOAT),
    Gpu(KI_TYPE_HPOINT, "Params0"),
    Gpu(KI_TYPE_COLOUR, "SpecColour"),
    SpecExp(),
    Gpu(KI_TYPE_HPOINT, "Km"),
    Gpu(KI_TYPE_COLOUR, "MinReflColour"),
    Gpu(KI_TYPE_COLOUR, "MaxReflColour"),
    Gpu(KI_TYPE_HPOINT, "DropOff"),
    Gpu(KI_TYPE_HPOINT, "FlakeParam"),
    Gpu(KI_TYPE_COLOUR, "FlakeColour"),
    Gpu(KI_TYPE_FLOAT, "EyeFlakeParam"),
    Gpu(KI_TYPE_FLOAT, "EyeFlakeSpecExp"),
};
// This compares the counts alone. Two swapped rows would still compile and hand a slot the wrong
// type or GPU name.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The real-time requirements: N, P, Co, UnitI, the three light sums with
// "SpecExp", and the global environment map.
constexpr KtNat32 kLoadedFlags = KI_COBALT_CAR_PAINT_LOADED_FLAGS;

// The GPU drop-off function's (x, y) for a drop-off kind.
void drop_off_code(KtInt32 kind, KtFloat xy[2]) noexcept {
  // The kind that kUniforms starts with, 2, has no case of its own and takes the default pair (1,
  // 2), as does any other unlisted kind.
  switch (kind) {
    case 0: xy[0] = 1, xy[1] = 1; break;
    case 3: xy[0] = 0, xy[1] = 1; break;
    case 4: xy[0] = 0, xy[1] = 0; break;
    case 5: xy[0] = 1, xy[1] = 0; break;
    default: xy[0] = 1, xy[1] = 2; break;
  }
}

KtStatus car_paint_load(KtShaderData &d) noexcept {
  // The bits are added to the word, so flags already set there stay.
  d.flags[7] |= kLoadedFlags;
  return KI_STATUS_OK;
}

// Works in two stages: the arguments are first turned into the internal slots that shading reads,
// then the GPU cells are filled, many of them from those slots. A new GPU value that copies a slot
// has to come after the line that computes the slot.
KtStatus car_paint_uniforms(KtShaderData &d) noexcept {
  const KtFloat ambient = ArgFloat(d, kArg("base ambient factor")), diffuse = ArgFloat(d, kArg("base diffuse factor")),
                specular = ArgFloat(d, kArg("lacquer specular factor"));
  // The predefined diffuse reflectance follows the base diffuse factor, so it is rewritten on
  // every run.
  SetFloat(ArgCell(d, kArg(kReflectanceKd)), diffuse);
  d.flags[4] = 1;
  // The default roughness of 0.01 gives an exponent of about 100. The same value serves the
  // highlight, the flakes' lobe and the scatter entries.
  const KtFloat e = RoughnessExponent(ArgFloat(d, kArg("lacquer roughness"))).e;
  SetFloat(UniformCell(d, Slot::exponent), e);
  KtFloat c[3];
  GammaColour(ArgCell(d, kArg("lacquer specular colour")), c);
  // The colour is stored here before the specular factor is applied, because the GPU copy is taken
  // from this slot and the factor travels separately in Params0. The loop below then scales c for
  // the slot the CPU shading uses.
  PutColour(UniformCell(d, Slot::specular_colour), c);
  for (KtFloat &x : c) x *= specular;
  PutColour(UniformCell(d, Slot::specular), c);
  GammaColour(ArgCell(d, kArg("flake colour")), c);
  PutColour(UniformCell(d, Slot::flake_colour), c);
  GammaColour(ArgCell(d, kArg("lacquer min reflection colour")), c);
  PutColour(UniformCell(d, Slot::min_reflection), c);
  GammaColour(ArgCell(d, kArg("lacquer max reflection colour")), c);
  PutColour(UniformCell(d, Slot::max_reflection), c);
  // The flake size is the scale times a fixed factor, and the frequency is its reciprocal. Scale 1
  // gives size 0.00047 and a frequency of about 2128; scale 0 falls below the threshold and gives
  // 100000 in place of a division by zero.
  const auto size = static_cast<KtFloat>(static_cast<double>(ArgFloat(d, kArg("flake scale"))) * 0.00047);
  SetFloat(UniformCell(d, Slot::flake_size), size);
  SetFloat(UniformCell(d, Slot::flake_frequency), std::fabs(size) >= 0.00001f ? 1.0f / size : 100000.0f);
  const KtFloat coverage = ArgFloat(d, kArg("flake coverage")), softness = ArgFloat(d, kArg("flake softness"));
  // The softness is the full width of the transition, centred on the coverage. Coverage 0.8 with
  // softness 0.2 gives edges 0.7 and 0.9; the defaults of 1 and 1 give 0.5 and 1.5, so the upper
  // edge may lie above 1.
  SetFloat(UniformCell(d, Slot::flake_lower), coverage - 0.5f * softness);
  SetFloat(UniformCell(d, Slot::flake_upper), coverage + 0.5f * softness);
  SetFloat(UniformCell(d, Slot::eye_exponent), RoughnessExponent(ArgFloat(d, kArg("eye flake roughness"))).e);
  // Fills the map and stamp slots that environment() relies on when the global environment is not
  // in use.
  KvInterfaceRefreshEnvironment(&d, kArg("local environment"), DataIndex(Slot::map), DataIndex(Slot::stamp));
  if (ArgBool(d, kArg("use global environment"))) KvShaderDataMarkInvalid(&d);

  KtFloat *p0 = UniformCell(d, Slot::params0).value.f;
  p0[0] = ambient, p0[1] = diffuse, p0[2] = specular;
  PutColour(UniformCell(d, Slot::gpu_specular_colour), UniformTriple(d, Slot::specular_colour));
  SetFloat(UniformCell(d, Slot::spec_exp), e);
  KtFloat *km = UniformCell(d, Slot::km).value.f;
  // Minimum first, then maximum: the two ends between which the drop-off mixes the mirror
  // strength.
  km[0] = ArgFloat(d, kArg("lacquer min mirror factor")), km[1] = ArgFloat(d, kArg("lacquer max mirror factor"));
  PutColour(UniformCell(d, Slot::gpu_min_reflection), UniformTriple(d, Slot::min_reflection));
  PutColour(UniformCell(d, Slot::gpu_max_reflection), UniformTriple(d, Slot::max_reflection));
  KtFloat *drop = UniformCell(d, Slot::drop_off).value.f;
  // Fills the first two components with the kind's code; the drop-off parameter goes in the third.
  drop_off_code(d.uniforms[DataIndex(Slot::drop_kind)].value.i32, drop);
  drop[2] = ArgFloat(d, kArg("lacquer drop off parameter"));
  KtFloat *flake = UniformCell(d, Slot::flake_param).value.f;
  // The order is frequency, lower edge, upper edge, flake factor.
  flake[0] = UniformFloat(d, Slot::flake_frequency), flake[1] = UniformFloat(d, Slot::flake_lower);
  flake[2] = UniformFloat(d, Slot::flake_upper), flake[3] = ArgFloat(d, kArg("flake factor"));
  PutColour(UniformCell(d, Slot::gpu_flake_colour), UniformTriple(d, Slot::flake_colour));
  SetFloat(UniformCell(d, Slot::eye_flake_param), ArgFloat(d, kArg("eye flake factor")));
  SetFloat(UniformCell(d, Slot::eye_flake_spec_exp), UniformFloat(d, Slot::eye_exponent));
  // The bit is cleared as well as set, so lowering the factor to 0 turns the highlight flag off at
  // the next run.
  SetFlag8(d, kHasSpecular, specular > 0);
  return KI_STATUS_OK;
}

// The environment seen along the mirror direction: the global map, or the
// local one when there is one; else R is left as it is.
void environment(const KtShaderData &d, KtFloat R[3]) noexcept {
  // R is untouched when the local environment is chosen but the map slot is null. The caller
  // starts R at zero, so the reflection is then black unless a trace has written to it.
  const KtDouble spread = UniformFloat(d, Slot::spread);
  if (ArgBool(d, kArg("use global environment")))
    KiAASampleGlobalEnvironment(R, spread);
  else if (auto *map = UniformPointer<struct _KtEnvironment>(d, Slot::map))
    KiAAEnvironmentSample(R, map, spread);
}

// Adds the layers into a local colour: base coat, lacquer highlight, flakes, eye glitter, then the
// reflection. Each layer is skipped when its factors are 0, which also saves its term lookup,
// noise call or ray.
KtStatus car_paint_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  // The normal is clamped first because the glitter and the mirror direction below are both
  // computed from g.N.
  KiClampNormal(g.N, g.unitI, g.Ng);
  const KtFloat C[3] = {g.Co[0], g.Co[1], g.Co[2]};
  KtFloat out[3];
  // The translucent factor is passed as 0, so BaseCoat makes no translucent lookup. C tints this
  // layer alone; the lacquer and the flakes are added afterwards without it.
  BaseCoat(out, ArgFloat(d, kArg("base ambient factor")), ArgFloat(d, kArg("base diffuse factor")), 0, C);

  const KtFloat specular = ArgFloat(d, kArg("lacquer specular factor")), flakes = ArgFloat(d, kArg("flake factor")),
                eye = ArgFloat(d, kArg("eye flake factor"));
  KtFloat S[3] = {0, 0, 0};
  // One lookup serves both the lacquer highlight and the flakes, which share the lacquer's
  // exponent. With both factors at 0, S stays zero and is not used.
  if (specular > 0 || flakes > 0) KiSpecularTerm(S, UniformFloat(d, Slot::exponent));
  KtFloat M = 0;
  if (flakes > 0 || eye > 0) {
    // The noise is taken at the scaled point P, so a larger frequency packs the flakes closer
    // together.
    const KtFloat f = UniformFloat(d, Slot::flake_frequency), P[3] = {f * g.P[0], f * g.P[1], f * g.P[2]};
    // M is the flake amount: 1 where the noise is at or below the lower edge, 0 at or above the
    // upper edge. The lit flakes and the eye glitter use the same M, so both appear on the same
    // flakes.
    M = 1.0f - KiSmoothStep(UniformFloat(d, Slot::flake_lower), UniformFloat(d, Slot::flake_upper), KiNoise3(P));
  }
  const KtFloat *flake_colour = UniformTriple(d, Slot::flake_colour);
  if (specular > 0) {
    // This slot already includes the specular factor, so it is not multiplied in again here.
    const KtFloat *s = UniformTriple(d, Slot::specular);
    for (int i = 0; i < 3; ++i) out[i] += s[i] * S[i];
  }
  if (flakes > 0)
    for (int i = 0; i < 3; ++i) out[i] += flakes * M * flake_colour[i] * S[i];
  if (eye > 0) {
    // unitI points towards the surface, so the negated dot product is the cosine between the
    // normal and the direction to the eye. Surfaces turned away give v at or below 0 and are
    // skipped, which also keeps pow from a negative base. With v 0.9, exponent 10, M 1 and eye
    // factor 0.2, the glitter weight is about 0.07.
    const double v = -(g.unitI[0] * g.N[0] + g.unitI[1] * g.N[1] + g.unitI[2] * g.N[2]);
    if (v > 0)
      AddScaled(out, static_cast<KtFloat>(M * eye * std::pow(v, static_cast<double>(UniformFloat(d, Slot::eye_exponent)))),
                flake_colour);
  }

  const KtFloat kmin = ArgFloat(d, kArg("lacquer min mirror factor")), kmax = ArgFloat(d, kArg("lacquer max mirror factor"));
  // With both mirror factors at 0 the reflection could add nothing, so the trace and the
  // environment lookup are skipped.
  if (kmin > 0 || kmax > 0) {
    KtFloat t = 0;
    KiDropOff(d.uniforms[DataIndex(Slot::drop_kind)].value.i32, d.uniforms[DataIndex(Slot::drop_direction)].value.i32,
              ArgFloat(d, kArg("lacquer drop off parameter")), &t);
    // t moves both the strength and the tint from their minimum to their maximum. At t 0.5,
    // factors 0.1 and 1 give k = 0.55, and stored colours 0.5 and 1 give a tint of 0.75, so R is
    // added with weight 0.4125.
    const KtFloat k = (1 - t) * kmin + t * kmax;
    KtFloat R[3] = {0, 0, 0};
    const KtNat32 mode = ArgNat(d, kArg("reflection mode"));
    if (mode == 1 || mode == 2) {
      KtFloat dir[3];
      KiReflect(dir, g.unitI, g.N);
      // k is handed to the trace as the weight of the ray and is applied again to its result
      // below. In mode 1 a return of 0 leaves R as the trace left it.
      if (KiRayTraceReflected(R, dir, g.Pw, k) == 0 && mode == 2) environment(d, R);
    } else {
      // Mode 0 lands here, and so does any value other than 1 or 2.
      environment(d, R);
    }
    const KtFloat *lo = UniformTriple(d, Slot::min_reflection), *hi = UniformTriple(d, Slot::max_reflection);
    for (int i = 0; i < 3; ++i) out[i] += k * R[i] * (lo[i] + t * (hi[i] - lo[i]));
  }
  // Co is written once, after the last layer, so the surface colour stays in place for everything
  // called above.
  for (int i = 0; i < 3; ++i) g.Co[i] = out[i];
  return KI_STATUS_OK;
}

// These are the globals car_paint_shade uses; a newly used one belongs in this list too.
constexpr const char *kGlobals[] = {"Co", "Pw", "P", "Ng", "N", "unitI"};
constexpr const char *kLibraries[] = {"KVD noise", "KVD drop off"};

// The scatter pair is built on the lacquer's exponent slot, so sampled light follows the same lobe
// width as the highlight, with the normal clamped first. There is nothing to unload: load sets
// flags alone, and the map belongs to the interface.
constexpr ShaderSpec kCarPaint = {
    .user_name = "car paint",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = KI_VERSION_KERO83,
    .params = kParams,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = {3, 0, 4, 35, 16, 1, 0, 0, 0, 0},
    .raytrace = true,
    .entries = {.shade = ShadeEntry<car_paint_shade>,
                .uniforms = DataEntry<car_paint_uniforms>,
                .scatter_integral = ScatterIntegral<Slot::exponent, true>,
                .scatter = Scatter<Slot::exponent, true>,
                .load = DataEntry<car_paint_load>,
                .unload = NothingToDo},
    .gpu = {GpuKind::kShader, cgki_shader_function_car_paint_reflectance,
            openglki_shader_function_car_paint_reflectance, kLibraries},
};

}  // namespace

KV_SHADER_ENTRIES(car_paint_reflectance, kCarPaint)
KtStatus kvs_car_paint_reflectance() noexcept { return RegisterShader(KV_SHADER(car_paint_reflectance)); }
