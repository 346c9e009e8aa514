/*
** "scattering medium" foreground: a participating medium between the eye
** and every surface. The surface colour is dimmed by the medium's
** extinction, the medium's own ambient glow is added, and every light that
** illuminates rays (light flag 0x1) adds what it scatters toward the eye,
** through the lighting core's ray illumination on the instance's medium
** record. The shader gives the medium its phase function (isotropic,
** Rayleigh, Mie hazy, Mie murky or Henyey-Greenstein) and, optionally, a
** colour shader as its density.
**
** Per instance: the medium record (load to unload) and a list of the
** render's ray-lit lights, made by the preparing thread's prerender and
** freed by its postrender (or by the next uniforms or prerender, when a
** render was cut short). Each thread makes and frees the lights' ray data
** for itself.
**
** Registration: main thread, start-up. Load, unload and uniforms on the
** thread that changes the instance; prerender and postrender on every
** thread of a render; shading on any, reading the slots and the medium.
*/
#include <cmath>
#include <cstring>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
#include "ki/thread.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kModels[] = {0, 1, 2, 3, 4};
constexpr KtNat32 kColourShaders[] = {KI_SHADER_CAPABILITY_COLOUR};
constexpr KtInt32 kDiagNoDensityShader = 1125, kDiagNotColour = 1126, kDiagNotDensity = 1127;

KtStatus ki_on_set_bounds_volume(KtShaderData *d) noexcept;

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "medium density", 0.01, KI_VERSION_KERO56, 58, Limits(0, kUnbounded, true, false), Limits(0, 1)),
    ColourParam("medium colour", Colour(1, 1, 1), KI_VERSION_KERO56, 59),
    FloatParam(kLocal, "medium attenuation", 0, KI_VERSION_KERO56, 60, Limits(0, kUnbounded, true, false),
               Limits(0, 0.5)),
    FloatParam(kLocal, "medium ambient", 0, KI_VERSION_KERO56, 61, Limits(0, kUnbounded, true, false), Limits(0, 1)),
    Local(kLocal, "medium shadows", Bool(true), KI_VERSION_KERO56, 62),
    FloatParam(kLocal, "min lod", 0.1, KI_VERSION_KERO56, 63, Limits(0, kUnbounded, true, false), Limits(0, 1)),
    FloatParam(kLocal, "max lod", 1, KI_VERSION_KERO56, 64, Limits(0, kUnbounded, true, false), Limits(0, 1)),
    FloatParam(kLocal, "error bound", 0.1, KI_VERSION_KERO56, 65, Limits(0, 1), Limits(0, 0.2)),
    Local(kLocal, "scattering model", Enum(0), KI_VERSION_KERO56, 66).with_enum({kModels, {}}),
    FloatParam(kLocal, "eccentricity", 0.5, KI_VERSION_KERO56, 67, Limits(-0.99, 0.99)),
    FloatParam(kLocal, "max depth", 1000, KI_VERSION_KERO56, 68, Limits(0, kUnbounded, true, false)),
    Local(kLocal, "bounds on", Bool(false), KI_VERSION_KERO56, 69),
    Local(kLocal, "bounds volume", Null(KI_TYPE_BOUNDS), KI_VERSION_KERO56, 70).with_hook(ki_on_set_bounds_volume),
    Local(kLocal, "density shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO60, 71).with_enum({kColourShaders, {}}),
    Local(kLocal, "density shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO56, 72),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kDensityVersions[] = {kArg("density shader"), kArg("density shader", 1)};
constexpr HistorySpec kHistories[] = {{kDensityVersions}};

enum class Slot { medium, lights, listed, sigma, extinction, colour, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR)), Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR)),
    Internal(KI_TYPE_BOOLEAN, Bool(false)), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

struct MediumLight {
  KtShader light;
  MediumLight *next;
};

