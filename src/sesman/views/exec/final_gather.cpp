/*
** The final-gather phase of a render: the irradiance cache of the plug-in
** light that the phase's controller names ("interface data") is reset
** when the scene changed, built before the main render when the
** controller or the view changed, and bracketed around the renderer (an
** image begun on the light, light-source context 3 pushed); the
** controller's "global lighting components" stand in for the shading
** control for the render. Purging a view's execution state empties the
** cache. The module is reached only through its bound call-backs; without
** them the phase skips itself.
**
** The cache's show-cache display goes through the post-processing module,
** which this engine does not have: a controller's show-cache shader is
** not installed, and the progress renders answer that nothing is shown.
**
** Runs on the updating thread, inside kv_sn_execute.
*/
#include "ki/control.h"
#include "ki/entity_variables.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_sources.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kVectorOutput = 216;
constexpr KtNat32 kActiveOrAuto = 0x18u;  // update kinds
constexpr KtNat32 kSceneChanged = 0x10000u, kViewChanged = 0x20000u;
constexpr KtNat32 kGatherContext = 3;  // the light-source context of a final-gather render
constexpr KtNat32 kToneMapping = 4;
constexpr KtNat32 kPurgeCache = 0x40000u, kPurgeAsk = 0x10000000u;

void *plug_in_light(void *shader) noexcept {
  KtData cell{};
  return shader && KiShaderGetArg(static_cast<KtShader>(shader), "interface data", &cell) == KI_STATUS_OK
             ? cell.value.ptr
             : nullptr;
}

// The controller's lighting components as the shading control for the render.
KtStatus push_components(KtRenderPhaseList *list, const KtRenderPhase *p) noexcept {
  if (!list || !p->shader) return KI_STATUS_INVALID;
  KtData saved{}, wanted{};
  if (!list->components_replaced && KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &saved) == KI_STATUS_OK)
    list->saved_components = saved.value.n32;
  if (KiShaderGetArg(static_cast<KtShader>(p->shader), "global lighting components", &wanted) != KI_STATUS_OK)
    return KI_STATUS_OK;
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, wanted.value.n32);
  list->components_replaced |= KiControlSet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &cell) == KI_STATUS_OK;
  return KI_STATUS_OK;
}

// The cache asks for a view of itself while it is built; that display is
// the post-processing module's, which is not there.
KtStatus progress_render(void *) noexcept { return KI_STATUS_BAD_ARGUMENT; }

// A controller changed since the phase last looked at it.
bool controller_changed(KtRenderPhase *p) noexcept {
  if (!p->controller) return false;
  KtEntityTimeRecord r{p->controller, p->controller_stamp};
  KtNat32 change = 0;
  const bool changed = kv_sn_entity_time_update(&r, &change) != 0;
  p->controller_stamp = r.stamp;
  return changed;
}

KtStatus stage0(KtRenderPhaseList *list, KtRenderPhase *p, const KvSnFinalGatherCalls &fg) noexcept {
  KtSessionViewData *v = list->view;
  void *light = plug_in_light(p->shader);
  if (light && (v->view_int_flags & kSceneChanged)) {
    fg.reset_cache(light);
    p->controller_stamp = 0;
  }
  if (kv_sn_execute_controller_disabled(p)) {
    p->flags |= KV_SN_PHASE_SKIP;
    return KI_STATUS_OK;
  }
  if (!(v->update_kind & kActiveOrAuto)) {
    list->gather_light = light;
    if (!light) return KI_STATUS_BAD_ARGUMENT;
    if (controller_changed(p)) {
      KiShaderReset(static_cast<KtShader>(p->shader));
      p->flags |= KV_SN_PHASE_STAGE1;
    }
    if (v->view_int_flags & kViewChanged) p->flags |= KV_SN_PHASE_STAGE1;
    push_components(list, p);
  }
  if (list->gather_light) p->flags |= KV_SN_PHASE_STAGE2;
  return KI_STATUS_OK;
}

