/*
** "environment", "simple environment" and "simple sky" lights: each keeps
** one base environment record (uniform slot 0) set up as its kind, whose
** ring of "distant" sub-lights does the lighting. The uniforms entry hands
** the arguments to the record and populates it; prerender makes the
** render's copy (kept in the light record's render data), postrender
** destroys it, and the five light methods hand the lighting core's
** requests to that copy. The two environment lights follow the global map
** or a map made from an "environment" interface (owned, slot 1, rebuilt
** when the interface or its change stamp moves). The environment light
** also carries the GPU program that samples the global map around the
** normal. The three are one set of entries over a table of what differs.
**
** Registration: main thread, start-up. Load, unload, uniforms and the
** adaptors on the thread that changes, loads or resets the instance;
** prerender and postrender once per light record prepared for a render
** (each render thread's alias gets a render copy of its own, all of them
** reading one shared set of sub-lights), the methods on that thread.
*/
#include <cmath>
#include <cstring>

#include "ki/cobalt_environment.h"
#include "ki/cobalt_ids.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/light_kit.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/lights/lighting_components.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

namespace {

using namespace light_params;
constexpr KtNat32 kEnvironmentCaps[] = {KI_SHADER_CAPABILITY_INTERFACE, 114};
// The default-flags word 7 bits the environment light's load asks of the real-time renderer.
constexpr KtNat32 kEnvironmentLoaded = KI_COBALT_ENVIRONMENT_LOADED_FLAGS;
constexpr KtFloat kSaturationLimit = 0.9999f;

// ---- the shared definitions (each light lists them with its own uids) ----

constexpr KtVersion kV74 = KI_VERSION_KERO74;  // the release that brought these lights
constexpr ParamSpec Samples(KtNat32 uid) {
  return Local(kLocal, "number of samples", Nat(10), KI_VERSION_KERO74, uid)
      .with_range(Limits(1, 8000))
      .with_hint(Limits(10, 2000));
}
constexpr ParamSpec Noise(KtNat32 uid) {
  return Local(kLocal, "noise factor", Float(0), KI_VERSION_KERO74, uid).with_range(Limits(0, 1));
}
constexpr ParamSpec UseGlobal(KtVersion v, KtNat32 uid) { return Local(kLocal, "use global environment", Bool(true), v, uid); }
constexpr ParamSpec Environment(KtVersion v, KtNat32 uid) {
  return Local(kLocal, "environment", Null(KI_TYPE_INTERFACE), v, uid).with_enum(Values(kEnvironmentCaps));
}
constexpr ParamSpec Saturation(KtNat32 uid) {
  return Local(kLocal, "saturation", Float(0), KI_VERSION_KERO74, uid).with_range(Limits(-1, 1));
}
constexpr ParamSpec UpperOnly(KtNat32 uid) {
  return Local(kLocal, "use upper hemisphere only", Bool(false), KI_VERSION_KERO76, uid);
}
constexpr ParamSpec IntensityClone(KtNat32 uid) {
  return StandardTemplate(KI_PARAM_LIGHT_INTENSITY_ID, uid, Float(1), KI_VERSION_KERO74);
}

KtStatus environment_components_hook(KtShaderData *d) noexcept;
KtStatus simple_environment_components_hook(KtShaderData *d) noexcept;
KtStatus simple_sky_components_hook(KtShaderData *d) noexcept;

constexpr ParamSpec kEnvironmentParams[] = {
    Intensity(),
    IntensityUnits(59, kLightDistantUnits, kV74),
    KV_LIGHT_SHADOW_FAMILY_AT(61, kV74, 2),
    Samples(68),
    Noise(69),
    UseGlobal(KI_VERSION_KERO74, 70),
    Environment(KI_VERSION_KERO74, 71),
    Saturation(72),
    UpperOnly(73),
    cobalt_components::Definition(KI_VERSION_KERO79, 74, &environment_components_hook),
    cobalt_components::Definition(KI_VERSION_KERO76, 76),
    cobalt_components::Definition(KI_VERSION_KERO78, 75)};
constexpr ParamSpec kSimpleEnvironmentParams[] = {
    IntensityClone(58),
    IntensityUnits(59, kLightDistantUnits, kV74),
    KV_LIGHT_SHADOW_FAMILY_AT(61, kV74, 2),
    Samples(68),
    Noise(69),
    Local(kLocal, "softness", Float(1), KI_VERSION_KERO74, 70)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, 20)),
    UseGlobal(KI_VERSION_KERO75, 71),
    Environment(KI_VERSION_KERO75, 72),
    Saturation(73),
    UpperOnly(74),
    cobalt_components::Definition(KI_VERSION_KERO79, 75, &simple_environment_components_hook),
    cobalt_components::Definition(KI_VERSION_KERO76, 77),
    cobalt_components::Definition(KI_VERSION_KERO78, 76)};