KtLightMedium *medium_of(const KtShaderData &d) noexcept { return UniformPointer<KtLightMedium>(d, Slot::medium); }
MediumLight *lights_of(const KtShaderData &d) noexcept { return UniformPointer<MediumLight>(d, Slot::lights); }

// Frees the render's list; the uniforms and a prerender after a render
// that never ended find one too.
void free_lights(KtShaderData &d) noexcept {
  for (MediumLight *n = lights_of(d), *next; n; n = next) next = n->next, KiDeallocate(n);
  UniformCell(d, Slot::lights) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  UniformCell(d, Slot::listed) = kv_cell_boolean(KI_FALSE);
}

// 2^n-th power by squaring.
double power_of_two(double x, int squarings) noexcept {
  while (squarings-- > 0) x *= x;
  return x;
}
double cosine(const KtFloat *a, const KtFloat *b) noexcept { return double(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]); }
KtStatus scale(const KtFloat *in, KtFloat *out, double phase) noexcept {
  const auto p = KtFloat(phase);
  for (int i = 0; i < 3; ++i) out[i] = in[i] * p;
  return KI_STATUS_OK;
}

// The phase functions the medium record calls (KtLightScatterFunc), c the
// cosine between the two directions; each averages 1 over the sphere but
// the Mie ones (2 and 2.51515).
KtStatus rayleigh_phase(void *, const KtFloat *, const KtFloat *a, const KtFloat *b, const KtFloat *in,
                        KtFloat *out) noexcept {
  const double c = cosine(a, b);
  return scale(in, out, 0.75 * (1 + c * c));
}
KtStatus mie_hazy_phase(void *, const KtFloat *, const KtFloat *a, const KtFloat *b, const KtFloat *in,
                        KtFloat *out) noexcept {
  return scale(in, out, 1 + 9 * power_of_two((1 + cosine(a, b)) / 2, 3));
}
KtStatus mie_murky_phase(void *, const KtFloat *, const KtFloat *a, const KtFloat *b, const KtFloat *in,
                         KtFloat *out) noexcept {
  return scale(in, out, 1 + 50 * power_of_two((1 + cosine(a, b)) / 2, 5));
}
KtStatus henyey_greenstein_phase(void *parameter, const KtFloat *, const KtFloat *a, const KtFloat *b,
                                 const KtFloat *in, KtFloat *out) noexcept {
  const double g = parameter ? *static_cast<const KtFloat *>(parameter) : 0.0;
  return scale(in, out, (1 - g * g) / std::pow(1 + g * g - 2 * g * cosine(a, b), 1.5));
}

// A box of no volume turns "bounds on" off as it is set.
KtStatus ki_on_set_bounds_volume(KtShaderData *d) noexcept {
  if (!d) return KI_STATUS_OK;
  const KtFloat *b = ArgCell(*d, kArg("bounds volume")).value.f;
  if (b[0] >= b[1] || b[2] >= b[3] || b[4] >= b[5]) ArgCell(*d, kArg("bounds on")).value.boolean = KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus medium_load(KtShaderData &d) noexcept {
  UniformCell(d, Slot::medium) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiLightMediumCreate());
  UniformCell(d, Slot::lights) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  UniformCell(d, Slot::listed) = kv_cell_boolean(KI_FALSE);
  ArgCell(d, kArg("density shader")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus medium_unload(KtShaderData &d) noexcept {
  free_lights(d);
  if (KtLightMedium *m = medium_of(d)) KiLightMediumDestroy(m);
  UniformCell(d, Slot::medium).value.ptr = nullptr;
  return KI_STATUS_OK;
}

void warn(KtInt32 number, const char *name) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_COBALT);
  if (name) KiDiagnosticString(name);
  KiDiagnosticEnd();
}

