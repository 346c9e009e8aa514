/*
** The tone-mapping phase of a render: the tone list the render uses, from
** the session's tone mode (a one-shader "scale" or "polynomial
** approximation" list the phase makes) or, in the user mode, a copy of the
** "kitonelist" of the phase's controller; the list is made current for
** the render and kept between renders while its source stays the same.
** Just before the renderer the list's shaders may set themselves up from a
** quick image of the view (automatic tone set-up), which needs the
** post-processing module.
**
** The list in effect is the execution state's own: its nodes always, its
** shaders only when a session mode made them. Runs on the updating
** thread, inside kv_sn_execute.
*/
#include "ki/control.h"
#include "ki/entity_variables.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_setup.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/shading_tone.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kStandard = 0x1u, kActive = 0x8u, kAuto = 0x10u;  // update kinds
constexpr KtNat32 kAnythingChanged = 0xF0000u;
constexpr KtNat32 kVectorOutput = 216, kSimpleShaded = 217, kRealTime = 212;
constexpr KtNat32 kProgressWeighted = 0x1u;
constexpr KtNat32 kInterruptible = 0x20000u;  // the view's busy word during the set-up
constexpr KtNat32 kAutoSetupTone = 4;          // set-up flags: a tone set-up

// Shaders a session mode made are the list's; a controller's are the controller's.
void release(KtShaderRef list, KtInt32 mode) noexcept {
  if (!list) return;
  if (KiToneListGet() == list) KiToneListSet(nullptr);
  KiShaderReferenceDestroy(list, mode > 0 ? 1 : 0);
}

bool has(const KtSessionViewData *v, KtNat32 capability) noexcept {
  return v->update_method && kv_sn_render_method_has_capability(v->update_method, capability);
}

bool flag_on(KtNat32 control) noexcept {
  KtData cell{};
  return KiControlGet(control, &cell) == KI_STATUS_OK && cell.value.boolean;
}

// Whether the tone state, the update kind of the last set-up, calls for another.
bool state_calls(KtNat32 state, KtNat32 kind) noexcept {
  switch (state) {
    case kActive: return kind & (kStandard | kAuto);
    case kAuto: return kind & kStandard;
    case 1: return false;
    default: return true;
  }
}

// A controller changed since the phase last looked at it (the first look counts).
bool controller_changed(KtRenderPhase *p) noexcept {
  if (!p->controller) return false;
  KtEntityTimeRecord r{p->controller, p->controller_stamp};
  KtNat32 change = 0;
  const bool changed = kv_sn_entity_time_update(&r, &change) != 0;
  p->controller_stamp = r.stamp;
  return changed;
}

// The session's tone mode: 1 linear, 2 piecewise linear, 0 the user's.
KtNat32 session_tone_mode(const KtSessionViewData *) noexcept {
  // The session's radiosity data holds it; a session without one tone-maps as the user says.
  return kv_sn_radiosity_data_get_tone_mode(nullptr);
}

// Makes the list current: a new one replaces the one in effect once it is.
KtStatus install(KtRenderPhaseList *list, KtShaderRef tones, bool fresh, KtInt32 mode) noexcept {
  if (!fresh) return KiToneListSet(tones);
  const KtStatus s = KiToneListSet(tones);
  if (KI_FAILED(s)) {
    release(tones, mode);
    return s;
  }
  release(list->tone_list, list->tone_mode);
  list->tone_list = tones;
  list->tone_mode = mode;
  return s;
}

KtStatus stage0(KtRenderPhaseList *list, KtRenderPhase *p) noexcept {
  KtSessionViewData *v = list->view;
  const KtInt32 mode = KtInt32(session_tone_mode(v));
  KtShaderRef tones = nullptr;
  bool fresh = false;
  if (mode == 1 || mode == 2) {
    if (mode == list->tone_mode) {
      tones = list->tone_list;
    } else {
      KtShader tone = KiShaderCreate(KI_SHADER_CLASS_TONE, mode == 1 ? "scale" : "polynomial approximation");
      tones = tone ? KiShaderListCreate(1, &tone) : nullptr;
      if (!tones) {
        if (tone) KiShaderDestroy(tone);
        return KI_STATUS_NO_MEMORY;
      }
      fresh = true;
    }
  } else if (mode == 0) {
    if (!p->shader || kv_sn_execute_controller_disabled(p)) {
      p->flags |= KV_SN_PHASE_SKIP;
      return KI_STATUS_OK;
    }
    if (controller_changed(p) || list->tone_mode > 0) {
      KtData cell{};
      KtBoolean found = 0;
      KiShaderGetPredefinedArg(static_cast<KtShader>(p->shader), "kitonelist", &cell, &found);
      tones = cell.value.ptr ? KiShaderReferenceCopy(static_cast<KtShaderRef>(cell.value.ptr), 0) : nullptr;
      fresh = true;
    } else {
      tones = list->tone_list;
    }
  }
  if (tones) {
    if (fresh) list->tone_state = 0;
    const bool wanted = (v->view_int_flags & kAnythingChanged) || state_calls(list->tone_state, v->update_kind);
    if (!(v->update_kind & kActive) && wanted && !flag_on(KI_CONTROL_SESMAN_TONE_SETTING_2) && !has(v, kRealTime))
      p->flags |= KV_SN_PHASE_STAGE3;
  } else {
    list->tone_state = 1;
    p->flags |= KV_SN_PHASE_SKIP;
    fresh = fresh || list->tone_list;  // nothing in effect any more
  }
  return install(list, tones, fresh, mode);
}

