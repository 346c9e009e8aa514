/*
** The real-time variant of the main render: the OpenGL renderer (modules
** 111 and 116, reached through the call-backs the module update binds)
** draws the view in passes, the main pass through the method's render style
** and then the highlighted selection, each later pass only after the one
** before succeeded and only the last told it is the last. Controls the
** passes switch are put back afterwards. Without the renderer the render
** fails with "Execute -> OpenGL". A device that is not a window is not
** opened for an empty first frame: that frame would reach its file or image.
**
** Left to the OpenGL and scene-graph modules, which are not built: the
** light-geometry and extra-list passes (they take lists out of the view's
** primitive-list set), traversable rendering, stored frames of devices
** that cannot take images, and the device margins cleared through OpenGL.
**
** Runs on the updating thread.
*/
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/opengl_ids.h"
#include "ki/traversable_ids.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shading.h"
#include "ki/view.h"
#include "sesman/descriptor/descriptor_private.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

constexpr const char *kFailed = "Session view update failed: \"%s\"\n";
constexpr KtNat32 kRenderStarted = 0x1000u;     // view_int_flags: 506 sent, 507 owed
constexpr KtNat32 kRadiosityEnabled = 0x10u;    // radio_flags
constexpr KtNat32 kDirectShader = 1395;         // a shader-table entry executed without the pass's adjustments
constexpr KtNat32 kGammaCapability = 0x4000u;   // driver capability: a gamma control
constexpr KtNat32 kRenderStyleFlag = 0x1u;      // style flag: a scene-graph render style
constexpr KtNat32 kMainPass = 1, kOverlayPass = 2, kFlatOverlayPass = 4;
constexpr KtNat32 kOffsetOverlay = 2, kOffsetAlternative = 3;
constexpr KtNat32 kStartNote = 506, kEndNote = 507;

const KvSnOpenGLCalls *opengl() noexcept {
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  return m && m->calls.opengl.initialise ? &m->calls.opengl : nullptr;
}

KtStatus call(KvSnCall f) noexcept { return f ? f() : KtStatus(KI_STATUS_OK); }

bool control_on(KtNat32 control) noexcept {
  KtData cell{};
  return KiControlGet(control, &cell) == KI_STATUS_OK && cell.value.n32;
}

// The list through the renderer: in scene passes when the shadow-map call-back was kept.
KtStatus render_list(const KvSnOpenGLCalls &c, KtPrimRef list) noexcept {
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!c.list_render) return KI_STATUS_BAD_ARGUMENT;
  if (!(m && (m->flags & KV_SN_SVIEW_SHADOW_PASSES) && c.pass_count)) return c.list_render(list);
  KtStatus s = KI_STATUS_OK;
  const KtNat32 passes = c.pass_count();
  for (KtNat32 p = 0; p < passes && !KI_FAILED(s); ++p) {
    if (c.pass_begin) s |= c.pass_begin(p);
    s |= c.list_render(list);
    if (c.pass_end) s |= c.pass_end(p);
  }
  return s;
}

// The list drawn directly, with the current view, lights and tones and no background.
KtStatus render_direct(const KvSnOpenGLCalls &c, KtPrimRef list, KtNat32 kind, KtNat32 offset) noexcept {
  KvSnControlHold pass(KI_CONTROL_OPENGL_DRAW_MODE, kv_cell_nat32(kind));
  KvSnControlHold direct(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, kv_cell_nat32(1));
  KtStatus s = call(c.image_begin);
  if (KI_FAILED(s)) return s;
  if (c.view_set) s |= c.view_set(KiViewGet());
  if (c.background_set) s |= c.background_set(nullptr);
  if (c.light_list_set) s |= c.light_list_set(KiLightListGet());
  if (c.tone_list_set) s |= c.tone_list_set(KiToneListGet());
  if (offset && c.offset_enable) {
    s |= offset == kOffsetAlternative ? c.offset_enable(kOffsetAlternative, 1) : c.offset_enable(offset, 0);
    s |= render_list(c, list);
    s |= call(c.offset_disable);
  } else {
    s |= render_list(c, list);
  }
  return s | call(c.image_end);
}

