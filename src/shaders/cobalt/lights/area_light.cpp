/*
** "area" light: soft light from the polygons of a primitive the user
** names. The shader keeps no sampling of its own: its prerender builds the
** area-light render data (one adaptive sample quadtree per emitting
** polygon) from its arguments, and the methods its load entry installs
** hand the lighting core's requests to the area-light functions of module
** 76. Its uniforms keep the record's shadow settings and component flags
** in step with the arguments.
**
** The "primitive" argument is a pointer: the render data's prerender, the
** shadow map and the get-primitive method take it only as a primitive the
** geometry model knows; anything else gives no light, no map and no
** primitive.
**
** Registration: main thread, start-up. Load, uniforms, prerender and
** postrender run outside the parallel part of a render (prerender and
** postrender once per render thread's alias, each alias owning its render
** data, all of them reading the one copy and expansion of the emitter the
** first made); the methods on the render thread owning the alias.
*/
#include "ki/cobalt_calls.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "shaders/cobalt/lights/lighting_components.h"
#include "shaders/cobalt/support/area/area_private.h"
#include "system/kit/cells.h"

namespace {

using namespace light_params;
constexpr KtNat32 kUnits[] = {0, 5, 6, 3, 4, 8};
constexpr KtNat32 kComponents82[] = {KI_COBALT_COMPONENTS_MASK_7_9};

// Declared ahead because kParams stores this function's address, while its body needs
// kComponentsArg, which is itself worked out from kParams.
KtStatus on_set_components(KtShaderData *d) noexcept;

constexpr ParamSpec Fl(const char *name, double v, KtNat32 uid, KtVersion version = KI_VERSION_KERO56) {
  return Local(kLocal, name, Float(v), version, uid);
}

namespace described {
// An argument's position in this table is its index in the instance's args, and a name listed
// twice is told apart by order: a plain lookup finds the first entry, the current definition, and
// a lookup with 1 finds the next one down. A current definition must therefore stay above its
// older ones. Counting from 0, "lighting components" sits at 20 and its older form at 24. The uid
// is given separately and does not follow the position.
constexpr ParamSpec kParams[] = {
    Intensity(),
    IntensityUnits(59, kUnits),
    light_params::Colour(60),
    ColourTemperature(61),
    Local(kLocal, "primitive", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 62),
    ShadowResolution(63),
    Local(kLocal, "shadow quality", Int(9), KI_VERSION_KERO60, 64).with_range(Limits(1, 16)).with_hint(Limits(9, 16)),
    ShadowSoftness(65),
    Shadows(),
    ShadowType(67),
    ShadowTransparency(68),
    ShadowAcceleration(),
    ShadowTolerance(70),
    Fl("noise factor", 0, 71).with_range(Limits(0, 1)),
    Fl("min lod", 0, 72).with_range(Limits(0, kUnbounded, true, false)).with_hint(Limits(0.2, 0.6)),
    Fl("max lod", 1, 73).with_range(Limits(0, kUnbounded, true, false)).with_hint(Limits(0.5, 1)),
    Scattering(74),
    Local(kLocal, "fall off", Enum(5), KI_VERSION_KERO56, 77).with_enum(Values(kFallOffs)),
    Fl("error bound", 0.2, 78).with_range(Limits(0, kUnbounded, true, false)).with_hint(Limits(0.001, 2)),
    Local(kLocal, "colour filtering", Bool(false), KI_VERSION_KERO60, 79),
    Local(kLocal, "lighting components", Bits(0x10000), KI_VERSION_KERO82, 80)
        .with_enum(Values(kComponents82))
        .with_hook(&on_set_components),
    Local(kLocal, "shadow acceleration", Bits(0), KI_VERSION_KERO56, 86).with_enum(Values(kAccelerationMask)),
    // Older versions.
    Local(kLocal | KI_PARAM_TYPE_OBSOLETE, "forwards", Bool(false), KI_VERSION_KERO76, 22),
    Local(kLocal, "forwards", Bool(false), KI_VERSION_KERO56, 75),
    Local(kLocal, "lighting components", Bits(0x10000), KI_VERSION_KERO79, 81).with_enum(Values(kComponentsMask)),
    Fl("intensity", 1, 82).with_range(Limits(0, kUnbounded, true, false)).with_hint(Limits(0, 1)),
    Local(kLocal, "shadows", Bool(false), KI_VERSION_KERO56, 83).with_hint_enum(Values(kBooleans)),
    Local(kLocal, "shadow quality", Int(9), KI_VERSION_KERO56, 84).with_range(Limits(1, 16)),
    Fl("shadow tolerance", 0, 85).with_range(Limits(0, 1)),
};
}  // namespace described
using described::kParams;
// Lookups by name are settled at compile time, so moving a row in kParams moves the indices below
// with it.
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kComponentsArg = kArg("lighting components");
constexpr KvLightShadowArgs kShadowArgs = LightShadowArgsOf(kArg);

// The order must match kUniforms, since a slot's value is its position there. The last enumerator
// serves as the number of slots.
enum class Slot { remembered_resolution, colour, count };

KtShaderData &data_of(KtGenericLight &light) { return *light.shader_data; }
// The emitter the methods hand on: the argument when it is a live primitive, else null.
KtPrim primitive_of(const KtGenericLight &light) {
  _KtPrim *p = ArgPointer<_KtPrim>(*light.shader_data, kArg("primitive"));
  // Liveness is asked anew on each call, so a primitive that has gone since the argument was set
  // reads as null here.
  return KvPrimitiveIsLive(p) ? p : nullptr;
}

KtStatus on_set_components(KtShaderData *d) noexcept {
  // The hook has the shader-data signature, but d is taken as the light record itself, so do not
  // read args through it here. A null d counts as success.
  auto *light = reinterpret_cast<KtGenericLight *>(d);
  return light ? ki_on_set_lighting_components(*light, kComponentsArg) : KI_STATUS_OK;
}

// Stored below KI_VERSION_KERO82: the current definition takes the older value as it
// is.
KtStatus ki_adaptor_function_area_light_82r(KtShaderData *d) noexcept {
  // Copies the whole cell from the older definition to the current one, so a stored 0x10000
  // arrives as 0x10000. The light's component flags are not touched by this step.
  if (d) d->args[kComponentsArg] = d->args[kArg("lighting components", 1)];
  return KI_STATUS_OK;
}

// ---- methods ----

KtStatus area_create_shadow_map(KtGenericLight *light) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  const KtInt32 resolution = ArgInt(data_of(*light), kArg("shadow resolution"));
  // Resolution 0 means no map is wanted. This is success, and a map the light already holds is
  // left as it is.
  if (resolution == 0) return KI_STATUS_OK;
  KtShadowMap *map = nullptr;
  // The new map is made before the old one is destroyed, so a failure here leaves the light with
  // the map it had.
  if (KtStatus s = KiLightAreaShadowMapCreate(resolution, primitive_of(*light), &map)) return s;
  if (light->shadow_map) KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
  light->shadow_map = map;
  KtData bias{};
  KiControlGet(KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, &bias);
  // area_uniforms makes the same call with the same sources; keep the two in step, or a map would
  // change its sampling at the next uniforms call.
  KiLightShadowMapSetSampling(map, bias.value.f32, ArgInt(data_of(*light), kArg("shadow quality")), 1.0f,
                              ArgFloat(data_of(*light), kArg("shadow tolerance")));
  return KI_STATUS_OK;
}