constexpr ParamSpec kSimpleSkyParams[] = {
    Local(kLocal, "colour", ::Colour(1, 1, 1), KI_VERSION_KERO74, 58)
        .with_range(Limits3(0, kUnbounded, true, false))
        .with_hint(Limits3(0, 1)),
    Local(kLocal, "colour temperature", Float(0), KI_VERSION_KERO74, 59)
        .with_range(Limits(0, 50000))
        .with_hint(Limits(450, 50000)),
    IntensityClone(60),
    IntensityUnits(61, kLightDistantUnits, kV74),
    KV_LIGHT_SHADOW_FAMILY_AT(63, kV74, 2),
    Noise(70),
    Local(kLocal, "up", Vector(0, 0, 1), KI_VERSION_KERO74, 71).with_range(Open3()).with_hint(Limits3(-1, 1)),
    Samples(72),
    cobalt_components::Definition(KI_VERSION_KERO79, 73, &simple_sky_components_hook),
    cobalt_components::Definition(KI_VERSION_KERO76, 75),
    cobalt_components::Definition(KI_VERSION_KERO78, 74)};

// ---- what differs between the three ----

enum class Which { environment, simple_environment, simple_sky };

// One argument handed to the record: its number and the data index of the
// argument (or, below kFromUniform, a cell the entry prepares).
struct Handed {
  KtNat32 number;
  KtNat32 index;
};

struct Kind {
  Which which;
  std::span<const ParamSpec> params;
  KtStatus (*setup)(KtLightBaseEnvironment *) noexcept;
  KtStatus (*set_arg)(KtGenericLight *, KtLightBaseEnvironment *, KtNat32, const KtData *) noexcept;
  const char *failure;  // the text of diagnostic 106
  bool follows_environment;
  bool keep_all_bit;  // the uniforms and the load apply "lighting components" without the old bit's rewrite
};

constexpr ParamIndices kEnv{kEnvironmentParams}, kSenv{kSimpleEnvironmentParams}, kSsky{kSimpleSkyParams};

constexpr Kind kEnvironment = {Which::environment, kEnvironmentParams, &KvLightEnvironmentSetup,
                               &KvLightEnvironmentSetArg, "Error in sky samples", true, true};
constexpr Kind kSimpleEnvironment = {Which::simple_environment, kSimpleEnvironmentParams,
                                     &KvLightSimpleEnvironmentSetup, &KvLightSimpleEnvironmentSetArg,
                                     "Error in sky samples", true, false};
constexpr Kind kSimpleSky = {Which::simple_sky, kSimpleSkyParams, &KvLightSimpleSkySetup, &KvLightSimpleSkySetArg,
                             "Error in simple sky", false, false};

