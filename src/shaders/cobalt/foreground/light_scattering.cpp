/*
** "light scattering" foreground: the beams of spot and projector lights
** whose "scattering" is on, seen in a thin fog. This file holds the
** shader's description and every entry but shading (scattering_march.cpp):
** load and unload keep the per-thread state of the Cobalt context and the
** list of loaded instances, uniforms clamps the arguments into the slots,
** prerender gathers the participating lights and makes the march record
** on each thread, postrender frees them, and the adaptor turns the first
** release's model name into the enumeration.
**
** Registration: main thread, start-up. Load, unload and uniforms on the
** thread that loads instances (the main thread); prerender and postrender
** on every thread of a render, each on its own state.
*/
#include "shaders/cobalt/foreground/light_scattering.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "ki/cobalt_ids.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/view.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

struct KtScatterLoads {
  struct Loaded {
    KtShaderData *data;
    bool uniformed;  // its uniforms entry ran: the bounds and threshold come from its arguments
  };
  std::vector<Loaded> loaded;
};

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kModels[] = {0, 1, 2, 3, 4};
constexpr const char *kModelNames[] = {"isotropic", "Rayleigh", "Mie hazy", "Mie murky", "Henyey-Greenstein"};
constexpr double kDegree = 0.017453292519943295;

constexpr ParamSpec kParams[] = {
    Local(kLocal, "scattering model", Enum(0), KI_VERSION_KERO70, 58).with_enum({kModels, {}}),
    FloatParam(kLocal, "fog density", 0.01, KI_VERSION_KERO56, 60, Limits(0, kUnbounded, true, false), Limits(0, 0.1)),
    RangedParam(kLocal, "samples", Int(10), KI_VERSION_KERO56, 61, Limits(1, 10000000, true, false), Limits(5, 30)),
    FloatParam(kLocal, "AA threshold", 20, KI_VERSION_KERO56, 62, Limits(0, kUnbounded, true, false), Limits(0, 50)),
    RangedParam(kLocal, "AA level", Int(2), KI_VERSION_KERO56, 63, Limits(0, 10), Limits(0, 3)),
    FloatParam(kLocal, "max depth", 1000, KI_VERSION_KERO56, 64, Limits(0, kUnbounded, true, false)),
    FloatParam(kLocal, "falloff threshold", 0.001, KI_VERSION_KERO56, 65, Limits(0, 1)),
    FloatParam(kLocal, "source attenuation", 0, KI_VERSION_KERO56, 66, Limits(0, 2)),
    FloatParam(kLocal, "surface attenuation", 0, KI_VERSION_KERO56, 67, Limits(0, 2)),
    FloatParam(kLocal, "volume attenuation", 0, KI_VERSION_KERO56, 68, Limits(0, 2)),
    FloatParam(kLocal, "eccentricity", 0, KI_VERSION_KERO56, 69, Limits(-1, 1)),
    RangedParam(kLocal, "noise octaves", Int(2), KI_VERSION_KERO56, 70, Limits(1, 6)),
    FloatParam(kLocal, "noise amplitude", 0, KI_VERSION_KERO56, 71, Limits(0, 100)),
    FloatParam(kLocal, "noise scale", 1, KI_VERSION_KERO56, 72, Limits(0, kUnbounded, true, false)),
    FloatParam(kLocal, "noise gain", 0.5, KI_VERSION_KERO56, 73, Limits(0, 1)),
    Local(kLocal, "bounds", Bool(false), KI_VERSION_KERO56, 74),
    Local(kLocal, "bounds volume", Null(KI_TYPE_BOUNDS), KI_VERSION_KERO56, 75),
    Local(kLocal, "scattering model", Text("isotropic"), KI_VERSION_KERO56, 59),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kModelVersions[] = {kArg("scattering model"), kArg("scattering model", 1)};
constexpr HistorySpec kHistories[] = {{kModelVersions}};

enum class Slot {
  fog_density, samples, threshold_fraction, aa_level, max_depth, falloff_threshold, source_attenuation,
  surface_attenuation, volume_attenuation, eccentricity, noise_octaves, noise_amplitude, unused12, unused13,
  bounds, bounds_volume, count
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_INT32), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_INT32),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_INT32), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOUNDS),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The state's references at one instance: its uniform slots, and once its
// uniforms entry has run, its own bounds and threshold arguments.
void point_at(KtScatterState &s, KtShaderData &d, bool uniformed) noexcept {
  s.bounds_volume = uniformed ? &ArgCell(d, kArg("bounds volume")) : &UniformCell(d, Slot::bounds_volume);
  s.bounds = uniformed ? &ArgCell(d, kArg("bounds")) : &UniformCell(d, Slot::bounds);
  s.falloff_threshold = uniformed ? &ArgCell(d, kArg("falloff threshold")) : &UniformCell(d, Slot::falloff_threshold);
  s.aa_level = &UniformCell(d, Slot::aa_level);
  s.samples = &UniformCell(d, Slot::samples);
  s.max_depth = &UniformCell(d, Slot::max_depth);
  s.fog_density = &UniformCell(d, Slot::fog_density);
  s.eccentricity = &UniformCell(d, Slot::eccentricity);
  s.noise_amplitude = &UniformCell(d, Slot::noise_amplitude);
  s.noise_octaves = &UniformCell(d, Slot::noise_octaves);
  s.threshold_fraction = &UniformCell(d, Slot::threshold_fraction);
  s.source_attenuation = &UniformCell(d, Slot::source_attenuation);
  s.surface_attenuation = &UniformCell(d, Slot::surface_attenuation);
  s.volume_attenuation = &UniformCell(d, Slot::volume_attenuation);
}

