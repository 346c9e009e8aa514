/*
** The post-process phase of a render: the list of the controller's
** effects, each preceded by the default shaders ("render depth", "render
** lights", "ffaa seed") its flags ask for and no earlier shader gave,
** then the engine's own post-process list; the screen buffer the renderer
** writes into (kept between renders, so that a post-only update runs the
** list again over the stored picture, with the "tone" shader first when
** the post-processing does the tone mapping); and the run of the list over
** a copy of that buffer after the renderer.
**
** The post-processing and screen-buffer modules are reached through their
** call-backs only; without the post-processing module the phase skips
** itself. The list owns its nodes, never the shaders. Runs on the
** updating thread, inside kv_sn_execute.
*/
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/module.h"
#include "ki/postprocess_ids.h"
#include "ki/screen_buffer_calls.h"
#include "ki/screen_buffer_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kVectorOutput = 216, kSimpleShaded = 217, kRealTime = 212;
constexpr KtNat32 kFullKinds = 0x11u;        // standard and automatic updates
constexpr KtNat32 kAllNeeded = 0x700u;       // default shaders no effect has had yet
constexpr KtNat32 kEffectFlags = 3;          // the flags word a post-process shader asks with
constexpr KtNat32 kFullPostprocess = 0x4u;   // render-style flag: post-process in full mode
constexpr KtNat32 kSubImageRender = 0x10u;   // view_int_flags
constexpr KtNat32 kWindowDevice = KI_SESSION_VIEW_INT_DEVICE_DRIVER;
constexpr KtNat32 kToneByPostprocess = 2;    // the post-only mode that tone-maps
constexpr KtFloat kFarDepth = 1e20f;

// The needed bit of each default shader and the capability that gives it.
constexpr struct {
  KtNat32 bit, capability;
} kDefaults[] = {{0x100u, 251}, {0x200u, 252}, {0x400u, 253}};

using ListSet = KvSnPostprocessListSet;
using ListGet = KvSnPostprocessListGet;

ListSet list_set() noexcept {
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  return m ? m->calls.postprocess_set : nullptr;
}

ListGet list_get() noexcept {
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  return m ? m->calls.postprocess_get : nullptr;
}

bool append(KtShaderRef &list, KtShader shader) noexcept {
  KtShaderRef node = KiShaderReferenceCreate(shader);
  if (!node) return false;
  list = KiShaderReferenceAppend(list, node);
  return true;
}

bool has_capability(KtShader shader, KtNat32 capability) noexcept {
  KtBoolean flag = 0;
  return KiShaderHasCapability(shader, capability, &flag) == KI_STATUS_OK && flag;
}

// The controller's effects (a ring named by its last node) with the
// default shaders they need, then the engine's current list.
KtStatus build_list(const KtRenderPhase *p, KtShaderRef *out) noexcept {
  KtShaderRef list = nullptr;
  auto fail = [&list](KtStatus s) {
    KiShaderReferenceDestroy(list, 0);
    return s;
  };
  if (p->shader && !kv_sn_execute_controller_disabled(p)) {
    KtData cell{};
    KtBoolean found = 0;
    KiShaderGetPredefinedArg(static_cast<KtShader>(p->shader), "kipostprocesslist", &cell, &found);
    const auto effects = static_cast<KtShaderRef>(cell.value.ptr);
    KtNat32 needed = kAllNeeded;
    for (KtShaderRef n = effects ? effects->next : nullptr; n; n = n == effects ? nullptr : n->next) {
      if (!n->shader) return fail(KI_STATUS_BAD_ARGUMENT);
      KtNat32 flags = 0;
      if (const KtStatus s = KiShaderGetFlags(n->shader, kEffectFlags, &flags); KI_FAILED(s)) return fail(s);
      if (flags & needed) {
        for (const auto &d : kDefaults)
          if (KtShader shader = flags & needed & d.bit ? kv_sn_exefw_default_post(d.bit) : nullptr)
            if (!append(list, shader)) return fail(KI_STATUS_NO_MEMORY);
        needed &= ~flags;
      } else {
        for (const auto &d : kDefaults)
          if (has_capability(n->shader, d.capability)) needed &= ~d.bit;
      }
      if (!append(list, n->shader)) return fail(KI_STATUS_NO_MEMORY);
    }
  }
  if (ListGet get = list_get())
    if (KtShaderRef engine = get()) {
      KtShaderRef copy = KiShaderReferenceCopy(engine, 0);
      if (!copy) return fail(KI_STATUS_NO_MEMORY);
      list = KiShaderReferenceAppend(list, copy);
    }
  *out = list;
  return KI_STATUS_OK;
}

