/*
** "portal" light: the light of a sun or distant light shader (its "light
** shader") let into a room only through an opening, the "primitive". The
** instance keeps one portal record (uniform slot 0); prerender makes the
** render's copy (in the light record's render data, owning a copy of the
** emitter), postrender destroys it, and the light methods hand the
** lighting core's requests to that copy. The portal casts no shadow of its
** own: visibility through the opening is the record's test.
**
** The two arguments are references the portal only borrows: load and
** unload clear them. The "primitive" is a pointer from outside: only a
** live primitive is taken as the portal; anything else is no portal.
**
** Registration: main thread, start-up. Load, unload and uniforms on the
** thread that changes, loads or resets the instance; prerender and
** postrender once per light record prepared for a render, the methods on
** that record's render thread.
*/
#include "ki/cobalt_ids.h"
#include "ki/cobalt_portal.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/light_kit.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kDirectional[] = {200};  // sun and distant lights

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "primitive", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO75, 58),
    Local(KI_PARAM_TYPE_LOCAL, "light shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO75, 59)
        .with_enum({kDirectional, {}}),
};
constexpr ParamIndices kArg{kParams};

enum class Slot { record, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR))};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

KtLightPortal *record_of(const KtShaderData &d) noexcept { return UniformPointer<KtLightPortal>(d, Slot::record); }
KtLightPortal *render_copy(const KtGenericLight *light) noexcept {
  return light ? static_cast<KtLightPortal *>(light->render_data) : nullptr;
}

void warn_setup(const char *text) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_CO_DIAG_LIGHT_SETUP, KI_MODULE_COBALT);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
}

// The "primitive" argument when it names a live primitive, else null.
KtPrim live_primitive(const KtShaderData &d) noexcept {
  void *p = d.args[kArg("primitive")].value.ptr;
  return p && KvPrimitiveIsLive(p) ? static_cast<KtPrim>(p) : nullptr;
}

void clear_references(KtShaderData &d) noexcept {
  d.args[kArg("primitive")] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  d.args[kArg("light shader")] = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
}

KtStatus portal_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtLightPortal *r = record_of(d);
  if (!r) UniformCell(d, Slot::record).value.ptr = r = KiLightPortalCreate();
  if (r) {
    const KtData portal = kv_cell_pointer(KI_TYPE_GENERIC_PTR, live_primitive(d));
    KiLightPortalSetArg(&light, r, 1, &portal);  // its status is not looked at
    if (KiLightPortalSetArg(&light, r, 2, &d.args[kArg("light shader")]) == KI_STATUS_OK &&
        KiLightPortalPopulate(&light, r) == KI_STATUS_OK && record_of(d) == r)
      return KI_STATUS_OK;
  }
  KiLightPortalDestroy(r);
  UniformCell(d, Slot::record).value.ptr = nullptr;
  light.render_data = nullptr;
  warn_setup("Error in portal");
  return KI_STATUS_OK;
}

KtStatus portal_prerender(KtGenericLight &light) noexcept {
  if (light.shader_data) light.render_data = KiLightPortalCopy(record_of(*light.shader_data));
  return KI_STATUS_OK;
}

KtStatus portal_postrender(KtGenericLight &light) noexcept {
  KiLightPortalDestroy(render_copy(&light));
  light.render_data = nullptr;
  return KI_STATUS_OK;
}

KtStatus portal_unload(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KiLightPortalDestroy(record_of(d));
  UniformCell(d, Slot::record).value.ptr = nullptr;
  clear_references(d);
  return KI_STATUS_OK;
}

// ---- the methods (the lighting core's method types exactly) ----

KtStatus portal_create_context(KtGenericLight *light, KtLightContext **cell) {
  if (!cell) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtLightPortal *copy = render_copy(light);
  if (!copy || !*cell) {
    *cell = nullptr;
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  auto *g = light->globals ? static_cast<KtShaderGlobals *>(light->globals) : KiShaderGetGlobals();
  KtInt32 inside = 0;
  KtInt32 *inside_shadow = g ? reinterpret_cast<KtInt32 *>(&g->inside_shadow) : &inside;
  const KtStatus status = KiLightPortalCreateContext(*cell, cell, copy, g ? g->sample_type : 0, inside_shadow);
  if (status) *cell = nullptr;
  return status;
}

KtStatus portal_hard_shadow(KtGenericLight *, KtLightContext *, KtLightSample *, KtInt32 *visible) {
  if (visible) *visible = 1;
  return KI_STATUS_OK;
}

KtStatus portal_get_primitive(KtGenericLight *light, KtPrim *cell) {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  *cell = light && light->shader_data ? live_primitive(*light->shader_data) : nullptr;
  if (*cell) return KI_STATUS_OK;
  warn_setup("portal needs some emitter geometry");
  return KI_STATUS_SYSTEM_NOT_INITIALISED;
}

KtStatus portal_get_components(KtGenericLight *light, KtNat32 *cell) {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  auto *emitter = light && light->shader_data ? ArgPointer<_KtShader>(*light->shader_data, kArg("light shader")) : nullptr;
  if (emitter) return KiLightGetComponents(emitter, cell);
  *cell = 0;
  return KI_STATUS_OK;
}

static_assert(std::is_same_v<decltype(&portal_create_context), KtLightCreateContextFunc> &&
              std::is_same_v<decltype(&portal_hard_shadow), KtLightSampleShadowFunc> &&
              std::is_same_v<decltype(&portal_get_primitive), KtLightPrimitiveFunc> &&
              std::is_same_v<decltype(&portal_get_components), KtLightComponentsFunc>);

KtStatus portal_load(KtGenericLight &light) noexcept {
  struct Method {
    KtNat32 id;
    KtFunc function;
  };
  const Method methods[] = {
      {KI_LIGHT_METHOD_CREATE_CONTEXT, LightMethod(&portal_create_context)},
      {KI_LIGHT_METHOD_HARD_SHADOW, LightMethod(&portal_hard_shadow)},
      {KI_LIGHT_METHOD_GET_PRIMITIVE, LightMethod(&portal_get_primitive)},
      {KI_LIGHT_METHOD_GET_COMPONENTS, LightMethod(&portal_get_components)},
  };
  KtStatus status = KI_STATUS_OK;
  for (const Method &m : methods) status |= KiLightSetMethod(&light, m.id, m.function);
  if (light.shader_data) clear_references(*light.shader_data);
  return status;
}

constexpr ShaderSpec kPortalLight =
    LightRow("portal", KI_VERSION_KERO75, {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
             {KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_DISTANT, 1}, kParams, {}, kUniforms, {},
             {.uniforms = LightEntry<portal_uniforms>,
              .prerender = LightEntry<portal_prerender>,
              .postrender = LightEntry<portal_postrender>,
              .load = LightEntry<portal_load>,
              .unload = LightEntry<portal_unload>});

}  // namespace

KV_SHADER_ENTRIES(portal_light, kPortalLight)
KtStatus kvs_portal_light() noexcept { return RegisterShader(KV_SHADER(portal_light)); }
