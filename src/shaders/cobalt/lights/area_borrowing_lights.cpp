/*
** "area goniometric" and "area sky" lights: an "area shader" (the area
** light) whose emitting polygons radiate with the distribution of a
** second light, a goniometric light or a sky light. They own no render
** data: for a render each borrows the render data its area light built,
** puts its own type data (kind 1 or 2) in place of the area light's, and
** samples it with the area light's functions. Shadow settings come from
** the area light. The two are one description with a few differences
** (names, capabilities, diagnostics, the type data and the power).
**
** Order of preparation: the lights a borrowing light reads must have been
** prepared before it (written below as kPreparedFirst). The lighting core
** prepares the lights held in another light's arguments before the listed
** ones and ends them after, which keeps the order; a light found
** unprepared is reported and gives no light, rather than reading a record
** not yet made.
**
** Load, unload, uniforms, prerender and postrender run outside the parallel
** part of a render (prerender and postrender once per render thread's
** alias, each borrowing its thread's area light); the binding at prerender
** runs under the instance lock. The methods run on the render thread
** owning the alias.
*/
#include "ki/cobalt_calls.h"
#include "ki/diagnostics.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "shaders/cobalt/lights/lighting_components.h"
#include "shaders/cobalt/support/area/area_private.h"
#include "system/kit/cells.h"