// Sets a boolean argument false for the call when it is true, and back after.
struct FalseFor {
  KtShader shader;
  const char *argument;
  bool was_true = false;
  FalseFor(KtShader s, const char *name) noexcept : shader(s), argument(name) {
    KtData cell{};
    was_true = KiShaderGetArg(shader, argument, &cell) == KI_STATUS_OK && cell.value.boolean;
    if (was_true) {
      KtData off = kv_cell_boolean(0);
      KiShaderSetArg(shader, argument, &off);
    }
  }
  ~FalseFor() {
    if (!was_true) return;
    KtData on = kv_cell_boolean(1);
    KiShaderSetArg(shader, argument, &on);
  }
};

}  // namespace

KtBoolean sn_sview_rtplus_enabled(KtSessionViewData *v, KtBoolean first) noexcept {
  if (!v || !v->update_method || (v->view_flags & KI_SESSION_VIEW_DISABLE_RTPLUS)) return 0;
  if (!kv_sn_render_method_style_has_flags(v->update_method, kRenderStyleFlag)) return 0;
  if (first && (v->view_flags & KI_SESSION_VIEW_RTPLUS_CONVERT_FIRST) && !v->traversable_pending) return 0;
  return 1;
}

KtStatus sn_sview_rtplus_enable(KtSessionViewModuleData *, KtBoolean on) noexcept {
  if (KiModuleIsInitialised(KI_MODULE_SCENE_GRAPH, 0) != KI_STATUS_OK)
    return on ? KtStatus(KI_STATUS_BAD_ARGUMENT) : KtStatus(KI_STATUS_OK);
  KtData cell{};
  if (KiControlGet(KI_CONTROL_SCENE_GRAPH_RENDER, &cell) == KI_STATUS_OK && (cell.value.boolean != 0) == (on != 0))
    return KI_STATUS_OK;
  cell = kv_cell_boolean(on ? 1 : 0);
  return KiControlSet(KI_CONTROL_SCENE_GRAPH_RENDER, &cell);
}

KtStatus sn_sview_opengl_set_current(KtSessionViewData *v) noexcept {
  const KvSnOpenGLCalls *c = opengl();
  if (!v || !c || !c->device_set_current) return KI_STATUS_BAD_ARGUMENT;
  auto *device = reinterpret_cast<KtOGLDrvGLDevice *>(v->gl_device);
  const KtStatus s = c->device_set_current(device);
  if (!KI_FAILED(s)) {
    v->view_int_flags |= KI_SESSION_VIEW_INT_GL_DEVICE;
  } else if (v->view_int_flags & KI_SESSION_VIEW_INT_GL_DEVICE) {
    if (c->device_terminate) c->device_terminate(device);
    v->view_int_flags &= ~KI_SESSION_VIEW_INT_GL_DEVICE;
  }
  return s;
}

KtStatus sn_sview_opengl_render_style_execute(KtSessionViewData *v, KtShader shader) noexcept {
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  // Lighting comes from the radiosity solution while there is one.
  const bool solution = (v->radiosity.radio_flags & kRadiosityEnabled) && kv_sn_radio_current();
  if (!solution) return KiRenderStyleExecute(shader);
  FalseFor lighting(shader, "lighting");
  return KiRenderStyleExecute(shader);
}

KtStatus sn_sview_opengl_render(KtSessionViewModuleData *m, KtSessionViewData *v, KtPrimRef list, KtNat32 kind,
                                KtNat32 offset, KtBoolean with_style, KtBoolean last) noexcept {
  const KvSnOpenGLCalls *c = opengl();
  if (!c || !v) return KI_STATUS_BAD_ARGUMENT;
  KvSnControlHold clear(KI_CONTROL_OPENGL_HOLD_IMAGE, kv_cell_boolean(last ? 0 : 1));
  KvSnControlHold buffers(KI_CONTROL_OPENGL_CLEAR_MASK, kv_cell_nat32(with_style ? 3 : 0));
  sn_sview_rtplus_enable(m, 0);
  KtShader shader = with_style && v->update_method ? static_cast<KtShader>(v->update_method->shader) : nullptr;
  if (!shader || kind != kMainPass) return render_direct(*c, list, kind, offset);
  if (kv_sn_shader_get_index(shader) == kDirectShader) return sn_sview_opengl_render_style_execute(v, shader);
  // The renderer squares the gamma it is given; a guaranteed frame rate would cut the frame short.
  const KtDriver d = KiDriverGet();
  KtData gamma{};
  const bool gamma_held = sn_sview_driver_has(d, kGammaCapability) &&
                          KiDriverGetControl(d, KI_CONTROL_DRIVER_GAMMA, &gamma) == KI_STATUS_OK;
  if (gamma_held) {
    KtData squared = kv_cell_float(gamma.value.f32 * gamma.value.f32);
    KiDriverSetControl(d, KI_CONTROL_DRIVER_GAMMA, &squared);
  }
  KtStatus s;
  {
    FalseFor guarantee(shader, "guarantee frame rate");
    s = sn_sview_opengl_render_style_execute(v, shader);
  }
  if (gamma_held) KiDriverSetControl(d, KI_CONTROL_DRIVER_GAMMA, &gamma);
  return s;
}