// The data indices each light reads by name.
struct Indices {
  KtNat32 intensity, shadows, type, transparency, acceleration, resolution, components, use_global, environment,
      upper;
};
template <const ParamIndices &A, bool Environments>
consteval Indices IndicesOf() {
  if constexpr (Environments)
    return {A(KI_PARAM_LIGHT_INTENSITY_ID), A(KI_PARAM_LIGHT_SHADOWS_ID), A("shadow type"), A("shadow transparency"),
            A(KI_PARAM_LIGHT_SHADOW_ACC_ID), A("shadow resolution"), A("lighting components"),
            A("use global environment"), A("environment"), A("use upper hemisphere only")};
  else
    return {A(KI_PARAM_LIGHT_INTENSITY_ID), A(KI_PARAM_LIGHT_SHADOWS_ID), A("shadow type"), A("shadow transparency"),
            A(KI_PARAM_LIGHT_SHADOW_ACC_ID), A("shadow resolution"), A("lighting components"), ~0u, ~0u, ~0u};
}
constexpr Indices kEnvArgs = IndicesOf<kEnv, true>(), kSenvArgs = IndicesOf<kSenv, true>(),
                  kSskyArgs = IndicesOf<kSsky, false>();
static_assert(kEnvArgs.components == 16 && kEnvArgs.environment == 13 && kSenvArgs.components == 17 &&
              kSenvArgs.environment == 14 && kSskyArgs.components == 15 && kSskyArgs.resolution == 8);

constexpr const Indices &IndicesFor(const Kind &k) {
  return k.which == Which::environment ? kEnvArgs : k.which == Which::simple_environment ? kSenvArgs : kSskyArgs;
}

// The base arguments 1-10 and 12, by number, with their data indices.
template <const ParamIndices &A>
consteval std::array<Handed, 11> BaseArguments() {
  return {{{1, A(KI_PARAM_LIGHT_INTENSITY_ID)},
           {2, A("intensity units")},
           {3, A(KI_PARAM_LIGHT_SHADOWS_ID)},
           {4, A("shadow type")},
           {5, A("shadow transparency")},
           {6, A(KI_PARAM_LIGHT_SHADOW_ACC_ID)},
           {7, A("shadow resolution")},
           {8, A("shadow quality")},
           {9, A("shadow softness")},
           {10, A("shadow tolerance")},
           {12, A("number of samples")}}};
}

// Uniform slots.
enum class EnvSlot { record, map, width, stamp, intensity, samples, upper, angle, modifier, saturation, count };
enum class SenvSlot { record, map, stamp, count };

KtLightBaseEnvironment *record_of(const KtShaderData &d) noexcept {
  return static_cast<KtLightBaseEnvironment *>(d.uniforms[0].value.ptr);
}
void set_record(KtShaderData &d, KtLightBaseEnvironment *r) noexcept { d.uniforms[0].value.ptr = r; }
KtLightBaseEnvironment *render_copy(const KtGenericLight *light) noexcept {
  return light ? static_cast<KtLightBaseEnvironment *>(light->render_data) : nullptr;
}

void warn_setup(const char *text) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_CO_DIAG_LIGHT_SETUP, KI_MODULE_COBALT);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
}

// The record discarded after a failed set-up: no light until a later
// uniforms call succeeds.
void discard(KtGenericLight &light, const Kind &k) noexcept {
  KtShaderData &d = *light.shader_data;
  KvLightBaseEnvironmentDestroy(record_of(d));
  set_record(d, nullptr);
  light.render_data = nullptr;
  warn_setup(k.failure);
}

// The map of the "environment" interface, owned by the instance, made
// again when the interface or its change stamp moved. The stamp slot's
// cell also holds the interface it was read from (two interfaces never
// changed since they were made share one stamp).
void refresh_local_map(KtShaderData &d, KtNat32 arg, KtNat32 map_slot, KtNat32 stamp_slot) noexcept {
  auto *const interface = static_cast<KtShader>(d.args[arg].value.ptr);
  KtData &map = d.uniforms[map_slot];
  KtDataArray &stamp = d.uniforms[stamp_slot].value.array;  // count: the stamp; data: its interface
  if (interface) {
    const KtNat32 now = KvShaderGetLastChangeTime(interface);
    if (now == stamp.count && interface == stamp.data && map.value.ptr) return;
    stamp.count = now;
    stamp.data = interface;
  }
  if (map.value.ptr) KiEnvironmentDestroy(static_cast<KtEnvironment>(map.value.ptr));
  map.value.ptr = interface ? KiEnvironmentCreateFromInterface(interface) : nullptr;
}