namespace {

using namespace light_params;
constexpr KtNat32 kLight[] = {KI_SHADER_CAPABILITY_LIGHT};
constexpr KtNat32 kAreaCaps[] = {201}, kGonioCaps[] = {202};
constexpr KtNat32 kSkyAreaCaps[] = {KI_SHADER_CAPABILITY_LIGHT, 201}, kSkyCaps[] = {KI_SHADER_CAPABILITY_LIGHT, 225};

constexpr ParamSpec ShaderArg(const char *name, KtVersion version, KtNat32 uid, std::span<const KtNat32> caps) {
  ParamSpec p = Local(KI_PARAM_TYPE_LOCAL, name, Null(KI_TYPE_SHADER), version, uid);
  return caps.empty() ? p : p.with_enum({caps, {}});
}

// The six definitions, in collection order, for a second argument named
// `second` and the capabilities the current definitions require.
struct Definitions {
  ParamSpec params[6];
};
constexpr Definitions DefinitionsOf(const char *second, std::span<const KtNat32> area_caps,
                                    std::span<const KtNat32> second_caps) {
  return {{ShaderArg("area shader", KI_VERSION_KERO75, 58, area_caps),
           ShaderArg(second, KI_VERSION_KERO75, 59, second_caps), ShaderArg(second, KI_VERSION_KERO56, 63, {}),
           ShaderArg("area shader", KI_VERSION_KERO60, 60, kLight), ShaderArg(second, KI_VERSION_KERO60, 61, kLight),
           ShaderArg("area shader", KI_VERSION_KERO56, 62, {})}};
}
constexpr Definitions kGonioDefinitions = DefinitionsOf("goniometric shader", kAreaCaps, kGonioCaps);
constexpr Definitions kSkyDefinitions = DefinitionsOf("sky shader", kSkyAreaCaps, kSkyCaps);

// Both lists hold their rows in the same places: the goniometric one's names them.
constexpr ParamIndices kArg{kGonioDefinitions.params};
// Data indices shared by both: the current "area shader" and second argument.
constexpr KtNat32 kAreaArg = kArg("area shader"), kSecondArg = kArg("goniometric shader");
constexpr KtNat32 kAreaHistory[] = {kArg("area shader"), kArg("area shader", 1), kArg("area shader", 2)},
                  kSecondHistory[] = {kArg("goniometric shader"), kArg("goniometric shader", 2),
                                      kArg("goniometric shader", 1)};
static_assert(ParamIndex(kSkyDefinitions.params, "sky shader") == kSecondArg &&
              ParamIndex(kSkyDefinitions.params, "sky shader", 2) == kSecondHistory[1] &&
              ParamIndex(kSkyDefinitions.params, "sky shader", 1) == kSecondHistory[2]);
constexpr HistorySpec kHistories[] = {{kAreaHistory}, {kSecondHistory}};

enum class Slot { lock, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_GENERIC_PTR)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The lights this one reads, in the order they must be ready; a required
// one not prepared leaves this light without light for the render.
struct Prerequisite {
  KtNat32 arg;
  bool required;
};
constexpr Prerequisite kPreparedFirst[] = {{kSecondArg, false}, {kAreaArg, true}};

// What differs between the two lights.
struct Kind {
  const char *name;
  KtInt32 missing_second, bind_failed, uniforms_failed;  // diagnostics of module 76
  KtLightAreaTypeData *(*create)(KtShader area, KtShader second) noexcept;
  void (*destroy)(KtLightAreaTypeData *) noexcept;
  KtStatus (*samples)(KtLightContext *, KtLightContext **, KtLightAreaRenderData *) noexcept;
  KtStatus (*create_shadow)(KtGenericLight *, KtShader) noexcept;
  KtStatus (*destroy_shadow)(KtGenericLight *, KtShader) noexcept;
  KtPrim (*primitive)(KtGenericLight *) noexcept;
  bool prepares;  // runs the goniometric preparation after taking over
};
constexpr Kind kGonio = {"area goniometric",
                         1060,
                         1061,
                         1062,
                         &KiLightAreaGonioTypeDataCreate,
                         &KiLightAreaGonioTypeDataDestroy,
                         &KiLightAreaGonioSamplesInitialise,
                         &KiLightAreaGonioCreateShadow,
                         &KiLightAreaGonioDestroyShadow,
                         &KiLightAreaGonioGetPrimitive,
                         true};
constexpr Kind kSky = {"area sky",
                       1070,
                       1071,
                       1072,
                       &KiLightAreaSkyTypeDataCreate,
                       &KiLightAreaSkyTypeDataDestroy,
                       &KiLightAreaSkySamplesInitialise,
                       &KiLightAreaSkyCreateShadow,
                       &KiLightAreaSkyDestroyShadow,
                       &KiLightAreaSkyGetPrimitive,
                       false};

KtShader arg_shader(const KtGenericLight &light, KtNat32 index) {
  return light.shader_data ? static_cast<KtShader>(light.shader_data->args[index].value.ptr) : nullptr;
}
KtShader area_shader(const KtGenericLight &light) { return arg_shader(light, kAreaArg); }
KtShader second_shader(const KtGenericLight &light) { return arg_shader(light, kSecondArg); }

void warn(KtInt32 number, const void *argument) {
  KiDiagnosticBegin(KI_SEVERITY_WARNING, number, KI_MODULE_COBALT);
  KiDiagnosticGenericPtr(argument);
  KiDiagnosticEnd();
}

KtStatus bind(const Kind &k, KtGenericLight &light, bool report) {
  if (!second_shader(light) && report) warn(k.missing_second, light.shader);
  KtStatus result = KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtShader area = area_shader(light)) {
    result = KiLightAreaGonioBindParameters(&light, area);
    if (result) result |= KI_STATUS_FAIL;
  }
  if (result) warn(k.bind_failed, light.shader);
  return result;
}


// ---- methods ----

template <const Kind &K>
KtStatus create_context(KtGenericLight *light, KtLightContext **cell) noexcept {
  return kv_co_area_create_context(light, cell, K.samples, KI_STATUS_ERROR_BAD_ARGUMENT);
}


KtStatus sky_evaluate_power(KtGenericLight *light, KtFloat colour[3], KtNat32 *flag) noexcept {
  if (flag) *flag = 1;
  KtGenericLight *sky = light ? KiLightAliasGetLight(second_shader(*light)) : nullptr;
  if (!sky) {
    colour[0] = colour[1] = colour[2] = 0;
    return KI_SEVERITY_ERROR | KI_REASON_FAIL;
  }
  KiLightAreaSkyEvaluatePower(sky, colour);
  return KI_STATUS_OK;
}