KtStatus area_destroy_shadow_map(KtGenericLight *light) noexcept {
  // Having nothing to destroy is success, so this may be called again after the map has gone.
  if (!light || !light->shadow_map) return KI_STATUS_OK;
  const KtStatus s = KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
  // Cleared whatever the destroy call returned, so the pointer cannot be handed to it a second
  // time.
  light->shadow_map = nullptr;
  return s;
}


KtStatus area_create_context(KtGenericLight *light, KtLightContext **cell) noexcept {
  // The shared helper does the work. This light supplies the function that initialises its samples
  // and the status to use for bad arguments.
  return kv_co_area_create_context(light, cell, &KiLightAreaSamplesInitialise, KI_STATUS_BAD_ARGUMENT);
}


KtStatus area_get_primitive(KtGenericLight *light, KtPrim *out) noexcept {
  if (!light || !light->shader_data || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = primitive_of(*light);
  // A missing or dead primitive still returns OK with null in *out, so callers must test the
  // pointer as well as the status.
  return KI_STATUS_OK;
}

// Reads none of its arguments and leaves the output colour unwritten; the answer is the fixed
// status 256.
KtStatus area_appearance(KtGenericLight *, KtNat32, const KtFloat *, KtFloat *) noexcept { return 256; }

// ---- entries ----

KtStatus area_load(KtGenericLight &light) noexcept {
  struct Method {
    KtNat32 id;
    KtFunc function;
  };
  // Each function is first cast to the exact method type, which makes the compiler reject a wrong
  // signature. The reinterpret_cast that follows would accept anything, so keep both.
  const Method methods[] = {
      {KI_LIGHT_METHOD_CREATE_SHADOW_MAP,
       reinterpret_cast<KtFunc>(static_cast<KtLightShadowFunc>(&area_create_shadow_map))},
      {KI_LIGHT_METHOD_DESTROY_SHADOW_MAP,
       reinterpret_cast<KtFunc>(static_cast<KtLightShadowFunc>(&area_destroy_shadow_map))},
      {KI_LIGHT_METHOD_EVALUATE_POWER, reinterpret_cast<KtFunc>(static_cast<KtLightPowerFunc>(&kv_co_area_power_method))},
      {KI_LIGHT_METHOD_CREATE_CONTEXT,
       reinterpret_cast<KtFunc>(static_cast<KtLightCreateContextFunc>(&area_create_context))},
      {KI_LIGHT_METHOD_REFINE, reinterpret_cast<KtFunc>(static_cast<KtLightRefineFunc>(&kv_co_area_refine_method))},
      {KI_LIGHT_METHOD_GET_PRIMITIVE, reinterpret_cast<KtFunc>(static_cast<KtLightPrimitiveFunc>(&area_get_primitive))},
      {KI_LIGHT_METHOD_APPEARANCE, reinterpret_cast<KtFunc>(static_cast<KtLightAppearanceFunc>(&area_appearance))},
  };
  KtStatus status = KI_STATUS_OK;
  // Statuses are ORed together, so one method that fails to install does not stop the rest and
  // still shows in the result.
  for (const Method &m : methods) status |= KiLightSetMethod(&light, m.id, m.function);
  if (!light.shader_data) return status;
  KtData &slot = UniformCell(data_of(light), Slot::remembered_resolution);
  // Replaces the slot's declared default of 256 with the real argument, so that the first uniforms
  // call compares against this instance's own resolution.
  slot = kv_cell_int32(ArgInt(data_of(light), kArg("shadow resolution")));
  kv_si_light_set_components(light, ArgNat(data_of(light), kComponentsArg));
  return status;
}

// Load only installs methods, stores a resolution and sets flags, so there is nothing to free
// here. The render data is released by postrender and the map by its own method.
KtStatus area_unload(KtGenericLight &) noexcept { return KI_STATUS_OK; }

KtStatus area_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = data_of(light);
  KtData &colour = UniformCell(d, Slot::colour);
  // Gamma is applied to this copy and not to the argument. Each call starts again from the
  // untouched argument, so repeated calls do not apply gamma twice.
  colour = d.args[kArg("colour")];
  // The copy brought the argument's type along with its value, so the slot's own type is set
  // again.
  colour.type = KI_TYPE_COLOUR;
  KiShadeApplyGlobalGamma(colour.value.f);
  KtData &remembered = UniformCell(d, Slot::remembered_resolution);
  const KtInt32 resolution = ArgInt(d, kArg("shadow resolution"));
  // Passed by address, so whatever the helper writes lands in the argument itself, ahead of the
  // settling step that reads the shadow arguments.
  kv_si_light_remember_shadow_type(remembered, resolution, &ArgCell(d, kArg("shadow type")).value.i32);
  kv_si_light_settle_shadows(light, kShadowArgs);
  light.fall_off_type = ArgInt(d, kArg("fall off"));
  // The same step again, now on the record's own shadow type, and after the shadows have been
  // settled.
  kv_si_light_remember_shadow_type(remembered, resolution, &light.shadow_type);
  auto *map = static_cast<KtShadowMap *>(light.shadow_map);
  // The map is passed by value, so light.shadow_map keeps its pointer and the sampling call below
  // works on that same object.
  KiLightAreaShadowMapValidate(map, resolution, primitive_of(light));
  KtData bias{};
  KiControlGet(KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, &bias);
  KiLightShadowMapSetSampling(map, bias.value.f32, ArgInt(d, kArg("shadow quality")), 1.0f,
                              ArgFloat(d, kArg("shadow tolerance")));
  return KI_STATUS_OK;
}