// An instance that follows the global map, which no argument of it names,
// is kept out of date so that its next reset sees the map's changes; not
// while a render, a render style or a final gather's cache set-up runs.
void follow_global(KtShaderData &d, bool whenever) noexcept {
  if (whenever || kv_co_between_renders()) KvShaderDataMarkInvalid(&d);
}

// The light's shadow words from the arguments, then its component flags.
KtStatus settle(KtGenericLight &light, const Kind &k) noexcept {
  const KtShaderData &d = *light.shader_data;
  const Indices &a = IndicesFor(k);
  light.shadows_on = ArgBool(d, a.shadows);
  light.shadow_type = ArgInt(d, a.type);
  light.shadow_flags = ArgNat(d, a.acceleration);
  light.transparent_shadow = ArgNat(d, a.transparency);
  light.flags &= ~kLightScattering;
  return ::ki_on_set_lighting_components(light, a.components, k.keep_all_bit);
}

template <const Kind &K>
KtStatus uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  const Indices &a = IndicesFor(K);
  KtLightBaseEnvironment *r = record_of(d);
  KtStatus F = KI_STATUS_OK;
  bool made = true;
  if (!r) {
    r = KvLightBaseEnvironmentCreate();
    set_record(d, r);
    if (!r) made = false;
    if (made) {
      const KtStatus kind = K.setup(r);
      if (K.which != Which::simple_sky) F |= kind;  // the sky's set-up status is not looked at
      const KtStatus extension = KvLightBaseEnvironmentCreateExtension(r);
      F |= extension;
      if (extension) made = false;
    }
  }
  if (made) {
    KtData sky_colour{};
    if constexpr (K.which == Which::simple_sky) {
      sky_colour = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
      std::memcpy(sky_colour.value.f, ArgTriple(d, kSsky("colour")), 3 * sizeof(KtFloat));
      KiShadeApplyGlobalGamma(sky_colour.value.f);
      F |= K.set_arg(&light, r, 13, &sky_colour);
      F |= K.set_arg(&light, r, 14, &d.args[kSsky("colour temperature")]);
    }
    static constexpr auto kEnvBase = BaseArguments<kEnv>();
    static constexpr auto kSenvBase = BaseArguments<kSenv>();
    static constexpr auto kSskyBase = BaseArguments<kSsky>();
    const auto &base = K.which == Which::environment ? kEnvBase : K.which == Which::simple_environment ? kSenvBase : kSskyBase;
    for (const Handed &h : base) {
      if (K.which == Which::simple_sky && h.number == 12) {  // the sky hands its noise and up before the count
        F |= K.set_arg(&light, r, 11, &d.args[kSsky("noise factor")]);
        F |= K.set_arg(&light, r, 15, &d.args[kSsky("up")]);
      }
      F |= K.set_arg(&light, r, h.number, &d.args[h.index]);
    }
    if constexpr (K.follows_environment) {
      const bool global = ArgBool(d, a.use_global);
      constexpr bool env = K.which == Which::environment;
      const KtNat32 map_slot = env ? DataIndex(EnvSlot::map) : DataIndex(SenvSlot::map);
      const KtNat32 stamp_slot = env ? DataIndex(EnvSlot::stamp) : DataIndex(SenvSlot::stamp);
      if (!env) F |= K.set_arg(&light, r, 16, &d.args[a.use_global]);
      refresh_local_map(d, a.environment, map_slot, stamp_slot);
      const KtData map = kv_cell_pointer(KI_TYPE_GENERIC_PTR, global ? nullptr : d.uniforms[map_slot].value.ptr);
      F |= K.set_arg(&light, r, env ? 13 : 14, &map);
      if constexpr (env) {
        const KtData width = kv_cell_nat32(UniformCell(d, EnvSlot::width).value.n32);
        F |= K.set_arg(&light, r, 14, &width);
        F |= K.set_arg(&light, r, 11, &d.args[kEnv("noise factor")]);
        // Saturation of a whole unit would take the colour to grey or past
        // its hue: kept inside, and the argument shows what is used.
        KtFloat &s = ArgCell(d, kEnv("saturation")).value.f32;
        s = std::fmax(-kSaturationLimit, std::fmin(kSaturationLimit, s));
        F |= K.set_arg(&light, r, 15, &d.args[kEnv("saturation")]);
        F |= K.set_arg(&light, r, 16, &d.args[a.use_global]);
        F |= K.set_arg(&light, r, 17, &d.args[a.upper]);
      } else {
        F |= K.set_arg(&light, r, 13, &d.args[kSenv("softness")]);
        F |= K.set_arg(&light, r, 11, &d.args[kSenv("noise factor")]);
        // Unlike the environment light's, this saturation is handed on as
        // given: the simple kind's sampling takes the whole unit.
        F |= K.set_arg(&light, r, 15, &d.args[kSenv("saturation")]);
        F |= K.set_arg(&light, r, 17, &d.args[a.upper]);
      }
    }
    if (!F) F = KvLightBaseEnvironmentPopulate(r, &light);
  }
  if (F || !record_of(d)) discard(light, K);
  const KtStatus status = settle(light, K);
  if constexpr (K.which == Which::environment) {
    UniformCell(d, EnvSlot::intensity) = kv_cell_float(ArgFloat(d, a.intensity));
    UniformCell(d, EnvSlot::saturation) = kv_cell_float(ArgFloat(d, kEnv("saturation")));
    UniformCell(d, EnvSlot::upper) = kv_cell_float(ArgBool(d, a.upper) ? 1.0f : 0.0f);
  }
  if constexpr (K.follows_environment)
    if (ArgBool(d, a.use_global)) follow_global(d, false);
  return status;
}