// The shaders of the list whose automatic set-up is asked for (mode 0), or the whole list.
KtShaderRef setup_shaders(const KtRenderPhaseList *list) noexcept {
  if (list->tone_mode > 0) return list->tone_list;
  // A ring named by its last node: the first is the last's next.
  const KtShaderRef first = list->tone_list->next;
  KtShaderRef chosen = nullptr, n = first;
  do {
    KtData cell{};
    if (KiShaderGetArg(n->shader, "auto setup shader", &cell) == KI_STATUS_OK && cell.value.boolean) {
      KtShaderRef one = KiShaderReferenceCreate(n->shader);
      if (one) chosen = KiShaderReferenceAppend(chosen, one);
    }
    n = n->next;
  } while (n != first);
  return chosen;
}

// Automatic tone set-up from a quick image of the view, just before the renderer.
KtStatus stage3(KtRenderPhaseList *list, KtRenderPhase *p) noexcept {
  KtSessionViewData *v = list->view;
  if (!list->tone_list) return KI_STATUS_OK;
  if (KiModuleIsInitialised(KI_MODULE_POSTPROCESS, 0) != KI_STATUS_OK || has(v, kVectorOutput) ||
      has(v, kSimpleShaded) || !(v->update_kind & (kStandard | kAuto)))
    return KV_SN_NOTHING_TO_DO;
  KtShaderRef shaders = setup_shaders(list);
  if (!shaders) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  KtAutoSetupContext context = nullptr, previous = nullptr;
  if (!has(v, kRealTime)) {
    context = KiShaderAutoSetupCreate();
    if (!context) s = KI_STATUS_NO_MEMORY;
    if (!KI_FAILED(s)) {
      KtData style = kv_cell_pointer(KI_TYPE_SHADER, v->update_method ? v->update_method->shader : nullptr);
      s = KiShaderAutoSetupSetArg(context, KI_AUTO_SETUP_RENDER_STYLE, &style);
    }
    if (!KI_FAILED(s) && flag_on(KI_CONTROL_SESMAN_TONE_SETTING_1)) {
      KtData tone = kv_cell_word(KI_TYPE_BITFIELD, kAutoSetupTone);
      s = KiShaderAutoSetupSetArg(context, KI_AUTO_SETUP_FLAGS, &tone);
    }
    previous = KiShaderAutoSetupGet();
    if (!KI_FAILED(s)) s = KiShaderAutoSetupSet(context);
  }
  if (!KI_FAILED(s)) {
    KtData progress{};
    const bool weighted = KiControlGet(KI_CONTROL_SESMAN_PROGRESS_FLAGS, &progress) == KI_STATUS_OK &&
                          (progress.value.n32 & kProgressWeighted);
    kv_sn_progress_begin(v->session, p->progress_key, weighted ? 0x10000u : 1u, p->message);
    const KtNat32 busy = v->busy;
    v->busy = kInterruptible;
    s = KiToneListAutoSetup(shaders);
    v->busy = busy;
    kv_sn_progress_end(v->session, p->progress_key);
  }
  if (shaders != list->tone_list) KiShaderReferenceDestroy(shaders, 0);
  if (context) {
    KiShaderAutoSetupDestroy(context);
    KiShaderAutoSetupSet(previous);
  }
  if (KI_FAILED(s)) {
    p->flags &= ~KV_SN_PHASE_STAGE3;
    return s;
  }
  list->tone_state = v->update_kind;
  return s;
}

}  // namespace

KtStatus sn_execute_phase_tone_mapping(KtRenderPhaseList *list, KtRenderPhase *p, KtNat32 stage) noexcept {
  if (stage == 0 && kv_sn_execute_post_only(list->view)) {
    p->flags |= KV_SN_PHASE_SKIP;
    return KI_STATUS_OK;
  }
  switch (stage) {
    case 0: return stage0(list, p);
    case 3: return stage3(list, p);
    default: return KV_SN_NOTHING_TO_DO;
  }
}

void kv_sn_execute_release_tones(KtRenderPhaseList *list) noexcept {
  if (!list) return;
  release(list->tone_list, list->tone_mode);
  list->tone_list = nullptr;
  list->tone_mode = -1;
  list->tone_state = 1;
}