template <const Kind &K>
KtStatus create_shadow_map(KtGenericLight *light) noexcept {
  KtShader area = light ? area_shader(*light) : nullptr;
  return area ? K.create_shadow(light, area) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

// The map is this light's own (its area light made it and kept none), so
// it goes without the area shader too: the unload clears that argument
// before the instance's end destroys the map, and refusing there failed
// the destroy of every loaded borrower and leaked its map.
template <const Kind &K>
KtStatus destroy_shadow_map(KtGenericLight *light) noexcept {
  if (!light) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtShader area = area_shader(*light);
  return area ? K.destroy_shadow(light, area) : kv_co_drop_shadow_map(light);
}

template <const Kind &K>
KtStatus get_primitive(KtGenericLight *light, KtPrim *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = K.primitive(light);
  return KI_STATUS_OK;
}

KtStatus get_components(KtGenericLight *light, KtNat32 *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  if (KtShader s = light ? second_shader(*light) : nullptr) return KiLightGetComponents(s, out);
  if (KtShader s = light ? area_shader(*light) : nullptr) return KiLightGetComponents(s, out);
  *out = 0;
  return KI_STATUS_OK;
}

KtStatus appearance(KtGenericLight *, KtNat32, const KtFloat *, KtFloat *) noexcept { return 256; }

// ---- entries ----

template <class F>
KtFunc method(F f) {
  return reinterpret_cast<KtFunc>(f);
}

template <const Kind &K>
KtStatus load(KtGenericLight &light) noexcept {
  struct Method {
    KtNat32 id;
    KtFunc function;
  };
  const KtFunc power = &K == &kSky ? method<KtLightPowerFunc>(&sky_evaluate_power)
                                   : method<KtLightPowerFunc>(&kv_co_area_power_method);
  const Method gonio_order[] = {
      {KI_LIGHT_METHOD_CREATE_SHADOW_MAP, method<KtLightShadowFunc>(&create_shadow_map<K>)},
      {KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, method<KtLightShadowFunc>(&destroy_shadow_map<K>)},
      {KI_LIGHT_METHOD_CREATE_CONTEXT, method<KtLightCreateContextFunc>(&create_context<K>)},
      {KI_LIGHT_METHOD_REFINE, method<KtLightRefineFunc>(&kv_co_area_refine_method)},
      {KI_LIGHT_METHOD_EVALUATE_POWER, power},
      {KI_LIGHT_METHOD_GET_PRIMITIVE, method<KtLightPrimitiveFunc>(&get_primitive<K>)},
      {KI_LIGHT_METHOD_GET_COMPONENTS, method<KtLightComponentsFunc>(&get_components)},
      {KI_LIGHT_METHOD_APPEARANCE, method<KtLightAppearanceFunc>(&appearance)},
  };
  // The area sky installs the same methods in its own order.
  constexpr int kSkyOrder[] = {4, 2, 3, 0, 1, 5, 6, 7}, kGonioOrder[] = {0, 1, 2, 3, 4, 5, 6, 7};
  KtStatus status = KI_STATUS_OK;
  for (int i : &K == &kSky ? kSkyOrder : kGonioOrder)
    status |= KiLightSetMethod(&light, gonio_order[i].id, gonio_order[i].function);
  if (!light.shader_data) return status;
  KtShaderData &d = *light.shader_data;
  d.args[kAreaArg] = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
  d.args[kSecondArg] = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
  UniformCell(d, Slot::lock) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiThreadLockCreate());
  return status;
}

KtStatus unload(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtData &lock = UniformCell(d, Slot::lock);
  if (lock.value.ptr) KiThreadLockDestroy(static_cast<KtLock>(lock.value.ptr));
  lock = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  d.args[kAreaArg] = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
  d.args[kSecondArg] = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
  return KI_STATUS_OK;
}

template <const Kind &K>
KtStatus uniforms(KtGenericLight &light) noexcept {
  if (bind(K, light, true)) warn(K.uniforms_failed, light.shader);
  return KI_STATUS_OK;
}

// Whether the lights this one reads are ready (their render data made).
template <const Kind &K>
bool prerequisites_ready(const KtGenericLight &light) {
  for (const Prerequisite &p : kPreparedFirst) {
    KtShader s = arg_shader(light, p.arg);
    const KtGenericLight *r = s ? KiLightAliasGetLight(s) : nullptr;
    if (p.required && r && !r->render_data) {
      KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_CO_DIAG_LIGHT_SETUP, KI_MODULE_COBALT);
      KiDiagnosticString(&K == &kSky ? "area sky: its area shader is not prepared before it"
                                     : "area goniometric: its area shader is not prepared before it");
      KiDiagnosticEnd();
      return false;
    }
  }
  return true;
}

