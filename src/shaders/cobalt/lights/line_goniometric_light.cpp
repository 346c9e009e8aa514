/*
** "line goniometric" light: the segments of the poly-lines of its
** "primitive" emit with the distribution, colour, power and shadow
** settings of a goniometric light ("goniometric shader"); without one it
** lights with unit emission and the shading module's default shadows.
** Its prerender builds the line-goniometric render data (one adaptive
** sample tree per segment) and its methods hand the lighting core's
** requests to that data's sampling.
**
** The light's own poly-lines cast no shadows: every uniforms call turns
** their shadow casting off (a change of the scene, made again harmlessly
** each time). The "primitive" argument is a pointer: only a live
** primitive made of poly-lines is used.
**
** Load, unload, uniforms, prerender and postrender run outside the
** parallel part of a render (prerender and postrender once per render
** thread's alias, each owning its render data); the binding at prerender
** runs under the instance lock; the methods on the render thread owning
** the alias.
*/
#include "ki/cobalt_calls.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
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
// Constraints on "goniometric shader": kLight goes with its KERO60 definition, kGonioCaps with the
// KERO75 one; the KERO56 definition carries none.
constexpr KtNat32 kLight[] = {KI_SHADER_CAPABILITY_LIGHT}, kGonioCaps[] = {KI_SHADER_CAPABILITY_LIGHT, 202};
// Diagnostics of module 76.
constexpr KtInt32 kNoGonio = 1132, kFailed = 1133, kNotLines = 1134;

// The hard range is the same for each argument built here; lo and hi only shape the hint. "error
// bound" uses it as well as the two lod arguments.
constexpr ParamSpec Lod(const char *name, double v, KtNat32 uid, double lo, double hi) {
  return Local(KI_PARAM_TYPE_LOCAL, name, Float(v), KI_VERSION_KERO56, uid)
      .with_range(Limits(0, 1e20, true, false))
      .with_hint(Limits(lo, hi));
}