void free_march(KtScatterState &s) noexcept;

void free_state(KtScatterState *s) noexcept {
  co_destroy_light_list(s->lights);
  free_march(*s);
  if (s->owner && s->loads) {
    s->loads->~KtScatterLoads();
    KiDeallocate(s->loads);
  }
  KiDeallocate(s);
}

KtStatus scatter_load(KtShaderData &d) noexcept {
  KtCobaltContext *c = kv_co_vars_get_lg_data();
  if (!c) return KI_STATUS_OK;
  auto *s = static_cast<KtScatterState *>(c->thread_data);
  if (s) {
    ++s->load_count;
  } else {
    s = static_cast<KtScatterState *>(KiAllocate(sizeof(KtScatterState)));
    if (!s) return KI_STATUS_OK;
    std::memset(s, 0, sizeof *s);
    void *block = KiAllocate(sizeof(KtScatterLoads));
    if (!block) return KiDeallocate(s), KI_STATUS_OK;
    s->loads = new (block) KtScatterLoads{};
    s->owner = 1;
    c->thread_data = s;
    s->load_count = 1;
  }
  kv_co_vars_set_mt_callback(co_lgtsc_mt_copy, co_lgtsc_mt_delete);
  s->march = nullptr;
  s->lights = nullptr;
  try {
    s->loads->loaded.push_back({&d, false});
  } catch (...) {  // the instance is in force but would not be found at its unload
    --s->load_count;
    return KI_STATUS_OK;
  }
  point_at(*s, d, false);
  return KI_STATUS_OK;
}

// Every unload lowers the load count (the state goes with the last); the
// references leave the unloaded instance for the one loaded last among
// those that stay.
KtStatus scatter_unload(KtShaderData &d) noexcept {
  KtCobaltContext *c = kv_co_vars_get_lg_data();
  auto *s = c ? static_cast<KtScatterState *>(c->thread_data) : nullptr;
  if (!s) return KI_STATUS_OK;
  auto &loaded = s->loads->loaded;
  for (auto i = loaded.size(); i-- > 0;)
    if (loaded[i].data == &d) {
      loaded.erase(loaded.begin() + std::ptrdiff_t(i));
      break;
    }
  if (--s->load_count <= 0 || loaded.empty()) {
    free_state(s);
    c->thread_data = nullptr;
    return KI_STATUS_OK;
  }
  point_at(*s, *loaded.back().data, loaded.back().uniformed);
  return KI_STATUS_OK;
}