void drop_render_copy(KtGenericLight &light) noexcept {
  if (KtLightBaseEnvironment *copy = render_copy(&light)) {
    KvLightBaseEnvironmentDetachShadowData(copy);
    KvLightBaseEnvironmentDestroy(copy);
  }
  light.render_data = nullptr;
}

// A record prepared again before its postrender gives its old copy back.
KtStatus prerender(KtGenericLight &light) noexcept {
  drop_render_copy(light);
  if (!light.shader_data) return KI_STATUS_OK;
  light.render_data = KvLightBaseEnvironmentRenderCopy(record_of(*light.shader_data));
  return KI_STATUS_OK;
}

template <const Kind &K>
KtStatus postrender(KtGenericLight &light) noexcept {
  drop_render_copy(light);
  if constexpr (K.follows_environment)
    if (light.shader_data && ArgBool(*light.shader_data, IndicesFor(K).use_global)) follow_global(*light.shader_data, true);
  return KI_STATUS_OK;
}

template <const Kind &K>
KtStatus unload(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  if constexpr (K.follows_environment) {
    KtData &map = d.uniforms[1];
    if (map.value.ptr) KiEnvironmentDestroy(static_cast<KtEnvironment>(map.value.ptr));
    map.value.ptr = nullptr;
  }
  const KtStatus status = KvLightBaseEnvironmentDestroy(record_of(d));
  set_record(d, nullptr);
  return status;
}

// ---- the methods (the lighting core's method types exactly) ----

KtShaderGlobals *globals_of(const KtGenericLight &light) noexcept {
  return light.globals ? static_cast<KtShaderGlobals *>(light.globals) : KiShaderGetGlobals();
}