// Builds the cache; the first cache of a view asks the tone mapping to set itself up again.
KtStatus stage1(KtRenderPhaseList *list, KtRenderPhase *p, const KvSnFinalGatherCalls &fg) noexcept {
  void *light = list->gather_light;
  if (!light) return KI_STATUS_OK;
  KtBoolean had = 0;
  fg.has_cache(light, &had);
  const KtStatus s = fg.initialise_cache(light, p->shader, progress_render, list);
  if (s == KI_STATUS_OK && !had) kv_sn_execute_enable(list, kToneMapping, 3, 1);
  return s;
}

}  // namespace

KtStatus sn_execute_phase_final_gather(KtRenderPhaseList *list, KtRenderPhase *p, KtNat32 stage) noexcept {
  const KvSnFinalGatherCalls *fg = kv_sn_exefw_final_gather();
  KtSessionViewData *v = list->view;
  // Without a controller there is no light whose cache could be reset either.
  if (stage == 0 && (!fg || !p->shader || kv_sn_execute_post_only(v) ||
                     (v->update_method && kv_sn_render_method_has_capability(v->update_method, kVectorOutput)))) {
    p->flags |= KV_SN_PHASE_SKIP;
    return KI_STATUS_OK;
  }
  if (!fg) return KI_STATUS_OK;
  void *light = list->gather_light;
  auto *shader = static_cast<KtShader>(p->shader);
  switch (stage) {
    case 0: return stage0(list, p, *fg);
    case 1: return stage1(list, p, *fg);
    case 2: p->flags |= KV_SN_PHASE_STAGE3; return KI_STATUS_OK;
    case 3: {
      KtStatus s = KI_STATUS_OK;
      if (shader) {
        s = KiShaderPrerender(shader);
        push_components(list, p);
      }
      if (light && !KI_FAILED(s)) {
        s = fg->image_begin(light);
        if (!KI_FAILED(s)) s = KvLightSourceContextPush(kGatherContext);
      }
      return s;
    }
    case 4: {
      KtStatus s = KI_STATUS_OK;
      if (light) {
        KvLightSourceContextPop();
        s = fg->image_end(light);
      }
      if (shader) s |= KiShaderPostrender(shader);
      return s;
    }
    case 6:
      if (!(v->update_kind & kActiveOrAuto)) {
        if (list->components_replaced) {
          KtData cell = kv_cell_word(KI_TYPE_BITFIELD, list->saved_components);
          KiControlSet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &cell);
          list->components_replaced = false;
        }
        list->gather_light = nullptr;
      }
      return KI_STATUS_OK;
    default: return KV_SN_NOTHING_TO_DO;
  }
}

KtStatus kv_sn_execute_purge(KtRenderPhaseList *list, KtNat32 flags) noexcept {
  if (!(flags & kPurgeCache)) return KI_STATUS_OK;
  if (!list || list->count < 4) return KI_STATUS_BAD_ARGUMENT;
  KtRenderPhase *p = &list->phases[3];
  void *light = list->gather_light;
  if (!light && list->view) {
    KtEntity controller = kv_sn_session_view_find_controller(list->view, p->capability, 0x4000000u, 1);
    KtData cell{};
    if (controller && kv_sn_entity_get_variable(controller, KI_ENTITY_VAR_WORKING_SHADER, &cell) == KI_STATUS_OK)
      light = plug_in_light(cell.value.ptr);
  }
  const KvSnFinalGatherCalls *fg = kv_sn_exefw_final_gather();
  if (!fg || !light) return flags & kPurgeAsk ? 2u : KV_SN_NOTHING_TO_DO;
  if (flags & kPurgeAsk) {
    KtBoolean has = 0;
    fg->has_cache(light, &has);
    return has ? KI_STATUS_OK : 2u;
  }
  const KtStatus s = fg->reset_cache(light);
  p->controller_stamp = 0;
  return s;
}