template <class T>
T clamped(T v, T lo, T hi) noexcept {
  return v < lo ? lo : v > hi ? hi : v;
}
KtFloat at_least_0(KtFloat v) noexcept { return v < 0 ? 0 : v; }

KtStatus scatter_uniforms(KtShaderData &d) noexcept {
  KtScatterState *s = kv_co_scatter_state();
  if (!s) return KI_STATUS_OK;
  d.flags[4] = 6;
  const KtInt32 samples = ArgInt(d, kArg("samples"));
  UniformCell(d, Slot::samples) = kv_cell_int32(samples <= 2 ? 3 : samples > 10000 ? 10000 : samples);
  const KtFloat threshold = ArgFloat(d, kArg("AA threshold"));
  UniformCell(d, Slot::threshold_fraction) =
      kv_cell_float(threshold < 0 ? 0.0f : threshold > 100 ? 1.0f : threshold / 100);
  UniformCell(d, Slot::aa_level) = kv_cell_int32(clamped(ArgInt(d, kArg("AA level")), 0, 10));
  constexpr std::pair<Slot, KtNat32> kNonNegative[] = {
      {Slot::max_depth, kArg("max depth")},
      {Slot::fog_density, kArg("fog density")},
      {Slot::noise_amplitude, kArg("noise amplitude")},
      {Slot::surface_attenuation, kArg("surface attenuation")},
      {Slot::source_attenuation, kArg("source attenuation")},
      {Slot::volume_attenuation, kArg("volume attenuation")},
      {Slot::falloff_threshold, kArg("falloff threshold")},
  };
  for (const auto &[slot, arg] : kNonNegative) UniformCell(d, slot) = kv_cell_float(at_least_0(ArgFloat(d, arg)));
  UniformCell(d, Slot::eccentricity) = kv_cell_float(clamped(ArgFloat(d, kArg("eccentricity")), -0.999999f, 0.999999f));
  const KtInt32 octaves = ArgInt(d, kArg("noise octaves"));
  UniformCell(d, Slot::noise_octaves) = kv_cell_int32(octaves <= 0 ? 1 : octaves > 25 ? 25 : octaves);
  const KtFloat scale = ArgFloat(d, kArg("noise scale")), gain = ArgFloat(d, kArg("noise gain"));
  s->noise_frequency = scale >= 0.0001f ? 1 / scale : 10000.0f;
  s->noise_bias = gain > 1 ? 0.001f : gain < 0 ? 0.5f : (1 - gain) * 0.5f;
  s->model = ArgInt(d, kArg("scattering model"));
  s->bounds_volume = &ArgCell(d, kArg("bounds volume"));
  s->bounds = &ArgCell(d, kArg("bounds"));
  s->falloff_threshold = &ArgCell(d, kArg("falloff threshold"));
  if (s->loads)
    for (auto &entry : s->loads->loaded)
      if (entry.data == &d) entry.uniformed = true;
  return KI_STATUS_OK;
}

void read_triple(KtShader light, const char *name, KtFloat out[3]) noexcept {
  KtData cell{};
  KiShaderGetArg(light, name, &cell);
  std::memcpy(out, cell.value.f, 3 * sizeof(KtFloat));
}
KtFloat read_float(KtShader light, const char *name) noexcept {
  KtData cell{};
  KiShaderGetArg(light, name, &cell);
  return cell.value.f32;
}

// The unit vector along v times 1 / |v|, the reciprocal in double precision.
void unit(const KtFloat v[3], KtFloat out[3]) noexcept {
  const KtFloat len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double r = 1 / double(len);
  for (int i = 0; i < 3; ++i) out[i] = KtFloat(v[i] * r);
}