KtStatus create_context(KtGenericLight *light, KtLightContext **cell) {
  if (!cell) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtLightBaseEnvironment *copy = render_copy(light);
  if (!copy || !*cell) {
    *cell = nullptr;
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  KtShaderGlobals *g = globals_of(*light);
  KtInt32 inside = 0;
  KtInt32 *inside_shadow = g ? reinterpret_cast<KtInt32 *>(&g->inside_shadow) : &inside;
  const KtStatus status =
      KvLightBaseEnvironmentCreateContext(*cell, cell, copy, g ? g->sample_type : 0, inside_shadow);
  if (status) *cell = nullptr;
  return status;
}

template <const Kind &K>
KtStatus create_shadow_map(KtGenericLight *light) {
  if (!light || !light->shader_data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtShaderData &d = *light->shader_data;
  if (ArgInt(d, IndicesFor(K).resolution) == 0) return KI_STATUS_OK;
  return KvLightBaseEnvironmentCreateShadowMap(light, record_of(d));
}

KtStatus destroy_shadow_map(KtGenericLight *light) { return KvLightBaseEnvironmentDestroyShadowMap(light); }

KtStatus evaluate_power(KtGenericLight *light, KtFloat colour[3], KtNat32 *flag) {
  if (flag) *flag = 1;
  if (!light) {
    if (colour) colour[0] = colour[1] = colour[2] = 0;
    return 0x10;
  }
  return KvLightBaseEnvironmentEvaluatePower(light, colour);
}

KtStatus appearance(KtGenericLight *light, KtNat32, const KtFloat *direction, KtFloat colour[3]) {
  return KvLightBaseEnvironmentAppearance(render_copy(light), direction, colour);
}

static_assert(std::is_same_v<decltype(&create_context), KtLightCreateContextFunc> &&
              std::is_same_v<decltype(&destroy_shadow_map), KtLightShadowFunc> &&
              std::is_same_v<decltype(&evaluate_power), KtLightPowerFunc> &&
              std::is_same_v<decltype(&appearance), KtLightAppearanceFunc>);

template <const Kind &K>
KtStatus load(KtGenericLight &light) noexcept {
  struct Method {
    KtNat32 id;
    KtFunc function;
  };
  const Method methods[] = {
      {KI_LIGHT_METHOD_CREATE_CONTEXT, LightMethod(&create_context)},
      {KI_LIGHT_METHOD_CREATE_SHADOW_MAP, LightMethod(&create_shadow_map<K>)},
      {KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, LightMethod(&destroy_shadow_map)},
      {KI_LIGHT_METHOD_EVALUATE_POWER, LightMethod(&evaluate_power)},
      {KI_LIGHT_METHOD_APPEARANCE, LightMethod(&appearance)},
  };
  KtStatus status = KI_STATUS_OK;
  for (const Method &m : methods) status |= KiLightSetMethod(&light, m.id, m.function);
  if (!light.shader_data) return status;
  if constexpr (K.which == Which::environment) light.shader_data->flags[7] |= kEnvironmentLoaded;
  if constexpr (K.which == Which::simple_sky) return status;  // its flags wait for the uniforms
  return status | ::ki_on_set_lighting_components(light, IndicesFor(K).components, K.keep_all_bit);
}

template <const Kind &K>
KtStatus on_set_components(KtGenericLight &light) noexcept {
  return ::ki_on_set_lighting_components(light, IndicesFor(K).components);
}
KtStatus environment_components_hook(KtShaderData *d) noexcept { return LightEntry<on_set_components<kEnvironment>>(d); }
KtStatus simple_environment_components_hook(KtShaderData *d) noexcept {
  return LightEntry<on_set_components<kSimpleEnvironment>>(d);
}
KtStatus simple_sky_components_hook(KtShaderData *d) noexcept { return LightEntry<on_set_components<kSimpleSky>>(d); }

// ---- the descriptions ----

// "lighting components" of the current definition, then the 7.8 and the
// 7.6 ones, looked up outside the templates (clang takes no consteval call
// on a template's reference parameter for a constant).
constexpr KtNat32 kEnvComponents[3] = {kEnv("lighting components"), kEnv("lighting components", 2),
                                       kEnv("lighting components", 1)};
constexpr KtNat32 kSenvComponents[3] = {kSenv("lighting components"), kSenv("lighting components", 2),
                                        kSenv("lighting components", 1)};
constexpr KtNat32 kSskyComponents[3] = {kSsky("lighting components"), kSsky("lighting components", 2),
                                        kSsky("lighting components", 1)};
template <const KtNat32 (&C)[3]>
constexpr HistorySpec kHistories[] = {{C}};
template <const KtNat32 (&C)[3]>
constexpr AdaptorSpec kAdaptors[] = {
    {ki_adaptor_lighting_components_78r<C[2], C[1]>, KI_VERSION_KERO78},
    {ki_adaptor_lighting_components_79r<C[1], C[0]>, KI_VERSION_KERO79},
};

constexpr KtNat32 kGpuUniform = kLightGpuUniform;
constexpr UniformSpec kEnvironmentUniforms[] = {
    Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR)),
    Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR)),
    Internal(KI_TYPE_NAT32, Nat(150)),
    Internal(KI_TYPE_NAT32, Nat(0)),
    {kGpuUniform, KI_TYPE_FLOAT, "ShaderIntensity", {}},
    {kLightStateUniform | 0x2000u, KI_TYPE_FLOAT, "NumSamples", {}, 15},
    {kGpuUniform, KI_TYPE_FLOAT, "UpperHemi", {}},
    {kLightStateUniform, KI_TYPE_FLOAT, "AngleLimit", {}, 16},
    {kLightStateUniform, KI_TYPE_FLOAT, "IntensityModifier", {}, 17},
    {kGpuUniform, KI_TYPE_FLOAT, "Saturation", {}},
};
static_assert(ArgCount<EnvSlot>() == std::size(kEnvironmentUniforms));
constexpr UniformSpec kSimpleEnvironmentUniforms[] = {
    Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR)),
    Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR)),
    Internal(KI_TYPE_NAT32, Nat(0)),
};
static_assert(ArgCount<SenvSlot>() == std::size(kSimpleEnvironmentUniforms));
constexpr UniformSpec kSimpleSkyUniforms[] = {Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR))};

