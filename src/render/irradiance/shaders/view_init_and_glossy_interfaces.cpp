/*
** Two small interfaces owned by the final-gather shaders: "view dependent
** ic initialisation" pre-fills the cache in its "interface data" from the
** current view, and "final gather specular" writes its settings into the
** specular light source's record in its "interface data". The point
** call-back of an initialisation is the one the calling thread's
** final-gather object published, never the "callback" argument: that
** argument is kept for the stored form only, so no writer of arguments
** chooses code that farm threads run. Entries run on the thread preparing
** the render; no lock.
*/
#include <iterator>

#include "ki/final_gather_ids.h"
#include "ki/interfaces_calls.h"
#include "ki/irradiance.h"
#include "ki/shader_kit.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/irradiance/object/fg_object.h"
#include "render/irradiance/shaders/ic_shaders.h"
#include "render/irradiance/sources/ic_light_sources.h"

namespace {

constexpr KtVersion kV = KI_FINAL_GATHER_VERSION_7_6, kV7 = KI_FINAL_GATHER_VERSION_7_7,
                   kV9 = KI_FINAL_GATHER_VERSION_7_9;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr float kSpecularFlatness = 0.666f;
constexpr KtNat32 kSpecularUpper = 1000, kSpecularLower = 40;

// ---- "view dependent ic initialisation" ----

constexpr ParamSpec kInitParams[] = {
    Local(kLocal, "initialise cache", Bool(true), kV, 58),
    Local(kLocal, "min distance", Float(2.0), kV, 59).with_range(Limits(0.2, 20)),
    Local(kLocal, "specular scatters", Nat(3), kV, 60).with_range(Limits(0, 10)),
    Local(kLocal, "follow reflection", Bool(true), kV, 61),
    Local(kLocal, "follow transmission", Bool(true), kV, 62),
    Local(kLocal, "callback", Null(KI_TYPE_POINTER), kV, 63),
    Local(kPredef, "interface data", Null(KI_TYPE_POINTER), kV, 13),
};
constexpr ParamIndices kIArg{kInitParams};

KtStatus init_load(KtShaderData *d) noexcept {
  if (!d || d->arg_count < std::size(kInitParams)) return KI_STATUS_BAD_ARGUMENT;
  ArgCell(*d, kIArg("interface data")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus init_shade(KtShaderPrototype, void *, KtShaderData *d, void *) noexcept {
  if (!d || d->arg_count < std::size(kInitParams)) return KI_STATUS_BAD_ARGUMENT;
  if (!ArgBool(*d, kIArg("initialise cache")) || !kv_ic_cache_wanted()) return KI_STATUS_OK;
  const KtICPointCallback *cb = kv_ic_init_point_callback();
  auto *cache = ArgPointer<KcIrradianceCache>(*d, kIArg("interface data"));
  KtView view = KiViewGet();
  if (!cache || !view) return KI_STATUS_OK;
  const KtStatus status = KvIrradianceCacheInitialiseFromView(
      cache, view, ArgFloat(*d, kIArg("min distance")), ArgInt(*d, kIArg("specular scatters")),
      ArgBool(*d, kIArg("follow reflection")) ? 1 : 0, ArgBool(*d, kIArg("follow transmission")) ? 1 : 0,
      cb ? cb->function : nullptr, cb ? cb->data : nullptr);
  // Also 0: a render style's prerender then runs its entry.
  if (const auto set = KvInterfaceCalls::fetch().set_global_status) set(status);
  return status;
}

constexpr KtNat32 kInitFeatures[] = {128, 211};

constexpr ShaderSpec kInitSpec = {
    .user_name = "view dependent ic initialisation",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV,
    .params = kInitParams,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = init_shade, .uniforms = NothingToDo, .load = init_load, .unload = NothingToDo},
    .features = kInitFeatures,
};

// ---- "final gather specular" ----

constexpr ParamSpec kSpecularParams[] = {
    Local(kLocal, "evaluate specular", Bool(false), kV, 58),
    Local(kLocal, "number of rays", Nat(0), kV7, 59).with_range(Limits(0, 10000)),
    Local(kLocal, "quality", Float(0.1), kV9, 60).with_range(Limits(0, 4)).with_hint(Limits(0, 1)),
    Local(kLocal, "normalise", Bool(false), kV9, 61),
    Local(kPredef, "interface data", Null(KI_TYPE_POINTER), kV, 13),
    Local(kLocal, "number of rays", Nat(100), kV, 62).with_range(Limits(1, 10000)),
};
constexpr ParamIndices kSArg{kSpecularParams};

KtStatus specular_load(KtShaderData *d) noexcept {
  if (!d || d->arg_count < std::size(kSpecularParams)) return KI_STATUS_BAD_ARGUMENT;
  ArgCell(*d, kSArg("interface data")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus specular_uniforms(KtShaderData *d) noexcept {
  if (!d || d->arg_count < std::size(kSpecularParams)) return KI_STATUS_BAD_ARGUMENT;
  auto *s = ArgPointer<KtICSpecularSettings>(*d, kSArg("interface data"));
  if (!s) return KI_STATUS_OK;
  s->evaluate = ArgBool(*d, kSArg("evaluate specular")) ? 1 : 0;
  s->rays = ArgNat(*d, kSArg("number of rays"));
  s->quality = ArgFloat(*d, kSArg("quality"));
  s->normalise = ArgBool(*d, kSArg("normalise")) ? 1 : 0;
  s->flatness = kSpecularFlatness;
  s->upper = kSpecularUpper;
  s->lower = kSpecularLower;
  return KI_STATUS_OK;
}

KtStatus nothing_shaded(KtShaderPrototype, void *, KtShaderData *, void *) noexcept { return KI_STATUS_OK; }
// The newer definition first.
constexpr KtNat32 kRaysVersions[] = {kSArg("number of rays"), kSArg("number of rays", 1)};
constexpr HistorySpec kSpecularHistories[] = {{kRaysVersions}};
constexpr KtNat32 kSpecularFeatures[] = {128, 246};

constexpr ShaderSpec kSpecularSpec = {
    .user_name = "final gather specular",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV,
    .params = kSpecularParams,
    .histories = kSpecularHistories,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = nothing_shaded, .uniforms = specular_uniforms, .load = specular_load, .unload = NothingToDo},
    .features = kSpecularFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(view_dependent_ic_initialisation_interface, kInitSpec)
KtStatus kvs_view_dependent_ic_initialis() noexcept {
  return RegisterShader(KV_SHADER(view_dependent_ic_initialisation_interface));
}
KV_SHADER_ENTRIES(final_gather_specular_interface, kSpecularSpec)
KtStatus kvs_final_gather_specular_inter() noexcept { return RegisterShader(KV_SHADER(final_gather_specular_interface)); }