// The density shader when it can serve: a colour shader whose default
// flags word 0 is 2; else null, with the diagnostic that says why.
KtShader usable_density(KtShader s) noexcept {
  if (!s) return nullptr;
  KtNat32 cls = 0, count = 0, word = 0;
  const char *name = nullptr;
  if (KiShaderEnquire(s, &cls, &name, &count, nullptr) != KI_STATUS_OK) return warn(kDiagNoDensityShader, nullptr), nullptr;
  if (cls != KI_SHADER_CLASS_COLOUR) return warn(kDiagNotColour, name), nullptr;
  if (KiShaderGetFlags(s, 0, &word) != KI_STATUS_OK) return warn(kDiagNoDensityShader, nullptr), nullptr;
  if (word != 2) return warn(kDiagNotDensity, name), nullptr;
  KiShaderReset(s);
  return s;
}

KtStatus medium_uniforms(KtShaderData &d) noexcept {
  KtLightMedium *m = medium_of(d);
  if (!m) return KI_STATUS_OK;
  d.flags[4] |= 4;
  m->density = ArgFloat(d, kArg("medium density"));
  m->attenuation = ArgFloat(d, kArg("medium attenuation"));
  m->shadows = ArgBool(d, kArg("medium shadows")) ? 1 : 0;
  m->mode = 3;
  m->phase_parameter = nullptr;
  switch (ArgNat(d, kArg("scattering model"))) {
    case 1: m->phase_function = reinterpret_cast<KtFunc>(rayleigh_phase); break;
    case 2: m->phase_function = reinterpret_cast<KtFunc>(mie_hazy_phase); break;
    case 3: m->phase_function = reinterpret_cast<KtFunc>(mie_murky_phase); break;
    case 4:
      m->phase_function = reinterpret_cast<KtFunc>(henyey_greenstein_phase);
      m->phase_parameter = &ArgCell(d, kArg("eccentricity")).value.f32;
      break;
    default: m->phase_function = nullptr; break;
  }
  KtData &colour = UniformCell(d, Slot::colour);
  colour = kv_cell_triple(KI_TYPE_COLOUR, ArgTriple(d, kArg("medium colour"))[0],
                          ArgTriple(d, kArg("medium colour"))[1], ArgTriple(d, kArg("medium colour"))[2]);
  KiShadeApplyGlobalGamma(colour.value.f);
  std::memcpy(m->colour, colour.value.f, sizeof m->colour);
  m->density_function = nullptr;
  m->density_shader = nullptr;
  if (KtShader density = usable_density(ArgPointer<_KtShader>(d, kArg("density shader")))) {
    m->density_function = reinterpret_cast<KtFunc>(KiLightMediumShaderDensity);
    m->density_shader = density;
  }
  if (ArgBool(d, kArg("bounds on"))) {
    const KtFloat *b = ArgCell(d, kArg("bounds volume")).value.f;
    if (b[0] < b[1] && b[3] > b[2] && b[5] > b[4]) {
      std::memcpy(m->box, b, sizeof m->box);
      const double dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
      m->box_diagonal = KtFloat(std::sqrt(dx * dx + dy * dy + dz * dz));
    } else {
      std::memset(m->box, 0, sizeof m->box);
      m->box_diagonal = 0;
    }
  }
  free_lights(d);  // a list left by a render that never ended goes, not orphaned
  return KI_STATUS_OK;
}

bool lights_rays(KtShader s) noexcept {
  const KtGenericLight *g = s ? KiLightAliasGetLight(s) : nullptr;
  return g && (g->flags & 1u);
}

template <class F>
void each_ray_light(F f) noexcept {
  KtShaderRef list = KiLightListGet();
  if (!list) return;
  KtShaderRef node = list;
  do {
    if (lights_rays(node->shader)) f(node->shader);
    node = node->next;
  } while (node && node != list);
}