constexpr const char *kSaturationLibrary[] = {"KVD saturation"};

template <const Kind &K>
constexpr EntryTable kEntries = {.uniforms = LightEntry<uniforms<K>>,
                                 .prerender = LightEntry<prerender>,
                                 .postrender = LightEntry<postrender<K>>,
                                 .load = LightEntry<load<K>>,
                                 .unload = LightEntry<unload<K>>};

// The three descriptions, rows of one maker: what differs is the kind,
// its uniforms, components and word 4, and the GPU code.
template <const Kind &K, const KtNat32 (&C)[3]>
constexpr ShaderSpec SpecOf(const char *name, std::span<const UniformSpec> uniforms, KtNat32 word4,
                            GpuCode gpu = {}) {
  return {
      .user_name = name,
      .class_id = KI_SHADER_CLASS_LIGHT,
      .version = KI_VERSION_KERO74,
      .params = K.params,
      .histories = kHistories<C>,
      .uniforms = uniforms,
      .default_flags = {0, 0, 4, 35, word4, 0, 0, 0, 0, 0},
      .light_data = LightDataWords{KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_ENVIRONMENT, 2},
      .shading = ShadingSlots::kNone,
      .entries = kEntries<K>,
      .adaptors = kAdaptors<C>,
      .gpu = gpu,
  };
}

const ShaderSpec kEnvironmentLight =
    SpecOf<kEnvironment, kEnvComponents>("environment", kEnvironmentUniforms, 16,
                                         {GpuKind::kShader, cgki_shader_function_environment_light,
                                          openglki_shader_function_environment_light, kSaturationLibrary});
const ShaderSpec kSimpleEnvironmentLight =
    SpecOf<kSimpleEnvironment, kSenvComponents>("simple environment", kSimpleEnvironmentUniforms, 16);
const ShaderSpec kSimpleSkyLight = SpecOf<kSimpleSky, kSskyComponents>("simple sky", kSimpleSkyUniforms, 0);

}  // namespace

KV_SHADER_ENTRIES(environment_light, kEnvironmentLight)
KV_SHADER_ENTRIES(simple_environment_light, kSimpleEnvironmentLight)
KV_SHADER_ENTRIES(simple_sky_light, kSimpleSkyLight)
KtStatus kvs_environment_light() noexcept { return RegisterShader(KV_SHADER(environment_light)); }
KtStatus kvs_simple_environment_light() noexcept { return RegisterShader(KV_SHADER(simple_environment_light)); }
KtStatus kvs_simple_sky_light() noexcept { return RegisterShader(KV_SHADER(simple_sky_light)); }