// with_argument is a separate flag because the pointer alone could not tell a message without an
// argument from one whose argument is null.
void report(KtInt32 number, KtStatus status, const void *argument, bool with_argument) {
  KiDiagnosticBegin(status, number, KI_MODULE_COBALT);
  if (with_argument) KiDiagnosticGenericPtr(argument);
  KiDiagnosticEnd();
}

KtStatus area_prerender(KtGenericLight &light) noexcept {
  // Cleared first, so every exit except the successful one leaves null, which postrender takes as
  // nothing to do.
  light.render_data = nullptr;
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = data_of(light);
  // Read raw rather than through primitive_of: only a null argument is reported here, and any
  // other pointer goes on to the render data's own prerender.
  void *primitive = ArgPointer<void>(d, kArg("primitive"));
  if (!primitive) {
    report(KV_CO_DIAG_AREA_NO_PRIMITIVE, KI_STATUS_BAD_ARGUMENT, &light, true);
    // The problem goes out as a diagnostic while the entry returns OK, as it does on the other
    // failures below; the light simply has no render data.
    return KI_STATUS_OK;
  }
  KtLightAreaRenderData *data = KiLightAreaRenderDataCreate();
  KtStatus status = KI_STATUS_OK;
  if (data) {
    // Gathers failures instead of stopping. The combined status is looked at once, after the
    // render data's prerender has run.
    auto set = [&](KtNat32 n, KtData v) { status |= KiLightAreaRenderDataSetArg(data, n, &v); };
    set(KI_AREA_LIGHT_ARG_MIN_LOD, kv_cell_float(ArgFloat(d, kArg("min lod"))));
    set(KI_AREA_LIGHT_ARG_MAX_LOD, kv_cell_float(ArgFloat(d, kArg("max lod"))));
    set(KI_AREA_LIGHT_ARG_ERROR_BOUND, kv_cell_float(ArgFloat(d, kArg("error bound"))));
    set(KI_AREA_LIGHT_ARG_NOISE_FACTOR, kv_cell_float(ArgFloat(d, kArg("noise factor"))));
    set(KI_AREA_LIGHT_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, primitive));
    set(KI_AREA_LIGHT_ARG_INTENSITY_UNITS, kv_cell_enum(ArgNat(d, kArg("intensity units"))));
    set(KI_AREA_LIGHT_ARG_INTENSITY, kv_cell_float(ArgFloat(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID))));
    set(KI_AREA_LIGHT_ARG_COLOUR_TEMPERATURE, kv_cell_float(ArgFloat(d, kArg("colour temperature"))));
    // Takes the gamma-corrected colour that area_uniforms stored, not the argument, so uniforms
    // must have run since the colour last changed.
    const KtFloat *c = UniformTriple(d, Slot::colour);
    set(KI_AREA_LIGHT_ARG_COLOUR, kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]));
    set(KI_AREA_LIGHT_ARG_COLOUR_FILTERING, kv_cell_boolean(ArgBool(d, kArg("colour filtering")) ? 1 : 0));
    // Must follow the set calls, as it builds from the values they stored.
    status |= KiLightAreaRenderDataPrerender(data, &light);
    if (status == KI_STATUS_OK) {
      if (KtLightAreaTypeData *type = KiLightAreaTypeDataCreate()) {
        // The light gets the render data only once the type data exists too, so it never holds a
        // half-made pair.
        light.render_data = data;
        KtData t = kv_cell_pointer(KI_TYPE_GENERIC_PTR, type);
        KiLightAreaRenderDataSetArg(data, KI_AREA_LIGHT_ARG_TYPE_DATA, &t);
        return KI_STATUS_OK;
      }
      status = KI_STATUS_NO_MEMORY;
    }
    // Without bit 0x4 the failure is dropped quietly and the light has no render data. With it,
    // control falls through to the no-memory report, as it also does when the render data could
    // not be created.
    if (!(status & 0x4u)) {
      KiLightAreaRenderDataDestroy(data);
      return KI_STATUS_OK;
    }
  }
  report(KV_CO_DIAG_AREA_NO_MEMORY, KI_STATUS_NO_MEMORY, nullptr, false);
  KiLightAreaRenderDataDestroy(data);
  return KI_STATUS_OK;
}