KtStatus medium_prerender(KtShaderData &d) noexcept {
  KtLightMedium *m = medium_of(d);
  if (!m) return KI_STATUS_OK;
  KtFloat u = 1;
  KiUnitsLinearScale(&u);
  each_ray_light([m](KtShader s) { KiLightRayDataCreate(s, m); });
  if (KiThreadIsChild()) return KI_STATUS_OK;
  free_lights(d);
  each_ray_light([&d](KtShader s) {
    auto *n = static_cast<MediumLight *>(KiAllocate(sizeof(MediumLight)));
    if (!n) return;
    n->light = s;
    n->next = lights_of(d);
    UniformCell(d, Slot::lights).value.ptr = n;
  });
  UniformCell(d, Slot::listed) = kv_cell_boolean(KI_TRUE);
  const KtFloat sigma = std::fmax(1e-6f, ArgFloat(d, kArg("medium attenuation"))) * u;
  UniformCell(d, Slot::sigma) = kv_cell_float(sigma);
  const KtFloat *c = UniformTriple(d, Slot::colour);
  UniformCell(d, Slot::extinction) =
      kv_cell_triple(KI_TYPE_COLOUR, sigma * (2 - c[0]), sigma * (2 - c[1]), sigma * (2 - c[2]));
  return KI_STATUS_OK;
}

KtStatus medium_postrender(KtShaderData &d) noexcept {
  each_ray_light([](KtShader s) { KiLightRayDataDestroy(s); });
  if (!KiThreadIsChild()) free_lights(d);
  return KI_STATUS_OK;
}

KtStatus medium_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtLightMedium *m = medium_of(d);
  if (!m) return KI_STATUS_OK;
  KtFloat t0 = 0, t1 = g.modI;
  const KtFloat depth = ArgFloat(d, kArg("max depth"));
  if (depth != 0) t1 = std::fmin(depth, g.modI);
  KtFloat start[3] = {g.E[0], g.E[1], g.E[2]};
  KtFloat length = t1;
  if (ArgBool(d, kArg("bounds on"))) {
    KtInt32 inside = 0;
    KiRayClipToBounds(d.args[kArg("bounds volume")].value.f, g.E, g.unitI, &t0, &t1, &inside);
    if (!inside) return KI_STATUS_OK;
    if (t0 > 0) {
      for (int i = 0; i < 3; ++i) start[i] = g.E[i] + g.unitI[i] * t0;
      length = t1 - t0;
      t0 = 0;
    } else {
      length = t1;
    }
  }
  const KtFloat *e = UniformTriple(d, Slot::extinction), *colour = UniformTriple(d, Slot::colour);
  KtFloat T[3];
  for (int k = 0; k < 3; ++k) T[k] = std::exp(-length * e[k]), g.Co[k] *= T[k];
  if (const KtFloat a = ArgFloat(d, kArg("medium ambient")); a > 0)
    for (int k = 0; k < 3; ++k) g.Co[k] += (e[k] > 1e-8f ? (1 - T[k]) * a / e[k] : length * a) * colour[k];
  for (const MediumLight *n = lights_of(d); n; n = n->next)
    KiLightIlluminateRay(n->light, start, g.unitI, t0, length, m, ArgFloat(d, kArg("min lod")),
                         ArgFloat(d, kArg("max lod")), ArgFloat(d, kArg("error bound")), g.Co);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "E", "unitI", "modI"};

const ShaderSpec kScatteringMedium =
    ShaderRow("scattering medium", KI_SHADER_CLASS_FOREGROUND, KI_VERSION_KERO56, {3, 0, 4, 35, 16, 0, 0, 0, 0, 0},
              kParams, kHistories, kUniforms, kGlobals,
              {.shade = ShadeEntry<medium_shade>,
               .uniforms = DataEntry<medium_uniforms>,
               .prerender = DataEntry<medium_prerender>,
               .postrender = DataEntry<medium_postrender>,
               .load = DataEntry<medium_load>,
               .unload = DataEntry<medium_unload>});

}  // namespace

KV_SHADER_ENTRIES(scattering_medium_foreground, kScatteringMedium)
KtStatus kvs_scattering_medium_foregroun() noexcept { return RegisterShader(KV_SHADER(scattering_medium_foreground)); }