bool skipped(const KtSessionViewData *v) noexcept {
  KtRenderMethod *m = v->update_method;
  return KiModuleIsInitialised(KI_MODULE_POSTPROCESS, 0) != KI_STATUS_OK || !(v->update_kind & kFullKinds) ||
         (m && (kv_sn_render_method_has_capability(m, kVectorOutput) ||
                kv_sn_render_method_has_capability(m, kSimpleShaded) ||
                kv_sn_render_method_has_capability(m, kRealTime)));
}

KtStatus set_flag(KtNat32 control, bool on) noexcept {
  KtData cell = kv_cell_boolean(on ? 1 : 0);
  return KiControlSet(control, &cell);
}

// A fresh picture: the sub-image region (or the whole image) cleared to
// black, opaque, far away and uncounted.
KtStatus clear_buffer(const KvScreenBufferCalls &sb, const KtSessionViewData *v, KtScreenBuffer b) noexcept {
  if (!sb.set_sub_image || !sb.clear) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 whole[4] = {0, v->effective_width ? v->effective_width - 1 : 0, 0,
                            v->effective_height ? v->effective_height - 1 : 0};
  KtStatus s = sb.set_sub_image(b, v->view_int_flags & kSubImageRender ? v->sub_image : whole);
  const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0), alpha = kv_cell_float(1.0f),
               depth = kv_cell_float(kFarDepth), counter = kv_cell_nat32(0);
  s |= sb.clear(b, KI_SCREEN_BUFFER_RGB, &colour);
  s |= sb.clear(b, KI_SCREEN_BUFFER_ALPHA, &alpha);
  s |= sb.clear(b, KI_SCREEN_BUFFER_DEPTH, &depth);
  s |= sb.clear(b, KI_SCREEN_BUFFER_COUNTER, &counter);
  return KI_FAILED(s) ? s : KI_STATUS_OK;
}

KtStatus stage0(KtRenderPhaseList *l, KtRenderPhase *p) noexcept {
  KtSessionViewData *v = l->view;
  KtShaderRef list = nullptr;
  if (const KtStatus s = build_list(p, &list); KI_FAILED(s)) return s;
  KiShaderReferenceDestroy(l->post_list, 0);
  l->post_list = list;
  const KtNat32 mode = kv_sn_execute_post_only_mode();
  if (!list && !mode) return KI_STATUS_OK;
  if (!l->post_buffer)
    if (const KtStatus s = sn_execute_create_screen_buffer(l, &l->post_buffer); KI_FAILED(s)) return s;
  const KvScreenBufferCalls sb = KvScreenBufferCalls::fetch();
  const KtStatus result = sb.set ? sb.set(l->post_buffer) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  if (kv_sn_execute_post_only(v)) {
    // The stored picture stays; with the tone mapping left to the post-processing it goes first.
    if (KtShader tone = mode == kToneByPostprocess && l->tone_list ? kv_sn_exefw_tone_post() : nullptr) {
      KtData tones = kv_cell_pointer(KI_TYPE_GENERIC_PTR, l->tone_list);
      KtShaderRef node = KiShaderSetArg(tone, "tone list", &tones) == KI_STATUS_OK ? KiShaderReferenceCreate(tone) : nullptr;
      if (node) l->post_list = KiShaderReferenceAppend(node, l->post_list);
    }
  } else if (const KtStatus s = clear_buffer(sb, v, l->post_buffer); KI_FAILED(s)) {
    return s;
  }
  p->flags |= l->post_list ? KV_SN_PHASE_STAGE1 | KV_SN_PHASE_STAGE3 : KV_SN_PHASE_SKIP;
  return result;
}

}  // namespace

KtNat32 kv_sn_execute_post_only_mode() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_SESMAN_RENDER_PHASES, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
}