// The light's pinhole view, set and evaluated once: w as an affine
// function of the point, read back by projecting the location and three
// unit steps from it. Without a view w is the depth along the axis, which
// the march's ratio of w values cannot tell from the view's own.
void light_view_w(KtScatterLight &n) noexcept {
  for (int i = 0; i < 3; ++i) n.w_row[i] = n.axis[i];
  n.w_row[3] = -(double(n.axis[0]) * n.location[0] + double(n.axis[1]) * n.location[1] + double(n.axis[2]) * n.location[2]);
  KtView view = KiViewPush();
  if (!view) return;
  // A projector's own "up" where it has one; otherwise (and for a spot)
  // z, or x for an axis along z.
  KtFloat up[3] = {0, 0, 1};
  KtData own{};
  if (n.kind == 1 && KiShaderGetArg(n.light, "up", &own) == KI_STATUS_OK &&
      (own.value.f[0] != 0 || own.value.f[1] != 0 || own.value.f[2] != 0)) {
    std::memcpy(up, own.value.f, sizeof up);
  } else if (std::fabs(n.axis[0]) < 0.001f && std::fabs(n.axis[1]) < 0.001f) {
    up[0] = 1, up[2] = 0;
  }
  const KtFloat angle = read_float(n.light, n.kind == 1 ? "angle" : "cone angle");
  bool ok = KiViewSetPinhole(view, n.location, n.target, up, 2, angle) == KI_STATUS_OK &&
            KiViewSetResolution(view, 256, 256, 1) == KI_STATUS_OK &&
            KiViewSetClipping(view, 0.001, 1e6) == KI_STATUS_OK && !KI_FAILED(KiViewEvaluate(view));
  KtHPoint base{}, steps[3]{};
  if (ok) ok = KiViewProjectWorldToScreen(n.location, base) == KI_STATUS_OK;
  for (int i = 0; ok && i < 3; ++i) {
    KtFloat p[3] = {n.location[0], n.location[1], n.location[2]};
    p[i] += 1;
    ok = KiViewProjectWorldToScreen(p, steps[i]) == KI_STATUS_OK;
  }
  KiViewPop();
  if (!ok) return;
  double row[4];
  for (int i = 0; i < 3; ++i) row[i] = double(steps[i][3]) - double(base[3]);
  row[3] = double(base[3]) - (row[0] * n.location[0] + row[1] * n.location[1] + row[2] * n.location[2]);
  const double along = row[0] * n.axis[0] + row[1] * n.axis[1] + row[2] * n.axis[2];
  if (!(along > 0) || !std::isfinite(row[3])) return;  // not a view looking down the axis: keep the depth
  for (int i = 0; i < 4; ++i) n.w_row[i] = row[i];
}

KtScatterLight *participating(KtShader light, KtScatterState &s) noexcept {
  const char *name = nullptr;
  KtNat32 cls = 0, count = 0;
  if (KiShaderEnquire(light, &cls, &name, &count, nullptr) != KI_STATUS_OK || !name) return nullptr;
  const KtInt32 kind = std::strcmp(name, "spot") == 0 ? 0 : std::strcmp(name, "projector") == 0 ? 1 : -1;
  if (kind < 0) return nullptr;
  KtData on{};
  if (KiShaderGetArg(light, "scattering", &on) != KI_STATUS_OK || !on.value.boolean) return nullptr;
  auto *n = static_cast<KtScatterLight *>(KiAllocate(sizeof(KtScatterLight)));
  if (!n) return nullptr;
  std::memset(n, 0, sizeof *n);
  n->kind = kind;
  n->light = light;
  read_triple(light, "colour", n->colour);
  n->intensity = read_float(light, "intensity");
  read_triple(light, "location", n->location);
  read_triple(light, "to", n->target);
  KtFloat v[3];
  for (int i = 0; i < 3; ++i) v[i] = n->location[i] - n->target[i];
  n->distance = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  unit(v, n->back_axis);
  for (int i = 0; i < 3; ++i) v[i] = -v[i];
  unit(v, n->axis);
  const KtFloat angle = read_float(light, kind == 1 ? "angle" : "cone angle");
  n->cone_tangent = KtFloat(std::tan(angle * 0.5 * kDegree));
  if (kind == 1) n->cone_tangent = KtFloat(n->cone_tangent * std::sqrt(2.0));  // the cone round the square
  n->target_radius = n->cone_tangent * n->distance;
  const KtFloat power = n->intensity * std::fmax(n->colour[0], std::fmax(n->colour[1], n->colour[2]));
  n->fall_off_radius = co_calc_fall_off_radius(light, power, s.falloff_threshold ? s.falloff_threshold->value.f32 : 0);
  light_view_w(*n);
  return n;
}