// Three rows share the name "goniometric shader", one per version that changed its constraint.
// Indices follow row order, so moving a row shifts the data index of those after it.
constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "goniometric shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO75, 58)
        .with_enum({kGonioCaps, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "primitive", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 59),
    Lod("min lod", 0, 60, 0.2, 0.6),
    Lod("max lod", 1, 61, 0.5, 1),
    Local(KI_PARAM_TYPE_LOCAL, "noise factor", Float(0), KI_VERSION_KERO56, 62).with_range(Limits(0, 1)),
    Lod("error bound", 1, 63, 0.01, 2),
    Local(KI_PARAM_TYPE_LOCAL, "goniometric shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO56, 65),
    Local(KI_PARAM_TYPE_LOCAL, "goniometric shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO60, 64)
        .with_enum({kLight, {}}),
};
constexpr ParamIndices kArg{kParams};
// Newest definition first. The second argument of kArg picks among rows of the same name, counted
// from 0 in table order: 0 is the KERO75 row, 2 the KERO60 row and 1 the KERO56 row, which gives
// data indices 0, 7, 6.
constexpr KtNat32 kGonioHistory[] = {kArg("goniometric shader"), kArg("goniometric shader", 2),
                                     kArg("goniometric shader", 1)};
constexpr HistorySpec kHistories[] = {{kGonioHistory}};
enum class Slot { lock, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_GENERIC_PTR)};
// A new Slot needs its row in kUniforms at the same position, before count.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// Null when there is no shader data or no shader is set; callers take both as "no goniometric
// shader" and fall back to their defaults.
KtShader gonio_of(const KtGenericLight &l) {
  return l.shader_data ? static_cast<KtShader>(l.shader_data->args[kArg("goniometric shader")].value.ptr) : nullptr;
}
// The argument when it is a live primitive, else null: any pointer may arrive there.
KtPrim primitive_of(const KtGenericLight &l) {
  void *p = l.shader_data ? l.shader_data->args[kArg("primitive")].value.ptr : nullptr;
  return KvPrimitiveIsLive(p) ? static_cast<KtPrim>(p) : nullptr;
}
// Null outside prerender and postrender, and also after a prerender that failed, since that one
// resets the field.
KtLightLineGonioRenderData *data_of(const KtGenericLight *l) {
  return l ? static_cast<KtLightLineGonioRenderData *>(l->render_data) : nullptr;
}

void report(KtInt32 number, KtStatus severity, const void *argument) {
  KiDiagnosticBegin(severity, number, KI_MODULE_COBALT);
  KiDiagnosticGenericPtr(argument);
  KiDiagnosticEnd();
}

// Brings the light's shadow, fall-off and flag fields in line with the goniometric shader, or with
// the shading module's defaults when there is none, and checks the primitive. uniforms calls it
// with reports, prerender without. A missing goniometric shader is only a warning; a rejected
// primitive is the returned error.
KtStatus bind(KtGenericLight &light, bool with_report) {
  const KtShader gonio = gonio_of(light);
  const KtGenericLight *G = gonio ? KiLightAliasGetLight(gonio) : nullptr;
  if (G) {
    light.shadow_type = G->shadow_type, light.shadows_on = G->shadows_on, light.shadow_flags = G->shadow_flags;
    light.transparent_shadow = G->transparent_shadow, light.fall_off_type = G->fall_off_type;
    // Only bit 0x1 is taken over, the light's other flags stay: 0x6 here and 0x9 in the
    // goniometric light give 0x7.
    light.flags = (light.flags & ~KtNat32(0x1)) | (G->flags & 0x1u);
  }
  const KtStatus err = KiLineGonioValidatePrimitive(primitive_of(light));
  // Reported before the early return, so one call can warn of both a missing shader and an
  // unusable primitive.
  if (with_report) {
    if (!G) report(kNoGonio, KI_SEVERITY_WARNING, light.shader);
    if (err) report(kNotLines, KI_SEVERITY_WARNING, primitive_of(light));
  }
  if (err) return err;
  if (G) return KI_STATUS_OK;
  KtData shadows{}, transparency{};
  // Both settings are read before any field is written, so a failed read leaves the light's fields
  // as they were.
  if (KtStatus s = KiControlGet(KI_CONTROL_SHADING_SHADOWS, &shadows)) return s;
  if (KtStatus s = KiControlGet(KI_CONTROL_SHADING_TRANSPARENT_SHADOW, &transparency)) return s;
  light.shadows_on = KtInt32(shadows.value.n32), light.transparent_shadow = transparency.value.n32;
  light.shadow_type = 2, light.shadow_flags = 0, light.fall_off_type = 1;
  light.flags &= ~KtNat32(0x1);
  return KI_STATUS_OK;
}

// ---- methods ----

KtStatus create_context(KtGenericLight *light, KtLightContext **cell) noexcept {
  if (!cell || !*cell) return KI_STATUS_BAD_ARGUMENT;
  KtLightLineGonioRenderData *d = data_of(light);
  // prerender returns OK even when it builds nothing, so this is where a light without render data
  // is refused; the cell is cleared so that the caller holds no context.
  if (!d) {
    *cell = nullptr;
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  (*cell)->refinement = KI_LIGHT_CONTEXT_REFINE;
  return KiLightLineGonioSamplesInitialise(*cell, cell, d);
}

KtStatus refine_solution(KtLightContext *context, KtFloat a, KtFloat b, KtFloat c, KtInt32 zero, KtInt32 *more,
                         void *f) noexcept {
  // Set before the core is called, so the caller reads 0 whatever status comes back.
  if (more) *more = 0;
  KtFloat out = 0;
  return KiLightLineGonioRefineSolution(context, &a, &b, &c, zero, &out, f);
}

KtStatus evaluate_power(KtGenericLight *light, KtFloat colour[3], KtNat32 *flag) noexcept {
  if (flag) *flag = 0;
  if (KtShader g = light ? gonio_of(*light) : nullptr) return KiLightEvaluatePower(g, colour, flag);
  // Unit emission in every direction, summed over the sphere's 4 pi steradians, for each channel.
  colour[0] = colour[1] = colour[2] = 12.566371f;  // 4 pi
  return KI_STATUS_OK;
}

KtStatus create_shadow_map(KtGenericLight *light) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  void *map = nullptr;
  const KtStatus s = KiLightLineGonioShadowMapCreate(light, gonio_of(*light), primitive_of(*light), &map);
  // A map handed back together with an error is destroyed here. Success without a map also ends
  // here, and in both cases the light keeps the map it had.
  if (s || !map) {
    if (map) KiLightShadowMapDestroy(static_cast<KtShadowMap *>(map));
    return s;
  }
  // The old map goes only once its replacement exists; the light owns the new one from here on.
  if (light->shadow_map) KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
  light->shadow_map = map;
  return KI_STATUS_OK;
}

KtStatus destroy_shadow_map(KtGenericLight *light) noexcept { return light ? kv_co_drop_shadow_map(light) : 0; }

KtStatus get_primitive(KtGenericLight *light, KtPrim *out) noexcept {
  // A null result with status OK is possible: it means the argument names no live primitive.
  if (!light || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = primitive_of(*light);
  return KI_STATUS_OK;
}

KtStatus get_components(KtGenericLight *light, KtNat32 *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  // The components are those of the goniometric shader; without one the light reports none.
  if (KtShader g = light ? gonio_of(*light) : nullptr) return KiLightGetComponents(g, out);
  *out = 0;
  return KI_STATUS_OK;
}

// ---- entries ----

template <class F>
KtFunc method(F f) {
  return reinterpret_cast<KtFunc>(f);
}

KtStatus load(KtGenericLight &light) noexcept {
  const struct {
    KtNat32 id;
    KtFunc function;
  } methods[] = {
      {KI_LIGHT_METHOD_CREATE_CONTEXT, method<KtLightCreateContextFunc>(&create_context)},
      {KI_LIGHT_METHOD_REFINE, method<KtLightRefineFunc>(&refine_solution)},
      {KI_LIGHT_METHOD_EVALUATE_POWER, method<KtLightPowerFunc>(&evaluate_power)},
      {KI_LIGHT_METHOD_CREATE_SHADOW_MAP, method<KtLightShadowFunc>(&create_shadow_map)},
      {KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, method<KtLightShadowFunc>(&destroy_shadow_map)},
      {KI_LIGHT_METHOD_GET_PRIMITIVE, method<KtLightPrimitiveFunc>(&get_primitive)},
      {KI_LIGHT_METHOD_GET_COMPONENTS, method<KtLightComponentsFunc>(&get_components)},
  };
  // Statuses are or-ed together, so the result is zero only if every method was accepted, and one
  // refusal doesn't stop the rest from being set.
  KtStatus status = KI_STATUS_OK;
  for (const auto &m : methods) status |= KiLightSetMethod(&light, m.id, m.function);
  if (!light.shader_data) return status;
  light.shader_data->args[kArg("goniometric shader")] = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
  // One lock per instance, held by prerender around bind and destroyed by unload.
  UniformCell(*light.shader_data, Slot::lock) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiThreadLockCreate());
  return status;
}

KtStatus unload(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtData &lock = UniformCell(*light.shader_data, Slot::lock);
  if (lock.value.ptr) KiThreadLockDestroy(static_cast<KtLock>(lock.value.ptr));
  // Cleared so that a second unload finds nothing to destroy.
  lock = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  return KI_STATUS_OK;
}

KtStatus uniforms(KtGenericLight &light) noexcept {
  if (KtPrim p = primitive_of(light)) KiPrimitiveSetShadowCast(p, 0);
  // A rejected primitive therefore gives two warnings, kNotLines from bind and then kFailed; a
  // missing goniometric shader alone gives just kNoGonio.
  if (bind(light, true)) report(kFailed, KI_SEVERITY_WARNING, light.shader);
  return KI_STATUS_OK;
}

KtStatus prerender(KtGenericLight &light) noexcept {
  // Cleared first, so each early return below leaves null for create_context and postrender to
  // find.
  light.render_data = nullptr;
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtStatus status = KI_STATUS_OK;
  {
    // The lock covers only bind, which rewrites the light's fields; the block ends before the
    // costlier building of the render data.
    KvCoLockGuard guard(static_cast<KtLock>(UniformCell(d, Slot::lock).value.ptr), status);
    status |= bind(light, false);
  }
  // Silent, because uniforms runs the same bind with its reports on.
  if (status) return KI_STATUS_OK;
  KtLightLineGonioRenderData *data = KiLightLineGonioRenderDataCreate();
  if (!data) {
    report(kFailed, KI_STATUS_NO_MEMORY, light.shader);
    return KI_STATUS_OK;
  }
  light.render_data = data;
  // Collects the status of all the settings, so the single test after them decides whether the
  // data is prerendered.
  auto set = [&](KtNat32 n, KtData v) { status |= KiLightLineGonioRenderDataSetArg(data, n, &v); };
  set(KI_LINE_GONIO_ARG_GONIO_SHADER, kv_cell_pointer(KI_TYPE_GENERIC_PTR, gonio_of(light)));
  set(KI_LINE_GONIO_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, primitive_of(light)));
  set(KI_LINE_GONIO_ARG_MIN_LOD, kv_cell_float(ArgFloat(d, kArg("min lod"))));
  set(KI_LINE_GONIO_ARG_MAX_LOD, kv_cell_float(ArgFloat(d, kArg("max lod"))));
  set(KI_LINE_GONIO_ARG_NOISE_FACTOR, kv_cell_float(ArgFloat(d, kArg("noise factor"))));
  set(KI_LINE_GONIO_ARG_ERROR_BOUND, kv_cell_float(ArgFloat(d, kArg("error bound"))));
  if (!status) status = KiLightLineGonioRenderDataPrerender(data);
  // The data is already attached to the light, so it must be detached as well as destroyed, or
  // postrender would destroy it again.
  if (status) {
    report(kFailed, status, light.shader);
    KiLightLineGonioRenderDataDestroy(data);
    light.render_data = nullptr;
  }
  return KI_STATUS_OK;
}

KtStatus postrender(KtGenericLight &light) noexcept {
  // Frees what prerender built; nothing happens when that left null.
  if (auto *d = data_of(&light)) KiLightLineGonioRenderDataDestroy(d);
  light.render_data = nullptr;
  return KI_STATUS_OK;
}

// Only the five life-cycle entries are listed here; the core's lighting requests arrive through
// the methods that load sets.
const ShaderSpec kLineGonio =
    LightRow("line goniometric", KI_VERSION_KERO56, {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
             {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_ENVIRONMENT, 2}, kParams, kHistories, kUniforms, {},
             {.uniforms = LightEntry<uniforms>,
              .prerender = LightEntry<prerender>,
              .postrender = LightEntry<postrender>,
              .load = LightEntry<load>,
              .unload = LightEntry<unload>});

}  // namespace

KV_SHADER_ENTRIES(line_goniometric_light, kLineGonio)
KtStatus kvs_line_goniometric_light() noexcept { return RegisterShader(KV_SHADER(line_goniometric_light)); }