KtStatus sn_execute_phase_postprocess(KtRenderPhaseList *l, KtRenderPhase *p, KtNat32 stage) noexcept {
  if (stage == 0 && skipped(l->view)) {
    p->flags |= KV_SN_PHASE_SKIP;
    return KI_STATUS_OK;
  }
  const KvScreenBufferCalls sb = KvScreenBufferCalls::fetch();
  switch (stage) {
    case 0: return stage0(l, p);
    case 1: return l->post_list ? sn_execute_post_process(l, l->post_buffer, l->post_list, 1) : KI_STATUS_OK;
    case 3:
      // The renderer writes into the buffer; a window still sees the rows as they come.
      if (!(l->view->view_int_flags & kWindowDevice)) set_flag(KI_CONTROL_SCRBUF_NO_DRIVER, true);
      return sb.set ? sb.set(l->post_buffer) : KtStatus(KI_STATUS_BAD_ARGUMENT);
    case 4:
      set_flag(KI_CONTROL_SCRBUF_NO_DRIVER, false);
      return sb.set ? sb.set(nullptr) : KtStatus(KI_STATUS_OK);
    default: return KV_SN_NOTHING_TO_DO;
  }
}

KtStatus sn_execute_post_process(KtRenderPhaseList *l, KtScreenBuffer buffer, KtShaderRef post_list,
                                 KtBoolean copy) noexcept {
  if (!l || !l->view) return KI_STATUS_BAD_ARGUMENT;
  const KvScreenBufferCalls sb = KvScreenBufferCalls::fetch();
  KtScreenBuffer target = buffer;
  if (copy) {
    if (!buffer) return KI_STATUS_BAD_ARGUMENT;
    target = sb.copy ? sb.copy(buffer) : nullptr;
    if (!target) return KI_STATUS_NO_MEMORY;
    if (sb.set) sb.set(target);
  }
  const ListSet set = list_set();
  const ListGet get = list_get();
  KtShaderRef saved = nullptr;
  if (post_list && set) {
    saved = get ? get() : nullptr;
    set(post_list);
  }
  KtData clear{}, intercept{};
  const bool clear_read = KiControlGet(KI_CONTROL_DRIVER_CLEAR, &clear) == KI_STATUS_OK;
  const bool intercept_read = KiControlGet(KI_CONTROL_SCRBUF_NO_DRIVER, &intercept) == KI_STATUS_OK;
  set_flag(KI_CONTROL_DRIVER_CLEAR, false);
  set_flag(KI_CONTROL_SCRBUF_NO_DRIVER, false);
  const bool full = kv_sn_render_method_style_has_flags(l->view->update_method, kFullPostprocess);
  const KtStatus status = KiExecute(full ? KI_EXECUTE_POSTPROCESS_FULL : KI_EXECUTE_POSTPROCESS);
  if (clear_read) KiControlSet(KI_CONTROL_DRIVER_CLEAR, &clear);
  if (intercept_read) KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &intercept);
  if (copy) {
    if (sb.destroy) sb.destroy(target);
    if (sb.set) sb.set(nullptr);
  } else if (sb.display) {
    sb.display(buffer);
  }
  if (post_list && set) set(saved);
  return status;
}

KtStatus sn_execute_create_screen_buffer(KtRenderPhaseList *l, KtScreenBuffer *out) noexcept {
  if (!l || !l->view || !out) return KI_STATUS_BAD_ARGUMENT;
  const KvScreenBufferCalls sb = KvScreenBufferCalls::fetch();
  KtScreenBuffer b = sb.complete() ? sb.create() : nullptr;
  if (!b) return KI_STATUS_NO_MEMORY;
  const KtData width = kv_cell_nat32(l->view->effective_width), height = kv_cell_nat32(l->view->effective_height);
  KtStatus s = sb.set_control(b, KI_CONTROL_SCREEN_BUFFER_WIDTH, &width);
  if (!KI_FAILED(s)) s = sb.set_control(b, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &height);
  if (!KI_FAILED(s)) s = sb.allocate_data(b, KI_SCREEN_BUFFER_ALL_PLANES);
  if (KI_FAILED(s)) {
    sb.destroy(b);
    return s;
  }
  *out = b;
  return KI_STATUS_OK;
}

void kv_sn_execute_release_post_buffer(KtRenderPhaseList *l) noexcept {
  if (!l || !l->post_buffer) return;
  const KvScreenBufferCalls sb = KvScreenBufferCalls::fetch();
  if (sb.get && sb.set && sb.get() == l->post_buffer) sb.set(nullptr);
  if (sb.destroy) sb.destroy(l->post_buffer);
  l->post_buffer = nullptr;
}

void kv_sn_execute_release_post(KtRenderPhaseList *l) noexcept {
  if (!l) return;
  kv_sn_execute_release_post_buffer(l);
  KiShaderReferenceDestroy(l->post_list, 0);
  l->post_list = nullptr;
}
