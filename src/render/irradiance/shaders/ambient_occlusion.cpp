/*
** "ambient occlusion": the interface that holds the occlusion settings of
** the irradiance cache. Each instance owns one colour handler, kept in its
** "interface data" from load to unload; the uniforms entry writes the
** settings into it. The final-gather shaders give that handler to the
** irradiance light source. Registered with the engine's built-in shaders.
** Entries run on the thread preparing the render; no lock.
*/
#include <iterator>

#include "ki/final_gather_ids.h"
#include "ki/irradiance.h"
#include "ki/shader_kit.h"
#include "ki/status.h"

namespace {

constexpr KtVersion kV = KI_FINAL_GATHER_VERSION_7_9, kIntensityVersion = KI_FINAL_GATHER_VERSION_6_0;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kIntensityUid = 10017;  // the dictionary's "intensity"
constexpr KtNat32 kUnits[] = {0, 5, 6, 8};  // the distant lights' intensity units
constexpr KtNat32 kFeatures[] = {128, 247};

constexpr ParamSpec kParams[] = {
    Standard(kIntensityUid, kIntensityVersion),
    Local(kLocal, "colour", Colour(1, 1, 1), kV, 59)
        .with_range(Limits3(0, kUnbounded, true, false))
        .with_hint(Limits3(0, 1)),
    Local(kLocal, "intensity units", Enum(0), kV, 60).with_enum({kUnits, {}}),
    Local(kLocal, "colour temperature", Float(0.0), kV, 61).with_range(Limits(0, 50000)).with_hint(Limits(450, 50000)),
    Local(kLocal, "saturate output colour", Float(0.0), kV, 62).with_range(Limits(-1, 1)),
    Local(kLocal, "drop-off rate", Float(0.5), kV, 63).with_range(Limits(0, 1)).with_hint(Limits(0.1, 0.9)),
    Local(kLocal, "contrast", Float(1.0), kV, 64).with_range(Limits(0.01, 1)),
    Local(kLocal, "shadow factor", Float(0.5), kV, 65).with_range(Limits(0.001, 1)).with_hint(Limits(0.05, 0.5)),
    Local(kLocal, "bump factor", Float(0.0), kV, 66).with_range(Limits(0, 1)),
    Local(kPredef, "interface data", Null(KI_TYPE_POINTER), kV, 13),
};
constexpr ParamIndices kArg{kParams};

bool usable(const KtShaderData *d) noexcept { return d && d->arg_count >= std::size(kParams); }
aoColourHandler *handler_of(const KtShaderData &d) noexcept {
  return ArgPointer<aoColourHandler>(d, kArg("interface data"));
}

KtStatus load(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_BAD_ARGUMENT;
  ArgCell(*d, kArg("interface data")).value.ptr = KvColourHandlerCreate();
  return KI_STATUS_OK;
}

KtStatus unload(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_OK;
  if (aoColourHandler *h = handler_of(*d)) {
    KvColourHandlerDestroy(h);
    ArgCell(*d, kArg("interface data")).value.ptr = nullptr;
  }
  return KI_STATUS_OK;
}

KtStatus uniforms(KtShaderData *d) noexcept {
  aoColourHandler *h = usable(d) ? handler_of(*d) : nullptr;
  if (!h) return KI_STATUS_OK;  // its creation failed: no occlusion colour
  KvColourHandlerSetIntensity(h, ArgFloat(*d, kArg(kIntensityUid)));
  KvColourHandlerSetIntensityUnits(h, ArgNat(*d, kArg("intensity units")));
  KvColourHandlerSetColour(h, ArgTriple(*d, kArg("colour")));
  KvColourHandlerSetColourTemperature(h, ArgFloat(*d, kArg("colour temperature")));
  KvColourHandlerSetOutputSaturate(h, ArgFloat(*d, kArg("saturate output colour")));
  KvColourHandlerSetDropOff(h, ArgFloat(*d, kArg("drop-off rate")));
  KvColourHandlerSetContrast(h, ArgFloat(*d, kArg("contrast")));
  KvColourHandlerSetShadowFactor(h, ArgFloat(*d, kArg("shadow factor")));
  KvColourHandlerSetBumpFactor(h, ArgFloat(*d, kArg("bump factor")));
  KvColourHandlerProcess(h);
  return KI_STATUS_OK;
}

KtStatus nothing_shaded(KtShaderPrototype, void *, KtShaderData *, void *) noexcept { return KI_STATUS_OK; }

constexpr ShaderSpec kSpec = {
    .user_name = "ambient occlusion",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV,
    .params = kParams,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = nothing_shaded, .uniforms = uniforms, .load = load, .unload = unload},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(ambient_occlusion_interface, kSpec)
KtStatus kvs_ambient_occlusion_interface() noexcept { return RegisterShader(KV_SHADER(ambient_occlusion_interface)); }