// The march record with its slots and fractions; a level that would ask
// for more than kMaxMarchSlots slots is lowered until it fits.
KtScatterMarch *make_march(const KtScatterState &s) noexcept {
  auto *m = static_cast<KtScatterMarch *>(KiAllocate(sizeof(KtScatterMarch)));
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  const KtInt32 samples = s.samples ? s.samples->value.i32 : 0;
  KtInt32 level = s.aa_level ? clamped(s.aa_level->value.i32, 0, 10) : 0;
  if (samples <= 0) return m;  // no slots: the shading entry adds nothing
  const KtInt32 asked = level;
  while (level > 0 && (uint64_t(samples) << level) + 1 > kMaxMarchSlots) --level;
  if (level != asked) {
    const KtCobaltContext *c = kv_co_vars_get_lg_data();
    if (c && !c->copy) {  // once per render, from the thread that prepares it
      KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_CO_DIAG_MARCH_CAPPED, KI_MODULE_COBALT);
      KiDiagnosticInt32(asked);
      KiDiagnosticInt32(level);
      KiDiagnosticEnd();
    }
  }
  m->level = level;
  const uint64_t n = (uint64_t(samples) << level) + 1;
  if (n <= kMaxMarchSlots) m->samples = static_cast<KtScatterSample *>(KiAllocate(n * sizeof(KtScatterSample)));
  if (m->samples) {
    m->count = KtNat32(n);
    for (KtNat32 i = 0; i < m->count; ++i) m->samples[i] = {{0, 0, 0}, 0, -1, 0, -1, KtInt32(i)};
  }
  m->end = {{0, 0, 0}, 0, -1, 0, -1, 0};
  m->fractions = static_cast<KtFloat *>(KiAllocate((size_t(samples) + 1) * sizeof(KtFloat)));
  if (m->fractions) {
    m->fraction_count = KtNat32(samples) + 1;
    const KtFloat step = 1 / KtFloat(samples);
    for (KtNat32 i = 0; i < m->fraction_count; ++i) m->fractions[i] = step * KtFloat(i);
  }
  return m;
}

void free_march(KtScatterState &s) noexcept {
  if (KtScatterMarch *m = s.march) {
    KiDeallocate(m->samples);
    KiDeallocate(m->fractions);
    KiDeallocate(m);
  }
  s.march = nullptr;
}

KtStatus scatter_prerender(KtShaderData &) noexcept {
  KtScatterState *s = kv_co_scatter_state();
  if (!s) return KI_STATUS_OK;
  co_destroy_light_list(s->lights);  // a render cut short leaves its list
  s->lights = nullptr;
  free_march(*s);
  if (KtShaderRef list = KiLightListGet()) {
    KtShaderRef node = list;
    do {
      if (node->shader)
        if (KtScatterLight *n = participating(node->shader, *s)) n->next = s->lights, s->lights = n;
      node = node->next;
    } while (node && node != list);
  }
  const KtFloat *v = s->bounds_volume ? s->bounds_volume->value.f : nullptr;
  const KtNat32 flag = s->bounds ? s->bounds->value.n32 : 0;
  if (flag == 1 && v && v[1] - v[0] >= 0 && v[3] - v[2] >= 0 && v[5] - v[4] >= 0)
    std::memcpy(s->box, v, sizeof s->box);
  else
    KiBoundsGet(s->box);
  s->box_flag = KtInt32(flag);
  s->march = make_march(*s);
  return KI_STATUS_OK;
}

KtStatus scatter_postrender(KtShaderData &) noexcept {
  KtScatterState *s = kv_co_scatter_state();
  if (!s) return KI_STATUS_OK;
  co_destroy_light_list(s->lights);
  s->lights = nullptr;
  free_march(*s);
  return KI_STATUS_OK;
}