template <const Kind &K>
KtStatus prerender(KtGenericLight &light) noexcept {
  KtShader area = area_shader(light);
  if (!area) return KI_STATUS_OK;
  KtGenericLight *A = KiLightAliasGetLight(area);
  if (!A && &K != &kSky) {  // the area sky binds all the same
    light.render_data = nullptr;
    return KI_STATUS_OK;
  }
  {
    KtStatus locked = KI_STATUS_OK;
    KvCoLockGuard guard(static_cast<KtLock>(UniformCell(*light.shader_data, Slot::lock).value.ptr), locked);
    bind(K, light, false);
  }
  light.render_data = nullptr;
  if (!A || !prerequisites_ready<K>(light)) return KI_STATUS_OK;
  auto *R = static_cast<KtLightAreaRenderData *>(A->render_data);
  KtData old{};
  const bool read = R && KiLightAreaRenderDataGetArg(R, KI_AREA_LIGHT_ARG_TYPE_DATA, &old) == KI_STATUS_OK;
  if (read && old.value.ptr) {
    // The area light's type data goes, and so does its every trace: its
    // own postrender and radiosity read argument 32 later.
    kv_co_area_type_data_destroy(static_cast<KtLightAreaTypeData *>(old.value.ptr));
    KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    KiLightAreaRenderDataSetArg(R, KI_AREA_LIGHT_ARG_TYPE_DATA, &none);
  }
  KtLightAreaTypeData *T = K.create(area, second_shader(light));
  if (!T) return KI_STATUS_OK;
  if (!read) {
    K.destroy(T);
    return KI_STATUS_OK;
  }
  light.render_data = R;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, T);
  if (KiLightAreaRenderDataSetArg(R, KI_AREA_LIGHT_ARG_TYPE_DATA, &cell)) {
    K.destroy(T);
    light.render_data = nullptr;
    return KI_STATUS_OK;
  }
  if (K.prepares) KiLightAreaGonioRenderDataPrerender(&light);
  return KI_STATUS_OK;
}

template <const Kind &K>
KtStatus postrender(KtGenericLight &light) noexcept {
  auto *R = static_cast<KtLightAreaRenderData *>(light.render_data);
  if (R && area_shader(light)) {
    KtData type{};
    if (!KiLightAreaRenderDataGetArg(R, KI_AREA_LIGHT_ARG_TYPE_DATA, &type) && type.value.ptr)
      K.destroy(static_cast<KtLightAreaTypeData *>(type.value.ptr));
    KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    KiLightAreaRenderDataSetArg(R, KI_AREA_LIGHT_ARG_TYPE_DATA, &none);
  }
  light.render_data = nullptr;
  return KI_STATUS_OK;
}

template <const Kind &K, const Definitions &D>
constexpr ShaderSpec SpecOf() {
  return {
      .user_name = K.name,
      .class_id = KI_SHADER_CLASS_LIGHT,
      .version = KI_VERSION_KERO56,
      .params = D.params,
      .histories = kHistories,
      .uniforms = kUniforms,
      .default_flags = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
      .light_data = LightDataWords{KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_AREA, 2},
      .shading = ShadingSlots::kNone,
      .entries = {.uniforms = LightEntry<uniforms<K>>,
                  .prerender = LightEntry<prerender<K>>,
                  .postrender = LightEntry<postrender<K>>,
                  .load = LightEntry<load<K>>,
                  .unload = LightEntry<unload>},
  };
}

const ShaderSpec kAreaGonio = SpecOf<kGonio, kGonioDefinitions>();
const ShaderSpec kAreaSky = SpecOf<kSky, kSkyDefinitions>();

}  // namespace

KV_SHADER_ENTRIES(area_goniometric_light, kAreaGonio)
KV_SHADER_ENTRIES(area_sky_light, kAreaSky)
KtStatus kvs_area_goniometric_light() noexcept { return RegisterShader(KV_SHADER(area_goniometric_light)); }
KtStatus kvs_area_sky_light() noexcept { return RegisterShader(KV_SHADER(area_sky_light)); }