KtStatus sn_sview_opengl_user_annotation(KtSessionViewData *v) noexcept {
  if (!v || !(v->view_int_flags & kRenderStarted)) return KI_STATUS_OK;
  sn_sview_notify(v->entity, KI_NOTIFY_EVENT, kEndNote, nullptr, v->entity, v->image_driver, v->device, KtStatus{0});
  v->view_int_flags &= ~kRenderStarted;
  return KI_STATUS_OK;
}

KtStatus kv_sn_session_view_execute_real_time(KtNat32, KtSessionViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  const KvSnOpenGLCalls *c = opengl();
  KtSessionViewModuleData *m = kv_sn_sview_data();
  KtStatus s = KI_STATUS_BAD_ARGUMENT;
  if (c && c->device_set_current) {
    s = sn_sview_opengl_set_current(v);
  } else if (c && !(v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER)) {
    s = KI_STATUS_OK;  // the frame below opens the device: an empty frame first would go to the file or image too
  } else if (c) {
    KvSnControlHold clear(KI_CONTROL_OPENGL_HOLD_IMAGE, kv_cell_boolean(0));
    s = call(c->image_begin) | call(c->image_end);
  }
  if (!c || KI_FAILED(s)) {
    sn_sview_output(v->session, kFailed, "Execute -> OpenGL");
    return KI_STATUS_BAD_ARGUMENT;
  }
  const auto selection = static_cast<KtPrimRef>(v->selection_in_use);
  const bool highlight = selection && !(v->view_flags & KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT);
  KvSnViewUpdate *u = kv_sn_view_update_current();
  if (u) sn_sview_interrupt_hook_install(u);
  KvSnControlHold driver_clear(KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(0));
  kv_sn_sview_setup_backing_store(v, 0);
  KvSnControlHold clear(KI_CONTROL_OPENGL_HOLD_IMAGE, kv_cell_boolean(0));
  KvSnControlHold swap(KI_CONTROL_OPENGL_SPARE_SWITCH, kv_cell_boolean(0));
  KvSnControlHold x(KI_CONTROL_OPENGL_VIEWPORT_X, kv_cell_nat32(0));
  KvSnControlHold y(KI_CONTROL_OPENGL_VIEWPORT_Y, kv_cell_nat32(0));
  // The frame's end is the render's end: the renderer calls the annotation when it has drawn.
  const KtFunc annotation = reinterpret_cast<KtFunc>(&sn_sview_opengl_user_annotation);
  bool annotated = false;
  if (!(v->view_int_flags & kRenderStarted) && c->set_annotation &&
      !KI_FAILED(c->set_annotation(annotation, v))) {
    annotated = true;
    v->view_int_flags |= kRenderStarted;
    sn_sview_notify(v->entity, KI_NOTIFY_EVENT, kStartNote, nullptr, v->entity, v->image_driver, v->device,
                    v->update_method ? v->update_method->execute : 0u,
                    v->update_method ? v->update_method->shader : nullptr);
  }
  const KtPrimRef current = KiPrimitiveListGet();
  s = sn_sview_opengl_render(m, v, current, kMainPass, 0, 1, !highlight);
  if (!KI_FAILED(s) && highlight) {
    KvSnControlHold colour(KI_CONTROL_OPENGL_DEFAULT_EDGE_COLOUR,
                           kv_cell_triple(KI_TYPE_COLOUR, v->highlight_colour[0], v->highlight_colour[1],
                                          v->highlight_colour[2]));
    KvSnControlHold on(KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR, kv_cell_nat32(1));
    const KtNat32 kind = control_on(KI_CONTROL_OPENGL_PRESERVE_ORIGINAL_GEOMETRY) ? kFlatOverlayPass : kOverlayPass;
    s = sn_sview_opengl_render(m, v, selection, kind, kOffsetOverlay, 0, 1);
  }
  if (annotated && c->remove_annotation) c->remove_annotation(annotation);
  if (u) sn_sview_interrupt_hook_remove(u);
  return s;
}