KtStatus scatter_shade(ShadeContext &c) noexcept { return kv_co_scatter_shade(c.globals); }

// The first release named the model by a text: an exact match sets it, any other text gives 0.
KtStatus scatter_adaptor(KtShaderData &d) noexcept {
  ArgCell(d, kArg("scattering model")).value.n32 = 0;
  const char *old = ArgCell(d, kArg("scattering model", 1)).value.str;
  for (KtNat32 i = 0; old && i < std::size(kModelNames); ++i)
    if (std::strcmp(old, kModelNames[i]) == 0) {
      ArgCell(d, kArg("scattering model")).value.n32 = kModels[i];
      break;
    }
  return KI_STATUS_OK;
}

}  // namespace

KtScatterState *kv_co_scatter_state() noexcept {
  KtCobaltContext *c = kv_co_vars_get_lg_data();
  return c ? static_cast<KtScatterState *>(c->thread_data) : nullptr;
}

KtStatus co_lgtsc_mt_copy(void *source, KtCobaltContext *out) noexcept {
  if (!source || !out) return KI_STATUS_OK;
  auto *s = static_cast<KtScatterState *>(KiAllocate(sizeof(KtScatterState)));
  if (!s) return KI_STATUS_FAIL;
  std::memcpy(s, source, sizeof *s);
  s->march = nullptr;
  s->lights = nullptr;
  s->owner = 0;
  out->thread_data = s;
  return KI_STATUS_OK;
}

// A copy's loads are the source's; the record load made (freed here when
// the module ends with instances still loaded) owns its own.
KtStatus co_lgtsc_mt_delete(void *state) noexcept {
  if (auto *s = static_cast<KtScatterState *>(state)) free_state(s);
  return KI_STATUS_OK;
}

KtStatus co_destroy_light_list(KtScatterLight *list) noexcept {
  for (KtScatterLight *next; list; list = next) next = list->next, KiDeallocate(list);
  return KI_STATUS_OK;
}

KtFloat co_calc_fall_off_radius(KtShader light, KtFloat power, KtFloat threshold) noexcept {
  const KtGenericLight *g = KiLightAliasGetLight(light);
  if (!g || g->fall_off_type == 1) return 1e20f;
  const auto inverse = reinterpret_cast<KtLightInverseFallOffFunc>(KiLightGetMethod(g, KI_LIGHT_METHOD_INVERSE_FALL_OFF));
  const double factor = double(threshold) / double(power);
  const double r = inverse ? inverse(g->fall_off_type, KiLightGetFallOffData(g), factor)
                           : KiLightInverseFallOff(g->fall_off_type, KiLightGetFallOffData(g), factor);
  return std::isnan(r) ? 1e20f : KtFloat(r);
}

inline KtStatus ki_adaptor_function_light_scattering_foreground_56r(KtShaderData *d) noexcept {
  return DataEntry<scatter_adaptor>(d);
}

namespace {

constexpr AdaptorSpec kAdaptors[] = {{ki_adaptor_function_light_scattering_foreground_56r, KI_VERSION_KERO56}};
constexpr const char *kGlobals[] = {"Co", "E", "unitI", "modI"};

const ShaderSpec kLightScattering = {
    .user_name = "light scattering",
    .class_id = KI_SHADER_CLASS_FOREGROUND,
    .version = KI_VERSION_KERO56,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<scatter_shade>,
                .uniforms = DataEntry<scatter_uniforms>,
                .prerender = DataEntry<scatter_prerender>,
                .postrender = DataEntry<scatter_postrender>,
                .load = DataEntry<scatter_load>,
                .unload = DataEntry<scatter_unload>},
    .adaptors = kAdaptors,
};

}  // namespace

KV_SHADER_ENTRIES(light_scattering_foreground, kLightScattering)
KtStatus kvs_light_scattering_foreground() noexcept { return RegisterShader(KV_SHADER(light_scattering_foreground)); }