KtStatus area_postrender(KtGenericLight &light) noexcept {
  auto *data = static_cast<KtLightAreaRenderData *>(light.render_data);
  if (!data) return KI_STATUS_OK;
  KtData type{};
  // The type data is reached only through the render data, so it must be fetched and destroyed
  // before its holder is.
  if (!KiLightAreaRenderDataGetArg(data, KI_AREA_LIGHT_ARG_TYPE_DATA, &type) && type.value.ptr)
    kv_co_area_type_data_destroy(static_cast<KtLightAreaTypeData *>(type.value.ptr));  // a borrower's, when it is still there
  KiLightAreaRenderDataDestroy(data);
  // With the pointer cleared, a second postrender returns at its first test.
  light.render_data = nullptr;
  return KI_STATUS_OK;
}

// Current definition first, then the older one: indices 20 and 24 in kParams.
constexpr KtNat32 kComponentsHistory[] = {kArg("lighting components"), kArg("lighting components", 1)};
using History = LightHistories<kParams>;
constexpr HistorySpec kHistories[] = {{History::intensity},    {History::quality},   {History::shadows},
                                      {History::acceleration}, {History::tolerance}, {kComponentsHistory},
                                      {History::forwards}};

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_INT32, Int(256)), Internal(KI_TYPE_COLOUR)};
// Checks the number of slots only. Swapping two rows of kUniforms would still compile but break
// the match with Slot.
static_assert(ArgCount<Slot>() == std::size(kUniforms));
constexpr AdaptorSpec kAdaptors[] = {{&kv_co_light_adaptor<ki_adaptor_function_area_light_82r>, KI_VERSION_KERO82}};
constexpr KtNat32 kFeatures[] = {201};

// The five entries are named in this row, while the methods are installed on each light by
// area_load.
constexpr ShaderSpec kArea =
    LightRow("area", KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
             {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_AREA, 2}, kParams, kHistories, kUniforms, {},
             {.uniforms = LightEntry<area_uniforms>,
              .prerender = LightEntry<area_prerender>,
              .postrender = LightEntry<area_postrender>,
              .load = LightEntry<area_load>,
              .unload = LightEntry<area_unload>},
             {}, kAdaptors, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(area_light, kArea)
KtStatus kvs_area_light() noexcept { return RegisterShader(KV_SHADER(area_light)); }
